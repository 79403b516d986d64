/*
 * QLabel subclass that adds only its own class name; both constructors forward unchanged.
 */
#include "widgets/QYNLabel.h"

QYNLabel::QYNLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) {}

QYNLabel::QYNLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(text, parent, flags) {}
