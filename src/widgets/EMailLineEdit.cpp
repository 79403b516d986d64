#include "widgets/EMailLineEdit.h"

#include <QRegularExpression>
#include <QRegularExpressionValidator>

EMailLineEdit::EMailLineEdit(QWidget* parent) : QYNLineEdit(parent) {
    init();
}

EMailLineEdit::EMailLineEdit(const QString& text, QWidget* parent) : QYNLineEdit(text, parent) {
    init();
}

void EMailLineEdit::init() {
    setMaxLength(60);
    // The hyphen stands last in the first class: between '.' and '+' it
    // would be a reversed range, which PCRE refuses.
    setValidator(new QRegularExpressionValidator(
        QRegularExpression(
            QStringLiteral("^([a-zA-Z0-9_.+-])+@([a-zA-Z0-9-.])+\\.([a-zA-Z0-9]{2,4})+$")),
        this));
}
