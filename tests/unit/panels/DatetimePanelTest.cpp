// The date-and-time tab: modes, confirmation, password input and the
// document, with the PC's clock replaced by a fixed one.
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QValidator>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "panels/DeviceDatetimeDlg.h"
#include "support/ModalDriver.h"

namespace {

using paneltest::built;
using paneltest::find;
using paneltest::golden;
using qyntest::ModalDriver;

// Has the panel fill a buffer and its length through paneltest::built, then returns the document
// as a string.
std::string document(const DeviceDatetimeDlg& panel) {
    return built([&](std::unique_ptr<char[]>& b, int& n) { panel.buildDatetimeXml(b, n); });
}

class DatetimePanel : public ::testing::Test {
protected:
    // Text is compared below against resource keys such as "IDCS_TIMEPROMPT", so the suite loads a
    // language in which each key shows as itself.
    static void SetUpTestSuite() { paneltest::useKeyIdentityLanguage(); }
};

TEST_F(DatetimePanel, FreshPanelIsInManualMode) {
    DeviceDatetimeDlg panel;
    EXPECT_EQ(panel.size(), QSize(1000, 250));
    // Mode 2 is manual; the mode table below uses 0 for NTP and 1 for the PC clock.
    EXPECT_EQ(panel.mode(), 2);
    EXPECT_TRUE(find<QRadioButton>(panel, "radioManual")->isChecked());
    EXPECT_FALSE(find<QDateTimeEdit>(panel, "editDateTime")->isReadOnly());
    // In manual mode the NTP fields are read-only, yet they already carry their defaults.
    EXPECT_TRUE(find<QLineEdit>(panel, "editServer")->isReadOnly());
    EXPECT_EQ(find<QLineEdit>(panel, "editServer")->text(), QStringLiteral("pool.ntp.org"));
    EXPECT_EQ(find<QLineEdit>(panel, "editInterval")->text(), QStringLiteral("1440"));
    EXPECT_EQ(find<QLineEdit>(panel, "editServer")->maxLength(), 50);
    EXPECT_EQ(find<QLineEdit>(panel, "editInterval")->maxLength(), 20);
    // The edit holds the time of construction.
    EXPECT_LE(std::abs(find<QDateTimeEdit>(panel, "editDateTime")
                           ->dateTime()
                           .secsTo(QDateTime::currentDateTime())),
              60);
}

struct ModeCase {
    const char* radio;
    int mode;
    bool ntpEditable;
    bool manualEditable;
    const char* golden;
};

class Mode : public DatetimePanel, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Mode, EditabilityAndDocument) {
    const ModeCase c = GetParam();
    DeviceDatetimeDlg panel;
    // The replaced clock and the date-time edit hold different times, so a mode that took its time
    // from the wrong one would not match its golden document.
    panel.setClock([] { return QDateTime(QDate(2031, 2, 3), QTime(4, 5, 6)); });
    find<QDateTimeEdit>(panel, "editDateTime")
        ->setDateTime(QDateTime(QDate(2030, 12, 31), QTime(23, 59, 58)));
    // Another mode first, so that the click really changes it.
    find<QRadioButton>(panel, c.mode == 1 ? "radioNtp" : "radioPc")->click();
    // The first click went to another mode, so this click sets the mode and does not merely
    // confirm it.
    find<QRadioButton>(panel, c.radio)->click();
    EXPECT_EQ(panel.mode(), c.mode);
    EXPECT_EQ(!find<QLineEdit>(panel, "editServer")->isReadOnly(), c.ntpEditable);
    EXPECT_EQ(!find<QLineEdit>(panel, "editInterval")->isReadOnly(), c.ntpEditable);
    // Date and time shown from the clock are read-only in every mode.
    EXPECT_TRUE(find<QLineEdit>(panel, "editDate")->isReadOnly());
    EXPECT_TRUE(find<QLineEdit>(panel, "editTime")->isReadOnly());
    EXPECT_EQ(!find<QDateTimeEdit>(panel, "editDateTime")->isReadOnly(), c.manualEditable);
    EXPECT_EQ(document(panel), golden(std::string("datetime/") + c.golden));
}

INSTANTIATE_TEST_SUITE_P(Table, Mode,
                         ::testing::Values(ModeCase{"radioNtp", 0, true, false, "golden_ntp.xml"},
                                           ModeCase{"radioPc", 1, false, false, "golden_pc.xml"},
                                           ModeCase{"radioManual", 2, false, true,
                                                    "golden_manual.xml"}));

TEST_F(DatetimePanel, PcModeTakesTheTimeOfEachBuild) {
    DeviceDatetimeDlg panel;
    int calls = 0;
    // Each call adds one second, so the seconds in the document count the clock reads.
    panel.setClock([&calls] {
        ++calls;
        return QDateTime(QDate(2031, 1, 1), QTime(10, 0, calls));
    });
    find<QRadioButton>(panel, "radioPc")->click();
    const std::string first = document(panel);
    const std::string second = document(panel);
    // Seconds 01 and then 02: the PC mode reads the clock once per build and does not cache the
    // time.
    EXPECT_NE(first.find("<![CDATA[2031-01-01 10:00:01]]>"), std::string::npos) << first;
    EXPECT_NE(second.find("<![CDATA[2031-01-01 10:00:02]]>"), std::string::npos) << second;
}

// The server goes out as typed; the interval only as the number checked,
// written by the panel, and empty when the text is none (the window refuses
// that Set, so a device never gets it).
TEST_F(DatetimePanel, ServerGoesOutAsTypedTheIntervalAsChecked) {
    DeviceDatetimeDlg panel;
    find<QRadioButton>(panel, "radioNtp")->click();
    find<QLineEdit>(panel, "editServer")->setText(QString::fromUtf8("idő]]>.example"));
    find<QLineEdit>(panel, "editInterval")->setText(QStringLiteral("abc"));
    const std::string doc = document(panel);
    // "]]>" cannot stand inside CDATA, so the text is split into two sections after "]]". The
    // non-ASCII letter goes out in UTF-8.
    EXPECT_NE(doc.find("<![CDATA[id\xC5\x91]]]]><![CDATA[>.example]]></ntpServer>"),
              std::string::npos)
        << doc;
    EXPECT_FALSE(panel.checkedInterval());
    // An unchecked interval leaves ntpSyncInterval empty and self-closed, with its min="30"
    // attribute.
    EXPECT_NE(doc.find("min=\"30\"/>"), std::string::npos) << doc;
    const struct {
        const char* typed;
        const char* sent;
    } cases[] = {{"5", ""},     {"29", ""},     {"30", "30"},          {"10080", "10080"},
                 {"10081", ""}, {"0030", "30"}, {"30abc", ""},         {" 30", ""},
                 {"+30", ""},   {"1440 ", ""},  {"30Velmora#2026", ""}};
    // Only plain digits from 30 to 10080 pass; leading zeros are dropped ("0030" goes out as
    // "30"). Spaces, a sign or trailing letters refuse the whole text.
    for (const auto& c : cases) {
        find<QLineEdit>(panel, "editInterval")->setText(QLatin1String(c.typed));
        // Builds the expected element: empty when refused, otherwise the checked number between
        // the tags.
        const std::string sent = std::string(c.sent).empty()
                                     ? std::string("min=\"30\"/>")
                                     : std::string("min=\"30\">") + c.sent + "</ntpSyncInterval>";
        EXPECT_NE(document(panel).find(sent), std::string::npos) << c.typed;
        // checkedInterval() and the document agree: a value exactly when something is sent.
        EXPECT_EQ(panel.checkedInterval().has_value(), std::string(c.sent) != "") << c.typed;
    }
}

TEST_F(DatetimePanel, ClockTickShowsTheTime) {
    DeviceDatetimeDlg panel;
    panel.setClock([] { return QDateTime(QDate(2029, 7, 8), QTime(13, 14, 15)); });
    auto* time = find<QLineEdit>(panel, "editTime");
    // The panel's own timer brings the tick.
    EXPECT_TRUE(QTest::qWaitFor([&] { return time->text() == QStringLiteral("13:14:15"); }, 10000));
    EXPECT_EQ(find<QLineEdit>(panel, "editDate")->text(), QStringLiteral("2029-07-08"));
}

struct ConfirmCase {
    const char* radio;
    const char* prompt;
    QMessageBox::StandardButton answer;
    int emitted;
};

TEST_F(DatetimePanel, ConfirmationDecidesTheSignal) {
    // NTP asks with its own prompt, while PC and manual share the time prompt. Yes emits
    // sig_setDatetime once and No emits nothing.
    for (const ConfirmCase& c :
         {ConfirmCase{"radioNtp", "IDCS_NTPTIMEPROMPT", QMessageBox::Yes, 1},
          ConfirmCase{"radioNtp", "IDCS_NTPTIMEPROMPT", QMessageBox::No, 0},
          ConfirmCase{"radioPc", "IDCS_TIMEPROMPT", QMessageBox::Yes, 1},
          ConfirmCase{"radioManual", "IDCS_TIMEPROMPT", QMessageBox::No, 0}}) {
        DeviceDatetimeDlg panel;
        find<QRadioButton>(panel, c.radio)->click();
        QSignalSpy spy(&panel, &DeviceDatetimeDlg::sig_setDatetime);
        ModalDriver driver;
        QString title, text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        // The driver answers the modal box from inside its event loop and records what it showed
        // before pressing the answer.
        driver.next([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_TRUE(box);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, c.answer));
        });
        find<QPushButton>(panel, "btnSet")->click();
        // Fails when no modal appeared, which would mean Set skipped the confirmation.
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_EQ(title, QStringLiteral("Information"));
        EXPECT_EQ(text, QLatin1String(c.prompt));
        EXPECT_EQ(icon, QMessageBox::Information);
        // The box has closed before the slot returns: the count is final.
        EXPECT_EQ(spy.count(), c.emitted) << c.radio;
    }
}

struct PasswordCase {
    const char* text;
    QValidator::State state;
};

TEST_F(DatetimePanel, PasswordValidatorTable) {
    DeviceDatetimeDlg panel;
    auto* edit = find<QLineEdit>(panel, "editPassword");
    const QValidator* validator = edit->validator();
    ASSERT_TRUE(validator);
    // Fifteen characters are accepted and the sixteenth is refused. Five characters are
    // Intermediate rather than Invalid, so they can still be typed. A space or an accented letter
    // is Invalid.
    for (const PasswordCase& c :
         {PasswordCase{"abc12", QValidator::Intermediate},
          PasswordCase{"abcdefgh1", QValidator::Acceptable},
          PasswordCase{"Ab1!@#$%^&*()_+", QValidator::Acceptable},
          PasswordCase{"a b~`-=[]{};:'\",.<>/?|\\", QValidator::Invalid},  // 23 characters
          PasswordCase{"abcdefghijklmnop", QValidator::Invalid},
          PasswordCase{"abcdefghé", QValidator::Invalid}, PasswordCase{"é", QValidator::Invalid}}) {
        QString text = QString::fromUtf8(c.text);
        int pos = 0;
        EXPECT_EQ(validator->validate(text, pos), c.state) << c.text;
    }
    // Typed: a sixteenth character and an accented letter are refused; five
    // characters stay and are used.
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("abcdefghijklmnop"));
    // The validator drops the sixteenth keystroke and keeps the first fifteen.
    EXPECT_EQ(edit->text(), QStringLiteral("abcdefghijklmno"));
    edit->clear();
    QTest::keyClicks(edit, QStringLiteral("abcde"));
    QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_Eacute, QString::fromUtf8("é"), Qt::NoModifier);
    EXPECT_EQ(edit->text(), QStringLiteral("abcde"));
    QString user, password;
    // A five-character password makes the call return false, yet it still hands back the text
    // typed.
    EXPECT_FALSE(panel.getUserPassword(user, password));
    EXPECT_EQ(password, QStringLiteral("abcde"));
}

}  // namespace
