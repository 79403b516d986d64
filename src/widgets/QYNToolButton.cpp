/*
 * Tool button with a 22 x 22 icon beside its text; the text constructor delegates to the plain one
 * and then sets the text.
 */
#include "widgets/QYNToolButton.h"

QYNToolButton::QYNToolButton(QWidget* parent) : QToolButton(parent) {
    setIconSize(QSize(22, 22));
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
}

QYNToolButton::QYNToolButton(const QString& text, QWidget* parent) : QYNToolButton(parent) {
    setText(text);
}
