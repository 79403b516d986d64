/*
 * QYNButton subclass whose constructors forward unchanged and which adds only its class name.
 */
#include "widgets/QYNPushButton.h"

QYNPushButton::QYNPushButton(QWidget* parent) : QYNButton(parent) {}

QYNPushButton::QYNPushButton(const QString& text, QWidget* parent) : QYNButton(text, parent) {}
