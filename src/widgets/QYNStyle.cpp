#include "widgets/QYNStyle.h"

#include <QStyleFactory>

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
