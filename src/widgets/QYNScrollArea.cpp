/*
 * Scroll area made dark both through its palette's Base and Window roles and through a style
 * sheet. It is frameless, and its widget is resized to fit it.
 */
#include "widgets/QYNScrollArea.h"

QYNScrollArea::QYNScrollArea(QWidget* parent) : QScrollArea(parent) {
    QPalette dark = palette();
    dark.setColor(QPalette::Base, QColor(20, 25, 30));
    dark.setColor(QPalette::Window, QColor(20, 25, 30));
    setPalette(dark);
    setStyleSheet(QStringLiteral("QYNScrollArea { background-color: rgb(20,25,30); }"));
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
}
