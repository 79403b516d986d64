// A tool button with a 22 x 22 icon beside its text.
#pragma once

#include <QToolButton>

class QYNToolButton : public QToolButton {
    Q_OBJECT
public:
    explicit QYNToolButton(QWidget* parent = nullptr);
    explicit QYNToolButton(const QString& text, QWidget* parent = nullptr);
};
