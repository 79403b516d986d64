// The application style: the plain Windows style with 32-px small icons and
// alternating row stripes that go on below the last row of an item view.
#pragma once

#include <QProxyStyle>

class QYNStyle : public QProxyStyle {
    Q_OBJECT
public:
    QYNStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr,
                  const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;
};
