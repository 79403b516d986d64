/*
 * Line edit whose two constructors share init, which clears the macOS focus-rectangle attribute
 * and the context menu.
 */
#include "widgets/QYNLineEdit.h"

QYNLineEdit::QYNLineEdit(QWidget* parent) : QLineEdit(parent) {
    init();
}

QYNLineEdit::QYNLineEdit(const QString& text, QWidget* parent) : QLineEdit(text, parent) {
    init();
}

void QYNLineEdit::init() {
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setContextMenuPolicy(Qt::NoContextMenu);
}
