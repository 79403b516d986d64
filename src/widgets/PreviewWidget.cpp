#include "widgets/PreviewWidget.h"

#include "widgets/GuiPost.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOption>

PreviewWidget::PreviewWidget(QWidget* parent)
    : QWidget(parent), target_(std::make_shared<qyn::PreviewTarget>()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_StyledBackground);
    QPointer<PreviewWidget> self(this);
    target_->setPresentHook([self] {
        // A new picture, or the picture dropped: repaint either way. On the
        // presenting or stopping thread: post only. The widget may go
        // meanwhile: the pointer made here, on the GUI thread, tells.
        qyn::postToGui(self, [self] { self->update(); });
    });
}

PreviewWidget::~PreviewWidget() {
    target_->setPresentHook({});
}

qyn::Rect PreviewWidget::previewRect() const {
    return {0, 0, width(), height()};
}

void PreviewWidget::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const QImage image = target_->latest();
    const QRect shown = image.isNull() ? QRect() : QRect(QPoint(0, 0), image.size());
    if (!shown.contains(rect())) {
        painter.fillRect(rect(), palette().brush(backgroundRole()));
        QStyleOption option;
        option.initFrom(this);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    }
    if (!image.isNull()) painter.drawImage(0, 0, image);
}
