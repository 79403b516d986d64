// A check box that paints without the focus state.
#pragma once

#include <QCheckBox>

class QYNCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit QYNCheckBox(QWidget* parent = nullptr);
    explicit QYNCheckBox(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
};
