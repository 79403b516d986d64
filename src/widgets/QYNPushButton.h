// A second button selector for the style sheets; paints as QYNButton.
#pragma once

#include "widgets/QYNButton.h"

class QYNPushButton : public QYNButton {
    Q_OBJECT
public:
    explicit QYNPushButton(QWidget* parent = nullptr);
    explicit QYNPushButton(const QString& text, QWidget* parent = nullptr);
};
