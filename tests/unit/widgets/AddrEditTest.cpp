// The IP and MAC address editors, driven as a user types: whole texts, the
// joined signals, the focus moving between parts, and the look when focused
// and disabled.
#include <QDir>
#include <QInputMethodEvent>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "WidgetTestUtil.h"
#include "foundation/text/Ipv4Value.h"
#include "support/TestPaths.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/MyIpPartLineEdit.h"
#include "widgets/MyMacPartLineEdit.h"

using widgettest::grabImage;
using widgettest::showActive;

namespace {

// QTest sends the keys of a null widget to the focus widget, as a keyboard.
QWidget* const kFocused = nullptr;

// Collects the texts of parts 0 to count-1 in order. count must not exceed the editor's part
// count, since part() gives null past the last part.
QStringList partTexts(const AddrEditBase& edit, int count) {
    QStringList out;
    for (int i = 0; i < count; ++i) out << edit.part(i)->text();
    return out;
}

// ---- whole texts ----------------------------------------------------------

struct SetTextCase {
    const char* name;
    bool mac;
    const char* text;
    bool accepted;
};

const SetTextCase kSetText[] = {
    {"padded_ip_kept_as_typed", false, "192.168.001.010", true},
    {"plain_ip", false, "10.0.0.1", true},
    {"part_256", false, "192.168.1.256", false},
    {"three_parts", false, "1.2.3", false},
    {"leading_blank", false, " 1.2.3.4", false},
    {"trailing_blank", false, "1.2.3.4 ", false},
    {"five_parts", false, "1.2.3.4.5", false},
    {"empty_ip", false, "", false},
    {"mixed_case_mac", true, "aB:cd:EF:01:2f:A9", true},
    {"dashed_mac", true, "aa-bb-cc-dd-ee-ff", false},
    {"short_mac", true, "aa:bb:cc:dd:ee", false},
    {"three_digit_mac_part", true, "aa:bb:cc:dd:ee:fff", false},
    {"non_hex_mac", true, "gg:bb:cc:dd:ee:ff", false},
};

class SetText : public ::testing::TestWithParam<SetTextCase> {};

TEST_P(SetText, ShowsACompleteAddressAsTypedOrClearsAll) {
    const auto& c = GetParam();
    std::unique_ptr<AddrEditBase> edit;
    // An IP editor has four parts and a MAC editor six, which is how many part texts the rejected
    // case checks.
    const int parts = c.mac ? 6 : 4;
    if (c.mac) {
        edit = std::make_unique<MacAddrEdit>();
        // The editor is filled first so that a rejected text has something to clear: a failed
        // setText must empty every part, not just leave the old address.
        ASSERT_TRUE(edit->setText(QStringLiteral("01:02:03:04:05:06")));
    } else {
        edit = std::make_unique<IpAddrEdit>();
        ASSERT_TRUE(edit->setText(QStringLiteral("9.9.9.9")));
    }
    EXPECT_EQ(edit->setText(QLatin1String(c.text)), c.accepted);
    if (c.accepted) {
        EXPECT_EQ(edit->text(), QLatin1String(c.text));
    } else {
        EXPECT_EQ(edit->text(), QString());
        EXPECT_EQ(partTexts(*edit, parts), QStringList(parts, QString()));
    }
}

// The row's name becomes the test name, so names must be unique and valid in a test name.
INSTANTIATE_TEST_SUITE_P(Table, SetText, ::testing::ValuesIn(kSetText),
                         [](const auto& info) { return std::string(info.param.name); });

// text() joins the parts with their separator even when some are empty, so four IP parts with only
// 0 and 2 filled give "10..1.". It is empty only while every part is empty.
TEST(AddrText, PartlyEnteredKeepsItsEmptyPieces) {
    IpAddrEdit ip;
    EXPECT_EQ(ip.text(), QString());
    ip.part(0)->setText(QStringLiteral("10"));
    ip.part(2)->setText(QStringLiteral("1"));
    EXPECT_EQ(ip.text(), QStringLiteral("10..1."));
    // The reader the windows use refuses what is not a whole address.
    EXPECT_FALSE(qyn::ipv4Value(QStringView(ip.text())));
    ASSERT_TRUE(ip.setText(QStringLiteral("192.168.001.010")));
    // The padded text reads as 192=0xc0, 168=0xa8, 001=0x01, 010=0x0a, so the address is
    // 0xc0a8010a.
    EXPECT_EQ(qyn::ipv4Value(QStringView(ip.text())), 0xc0a8010au);

    MacAddrEdit mac;
    EXPECT_EQ(mac.text(), QString());
    mac.part(5)->setText(QStringLiteral("f"));
    // Six MAC parts with only the last filled give five colons and then "f".
    EXPECT_EQ(mac.text(), QStringLiteral(":::::f"));
}

TEST(AddrText, PartOutsideTheRangeIsNone) {
    IpAddrEdit ip;
    MacAddrEdit mac;
    // Parts 0 to 3 exist for the IP editor and 0 to 5 for the MAC editor. Any index outside that,
    // negative ones included, gives null rather than failing.
    EXPECT_NE(ip.part(3), nullptr);
    EXPECT_EQ(ip.part(4), nullptr);
    EXPECT_EQ(ip.part(-1), nullptr);
    EXPECT_NE(mac.part(5), nullptr);
    EXPECT_EQ(mac.part(6), nullptr);
    EXPECT_STREQ(ip.part(0)->metaObject()->className(), "MyIpPartLineEdit");
    EXPECT_STREQ(mac.part(0)->metaObject()->className(), "MyMacPartLineEdit");
}

// zeroIfIncomplete returns true and writes zero into every part when any part is empty, so the
// lone "5" in part 1 is replaced too. A complete address is left alone and the call returns false.
// An empty MAC editor counts as incomplete.
TEST(AddrText, ZeroIfIncompleteFillsOnlyAnIncompleteAddress) {
    IpAddrEdit ip;
    ip.part(1)->setText(QStringLiteral("5"));
    EXPECT_TRUE(ip.zeroIfIncomplete());
    EXPECT_EQ(ip.text(), QStringLiteral("0.0.0.0"));
    ASSERT_TRUE(ip.setText(QStringLiteral("1.2.3.4")));
    EXPECT_FALSE(ip.zeroIfIncomplete());
    EXPECT_EQ(ip.text(), QStringLiteral("1.2.3.4"));

    MacAddrEdit mac;
    EXPECT_TRUE(mac.zeroIfIncomplete());
    EXPECT_EQ(mac.text(), QStringLiteral("00:00:00:00:00:00"));
}

TEST(AddrText, ReadOnlyReachesEveryPart) {
    MacAddrEdit mac;
    mac.setReadOnly(true);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(mac.part(i)->isReadOnly()) << i;
    mac.setReadOnly(false);
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(mac.part(i)->isReadOnly()) << i;
}

// ---- signals --------------------------------------------------------------

// Each textchanged is followed by a textedited with the same text.
QStringList pairedTexts(const QSignalSpy& changed, const QSignalSpy& edited) {
    // Both signals must fire the same number of times. The loop stops at the shorter list so that
    // at() stays in range after that check fails.
    QStringList out;
    EXPECT_EQ(changed.size(), edited.size());
    for (qsizetype i = 0; i < changed.size() && i < edited.size(); ++i) {
        EXPECT_EQ(changed.at(i).at(0).toString(), edited.at(i).at(0).toString());
        out << changed.at(i).at(0).toString();
    }
    return out;
}

TEST(AddrSignals, OnePairPerChangedPart) {
    IpAddrEdit ip;
    QSignalSpy changed(&ip, &IpAddrEdit::textchanged);
    QSignalSpy edited(&ip, &IpAddrEdit::textedited);
    ASSERT_TRUE(ip.setText(QStringLiteral("1.2.3.4")));
    // Setting a whole text into an empty editor fills the parts one by one, and each changed part
    // emits one pair with the joined text at that moment.
    EXPECT_EQ(pairedTexts(changed, edited), (QStringList{"1...", "1.2..", "1.2.3.", "1.2.3.4"}));
    changed.clear();
    edited.clear();
    ASSERT_TRUE(ip.setText(QStringLiteral("1.2.7.4")));
    // Only part 2 differs from the text already shown, so only one pair is emitted.
    EXPECT_EQ(pairedTexts(changed, edited), QStringList{"1.2.7.4"});
}

TEST(AddrSignals, ThreeDotsWhenTheLastPartEmpties) {
    IpAddrEdit ip;
    ip.part(2)->setText(QStringLiteral("7"));
    QSignalSpy changed(&ip, &IpAddrEdit::textchanged);
    QSignalSpy edited(&ip, &IpAddrEdit::textedited);
    ip.part(2)->clear();
    // The signal carries the separators even when all parts are empty ("..."), while text()
    // reports an empty string.
    EXPECT_EQ(pairedTexts(changed, edited), QStringList{"..."});
    EXPECT_EQ(ip.text(), QString());

    MacAddrEdit mac;
    mac.part(0)->setText(QStringLiteral("a"));
    QSignalSpy macChanged(&mac, &MacAddrEdit::textchanged);
    EXPECT_FALSE(mac.setText(QStringLiteral("bad")));
    ASSERT_EQ(macChanged.size(), 1);
    // A rejected setText clears every part. Only part 0 held text, so there is one change,
    // reported as five colons between six empty parts.
    EXPECT_EQ(macChanged.at(0).at(0).toString(), QStringLiteral(":::::"));
}

// ---- typing ---------------------------------------------------------------

// A shown, active window holding one editor; keys go where the focus is.
template <class Edit>
class Typing : public ::testing::Test {
protected:
    // The window must be shown and active so that keys sent to the focus widget reach the editor.
    // Focus may arrive late, so the test waits for part 0 to hold it.
    void SetUp() override {
        window.resize(320, 60);
        edit = new Edit(&window);
        edit->setGeometry(10, 10, 240, 30);
        ASSERT_TRUE(showActive(&window));
        edit->part(0)->setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return edit->part(0)->hasFocus(); }));
    }
    static void type(const char* keys) {
        // Each character is clicked as one key on whatever widget holds the focus, so focus moves
        // made by the editor steer where the next key lands.
        for (const char* k = keys; *k; ++k) QTest::keyClick(kFocused, *k);
    }
    int focusedPart() const {
        // Stops at the first null part, so the same loop serves four IP parts and six MAC parts.
        // It returns -1 when no part has the focus.
        for (int i = 0; edit->part(i); ++i) {
            if (edit->part(i)->hasFocus()) return i;
        }
        return -1;
    }
    static void commit(const QString& text) {
        // Delivers text as an input method's commit rather than as key presses, which is a
        // separate path into the part.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(QApplication::focusWidget(), &event);
    }

    QWidget window;
    Edit* edit = nullptr;
};

using IpTyping = Typing<IpAddrEdit>;
using MacTyping = Typing<MacAddrEdit>;

// A part moves on once no further digit could keep it at or below 255. "19" can still grow (190 to
// 199), but "192" is full. "30" is full, since any third digit gives at least 300. "25" waits
// because "255" is allowed.
TEST_F(IpTyping, FullPartsAdvanceAndTwentyFiveWaits) {
    type("19");
    EXPECT_EQ(focusedPart(), 0);
    type("2");
    EXPECT_EQ(focusedPart(), 1);
    type("3");
    EXPECT_EQ(focusedPart(), 1);
    type("0");
    EXPECT_EQ(focusedPart(), 2);
    type("25");
    EXPECT_EQ(focusedPart(), 2);
    type("5");
    EXPECT_EQ(focusedPart(), 3);
    // The validator keeps out what no part can hold.
    type("9x99");
    EXPECT_EQ(edit->text(), QStringLiteral("192.30.255.99"));
    EXPECT_EQ(focusedPart(), 3);
}

TEST_F(IpTyping, ValuesAboveTheByteAreRefused) {
    // "26" is full, since any third digit exceeds 255. "256" is cut to "25" because the 6 is
    // refused.
    type("26");
    EXPECT_EQ(focusedPart(), 1);
    type("256");
    EXPECT_EQ(edit->part(1)->text(), QStringLiteral("25"));
    EXPECT_EQ(focusedPart(), 1);
}

TEST_F(IpTyping, DotAdvancesOnlyAfterDigits) {
    type(".");
    EXPECT_EQ(focusedPart(), 0);
    EXPECT_EQ(edit->part(0)->text(), QString());
    type("10.");
    EXPECT_EQ(focusedPart(), 1);
    EXPECT_EQ(edit->part(0)->text(), QStringLiteral("10"));
    // Entering a filled part selects it: typing replaces it.
    edit->part(2)->setText(QStringLiteral("77"));
    type("4.");
    EXPECT_EQ(focusedPart(), 2);
    EXPECT_EQ(edit->part(2)->selectedText(), QStringLiteral("77"));
    type("8");
    EXPECT_EQ(edit->part(2)->text(), QStringLiteral("8"));
    // The last part has nowhere to go.
    type(".5.");
    EXPECT_EQ(focusedPart(), 3);
    EXPECT_EQ(edit->text(), QStringLiteral("10.4.8.5"));
}

// In the empty part 2, backspace moves to part 1 and deletes its last character, leaving "2" with
// a caret at its end. The next backspace empties part 1, and the one after that moves to part 0
// and removes its "0".
TEST_F(IpTyping, BackspaceInAnEmptyPartEatsThePartBefore) {
    type("10.20.");
    ASSERT_EQ(focusedPart(), 2);
    QTest::keyClick(kFocused, Qt::Key_Backspace);
    EXPECT_EQ(focusedPart(), 1);
    EXPECT_EQ(edit->part(1)->text(), QStringLiteral("2"));
    EXPECT_EQ(edit->part(1)->cursorPosition(), 1);
    EXPECT_FALSE(edit->part(1)->hasSelectedText());
    QTest::keyClick(kFocused, Qt::Key_Backspace);
    QTest::keyClick(kFocused, Qt::Key_Backspace);
    EXPECT_EQ(focusedPart(), 0);
    EXPECT_EQ(edit->part(0)->text(), QStringLiteral("1"));
    // In part 0 an empty part only does what any line edit does.
    QTest::keyClick(kFocused, Qt::Key_Backspace);
    QTest::keyClick(kFocused, Qt::Key_Backspace);
    EXPECT_EQ(focusedPart(), 0);
    EXPECT_EQ(edit->text(), QString());
}

// With the caret at 1 in "22", the first Left only moves the caret. The second, at position 0,
// moves to the end of part 0. Left in part 0 and Right at the end of the last part stay put. Right
// at the end of part 2 lands at the start of part 3.
TEST_F(IpTyping, ArrowsCrossPartsAtTheirEnds) {
    ASSERT_TRUE(edit->setText(QStringLiteral("11.22.33.44")));
    edit->part(1)->setFocus();
    edit->part(1)->setCursorPosition(1);
    QTest::keyClick(kFocused, Qt::Key_Left);
    EXPECT_EQ(focusedPart(), 1);
    QTest::keyClick(kFocused, Qt::Key_Left);
    EXPECT_EQ(focusedPart(), 0);
    EXPECT_EQ(edit->part(0)->cursorPosition(), 2);
    QTest::keyClick(kFocused, Qt::Key_Left);
    QTest::keyClick(kFocused, Qt::Key_Left);
    QTest::keyClick(kFocused, Qt::Key_Left);
    EXPECT_EQ(focusedPart(), 0);
    edit->part(3)->setFocus();
    edit->part(3)->setCursorPosition(2);
    QTest::keyClick(kFocused, Qt::Key_Right);
    EXPECT_EQ(focusedPart(), 3);
    edit->part(2)->setFocus();
    edit->part(2)->setCursorPosition(2);
    QTest::keyClick(kFocused, Qt::Key_Right);
    EXPECT_EQ(focusedPart(), 3);
    EXPECT_EQ(edit->part(3)->cursorPosition(), 0);
}

// The input method's full stop behaves like the dot: it does nothing in an empty part and moves on
// after digits. The MAC's separator is ignored, so parts 2 and 3 stay empty.
TEST_F(IpTyping, InputMethodFullStopAdvancesLikeTheDot) {
    commit(QStringLiteral("\u3002"));
    EXPECT_EQ(focusedPart(), 0);
    type("7");
    commit(QStringLiteral("\u3002"));
    EXPECT_EQ(focusedPart(), 1);
    EXPECT_EQ(edit->part(0)->text(), QStringLiteral("7"));
    type("8");
    commit(QStringLiteral("."));
    EXPECT_EQ(focusedPart(), 2);
    commit(QStringLiteral("\uff1a"));  // the MAC's separator means nothing here
    EXPECT_EQ(focusedPart(), 2);
    EXPECT_EQ(edit->text(), QStringLiteral("7.8.."));
}

// A MAC part is full at two hex digits. Otherwise only ":" or the input method's colon moves on,
// and only after a digit. Dots and full stops never do, and "g" is refused, so "Fg0" gives "F0".
TEST_F(MacTyping, TwoDigitsOrTheColonAdvanceNotTheDot) {
    type("aB");
    EXPECT_EQ(focusedPart(), 1);
    type("c.");
    EXPECT_EQ(focusedPart(), 1);
    type(":");
    EXPECT_EQ(focusedPart(), 2);
    type(":");
    EXPECT_EQ(focusedPart(), 2);
    type("Fg0");
    EXPECT_EQ(focusedPart(), 3);
    commit(QStringLiteral("\uff1a"));
    EXPECT_EQ(focusedPart(), 3);
    type("1");
    commit(QStringLiteral("\uff1a"));
    EXPECT_EQ(focusedPart(), 4);
    commit(QStringLiteral("\u3002"));
    EXPECT_EQ(focusedPart(), 4);
    type("2");
    commit(QStringLiteral(":"));
    EXPECT_EQ(focusedPart(), 5);
    EXPECT_EQ(edit->text(), QStringLiteral("aB:c:F0:1:2:"));
    // Right moves on from parts 0 to 4 only.
    edit->part(4)->setCursorPosition(1);
    edit->part(4)->setFocus();
    // The caret is set again after the focus moves, since entering a filled part selects it.
    edit->part(4)->setCursorPosition(1);
    QTest::keyClick(kFocused, Qt::Key_Right);
    EXPECT_EQ(focusedPart(), 5);
    QTest::keyClick(kFocused, Qt::Key_Right);
    EXPECT_EQ(focusedPart(), 5);
}

// Over a filled editor the separator right after an automatic move only
// confirms it; a later one moves on as ever.
TEST_F(IpTyping, TypedOverAFilledEditorGivesTheTypedAddress) {
    const struct {
        const char* before;
        const char* keys;
        const char* after;
    } cases[] = {{"10.20.30.40", "192.168.1.1", "192.168.1.1"},
                 {"255.255.255.0", "255.255.255.0", "255.255.255.0"},
                 {"1.2.3.4", "100200.30.4", "100.200.30.4"},
                 {"1.2.3.4", "99.88.77.66", "99.88.77.66"}};
    for (const auto& c : cases) {
        ASSERT_TRUE(edit->setText(QLatin1String(c.before)));
        edit->part(3)->setFocus();
        // Focusing part 3 first and then part 0 with the tab reason makes part 0 take the focus as
        // when tabbing in, which selects its text so typing replaces it.
        edit->part(0)->setFocus(Qt::TabFocusReason);
        type(c.keys);
        EXPECT_EQ(edit->text(), QLatin1String(c.after)) << c.keys;
    }
    // An input method's full stop confirms the same way.
    ASSERT_TRUE(edit->setText(QStringLiteral("10.20.30.40")));
    edit->part(3)->setFocus();
    edit->part(0)->setFocus(Qt::TabFocusReason);
    type("192");
    // "192" has already moved the focus to part 1, so this full stop only confirms. "7" then
    // replaces the selected "20".
    commit(QStringLiteral("\u3002"));
    EXPECT_EQ(focusedPart(), 1);
    type("7");
    EXPECT_EQ(edit->text(), QStringLiteral("192.7.30.40"));
}

TEST_F(MacTyping, TypedOverAFilledEditorGivesTheTypedAddress) {
    ASSERT_TRUE(edit->setText(QStringLiteral("aa:bb:cc:dd:ee:ff")));
    edit->part(5)->setFocus();
    edit->part(0)->setFocus(Qt::TabFocusReason);
    type("02:00:5e:10:20:3f");
    EXPECT_EQ(edit->text(), QStringLiteral("02:00:5e:10:20:3f"));
    ASSERT_TRUE(edit->setText(QStringLiteral("aa:bb:cc:dd:ee:ff")));
    edit->part(5)->setFocus();
    edit->part(0)->setFocus(Qt::TabFocusReason);
    // Each pair of digits fills a part and moves on. The lone "a" replaces the selected "ff" in
    // part 5.
    type("0102030405a");
    EXPECT_EQ(edit->text(), QStringLiteral("01:02:03:04:05:a"));
}

// ---- look -----------------------------------------------------------------

QRgb backgroundOf(QWidget* edit) {
    // Between the painted separators, below the text: the frame's fill.
    const QImage image = grabImage(edit);
    // x is a twelfth of the width, inside the first part for both editors, and four rows above the
    // bottom, below the text.
    return image.pixel(image.width() / 12, image.height() - 4);
}

TEST(AddrLook, DisabledMacTurnsGreyOnlyAfterAFocusOut) {
    QWidget window;
    window.resize(300, 100);
    // The other edit comes first in the focus chain, so that the MAC editor
    // has never had the focus when it is disabled.
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 50, 100, 30);
    auto* mac = new MacAddrEdit(&window);
    mac->setGeometry(10, 10, 240, 30);
    ASSERT_TRUE(showActive(&window));
    ASSERT_TRUE(other->hasFocus());
    mac->setEnabled(false);
    // Disabled before it ever held the focus, the MAC editor keeps its white fill.
    EXPECT_EQ(backgroundOf(mac), qRgb(255, 255, 255));

    mac->setEnabled(true);
    mac->part(2)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mac->part(2)->hasFocus(); }));
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    mac->setEnabled(false);
    // After one focus in and out, disabling turns the MAC editor's fill grey.
    EXPECT_EQ(backgroundOf(mac), qRgb(200, 200, 200));

    // The IP editor stays white when disabled either way.
    auto* ip = new IpAddrEdit(&window);
    ip->setGeometry(10, 50, 240, 30);
    // Widgets added to a window that is already shown need their own show() to be painted and
    // focusable.
    ip->show();
    ip->part(0)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ip->part(0)->hasFocus(); }));
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    ip->setEnabled(false);
    EXPECT_EQ(backgroundOf(ip), qRgb(255, 255, 255));
}

TEST(AddrLook, FocusedBorderFollowsTheParts) {
    QWidget window;
    window.resize(300, 100);
    auto* ip = new IpAddrEdit(&window);
    ip->setGeometry(10, 10, 240, 30);
    auto* other = new QLineEdit(&window);
    other->setGeometry(10, 50, 100, 30);
    ASSERT_TRUE(showActive(&window));
    other->setFocus();
    // The top row at the middle of the width is the editor's frame. Unfocused it is
    // rgb(103,111,116), and with any part focused rgb(56,145,180).
    const auto border = [&] { return grabImage(ip).pixel(ip->width() / 2, 0); };
    EXPECT_EQ(border(), qRgb(103, 111, 116));
    ip->part(1)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return ip->part(1)->hasFocus(); }));
    EXPECT_EQ(border(), qRgb(56, 145, 180));
    // Part to part: a focus-out then a focus-in keeps the focus look.
    QTest::keyClick(kFocused, Qt::Key_Tab);
    ASSERT_TRUE(ip->part(2)->hasFocus());
    // Tab moves the focus from part 1 to part 2. The frame must not flicker to the unfocused
    // colour between the part's focus-out and the next part's focus-in.
    EXPECT_EQ(border(), qRgb(56, 145, 180));
    other->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return other->hasFocus(); }));
    EXPECT_EQ(border(), qRgb(103, 111, 116));
}

TEST(AddrLook, SeparatorsArePaintedAtThePartEdges) {
    QWidget window;
    window.resize(300, 100);
    auto* ip = new IpAddrEdit(&window);
    ip->setGeometry(10, 10, 240, 30);
    ASSERT_TRUE(showActive(&window));
    const QImage image = grabImage(ip);
    for (int i = 1; i < 4; ++i) {
        // Part edges fall at quarters of the width: 60, 120 and 180 for 240 pixels. The search
        // window reaches 2 pixels left and 6 pixels right of the edge, over rows 10 to 22, and
        // needs at least one pixel darker than mid grey.
        const int x0 = i * ip->width() / 4;
        int dark = 0;
        for (int x = x0 - 2; x <= x0 + 6; ++x) {
            for (int y = 10; y <= 22; ++y) dark += qGray(image.pixel(x, y)) < 128;
        }
        EXPECT_GT(dark, 0) << "dot " << i;
    }
}

TEST(AddrScreens, BothEditorsFocusedAndDisabled) {
    QWidget window;
    window.setObjectName(QStringLiteral("screen"));
    window.setStyleSheet(QStringLiteral("QWidget#screen{background:rgb(236,243,244);}"));
    window.resize(500, 170);
    auto* ip = new IpAddrEdit(&window);
    ip->setGeometry(10, 10, 200, 30);
    ASSERT_TRUE(ip->setText(QStringLiteral("192.168.001.010")));
    auto* mac = new MacAddrEdit(&window);
    mac->setGeometry(230, 10, 250, 30);
    ASSERT_TRUE(mac->setText(QStringLiteral("00:1A:2b:3C:4d:5E")));
    auto* ipOff = new IpAddrEdit(&window);
    ipOff->setGeometry(10, 60, 200, 30);
    ASSERT_TRUE(ipOff->setText(QStringLiteral("10.0.0.254")));
    auto* macOff = new MacAddrEdit(&window);
    macOff->setGeometry(230, 60, 250, 30);
    ASSERT_TRUE(macOff->setText(QStringLiteral("ff:ee:dd:cc:bb:aa")));
    auto* macNeverFocused = new MacAddrEdit(&window);
    macNeverFocused->setGeometry(230, 110, 250, 30);
    macNeverFocused->setEnabled(false);
    ASSERT_TRUE(showActive(&window));
    // macOff and ipOff each take the focus once before being disabled, so they show the disabled
    // look that follows a focus-out. macNeverFocused shows the other look.
    macOff->part(0)->setFocus();
    ipOff->part(0)->setFocus();
    mac->part(3)->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return mac->part(3)->hasFocus(); }));
    ipOff->setEnabled(false);
    macOff->setEnabled(false);
    // Focusing the filled part 3 selected its text. Right clears the selection and leaves a caret,
    // so the shot shows the plain focused look.
    QTest::keyClick(kFocused, Qt::Key_Right);  // a caret rather than a selection
    const QImage shot = grabImage(&window);
    // Every part shows its whole text.
    for (AddrEditBase* e : std::initializer_list<AddrEditBase*>{ip, mac, ipOff, macOff}) {
        for (int i = 0; e->part(i); ++i) {
            auto* p = e->part(i);
            // Every part must be wide enough for its text in the editor's font, so that no digits
            // are clipped.
            EXPECT_LE(p->fontMetrics().horizontalAdvance(p->text()), p->width())
                << p->text().toStdString();
        }
    }
    // The shot is written under the source tree's build/screens folder, which is created if
    // missing.
    const QString dir = qyn::test::SourceQPath("/build/screens/");
    ASSERT_TRUE(QDir().mkpath(dir));
    EXPECT_TRUE(shot.save(dir + QStringLiteral("address_editors.png")));
}

}  // namespace
