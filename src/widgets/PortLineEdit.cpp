/*
 * Both constructors run init, which installs one QIntValidator for 0 to 65535 that the three
 * setters later narrow or widen. A plus key never reaches the field.
 */
#include "widgets/PortLineEdit.h"

#include <QIntValidator>
#include <QKeyEvent>

PortLineEdit::PortLineEdit(QWidget* parent) : QYNLineEdit(parent) {
    init();
}

PortLineEdit::PortLineEdit(const QString& text, QWidget* parent) : QYNLineEdit(text, parent) {
    init();
}

void PortLineEdit::init() {
    // Kept in m_validator so the setters change the installed validator in place.
    m_validator = new QIntValidator(0, 65535, this);
    setValidator(m_validator);
}

void PortLineEdit::setBottom(int bottom) {
    m_validator->setBottom(bottom);
}

void PortLineEdit::setTop(int top) {
    m_validator->setTop(top);
}

void PortLineEdit::setRange(int bottom, int top) {
    m_validator->setRange(bottom, top);
}

void PortLineEdit::keyPressEvent(QKeyEvent* event) {
    // The validator would take a sign; a port has none.
    if (event->key() == Qt::Key_Plus) {
        event->accept();
        return;
    }
    QYNLineEdit::keyPressEvent(event);
}
