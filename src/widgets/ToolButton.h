// A push button with an optional drop-down menu that opens only from the
// 23-px arrow area at its right end; a press elsewhere is a plain click.
#pragma once

#include <QPushButton>

class ToolButton : public QPushButton {
    Q_OBJECT
public:
    ToolButton(const QString& text, bool hasMenu, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QRect arrowArea() const;

    bool m_pressed = false;
    bool m_hasMenu;
};
