/*
 * Gives AddrPartLineEdit the IP part traits and decides when a part's text is complete.
 */
#include "widgets/MyIpPartLineEdit.h"

#include <QIntValidator>

namespace {
const AddrPartLineEdit::Traits kIpPart{3, R"(^(2[0-4]\d|25[0-5]|[01]?\d\d?)$)", Qt::Key_Period,
                                       QChar(u'.'), QChar(u'\u3002')};
}  // namespace

MyIpPartLineEdit::MyIpPartLineEdit(QWidget* parent, int index)
    : AddrPartLineEdit(parent, index, kIpPart) {}

bool MyIpPartLineEdit::isComplete(const QString& text) const {
    // 25 may still take a third digit; 26 and above cannot.
    QIntValidator byte(0, 255);
    QString probe = text;
    int pos = 0;
    if (byte.validate(probe, pos) != QValidator::Acceptable) return false;
    // Three digits, or two above 25, complete a valid number: "26" is complete, while "25" and "2"
    // are not.
    return text.size() == 3 || (text.size() == 2 && text.toInt() > 25);
}
