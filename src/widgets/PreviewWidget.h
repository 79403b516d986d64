// The window's preview surface: owns the PreviewTarget that the preview
// renderers present into and paints its latest image 1:1, or the style's
// background while there is none.
//
// The area shows a picture only while a player runs for it: the target
// drops its picture when the player stops (an upgrade, a failed start, the
// device gone, the choice of another row alike), and the drop repaints the
// area as a new picture does, so a stopped preview leaves no still picture
// that looks live.
#pragma once

#include "preview/PreviewTarget.h"
#include "preview/PreviewTypes.h"

#include <QWidget>

#include <memory>

class PreviewWidget : public QWidget {
    Q_OBJECT
public:
    explicit PreviewWidget(QWidget* parent = nullptr);
    // Unhooks from the target, which may outlive the widget in a player.
    ~PreviewWidget() override;
    PreviewWidget(const PreviewWidget&) = delete;
    PreviewWidget& operator=(const PreviewWidget&) = delete;

    const std::shared_ptr<qyn::PreviewTarget>& target() const { return target_; }
    // The window rectangle a renderer is given: {0, 0, width, height}.
    qyn::Rect previewRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::shared_ptr<qyn::PreviewTarget> target_;
};
