// The window's batches with stand-in services: the result frame, the job
// list, the activation rule, the settings batches, and the network road
// whose password check logs in to emulated devices on loopback.
#include <QDir>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QScrollBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolTip>

#include <thread>

#include "WindowTestSupport.h"
#include "app/window/PasswordRefusal.h"
#include "devemu/Fleet.h"
#include "foundation/settings/Translator.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceNetConfigDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "support/ModalDriver.h"
#include "support/TestPaths.h"
#include "widgets/IpAddrEdit.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"
#include "widgets/QYNRadioButton.h"

namespace {

using apptest::searchRecord;
using apptest::waitUntil;
using apptest::WindowFixture;

// Reads the status icon path the window keeps under Qt::UserRole in the status column; an empty
// string means no result has reached the row yet, which the waits below rely on.
QString icon(QTreeWidgetItem* item) {
    return item->data(COL_STATUS, Qt::UserRole).toString();
}

// Maps a failure code to the text key the row should show: the connection failure gets its own
// key, and every other code gets the user-password key.
QString resultKey(int code) {
    return code == RESULT_CONNECT_FAIL ? QStringLiteral("IDCS_CONNECT_FAIL")
                                       : QStringLiteral("IDCS_USERPWD_ERROR");
}

const QString kSuccess = QStringLiteral(":/skin/success.png");
const QString kFail = QStringLiteral(":/skin/fail.png");

// Builds device n's hardware address by putting n into the last byte as upper-case hex digits, so
// 26 gives 1A; the buffer leaves room for n above 255.
std::string macOf(int n) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "02:00:00:00:10:%02X", n);
    return buf;
}

// The cases pin a byte-wise string comparison, not a numeric one. "10.2.0" is not refused because
// '1' sorts below '5'. "5.1" is a prefix of "5.1.0" and sorts below it. "5.10" is refused because
// '0' sorts above '.'. An empty version is never refused.
TEST(ActivationRule, ByteWiseFromFivePointOneDot) {
    const struct {
        const char* version;
        bool refusedWhenNotActivated;
    } cases[] = {{"5.1.0", true},   {"5.0.9", false}, {"5.1", false}, {"", false},
                 {"10.2.0", false}, {"5.2.0", true},  {"6.0", true},  {"5.10", true}};
    for (const auto& c : cases) {
        EXPECT_EQ(Velmora_Tool::activationRefuses(c.version, false), c.refusedWhenNotActivated)
            << c.version;
        // An activated device is never refused, whatever its version.
        EXPECT_FALSE(Velmora_Tool::activationRefuses(c.version, true)) << c.version;
    }
}

// Fixture helpers build camera records, tick rows, and read back what the window showed and which
// operations were requested; rows are found by hardware address through row().
class Batch : public WindowFixture {
protected:
    std::shared_ptr<_device_s_info_> camera(int n, const char* version = "5.2.0.1",
                                            bool activated = true) {
        auto r = searchRecord(macOf(n), "127.1.9." + std::to_string(n));
        qyn::CopyField(r->softwareVer, version);
        r->activated = activated ? 1 : 0;
        return r;
    }
    // Only the check column changes; tests that need the window to react to a click call
    // slot_itemClicked themselves.
    void check(const std::string& mac) { row(mac)->setCheckState(COL_CHECK, Qt::Checked); }
    std::vector<apptest::Recorded::Operation> operations() {
        // Returns a copy, so a caller that iterates it is unaffected by operations recorded
        // afterwards; each call takes a fresh copy.
        return rec.with([&] { return rec.operations; });
    }
    // Waits until n operations were asked for.
    bool waitOperations(size_t n) {
        // The test is at least n, so operations beyond n also end the wait; callers then index
        // from the count they took before.
        return waitUntil([&] { return operations().size() >= n; });
    }
    QString explain(const std::string& mac) { return row(mac)->text(COL_EXPLAIN); }
    // Makes the tab current and gives its panel a device password.
    void useTab(int tab) {
        // A child named password gets "pw" on its own. Only when the panel has no such child does
        // every field in password echo mode get it.
        window->settingsTabs()->setCurrentIndex(tab);
        QWidget* panel = window->settingsPanel(tab);
        if (auto* named = panel->findChild<QLineEdit*>(QStringLiteral("password"))) {
            named->setText(QStringLiteral("pw"));
            return;
        }
        for (auto* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) e->setText(QStringLiteral("pw"));
        }
    }
    // A window with camera 1 listed, whose device refuses every new password
    // as too weak; the password tab current. Its panel.
    QWidget* passwordPanelOfARefusingCamera() {
        // Only ModifyPassword is answered, always with RESULT_PWD_UNSUPPORTED as a set result;
        // this hook gives every other requested operation no answer.
        operationAnswer = [this](qyn::DeviceOperation op, const std::string& mac) {
            if (op == qyn::DeviceOperation::ModifyPassword) {
                result(mac, CFG_TYPE_SET, RESULT_PWD_UNSUPPORTED);
            }
        };
        makeWindow();
        announce(camera(1));
        useTab(3);
        return window->settingsPanel(3);
    }
    void change(const std::shared_ptr<_device_s_info_>& r) {
        // Announces the record as a changed device and then calls sentinel(), so callers read the
        // row straight after change returns, as the network tests do.
        announce(r, SEARCH_DEVICE_CHANGED);
        sentinel();
    }
};

TEST_F(Batch, ResultsFromSeveralThreadsReachTheirRows) {
    makeWindow();
    // One camera per case. Each case's result comes from its own thread, and the row must show the
    // matching icon and explain text. The activation column changes only for a successful
    // activation. Code 99 is in no table and gives the fail icon with empty text.
    const struct {
        int type;
        int code;
        const char* icon;
        const char* text;
        const char* activated;  // column 15 afterwards; null: unchanged
    } cases[] = {
        {CFG_TYPE_SET, RESULT_SET_OK, ":/skin/success.png", "IDCS_SUCCESS_SET", nullptr},
        {CFG_TYPE_SET, RESULT_SET_FAIL, ":/skin/fail.png", "IDCS_CONFIG_SET_FAIL", nullptr},
        // No password batch said its length broke the device's rule.
        {CFG_TYPE_SET, RESULT_PWD_UNSUPPORTED, ":/skin/fail.png", "IDCS_PWD_NOT_ERROR", nullptr},
        {CFG_TYPE_SET, 99, ":/skin/fail.png", "", nullptr},
        {CFG_TYPE_ACTIVATE, RESULT_SET_OK, ":/skin/success.png", "IDCS_SUCCESS_SET",
         "IDCS_DEV_YES_ACTIVATED"},
        {CFG_TYPE_ACTIVATE, RESULT_REFUSE, ":/skin/fail.png", "IDCS_REFUSE", nullptr},
        {CFG_TYPE_UPGRADE, RESULT_UPGRADE_OK, ":/skin/success.png", "IDCS_SUCCESS_UPDATE", nullptr},
        {CFG_TYPE_UPGRADE, RESULT_UPDATE_FAIL, ":/skin/fail.png", "IDCS_UPDATE_FAIL", nullptr},
    };
    const int n = static_cast<int>(std::size(cases));
    for (int i = 0; i < n; ++i) announce(camera(i + 1));
    std::vector<QString> before;
    // The activation column is read before any result, so cases with no expected value can be
    // checked as unchanged.
    for (int i = 0; i < n; ++i) before.push_back(row(macOf(i + 1))->text(COL_ACTIVATED));
    std::vector<std::thread> senders;
    for (int i = 0; i < n; ++i) {
        // i is captured by value so each thread sends its own case; cases is shared by reference
        // and only read.
        senders.emplace_back([&, i] { result(macOf(i + 1), cases[i].type, cases[i].code); });
    }
    for (auto& t : senders) t.join();
    // The threads are joined, but the rows update later; a row whose icon is still empty has not
    // been handled yet.
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 0; i < n; ++i) {
            if (icon(row(macOf(i + 1))).isEmpty()) return false;
        }
        return true;
    }));
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* item = row(macOf(i + 1));
        EXPECT_EQ(icon(item), QLatin1String(cases[i].icon)) << i;
        EXPECT_EQ(item->text(COL_EXPLAIN), QLatin1String(cases[i].text)) << i;
        EXPECT_EQ(item->text(COL_ACTIVATED),
                  cases[i].activated ? QString::fromLatin1(cases[i].activated) : before[i])
            << i;
    }
    // Connection and log-in failures are also shown over the video area.
    for (int code : {RESULT_CONNECT_FAIL, RESULT_USERPWD_ERROR}) {
        // This result is sent from the test thread, and camera 1's row and the preview label must
        // both take the same key.
        result(macOf(1), CFG_TYPE_SET, code);
        ASSERT_TRUE(waitUntil([&] { return explain(macOf(1)) == resultKey(code); }));
        EXPECT_EQ(window->previewMessageLabel()->text(), resultKey(code));
    }
    // Not a configuration read's: its row and the video area stay as they were.
    window->setPreviewMessage(QString(), true);
    for (int code : {RESULT_CONNECT_FAIL, RESULT_USERPWD_ERROR}) {
        // Camera 1's explain still holds the previous set failure; clearing row status makes an
        // empty explain meaningful.
        window->clearRowStatus();
        result(macOf(1), CFG_TYPE_GET, code);
        // Camera 2's row update is taken as the sign that the read result sent just before it has
        // also been handled, so its lack of effect can be checked without a fixed sleep.
        result(macOf(2), CFG_TYPE_SET, RESULT_SET_OK);  // the sentinel behind it
        ASSERT_TRUE(
            waitUntil([&] { return explain(macOf(2)) == QStringLiteral("IDCS_SUCCESS_SET"); }));
        EXPECT_TRUE(window->previewMessageLabel()->text().isEmpty()) << code;
        EXPECT_TRUE(explain(macOf(1)).isEmpty()) << code;
    }
}

TEST_F(Batch, AConfigurationAnswerWhoseLengthsOverrunItsDataClearsThePanels) {
    makeWindow();
    announce(camera(1));
    // The image panel's button (tab 4) is the probe: a readable answer turns it on, and clearing
    // the panels turns it off.
    auto* picSet = window->settingsPanel(4)->findChild<QYNButton*>();
    ASSERT_NE(picSet, nullptr);
    // Lengths as given, `payload` bytes after the first; or, without lengths,
    // three documents that read.
    auto answer = [&](std::vector<std::int32_t> lengths, size_t payload) {
        // The layout is a 4-byte result code, then for each document a 4-byte length followed by
        // its bytes, all in host byte order. The good case has three lengths of 9, each followed
        // by "<config/>", for 4 + 3 × 13 = 43 bytes.
        std::vector<std::uint8_t> data(4);
        const std::int32_t ok = RESULT_GET_OK;
        std::memcpy(data.data(), &ok, 4);
        const std::string readable = "<config/>";
        const bool good = lengths.empty();
        if (good) lengths.assign(3, static_cast<std::int32_t>(readable.size()));
        for (size_t i = 0; i < lengths.size(); ++i) {
            const size_t at = data.size();
            data.resize(at + 4);
            std::memcpy(data.data() + at, &lengths[i], 4);
            if (good) data.insert(data.end(), readable.begin(), readable.end());
            // The filler comes after the first entry, so a bad case can claim more bytes than
            // actually follow.
            if (i == 0) data.resize(data.size() + payload, 'x');
        }
        VELMORA::CFG_BLOCK_DATA m;
        m.flag = 1;
        m.type = CFG_TYPE_GET;
        std::strncpy(m.mac, macOf(1).c_str(), sizeof m.mac - 1);
        m.dataLength = static_cast<std::int32_t>(data.size());
        m.data = std::make_shared<std::vector<std::uint8_t>>(std::move(data));
        // sentinel() runs after Update, before the caller checks the button.
        window->Update(m, nullptr);
        sentinel();
    };
    // Three documents that read: the image panel's Set comes on once the
    // special products were asked for.
    answer({}, 0);
    EXPECT_TRUE(waitUntil([&] { return picSet->isEnabled(); }));
    // Each bad answer breaks the layout differently: 100 bytes claimed with 10 present; a last
    // length of 1 with nothing after it; only two documents; a negative length; and the largest
    // int32 length with 4 bytes after it.
    const struct {
        std::vector<std::int32_t> lengths;
        size_t payload;
    } bad[] = {
        {{100, 0, 0}, 10}, {{0, 0, 1}, 0}, {{0, 0}, 0}, {{-1, 0, 0}, 0}, {{0x7fffffff, 0, 0}, 4}};
    for (const auto& b : bad) {
        // A good answer first turns the button on, so only the bad answer that follows can turn it
        // off.
        answer({}, 0);
        ASSERT_TRUE(waitUntil([&] { return picSet->isEnabled(); }));
        answer(b.lengths, b.payload);
        EXPECT_FALSE(picSet->isEnabled()) << b.lengths.size();
    }
    EXPECT_TRUE(icon(row(macOf(1))).isEmpty()) << "the row keeps its state";
}

TEST_F(Batch, JobsByKindLeaveOutOnvifAndForSettingsTheRecorders) {
    makeWindow();
    announce(camera(1));
    announce(searchRecord(macOf(2), "127.1.9.2", "ONVIF"));
    announce(searchRecord(macOf(3), "127.1.9.3", "DVR"));
    announce(searchRecord(macOf(4), "127.1.9.4", "NVR"));
    announce(camera(5));
    // Row 2 is ONVIF and rows 3 and 4 are recorders.
    for (int i = 1; i <= 4; ++i) check(macOf(i));  // camera 5 stays unchecked
    // Kinds 0 and 9 take the camera and both recorders; kinds 1, 3, 4 and 8 take only the camera.
    // Kind 0 marks rows ready for update, the settings kinds mark them setting, and kind 9 leaves
    // explain empty.
    const struct {
        int kind;
        std::vector<std::string> macs;
        const char* status;
    } cases[] = {
        {0, {macOf(1), macOf(3), macOf(4)}, "IDCS_UPDATE_READY"},
        {1, {macOf(1)}, "IDCS_SETTING"},
        {3, {macOf(1)}, "IDCS_SETTING"},
        {4, {macOf(1)}, "IDCS_SETTING"},
        {8, {macOf(1)}, "IDCS_SETTING"},
        {9, {macOf(1), macOf(3), macOf(4)}, ""},
    };
    for (const auto& c : cases) {
        // Row status is cleared between kinds, so each kind's explain texts are its own.
        window->clearRowStatus();
        window->prepareDeviceJobs(QStringLiteral("admin"), QStringLiteral("pw"), c.kind);
        std::vector<std::string> macs;
        for (const CONFIG_INFO& job : window->deviceJobs()) {
            macs.emplace_back(qyn::fieldText(job.mac));
            EXPECT_EQ(qyn::fieldText(job.password), "pw");
        }
        // Job order is not checked; the addresses are sorted to compare with the sorted expected
        // lists.
        std::sort(macs.begin(), macs.end());
        EXPECT_EQ(macs, c.macs) << c.kind;
        for (const auto& mac : c.macs) EXPECT_EQ(explain(mac), QLatin1String(c.status)) << c.kind;
        // Under every kind the ONVIF row gets neither a job nor a status.
        EXPECT_TRUE(explain(macOf(2)).isEmpty()) << c.kind;
    }
    // Recorders are reached at their address, cameras at the second one first.
    window->prepareDeviceJobs(QStringLiteral("admin"), QStringLiteral("pw"), 0);
    for (const CONFIG_INFO& job : window->deviceJobs()) {
        const std::string mac(qyn::fieldText(job.mac));
        // Camera 1's job has an ip2 that differs from its ip; each recorder's ip2 repeats its ip.
        EXPECT_EQ(qyn::fieldText(job.ip2), mac == macOf(1) ? "127.2.0.1" : qyn::fieldText(job.ip))
            << mac;
    }
}

TEST_F(Batch, CheckedRowLevelsAndTheCommonModel) {
    makeWindow();
    const struct {
        std::vector<int> levels;
        int expected;
    } cases[] = {{{1, 3}, 3}, {{1, 2}, 2}, {{1, 1}, 1}, {{}, 3}};
    int n = 0;
    for (const auto& c : cases) {
        window->slot_btnClearCliceked();
        for (int level : c.levels) {
            // n keeps growing across cases, so each case adds new rows instead of reusing
            // addresses.
            auto r = camera(++n);
            r->passwordLevel = level;
            announce(r);
            check(macOf(n));
        }
        int count = 0, level = 0;
        window->countCheckedRows(&count, false, &level);
        EXPECT_EQ(count, static_cast<int>(c.levels.size()));
        EXPECT_EQ(level, c.expected);
    }
    window->slot_btnClearCliceked();
    EXPECT_FALSE(window->IsSameType()) << "no checked row";
    // Camera 20 runs version 4.0.1 and camera 21 the default 5.x, so their versions differ.
    auto v4 = camera(20, "4.0.1");
    announce(v4);
    announce(camera(21));
    check(macOf(20));
    check(macOf(21));
    EXPECT_FALSE(window->IsSameType()) << "versions 4. and 5.";
    row(macOf(20))->setCheckState(COL_CHECK, Qt::Unchecked);
    EXPECT_TRUE(window->IsSameType());
    announce(searchRecord(macOf(22), "127.1.9.22", "NVR"));
    check(macOf(22));
    EXPECT_FALSE(window->IsSameType()) << "an NVR";
    QString type;
    // A camera and an NVR are checked together, so the result is false, yet type is still filled.
    EXPECT_FALSE(window->checkedRowsSameType(type));
    // The first checked row in tree order gave its type.
    EXPECT_TRUE(type == QLatin1String("IPC") || type == QLatin1String("NVR")) << type.toStdString();
}

TEST_F(Batch, ImageBatchServesEachCameraAndRefusesAnUnactivatedOne) {
    makeWindow();
    announce(camera(1));
    // Cameras 2 and 3 are both unactivated: 2's version 5.1.0 falls under the activation rule, and
    // 3's 5.0.9 is below it.
    announce(camera(2, "5.1.0", false));
    announce(camera(3, "5.0.9", false));
    announce(camera(4));
    for (int i = 1; i <= 4; ++i) check(macOf(i));
    useTab(4);
    // Camera 2's refusal is checked with no wait, so it must be set during the slot call itself,
    // before any job runs.
    window->slot_picParamConfig();
    EXPECT_EQ(icon(row(macOf(2))), kFail);
    EXPECT_EQ(explain(macOf(2)), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    ASSERT_TRUE(waitUntil([&] {
        return icon(row(macOf(1))) == kSuccess && icon(row(macOf(3))) == kSuccess &&
               icon(row(macOf(4))) == kSuccess;
    }));
    std::set<std::string> macs;
    for (const auto& op : operations()) {
        EXPECT_EQ(op.op, qyn::DeviceOperation::SetImageConfig);
        EXPECT_NE(op.body.find("<config"), std::string::npos) << op.body;
        macs.insert(op.mac);
    }
    EXPECT_EQ(macs, (std::set<std::string>{macOf(1), macOf(3), macOf(4)}));
    // Exactly three: the refused camera got no operation and no camera got two.
    EXPECT_EQ(operations().size(), 3u);
}

TEST_F(Batch, DateAndTimeReachesAnUnactivatedDevice) {
    makeWindow();
    // This is the version the image batch refuses, yet date and time must still be sent.
    announce(camera(1, "5.1.0", false));
    check(macOf(1));
    useTab(7);
    window->slot_setDatetimeConfig();
    ASSERT_TRUE(waitUntil([&] { return icon(row(macOf(1))) == kSuccess; }));
    ASSERT_EQ(operations().size(), 1u);
    EXPECT_EQ(operations()[0].op, qyn::DeviceOperation::SetDateAndTime);
}

TEST_F(Batch, CheckErrorsEndABatchBeforeAnyJob) {
    makeWindow();
    announce(camera(1));
    announce(camera(2));
    // Camera 2 gets another product model, announced as a change, so checking both rows mixes two
    // models.
    qyn::CopyField(known[macOf(2)]->productModel, "IPC-B2");
    change(known[macOf(2)]);
    const struct {
        const char* name;
        std::function<void()> setUp;
        std::function<void()> run;
        const char* key;
    } cases[] = {
        {"no row", [] {}, [&] { window->slot_setZoneConfig(); }, "IDCS_CHOOSE_DEVICE"},
        {"two models",
         [&] {
             check(macOf(1));
             check(macOf(2));
             window->slot_itemClicked(row(macOf(2)), COL_CHECK);
         },
         [&] {
             useTab(2);
             window->slot_codeParamConfig();
         },
         "IDCS_CHOOSE_SAME_DEVICE"},
        {"no new password", [&] { check(macOf(1)); },
         [&] {
             useTab(3);
             // useTab gives the panel only its device password, so no new password is entered.
             window->slot_pwdParamConfig();
         },
         "IDCS_INCOMPLETE_INFO"},
    };
    // Each case starts from cleared rows. The driver is armed before run because the message box
    // opens inside the slot.
    for (const auto& c : cases) {
        window->slot_btnClearCliceked();
        c.setUp();
        qyntest::ModalDriver driver;
        QString shown;
        driver.next([&](QWidget* modal) {
            // The message lines are joined with no separator and compared with a single expected
            // key.
            shown = qyntest::ModalDriver::readMessage(modal).lines.join(QString());
            qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
        });
        c.run();
        EXPECT_TRUE(driver.waitHandled()) << c.name;
        EXPECT_EQ(shown, QLatin1String(c.key)) << c.name;
        // Operations are read only after sentinel(), like the other checks in this file that
        // expect nothing to happen.
        sentinel();
        EXPECT_TRUE(operations().empty()) << c.name;
    }
}

TEST_F(Batch, ANewPasswordOverThirtyFiveBytesStopsTheBatchBeforeAnyJob) {
    makeWindow();
    announce(camera(1));
    check(macOf(1));
    useTab(3);
    QWidget* panel = window->settingsPanel(3);
    auto setNew = [&](const QString& text) {
        panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(text);
        panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(text);
    };
    // Counted in UTF-8 bytes, not characters (the field takes 19 of them).
    const struct {
        QString password;
        bool refused;
    } cases[] = {{QString(18, QChar(0xE9)), true},                       // 36 bytes
                 {QString(12, QChar(0x20AC)), true},                     // 36 bytes
                 {QString(17, QChar(0xE9)) + QLatin1Char('A'), false}};  // 35 bytes
    for (const auto& c : cases) {
        window->slot_btnClearCliceked();
        check(macOf(1));
        setNew(c.password);
        qyntest::ModalDriver driver;
        QString shown;
        // Only the refused cases arm the driver; the accepted one must open no box.
        if (c.refused) {
            driver.next([&](QWidget* modal) {
                shown = qyntest::ModalDriver::readMessage(modal).lines.join(QString());
                qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
            });
        }
        window->slot_pwdParamConfig();
        if (c.refused) {
            EXPECT_TRUE(driver.waitHandled()) << c.password.toUtf8().size();
            EXPECT_EQ(shown, QStringLiteral("IDCS_PWD_TOO_LONG IDCS_DEVICE_PWD_RULE"))
                << c.password.toUtf8().size();
        }
    }
    // The password thread serves batches in order: once the last batch's
    // password went out, anything the refused ones sent is recorded too.
    const std::string last = cases[2].password.toStdString();
    // Waiting for the accepted batch's ModifyPassword orders the check: anything a refused batch
    // sent before it would already be recorded.
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& op : operations()) {
            if (op.op == qyn::DeviceOperation::ModifyPassword &&
                std::string_view(op.body.c_str()) == last) {
                return true;
            }
        }
        return false;
    }));
    const auto ops = operations();
    // Two operations in all, both from the accepted batch: the refused batches sent none.
    ASSERT_EQ(ops.size(), 2u);
    EXPECT_EQ(ops[0].op, qyn::DeviceOperation::ModifyIntegrateUser);
    EXPECT_EQ(std::string_view(ops[0].body.c_str()), last) << "the whole password, not a cut one";
}

// A password of 16 to 19 ASCII characters fits the field but not the
// device's rule: its jobs go out marked as breaking the rule, and the row of
// a device that refuses it shows the rule with its text.
TEST_F(Batch, AnOverlongAsciiPasswordShowsTheRuleInTheRefusedRow) {
    // Both passwords are pure ASCII, so their byte count equals their length: 16 and 19.
    QWidget* panel = passwordPanelOfARefusingCamera();
    for (const QString& password : {QStringLiteral("Abcdefghijklm12!"),        // 16
                                    QStringLiteral("Abcdefghijklmnop12!")}) {  // 19
        window->slot_btnClearCliceked();
        check(macOf(1));
        panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(password);
        panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(password);
        // The count is taken before each pass because every pass adds two operations to the same
        // record.
        const size_t before = operations().size();
        window->slot_pwdParamConfig();
        ASSERT_TRUE(waitOperations(before + 2)) << password.size();
        for (size_t i = before; i < before + 2; ++i) {
            // Both operations of the batch carry passwordCheck 3.
            EXPECT_EQ(operations()[i].passwordCheck, 3) << password.size();
        }
        ASSERT_TRUE(waitUntil([&] {
            return explain(macOf(1)) == QStringLiteral("IDCS_PWD_NOT_ERROR. IDCS_DEVICE_PWD_RULE");
        })) << explain(macOf(1)).toStdString();
        // The tooltip repeats the text, so the whole text stays readable when the column cuts it.
        EXPECT_EQ(row(macOf(1))->toolTip(COL_EXPLAIN), explain(macOf(1)));
    }

    // In the shipped languages the rule counts what the device counts: bytes
    // of UTF-8. The row says it, whole once the column is widened, and its
    // tip says it where the column cuts it.
    const struct {
        const char* file;
        const char* unit;
        const char* shot;
    } languages[] = {{"English (United States).ini", "15 bytes", "en"},
                     {"hungarian_rl58.ini", "15 bájt", "hu"}};
    // Screenshots go under build/screens in the source tree, which is created if missing.
    const QString screens = qyn::test::SourceQPath("/build/screens/");
    QDir().mkpath(screens);
    VistaTreeWidget* tree = window->deviceTree();
    // The column width is saved so each language's pass can restore it after widening the column.
    const int width = tree->columnWidth(COL_EXPLAIN);
    for (const auto& l : languages) {
        // Loading replaces the translator's table; loadWindowLanguage at the end restores the
        // window language for later tests.
        ASSERT_TRUE(CTranslator::Instance().Load(
            0x0409, qyn::test::SourcePath("/resources").c_str(), l.file));
        const QString rule = CTranslator::Instance().Translate("IDCS_DEVICE_PWD_RULE");
        EXPECT_TRUE(rule.contains(QString::fromUtf8(l.unit))) << rule.toStdString();
        const QString shown =
            CTranslator::Instance().Translate("IDCS_PWD_NOT_ERROR") + QStringLiteral(". ") + rule;
        // The row text is built when a result arrives, so a fresh result is needed for the row to
        // show the new language.
        result(macOf(1), CFG_TYPE_SET, RESULT_PWD_UNSUPPORTED);
        ASSERT_TRUE(waitUntil([&] { return explain(macOf(1)) == shown; }))
            << explain(macOf(1)).toStdString();
        EXPECT_EQ(row(macOf(1))->toolTip(COL_EXPLAIN), shown);
        // The column is widened, the row centred and the view scrolled fully right, so the whole
        // cell is on screen before its width is compared with the text's pixel width.
        tree->resizeColumnToContents(COL_EXPLAIN);
        tree->scrollToItem(row(macOf(1)), QAbstractItemView::PositionAtCenter);
        tree->horizontalScrollBar()->setValue(tree->horizontalScrollBar()->maximum());
        const QRect cell = tree->visualRect(tree->indexFromItem(row(macOf(1)), COL_EXPLAIN));
        EXPECT_GE(cell.width(), tree->fontMetrics().horizontalAdvance(shown)) << l.shot;
        EXPECT_TRUE(window->grab().save(screens + QStringLiteral("batch_password_rule_row_") +
                                        QLatin1String(l.shot) + QStringLiteral(".png")));
        // The old width cuts the text again, which leaves the tooltip as the only place where it
        // is whole.
        tree->setColumnWidth(COL_EXPLAIN, width);
        // The tip over the cut cell.
        const QRect cut = tree->visualRect(tree->indexFromItem(row(macOf(1)), COL_EXPLAIN));
        // A ToolTip help event at the cell centre, in viewport and global coordinates, asks the
        // view for that cell's tip.
        QHelpEvent help(QEvent::ToolTip, cut.center(), tree->viewport()->mapToGlobal(cut.center()));
        QApplication::sendEvent(tree->viewport(), &help);
        QWidget* tip = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            // The tip is Qt's own top-level label class, found by class name among the visible
            // top-level widgets.
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (w->inherits("QTipLabel") && w->isVisible()) tip = w;
            }
            return tip != nullptr;
        })) << l.shot;
        EXPECT_EQ(qobject_cast<QLabel*>(tip)->text(), shown);
        EXPECT_TRUE(tip->grab().save(screens + QStringLiteral("batch_password_rule_tip_") +
                                     QLatin1String(l.shot) + QStringLiteral(".png")));
        // The tip is hidden so the next language's search cannot find this one still visible.
        QToolTip::hideText();
    }
    apptest::loadWindowLanguage();
}

// The device's byte rule counts the bytes of a password's UTF-8 form.
TEST(PasswordByteRule, OnlyALongerUtf8FormBreaksIt) {
    // Only more than 15 UTF-8 bytes breaks the rule, whatever the character count. An empty
    // password and 15 ASCII letters pass. Fourteen letters plus é make 16 bytes and break it. Five
    // 3-byte characters make 15 and pass; six make 18 and break it.
    const struct {
        QString password;
        bool breaks;
    } cases[] = {
        {QString(), false},
        {QStringLiteral("abc123"), false},
        {QStringLiteral("Abcdefghijklm1!"), false},           // 15 bytes
        {QStringLiteral("Abcdefghijklm12!"), true},           // 16 bytes
        {QString(14, QLatin1Char('a')) + QChar(0xE9), true},  // 15 characters, 16 bytes
        {QString(5, QChar(0x4E2D)), false},                   // 15 bytes
        {QString(6, QChar(0x4E2D)), true},                    // 18 bytes
    };
    for (const auto& c : cases) {
        // The rule gets a pointer and a size, so it sees UTF-8 bytes, not QString characters.
        const QByteArray utf8 = c.password.toUtf8();
        EXPECT_EQ(qyn::breaksDeviceByteRule({utf8.constData(), static_cast<size_t>(utf8.size())}),
                  c.breaks)
            << utf8.size() << " bytes";
    }
    // The rule's text in the window's language, whatever ran before.
    apptest::loadWindowLanguage();
    const QString rule = CTranslator::Instance().Translate("IDCS_DEVICE_PWD_RULE");
    ASSERT_FALSE(rule.isEmpty());
    // With false the refusal comes back as is; with true, ". " and the rule's translated text are
    // appended.
    EXPECT_EQ(qyn::weakPasswordRowText(QStringLiteral("refused"), false),
              QStringLiteral("refused"));
    EXPECT_EQ(qyn::weakPasswordRowText(QStringLiteral("refused"), true),
              QStringLiteral("refused. ") + rule);
}

// A refused password's row gets the byte rule only where its UTF-8 length is
// what broke the device's rule: a short password refused for its kinds of
// characters is told the refusal alone.
TEST_F(Batch, TheByteRuleFollowsOnlyAPasswordRefusedForItsLength) {
    // Every batch gets RESULT_PWD_UNSUPPORTED from the refusing camera, so only the password
    // decides whether the rule is appended.
    QWidget* panel = passwordPanelOfARefusingCamera();
    const QString refusal = QStringLiteral("IDCS_PWD_NOT_ERROR");
    const QString withRule = QStringLiteral("IDCS_PWD_NOT_ERROR. IDCS_DEVICE_PWD_RULE");
    const struct {
        QString password;
        bool rule;
    } cases[] = {
        {QStringLiteral("Abcdefghijklm12!"), true},           // 16 bytes
        {QStringLiteral("abc123"), false},                    // short, lower case and digits
        {QString(14, QLatin1Char('a')) + QChar(0xE9), true},  // 15 characters, 16 bytes
        {QStringLiteral("abcdefghijklmno"), false},           // 15 bytes, lower case only
        {QString(6, QChar(0x4E2D)), true},                    // 6 characters, 18 bytes
        {QString(5, QChar(0x4E2D)), false},                   // 5 characters, 15 bytes
    };
    for (const auto& c : cases) {
        window->slot_btnClearCliceked();
        check(macOf(1));
        panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(c.password);
        panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(c.password);
        const size_t before = operations().size();
        window->slot_pwdParamConfig();
        // Both operations of the batch must be recorded before the row is checked, short passwords
        // included.
        ASSERT_TRUE(waitOperations(before + 2)) << c.password.toStdString();
        const QString expected = c.rule ? withRule : refusal;
        ASSERT_TRUE(waitUntil([&] { return explain(macOf(1)) == expected; }))
            << c.password.toStdString() << ": " << explain(macOf(1)).toStdString();
        EXPECT_EQ(row(macOf(1))->toolTip(COL_EXPLAIN), expected) << c.password.toStdString();
    }
}

TEST_F(Batch, AFetchRefusedByTheActivationRuleGivesTheTreeBackAndSendsNothing) {
    makeWindow();
    announce(camera(1, "5.1.0", false));
    check(macOf(1));
    // Clicking the check column of a checked row starts a configuration fetch, which the
    // activation rule refuses here.
    window->slot_itemClicked(row(macOf(1)), COL_CHECK);
    // The tree comes back once the refused fetch ends.
    ASSERT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
    EXPECT_EQ(explain(macOf(1)), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    // An activated one is fetched: its answer gives the tree back.
    announce(camera(2));
    window->slot_btnClearCliceked();
    check(macOf(2));
    window->slot_itemClicked(row(macOf(2)), COL_CHECK);
    ASSERT_TRUE(waitOperations(1));
    ASSERT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
    // Only camera 2's fetch is recorded, so camera 1's refused fetch sent nothing.
    EXPECT_EQ(operations().size(), 1u);
    EXPECT_EQ(operations()[0].mac, macOf(2));
    EXPECT_EQ(operations()[0].op, qyn::DeviceOperation::GetDeviceConfig);
}

// The configuration fetch connects to the device's first address first:
// its request carries the row's address where the others carry the second.
TEST_F(Batch, TheConfigurationFetchTriesTheFirstAddressFirst) {
    makeWindow();
    announce(camera(3));
    check(macOf(3));
    window->slot_itemClicked(row(macOf(3)), COL_CHECK);
    ASSERT_TRUE(waitOperations(1));
    const auto fetch = operations()[0];
    ASSERT_EQ(fetch.op, qyn::DeviceOperation::GetDeviceConfig);
    // Here ip2 carries the row's first address and ip the second, the reverse of the settings
    // jobs, where camera 1's ip2 held its second address.
    EXPECT_EQ(fetch.ip2, "127.1.9.3") << "tried first";
    EXPECT_EQ(fetch.ip, "127.2.0.1");
    // The test waits for the tree to come back so it does not end mid-fetch.
    ASSERT_TRUE(waitUntil([&] { return window->deviceTree()->isEnabled(); }));
}

TEST_F(Batch, PerDeviceWorkNeverExceedsThePoolAndEveryRowReports) {
    // Each operation holds its thread until every one the pool could run at
    // once has started, so the count at that moment is the pool's bound.
    std::mutex lock;
    std::condition_variable changed;
    int running = 0, peak = 0, started = 0;
    bool release = false;
    // Every operation blocks until release, so no pool thread frees up early and started can grow
    // only to the number the pool runs at once.
    operationAnswer = [&](qyn::DeviceOperation, const std::string& mac) {
        {
            std::unique_lock<std::mutex> g(lock);
            ++running;
            ++started;
            peak = std::max(peak, running);
            changed.notify_all();
            // While blocked, the wait releases the lock, so other operations can count themselves
            // in.
            changed.wait(g, [&] { return release; });
            --running;
        }
        result(mac, CFG_TYPE_SET, RESULT_SET_OK);
    };
    makeWindow();
    const int n = 100;
    for (int i = 1; i <= n; ++i) {
        announce(camera(i));
        check(macOf(i));
    }
    useTab(5);
    // One hundred checked cameras queue far more jobs than the pool runs at once.
    window->slot_setZoneConfig();
    {
        std::unique_lock<std::mutex> g(lock);
        // The pool has up to 30 seconds to fill. release stays true afterwards, so later
        // operations pass straight through.
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30),
                                     [&] { return started >= Velmora_Tool::kBatchThreads; }));
        release = true;
        changed.notify_all();
    }
    ASSERT_TRUE(waitUntil([&] {
        for (int i = 1; i <= n; ++i) {
            if (icon(row(macOf(i))) != kSuccess) return false;
        }
        return true;
    }));
    // A peak above kBatchThreads would mean more operations ran at once than the pool allows.
    EXPECT_LE(peak, Velmora_Tool::kBatchThreads);
    EXPECT_EQ(operations().size(), static_cast<size_t>(n));
}

TEST_F(Batch, ClosingMidBatchDropsQueuedJobsAndJoinsTheRunningOnes) {
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    // This stays null until the window starts closing. The wait predicate reads it under the lock,
    // so each operation keeps waiting until the releaser sets it.
    std::atomic<bool>* closing = nullptr;
    operationAnswer = [&](qyn::DeviceOperation, const std::string&) {
        std::unique_lock<std::mutex> g(lock);
        ++started;
        changed.notify_all();
        // A silent device: the operation ends when the window goes away.
        changed.wait(g, [&] { return closing && closing->load(); });
    };
    makeWindow();
    for (int i = 1; i <= 100; ++i) {
        announce(camera(i));
        check(macOf(i));
    }
    useTab(6);
    window->slot_setOsd();
    {
        std::unique_lock<std::mutex> g(lock);
        ASSERT_TRUE(changed.wait_for(g, std::chrono::seconds(30), [&] { return started >= 1; }));
    }
    std::atomic<bool> closed{false};
    // destroy blocks the test thread, so a second thread waits for isClosing and then wakes the
    // operations; without it the threads destroy joins would never end.
    std::thread releaser([&] {
        while (!window->isClosing()) std::this_thread::yield();
        std::lock_guard<std::mutex> g(lock);
        closed = true;
        closing = &closed;
        changed.notify_all();
    });
    window->destroy();  // returns only once every pool thread has ended
    releaser.join();
    std::lock_guard<std::mutex> g(lock);
    // With 100 jobs queued, more starts than the pool's size would mean queued jobs still ran
    // after closing began.
    EXPECT_LE(started, Velmora_Tool::kBatchThreads) << "queued jobs were dropped";
}

// ---- the network road, its password check against emulated devices ----

class NetBatch : public Batch {
protected:
    void SetUp() override {
        Batch::SetUp();
        // An hour-long confirmation timer never fires on its own within a test.
        timings.netConfirmMs = 3600000;  // fired by the tests
        timings.netPauseMs = 1;
        // Generous: no case here waits for a time-out, and a loaded sanitizer
        // run must not turn a slow greeting into a failed connection.
        timings.link.connectMs = 10000;
        timings.link.greetingMs = 10000;
    }
    void TearDown() override {
        Batch::TearDown();
        // The fleet stops after Batch::TearDown; it stays null in a test that never started one.
        if (fleet) fleet->stop();
    }
    // Emulated devices; the i-th listed with its own password.
    void startFleet(const std::vector<devemu::DeviceConfig>& devices) {
        devemu::FleetOptions o;
        // Multicast is off; the tests list the devices in the window themselves through listFleet.
        o.multicast = false;
        fleet = std::make_unique<devemu::Fleet>(o);
        for (const auto& d : devices) fleet->addDevice(d);
        std::string error;
        // ASSERT in a void helper returns only from startFleet, so a caller goes on after a failed
        // start.
        ASSERT_TRUE(fleet->start(&error)) << error;
    }
    devemu::DeviceConfig emulated(int n, const std::string& password = "Admin12345") {
        // Being static, it is computed once per process from the process id: id 1234 gives 34 ×
        // 256 + 100 = 8804, so concurrent processes pass different values to numbered.
        static const int spread = static_cast<int>((::getpid() % 200) * 256) + 100;
        devemu::DeviceConfig c = devemu::Fleet::numbered(n, {}, spread);
        c.ip2 = "0.0.0.0";
        c.password = password;
        return c;
    }
    // The listed record of an emulated device.
    std::shared_ptr<_device_s_info_> listed(devemu::EmulatedDevice* d) {
        // The record is built from the running device, with its own ports, version and activation
        // state, so the window reaches that emulator.
        auto r = searchRecord(d->config().mac, d->config().ip);
        qyn::CopyField(r->ip2, "0.0.0.0");
        qyn::CopyField(r->softwareVer, d->config().softwareVer);
        r->activated = d->config().activated ? 1 : 0;
        r->dataPort = d->dataPort();
        r->httpPort = d->httpPort();
        return r;
    }
    void listFleet() {
        for (auto* d : fleet->devices()) {
            announce(listed(d));
            // Every fleet device is listed and checked, in fleet order.
            row(d->config().mac)->setCheckState(COL_CHECK, Qt::Checked);
        }
    }
    QWidget* netPanel() { return window->settingsPanel(1); }
    void setPanelPassword(const QString& password) {
        // Every field in password echo mode gets the same text.
        for (auto* e : netPanel()->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) e->setText(password);
        }
    }
    void chooseDhcp(bool dhcp) {
        auto radios = netPanel()->findChildren<QYNRadioButton*>();
        ASSERT_EQ(radios.size(), 2);
        // Exactly two radios: the first is chosen for DHCP, the second for a fixed range.
        radios[dhcp ? 0 : 1]->click();
    }
    void setRange(const char* begin, const char* end) {
        // setText reports whether the field took the text, and each field is asserted.
        ASSERT_TRUE(netPanel()
                        ->findChild<IpAddrEdit*>(QStringLiteral("begin"))
                        ->setText(QLatin1String(begin)));
        ASSERT_TRUE(
            netPanel()->findChild<IpAddrEdit*>(QStringLiteral("end"))->setText(QLatin1String(end)));
        ASSERT_TRUE(netPanel()
                        ->findChild<IpAddrEdit*>(QStringLiteral("mask"))
                        ->setText(QStringLiteral("255.255.255.0")));
        ASSERT_TRUE(netPanel()
                        ->findChild<IpAddrEdit*>(QStringLiteral("gateway"))
                        ->setText(QStringLiteral("192.0.2.1")));
    }
    void pressSet() {
        // Tab 1 is made current before its set button is clicked.
        window->settingsTabs()->setCurrentIndex(1);
        netPanel()->findChild<QYNButton*>(QStringLiteral("set"))->click();
    }
    std::vector<std::string> netChanges() {
        return rec.with([&] { return rec.netChanges; });
    }
    // The worker ends a batch by starting the timer (or by its box).
    bool waitTimer() {
        // The 60-second limit is longer than other waits because a batch first logs in to every
        // checked emulated device.
        return waitUntil([&] { return window->netConfigTimerActive(); }, 60000);
    }
    void fireTimer() { window->slot_configNetInfoTimeout(); }

    // The window, with each change sent passed to gate on the worker
    // thread after the search manager took it.
    void makeGatedWindow(std::function<void(const std::string& mac)> gate) {
        // gate runs after the original send returns and before its result is passed back, so a
        // gate that blocks holds the worker between two changes.
        qyn::WindowHooks h = hooks();
        auto send = h.setDeviceConfig;
        h.setDeviceConfig = [send, gate](const std::string& mac, const std::string& ip,
                                         const std::string& mask, const std::string& gateway,
                                         const std::string& password, bool dhcp) {
            const int r = send(mac, ip, mask, gateway, password, dhcp);
            gate(mac);
            return r;
        };
        adoptWindow(std::make_unique<Velmora_Tool>(h, timings));
        window->show();
        // The window must be exposed before the test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void checkOnly(const std::vector<std::string>& macs) {
        for (auto* d : fleet->devices()) {
            const std::string mac = d->config().mac;
            // Rows not named are unchecked, so each batch takes exactly the given devices.
            const bool on = std::find(macs.begin(), macs.end(), mac) != macs.end();
            row(mac)->setCheckState(COL_CHECK, on ? Qt::Checked : Qt::Unchecked);
        }
    }
    std::vector<std::string> pendingMacs() {
        std::vector<std::string> out;
        // The window's pending order is kept, and the tests compare it with exact lists.
        for (const auto& e : window->pendingNetChanges()) out.push_back(e->mac);
        return out;
    }

    std::unique_ptr<devemu::Fleet> fleet;
};

TEST_F(NetBatch, DhcpForTwoCamerasIsConfirmedByTheirAnnouncements) {
    startFleet({emulated(1), emulated(2)});
    makeWindow();
    listFleet();
    setPanelPassword(QStringLiteral("Admin12345"));
    chooseDhcp(true);
    pressSet();
    ASSERT_TRUE(waitTimer());
    auto devices = fleet->devices();
    // One change per camera was already sent by the time the timer started.
    ASSERT_EQ(netChanges().size(), 2u);
    for (auto* d : devices) {
        const std::string mac = d->config().mac;
        EXPECT_EQ(explain(mac), QStringLiteral("IDCS_SETTING"));
        auto r = listed(d);
        r->dhcp = 1;
        // change() announces the record and runs sentinel(), so the row is checked at once: a DHCP
        // announcement confirms the change before the timer fires.
        change(r);
        EXPECT_EQ(icon(row(mac)), kSuccess);
        EXPECT_EQ(explain(mac), QStringLiteral("IDCS_SUCCESS_SET"));
    }
    // Both changes were confirmed, so the timer leaves nothing pending and the success icons stay.
    fireTimer();
    EXPECT_TRUE(window->pendingNetChanges().empty());
    for (auto* d : devices) EXPECT_EQ(icon(row(d->config().mac)), kSuccess);
}

TEST_F(NetBatch, ARangeSkipsARefusedDeviceAndTheTimerJudgesTheRest) {
    // Device 4 is unactivated at version 5.1.0, which the activation rule refuses; device 2
    // expects a password other than the panel's.
    auto unactivated = emulated(4);
    unactivated.softwareVer = "5.1.0";
    unactivated.activated = false;
    startFleet({emulated(1), emulated(2, "Other999"), emulated(3), unactivated});
    makeWindow();
    listFleet();
    setPanelPassword(QStringLiteral("Admin12345"));
    chooseDhcp(false);
    setRange("192.0.2.10", "192.0.2.13");
    // A warning about the range is answered Yes.
    QString message;
    // checkParams returns 1 when setting will warn about the range, and only then is the driver
    // armed to answer Yes.
    const bool warns = static_cast<DeviceNetConfigDlg*>(netPanel())->checkParams(4, message) == 1;
    qyntest::ModalDriver driver;
    if (warns) {
        driver.next([](QWidget* modal) {
            qyntest::ModalDriver::pressButton(modal, QStringLiteral("yes"));
        });
    }
    pressSet();
    ASSERT_TRUE(waitTimer());
    auto devices = fleet->devices();
    const std::string m1 = devices[0]->config().mac, m2 = devices[1]->config().mac,
                      m3 = devices[2]->config().mac, m4 = devices[3]->config().mac;
    // Addresses go out in job order, only to devices that passed the check.
    std::vector<std::string> expected;
    std::string first;
    const char* addresses[] = {"192.0.2.10", "192.0.2.11"};
    size_t handedOut = 0;
    // Job order decides which of devices 1 and 3 gets the first address, so the expected list is
    // built from deviceJobs, not fixed.
    for (const CONFIG_INFO& job : window->deviceJobs()) {
        const std::string mac(qyn::fieldText(job.mac));
        if (mac == m2 || mac == m4) continue;
        if (first.empty()) first = mac;
        ASSERT_LT(handedOut, std::size(addresses));
        // Each change is recorded as address, new address, mask, gateway and a trailing 0, joined
        // by bars.
        expected.push_back(mac + "|" + addresses[handedOut++] + "|255.255.255.0|192.0.2.1|0");
    }
    EXPECT_EQ(netChanges(), expected);
    // The other device that passed the check; it never announces its change.
    const std::string ignoring = first == m1 ? m3 : m1;
    EXPECT_EQ(explain(m2), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_EQ(icon(row(m2)), kFail);
    EXPECT_EQ(explain(m4), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
    // The refused device got no connection at all.
    for (const auto& e : fleet->transcript().entriesFor(m4)) EXPECT_NE(e.road, "binary");
    // The first reports its new settings; the third ignored the change.
    auto r1 = listed(fleet->find(first));
    // The announcement must carry the new address, mask and gateway for the row to be confirmed.
    qyn::CopyField(r1->ip, "192.0.2.10");
    qyn::CopyField(r1->mask, "255.255.255.0");
    qyn::CopyField(r1->route, "192.0.2.1");
    change(r1);
    EXPECT_EQ(explain(first), QStringLiteral("IDCS_SUCCESS_SET"));
    // The timer fails only the unconfirmed change; refused and confirmed rows keep their texts.
    fireTimer();
    EXPECT_EQ(explain(ignoring), QStringLiteral("IDCS_CONFIG_SET_FAIL"));
    EXPECT_EQ(icon(row(ignoring)), kFail);
    EXPECT_EQ(explain(first), QStringLiteral("IDCS_SUCCESS_SET"));
    EXPECT_EQ(explain(m2), QStringLiteral("IDCS_USERPWD_ERROR"));
    EXPECT_TRUE(window->pendingNetChanges().empty());
}

TEST_F(NetBatch, AllPasswordsWrongShowsTheMessageBoxAndStartsNoTimer) {
    startFleet({emulated(1), emulated(2)});
    makeWindow();
    listFleet();
    setPanelPassword(QStringLiteral("Wrong0000"));
    chooseDhcp(true);
    QString title, text;
    qyntest::ModalDriver driver;
    driver.next([&](QWidget* modal) {
        // The modal must be a QMessageBox; its title and text are read and then Ok is clicked.
        auto* box = qobject_cast<QMessageBox*>(modal);
        ASSERT_NE(box, nullptr);
        title = box->windowTitle();
        text = box->text();
        box->button(QMessageBox::Ok)->click();
    });
    pressSet();
    // The 30-second limit lets both log-ins fail before the box opens.
    ASSERT_TRUE(driver.waitHandled(30000));
    EXPECT_EQ(title, QStringLiteral("Message"));
    EXPECT_EQ(text, QStringLiteral("IDCS_USERPWD_ERROR"));
    sentinel();
    EXPECT_FALSE(window->netConfigTimerActive());
    EXPECT_TRUE(netChanges().empty());
    // The log-in's refusal also shows over the video area.
    EXPECT_EQ(window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
}

TEST_F(NetBatch, ASecondBatchDuringTheFirstsTimerIsJudgedOnItsOwn) {
    startFleet({emulated(1), emulated(2)});
    makeWindow();
    listFleet();
    setPanelPassword(QStringLiteral("Admin12345"));
    chooseDhcp(true);
    auto devices = fleet->devices();
    const std::string m1 = devices[0]->config().mac, m2 = devices[1]->config().mac;
    // The first batch takes device 1 only.
    row(m2)->setCheckState(COL_CHECK, Qt::Unchecked);
    pressSet();
    ASSERT_TRUE(waitTimer());
    // The second batch: its slot stops the first's timer before it sends.
    row(m1)->setCheckState(COL_CHECK, Qt::Unchecked);
    row(m2)->setCheckState(COL_CHECK, Qt::Checked);
    pressSet();
    // This is checked right after pressSet, so the slot must stop the timer before it returns.
    EXPECT_FALSE(window->netConfigTimerActive());
    ASSERT_TRUE(waitTimer());
    // Two changes are pending: device 1's from the first batch, still unjudged, and device 2's.
    ASSERT_EQ(window->pendingNetChanges().size(), 2u);
    auto r2 = listed(devices[1]);
    r2->dhcp = 1;
    change(r2);
    // A timer during an upgrade judges but keeps the lock.
    window->setOperationsDisabled(true);
    upgrading = true;
    fireTimer();
    EXPECT_TRUE(window->operationsLocked());
    // The first batch's open change is judged by the next timer.
    EXPECT_EQ(explain(m1), QStringLiteral("IDCS_CONFIG_SET_FAIL"));
    EXPECT_EQ(icon(row(m2)), kSuccess);
    EXPECT_TRUE(window->pendingNetChanges().empty());
    upgrading = false;
}

TEST_F(NetBatch, BatchesQueueAndTheTimerJudgesOnlyThoseThatFinishedSending) {
    startFleet({emulated(1), emulated(2), emulated(3)});
    // The worker stops behind the held device's change until released.
    std::mutex lock;
    std::condition_variable changed;
    std::set<std::string> held;
    std::string lastHeld;
    int holds = 0, releases = 0;
    // A failed assertion must not leave the worker waiting: destroy joins it.
    struct ReleaseAll {
        std::function<void()> f;
        ~ReleaseAll() { f(); }
    } releaseAll{[&] {
        std::lock_guard<std::mutex> g(lock);
        releases = 1 << 20;
        changed.notify_all();
    }};
    makeGatedWindow([&](const std::string& mac) {
        std::unique_lock<std::mutex> g(lock);
        // Only addresses in held stop the worker. held is emptied at the first match, so each
        // holdNext stops one change.
        if (held.count(mac) == 0) return;
        held.clear();
        lastHeld = mac;
        // Each hold takes a number and waits until that many releases have happened, so each
        // releaseOne frees exactly the oldest waiting hold.
        const int mine = ++holds;
        changed.notify_all();
        changed.wait(g, [&] { return releases >= mine; });
    });
    auto holdNext = [&](std::set<std::string> macs) {
        std::lock_guard<std::mutex> g(lock);
        held = std::move(macs);
    };
    auto waitHeld = [&](int n) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return holds >= n; });
    };
    auto releaseOne = [&] {
        std::lock_guard<std::mutex> g(lock);
        ++releases;
        changed.notify_all();
    };
    listFleet();
    setPanelPassword(QStringLiteral("Admin12345"));
    chooseDhcp(true);
    auto devices = fleet->devices();
    const std::string m1 = devices[0]->config().mac, m2 = devices[1]->config().mac,
                      m3 = devices[2]->config().mac;

    // The first batch finishes sending and its timer runs.
    checkOnly({m1});
    pressSet();
    ASSERT_TRUE(waitTimer());
    // The second batch stops after its first device's change.
    holdNext({m2, m3});
    checkOnly({m2, m3});
    pressSet();
    ASSERT_TRUE(waitHeld(1));
    // Job order decides which of devices 2 and 3 is held first, so that device is read back.
    const std::string first = [&] {
        std::lock_guard<std::mutex> g(lock);
        return lastHeld;
    }();
    const std::string second = first == m2 ? m3 : m2;
    // Pending holds the first batch's change and the one change the second batch has sent; its
    // other change has not gone out.
    ASSERT_EQ(pendingMacs(), (std::vector<std::string>{m1, first}));
    // A timer now judges the first batch only: the second is still sending.
    fireTimer();
    EXPECT_EQ(explain(m1), QStringLiteral("IDCS_CONFIG_SET_FAIL"));
    EXPECT_EQ(pendingMacs(), (std::vector<std::string>{first}));
    // A third batch queues behind the held worker and stops at its change.
    checkOnly({m1});
    // The third press queues behind the held worker. sentinel() lets the slot finish before
    // holdNext arms device 1, so the third batch stops at its change.
    pressSet();
    sentinel();
    holdNext({m1});
    // The first release lets the second batch send its other change and finish; the third batch
    // then sends device 1's change and becomes hold 2.
    releaseOne();
    ASSERT_TRUE(waitHeld(2));
    // One worker at a time: the second batch's last change before the third's.
    const auto sent = netChanges();
    ASSERT_EQ(sent.size(), 4u);
    // m1, first, second, m1: with one worker at a time, the second batch's changes come before the
    // third's.
    const std::string devicesInOrder[] = {m1, first, second, m1};
    for (size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].substr(0, sent[i].find('|')), devicesInOrder[i]) << i;
    }
    EXPECT_EQ(pendingMacs(), (std::vector<std::string>{first, second, m1}));
    // The second batch ended by starting the timer; one of its devices
    // announces the change, the other never does.
    ASSERT_TRUE(waitTimer());
    auto confirmed = listed(fleet->find(first));
    confirmed->dhcp = 1;
    change(confirmed);
    EXPECT_EQ(explain(first), QStringLiteral("IDCS_SUCCESS_SET"));
    // The timer confirms first and fails second; the third batch is still sending, so device 1
    // stays pending and shows setting.
    fireTimer();
    EXPECT_EQ(explain(second), QStringLiteral("IDCS_CONFIG_SET_FAIL"));
    EXPECT_EQ(icon(row(first)), kSuccess);
    EXPECT_EQ(pendingMacs(), (std::vector<std::string>{m1}));
    EXPECT_EQ(explain(m1), QStringLiteral("IDCS_SETTING"));
    // The third batch ends with a timer of its own, which judges it.
    releaseOne();
    ASSERT_TRUE(waitTimer());
    fireTimer();
    EXPECT_EQ(explain(m1), QStringLiteral("IDCS_CONFIG_SET_FAIL"));
    EXPECT_TRUE(window->pendingNetChanges().empty());
}

}  // namespace
