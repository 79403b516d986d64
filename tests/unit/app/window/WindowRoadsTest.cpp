// The window's activation, upgrade, credential and export roads and its
// tool dialogs, offscreen with stand-in services.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTabWidget>
#include <QTextStream>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "WindowTestSupport.h"
#include "app/devicelist/DeviceColumns.h"
#include "app/dialogs/AboutDlg.h"
#include "app/dialogs/ModExportPwdDlg.h"
#include "app/dialogs/ModifyDlg.h"
#include "app/window/StoredPassword.h"
#include "foundation/crypto/Digests.h"
#include "log/Log.h"
#include "panels/DeviceActivateDlg.h"
#include "panels/DeviceUpdateDlg.h"
#include "services/UpgradeListener.h"
#include "services/UpgradeManager.h"
#include "support/KnownLogLines.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/MacAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLineEdit.h"

namespace {

using apptest::waitUntil;
using qyntest::ModalDriver;

// Folder for the screenshots the dialog tests save, under the source tree; ToolDialogsTest::SetUp
// creates it with mkpath before any grab is written into it.
const QString kScreens = qyn::test::SourceQPath("/build/screens/");

// Builds the XML the getSecurityQuestion hook loads: one enum per (id, text) pair, with the text
// as its value attribute and the id as its content, then a securityQuestion part. The texts go in
// unescaped, so they must hold no XML specials. listA gives enums 1, 2 and 3; an empty list gives
// a types part with no enum, which the log test uses for devices that offer no question.
std::string questionsDocument(const std::vector<std::pair<int, std::string>>& list) {
    std::string doc = "<config><types><questionType type=\"list\">";
    for (const auto& [id, text] : list) {
        doc += "<enum value=\"" + text + "\">" + std::to_string(id) + "</enum>";
    }
    doc += "</questionType></types><securityQuestion><question type=\"list\">";
    // Three items, each with questionID 0 and an empty answer, whatever the list's size.
    for (int i = 0; i < 3; ++i) doc += "<item><questionID>0</questionID><answer></answer></item>";
    doc += "</question></securityQuestion></config>";
    return doc;
}

// Window fixture whose hooks record each device, file and upgrade call in calls and return the
// results held in the fields below, so each test picks the outcome of each road.
class RoadsFixture : public apptest::WindowFixture {
protected:
    // One record per hook call, in call order. activated entries read "mac|password"; tasks read
    // "mac|user|password|type"; stops counts stopUpgrade calls.
    struct Calls {
        std::vector<std::string> activated;
        std::vector<std::string> questionReads;
        std::vector<std::string> answerWrites;  // request texts
        std::vector<std::string> tasks;
        std::vector<std::string> starts;
        int stops = 0;
    };

    // Starts from the base fixture's hooks and replaces only the road hooks. Each lambda captures
    // this and reads the fields when it is called, so a test may change activateCode, readStatus
    // or chosenFile after open().
    qyn::WindowHooks roadHooks() {
        qyn::WindowHooks h = hooks();
        // Records the device and password, then reports the code through result() as a
        // CFG_TYPE_ACTIVATE answer and also returns it, so the row and the window's own check see
        // the same code.
        h.activateDevice = [this](std::shared_ptr<qyn::DeviceInfo> d, const std::string& pwd,
                                  bool) {
            calls.activated.push_back(d->mac + "|" + pwd);
            // Read once into a local, so the reported and the returned code are the same value
            // even if the field changes between the two uses.
            const int code = activateCode;
            result(d->mac, CFG_TYPE_ACTIVATE, code);
            return code;
        };
        // Every device gets the list in questionLists under its MAC, or listA when it has none;
        // every read returns readStatus, 200 unless a test sets it.
        h.getSecurityQuestion = [this](std::shared_ptr<qyn::DeviceInfo> d, const std::string&,
                                       const std::string&, pugi::xml_document& doc) {
            calls.questionReads.push_back(d->mac);
            // count() before operator[] keeps the look-up from inserting an empty entry for a MAC
            // that has no list of its own.
            const std::string text =
                questionLists.count(d->mac) ? questionLists[d->mac] : questionsDocument(listA);
            doc.load_string(text.c_str());
            return readStatus;
        };
        // Keeps the request text the window built, so tests can parse the answers it sends; the
        // status comes from writeStatus per MAC, 200 for any MAC not in it.
        h.setSecurityQuestion = [this](std::shared_ptr<qyn::DeviceInfo> d, const std::string&,
                                       const std::string&, const std::string& request,
                                       pugi::xml_document&) {
            calls.answerWrites.push_back(request);
            return writeStatus.count(d->mac) ? writeStatus[d->mac] : 200;
        };
        // Checks the dialog's caption and filter keys, then answers with chosenFile, which
        // exportTo sets before each run; an empty chosenFile is a choice cancelled.
        h.getSaveFileName = [this](QWidget*, const QString& caption, const QString&,
                                   const QString& filter) {
            EXPECT_EQ(caption, QStringLiteral("IDCS_SELECT_FILE"));
            EXPECT_EQ(filter, QStringLiteral("CSV(*.csv);;All File(*.*)"));
            return chosenFile;
        };
        // The window's listener is kept so tests can call it from other threads as the pool would.
        h.addUpgradeListener = [this](UpgradeListener* l) { listener = l; };
        // Appends "remove" to order, the list stopUpgrade also writes to, so the destroy test can
        // check which of the two came first.
        h.removeUpgradeListener = [this](UpgradeListener* l) {
            removed.push_back(l);
            order.push_back("remove");
        };
        // When deleteAfterCheck is set, the package file is removed at the moment the window sets
        // the upgrade kind.
        h.setUpgradeKind = [this](int) {
            if (deleteAfterCheck) QFile::remove(package);
        };
        // Counts the stop, logs it in order, and stops the real service only when a test made one.
        h.stopUpgrade = [this] {
            ++calls.stops;
            order.push_back("stop");
            if (service) service->stop();
        };
        // Records the task and, when a real service is in use, hands it on and expects the service
        // to accept it.
        h.addUpgradeTask = [this](std::shared_ptr<qyn::DeviceInfo> d, const std::string& user,
                                  const std::string& password, int type, int) {
            calls.tasks.push_back(d->mac + "|" + user + "|" + password + "|" +
                                  std::to_string(type));
            if (service) {
                EXPECT_TRUE(service->addTask(d, user, password, type, 0));
            }
        };
        // Records the package path and returns startResult: 0 by default; the failed-start test
        // sets 2.
        h.startUpgrade = [this](const QString& path) {
            calls.starts.push_back(path.toStdString());
            return startResult;
        };
        // Visits the real service's tasks; with no service it visits nothing, so the window sees
        // no queued task.
        h.forEachUpgradeTask =
            [this](const std::function<bool(const std::shared_ptr<UpgradeTask>&)>& v) {
                if (service) service->forEachTask(v);
            };
        return h;
    }

    // Builds the window with the road hooks and the fixture's timings, shows it and waits until it
    // is exposed; every test calls this before it drives a modal.
    Velmora_Tool& open() {
        adoptWindow(std::make_unique<Velmora_Tool>(roadHooks(), timings));
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        return *window;
    }

    // Only sets the check state of the row's check column; row(mac) must already exist, so the
    // device has to be announced first.
    void check(const std::string& mac) { row(mac)->setCheckState(COL_CHECK, Qt::Checked); }
    // The status column keeps its icon path as UserRole data, for example ":/skin/fail.png" or
    // ":/skin/update.png".
    QString status(const std::string& mac) {
        return row(mac)->data(COL_STATUS, Qt::UserRole).toString();
    }
    // The explanation column's text, as the key the window writes, such as IDCS_UPDATE_READY.
    QString explain(const std::string& mac) { return row(mac)->text(COL_EXPLAIN); }

    // Expects one error box with the key and presses OK.
    // A message of more than one key, as the lines give it back.
    static void expectErrorText(ModalDriver& driver, const QString& text) {
        // The lines are joined with no separator, so a space in the expected text, as in
        // "IDCS_PWD_TOO_WEAK IDCS_EXPORT_PWD_TIPS", has to come from the lines themselves.
        driver.next([text](QWidget* modal) {
            const auto view = ModalDriver::readMessage(modal);
            EXPECT_EQ(view.lines.join(QString()), text);
            EXPECT_EQ(view.icon, QStringLiteral(":/skin/Error.png"));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
    }
    static void expectError(ModalDriver& driver, const QString& key) {
        // Expects exactly one line equal to the key, the error icon, and then presses OK.
        driver.next([key](QWidget* modal) {
            const auto view = ModalDriver::readMessage(modal);
            EXPECT_EQ(view.lines, QStringList{key});
            EXPECT_EQ(view.icon, QStringLiteral(":/skin/Error.png"));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
    }

    // Activation tab with the password typed twice.
    void activationPassword(const QString& password) {
        // Tab 8 is the activation panel; both fields are found by object name and must exist
        // there.
        window->settingsTabs()->setCurrentIndex(8);
        QWidget* panel = window->settingsPanel(8);
        panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(password);
        panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(password);
    }

    // Calls of the current test; never cleared by the fixture, so a test that runs a road twice
    // clears the list itself.
    Calls calls;
    // Returned by activateDevice and sent as the row's result for every device.
    int activateCode = 4;
    // Status of every question read; the tests set 401 to end a run before any dialog opens.
    int readStatus = 200;
    // Per-MAC status of the answer write; a MAC missing from the map gets 200.
    std::map<std::string, int> writeStatus;
    std::map<std::string, std::string> questionLists;
    // The default question list; its ids 1, 2 and 3 are the questionIDs the activation test
    // expects in each write.
    std::vector<std::pair<int, std::string>> listA{{1, "Pet?"}, {2, "City?"}, {3, "School?"}};
    // Null until open() builds the window, which registers its listener through the hook.
    UpgradeListener* listener = nullptr;
    std::vector<UpgradeListener*> removed;
    std::vector<std::string> order;
    int startResult = 0;
    QString chosenFile;
    // Null unless a test makes a real UpgradeManager; then the task and stop hooks reach it.
    std::unique_ptr<UpgradeManager> service;
    // Path of the firmware file; UpgradeRoadTest::SetUp fills it.
    QString package;
    bool deleteAfterCheck = false;
};

// ---------------------------------------------------------------- activation

class ActivationTest : public RoadsFixture {
protected:
    void SetUp() override {
        RoadsFixture::SetUp();
        open();
        for (const char* mac : {"00:18:AE:00:00:01", "00:18:AE:00:00:02", "00:18:AE:00:00:03"}) {
            auto r = apptest::searchRecord(mac, std::string("127.1.0.") + mac[16]);
            // Only the third device is already activated, so a run activates two and leaves the
            // third with its own refusal.
            r->activated = std::string(mac) == "00:18:AE:00:00:03" ? 1 : 0;
            announce(r);
            check(mac);
        }
        activationPassword(QStringLiteral("Abcdef1!"));
    }

    // Answers every security dialog with the three answers, counting them.
    void answerDialogs(int* dialogs, int count, const QString& answer) {
        // Registers count handlers in order, one per security dialog the run should open; each
        // fills every field named "answer" and presses OK, and bumps the counter so the test can
        // check how many dialogs came.
        for (int i = 0; i < count; ++i) {
            driver.next([dialogs, answer](QWidget* modal) {
                ++*dialogs;
                for (auto* edit : modal->findChildren<QLineEdit*>(QStringLiteral("answer"))) {
                    edit->setText(answer);
                }
                EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
            });
        }
    }
    // Checks the summary box's icon, title and text key, then presses Ok; registered after the
    // dialog handlers, so it must be the last modal of the run.
    void expectSummary(QMessageBox::Icon icon, const QString& key) {
        driver.next([icon, key](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->icon(), icon);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("IDCS_SECURITY_QUESTION"));
            EXPECT_EQ(box->text(), key);
            EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
    }

    // Presses the panel's button and waits until the run has ended: its
    // device calls wait off the GUI thread.
    bool activate() {
        // Starts a run and polls until activationRunning() is false; the result is false when the
        // wait gives up. Used where no modal is expected or all of them are queued.
        window->slot_btnActivatedClicked();
        return waitUntil([&] { return !window->activationRunning(); });
    }

    // One driver per test; handlers registered with next() are taken in the order they were added.
    ModalDriver driver;
};

// Both unactivated devices share listA, so one dialog serves both. The answer holds "]]>", "<" and
// "&", which must reach each device unchanged in the XML request.
TEST_F(ActivationTest, BothActivateWithOneDialogAndAnswersReachTheDevicesIntact) {
    int dialogs = 0;
    answerDialogs(&dialogs, 1, QStringLiteral("a]]>b<&"));
    expectSummary(QMessageBox::Information, QStringLiteral("IDCS_SECURITY_QUESTION_SET_SUCCESS"));
    window->slot_btnActivatedClicked();
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(dialogs, 1);
    // In tree order: the newest row is on top.
    EXPECT_EQ(calls.activated, (std::vector<std::string>{"00:18:AE:00:00:02|Abcdef1!",
                                                         "00:18:AE:00:00:01|Abcdef1!"}));
    // One write per activated device; the already activated third gets none.
    ASSERT_EQ(calls.answerWrites.size(), 2u);
    for (const std::string& request : calls.answerWrites) {
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_string(request.c_str())) << request;
        int n = 0;
        for (pugi::xml_node item :
             doc.child("config").child("securityQuestion").child("question").children("item")) {
            std::string answer;  // a "]]>" splits the CDATA section in two
            // The answer text can be split over several child nodes, so every part is joined
            // before the comparison.
            for (pugi::xml_node part : item.child("answer").children()) answer += part.value();
            EXPECT_EQ(answer, "a]]>b<&");
            // Each item carries the id of listA that matches its position: 1, 2, 3.
            EXPECT_EQ(item.child("questionID").text().as_int(), ++n);
        }
        EXPECT_EQ(n, 3);
    }
    sentinel();
    EXPECT_EQ(row("00:18:AE:00:00:01")->text(COL_ACTIVATED),
              QStringLiteral("IDCS_DEV_YES_ACTIVATED"));
    EXPECT_EQ(row("00:18:AE:00:00:02")->text(COL_ACTIVATED),
              QStringLiteral("IDCS_DEV_YES_ACTIVATED"));
    // The third device was already activated: the run refuses it with this key and the fail icon
    // in its status column.
    EXPECT_EQ(explain("00:18:AE:00:00:03"), QStringLiteral("IDCS_DEVICE_YES_ACTIVATED"));
    EXPECT_EQ(status("00:18:AE:00:00:03"), QStringLiteral(":/skin/fail.png"));
}

// The summary's key follows the answer writes of the two devices: one of two failing gives the
// partial-failure key, both failing the failure key, each with the warning icon. The same window
// runs once per case, and each run again needs one dialog.
TEST_F(ActivationTest, SummaryFollowsTheAnswerWrites) {
    const struct {
        int status1, status2;
        QMessageBox::Icon icon;
        const char* key;
    } cases[] = {
        {200, 500, QMessageBox::Warning, "IDCS_SECURITY_QUESTION_SET_PARTIAL_FAIL"},
        {500, 500, QMessageBox::Warning, "IDCS_SECURITY_QUESTION_SET_FAIL"},
    };
    for (const auto& c : cases) {
        // 01 writes first-status, 02 second; both devices stay checked from SetUp for every case.
        writeStatus = {{"00:18:AE:00:00:01", c.status1}, {"00:18:AE:00:00:02", c.status2}};
        int dialogs = 0;
        answerDialogs(&dialogs, 1, QStringLiteral("x"));
        expectSummary(c.icon, QLatin1String(c.key));
        window->slot_btnActivatedClicked();
        ASSERT_TRUE(driver.waitHandled()) << c.key;
        EXPECT_EQ(dialogs, 1);
    }
}

// Rejecting the first dialog ends the run: one question read although two devices are checked, and
// no write.
TEST_F(ActivationTest, CancelEndsTheRunWithoutRequestOrBox) {
    driver.next([](QWidget* modal) { qobject_cast<QDialog*>(modal)->reject(); });
    window->slot_btnActivatedClicked();
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(calls.questionReads.size(), 1u);
    EXPECT_TRUE(calls.answerWrites.empty());
    // Nothing else opened: the next modal is the sentinel box.
    expectError(driver, QStringLiteral("sentinel"));
    window->showMessage(QStringLiteral("IDCS_ERROR"), QStringLiteral(":/skin/Error.png"),
                        QStringLiteral("sentinel"));
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(driver.handledCount(), 2);
}

// With 03 unchecked and 04 added, the run goes 04, 02, 01, the newest row first. 02 has listB and
// the others listA, so the list changes at each step, A to B to A, and each change asks again:
// three dialogs and three writes.
TEST_F(ActivationTest, AlternatingListsAskEachTime) {
    const std::vector<std::pair<int, std::string>> listB{{7, "Car?"}, {8, "Food?"}, {9, "Song?"}};
    row("00:18:AE:00:00:03")->setCheckState(COL_CHECK, Qt::Unchecked);
    auto r = apptest::searchRecord("00:18:AE:00:00:04", "127.1.0.4");
    r->activated = 0;
    announce(r);
    check("00:18:AE:00:00:04");
    questionLists["00:18:AE:00:00:02"] = questionsDocument(listB);
    int dialogs = 0;
    answerDialogs(&dialogs, 3, QStringLiteral("y"));
    expectSummary(QMessageBox::Information, QStringLiteral("IDCS_SECURITY_QUESTION_SET_SUCCESS"));
    window->slot_btnActivatedClicked();
    ASSERT_TRUE(driver.waitHandled());
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(calls.answerWrites.size(), 3u);
}

// A read status of 401 for every device: both are read, none is written, and no modal at all
// opens.
TEST_F(ActivationTest, UnreadableQuestionsShowNoBox) {
    readStatus = 401;
    ASSERT_TRUE(activate());
    EXPECT_EQ(calls.questionReads.size(), 2u);
    EXPECT_TRUE(calls.answerWrites.empty());
    EXPECT_EQ(driver.handledCount(), 0);
}

// The window's lines on its roads, read back from the log file: each carries
// the source, line and function it is known by, whichever file writes it.
TEST_F(ActivationTest, WindowLogLinesCarryTheirKnownSourceAndFunction) {
    // The log goes to a temp folder named with the process id, so two runs at the same time write
    // to different folders.
    const qyntest::LogToFolder log(
        QDir::tempPath().toStdString() + "/qyn-window-log-" + std::to_string(::getpid()), true);

    // Activation of two devices that offer no security question.
    for (const char* mac : {"00:18:AE:00:00:01", "00:18:AE:00:00:02"}) {
        // An empty list means no question is offered, which logs one "no security question" line
        // per device: two in all.
        questionLists[mac] = questionsDocument({});
    }
    ASSERT_TRUE(activate());
    // Search events without a record or without a MAC.
    window->slot_recvOnlineDeviceInfo(nullptr, SEARCH_DEVICE_FOUND);
    window->Update(SEARCH_INFO{SEARCH_DEVICE_FOUND, apptest::searchRecord("", "127.1.0.9")},
                   nullptr);
    sentinel();
    // The name read of a device that went meanwhile.
    window->refreshDeviceInfo(QStringLiteral("00:18:AE:00:00:09"));
    // A row whose device the window no longer knows: clicked, checked and
    // typed for the factory restore.
    const QString stray = QStringLiteral("00:18:AE:00:00:0A");
    VistaTreeWidget* tree = window->deviceTree();
    // A row whose MAC in UserRole matches no known device; clicking it, checking it and restoring
    // it each log their own not-found line.
    auto* item = new QTreeWidgetItem(tree);
    item->setData(COL_CHECK, Qt::UserRole, stray);
    item->setText(1, QStringLiteral("stray"));
    // The restore MAC field sits in the device bar, so the bar must be shown before the field is
    // filled and the restore clicked.
    if (!window->deviceBarButton()->isChecked())
        QTest::mouseClick(window->deviceBarButton(), Qt::LeftButton);
    ASSERT_TRUE(window->deviceBarButton()->isChecked());
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {},
                      tree->visualRect(tree->indexFromItem(item, 1)).center());
    ASSERT_EQ(tree->currentItem(), item);
    item->setCheckState(COL_CHECK, Qt::Checked);
    window->slot_itemClicked(item, COL_CHECK);
    // The click starts the row's handling, which disables the list until it ends; the next steps
    // wait for it.
    ASSERT_TRUE(waitUntil([&] { return tree->isEnabled(); }));
    ASSERT_TRUE(window->restoreMacEdit()->setText(stray));
    // Restoring an unknown MAC shows this box and logs the restore slot's line.
    expectError(driver, QStringLiteral("IDCS_DEVICE_NOT_EXIST"));
    QTest::mouseClick(window->restoreButton(), Qt::LeftButton);
    ASSERT_TRUE(driver.waitHandled());
    // The window's end writes its two lines.
    window->destroy();

    // Every line the window wrote while the folder logged, read back after destroy() wrote its
    // last two.
    const std::vector<std::string> lines = qyntest::LogToFolder::lines();

    // Each expected line with its level, source, function and exact count. A line of 0 only asks
    // for a positive line number, for lines whose number in their file is not fixed here.
    const struct {
        const char* text;
        int level;
        const char* source;
        int line;  // 0: the line of its own file
        const char* function;
        int count;
    } expected[] = {
        {"no security question, mac: 00:18:AE:00:00:0*", 2, "gui\\Velmora_Tool", 0,
         "Velmora_Tool::handleSecurityQuestions", 2},
        {"invalid device info", 2, "gui\\Velmora_Tool", 930,
         "Velmora_Tool::slot_recvOnlineDeviceInfo", 1},
        {"invalid device mac", 2, "gui\\Velmora_Tool", 938,
         "Velmora_Tool::slot_recvOnlineDeviceInfo", 1},
        {"not found device, mac: 00:18:AE:00:00:09", 2, "gui\\Velmora_Tool", 4663,
         "Velmora_Tool::refreshDeviceInfo", 1},
        {"not found device, mac: 00:18:AE:00:00:0A", 2, "gui\\Velmora_Tool", 1839,
         "Velmora_Tool::slot_currentItemChanged", 1},
        {"no found device, mac: 00:18:AE:00:00:0A", 2, "gui\\Velmora_Tool", 0,
         "Velmora_Tool::IsSameType", 1},
        {"no found device, mac: 00:18:AE:00:00:0A", 2, "gui\\Velmora_Tool", 1695,
         "Velmora_Tool::slot_btnRestoreClicked", 1},
        {"destroy", 1, "gui\\Velmora_Tool", 2144, "Velmora_Tool::destroy", 1},
        {"destroyed", 1, "gui\\Velmora_Tool", 2186, "Velmora_Tool::destroy", 1},
    };
    // knownLogLines gives the line number of each matching log line, so a missing line and a
    // duplicated one both fail the count below.
    for (const auto& e : expected) {
        const std::vector<int> found =
            qyntest::knownLogLines(lines, e.level, e.source, e.function, e.text);
        for (const int line : found) {
            if (e.line != 0) {
                EXPECT_EQ(line, e.line) << e.text;
            } else {
                EXPECT_GT(line, 0) << e.text;
            }
        }
        EXPECT_EQ(static_cast<int>(found.size()), e.count) << e.text << " from " << e.function;
    }
}

// Five passwords against the strength rule before any request: 7 characters is too weak, 17 too
// long, 8 without a symbol too weak, while 8 and 16 characters with upper, lower, digit and symbol
// pass. A refusal shows its key and the tips key in one box.
TEST_F(ActivationTest, PasswordStrengthIsCheckedBeforeAnyRequest) {
    // A refusal says what is wrong and shows the rule.
    const struct {
        const char* password;
        bool passes;
        const char* refusal;
    } cases[] = {{"Abcde1!", false, "IDCS_PWD_TOO_WEAK IDCS_EXPORT_PWD_TIPS"},
                 {"Abcdefghijk1234!x", false, "IDCS_PWD_TOO_LONG IDCS_EXPORT_PWD_TIPS"},
                 {"Abcdefg1", false, "IDCS_PWD_TOO_WEAK IDCS_EXPORT_PWD_TIPS"},
                 {"Abcdef1!", true, ""},
                 {"Abcdefghijk1234!", true, ""}};
    // A passing run then reads 401 and ends without a dialog, so each run leaves no handler
    // waiting.
    readStatus = 401;  // no dialog after a pass
    for (const auto& c : cases) {
        // Cleared per case, so the count below belongs to this case alone: two activations for a
        // pass, none for a refusal.
        calls.activated.clear();
        activationPassword(QLatin1String(c.password));
        // The refusal box's handler must be registered before the run that opens it.
        if (!c.passes) expectErrorText(driver, QLatin1String(c.refusal));
        ASSERT_TRUE(activate()) << c.password;
        ASSERT_TRUE(driver.waitHandled()) << c.password;
        EXPECT_EQ(calls.activated.size(), c.passes ? 2u : 0u) << c.password;
    }
}

// ------------------------------------------------------------------- upgrade

class UpgradeRoadTest : public RoadsFixture {
protected:
    // A fresh folder holds the package, written before each test; the window is not opened here,
    // so a test can set service or startResult first.
    void SetUp() override {
        RoadsFixture::SetUp();
        dir = qyntest::FreshDir("upgrade-road");
        package = QString::fromStdString((dir / "package.bin").string());
        writePackage();
    }
    // Rewrites the eight-byte file; each check case calls it again before it may take the read
    // permission away.
    void writePackage() {
        QFile f(package);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("firmware");
    }
    // The IP's last number is the MAC's last character; version and activation state come from the
    // arguments. The device is announced, then checked.
    void device(const std::string& mac, const std::string& series, const std::string& version,
                bool activated) {
        auto r = apptest::searchRecord(mac, "127.1.0." + mac.substr(16), series);
        qyn::CopyField(r->softwareVer, version);
        r->activated = activated ? 1 : 0;
        announce(r);
        check(mac);
    }
    // Tab 0 is the firmware panel: path, kind index and password. With the default "pw" the first
    // test's task reads "admin|pw|0", the user coming from the stored credentials.
    void firmwareTab(const QString& path, int kind, const QString& password = "pw") {
        window->settingsTabs()->setCurrentIndex(0);
        QWidget* panel = window->settingsPanel(0);
        panel->findChild<QLineEdit*>(QStringLiteral("editPath"))->setText(path);
        panel->findChild<QComboBox*>(QStringLiteral("comboKind"))->setCurrentIndex(kind);
        panel->findChild<QLineEdit*>(QStringLiteral("editPassword"))->setText(password);
    }
    // A listener call from a thread, as the service's pool makes it.
    void fromPool(const std::function<void()>& call) {
        // The call runs on its own thread and is joined, so it has ended when fromPool returns,
        // but the row it changes is updated later on the GUI thread, hence the waits after each
        // call.
        std::thread t(call);
        t.join();
    }

    std::filesystem::path dir;
    ModalDriver driver;
};

// Two activated IPC devices are queued and the panel locks. The first row goes ready, updating
// with the update icon, then success; the lock holds until the second, last result of this run
// arrives, which ends the row with IDCS_USERPWD_ERROR and the fail icon.
TEST_F(UpgradeRoadTest, RowsFollowTheServiceAndTheLockHoldsUntilTheLastResult) {
    open();
    device("00:18:AE:00:00:01", "IPC", "5.2.0", true);
    device("00:18:AE:00:00:02", "IPC", "5.2.0", true);
    firmwareTab(package, 0);
    window->slot_update();
    ASSERT_EQ(calls.tasks.size(), 2u);
    // tasks[1] is 01: 02 was announced later and is first in the tree.
    EXPECT_EQ(calls.tasks[1], "00:18:AE:00:00:01|admin|pw|0");  // tree order: newest on top
    EXPECT_EQ(explain("00:18:AE:00:00:01"), QStringLiteral("IDCS_UPDATE_READY"));
    EXPECT_TRUE(window->operationsLocked());
    // Set while the service should report an upgrade under way, so the close below is refused with
    // the updating box.
    upgrading = true;
    fromPool([&] { listener->onAttempt("00:18:AE:00:00:01"); });
    ASSERT_TRUE(waitUntil([&] { return explain("00:18:AE:00:00:01") == "IDCS_UPDATING"; }));
    EXPECT_EQ(status("00:18:AE:00:00:01"), QStringLiteral(":/skin/update.png"));
    fromPool([&] { listener->onFinished("00:18:AE:00:00:01", 0); });
    ASSERT_TRUE(waitUntil([&] { return explain("00:18:AE:00:00:01") == "IDCS_SUCCESS_UPDATE"; }));
    EXPECT_TRUE(window->operationsLocked());
    // Closing is refused while the service upgrades.
    expectError(driver, QStringLiteral("IDCS_UPDATING"));
    EXPECT_FALSE(window->close());
    ASSERT_TRUE(driver.waitHandled());
    // A stray result, from no task of this run, keeps the lock.
    upgrading = false;
    // MAC 09 has no task in this run, so its result leaves the lock in place.
    fromPool([&] { listener->onFinished("00:18:AE:00:00:09", 0); });
    sentinel();
    EXPECT_TRUE(window->operationsLocked());
    // Nor does the batch frame's own unlock end it.
    EXPECT_FALSE(window->unlockOperations());
    fromPool([&] { listener->onFinished("00:18:AE:00:00:02", 7); });
    ASSERT_TRUE(waitUntil([&] { return explain("00:18:AE:00:00:02") == "IDCS_USERPWD_ERROR"; }));
    EXPECT_EQ(status("00:18:AE:00:00:02"), QStringLiteral(":/skin/fail.png"));
    EXPECT_FALSE(window->operationsLocked());
}

// Each case's devices, kind, file and password meet one refusal, whose key must show while nothing
// locks and no task is queued. "nvr kernel" has no file yet gets the kernel key, so the kernel
// check comes before the file check; the mixed series case gets IDCS_CHOOSE_NOT_SAME.
TEST_F(UpgradeRoadTest, ChecksRefuseWithTheirMessageAndLockNothing) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> devices;  // MAC, series
        int kind;
        bool file;
        bool readable;
        const char* password;
        const char* key;
    } cases[] = {
        {"mixed",
         {{"00:18:AE:00:00:01", "IPC"}, {"00:18:AE:00:00:02", "NVR"}},
         0,
         true,
         true,
         "pw",
         "IDCS_CHOOSE_NOT_SAME"},
        {"nvr kernel",
         {{"00:18:AE:00:00:02", "NVR"}},
         1,
         false,
         true,
         "pw",
         "IDCS_NOT_SUPPORT_KERNEL"},
        {"no file", {{"00:18:AE:00:00:02", "NVR"}}, 0, false, true, "pw", "IDCS_CHOOSE_FILE"},
        {"unreadable",
         {{"00:18:AE:00:00:01", "IPC"}},
         0,
         true,
         false,
         "pw",
         "IDCS_FILE_OPEN_ERROR"},
        {"onvif", {{"00:18:AE:00:00:03", "ONVIF"}}, 0, true, true, "pw", "IDCS_NOT_SUPPORT"},
        {"no credentials",
         {{"00:18:AE:00:00:01", "IPC"}},
         0,
         true,
         true,
         "",
         "IDCS_USER_PWD_EMPTY"},
        {"nothing checked", {}, 0, true, true, "pw", "IDCS_CHOOSE_DEVICE"},
    };
    open();
    for (const auto& c : cases) {
        for (const char* mac : {"00:18:AE:00:00:01", "00:18:AE:00:00:02", "00:18:AE:00:00:03"}) {
            // Before the first device() call the rows do not exist yet, hence the null check.
            if (row(mac)) row(mac)->setCheckState(COL_CHECK, Qt::Unchecked);
        }
        for (const auto& [mac, series] : c.devices) device(mac, series, "5.2.0", true);
        writePackage();
        if (!c.readable) {
            // Mode 0 makes the package unreadable for a normal user; the permission is restored at
            // the end of each case.
            ASSERT_EQ(::chmod(package.toLocal8Bit().constData(), 0), 0);
        }
        // When root can still read a mode-0 file, the unreadable case cannot be made, so it is
        // skipped after the mode is restored.
        if (!c.readable && ::access(package.toLocal8Bit().constData(), R_OK) == 0) {
            ::chmod(package.toLocal8Bit().constData(), 0600);
            continue;  // as root a mode-0 file stays readable
        }
        firmwareTab(c.file ? package : QString(), c.kind, QLatin1String(c.password));
        expectError(driver, QLatin1String(c.key));
        window->slot_update();
        ASSERT_TRUE(driver.waitHandled()) << c.name;
        EXPECT_FALSE(window->operationsLocked()) << c.name;
        EXPECT_TRUE(calls.tasks.empty()) << c.name;
        ::chmod(package.toLocal8Bit().constData(), 0600);
    }
}

// Of the unactivated devices, 5.0.9 is queued while 5.1.0 and 5.10 are refused as not activated,
// so 5.10 counts as at least 5.1.0; the activated 5.1.0 is queued. A second run with only the two
// refused devices queues nothing and leaves the panel unlocked.
TEST_F(UpgradeRoadTest, VersionRuleQueuesOrRefusesAndAllRefusedUnlocksAtOnce) {
    open();
    device("00:18:AE:00:00:01", "IPC", "5.0.9", false);
    device("00:18:AE:00:00:02", "IPC", "5.1.0", false);
    device("00:18:AE:00:00:03", "IPC", "5.10", false);
    device("00:18:AE:00:00:04", "IPC", "5.1.0", true);
    firmwareTab(package, 0);
    window->slot_update();
    EXPECT_EQ(calls.tasks.size(), 2u);
    EXPECT_EQ(explain("00:18:AE:00:00:01"), QStringLiteral("IDCS_UPDATE_READY"));
    EXPECT_EQ(explain("00:18:AE:00:00:02"), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    EXPECT_EQ(explain("00:18:AE:00:00:03"), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    EXPECT_EQ(explain("00:18:AE:00:00:04"), QStringLiteral("IDCS_UPDATE_READY"));
    EXPECT_TRUE(window->operationsLocked());

    calls.tasks.clear();
    row("00:18:AE:00:00:01")->setCheckState(COL_CHECK, Qt::Unchecked);
    row("00:18:AE:00:00:04")->setCheckState(COL_CHECK, Qt::Unchecked);
    // No result comes for the first run's tasks, so its lock is lifted by hand before the second
    // run.
    window->setOperationsDisabled(false);
    for (const char* mac : {"00:18:AE:00:00:02", "00:18:AE:00:00:03"}) check(mac);
    window->slot_update();
    EXPECT_TRUE(calls.tasks.empty());
    EXPECT_FALSE(window->operationsLocked());
}

// A real service keeps the queued tasks, and startResult 2 reports a failed start: every queued
// row ends with IDCS_UPDATE_ERROR and the lock is lifted.
TEST_F(UpgradeRoadTest, AFailedStartEndsEveryQueuedRowWithUpdateError) {
    // The service keeps the tasks; its start could not read the package.
    service = std::make_unique<UpgradeManager>();
    startResult = 2;
    open();
    device("00:18:AE:00:00:01", "IPC", "5.2.0", true);
    device("00:18:AE:00:00:02", "IPC", "5.2.0", true);
    firmwareTab(package, 0);
    window->slot_update();
    EXPECT_EQ(explain("00:18:AE:00:00:01"), QStringLiteral("IDCS_UPDATE_ERROR"));
    EXPECT_EQ(explain("00:18:AE:00:00:02"), QStringLiteral("IDCS_UPDATE_ERROR"));
    EXPECT_FALSE(window->operationsLocked());
    // The window goes first while the service still exists, since its destroy path calls
    // stopUpgrade, which reaches the service; the service is then stopped itself.
    window.reset();
    service->stop();
}

// A device with an upgrade task under way that leaves the search keeps its row.
TEST_F(UpgradeRoadTest, AGoneDeviceKeepsItsRowWhileItsTaskRuns) {
    open();
    auto r = apptest::searchRecord("00:18:AE:00:00:01", "127.1.0.1");
    announce(r);
    rec.with([&] { upgradeTasks.insert("00:18:AE:00:00:01"); });
    gone(r);
    EXPECT_NE(row("00:18:AE:00:00:01"), nullptr);
}

// destroy() stops the upgrade before it removes the listener, and a later reset removes nothing
// more: one removal in all.
TEST_F(UpgradeRoadTest, DestroyRemovesTheListenerOnceThePoolIsJoined) {
    open();
    ASSERT_NE(listener, nullptr);
    window->destroy();
    EXPECT_EQ(removed, std::vector<UpgradeListener*>{listener});
    EXPECT_EQ(order, (std::vector<std::string>{"stop", "remove"}));
    window.reset();
    EXPECT_EQ(removed.size(), 1u);
}

// --------------------------------------------------------------- credentials

class CredentialsTest : public RoadsFixture {
protected:
    // Triggers the help menu action whose data is the entry number: 0 opens the credentials dialog
    // and 1 the export password dialog in these tests. FAIL() ends the helper when no action has
    // that number.
    void trigger(int entry) {
        for (QAction* a : window->helpMenu()->actions()) {
            if (!a->isSeparator() && a->data().toInt() == entry) {
                a->trigger();
                return;
            }
        }
        FAIL() << "no help entry " << entry;
    }
    // Fills user and password in the credentials dialog, presses OK, and waits until the handler
    // ran.
    void saveCredentials(const QString& user, const QString& password) {
        driver.next([=](QWidget* modal) {
            EXPECT_TRUE(ModalDriver::typeInto(modal, QStringLiteral("user"), user));
            EXPECT_TRUE(ModalDriver::typeInto(modal, QStringLiteral("password"), password));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        trigger(0);
        ASSERT_TRUE(driver.waitHandled());
    }
    // Saves admin with the password, which the window refuses to keep: it
    // says the file could not be written.
    void saveRefused(const QString& password) {
        driver.next([=](QWidget* modal) {
            EXPECT_TRUE(
                ModalDriver::typeInto(modal, QStringLiteral("user"), QStringLiteral("admin")));
            EXPECT_TRUE(ModalDriver::typeInto(modal, QStringLiteral("password"), password));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([](QWidget* modal) {
            EXPECT_EQ(ModalDriver::readMessage(modal).lines,
                      QStringList{QStringLiteral("IDCS_FILE_OPEN_ERROR")});
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        trigger(0);
        EXPECT_TRUE(driver.waitHandled());
    }
    // The raw stored text, before any deciphering.
    std::string storedPassword() { return GetUserIni().GetStringA("Password", "", "CONFIG"); }
    // The whole settings file as text, so the test can look for the plain password in it.
    std::string iniText() {
        std::ifstream in(std::filesystem::path(GetUserIni().Path()));
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    ModalDriver driver;
};

// The same password saved twice gives two different texts, each 344 characters long, and both
// decipher to it; the plain text never appears in the file, and a new window reads the password
// back.
TEST_F(CredentialsTest, TwoSavesGiveDifferentTextsThatReadBackAlike) {
    open();
    saveCredentials("admin", "Secret#42");
    const std::string first = storedPassword();
    saveCredentials("admin", "Secret#42");
    const std::string second = storedPassword();
    EXPECT_EQ(first.size(), 344u);
    EXPECT_NE(first, second);
    std::string a, b;
    ASSERT_TRUE(decryptStoredPassword(first, a));
    ASSERT_TRUE(decryptStoredPassword(second, b));
    EXPECT_EQ(a, "Secret#42");
    EXPECT_EQ(b, "Secret#42");
    EXPECT_EQ(iniText().find("Secret#42"), std::string::npos);
    // A new window reads the stored password back.
    window.reset();
    open();
    QString user, password;
    window->getStoredCredentials(user, password);
    EXPECT_EQ(password, QStringLiteral("Secret#42"));
}

// The first current row starts one preview. A new password restarts it with that password; saving
// the same values again starts none. The row change to 02 then starts the third, so the exact list
// proves the unchanged save added nothing.
TEST_F(CredentialsTest, AChangeRestartsThePreviewAndAnUnchangedSaveDoesNot) {
    open();
    announce(apptest::searchRecord("00:18:AE:00:00:01", "127.1.0.1"));
    window->deviceTree()->setCurrentItem(row("00:18:AE:00:00:01"));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size(); }) == 1; }));
    saveCredentials("admin", "Other#42");
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size(); }) == 2; }));
    EXPECT_EQ(rec.with([&] { return rec.previewPasswords.back(); }), "Other#42");
    saveCredentials("admin", "Other#42");
    // The sentinel preview comes from a row change after the save.
    announce(apptest::searchRecord("00:18:AE:00:00:02", "127.1.0.2"));
    window->deviceTree()->setCurrentItem(row("00:18:AE:00:00:02"));
    ASSERT_TRUE(waitUntil([&] { return rec.with([&] { return rec.previewMacs.size(); }) >= 3; }));
    EXPECT_EQ(
        rec.with([&] { return rec.previewMacs; }),
        (std::vector<std::string>{"00:18:AE:00:00:01", "00:18:AE:00:00:01", "00:18:AE:00:00:02"}));
}

// A settings file that cannot take the account: the window says so, and
// the account still holds for this run.
TEST_F(CredentialsTest, AnUnwritableSettingsFileShowsTheFileError) {
    // The settings path is moved under a regular file, which cannot hold a folder, then put back
    // and the file removed; the window still uses the password for this run.
    open();
    const std::wstring saved = GetUserIni().Path();
    // A settings file whose folder is a regular file cannot be written by anyone.
    const auto plain = std::filesystem::path(QDir::tempPath().toStdString()) /
                       ("qyn-cred-plain-" + std::to_string(::getpid()));
    std::ofstream(plain) << "not a folder";
    GetUserIni().SetPath((plain / "user.ini").wstring());
    saveRefused(QStringLiteral("Kept#4242"));
    GetUserIni().SetPath(saved);
    std::filesystem::remove(plain);
    QString user, password;
    window->getStoredCredentials(user, password);
    EXPECT_EQ(password, QStringLiteral("Kept#4242"));
}

// A public key that cannot encipher: the stored password stays as it was,
// the window says the account is not kept, and it holds for this run.
TEST_F(CredentialsTest, APasswordThatCannotBeEncipheredKeepsTheStoredOne) {
    // A public key that cannot encipher is written to the program settings, then emptied again
    // after the refused save; the stored text stays as before while the window holds the new
    // password for this run.
    open();
    saveCredentials("admin", "Secret#42");
    const std::string before = storedPassword();
    ASSERT_FALSE(before.empty());
    ASSERT_TRUE(GetAppIni().SetStringA("PasswordPublicKey", "bm90IGEga2V5", "CONFIG"));
    saveRefused(QStringLiteral("Other#4242"));
    EXPECT_TRUE(GetAppIni().SetStringA("PasswordPublicKey", "", "CONFIG"));
    EXPECT_EQ(storedPassword(), before);
    QString user, password;
    window->getStoredCredentials(user, password);
    EXPECT_EQ(password, QStringLiteral("Other#4242"));
}

// A stored text that does not decipher leaves the password at the default the test expects.
TEST_F(CredentialsTest, AStoredTextThatDoesNotDecipherKeepsTheDefault) {
    ASSERT_TRUE(GetUserIni().SetStringA("Password", "bm90IGEga2V5", "CONFIG"));
    open();
    QString user, password;
    window->getStoredCredentials(user, password);
    EXPECT_EQ(password, QStringLiteral("907318"));
}

// -------------------------------------------------------------------- export

class ExportTest : public CredentialsTest {
protected:
    // The digest of Export#1 is written as the default export digest before the window opens, so
    // Export#1 opens the export in every test here.
    void SetUp() override {
        CredentialsTest::SetUp();
        dir = qyntest::FreshDir("export");
        // A known default digest: the program settings hold it.
        defaultDigest = qyn::exportPasswordDigest(QStringLiteral("Export#1")).toStdString();
        ASSERT_TRUE(GetAppIni().SetStringA("DefaultExportDigest", defaultDigest, "CONFIG"));
        open();
    }
    // Writes the fixed DefaultExportDigest value back, so later tests start from it.
    void TearDown() override {
        EXPECT_TRUE(GetAppIni().SetStringA("DefaultExportDigest",
                                           "3C9A1F7B02D84E6A5B1C0F9E27D3A4B8", "CONFIG"));
        CredentialsTest::TearDown();
    }
    // Runs the export with the answer of the Yes/No/Cancel box; true when
    // the success box came.
    bool exportTo(const QString& path, QMessageBox::StandardButton which,
                  const QString& expectError = {}) {
        bool success = false;
        chosenFile = path;
        driver.next([=](QWidget* modal) {
            EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(), QStringLiteral("IDCS_EXPORT_ALL"));
            EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, which));
        });
        if (!expectError.isEmpty()) {
            this->expectError(driver, expectError);
        } else if (which != QMessageBox::Cancel) {
            driver.next([&success](QWidget* modal) {
                EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(),
                          QStringLiteral("IDCS_EXPORT_SUC"));
                success = true;
                EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
            });
        }
        window->exportPasswordEdit()->setText(QStringLiteral("Export#1"));
        window->slot_btnExportClicked();
        EXPECT_TRUE(driver.waitHandled());
        return success;
    }
    // An unreadable or missing file reads as empty, so a comparison fails instead of throwing.
    QByteArray read(const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // A strict RFC 4180 reader: fields of each CRLF line.
    static std::vector<std::vector<std::string>> parseCsv(const QByteArray& bytes, bool* ok) {
        std::vector<std::vector<std::string>> lines(1);
        std::string field;
        bool quoted = false, wasQuoted = false;
        *ok = true;
        for (qsizetype i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (quoted) {
                if (c == '"') {
                    if (i + 1 < bytes.size() && bytes[i + 1] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    field += c;
                }
            } else if (c == '"') {
                // A quote in the middle of a field, or a second opening quote in the same field,
                // breaks the rule.
                if (!field.empty() || wasQuoted) *ok = false;
                quoted = wasQuoted = true;
            } else if (c == ',') {
                lines.back().push_back(field);
                field.clear();
                wasQuoted = false;
            } else if (c == '\r') {
                // The LF after the CR is skipped by the ++i below, so each CRLF closes one line.
                if (i + 1 >= bytes.size() || bytes[i + 1] != '\n') *ok = false;
                lines.back().push_back(field);  // the empty field after the last comma
                field.clear();
                wasQuoted = false;
                lines.emplace_back();
                ++i;
            } else if (c == '\n') {
                *ok = false;
            } else {
                // Text after the closing quote of a field breaks the rule.
                if (wasQuoted) *ok = false;
                field += c;
            }
        }
        if (quoted) *ok = false;
        // The empty line after the last CRLF is dropped, so the count is header plus rows.
        if (lines.back().empty()) lines.pop_back();
        return lines;
    }
    std::filesystem::path dir;
    std::string defaultDigest;
};

// The name filter hides B, yet exporting all rows writes it. Every column from COL_MODEL to
// COL_ACTIVATED is hidden except COL_MAC, so name, type and MAC remain, each line ending in a
// comma before CRLF.
TEST_F(ExportTest, AllRowsByteForByteWithFilteredInAndHiddenColumnsOut) {
    auto a = apptest::searchRecord("00:18:AE:00:00:01", "127.1.0.1", "IPC", "Cam A");
    auto b = apptest::searchRecord("00:18:AE:00:00:02", "127.1.0.2", "NVR", "Rec B");
    announce(a);
    announce(b);
    window->slot_deviceNameMenuTriggered(QStringLiteral("Cam"));  // filters B out
    ASSERT_EQ(rowCount(), 1);
    // Only COL_MAC of this range is kept visible; the name and type columns lie outside it and
    // stay in the file.
    for (int column = COL_MODEL; column <= COL_ACTIVATED; ++column) {
        window->slot_columnVisibleChanged(column, column == COL_MAC);
    }
    const QString path = QString::fromStdString((dir / "all.csv").string());
    EXPECT_TRUE(exportTo(path, QMessageBox::Yes));
    const QByteArray expected =
        "IDCS_DEVICE_NAME,IDCS_DEVICE_TYPE,IDCS_MAC,\r\n"
        "Cam A,IPC,00:18:AE:00:00:01,\r\n"
        "Rec B,NVR,00:18:AE:00:00:02,\r\n";
    EXPECT_EQ(read(path), expected) << read(path).toStdString();
}

// With none checked the export is refused and no file appears; Cancel writes none. With both
// checked only the camera is written and its row reads IDCS_SETTING; with only the recorder
// checked the file holds the header alone and the success box still shows.
TEST_F(ExportTest, CheckedRowsLeaveOutRecordersAndNoneIsRefused) {
    announce(apptest::searchRecord("00:18:AE:00:00:01", "127.1.0.1", "IPC", "Cam A"));
    announce(apptest::searchRecord("00:18:AE:00:00:02", "127.1.0.2", "NVR", "Rec B"));
    const QString path = QString::fromStdString((dir / "checked.csv").string());
    // None checked: the error, no file.
    EXPECT_FALSE(exportTo(path, QMessageBox::No, QStringLiteral("IDCS_CHOOSE_DEVICE")));
    EXPECT_FALSE(QFile::exists(path));
    // Cancel: no file.
    check("00:18:AE:00:00:01");
    EXPECT_FALSE(exportTo(path, QMessageBox::Cancel));
    EXPECT_FALSE(QFile::exists(path));
    // Only the camera goes in.
    check("00:18:AE:00:00:02");
    EXPECT_TRUE(exportTo(path, QMessageBox::No));
    const QList<QByteArray> lines = read(path).split('\n');
    // split('\n') gives the header, the camera, and an empty part after the last LF.
    ASSERT_EQ(lines.size(), 3);  // header, camera, empty after the last LF
    EXPECT_TRUE(lines[1].startsWith("Cam A,IPC,"));
    EXPECT_EQ(explain("00:18:AE:00:00:01"), QStringLiteral("IDCS_SETTING"));
    // Only the recorder: the header alone and the success box.
    row("00:18:AE:00:00:01")->setCheckState(COL_CHECK, Qt::Unchecked);
    EXPECT_TRUE(exportTo(path, QMessageBox::No));
    EXPECT_EQ(read(path).count('\n'), 1);
}

TEST_F(ExportTest, HostileNamesPassAStrictReaderWithTheFormulaNeutralised) {
    const char* names[] = {"a,b", "=1+2", "x\"y", "l1\nl2", "@cmd", "-2"};
    int n = 0;
    for (const char* name : names) {
        char mac[32];
        std::snprintf(mac, sizeof mac, "00:18:AE:00:01:%02d", ++n);
        announce(apptest::searchRecord(mac, "127.1.1." + std::to_string(n), "IPC", name));
    }
    const QString path = QString::fromStdString((dir / "hostile.csv").string());
    EXPECT_TRUE(exportTo(path, QMessageBox::Yes));
    bool ok = false;
    const auto lines = parseCsv(read(path), &ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(lines.size(), 7u);
    std::set<std::string> seenNames;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].size(), lines[0].size());
        seenNames.insert(lines[i][0]);
    }
    EXPECT_EQ(seenNames, (std::set<std::string>{"a,b", "'=1+2", "x\"y", "l1\nl2", "'@cmd", "'-2"}));
}

// A plain file as folder fails for every user; the read-only folder is tried only when access()
// says it is not writable, since root writes it all the same. Each target shows the file error and
// leaves no file.
TEST_F(ExportTest, AnUnwritableFolderShowsTheErrorNotTheSuccess) {
    announce(apptest::searchRecord("00:18:AE:00:00:01", "127.1.0.1"));
    // A folder without write permission (which root writes all the same),
    // and a "folder" that is a regular file, which nobody can write into.
    const auto locked = dir / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    const auto plain = dir / "plain";
    std::ofstream(plain) << "not a folder";
    std::vector<std::filesystem::path> targets{plain / "x.csv"};
    if (::access(locked.c_str(), W_OK) != 0) targets.push_back(locked / "x.csv");
    for (const auto& target : targets) {
        const QString path = QString::fromStdString(target.string());
        EXPECT_FALSE(exportTo(path, QMessageBox::Yes, QStringLiteral("IDCS_FILE_OPEN_ERROR")))
            << target;
        EXPECT_FALSE(QFile::exists(path)) << target;
    }
    ::chmod(locked.c_str(), 0700);
}

// The checks come in order: strength first, even with a wrong old password; then the confirmation;
// then the old password; the fourth case, with a non-ASCII new password, succeeds. Then the old
// password is refused and the new one reaches the export box.
TEST_F(ExportTest, PasswordChangeRefusalsThenOnlyTheNewPasswordOpens) {
    const struct {
        const char *oldPwd, *newPwd, *confirm, *key;
    } cases[] = {
        {"Wrong#1", "weak", "weak",
         "IDCS_PWD_TOO_WEAK IDCS_EXPORT_PWD_TIPS"},  // strength before the old one
        {"Export#1", "Newpass#1", "Newpass#2", "IDCS_PWD_NOT_EQUAL"},
        {"Wrong#1", "Newpass#1", "Newpass#1", "IDCS_PWD_ERROR"},
        {"Export#1", "Ünneplő#1Xx", "Ünneplő#1Xx", "IDCS_EXPORT_PWD_SUC"},
    };
    for (const auto& c : cases) {
        // c is captured by reference; the handlers run within waitHandled in the same iteration,
        // while c is alive.
        driver.next([&](QWidget* modal) {
            ModalDriver::typeInto(modal, QStringLiteral("old"), QString::fromUtf8(c.oldPwd));
            ModalDriver::typeInto(modal, QStringLiteral("new"), QString::fromUtf8(c.newPwd));
            ModalDriver::typeInto(modal, QStringLiteral("confirm"), QString::fromUtf8(c.confirm));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([&](QWidget* modal) {
            EXPECT_EQ(ModalDriver::readMessage(modal).lines.join(QString()), QLatin1String(c.key));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        trigger(1);
        ASSERT_TRUE(driver.waitHandled()) << c.key;
    }
    // The old password no longer opens the export; the new, non-ASCII one does.
    expectError(driver, QStringLiteral("IDCS_PWD_ERROR"));
    window->exportPasswordEdit()->setText(QStringLiteral("Export#1"));
    window->slot_btnExportClicked();
    ASSERT_TRUE(driver.waitHandled());
    const QString path = QString::fromStdString((dir / "new.csv").string());
    chosenFile = path;
    // Reaching the Yes/No/Cancel box proves the new password opened the export; Cancel ends it
    // without a file.
    driver.next([](QWidget* modal) {
        EXPECT_TRUE(ModalDriver::pressMessageBoxButton(modal, QMessageBox::Cancel));
    });
    window->exportPasswordEdit()->setText(QString::fromUtf8("Ünneplő#1Xx"));
    window->slot_btnExportClicked();
    ASSERT_TRUE(driver.waitHandled());
}

// Each refusal fills a valid change and expects IDCS_EXPORT_PWD_FAIL. The read-only file with its
// read-only folder is tried only when the file is not writable to this user; the regular-file
// folder is tried for all. Afterwards no export password is stored.
TEST_F(ExportTest, AReadOnlySettingsFileRefusesTheChange) {
    auto refused = [this] {
        driver.next([](QWidget* modal) {
            ModalDriver::typeInto(modal, QStringLiteral("old"), QStringLiteral("Export#1"));
            ModalDriver::typeInto(modal, QStringLiteral("new"), QStringLiteral("Newpass#1"));
            ModalDriver::typeInto(modal, QStringLiteral("confirm"), QStringLiteral("Newpass#1"));
            EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        expectError(driver, QStringLiteral("IDCS_EXPORT_PWD_FAIL"));
        trigger(1);
        EXPECT_TRUE(driver.waitHandled());
    };
    // Writing a probe first makes the settings file exist, so the modes below apply to a real
    // file.
    ASSERT_TRUE(GetUserIni().SetStringA("Probe", "1", "CONFIG"));
    const std::wstring saved = GetUserIni().Path();
    const std::string ini(QString::fromStdWString(saved).toLocal8Bit().constData());
    const auto folder = std::filesystem::path(ini).parent_path();
    ::chmod(ini.c_str(), 0400);
    ::chmod(folder.c_str(), 0500);
    // Root writes a read-only file all the same: then only the case below.
    if (::access(ini.c_str(), W_OK) != 0) refused();
    ::chmod(folder.c_str(), 0700);
    ::chmod(ini.c_str(), 0600);
    // A settings file whose folder is a regular file cannot be written by anyone.
    const auto plain = dir / "plain";
    std::ofstream(plain) << "not a folder";
    GetUserIni().SetPath((plain / "user.ini").wstring());
    refused();
    GetUserIni().SetPath(saved);
    EXPECT_EQ(GetUserIni().GetStringA("ExportPassword", "", "CONFIG"), "");
}

// ------------------------------------------------------------------- dialogs

class ToolDialogsTest : public RoadsFixture {
protected:
    // Makes the screenshot folder and opens the window, which parents every dialog here.
    void SetUp() override {
        RoadsFixture::SetUp();
        QDir().mkpath(kScreens);
        open();
    }
};

// A press at y 46, just below the title bar, moves nothing; a press at y 45 on it, with a move of
// (30, 20) in global coordinates, moves the dialog by exactly that. The move events are sent
// directly, carrying their global position, with the left button held.
TEST_F(ToolDialogsTest, DragsOnlyFromTheTitleBar) {
    CAboutDlg about(window.get());
    CModifyDlg modify(window.get());
    CModExportPwdDlg exportPwd(window.get());
    for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &modify, &exportPwd}) {
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        const QPoint start = dialog->pos();
        // Below the title bar: no drag.
        QTest::mousePress(dialog, Qt::LeftButton, {}, QPoint(200, 46));
        QMouseEvent move(QEvent::MouseMove, QPointF(250, 96), dialog->mapToGlobal(QPointF(250, 96)),
                         Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(dialog, &move);
        QTest::mouseRelease(dialog, Qt::LeftButton, {}, QPoint(250, 96));
        EXPECT_EQ(dialog->pos(), start);
        // On the title bar: it follows the cursor.
        QTest::mousePress(dialog, Qt::LeftButton, {}, QPoint(200, 45));
        const QPointF to = dialog->mapToGlobal(QPointF(200, 45)) + QPointF(30, 20);
        QMouseEvent drag(QEvent::MouseMove, QPointF(230, 65), to, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(dialog, &drag);
        QTest::mouseRelease(dialog, Qt::LeftButton, {}, QPoint(230, 65));
        EXPECT_EQ(dialog->pos(), start + QPoint(30, 20));
        dialog->grab().save(kScreens + QStringLiteral("app_") + dialog->metaObject()->className() +
                            QStringLiteral(".png"));
        dialog->hide();
    }
}

// Seventeen characters typed keep sixteen in every password field; the credentials dialog starts
// with user admin and an empty password, and its show box switches the password between hidden and
// shown.
TEST_F(ToolDialogsTest, FieldsTakeSixteenCharactersAndTheShowBoxToggles) {
    CModifyDlg modify(window.get());
    CModExportPwdDlg exportPwd(window.get());
    modify.show();
    auto* password = modify.findChild<QLineEdit*>(QStringLiteral("password"));
    // The stored password is never shown.
    EXPECT_TRUE(password->text().isEmpty());
    EXPECT_EQ(modify.findChild<QLineEdit*>(QStringLiteral("user"))->text(),
              QStringLiteral("admin"));
    QTest::keyClicks(password, QStringLiteral("abcdefghijklmnopq"));
    EXPECT_EQ(password->text(), QStringLiteral("abcdefghijklmnop"));
    for (const char* name : {"old", "new", "confirm"}) {
        auto* field = exportPwd.findChild<QLineEdit*>(QLatin1String(name));
        QTest::keyClicks(field, QStringLiteral("abcdefghijklmnopq"));
        EXPECT_EQ(field->text().size(), 16) << name;
        EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    }
    auto* show = modify.findChild<QCheckBox*>(QStringLiteral("show"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    show->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    show->click();
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
}

// OK with an empty password opens the incomplete-information box, answered with yes; the dialog is
// still visible afterwards. The box's handler runs while the first handler is inside pressButton,
// then "x" is typed and OK accepts the dialog.
TEST_F(ToolDialogsTest, AnEmptyFieldKeepsTheDialogOpen) {
    ModalDriver driver;
    bool stayed = false;
    driver.next([&](QWidget* modal) {
        ModalDriver::typeInto(modal, QStringLiteral("password"), QString());
        EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
        // The box came and went; the dialog is still the open one.
        stayed = modal->isVisible();
        ModalDriver::typeInto(modal, QStringLiteral("password"), QStringLiteral("x"));
        EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("ok")));
    });
    driver.next([](QWidget* modal) {
        const auto view = ModalDriver::readMessage(modal);
        EXPECT_EQ(view.lines, QStringList{QStringLiteral("IDCS_INCOMPLETE_INFO")});
        EXPECT_EQ(view.title, QStringLiteral("IDCS_WARNING"));
        modal->grab().save(kScreens + QStringLiteral("app_incomplete_info.png"));
        EXPECT_TRUE(ModalDriver::pressButton(modal, QStringLiteral("yes")));
    });
    CModifyDlg modify(window.get());
    EXPECT_EQ(modify.exec(), QDialog::Accepted);
    EXPECT_TRUE(driver.waitHandled());
    EXPECT_TRUE(stayed);
}

}  // namespace

namespace {

// In the shipped languages every text of the tool dialogs is shown whole and
// no two of their widgets overlap.
TEST_F(ToolDialogsTest, ShippedTextsFitWithoutOverlap) {
    // Both shipped language files are loaded under the same id, 0x0409, from the resources folder.
    for (const char* file : {"English (United States).ini", "hungarian_rl58.ini"}) {
        ASSERT_TRUE(CTranslator::Instance().Load(
            0x0409, qyn::test::SourcePath("/resources").c_str(), file));
        CAboutDlg about(window.get());
        CModifyDlg modify(window.get());
        CModExportPwdDlg exportPwd(window.get());
        for (QDialog* dialog : std::initializer_list<QDialog*>{&about, &modify, &exportPwd}) {
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            const QString name = QLatin1String(dialog->metaObject()->className());
            dialog->grab().save(kScreens + QStringLiteral("app_") + name + QStringLiteral("_") +
                                QString::fromUtf8(file).section(QLatin1Char('.'), 0, 0) +
                                QStringLiteral(".png"));
            // Only the dialog's visible direct children are compared; widgets inside them are left
            // out.
            std::vector<QWidget*> shown;
            for (QWidget* w : dialog->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
                if (w->isVisible()) shown.push_back(w);
            }
            for (QWidget* w : shown) {
                auto* label = qobject_cast<QLabel*>(w);
                // Empty labels and labels that show a pixmap have no text to measure.
                if (!label || label->text().isEmpty() || !label->pixmap().isNull()) continue;
                const QRect room = label->contentsRect();
                const QFontMetrics fm(label->font());
                // A wrapped label must fit its height at its width; a one-line label must fit its
                // width.
                if (label->wordWrap()) {
                    EXPECT_LE(label->heightForWidth(room.width()), room.height())
                        << file << " " << name.toStdString() << " " << label->text().toStdString();
                } else {
                    EXPECT_LE(fm.horizontalAdvance(label->text()), room.width())
                        << file << " " << name.toStdString() << " " << label->text().toStdString();
                }
            }
            // The body and the title bar hold the others; among those no overlap.
            for (std::size_t i = 0; i < shown.size(); ++i) {
                for (std::size_t j = i + 1; j < shown.size(); ++j) {
                    const QRect a = shown[i]->geometry(), b = shown[j]->geometry();
                    // Pairs where one holds the other, such as the body and the widgets inside its
                    // area, are skipped.
                    if (a.contains(b) || b.contains(a)) continue;
                    EXPECT_FALSE(a.intersects(b)) << file << " " << name.toStdString() << " "
                                                  << shown[i]->metaObject()->className() << " "
                                                  << shown[j]->metaObject()->className();
                }
            }
            dialog->hide();
        }
    }
    // Loads the window's language back, so later tests see the texts they expect.
    apptest::loadWindowLanguage();
}

}  // namespace
