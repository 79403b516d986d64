/*
 * Gives AddrPartLineEdit the MAC part traits. A part counts as complete once its text is two
 * characters that the part's validator accepts.
 */
#include "widgets/MyMacPartLineEdit.h"

#include <QValidator>

namespace {
const AddrPartLineEdit::Traits kMacPart{2, "^([0-9a-fA-F]){2}$", Qt::Key_Colon, QChar(u':'),
                                        QChar(u'\uff1a')};
}  // namespace

MyMacPartLineEdit::MyMacPartLineEdit(QWidget* parent, int index)
    : AddrPartLineEdit(parent, index, kMacPart) {}

bool MyMacPartLineEdit::isComplete(const QString& text) const {
    QString probe = text;
    int pos = 0;
    return validator()->validate(probe, pos) == QValidator::Acceptable && text.size() == 2;
}
