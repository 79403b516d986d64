// The window as a new user meets it with the keyboard: Enter in any field,
// the keys after a row click, the texts of the panels in both languages, and
// hand-edited settings values.
#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

#include <string>
#include <vector>

#include "WindowTestSupport.h"
#include "app/Edition.h"
#include "app/devicelist/DeviceColumns.h"
#include "app/dialogs/ModExportPwdDlg.h"
#include "app/dialogs/ModifyDlg.h"
#include "support/LanguageKeys.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNCheckBox.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNRadioButton.h"
#include "widgets/ToolButton.h"

namespace {

using apptest::searchRecord;
using apptest::waitUntil;
using apptest::WindowFixture;
using qyntest::ModalDriver;

const QString kScreens = qyn::test::SourceQPath("/build/screens/");
// QTest sends the keys of a null widget to the focus widget, as a keyboard.
QWidget* const kFocused = nullptr;

// Closes any modal that opens while it lives and remembers its class: a key
// that should do nothing must not open a box either.
class ModalWatch {
public:
    ModalWatch() {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                seen_.push_back(modal->metaObject()->className());
                modal->reject();
            }
        });
        timer_.start();
    }
    const std::vector<std::string>& seen() const { return seen_; }

private:
    QTimer timer_;
    std::vector<std::string> seen_;
};

class WindowKeys : public WindowFixture {
protected:
    void openActive() {
        makeWindow();
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }
    void showTab(int tab) {
        QTabWidget* tabs = window->settingsTabs();
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tab).center());
        ASSERT_EQ(tabs->currentIndex(), tab);
    }
};

// ---- Enter and Return in a field ------------------------------------------

TEST_F(WindowKeys, EnterInAnyFieldOfAnyPanelLeavesTheWindowOpen) {
    openActive();
    ModalWatch watch;
    // No button of the window may be pressed by these keys either.
    int pressed = 0;
    std::vector<std::string> pressedNames;
    const auto watchButtons = [&] {
        for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
            if (b->property("watched").toBool()) continue;
            b->setProperty("watched", true);
            QObject::connect(b, &QAbstractButton::clicked, [&, b] {
                ++pressed;
                pressedNames.push_back(b->metaObject()->className() + std::string(" ") +
                                       b->text().toStdString());
            });
        }
    };
    const QKeyCombination keys[] = {QKeyCombination(Qt::Key_Return), QKeyCombination(Qt::Key_Enter),
                                    QKeyCombination(Qt::KeypadModifier, Qt::Key_Enter)};
    int fields = 0;
    const auto pressIn = [&](QLineEdit* field, const QString& where) {
        if (!field->isVisible() || !field->isEnabled()) return;
        field->setFocus();
        ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); })) << where.toStdString();
        QTest::keyClicks(field, QStringLiteral("1"));
        for (const QKeyCombination& key : keys) {
            QTest::keyClick(field, key.key(), key.keyboardModifiers());
            QCoreApplication::processEvents();
            ASSERT_TRUE(window->isVisible()) << where.toStdString() << " key " << key.key();
            ASSERT_FALSE(window->isMinimized()) << where.toStdString();
            ASSERT_EQ(pressed, 0) << where.toStdString() << ": " << pressedNames.front();
        }
        ++fields;
    };
    for (int tab = 0; tab < window->settingsTabs()->count(); ++tab) {
        showTab(tab);
        watchButtons();
        const auto edits = window->settingsPanel(tab)->findChildren<QLineEdit*>();
        for (QLineEdit* field : edits) {
            pressIn(field, QStringLiteral("tab %1 field %2").arg(tab).arg(field->objectName()));
        }
    }
    // The device bar: the export password and the restore MAC.
    pressIn(window->exportPasswordEdit(), QStringLiteral("export password"));
    for (QLineEdit* part : window->restoreMacEdit()->findChildren<QLineEdit*>()) {
        pressIn(part, QStringLiteral("restore MAC"));
    }
    EXPECT_GT(fields, 20);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(watch.seen().empty()) << watch.seen().front();
}

// In the two input dialogs Enter in a field is OK: the typed passwords are
// taken, or the incomplete-information box asks for the rest.
TEST_F(WindowKeys, EnterInADialogFieldConfirmsIt) {
    openActive();
    struct Case {
        const char* what;
        std::vector<std::pair<const char*, const char*>> typed;
        const char* enterIn;
        bool complete;
    };
    const Case cases[] = {
        {"export, all three",
         {{"old", "Export#1"}, {"new", "Newpass#1"}, {"confirm", "Newpass#1"}},
         "new",
         true},
        {"export, no confirmation", {{"old", "Export#1"}, {"new", "Newpass#1"}}, "new", false},
        {"credentials", {{"user", "admin"}, {"password", "Secret#12"}}, "password", true},
        {"credentials, no password", {{"user", "admin"}, {"password", ""}}, "user", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QDialog> dialog;
        if (std::string(c.what).rfind("export", 0) == 0) {
            dialog = std::make_unique<CModExportPwdDlg>(window.get());
        } else {
            dialog = std::make_unique<CModifyDlg>(window.get());
        }
        ModalDriver driver;
        bool askedForTheRest = false;
        driver.next([&](QWidget* modal) {
            for (const auto& [name, text] : c.typed) {
                EXPECT_TRUE(ModalDriver::typeInto(modal, QLatin1String(name), QLatin1String(text)));
            }
            auto* field = ModalDriver::child<QLineEdit>(modal, QLatin1String(c.enterIn));
            ASSERT_NE(field, nullptr);
            field->setFocus();
            if (!c.complete) {
                driver.next([&](QWidget* box) {
                    askedForTheRest = ModalDriver::readMessage(box).lines.join(QString()) ==
                                      QStringLiteral("IDCS_INCOMPLETE_INFO");
                    ModalDriver::pressButton(box, QStringLiteral("no"));
                });
            }
            QTest::keyClick(field, Qt::Key_Return);
            if (!c.complete) {
                // Still open, with what was typed.
                EXPECT_TRUE(modal->isVisible());
                EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("cancel")));
            }
        });
        const int result = dialog->exec();
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_EQ(result, c.complete ? QDialog::Accepted : QDialog::Rejected);
        EXPECT_EQ(askedForTheRest, !c.complete);
        EXPECT_TRUE(window->isVisible());
    }
}

// ---- keys after a row click -----------------------------------------------

TEST_F(WindowKeys, AfterARowClickTheKeysStayInTheList) {
    openActive();
    const std::string macs[] = {"02:00:00:00:03:01", "02:00:00:00:03:02", "02:00:00:00:03:03"};
    for (int i = 0; i < 3; ++i) {
        announce(searchRecord(macs[i], "127.1.0." + std::to_string(30 + i)));
    }
    VistaTreeWidget* tree = window->deviceTree();
    // The list reached by keys (or from a widget being disabled) chooses no
    // row by itself: a row is the user's choice and starts a preview.
    tree->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(waitUntil([&] { return tree->hasFocus(); }));
    EXPECT_EQ(tree->currentItem(), nullptr);
    rec.with([&] { EXPECT_TRUE(rec.previewMacs.empty()); });
    window->maxButton()->setFocus();
    const auto cellCentre = [&](const std::string& mac, int column) {
        return tree->visualRect(tree->indexFromItem(row(mac), column)).center();
    };
    // Check the first camera: the same-model button comes on.
    row(macs[0])->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(row(macs[0]), COL_CHECK);
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));
    ASSERT_TRUE(window->sameButton()->isEnabled());
    ASSERT_EQ(window->checkedCountLabel()->text(), QStringLiteral("1"));

    // A click on the second row's name: its preview starts and the list waits
    // for it, disabled. The focus stays in the list, where no key acts.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, cellCentre(macs[1], 1));
    ASSERT_EQ(tree->currentItem(), row(macs[1]));
    ASSERT_FALSE(tree->isEnabled());
    EXPECT_EQ(QApplication::focusWidget(), tree);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Down}) {
        QTest::keyClick(kFocused, key);
    }
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("1"));
    EXPECT_EQ(row(macs[2])->checkState(COL_CHECK), Qt::Unchecked);

    // The preview answers: the list is back, and the arrows move in it.
    result(macs[1], CFG_TYPE_PREVIEW, 0);
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));
    EXPECT_EQ(QApplication::focusWidget(), tree);
    QTreeWidgetItem* const below = tree->itemBelow(row(macs[1]));
    ASSERT_NE(below, nullptr);
    QTest::keyClick(kFocused, Qt::Key_Down);
    EXPECT_EQ(tree->currentItem(), below);
    result(below->data(0, Qt::UserRole).toString().toStdString(), CFG_TYPE_PREVIEW, 0);
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));
    QTest::keyClick(kFocused, Qt::Key_Up);
    EXPECT_EQ(tree->currentItem(), row(macs[1]));
    result(macs[1], CFG_TYPE_PREVIEW, 0);
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));

    // A click on a button leaves the focus where it was, and no key
    // presses a button, whose focus is never painted.
    QTest::mouseClick(window->clearButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::focusWidget(), tree);
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("0"));
    QList<QAbstractButton*> buttons;
    for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
        if (qobject_cast<QYNButton*>(b) || qobject_cast<ToolButton*>(b) ||
            qobject_cast<QYNCheckBox*>(b) || qobject_cast<QYNRadioButton*>(b)) {
            buttons << b;
        }
    }
    ASSERT_GT(buttons.size(), 10);
    for (QAbstractButton* b : buttons) {
        EXPECT_EQ(b->focusPolicy(), Qt::NoFocus)
            << b->metaObject()->className() << " " << b->text().toStdString();
    }
    QSignalSpy clicked(window->allButton(), &QAbstractButton::clicked);
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Select, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(window->allButton(), key);
    }
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_EQ(window->checkedCountLabel()->text(), QStringLiteral("0"));
    EXPECT_TRUE(window->isVisible());
}

// ---- texts of the panels ---------------------------------------------------

// Every label and button text of the window and of its nine panels is shown
// whole, in the program's Hungarian and in English; screenshots of the
// network and password tabs in both.
TEST_F(WindowKeys, EveryPanelTextIsShownWhole) {
    QDir().mkpath(kScreens);
    for (const int language : {0x040e, 0x0409}) {
        SCOPED_TRACE(language);
        window.reset();
        qyntest::loadProgramLanguage(language);
        makeWindow();
        const QString edition = language == 0x0409 ? QStringLiteral("en") : QStringLiteral("hu");
        for (int tab = 0; tab < window->settingsTabs()->count(); ++tab) {
            showTab(tab);
            QWidget* panel = window->settingsPanel(tab);
            for (QLabel* label : panel->findChildren<QLabel*>()) {
                if (!label->isVisible() || label->text().isEmpty() || label->wordWrap()) continue;
                const int needed = label->fontMetrics().horizontalAdvance(label->text());
                EXPECT_LE(needed, label->contentsRect().width())
                    << "tab " << tab << ": " << label->text().toStdString();
            }
            for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
                if (!button->isVisible() || button->text().isEmpty()) continue;
                EXPECT_LE(button->sizeHint().width(), button->width())
                    << "tab " << tab << ": " << button->text().toStdString();
            }
            if (tab == 1 || tab == 3) {
                panel->grab().save(kScreens +
                                   QStringLiteral("panel_%1_%2.png").arg(tab).arg(edition));
            }
        }
        // The whole window of this build's edition in this language.
        showTab(3);
        window->grab().save(kScreens + QStringLiteral("window_edition_%1_%2.png")
                                           .arg(qyn::edition::kLanguageId == 0x0409 ? "en" : "hu")
                                           .arg(edition));
    }
    apptest::loadWindowLanguage();
}

// ---- the README's first export password ----------------------------------

// The README tells a user how to set the first export password: its digest
// command, run as written, gives the value that then opens the export.
TEST_F(WindowKeys, TheReadmesFirstExportPasswordOpensTheExport) {
    QFile readme(qyn::test::SourceQPath("/README.md"));
    ASSERT_TRUE(readme.open(QIODevice::ReadOnly));
    QString command;
    QString password;
    for (const QString& line : QString::fromUtf8(readme.readAll()).split(QLatin1Char('\n'))) {
        if (!line.contains(QLatin1String("| md5sum"))) continue;
        command = line.section(QStringLiteral("   # "), 0, 0).trimmed();
        password = command.section(QLatin1Char('\''), 3, 3);
    }
    ASSERT_FALSE(command.isEmpty()) << "the README shows the digest command";
    ASSERT_FALSE(password.isEmpty());
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    ASSERT_TRUE(shell.waitForFinished(10000));
    const QString digest = QString::fromLatin1(shell.readAllStandardOutput()).trimmed();
    ASSERT_EQ(digest.size(), 32) << digest.toStdString();
    ASSERT_TRUE(GetUserIni().SetStringA("ExportPassword", digest.toStdString(), "CONFIG"));

    bool asked = false;
    qyn::WindowHooks h = hooks();
    h.getSaveFileName = [&asked](QWidget*, const QString&, const QString&, const QString&) {
        asked = true;
        return QString();  // the user cancels the file choice
    };
    adoptWindow(std::make_unique<Velmora_Tool>(h, timings));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    ModalWatch watch;
    QTest::keyClicks(window->exportPasswordEdit(), password);
    QTest::mouseClick(window->exportButton(), Qt::LeftButton);
    EXPECT_TRUE(asked) << "the password opens the export";
    EXPECT_TRUE(watch.seen().empty()) << watch.seen().front();
}

// ---- hand-edited settings ---------------------------------------------------

TEST_F(WindowKeys, GarbledSettingsTakeTheirDefaultsAndAreWrittenBackGood) {
    CIniFile& ini = GetUserIni();
    ASSERT_TRUE(ini.SetString(L"visible", L"garbage", L"LIST_COLUMN_01"));
    ASSERT_TRUE(ini.SetString(L"width", L"wide", L"LIST_COLUMN_01"));
    ASSERT_TRUE(ini.SetString(L"visible", L"yes", L"LIST_COLUMN_05"));
    ASSERT_TRUE(ini.SetString(L"width", L"-40", L"LIST_COLUMN_02"));
    ASSERT_TRUE(ini.SetString(L"visible", L" FALSE ", L"LIST_COLUMN_03"));
    ASSERT_TRUE(ini.SetString(L"VideoBarVisible", L"nope", L"CONFIG"));
    makeWindow();
    VistaTreeWidget* tree = window->deviceTree();
    EXPECT_FALSE(tree->isColumnHidden(1)) << "the device name stays shown";
    EXPECT_EQ(tree->columnWidth(1), defaultColumnWidth(1));
    EXPECT_TRUE(tree->isColumnHidden(5)) << "column 5 is hidden by default";
    EXPECT_EQ(tree->columnWidth(2), defaultColumnWidth(2));
    EXPECT_TRUE(tree->isColumnHidden(3)) << "a good value, blanks and case aside, holds";
    EXPECT_TRUE(window->deviceBarButton()->isChecked());
    // The file holds good values again.
    EXPECT_EQ(ini.GetString(L"visible", L"", L"LIST_COLUMN_01"), L"true");
    EXPECT_EQ(ini.GetString(L"width", L"", L"LIST_COLUMN_01"),
              std::to_wstring(defaultColumnWidth(1)));
    EXPECT_EQ(ini.GetString(L"visible", L"", L"LIST_COLUMN_05"), L"false");
    EXPECT_EQ(ini.GetString(L"width", L"", L"LIST_COLUMN_02"),
              std::to_wstring(defaultColumnWidth(2)));
    EXPECT_EQ(ini.GetString(L"VideoBarVisible", L"", L"CONFIG"), L"true");
}

}  // namespace
