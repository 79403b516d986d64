/*
 * Wraps message text into at most five lines and shows it in a frameless message dialog whose
 * children are placed by hand. wrapMessageLines first cuts the text into pieces, each a word or
 * one double-width unit with the blanks after it. It then packs the pieces into lines by a
 * 40-column count and, when given font metrics, by pixel width. setMessage wraps with the first
 * line label's font and kLineWidth, stores the line count and picks OK or Yes and No from the
 * title. Only resizeEvent places and shows the children by that choice, so a later setMessage
 * fully applies only at the next resize.
 */
#include "widgets/MessageDlg.h"

#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPixmap>
#include <QWindow>

#include "foundation/settings/Translator.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"

#include <vector>

namespace {

constexpr int kColumns = 40;
constexpr int kLineWidth = 270;
constexpr int kTitleHeight = 46;
const QChar kEllipsis(0x2026);

// Columns of one UTF-16 unit. A high surrogate counts one here and callers add one for its low
// surrogate, so a pair counts two.
int columnsOf(QChar unit) {
    const char16_t u = unit.unicode();
    if (u >= 0x4E00 && u <= 0x9FA5) return 2;
    if (u == 0xFF0C || u == 0x3002 || u == 0xFF01 || u == 0xFF1A) return 2;
    return 1;
}

// The last character of a line, a surrogate pair counting as one, becomes "…".
QString markCut(QString line) {
    const bool pair = line.size() >= 2 && line.back().isLowSurrogate() &&
                      line.at(line.size() - 2).isHighSurrogate();
    // Example: "abc" becomes "ab…"; a trailing pair is dropped whole, so no lone surrogate is
    // left.
    line.chop(pair ? 2 : 1);
    return line + kEllipsis;
}

QString translated(const char* key) {
    return CTranslator::Instance().Translate(key);
}

const char* const kButtonSheet =
    "QYNButton{font:16px;color:rgb(255,255,255);border-radius:5px;"
    "background-color:rgb(157,167,180);}"
    "QYNButton:hover{border-radius:5px;background-color:rgb(133,143,158);}"
    "QYNButton:pressed{border-radius:5px;background-color:rgb(108,121,138);}"
    "QYNButton:disabled{border-radius:5px;background-color:rgb(192,198,206);}";

const char* const kCloseSheet =
    "QYNButton{border-image:url(:/skin/close.png) 0 102 0 0;}"
    "QYNButton:hover{border-image:url(:/skin/close.png) 0 68 0 34;}"
    "QYNButton:pressed{border-image:url(:/skin/close.png) 0 34 0 68;}"
    "QYNButton:disabled{border-image:url(:/skin/close.png) 0 0 0 102;}";

bool onWayland() {
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

// Without metrics, only the column count wraps the text.
QStringList wrapMessageLines(const QString& text) {
    return wrapMessageLines(text, nullptr, 0);
}

QStringList wrapMessageLines(const QString& text, const QFontMetrics* metrics, int width) {
    // Pieces that a line never splits unless one alone is wider than a line:
    // a word with the blanks after it, or one double-width unit with them.
    struct Piece {
        QString units;
        int columns = 0;      // all units
        int lastColumns = 0;  // of the last unit that is not a blank
        qsizetype shown = 0;  // units up to the last one that is not a blank
    };
    std::vector<Piece> pieces;
    for (qsizetype i = 0; i < text.size();) {
        Piece p;
        // The word (or the one wide unit); a surrogate pair stays together.
        while (i < text.size() && text.at(i) != QLatin1Char(' ')) {
            const int c = columnsOf(text.at(i));
            // A wide unit never joins a word. It ends the word before it and, through the break
            // after it is appended, forms a piece alone, so a line may break on either side of it.
            if (c == 2 && !p.units.isEmpty()) break;
            p.units.append(text.at(i));
            p.columns += c;
            p.lastColumns = c;
            if (text.at(i).isHighSurrogate() && i + 1 < text.size() &&
                text.at(i + 1).isLowSurrogate()) {
                p.units.append(text.at(++i));
                p.columns += 1;
                p.lastColumns += 1;
            }
            ++i;
            if (c == 2) break;
        }
        // Trailing blanks are appended after this point, so they stay in the text but never count
        // in the column or width tests.
        p.shown = p.units.size();
        while (i < text.size() && text.at(i) == QLatin1Char(' ')) {
            p.units.append(text.at(i++));
            p.columns += 1;
        }
        pieces.push_back(std::move(p));
    }

    QStringList lines;
    QString line;
    int columns = 0;
    bool cut = false;
    const auto fitsWidth = [&](const QString& shown) {
        return !metrics || metrics->horizontalAdvance(shown) <= width;
    };
    const auto close = [&]() {
        // With four lines done, the current line is kept as the fifth instead of being appended.
        // cut then stops the packing, and after the loop the line gets its "…".
        if (lines.size() == CMessageDlg::kMaxLines - 1) {
            cut = true;
            return;
        }
        lines.append(line);
        line.clear();
        columns = 0;
    };
    for (const Piece& p : pieces) {
        if (cut) break;
        // A line takes a unit while it holds fewer than 40 columns, so a
        // double-width unit may end at column 41; blanks after a word never
        // push it on.
        const QString shown = p.units.left(p.shown);
        // Example: the piece "abc  " has shown 3 and columns 5, so shownColumns is 3.
        const int shownColumns = p.columns - int(p.units.size() - p.shown);
        // The test uses the columns before the piece's last unit. With 35 columns on the line,
        // "abcde" (4 before its last) fits and fills 40, while "abcdef" gives 40, not below 40,
        // and moves on. A blank-only piece (shown 0, the text's leading blanks) always joins.
        const bool fits = p.shown == 0 || (columns + shownColumns - p.lastColumns < kColumns &&
                                           fitsWidth(line + shown));
        // An empty line is never closed, so a piece too big for any line goes to the cutting
        // branch below instead of leaving an empty line behind.
        if (!fits && columns > 0) {
            close();
            if (cut) break;
        }
        const bool fitsAlone =
            p.shown == 0 || (shownColumns - p.lastColumns < kColumns && fitsWidth(shown));
        if (columns == 0 && !fitsAlone) {
            // Wider than a whole line: cut where a line is full.
            for (qsizetype i = 0; i < p.units.size(); ++i) {
                const QChar unit = p.units.at(i);
                const bool pair = unit.isHighSurrogate() && i + 1 < p.units.size() &&
                                  p.units.at(i + 1).isLowSurrogate();
                const QString next = pair ? p.units.mid(i, 2) : QString(unit);
                // columns > 0 lets every line take at least one unit, even a unit wider than the
                // width.
                if (columns > 0 && (columns >= kColumns || !fitsWidth(line + next))) {
                    close();
                    if (cut) break;
                }
                line.append(next);
                columns += columnsOf(unit) + (pair ? 1 : 0);
                if (pair) ++i;
            }
            continue;
        }
        line.append(p.units);
        columns += p.columns;
    }
    if (cut) {
        lines.append(markCut(line));
        return lines;
    }
    // Only an empty text leaves columns at zero here, which gives an empty list.
    if (columns > 0) lines.append(line);
    return lines;
}

CMessageDlg::CMessageDlg(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags | Qt::FramelessWindowHint) {
    resize(365, 203);

    m_title = new QYNLabel(translated("IDCS_WARNING"), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
    m_title->setStyleSheet(QStringLiteral(
        "QYNLabel{font:20px;color:rgb(255,255,255);background-color:rgb(101,203,241);}"));

    m_close = new QYNButton(this);
    m_close->setObjectName(QStringLiteral("close"));
    m_close->setStyleSheet(QLatin1String(kCloseSheet));

    m_body = new QFrame(this);
    m_body->setObjectName(QStringLiteral("body"));
    m_body->setStyleSheet(QStringLiteral(
        "QFrame{background-color:rgb(255,255,255);border-top:0px;"
        "border-left:6px solid rgb(101,203,241);border-right:6px solid rgb(101,203,241);"
        "border-bottom:6px solid rgb(101,203,241);}"));

    m_icon = new QYNLabel(this);
    m_icon->setObjectName(QStringLiteral("icon"));
    m_icon->setPixmap(QPixmap(QStringLiteral(":/skin/Warning.png")));

    // Every line starts with this text. m_lineCount is 0 until setMessage, so resizeEvent keeps
    // all the line labels hidden before then.
    const QString incomplete = translated("IDCS_INCOMPLETE_INFO");
    for (int i = 0; i < kMaxLines; ++i) {
        auto* line = new QYNLabel(incomplete, this);
        line->setObjectName(QStringLiteral("line%1").arg(i));
        line->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        line->setStyleSheet(QStringLiteral(
            "QYNLabel{font:13px;border:none;background:transparent;color:#4b5058;}"));
        m_lines[std::size_t(i)] = line;
    }

    const auto button = [this](const char* key, const char* name) {
        auto* b = new QYNButton(translated(key), this);
        b->setObjectName(QLatin1String(name));
        b->setStyleSheet(QLatin1String(kButtonSheet));
        return b;
    };
    m_ok = button("IDCS_OK", "ok");
    m_yes = button("IDCS_YES", "yes");
    m_no = button("IDCS_NO", "no");
    // Enter closes a box that only tells, as OK does; a question is answered
    // with a click.
    m_ok->setDefault(true);

    // Close and No reject, and OK and Yes accept, so a click gives Accepted only through OK or
    // Yes.
    connect(m_close, &QYNButton::clicked, this, &CMessageDlg::reject);
    connect(m_ok, &QYNButton::clicked, this, &CMessageDlg::accept);
    connect(m_no, &QYNButton::clicked, this, &CMessageDlg::reject);
    connect(m_yes, &QYNButton::clicked, this, &CMessageDlg::accept);
}

void CMessageDlg::setMessage(const QString& title, const QString& iconPath, const QString& text) {
    // The lines break between words, and no line is wider than its label.
    QYNLabel* first = m_lines[0];
    // Polishing applies the label's style sheet first, so the metrics measure the 13-pixel font
    // the lines are painted with.
    first->ensurePolished();
    const QFontMetrics metrics(first->font());
    const QStringList lines = wrapMessageLines(text, &metrics, kLineWidth);
    // Labels past the count keep their older text; resizeEvent hides them.
    m_lineCount = int(lines.size());
    for (int i = 0; i < m_lineCount; ++i) m_lines[std::size_t(i)]->setText(lines.at(i));
    m_title->setText(title);
    m_icon->setPixmap(QPixmap(iconPath));
    // The question buttons appear only for the translated warning title, which is the same text
    // the constructor gives the title.
    m_question = title == translated("IDCS_WARNING");
}

void CMessageDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    const int w = width();
    const int h = height();
    m_title->setGeometry(0, 0, w, kTitleHeight);
    m_close->setGeometry(w - 37, 3, 34, 40);
    m_body->setGeometry(0, kTitleHeight, w, h - kTitleHeight);
    m_icon->setGeometry(25, 82, 47, 47);
    // The block of lines is centred on y = 103.
    const int n = m_lineCount;
    for (int i = 0; i < kMaxLines; ++i) {
        QYNLabel* line = m_lines[std::size_t(i)];
        // Example: n = 3 gives tops 73, 93 and 113, a block from 73 to 133 centred on 103. Labels
        // past n keep their old geometry while they are hidden.
        if (i < n) line->setGeometry(79, 103 - 10 * n + 20 * i, kLineWidth, 20);
        line->setVisible(i < n);
    }
    // OK and No share one place; m_question lets only one of them show.
    m_ok->setGeometry(w - 97, h - 43, 84, 30);
    m_yes->setGeometry(w - 197, h - 43, 84, 30);
    m_no->setGeometry(w - 97, h - 43, 84, 30);
    m_ok->setVisible(!m_question);
    m_yes->setVisible(m_question);
    m_no->setVisible(m_question);
}

void CMessageDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && event->position().y() < kTitleHeight) {
        // A Wayland client cannot place its own window; the compositor moves it.
        if (onWayland() && windowHandle() && windowHandle()->startSystemMove()) {
            // The compositor runs this move, so mouseMoveEvent must not move the window as well.
            m_dragging = false;
        } else {
            // Example: a press at global (500, 300) with the frame's corner at (400, 250) gives
            // (100, 50); a move to (520, 310) then puts the corner at (420, 260).
            m_dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
            m_dragging = true;
        }
        event->accept();
    }
    QDialog::mousePressEvent(event);
}

void CMessageDlg::mouseMoveEvent(QMouseEvent* event) {
    // The window moves only while the left button alone is held and the press started a drag here.
    if (event->buttons() == Qt::LeftButton && m_dragging) {
        move(event->globalPosition().toPoint() - m_dragOffset);
        event->accept();
    }
    QDialog::mouseMoveEvent(event);
}

void CMessageDlg::mouseReleaseEvent(QMouseEvent* event) {
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}
