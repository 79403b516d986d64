#include "widgets/VistaTreeWidget.h"

#include <QFocusEvent>

#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>
#include <optional>

#include "widgets/CheckBoxHeaderView.h"
#include "widgets/VistaDelegate.h"

namespace {

// The list's vertical bar. Its range changes with every row the search adds
// or takes, and Qt paints the whole bar again at each change. A tall bar's
// gradients and lines are filled by Qt's thread pool while the GUI thread
// waits for it, and on a loaded machine the pool's threads wait for a CPU:
// under a flood of devices those waits held the GUI thread for tens of
// milliseconds. With many rows the slider stays at its least length, so the
// bar is painted again only when what it shows changed.
//
// The bar is also painted whenever an area of its window around it is (a
// repaint of the list's frame, the device bar or the window), as often as
// the rows change. Unless the mouse is on it, it shows a picture of itself
// made when its look last changed, copied in bands too short for Qt to hand
// them to its threads: the GUI thread never waits for them there.
class SteadyScrollBar : public QScrollBar {
public:
    using QScrollBar::QScrollBar;

protected:
    void sliderChange(SliderChange change) override {
        if (m_painted && look() == *m_painted) return;
        QScrollBar::sliderChange(change);
    }
    void paintEvent(QPaintEvent* event) override {
        m_painted = look();
        // A hovered or pressed part is drawn as Qt's bar draws it.
        if (underMouse() || m_pressed || isSliderDown()) {
            m_picture = QImage();
            QScrollBar::paintEvent(event);
            return;
        }
        const qreal ratio = devicePixelRatio();
        if (m_picture.isNull() || m_pictureLook != *m_painted ||
            m_picture.devicePixelRatio() != ratio) {
            drawPicture(ratio);
        }
        QPainter painter(this);
        const QRect area = event->rect() & rect();
        for (int y = area.top(); y <= area.bottom(); y += kBand) {
            const QRect band(area.left(), y, area.width(), std::min(kBand, area.bottom() + 1 - y));
            painter.drawImage(band, m_picture,
                              QRectF(QPointF(band.topLeft()) * ratio, QSizeF(band.size()) * ratio));
        }
    }
    void changeEvent(QEvent* event) override {
        // A new style, palette or state paints anew whatever the slider does.
        m_painted.reset();
        m_picture = QImage();
        QScrollBar::changeEvent(event);
    }
    void mousePressEvent(QMouseEvent* event) override {
        m_pressed = true;
        QScrollBar::mousePressEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_pressed = event->buttons() != Qt::NoButton;
        QScrollBar::mouseReleaseEvent(event);
    }

private:
    // Rows of the bar copied at once: Qt's raster engine fills fewer than
    // 96 on the calling thread.
    static constexpr int kBand = 32;

    struct Look {
        QRect slider;
        QRect bar;
        QStyle::State state;
        bool empty = false;                   // no range: some styles draw no slider then
        bool atStart = false, atEnd = false;  // some styles dim an arrow there
        bool operator==(const Look&) const = default;
    };
    Look look() const {
        QStyleOptionSlider option;
        initStyleOption(&option);
        return {style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                        this),
                option.rect,
                option.state,
                option.minimum == option.maximum,
                option.sliderPosition <= option.minimum,
                option.sliderPosition >= option.maximum};
    }
    // What QScrollBar::paintEvent draws with no part hovered or pressed.
    void drawPicture(qreal ratio) {
        m_picture = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(ratio);
        m_picture.fill(Qt::transparent);
        QPainter painter(&m_picture);
        QStyleOptionSlider option;
        initStyleOption(&option);
        option.subControls = QStyle::SC_All;
        option.activeSubControls = QStyle::SC_None;
        style()->drawComplexControl(QStyle::CC_ScrollBar, &option, &painter, this);
        m_pictureLook = *m_painted;
    }

    std::optional<Look> m_painted;  // as last painted; none before or after a change of look
    QImage m_picture;               // the bar as last drawn, when not under the mouse
    Look m_pictureLook;
    bool m_pressed = false;
};

}  // namespace

VistaTreeWidget::VistaTreeWidget(QWidget* parent) : QTreeWidget(parent) {
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical, this));
    // The style draws a wide horizontal bar turned from a tall one, with the
    // same waits for Qt's threads.
    setHorizontalScrollBar(new SteadyScrollBar(Qt::Horizontal, this));
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setIconSize(QSize(32, 32));
    setUniformRowHeights(true);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setIndentation(0);
    QPalette pal = palette();
    pal.setColor(QPalette::AlternateBase, QColor(255, 255, 255));
    pal.setColor(QPalette::Base, QColor(236, 243, 244));
    pal.setColor(QPalette::Window, QColor(255, 255, 255));
    pal.setColor(QPalette::Text, QColor(75, 80, 88));
    // The delegate paints the selected row with skin sprites; a style that
    // has no item rule from the sheet would cover them with the highlight.
    pal.setColor(QPalette::Highlight, Qt::transparent);
    setPalette(pal);
    setFrameStyle(QFrame::StyledPanel);
    setStyleSheet(
        QStringLiteral("VistaTreeWidget{border-left:1px solid rgb(101,203,241);"
                       "border-top:1px solid rgb(205,213,214);}"));
    setItemDelegate(new VistaDelegate(this, this));
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignCenter);
    header()->setTextElideMode(Qt::ElideRight);
    // The sheet matched the header while it still stretched its last
    // section; a property selector is only read again at a polish.
    header()->style()->unpolish(header());
    header()->style()->polish(header());
}

VistaTreeWidget::~VistaTreeWidget() = default;

void VistaTreeWidget::mousePressEvent(QMouseEvent* event) {
    // Other buttons neither select nor change the current row.
    if (event->button() == Qt::LeftButton) QTreeWidget::mousePressEvent(event);
}

void VistaTreeWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) QTreeWidget::mouseDoubleClickEvent(event);
}

bool VistaTreeWidget::focusNextPrevChild(bool next) {
    // Disabling the focused list (while a row's preview starts or the checked
    // devices' settings are read) would hand the focus on to the next widget
    // of the chain, where keys act unseen; the list keeps it, so that its
    // keys work again as soon as it is enabled. Tab still leaves it: a
    // disabled widget's keys go to its parents. The list is its window's
    // focus widget also before the window is active: the first click on a
    // fresh window under X gives the focus to the list while the window
    // manager has yet to activate the window, and the keys that follow go
    // to the window's focus widget.
    if (!isEnabled() && window()->focusWidget() == this) return true;
    return QTreeWidget::focusNextPrevChild(next);
}

void VistaTreeWidget::focusInEvent(QFocusEvent* event) {
    // An item view makes its first row current when it gets the focus by
    // keys or from a widget that was disabled; here the current row is the
    // user's choice (it starts that device's preview), so the list takes the
    // focus without choosing one.
    if (!currentIndex().isValid() && event->reason() != Qt::MouseFocusReason) {
        QAbstractScrollArea::focusInEvent(event);
        viewport()->update();
        return;
    }
    QTreeWidget::focusInEvent(event);
}

void VistaTreeWidget::placeHeaderWidgets() {
    if (auto* h = qobject_cast<CheckBoxHeaderView*>(header())) h->placeSectionWidgets();
}

void VistaTreeWidget::scrollContentsBy(int dx, int dy) {
    QTreeWidget::scrollContentsBy(dx, dy);
    // The header scrolls sideways only.
    if (dx != 0) placeHeaderWidgets();
}

void VistaTreeWidget::updateGeometries() {
    QTreeWidget::updateGeometries();
    placeHeaderWidgets();
}

void VistaTreeWidget::drawRow(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if (!header()->stretchLastSection() && index.row() % 2 == 1) {
        painter->fillRect(option.rect, QColor(255, 255, 255));
    }
    if (model()->hasChildren(index)) painter->fillRect(option.rect, QColor(19, 20, 24));
    QTreeWidget::drawRow(painter, option, index);
}
