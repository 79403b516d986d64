// The message box: wrapping, layout, the question rule, results and dragging.
#include <QFile>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

#include "WidgetTestUtil.h"
#include "foundation/settings/Translator.h"
#include "support/LanguageKeys.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/MessageDlg.h"

using qyntest::ModalDriver;

namespace {

// --- wrapping --------------------------------------------------------------

const QChar kIdeograph(0x4E2D);
const QString kEllipsis(QChar(0x2026));

// Builds a string of n copies of s, used to make long texts for the wrapping cases.
QString repeat(const QString& s, int n) {
    return s.repeated(n);
}
// Each 'a' counts as one unit of line width.
QString latin(int n) {
    return repeat(QStringLiteral("a"), n);
}
// Each ideograph counts as two units, so 20 of them fill a line that holds 40 Latin letters.
QString ideographs(int n) {
    return QString(n, kIdeograph);
}

// what names the case in failure output; lines is the exact list of lines wrapMessageLines must
// return for text.
struct WrapCase {
    const char* what;
    QString text;
    QStringList lines;
};

// A line holds 40 units. Take "19 ideographs + abc": 19 ideographs make 38, and "abc" would bring
// it to 41, so the whole word moves on; "ab" brings it to exactly 40 and stays. Blanks after a
// word stay with it without pushing it onto the next line, which is why "device " ends a line at
// 41 characters. A word longer than a whole line is cut at 40. After 5 lines the text is cut off:
// 201 letters give a fifth line of 39 letters and an ellipsis.
TEST(Wrapping, Table) {
    // The surrogate pair must never be split. The case "pair stays whole" shows it ends the line
    // after 39 letters, and "b" moves on.
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // one pair of UTF-16 units
    const WrapCase cases[] = {
        {"empty", QString(), {}},
        {"40 Latin", latin(40), {latin(40)}},
        {"41 Latin", latin(41), {latin(40), latin(1)}},
        {"20 ideographs", ideographs(20), {ideographs(20)}},
        {"21 ideographs", ideographs(21), {ideographs(20), ideographs(1)}},
        {"19 ideographs + abc: the word moves on whole",
         ideographs(19) + "abc",
         {ideographs(19), "abc"}},
        {"19 ideographs + ab", ideographs(19) + "ab", {ideographs(19) + "ab"}},
        {"words",
         "The password is too weak for this device because",
         {"The password is too weak for this device ", "because"}},
        {"blanks stay with their word",
         "ab " + latin(37) + "   cd",
         {"ab " + latin(37) + "   ", "cd"}},
        {"a word longer than a line is cut", "ab " + latin(45), {"ab ", latin(40), latin(5)}},
        {"ideographs break anywhere",
         "abc " + ideographs(20),
         {"abc " + ideographs(18), ideographs(2)}},
        {"39 Latin + ideograph", latin(39) + kIdeograph, {latin(39) + kIdeograph}},
        {"39 Latin + ideograph + a", latin(39) + kIdeograph + "a", {latin(39) + kIdeograph, "a"}},
        {"U+FF0C", QString(20, QChar(0xFF0C)), {QString(20, QChar(0xFF0C))}},
        {"U+3002", QString(21, QChar(0x3002)), {QString(20, QChar(0x3002)), QChar(0x3002)}},
        {"U+FF01", QString(21, QChar(0xFF01)), {QString(20, QChar(0xFF01)), QChar(0xFF01)}},
        {"U+FF1A", QString(21, QChar(0xFF1A)), {QString(20, QChar(0xFF1A)), QChar(0xFF1A)}},
        {"U+9FA5 is wide", QString(21, QChar(0x9FA5)), {QString(20, QChar(0x9FA5)), QChar(0x9FA5)}},
        {"U+9FA6 is narrow", QString(40, QChar(0x9FA6)), {QString(40, QChar(0x9FA6))}},
        {"U+4DFF is narrow", QString(40, QChar(0x4DFF)), {QString(40, QChar(0x4DFF))}},
        {"U+FF0D is narrow", QString(40, QChar(0xFF0D)), {QString(40, QChar(0xFF0D))}},
        {"line break is a unit", "ab\ncd", {"ab\ncd"}},
        {"41 line breaks", QString(41, '\n'), {QString(40, '\n'), "\n"}},
        {"pair stays whole", latin(39) + smile + "b", {latin(39) + smile, "b"}},
        {"200 Latin: five full lines",
         latin(200),
         {latin(40), latin(40), latin(40), latin(40), latin(40)}},
        {"201 Latin: cut",
         latin(201),
         {latin(40), latin(40), latin(40), latin(40), latin(39) + kEllipsis}},
        {"300 Latin: cut",
         latin(300),
         {latin(40), latin(40), latin(40), latin(40), latin(39) + kEllipsis}},
        {"cut after an ideograph",
         latin(160) + latin(38) + ideographs(2),
         {latin(40), latin(40), latin(40), latin(40), latin(38) + kEllipsis}},
    };
    // Each case's name is printed with its failure, so one wrong case does not hide the others.
    for (const WrapCase& c : cases) {
        EXPECT_EQ(wrapMessageLines(c.text), c.lines) << c.what;
    }
}

// Every text of both language files, shown in a box: no line breaks inside
// a word that would fit a line, no line is wider than its label, and the
// lines give the text back.
TEST(Wrapping, LanguageTextsBreakBetweenWordsAndFit) {
    // Both language files are read raw, line by line, without going through the translator.
    const QStringList files = {QStringLiteral("hungarian_rl58.ini"),
                               QStringLiteral("English (United States).ini")};
    int checked = 0;
    for (const QString& name : files) {
        QFile file(qyn::test::SourceQPath("/resources/language/") + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << name.toStdString();
        const QStringList rows = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
        for (const QString& row : rows) {
            const qsizetype eq = row.indexOf(QLatin1Char('='));
            // Only lines that start with IDCS_ and contain '=' are texts; group headers, comments
            // and blank lines are skipped.
            if (!row.startsWith(QLatin1String("IDCS_")) || eq < 0) continue;
            QString text = row.mid(eq + 1).trimmed();
            // Surrounding quotes are removed; an unquoted value is used as it stands.
            if (text.startsWith(QLatin1Char('"')) && text.endsWith(QLatin1Char('"'))) {
                text = text.mid(1, text.size() - 2);
            }
            // A number goes first in the address messages.
            text = QStringLiteral("230") + text;
            // A fresh box for each text, so no lines are left over from the previous text.
            CMessageDlg box;
            box.setMessage(QStringLiteral("t"), QStringLiteral(":/skin/Error.png"), text);
            box.show();
            const qyntest::MessageView view = ModalDriver::readMessage(&box);
            const QStringList& lines = view.lines;
            const std::string where = name.toStdString() + ": " + text.toStdString();
            // A text that fills kMaxLines lines may have been cut with an ellipsis, so only
            // shorter texts must join back into the full text.
            if (lines.size() < CMessageDlg::kMaxLines) {
                EXPECT_EQ(lines.join(QString()), text) << where;
            }
            for (qsizetype i = 0; i < lines.size(); ++i) {
                auto* label = box.findChild<QLabel*>(QStringLiteral("line%1").arg(i));
                // Each line is measured in the label's own font against the label's width, not
                // just counted in units.
                EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width())
                    << where;
                // The last line has no break after it to check.
                if (i + 1 == lines.size()) break;
                const QString& line = lines.at(i);
                const QString& next = lines.at(i + 1);
                // A break is accepted when the line ends in a blank, when the line has no blank at
                // all (a single word too long for a line, cut), or when the unit on either side of
                // the break is at or above U+2E80.
                const bool betweenWords =
                    line.endsWith(QLatin1Char(' ')) || !line.contains(QLatin1Char(' ')) ||
                    next.at(0).unicode() >= 0x2E80 || line.back().unicode() >= 0x2E80;
                EXPECT_TRUE(betweenWords)
                    << where << " | " << line.toStdString() << " | " << next.toStdString();
            }
            ++checked;
        }
    }
    // More than 300 checked texts proves the raw reader really found the files' entries.
    EXPECT_GT(checked, 300);
}

// --- the box ---------------------------------------------------------------

class MessageBoxTest : public ::testing::Test {
protected:
    // The language is loaded once for the whole suite, before any fixture's box is constructed,
    // because the box reads its warning texts when it is built.
    static void SetUpTestSuite() { qyntest::loadProgramLanguage(0x040e); }

    // Returns the text for key from the shared translator loaded above.
    static QString tr(const char* key) { return CTranslator::Instance().Translate(key); }
    // The message labels are named line0, line1, and so on, in top-to-bottom order.
    QLabel* line(int i) { return box.findChild<QLabel*>(QStringLiteral("line%1").arg(i)); }
    QWidget* child(const char* name) { return box.findChild<QWidget*>(QLatin1String(name)); }

    // Each test gets a new box, constructed after the language load above.
    CMessageDlg box;
};

TEST_F(MessageBoxTest, ConstructedWithTheWarningTexts) {
    // Stops the test at once if the Hungarian texts are not loaded, since every comparison below
    // depends on them.
    ASSERT_EQ(tr("IDCS_WARNING"), QString::fromUtf8("Figyelmeztet\u00e9s"));
    // The fixed size is the title bar's 46 rows plus the body's 157 (203), by 365 wide.
    EXPECT_EQ(box.size(), QSize(365, 203));
    EXPECT_TRUE(box.windowFlags() & Qt::FramelessWindowHint);
    // Before any setMessage, the box shows the warning title, icon and text, and all three buttons
    // already exist as named children.
    const qyntest::MessageView view = ModalDriver::readMessage(&box);
    EXPECT_EQ(view.title, tr("IDCS_WARNING"));
    EXPECT_EQ(view.icon, QStringLiteral(":/skin/Warning.png"));
    EXPECT_EQ(line(0)->text(), tr("IDCS_INCOMPLETE_INFO"));
    EXPECT_EQ(qobject_cast<QPushButton*>(child("ok"))->text(), tr("IDCS_OK"));
    EXPECT_EQ(qobject_cast<QPushButton*>(child("yes"))->text(), tr("IDCS_YES"));
    EXPECT_EQ(qobject_cast<QPushButton*>(child("no"))->text(), tr("IDCS_NO"));
}

// Lines are 20 high, so firstY is 103 minus 10 per line. One line starts at 93; 2 at 83 (45
// letters wrap to 40 + 5); 3 at 73 (100 letters give 40, 40, 20); 5 at 53 (300 letters are cut at
// 5 lines). An empty text shows no lines.
TEST_F(MessageBoxTest, LayoutCentresTheLinesOnY103) {
    struct Case {
        QString text;
        int lines;
        int firstY;
    };
    const Case cases[] = {{latin(5), 1, 93},
                          {latin(45), 2, 83},
                          {latin(100), 3, 73},
                          {latin(300), 5, 53},
                          {QString(), 0, 0}};
    for (const Case& c : cases) {
        CMessageDlg box;
        box.setMessage(QStringLiteral("Info"), QStringLiteral(":/skin/Error.png"), c.text);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        for (int i = 0; i < CMessageDlg::kMaxLines; ++i) {
            auto* label = box.findChild<QLabel*>(QStringLiteral("line%1").arg(i));
            // Labels past the line count must be hidden, so text left from a longer message never
            // shows.
            EXPECT_EQ(label->isVisible(), i < c.lines) << c.lines << " " << i;
            if (i < c.lines) {
                // Every line label is at x 79, 270 wide and 20 high, stacked with no gap between
                // them.
                EXPECT_EQ(label->geometry(), QRect(79, c.firstY + 20 * i, 270, 20))
                    << c.lines << " " << i;
            }
        }
        EXPECT_EQ(box.findChild<QWidget*>("title")->geometry(), QRect(0, 0, 365, 46));
        EXPECT_EQ(box.findChild<QWidget*>("close")->geometry(), QRect(328, 3, 34, 40));
        EXPECT_EQ(box.findChild<QWidget*>("body")->geometry(), QRect(0, 46, 365, 157));
        EXPECT_EQ(box.findChild<QWidget*>("icon")->geometry(), QRect(25, 82, 47, 47));
        EXPECT_EQ(box.findChild<QWidget*>("ok")->geometry(), QRect(268, 160, 84, 30));
        // With a title that is not the warning text, only the OK button shows, in the bottom-right
        // corner.
        EXPECT_TRUE(box.findChild<QWidget*>("ok")->isVisible());
    }
}

// Only a title exactly equal to the translated warning text gets Yes and No. A trailing blank,
// upper case, another translated title or the untranslated key itself all give OK.
TEST_F(MessageBoxTest, OnlyTheTranslatedWarningTitleAsks) {
    struct Case {
        QString title;
        QStringList buttons;
    };
    const Case cases[] = {
        {tr("IDCS_WARNING"), {"yes", "no"}},      {tr("IDCS_WARNING") + " ", {"ok"}},
        {tr("IDCS_WARNING").toUpper(), {"ok"}},   {tr("IDCS_ERROR"), {"ok"}},
        {QStringLiteral("IDCS_WARNING"), {"ok"}},
    };
    for (const Case& c : cases) {
        CMessageDlg box;
        box.setMessage(c.title, QStringLiteral(":/skin/Information.png"), tr("IDCS_UPDATING"));
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        const qyntest::MessageView view = ModalDriver::readMessage(&box);
        EXPECT_EQ(view.buttons, c.buttons) << c.title.toStdString();
        EXPECT_EQ(view.title, c.title);
        EXPECT_EQ(view.icon, QStringLiteral(":/skin/Information.png"));
        // The button rule leaves the title, icon and wrapped lines unchanged.
        EXPECT_EQ(view.lines, wrapMessageLines(tr("IDCS_UPDATING")));
        if (c.buttons.size() == 2) {
            // With two buttons, Yes sits left of No, and No takes the place OK would have.
            EXPECT_EQ(box.findChild<QWidget*>("yes")->geometry(), QRect(168, 160, 84, 30));
            EXPECT_EQ(box.findChild<QWidget*>("no")->geometry(), QRect(268, 160, 84, 30));
        }
    }
}

// OK and Yes accept; No, the close button (on either kind of box) and Escape reject.
TEST_F(MessageBoxTest, ExecAnswers) {
    struct Case {
        const char* what;
        QString title;
        std::function<void(QWidget*)> act;
        int result;
    };
    // Builds a step that presses the named button and fails the test if no such button is found.
    const auto press = [](const char* name) {
        return [name](QWidget* modal) { EXPECT_TRUE(ModalDriver::pressButton(modal, name)); };
    };
    const Case cases[] = {
        {"OK", tr("IDCS_ERROR"), press("ok"), QDialog::Accepted},
        {"Yes", tr("IDCS_WARNING"), press("yes"), QDialog::Accepted},
        {"No", tr("IDCS_WARNING"), press("no"), QDialog::Rejected},
        {"close", tr("IDCS_WARNING"), press("close"), QDialog::Rejected},
        {"close on OK box", tr("IDCS_ERROR"), press("close"), QDialog::Rejected},
        {"Escape", tr("IDCS_WARNING"), ModalDriver::sendEscape, QDialog::Rejected},
    };
    for (const Case& c : cases) {
        CMessageDlg box;
        box.setMessage(c.title, QStringLiteral(":/skin/Warning.png"), QStringLiteral("Text"));
        // exec() blocks, so the action is queued with the driver first and runs once the box opens
        // as a modal.
        ModalDriver driver;
        QWidget* seen = nullptr;
        driver.next([&](QWidget* modal) {
            seen = modal;
            c.act(modal);
        });
        EXPECT_EQ(box.exec(), c.result) << c.what;
        // The driver must be handed the box itself, not some other window.
        EXPECT_EQ(seen, &box) << c.what;
        // Makes sure the queued step actually ran.
        EXPECT_TRUE(driver.waitHandled());
    }
}

TEST_F(MessageBoxTest, DragsOnlyByTheTitleBarWithTheLeftButton) {
    box.setMessage(tr("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"), QStringLiteral("Text"));
    // Fixes a known start position, so each drag's offset can be compared against it.
    box.move(100, 100);
    box.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    const auto drag = [&](Qt::MouseButton button, QPoint from, QPoint by) {
        // The press must be inside the title bar and use the left button to start a drag; the move
        // then shifts the box by the mouse offset.
        QTest::mousePress(&box, button, {}, from);
        QTest::mouseMove(&box, from + by);
        QTest::mouseRelease(&box, button, {}, from + by);
    };
    const QPoint start = box.pos();
    // Below the title bar, then with the right button: nothing moves. The
    // drag after them is the sentinel: it moves by its own offset alone.
    drag(Qt::LeftButton, QPoint(50, 46), QPoint(30, 20));
    drag(Qt::LeftButton, QPoint(50, 120), QPoint(30, 20));
    drag(Qt::RightButton, QPoint(50, 20), QPoint(30, 20));
    // One check covers all three drags, since none of them may move the box.
    EXPECT_EQ(box.pos(), start);
    drag(Qt::LeftButton, QPoint(50, 20), QPoint(30, 25));
    // The window move may take effect a little later, so the test waits for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.pos() != start; }));
    EXPECT_EQ(box.pos(), start + QPoint(30, 25));
    // Row 45 is the title bar's last row. From start + (30, 25), moving by (-10, 5) ends at start
    // + (20, 30).
    drag(Qt::LeftButton, QPoint(50, 45), QPoint(-10, 5));
    ASSERT_TRUE(QTest::qWaitFor([&] { return box.pos() == start + QPoint(20, 30); }));
}

}  // namespace
