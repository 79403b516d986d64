// The encoding tab's own device link against emulated devices: which
// addresses it tries, what it logs, the results it reports, and the bit-rate
// query a resolution change asks for, answered off the GUI thread.
#include <unistd.h>

#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "PanelTestUtil.h"
#include "devemu/DevEmuFixture.h"
#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_TCPLink.h"
#include "log/Log.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "services/DeviceLinkOpen.h"
#include "services/TaskRecords.h"
#include "support/KnownLogLines.h"
#include "widgets/QYNComboBox.h"

namespace {

// Drives DeviceCodeConfigDlg's static link calls (getApi, CreateDevice, linkRoad) and a live panel
// against one emulated device, then checks the result codes, the lines in the log file and the
// device's transcript. The EncodingLink fixture points the log at a temporary folder for each
// test, starts the device and builds task records from its configuration. LinkFailures injects a
// fault on the binary road for chosen connection attempts. shortTimings keeps the connect,
// greeting and device waits short, so refused or silent addresses fail within seconds. The
// resolution test joins the panel's bit-rate signal to a worker thread whose answer is queued back
// to the panel.
CodeConfigLinkTimings shortTimings() {
    CodeConfigLinkTimings t;
    t.connectMs = 1000;
    t.greetingMs = 400;
    t.device.loginAnswerMs = 3000;
    t.device.tunnelWaitMs = 3000;
    t.device.releaseWaitMs = 3000;
    return t;
}

// An address on loopback that nothing listens on: connects are refused.
std::string unboundAddress() {
    return "127.3." + std::to_string((::getpid() >> 8) & 0xFF) + "." +
           std::to_string((::getpid() & 0xFF) | 1);
}

class EncodingLink : public devemu::DevEmuFixture {
protected:
    static void SetUpTestSuite() { paneltest::loadKeys(); }
    void SetUp() override {
        // The folder name holds the pid and the test's name, so each process and each test writes
        // its own log; remove_all first drops what an earlier run left behind.
        logDir_ = std::filesystem::temp_directory_path() /
                  ("qyn-panels-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(logDir_);
        GetLogInstance()->SetLogFolder(logDir_.string());
        GetLogInstance()->SetLevel(1);
        // device_ points into the fleet that the base fixture owns, so it is only valid until that
        // fixture's TearDown.
        device_ = startFleet({device(0)}).devices()[0];
    }
    void TearDown() override {
        // The base TearDown runs before the log folder is detached and removed; the error_code
        // overload keeps a failed removal from throwing.
        devemu::DevEmuFixture::TearDown();
        GetLogInstance()->SetLogFolder("");
        std::error_code ec;
        std::filesystem::remove_all(logDir_, ec);
    }
    // Takes the device's mac, ip, ports and credentials; only ip2 comes from the caller, so a test
    // can make that address the unbound one or the device's own.
    DEVICE_TASK_INFO task(const std::string& ip2) {
        DEVICE_TASK_INFO t;
        qyn::setField(t.mac, device_->mac());
        qyn::setField(t.ip, device_->config().ip);
        qyn::setField(t.ip2, ip2);
        t.dataPort = device_->dataPort();
        t.httpPort = device_->httpPort();
        qyn::setField(t.user, device_->config().user);
        qyn::setField(t.password, device_->config().password);
        return t;
    }
    // The file is reopened on each call, so it counts every line written so far that holds both
    // the tag (level 3 gives " L3 ") and the text.
    int logCount(int level, const std::string& text) {
        int n = 0;
        std::ifstream in(GetLogInstance()->CurrentFile());
        const std::string tag = " L" + std::to_string(level) + " ";
        for (std::string l; std::getline(in, l);) {
            if (l.find(tag) != std::string::npos && l.find(text) != std::string::npos) ++n;
        }
        return n;
    }
    // Counts this device's transcript entries that match the prefix; a test compares the count
    // before and after a step to see how many requests reached the device.
    std::size_t calls(const std::string& prefix) {
        return fleet().transcript().count(device_->mac(), prefix);
    }

    std::filesystem::path logDir_;
    devemu::EmulatedDevice* device_ = nullptr;
};

// ip2 is refused, so the link falls back to the device's ip and getApi returns 3 with the list;
// the log should hold exactly one panel-source line, the connect failure, and no log-in failure,
// and the device should see exactly one login.
TEST_F(EncodingLink, SecondAddressRefusedThenFirstAnswers) {
    DEVICE_TASK_INFO t = task(unboundAddress());
    t.body = TaskBody::FromText("streamId=1&resolution=1280x720&encodeType=H264");
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(DeviceCodeConfigDlg::getApi(t, "GetBitRateLists", answer, length, shortTimings()), 3);
    EXPECT_NE(answer.find("<item>512</item>"), std::string::npos);
    EXPECT_EQ(logCount(3, " gui\\DeviceCodeConfigDlg:"), 1);
    EXPECT_EQ(logCount(3, "DeviceCodeConfigDlg::CreateDevice: connect failed"), 1);
    EXPECT_EQ(logCount(3, "login failed"), 0);
    EXPECT_EQ(calls("login"), 1u);
}

// One injected fault, how many connection attempts get it, and the expected CreateDevice result
// and counts of level-3 connect-failed and login-failed lines.
struct FailCase {
    const char* name;
    devemu::Fault fault;
    int attempts;  // how many connections get the fault
    int result;
    int connectLines;
    int loginLines;
};

class LinkFailures : public EncodingLink, public ::testing::WithParamInterface<FailCase> {};

TEST_P(LinkFailures, ResultLogAndNothingLeft) {
    const FailCase& c = GetParam();
    // Attempts are numbered from 1; no_greeting faults attempts 1 and 2, so both tried addresses
    // fail and two connect-failed lines appear.
    for (int a = 1; a <= c.attempts; ++a)
        device_->faults().onAttempt(devemu::Road::Binary, a, c.fault);
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    DeviceCodeConfigDlg::Greeting greeting{};
    // Starts at -7, a value no case expects, so the check proves that CreateDevice wrote the
    // result.
    int result = -7;
    EXPECT_FALSE(DeviceCodeConfigDlg::CreateDevice(device, link, task(device_->config().ip2),
                                                   result, greeting, shortTimings()));
    EXPECT_EQ(result, c.result);
    // Every failing case must leave neither a device nor a link behind.
    EXPECT_EQ(device, nullptr);
    EXPECT_FALSE(link);
    EXPECT_EQ(logCount(3, "connect failed"), c.connectLines);
    EXPECT_EQ(logCount(3, "login failed"), c.loginLines);
}

// Cases are named by their name field. Two silent greetings give result 5, with two connect-failed
// lines and no login-failed line.
INSTANTIATE_TEST_SUITE_P(
    Faults, LinkFailures,
    // The device's codes 2 and 3 reach the client as log-in errors 1 (wrong
    // user or password) and 6 (too many users).
    ::testing::Values(FailCase{"login_error_1", {devemu::FaultKind::LoginError, 2, 0}, 1, 6, 0, 1},
                      FailCase{"login_error_6", {devemu::FaultKind::LoginError, 3, 0}, 1, 7, 0, 1},
                      FailCase{"no_greeting", {devemu::FaultKind::NoGreeting, 0, 0}, 2, 5, 2, 0}),
    [](const auto& i) { return std::string(i.param.name); });

// The link road's lines, the window's password check (which takes the same
// road) included, carry the panel's known source and the road's name.
TEST_F(EncodingLink, LinkLinesCarryThePanelsKnownSourceAndName) {
    const std::string mac = device_->mac();
    // Neither address answers.
    DEVICE_TASK_INFO lost = task(unboundAddress());
    // ip and ip2 get the same unbound address, so both tries are refused and getApi returns 5.
    qyn::setField(lost.ip, unboundAddress());
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(DeviceCodeConfigDlg::getApi(lost, "GetBitRateLists", answer, length, shortTimings()),
              5);
    // The password check with a wrong password.
    DEVICE_TASK_INFO wrong = task(device_->config().ip2);
    qyn::setField(wrong.password, "Wrong#Pass#26");
    const CodeConfigLinkTimings timings = shortTimings();
    // The password check goes through the road linkRoad builds from the same timings, so its log
    // lines come from the same source; the wrong password gives 6.
    EXPECT_EQ(qyn::checkDeviceLogin(wrong, DeviceCodeConfigDlg::linkRoad(timings), timings.device),
              6);

    // The log is read once, after both calls, so the lines of both are counted together.
    std::vector<std::string> lines;
    {
        std::ifstream in(GetLogInstance()->CurrentFile());
        for (std::string l; std::getline(in, l);) lines.push_back(l);
    }
    const struct {
        std::string text;  // a '*' at the end: the start of the text
        int count;
    } expected[] = {
        {"connect failed *", 2},
        // The address tried second, whichever answered.
        {"login failed 1, mac: " + mac + ", ip: " + device_->config().ip + ":" +
             std::to_string(device_->dataPort()),
         1},
    };
    // knownLogLines keeps the level-3 lines that carry the panel's source and the CreateDevice
    // name and match the text; a failing count prints the text it was looking for.
    for (const auto& e : expected) {
        EXPECT_EQ(
            static_cast<int>(qyntest::knownLogLines(lines, 3, "gui\\DeviceCodeConfigDlg",
                                                    "DeviceCodeConfigDlg::CreateDevice", e.text)
                                 .size()),
            e.count)
            << e.text;
    }
    // Every line must name its source in the known form; a " panels/" path in any line fails.
    for (const std::string& l : lines) EXPECT_EQ(l.find(" panels/"), std::string::npos) << l;
}

TEST_F(EncodingLink, ResolutionChangeAsksTheDevice) {
    std::string caps, config;
    std::uint32_t n = 0;
    DEVICE_TASK_INFO t = task(device_->config().ip2);
    // Caps and config are fetched from the device first, as the window does; 3 is the answered
    // result.
    ASSERT_EQ(DeviceCodeConfigDlg::getApi(t, "GetStreamCaps", caps, n, shortTimings()), 3);
    ASSERT_EQ(DeviceCodeConfigDlg::getApi(t, "GetVideoStreamConfig", config, n, shortTimings()), 3);

    // The panel gets the device's record as CONFIG_INFO, from which bitRateRequest later builds
    // the task it asks with.
    DeviceCodeConfigDlg panel;
    panel.setLinkTimings(shortTimings());
    CONFIG_INFO job;
    qyn::setField(job.ip2, device_->config().ip2);
    qyn::setField(job.ip, device_->config().ip);
    job.dataPort = device_->dataPort();
    job.httpPort = device_->httpPort();
    qyn::setField(job.user, device_->config().user);
    qyn::setField(job.password, device_->config().password);
    panel.setDeviceItem(job);
    ASSERT_TRUE(panel.parseStreamCaps(caps));
    ASSERT_TRUE(panel.parseStreamConfig(config));

    // Widgets are found by their name plus the row number, so "resolution0" and "bitRate0" belong
    // to row 0.
    auto* resolution = panel.findChild<QYNComboBox*>("resolution0");
    auto* rate = panel.findChild<QYNComboBox*>("bitRate0");
    ASSERT_EQ(resolution->itemText(1), QStringLiteral("1280x720"));
    ASSERT_EQ(rate->currentText(), QStringLiteral("4096"));
    // The panel only asks; the answer comes from another thread, as the
    // window's worker gives it.
    std::thread asker;
    // The slot runs during onResolutionChanged on this same thread, so asker already holds a
    // thread by the time of the join.
    QObject::connect(
        &panel, &DeviceCodeConfigDlg::sig_queryBitRates, &panel, [&](int row, quint64 serial) {
            auto request = std::make_shared<DEVICE_TASK_INFO>();
            ASSERT_TRUE(panel.bitRateRequest(row, *request));
            // The request is shared into the thread, so it outlives the slot's stack frame; row
            // and serial travel back unchanged.
            asker = std::thread([&panel, row, serial, request] {
                std::string answer;
                std::uint32_t length = 0;
                const int rc = DeviceCodeConfigDlg::getApi(*request, "GetBitRateLists", answer,
                                                           length, shortTimings());
                // Queued, applyBitRates runs on the panel's thread only once the event loop runs,
                // which qWaitFor does; the answer is cut to the reported length.
                QMetaObject::invokeMethod(
                    &panel,
                    [&panel, row, serial, rc, answer, length] {
                        panel.applyBitRates(row, serial, rc,
                                            std::string_view(answer).substr(0, length));
                    },
                    Qt::QueuedConnection);
            });
        });
    // The count is taken first so that exactly one new bit-rate request can be shown.
    const std::size_t before = calls("tunnel GetBitRateLists");
    resolution->setCurrentIndex(1);
    panel.onResolutionChanged(0, 1);
    // The list is emptied as soon as the query goes out, before any answer is applied.
    EXPECT_EQ(rate->count(), 0) << "emptied until the answer";
    asker.join();
    EXPECT_EQ(calls("tunnel GetBitRateLists"), before + 1);
    // qWaitFor spins the event loop, which delivers the queued applyBitRates call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rate->count() > 0; }));
    QStringList offered;
    for (int i = 0; i < rate->count(); ++i) offered << rate->itemText(i);
    EXPECT_EQ(offered, QStringList({"512", "1024", "2048", "4096"}));
    // 4096 stays chosen because the new list offers it.
    EXPECT_EQ(rate->currentText(), QStringLiteral("4096"));
    // The query text went as the body.
    const auto entries = fleet().transcript().entriesFor(device_->mac());
    EXPECT_EQ(entries.back().request, "tunnel GetBitRateLists");
    // Row 0 is stream id 1 at 1280x720 with H264, so the body's length equals that query's size.
    EXPECT_EQ(entries.back().bodyLength,
              static_cast<long>(DeviceCodeConfigDlg::bitRateQuery(1, "1280x720", "H264").size()));
}

}  // namespace
