// A radio button that paints without the focus state.
#pragma once

#include <QRadioButton>

class QYNRadioButton : public QRadioButton {
    Q_OBJECT
public:
    explicit QYNRadioButton(QWidget* parent = nullptr);
    explicit QYNRadioButton(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
