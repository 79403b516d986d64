// The modal driver against each kind of modal the windows open.
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "WidgetTestUtil.h"
#include "support/ModalDriver.h"
#include "widgets/MessageDlg.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLineEdit.h"

using qyntest::ModalDriver;

namespace {

// QMessageBox::question blocks until answered; the step reads its text and then presses No.
TEST(ModalDriver, AnswersAQMessageBox) {
    ModalDriver driver;
    QString text;
    driver.next([&](QWidget* modal) {
        // The step reads the text before pressing, because pressing closes the box.
        text = qobject_cast<QMessageBox*>(modal)->text();
        EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, QMessageBox::No));
    });
    // With no parent, the box is still found as the active modal.
    const auto answer = QMessageBox::question(nullptr, "Title", "Really?");
    EXPECT_EQ(answer, QMessageBox::No);
    EXPECT_EQ(text, QStringLiteral("Really?"));
    EXPECT_TRUE(driver.waitHandled());
}

// DontUseNativeDialog makes the dialog a Qt widget, so the driver can find its fields and type
// into them.
TEST(ModalDriver, TypesANameIntoQtsFileDialogOrCancels) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto ask = [&] {
        return QFileDialog::getSaveFileName(nullptr, "Export", dir.path(),
                                            "CSV(*.csv);;All File(*.*)", nullptr,
                                            QFileDialog::DontUseNativeDialog);
    };
    ModalDriver driver;
    driver.next([](QWidget* modal) {
        EXPECT_TRUE(ModalDriver::acceptFileName(modal, QStringLiteral("devices.csv")));
    });
    // The name is typed relative to dir, and the returned path joins the two.
    EXPECT_EQ(ask(), dir.filePath(QStringLiteral("devices.csv")));

    // A second step is queued for the second dialog; cancelling makes the call return an empty
    // string.
    driver.next([](QWidget* modal) { EXPECT_TRUE(ModalDriver::cancelFileDialog(modal)); });
    EXPECT_EQ(ask(), QString());
    EXPECT_TRUE(driver.waitHandled());
    // Exactly one step ran for each of the two dialogs.
    EXPECT_EQ(driver.handledCount(), 2);
}

// A dialog of the kind the tool dialogs are: named fields and buttons.
struct CredentialsDialog : QDialog {
    CredentialsDialog() {
        // The driver finds widgets by object name, so each child that a step uses is given one.
        user = new QYNLineEdit(this);
        user->setObjectName(QStringLiteral("user"));
        auto* ok = new QYNButton(QStringLiteral("&OK"), this);
        ok->setObjectName(QStringLiteral("okButton"));
        ok->move(0, 40);
        // Clicking OK accepts the dialog, so exec() returns Accepted.
        connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    }
    QYNLineEdit* user;
};

TEST(ModalDriver, FillsAnyDialogByObjectNames) {
    CredentialsDialog dialog;
    dialog.user->setText(QStringLiteral("old"));
    ModalDriver driver;
    driver.next([](QWidget* modal) {
        // An unknown name makes typeInto and pressButton return false rather than ending the step,
        // so the steps after them still run.
        EXPECT_FALSE(ModalDriver::typeInto(modal, "missing", "x"));
        EXPECT_FALSE(ModalDriver::pressButton(modal, "missing"));
        EXPECT_TRUE(ModalDriver::typeInto(modal, "user",
                                          QString::fromUtf8("\u00e1rv\u00edzt\u0171r\u0151")));
        // The button's text is "&OK", yet "OK" finds it, so matching by text ignores the mnemonic
        // '&'.
        EXPECT_TRUE(ModalDriver::pressButton(modal, "OK"));  // by its text
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // The typed non-ASCII text must arrive in the field unchanged.
    EXPECT_EQ(dialog.user->text(), QString::fromUtf8("\u00e1rv\u00edzt\u0171r\u0151"));

    // The same dialog is opened again; this time its button is found by object name.
    driver.next([](QWidget* modal) { EXPECT_TRUE(ModalDriver::pressButton(modal, "okButton")); });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    // Escape rejects a plain QDialog as well.
    driver.next(ModalDriver::sendEscape);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected);
    EXPECT_TRUE(driver.waitHandled());
}

// The first step opens an inner box with exec() and blocks there until the second step presses the
// inner box's OK. Only then does the first step press OK on the outer box, so the titles are seen
// as Outer, then Inner.
TEST(ModalDriver, OneStepForEachModalInTurn) {
    // A box that opens a second box before it closes: each gets its own step.
    CMessageDlg outer;
    outer.setMessage("Outer", ":/skin/Error.png", "first");
    ModalDriver driver;
    QStringList seen;
    driver.next([&](QWidget* modal) {
        seen << ModalDriver::readMessage(modal).title;
        // Giving the inner box the outer one as parent makes it the new modal, which the second
        // queued step then handles.
        CMessageDlg inner(modal);
        inner.setMessage("Inner", ":/skin/Information.png", "second");
        EXPECT_EQ(inner.exec(), QDialog::Accepted);
        // The outer box is still open at this point and is closed only after the inner box has
        // been answered.
        ModalDriver::pressButton(modal, "ok");
    });
    driver.next([&](QWidget* modal) {
        const qyntest::MessageView view = ModalDriver::readMessage(modal);
        seen << view.title;
        EXPECT_EQ(view.icon, QStringLiteral(":/skin/Information.png"));
        EXPECT_EQ(view.lines, QStringList{"second"});
        EXPECT_EQ(view.buttons, QStringList{"ok"});
        ModalDriver::pressButton(modal, "ok");
    });
    EXPECT_EQ(outer.exec(), QDialog::Accepted);
    EXPECT_EQ(seen, (QStringList{"Outer", "Inner"}));
}

TEST(ModalDriver, WaitsForAModalOpenedWithoutItsOwnLoop) {
    QDialog dialog;
    // open() shows the dialog as a modal without running its own event loop. The zero-time single
    // shot lets it open while waitForModal processes events.
    QTimer::singleShot(0, &dialog, [&] { dialog.open(); });
    // waitForModal returns the dialog once it is shown as a modal.
    EXPECT_EQ(ModalDriver::waitForModal(), &dialog);
    ModalDriver::sendEscape(&dialog);
    // Closing still runs through events, so the test waits until the dialog is hidden before
    // reading its result.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !dialog.isVisible(); }));
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

}  // namespace
