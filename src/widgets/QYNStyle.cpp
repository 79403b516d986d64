#include "widgets/QYNStyle.h"

#include <QStyleFactory>
#include <QStyleOptionHeaderV2>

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
    // Qt's file system model aligns its column titles left and nothing else,
    // which puts them at the top of the 32-px header, above the sort arrow.
    if (element == CE_HeaderLabel) {
        const auto* header = qstyleoption_cast<const QStyleOptionHeader*>(option);
        if (header && !(header->textAlignment & Qt::AlignVertical_Mask)) {
            const auto draw = [&](auto centred) {
                centred.textAlignment |= Qt::AlignVCenter;
                QProxyStyle::drawControl(element, &centred, painter, widget);
            };
            if (const auto* v2 = qstyleoption_cast<const QStyleOptionHeaderV2*>(option)) {
                draw(QStyleOptionHeaderV2(*v2));
            } else {
                draw(QStyleOptionHeader(*header));
            }
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
