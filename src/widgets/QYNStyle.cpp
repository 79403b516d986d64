#include "widgets/QYNStyle.h"

#include <QHeaderView>
#include <QStyleFactory>
#include <QStyleOptionHeaderV2>

namespace {

// The room a header section gives its title, as the style that draws the
// header (the style sheet's, over this one) measures it; the given rect when
// the section cannot be found where the header paints it.
QRect wholeTitleRect(const QStyleOptionHeader& header, const QWidget* widget) {
    const auto* view = qobject_cast<const QHeaderView*>(widget);
    if (!view || header.section < 0 || header.section >= view->count()) return header.rect;
    QStyleOptionHeader whole(header);
    const int at = view->sectionViewportPosition(header.section);
    whole.rect = view->orientation() == Qt::Horizontal
                     ? QRect(at, 0, view->sectionSize(header.section), view->height())
                     : QRect(0, at, view->width(), view->sectionSize(header.section));
    const QRect room = view->style()->subElementRect(QStyle::SE_HeaderLabel, &whole, view);
    // A section painted elsewhere (the picture of a section being moved)
    // keeps what it was given.
    return room.contains(header.rect) && room.topLeft() == header.rect.topLeft() ? room
                                                                                 : header.rect;
}

}  // namespace

QYNStyle::QYNStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Windows"))) {}

int QYNStyle::pixelMetric(PixelMetric metric, const QStyleOption* option,
                          const QWidget* widget) const {
    const int value = QProxyStyle::pixelMetric(metric, option, widget);
    return metric == PM_SmallIconSize ? 32 : value;
}

int QYNStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                        QStyleHintReturn* returnData) const {
    if (hint == SH_ItemView_PaintAlternatingRowColorsForEmptyArea) return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

void QYNStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                           const QWidget* widget) const {
    const auto* header =
        element == CE_HeaderLabel ? qstyleoption_cast<const QStyleOptionHeader*>(option) : nullptr;
    if (!header) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // Qt's file system model aligns its column titles left and nothing else,
    // which puts them at the top of the 32-px header, above the sort arrow.
    const bool centre = !(header->textAlignment & Qt::AlignVertical_Mask);
    // Qt 6.4's style sheet takes the sort arrow's room from every section of
    // a header that has arrow rules, arrow or not, and the title is then
    // drawn centred in what is left, cut at both ends: a section without the
    // arrow gets its whole room back.
    const QRect room = header->sortIndicator == QStyleOptionHeader::None
                           ? wholeTitleRect(*header, widget)
                           : header->rect;
    // Nor does the style sheet pass the header's elide mode on: a title
    // wider than its room would be cut at both ends, not shortened.
    const auto* view = qobject_cast<const QHeaderView*>(widget);
    const Qt::TextElideMode elide = view ? view->textElideMode() : Qt::ElideNone;
    const bool shorten = elide != Qt::ElideNone && header->icon.isNull() &&
                         header->fontMetrics.horizontalAdvance(header->text) > room.width();
    if (!centre && room == header->rect && !shorten) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    const auto draw = [&](auto title) {
        if (centre) title.textAlignment |= Qt::AlignVCenter;
        title.rect = room;
        if (shorten) title.text = title.fontMetrics.elidedText(title.text, elide, room.width());
        QProxyStyle::drawControl(element, &title, painter, widget);
    };
    if (const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option)) {
        draw(QStyleOptionHeaderV2(*v2));
    } else {
        draw(QStyleOptionHeader(*header));
    }
}
