/*
 * Passes AddrEditBase a '.' character, a pattern for a whole dotted address, the string "0" and
 * three style sheets (normal, focus, normal). It then hands over four MyIpPartLineEdit parts
 * through adoptParts. The frame paints the dots itself.
 */
#include "widgets/IpAddrEdit.h"

#include <QPainter>

#include "widgets/MyIpPartLineEdit.h"

namespace {

const char kNormal[] =
    "QLineEdit{font:16px;color:rgb(112,118,127);background:transparent;}"
    "QLineEdit:disabled{font:16px;color:rgb(160,160,160);background-color:transparent;}"
    "IpAddrEdit{border:1px solid rgb(103,111,116);border-radius:5px;"
    "background:rgb(255, 255, 255);}"
    "IpAddrEdit:disabled{border:1px solid rgb(160,160,160);border-radius:5px;"
    "background:rgb(255,255,255);}"
    "IpAddrEdit:hover{border:1px solid rgb(37,96,118);}";
const char kFocus[] =
    "QLineEdit{font:16px;color:rgb(112,118,127);background:transparent;}"
    "IpAddrEdit{border:1px solid rgb(56,145,180);border-radius:5px;"
    "background:rgb(255,255,255);}";

}  // namespace

// Each number matches 0 to 255: 25[0-5], 2[0-4] and a digit, or one to three digits whose first
// may only be 0 or 1, so 256 fails.
IpAddrEdit::IpAddrEdit(QWidget* parent)
    : AddrEditBase(parent,
                   {QChar(u'.'),
                    R"(((2[0-4]\d|25[0-5]|[01]?\d\d?)\.){3}(2[0-4]\d|25[0-5]|[01]?\d\d?))",
                    QStringLiteral("0"),
                    {QLatin1String(kNormal), QLatin1String(kFocus), QLatin1String(kNormal)}}) {
    std::vector<AddrPartLineEdit*> parts;
    for (int i = 0; i < 4; ++i) parts.push_back(new MyIpPartLineEdit(this, i));
    adoptParts(std::move(parts));
}

void IpAddrEdit::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.save();
        painter.setPen(QPen(QBrush(QColor(0, 0, 0, 255), Qt::SolidPattern), 2, Qt::SolidLine,
                            Qt::SquareCap, Qt::BevelJoin));
        // Each dot's baseline at two thirds of the height, at the left edge
        // of the part it precedes.
        const int y = static_cast<int>(height() * 2.0 / 3.0);
        // With width 200 the dots sit at x 50, 100 and 150, one at each part boundary.
        for (int i = 1; i < 4; ++i) painter.drawText(i * width() / 4, y, QStringLiteral("."));
        painter.restore();
    }
    // The inner block ends this painter first, because QFrame::paintEvent opens its own painter on
    // the same widget.
    QFrame::paintEvent(event);
}
