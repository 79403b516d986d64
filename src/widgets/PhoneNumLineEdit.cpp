/*
 * Both constructors run init, which caps the text at 15 characters and sets a digits-only
 * validator owned by the field.
 */
#include "widgets/PhoneNumLineEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

PhoneNumLineEdit::PhoneNumLineEdit(QWidget* parent) : QYNLineEdit(parent) {
    init();
}

PhoneNumLineEdit::PhoneNumLineEdit(const QString& text, QWidget* parent)
    : QYNLineEdit(text, parent) {
    init();
}

void PhoneNumLineEdit::init() {
    setMaxLength(15);
    setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]+$")), this));
}
