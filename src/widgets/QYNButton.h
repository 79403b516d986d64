// A push button that paints without the focus state.
#pragma once

#include <QPushButton>

class QYNButton : public QPushButton {
    Q_OBJECT
public:
    explicit QYNButton(QWidget* parent = nullptr);
    explicit QYNButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
