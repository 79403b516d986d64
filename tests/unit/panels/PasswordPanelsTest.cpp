// The password and activation tabs and the security-question dialog: what
// their checks return, the password buffers they hand out, and the dialog
// driven as a user does.
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "PanelTestUtil.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DevicePwdConfigDlg.h"
#include "panels/SecurityQuestionDlg.h"
#include "services/TaskRecords.h"
#include "support/ModalDriver.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace {

// Same lookup as paneltest::find, but reports a missing child through EXPECT_NE.
template <typename T>
T* child(QWidget& w, const char* name) {
    T* c = w.findChild<T*>(QLatin1String(name));
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// For example, repeat("é", 18) is 18 characters and 36 UTF-8 bytes, since é takes two bytes.
QString repeat(const char* utf8, int times) {
    return QString::fromUtf8(utf8).repeated(times);
}

// ---- password tab -----------------------------------------------------------

struct PwdCase {
    const char* name;
    QString newPassword;
    QString confirm;
    int level;
    bool same;  // the same-password box
    QString onvif;
    int result;
};

// Each row gives the edits' texts, the same box, the level passed to checkPassword and the code it
// must return. Six characters pass at level 1 while five and sixteen are refused. Both byte rows
// have 18 characters, yet 35 bytes give the too-short code and 36 bytes another, so the byte limit
// wins. The ONVIF edit matters only with the box unchecked: empty is refused like all_empty, and x
// passes without the strength rule.
const PwdCase kPwd[] = {
    {"all_empty", "", "", 1, true, "", 1},
    {"confirm_differs_in_case", "Abc123", "abc123", 1, true, "", 2},
    {"weak_accepts", "abcdef", "abcdef", 1, true, "", 0},
    {"too_short", "abc12", "abc12", 1, true, "", 3},
    {"sixteen_level1", "abcdefghij123456", "abcdefghij123456", 1, true, "", 3},
    {"sixteen_level2", "abcdefghij123456", "abcdefghij123456", 2, true, "", 3},
    {"nineteen_level3", "Abcdefghij123456!xy", "Abcdefghij123456!xy", 3, true, "", 3},
    {"medium_accepts", "abc123", "abc123", 2, true, "", 0},
    {"medium_is_not_strong", "abc123", "abc123", 3, true, "", 3},
    {"strong_accepts", "Abc123!xy", "Abc123!xy", 7, true, "", 0},
    // 18 two-byte characters: 36 bytes leave no room for the closing zero.
    {"new_36_bytes", repeat("é", 18), repeat("é", 18), 1, true, "", 4},
    {"new_35_bytes_fits", repeat("é", 17) + "a", repeat("é", 17) + "a", 1, true, "", 3},
    {"onvif_own_empty", "abcdef", "abcdef", 1, false, "", 1},
    {"onvif_own_36_bytes", "abcdef", "abcdef", 1, false, repeat("é", 18), 4},
    {"onvif_own_unchecked_by_rule", "abcdef", "abcdef", 1, false, "x", 0},
    {"onvif_ignored_with_box", "abcdef", "abcdef", 1, true, repeat("é", 18), 0},
};

// Each test gets a fresh panel; the helpers fill its edits and read its password buffers.
class PwdPanel : public ::testing::Test {
protected:
    // loadKeys keeps its result in a static, so the key language is written once per process
    // however many suites call it.
    static void SetUpTestSuite() { paneltest::loadKeys(); }
    // Sets the same box with setChecked, not click; BoxEnablesTheOnvifEditsOnly shows that
    // setChecked alone still enables and disables the ONVIF edits.
    void enter(const PwdCase& c) {
        child<QYNLineEdit>(panel, "newPassword")->setText(c.newPassword);
        child<QYNLineEdit>(panel, "confirmPassword")->setText(c.confirm);
        child<QYNCheckBox>(panel, "same")->setChecked(c.same);
        child<QYNLineEdit>(panel, "onvifPassword")->setText(c.onvif);
    }
    // Builds the 36-byte image a buffer must equal: the text's UTF-8 bytes followed by zeros. The
    // text must fit in 36 bytes.
    static std::vector<std::uint8_t> buffer(const QString& text) {
        std::vector<std::uint8_t> out(36, 0);
        const QByteArray utf8 = text.toUtf8();
        std::copy(utf8.begin(), utf8.end(), out.begin());
        return out;
    }
    // onvif picks which password getPasswordData writes; the length must be 36 whatever the text.
    std::vector<std::uint8_t> data(bool onvif) {
        TaskBody body;
        int length = -1;
        panel.getPasswordData(body, length, onvif);
        EXPECT_EQ(length, 36);
        return {body.bytes().begin(), body.bytes().end()};
    }
    DevicePwdConfigDlg panel;
};

class PwdTable : public PwdPanel, public ::testing::WithParamInterface<PwdCase> {};

TEST_P(PwdTable, Result) {
    enter(GetParam());
    EXPECT_EQ(panel.checkPassword(GetParam().level), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(Table, PwdTable, ::testing::ValuesIn(kPwd),
                         [](const auto& i) { return std::string(i.param.name); });

TEST_F(PwdPanel, BuffersFollowTheBox) {
    // Before any check the kept password is empty.
    EXPECT_EQ(data(false), std::vector<std::uint8_t>(36, 0));

    // The ONVIF edit holds Other9 while the box is checked. The check must pass before the buffers
    // are read.
    enter({"", "Pass123", "Pass123", 1, true, "Other9", 0});
    ASSERT_EQ(panel.checkPassword(1), 0);
    // With the box checked, both buffers carry the checked password and the ONVIF edit is ignored.
    EXPECT_EQ(data(false), buffer("Pass123"));
    EXPECT_EQ(data(true), buffer("Pass123"));

    // Unchecking, with no new check, makes the ONVIF buffer follow the ONVIF edit's current text,
    // while the main buffer keeps Pass123.
    child<QYNCheckBox>(panel, "same")->setChecked(false);
    EXPECT_EQ(data(false), buffer("Pass123"));
    EXPECT_EQ(data(true), buffer("Other9"));
    // A cleared ONVIF edit gives an all-zero buffer.
    child<QYNLineEdit>(panel, "onvifPassword")->clear();
    EXPECT_EQ(data(true), std::vector<std::uint8_t>(36, 0));

    // The kept password, not the edit's current text.
    child<QYNLineEdit>(panel, "newPassword")->setText("Changed1");
    EXPECT_EQ(data(false), buffer("Pass123"));

    // Non-ASCII text goes as UTF-8.
    enter({"", repeat("ő", 10), repeat("ő", 10), 1, true, "", 0});
    // Ten ő are 20 UTF-8 bytes. The check returns 3 for them, yet the next buffer holds them, so
    // the password is kept even when the check refuses it.
    EXPECT_EQ(panel.checkPassword(1), 3);
    EXPECT_EQ(data(false), buffer(repeat("ő", 10)));
}

TEST_F(PwdPanel, BoxEnablesTheOnvifEditsOnly) {
    auto* user = child<QYNLineEdit>(panel, "onvifUser");
    auto* pwd = child<QYNLineEdit>(panel, "onvifPassword");
    // The box starts checked with both ONVIF edits disabled. Every label stays enabled whichever
    // way the box is set.
    EXPECT_TRUE(child<QYNCheckBox>(panel, "same")->isChecked());
    EXPECT_FALSE(user->isEnabled());
    EXPECT_FALSE(pwd->isEnabled());
    child<QYNCheckBox>(panel, "same")->setChecked(false);
    EXPECT_TRUE(user->isEnabled());
    EXPECT_TRUE(pwd->isEnabled());
    for (QYNLabel* l : panel.findChildren<QYNLabel*>()) EXPECT_TRUE(l->isEnabled());
    child<QYNCheckBox>(panel, "same")->setChecked(true);
    EXPECT_FALSE(pwd->isEnabled());

    // A fresh panel returns true with user admin. A typed password makes it false, and setUserName
    // changes the user it reports.
    QString u, p;
    EXPECT_TRUE(panel.getUserPassword(u, p));
    EXPECT_EQ(u, QStringLiteral("admin"));
    child<QYNLineEdit>(panel, "password")->setText("x");
    EXPECT_FALSE(panel.getUserPassword(u, p));
    panel.setUserName("root");
    EXPECT_FALSE(panel.getUserPassword(u, p));
    EXPECT_EQ(u, QStringLiteral("root"));
    // Texts a device request cannot carry whole count as not given: 32 bytes
    // of two-byte letters, or of a user name with a four-byte letter.
    child<QYNLineEdit>(panel, "password")->setText(QString(16, QChar(0x151)));
    EXPECT_TRUE(panel.getUserPassword(u, p));
    child<QYNLineEdit>(panel, "password")->setText(QString(15, QChar(0x151)) + "a");
    EXPECT_FALSE(panel.getUserPassword(u, p));
    panel.setUserName(QString(14, QChar(0x151)) + QString::fromUcs4(U"\U0001F600"));
    EXPECT_TRUE(panel.getUserPassword(u, p));
    panel.setUserName(QString(13, QChar(0x151)) + QString::fromUcs4(U"\U0001F600") + "a");
    EXPECT_FALSE(panel.getUserPassword(u, p));
    panel.setUserName("root");

    // Made before the click, the spy counts the one sig_pwdParamConfig the set button emits.
    QSignalSpy spy(&panel, &DevicePwdConfigDlg::sig_pwdParamConfig);
    child<QYNButton>(panel, "set")->click();
    EXPECT_EQ(spy.count(), 1);
}

// ---- activation tab ---------------------------------------------------------

class ActivatePanel : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paneltest::loadKeys(); }
    CDeviceActivateDlg panel;
};

// Unlike the password tab, one character and nineteen characters both pass here. An empty new
// password gives 1 even with a confirmation, and 32 bytes (sixteen ő) give the same 1 while 31
// bytes pass.
TEST_F(ActivatePanel, CheckTable) {
    const struct {
        QString newPassword;
        QString confirm;
        int result;
    } cases[] = {
        {"", "", 1},
        {"", "abc", 1},
        {"Abc", "abc", 2},
        {"x", "x", 0},
        {"abcdefghijklmnopqrs", "abcdefghijklmnopqrs", 0},
        // A request's field holds 31 bytes: sixteen two-byte letters would be cut.
        {QString(15, QChar(0x151)) + "a", QString(15, QChar(0x151)) + "a", 0},
        {QString(16, QChar(0x151)), QString(16, QChar(0x151)), 1},
    };
    for (const auto& c : cases) {
        child<QYNLineEdit>(panel, "newPassword")->setText(c.newPassword);
        child<QYNLineEdit>(panel, "confirmPassword")->setText(c.confirm);
        EXPECT_EQ(panel.checkPassword(), c.result) << c.newPassword.toStdString();
    }
}

TEST_F(ActivatePanel, KeptPasswordBoxAndCredentials) {
    // PartiallyChecked is only a marker: getPassword must overwrite it with the onvif box's state,
    // which is Checked on a fresh panel.
    Qt::CheckState state = Qt::PartiallyChecked;
    EXPECT_EQ(panel.getPassword(state), QString());
    EXPECT_EQ(state, Qt::Checked);

    child<QYNLineEdit>(panel, "newPassword")->setText("First1");
    child<QYNLineEdit>(panel, "confirmPassword")->setText("First1");
    // The check keeps First1; the later edit to Second2 does not change what getPassword returns.
    ASSERT_EQ(panel.checkPassword(), 0);
    child<QYNLineEdit>(panel, "newPassword")->setText("Second2");
    child<QYNCheckBox>(panel, "onvif")->setChecked(false);
    EXPECT_EQ(panel.getPassword(state), QStringLiteral("First1"));
    EXPECT_EQ(state, Qt::Unchecked);

    QString u, p;
    // getUserPassword reads the edit's current text, Second2, and returns false because a password
    // is given; the user is admin.
    EXPECT_FALSE(panel.getUserPassword(u, p));
    EXPECT_EQ(u, QStringLiteral("admin"));
    EXPECT_EQ(p, QStringLiteral("Second2"));
    // setUserName does not change the user this tab reports, which stays admin.
    panel.setUserName("root");
    child<QYNLineEdit>(panel, "newPassword")->clear();
    EXPECT_TRUE(panel.getUserPassword(u, p));
    EXPECT_EQ(u, QStringLiteral("admin"));
    // Sixteen ő are 32 bytes and count as no password, as in the check table.
    child<QYNLineEdit>(panel, "newPassword")->setText(QString(16, QChar(0x151)));
    EXPECT_TRUE(panel.getUserPassword(u, p));

    // The spy is made before the click and counts the one sig_activated the activate button emits.
    QSignalSpy spy(&panel, &CDeviceActivateDlg::sig_activated);
    child<QYNButton>(panel, "activate")->click();
    EXPECT_EQ(spy.count(), 1);
}

// ---- security questions ------------------------------------------------------

const SecurityQuestionDlg::QuestionList kQuestions = {
    {11, "Colour?"}, {12, "School?"}, {13, "City?"}};

// Each test builds its own dialog. Rows are found by object name, and each list index is taken as
// the row number.
class Questions : public ::testing::Test {
protected:
    static void SetUpTestSuite() { paneltest::loadKeys(); }

    static QList<QLineEdit*> answers(QWidget* d) {
        return d->findChildren<QLineEdit*>(QStringLiteral("answer"));
    }
    static QList<QComboBox*> combos(QWidget* d) {
        return d->findChildren<QComboBox*>(QStringLiteral("question_list"));
    }
    // Runs the dialog; `user` acts in it. The dialog's result.
    int run(SecurityQuestionDlg& dlg, qyntest::ModalDriver::Step user) {
        qyntest::ModalDriver driver;
        driver.next(std::move(user));
        const int r = dlg.exec();
        EXPECT_TRUE(driver.waitHandled());
        return r;
    }
    // Presses OK and expects the empty-answer warning, which it closes.
    static void okRefused(QWidget* modal, qyntest::ModalDriver& driver) {
        QString text;
        driver.next([&](QWidget* box) {
            auto* mb = qobject_cast<QMessageBox*>(box);
            ASSERT_NE(mb, nullptr);
            text = mb->text();
            EXPECT_EQ(mb->windowTitle(), QStringLiteral("IDCS_SECURITY_QUESTION"));
            qyntest::ModalDriver::pressMessageBoxButton(box, QMessageBox::Ok);
        });
        qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
        EXPECT_EQ(text, QStringLiteral("IDCS_ANSWER_CANNOT_BE_EMPTY"));
        EXPECT_TRUE(modal->isVisible());
    }
};

// Three rows, each combo listing all three questions, with row i preselecting question i; the
// title bar is customized without a close button.
TEST_F(Questions, FormAndRows) {
    SecurityQuestionDlg dlg;
    dlg.addQuestions(kQuestions, 3);
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("IDCS_SECURITY_QUESTION"));
    EXPECT_EQ(dlg.findChild<QPushButton*>("ok")->text(), QStringLiteral("IDCS_OK"));
    EXPECT_FALSE(dlg.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(dlg.windowFlags() & Qt::CustomizeWindowHint);
    ASSERT_EQ(combos(&dlg).size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(combos(&dlg)[i]->currentIndex(), i);
        EXPECT_EQ(combos(&dlg)[i]->count(), 3);
    }
    // With the key-identity language every text is a key, so labels are compared with key names.
    const QStringList labels = [&] {
        QStringList out;
        for (QLabel* l : dlg.findChildren<QLabel*>()) out << l->text();
        return out;
    }();
    EXPECT_TRUE(labels.contains("IDCS_SECURITY_QUESTION3"));
    EXPECT_TRUE(labels.contains("IDCS_SECURITY_QUESTION_ANSWER"));
}

TEST_F(Questions, EscapeIsIgnoredAndAnswersComeInRowOrder) {
    SecurityQuestionDlg dlg;
    dlg.addQuestions(kQuestions, 3);
    // Escape is sent through the driver and again as a raw key event; neither may close the
    // dialog.
    const int r = run(dlg, [&](QWidget* modal) {
        ASSERT_EQ(modal, &dlg);
        qyntest::ModalDriver::sendEscape(modal);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(modal, &esc);
        QCoreApplication::processEvents();
        EXPECT_TRUE(modal->isVisible());
        // Two rows on one question, and an answer of blanks as typed.
        combos(modal)[2]->setCurrentIndex(0);
        answers(modal)[0]->setText("red");
        answers(modal)[1]->setText("   ");
        answers(modal)[2]->setText("blue");
        qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
    });
    EXPECT_EQ(r, QDialog::Accepted);
    // Answers pair each row's chosen question id with its text, in row order. Both the repeated
    // question 11 and the blank answer are accepted.
    const SecurityQuestionDlg::AnswerList expected = {{11, "red"}, {12, "   "}, {11, "blue"}};
    EXPECT_EQ(dlg.answers(), expected);
}

TEST_F(Questions, EmptyAnswerInRowTwoKeepsTheDialogOpen) {
    SecurityQuestionDlg dlg;
    dlg.addQuestions(kQuestions, 3);
    qyntest::ModalDriver driver;
    driver.next([&](QWidget* modal) {
        answers(modal)[0]->setText("a");
        answers(modal)[2]->setText("c");
        // okRefused reuses this driver, queuing the warning's handler from inside the running
        // step. After the refused OK, answers() must still be empty.
        okRefused(modal, driver);
        EXPECT_TRUE(dlg.answers().empty());
        answers(modal)[1]->setText("b");
        qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.waitHandled());
    const SecurityQuestionDlg::AnswerList expected = {{11, "a"}, {12, "b"}, {13, "c"}};
    EXPECT_EQ(dlg.answers(), expected);
}

TEST_F(Questions, RowWithoutQuestionIsRefused) {
    SecurityQuestionDlg dlg;
    // Two questions for three rows leave the third combo with no selection, index -1.
    dlg.addQuestions({{21, "Only?"}, {22, "Two?"}}, 3);
    qyntest::ModalDriver driver;
    driver.next([&](QWidget* modal) {
        ASSERT_EQ(combos(modal)[2]->currentIndex(), -1);
        for (QLineEdit* e : answers(modal)) e->setText("x");
        // Even with every answer filled, a row without a question draws the same empty-answer
        // warning.
        okRefused(modal, driver);
        EXPECT_TRUE(dlg.answers().empty());
        combos(modal)[2]->setCurrentIndex(0);
        qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
    });
    EXPECT_EQ(dlg.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.waitHandled());
    // Row three picked index 0, so question 21 appears twice.
    const SecurityQuestionDlg::AnswerList expected = {{21, "x"}, {22, "x"}, {21, "x"}};
    EXPECT_EQ(dlg.answers(), expected);
}

}  // namespace
