/*
 * Builds a MAC address editor on AddrEditBase. The base gets ':' as separator, a pattern for six
 * colon-joined hex pairs, the text "00" and three style sheets: starting, focused and focus-out.
 * Six MyMacPartLineEdit parts, indexed 0 to 5, are then handed to adoptParts. paintEvent draws the
 * five colons between the parts and then lets QFrame paint.
 */
#include "widgets/MacAddrEdit.h"

#include <QPainter>

#include "widgets/MyMacPartLineEdit.h"

namespace {

const char kLineEdits[] =
    "QLineEdit{font:16px;color:rgb(112,118,127);background:transparent;}"
    "QLineEdit:disabled{font:16px;color:rgb(112,118,127);background-color:transparent;}";
const char kFrame[] =
    "MacAddrEdit{border:1px solid rgb(103,111,116);border-radius:5px;"
    "background:rgb(255, 255, 255);}"
    "MacAddrEdit:hover{border:1px solid rgb(37,96,118);}";
// A disabled editor turns grey only once it has had the focus: the grey is
// in the focus-out sheet alone.
const char kDisabledWhite[] =
    "MacAddrEdit:disabled{border:1px solid rgb(103,111,116);border-radius:5px;"
    "background:rgb(255, 255, 255);}";
const char kDisabledGrey[] =
    "MacAddrEdit:disabled{border:1px solid rgb(103,111,116);border-radius:5px;"
    "background:rgb(200,200,200);}";
const char kFocus[] =
    "QLineEdit{font:16px;color:rgb(112,118,127);background:transparent;}"
    "MacAddrEdit{border:1px solid rgb(56,145,180);border-radius:5px;"
    "background:rgb(255,255,255);}";

}  // namespace

MacAddrEdit::MacAddrEdit(QWidget* parent)
    : AddrEditBase(
          parent,
          {QChar(u':'),
           "(([0-9a-fA-F]){2}:){5}([0-9a-fA-F]){2}",
           QStringLiteral("00"),
           {QLatin1String(kLineEdits) + QLatin1String(kFrame) + QLatin1String(kDisabledWhite),
            QLatin1String(kFocus),
            QLatin1String(kLineEdits) + QLatin1String(kFrame) + QLatin1String(kDisabledGrey)}}) {
    std::vector<AddrPartLineEdit*> parts;
    for (int i = 0; i < 6; ++i) parts.push_back(new MyMacPartLineEdit(this, i));
    adoptParts(std::move(parts));
}

void MacAddrEdit::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.save();
        painter.setPen(QPen(QBrush(QColor(0, 0, 0, 255), Qt::SolidPattern), 2, Qt::SolidLine,
                            Qt::SquareCap, Qt::BevelJoin));
        for (int i = 1; i < 6; ++i) {
            // Multiplying before dividing puts colon i at i sixths of the width. For a 240-pixel
            // editor the five colons sit at x = 40, 80, 120, 160 and 200, with the baseline at two
            // thirds of the height.
            const int x = i * width();
            painter.drawText(QPointF(x / 6.0, height() * 2.0 / 3.0), QStringLiteral(":"));
        }
        painter.restore();
    }
    // The block above has already closed its painter, so QFrame's own painting on this widget
    // never meets a second active painter.
    QFrame::paintEvent(event);
}
