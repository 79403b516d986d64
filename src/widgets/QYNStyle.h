// The application style: the plain Windows style with 32-px small icons,
// alternating row stripes that go on below the last row of an item view, and
// header titles centred in their height when the model gives no vertical
// alignment, drawn in their section's whole room (less the sort arrow's where
// it shows) and shortened by the header's elide mode where they do not fit.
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
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
