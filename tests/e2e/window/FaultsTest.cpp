// The settings, activation and export roads through the tool's window when a
// device answers with an error, is down, refuses the log-in, or the user
// refuses or cancels: what each row and box shows, and what each device keeps.
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QSlider>
#include <QTabBar>

#include <pugixml.hpp>

#include <cstring>
#include <map>
#include <sstream>

#include "WindowSuite.h"
#include "app/window/StoredPassword.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "services/TaskRecords.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/QYNLineEdit.h"

namespace windowsuite {
namespace {

const char kDefaultPassword[] = "907318";  // the tool's default device password

std::string raw(const pugi::xml_node& n) {
    std::ostringstream out;
    n.print(out, "", pugi::format_raw);
    return out.str();
}

// Every section of the sent document (its enumerations aside) is what the
// stored one holds.
void expectStored(const std::string& storedText, const pugi::xml_document& sent,
                  const std::string& mac) {
    pugi::xml_document stored;
    ASSERT_TRUE(stored.load_string(storedText.c_str())) << mac;
    for (auto sec : sent.child("config").children()) {
        if (sec.type() != pugi::node_element || std::string(sec.name()) == "types") continue;
        EXPECT_EQ(raw(stored.child("config").child(sec.name())), raw(sec))
            << mac << " " << sec.name();
    }
}

// A device that stops answering stays listed for this long, so that a row
// outlives its device's power cut for the whole case.
class ListedWhileSilent {
public:
    ListedWhileSilent() { EXPECT_TRUE(GetAppIni().SetInt(L"GoneTimeoutSec", 600, L"Search")); }
    ~ListedWhileSilent() { EXPECT_TRUE(GetAppIni().SetInt(L"GoneTimeoutSec", 0, L"Search")); }
};

// Root writes into any folder; without CAP_DAC_OVERRIDE on this thread (the
// one the export writes on) a folder's mode holds for it too.
class FolderModesHold {
public:
    FolderModesHold() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &m_header, m_saved) != 0) return;
        __user_cap_data_struct reduced[2];
        std::memcpy(reduced, m_saved, sizeof reduced);
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &m_header, reduced) == 0;
    }
    ~FolderModesHold() {
        if (m_dropped) ::syscall(SYS_capset, &m_header, m_saved);
    }
    FolderModesHold(const FolderModesHold&) = delete;
    FolderModesHold& operator=(const FolderModesHold&) = delete;

private:
    __user_cap_header_struct m_header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2]{};
    bool m_dropped = false;
};

class Faults : public WindowSuite {
protected:
    std::string explain(const std::string& mac) const {
        return text(mac, COL_EXPLAIN).toStdString();
    }
    std::vector<devemu::TranscriptEntry> entries(const std::string& mac) {
        return fleet().transcript().entriesFor(mac);
    }
    // What reached the device over its data port (the search's own datagrams
    // go on meanwhile).
    size_t linkRequests(const std::string& mac) {
        size_t n = 0;
        for (const auto& e : entries(mac)) n += e.road == "binary";
        return n;
    }
    // Requests for an API, on the binary tunnel or over HTTP.
    size_t count(const std::string& mac, const std::string& api, int result = -1) {
        size_t n = 0;
        for (const auto& e : entries(mac)) {
            const bool named = e.request == "tunnel " + api || e.request == "POST " + api ||
                               e.request == "GET " + api;
            if (named && (result < 0 || e.result == result)) ++n;
        }
        return n;
    }
    // The panel's device password field.
    static QLineEdit* passwordEdit(QWidget* panel) {
        for (const char* name : {"password", "editPassword"}) {
            if (auto* e = panel->findChild<QLineEdit*>(QLatin1String(name))) return e;
        }
        for (auto* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password) return e;
        }
        return nullptr;
    }
    static void press(QWidget* panel, const char* button) {
        auto* b = panel->findChild<QAbstractButton*>(QLatin1String(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
};

// The encoding tab's streams, filled from a device's answer or emptied.
bool streamsFilled(QWidget* panel) {
    auto* resolution = panel->findChild<QComboBox*>(QStringLiteral("resolution0"));
    return resolution && resolution->count() > 0;
}
bool imageSetEnabled(Velmora_Tool& window) {
    auto* set = window.settingsPanel(4)->findChild<QAbstractButton*>(QStringLiteral("btnSet"));
    return set && set->isEnabled();
}

// The check-box click reads the top checked camera's configuration into the
// encoding panel: a tunnel answer 500 or a device without power empties it
// again. Set then writes to each device: one stores the panel's document,
// the erring one keeps its own, the dead one cannot be reached.
TEST_F(Faults, EncodingFetchAndSetMeetATunnel500AndADeviceDown) {
    ListedWhileSilent listed;
    devemu::DeviceConfig cam;
    cam.password = kDefaultPassword;  // the fetch logs in with the stored credentials
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    const auto devices = fl.devices();
    devemu::EmulatedDevice& good = *devices[0];
    devemu::EmulatedDevice& erring = *devices[1];
    devemu::EmulatedDevice& dead = *devices[2];
    erring.faults().always(devemu::Road::Binary, {devemu::FaultKind::TunnelStatus, 500});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    QWidget* panel = chooseTab(2);
    typeInto(passwordEdit(panel), QString::fromLatin1(kDefaultPassword));
    // Descending addresses: the dead and the erring camera above the good one.
    clickHeader(COL_IP);
    ASSERT_EQ(column(COL_MAC).first().toStdString(), dead.mac());

    clickCheck(good.mac());
    ASSERT_TRUE(waitUntil([&] { return streamsFilled(panel) && imageSetEnabled(*m_window); }));

    // The erring camera is now the top checked one: its read fails.
    const size_t capsAsked = count(erring.mac(), "GetStreamCaps");
    clickCheck(erring.mac());
    ASSERT_TRUE(waitUntil([&] { return !streamsFilled(panel); }));
    EXPECT_GT(count(erring.mac(), "GetStreamCaps", 500), capsAsked);
    EXPECT_FALSE(imageSetEnabled(*m_window));
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));

    clickCheck(erring.mac(), Qt::Unchecked);
    ASSERT_TRUE(waitUntil([&] { return streamsFilled(panel) && imageSetEnabled(*m_window); }));

    // Power cut: the row stays, the device is gone from its ports.
    dead.powerOff();
    clickCheck(dead.mac());
    ASSERT_TRUE(waitUntil([&] { return !streamsFilled(panel); }));
    EXPECT_FALSE(imageSetEnabled(*m_window));
    // The read's failure leaves the row as it was; a click on the row
    // itself previews it, which tells why.
    EXPECT_TRUE(text(dead.mac(), COL_EXPLAIN).isEmpty());
    EXPECT_TRUE(icon(dead.mac()).isEmpty());
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    clickRow(dead.mac());
    ASSERT_TRUE(waitUntil([&] { return explain(dead.mac()) == "IDCS_CONNECT_FAIL"; }))
        << explain(dead.mac());
    EXPECT_EQ(icon(dead.mac()), kFail);
    EXPECT_EQ(m_window->previewMessageLabel()->text().toStdString(), "IDCS_CONNECT_FAIL");
    EXPECT_TRUE(m_window->previewedMac().isEmpty());
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));

    // Ascending: the good camera on top reads the panel full again.
    clickHeader(COL_IP);
    ASSERT_EQ(column(COL_MAC).first().toStdString(), good.mac());
    const size_t imageAsked = count(good.mac(), "GetImageConfig");
    clickCheck(erring.mac());
    ASSERT_TRUE(waitUntil([&] {
        return count(good.mac(), "GetImageConfig") > imageAsked && streamsFilled(panel) &&
               imageSetEnabled(*m_window);
    }));
    ASSERT_TRUE(m_window->sameButton()->isEnabled());

    std::map<std::string, std::string> before;
    for (auto* d : devices) before[d->mac()] = d->state().documents["GetVideoStreamConfig"];
    press(panel, "set");
    ASSERT_TRUE(waitUntil([&] {
        return explain(good.mac()) == "IDCS_SUCCESS_SET" &&
               explain(erring.mac()) == "IDCS_CONFIG_SET_FAIL" &&
               explain(dead.mac()) == "IDCS_CONNECT_FAIL";
    })) << explain(good.mac())
        << " " << explain(erring.mac()) << " " << explain(dead.mac());
    EXPECT_EQ(icon(good.mac()), kSuccess);
    EXPECT_EQ(explain(good.mac()), "IDCS_SUCCESS_SET");
    EXPECT_EQ(count(good.mac(), "SetVideoStreamConfig", 200), 1u);
    TaskBody body;
    int length = 0;
    static_cast<DeviceCodeConfigDlg*>(panel)->buildStreamConfigXml(body, length);
    pugi::xml_document sent;
    ASSERT_TRUE(sent.load_string(std::string(body.text()).c_str()));
    expectStored(good.state().documents["GetVideoStreamConfig"], sent, good.mac());

    // Answered 500 twice (the write is tried again once): nothing stored.
    EXPECT_EQ(icon(erring.mac()), kFail);
    EXPECT_EQ(explain(erring.mac()), "IDCS_CONFIG_SET_FAIL");
    EXPECT_EQ(count(erring.mac(), "SetVideoStreamConfig", 500), 2u);
    EXPECT_EQ(erring.state().documents["GetVideoStreamConfig"], before[erring.mac()]);

    EXPECT_EQ(icon(dead.mac()), kFail);
    EXPECT_EQ(explain(dead.mac()), "IDCS_CONNECT_FAIL");
    EXPECT_EQ(count(dead.mac(), "SetVideoStreamConfig"), 0u);
    EXPECT_EQ(dead.state().documents["GetVideoStreamConfig"], before[dead.mac()]);
}

// HTTP 500 from one camera of three: its image configuration cannot even be
// read, so nothing is written to it; the others store the panel's document.
TEST_F(Faults, ImageBatchWithOneCameraAnsweringHttp500) {
    devemu::DeviceConfig cam;
    cam.password = kDefaultPassword;
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, cam)});
    const auto devices = fl.devices();
    devemu::EmulatedDevice& erring = *devices[1];
    erring.faults().always(devemu::Road::Http, {devemu::FaultKind::HttpStatus, 500});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    QWidget* panel = chooseTab(4);
    for (auto* d : devices) clickCheck(d->mac());
    ASSERT_TRUE(waitUntil([&] { return imageSetEnabled(*m_window); }));
    // A value the devices do not hold yet.
    auto* red = panel->findChild<QSlider*>(QStringLiteral("sliderRed"));
    ASSERT_NE(red, nullptr);
    QTest::keyClick(red, red->value() == red->maximum() ? Qt::Key_Home : Qt::Key_End);
    typeInto(passwordEdit(panel), QString::fromLatin1(kDefaultPassword));
    std::map<std::string, std::string> before;
    for (auto* d : devices) before[d->mac()] = d->state().documents["GetImageConfig"];
    press(panel, "btnSet");
    std::vector<std::string> macs;
    for (auto* d : devices) macs.push_back(d->mac());
    ASSERT_TRUE(rowsDone(macs));

    std::unique_ptr<char[]> buffer;
    int length = 0;
    static_cast<DevicePicParamDlg*>(panel)->buildImageXml(buffer, length);
    pugi::xml_document sent;
    ASSERT_TRUE(sent.load_string(buffer.get()));
    for (auto* d : devices) {
        if (d == &erring) continue;
        EXPECT_EQ(icon(d->mac()), kSuccess) << d->mac();
        EXPECT_EQ(explain(d->mac()), "IDCS_SUCCESS_SET") << d->mac();
        EXPECT_NE(d->state().documents["GetImageConfig"], before[d->mac()]) << d->mac();
        expectStored(d->state().documents["GetImageConfig"], sent, d->mac());
    }
    EXPECT_EQ(icon(erring.mac()), kFail);
    EXPECT_EQ(explain(erring.mac()), "IDCS_CONFIG_GET_FAIL");
    EXPECT_GT(count(erring.mac(), "GetImageConfig", 500), 0u);
    EXPECT_EQ(count(erring.mac(), "SetImageConfig"), 0u);
    EXPECT_EQ(erring.state().documents["GetImageConfig"], before[erring.mac()]);
}

// The OSD panel refuses a checked name box with an empty name before any job
// exists; the next Set, with a name, is the first request the devices get.
// The date-and-time batch applies no activation rule: an unactivated 5.1.0
// camera is sent its time, where the OSD batch refused it.
TEST_F(Faults, OsdEmptyNameIsRefusedAndDateAndTimeReachesAnUnactivatedCamera) {
    devemu::DeviceConfig unactivated;
    unactivated.softwareVer = "5.1.0";
    unactivated.activated = false;
    auto& fl = startDevices({device(0), device(1), device(2, unactivated)});
    const auto devices = fl.devices();
    const std::string fresh = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    std::vector<std::string> macs;
    for (auto* d : devices) {
        macs.push_back(d->mac());
        clickCheck(d->mac());
    }

    QWidget* panel = chooseTab(6);
    press(panel, "checkName");
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("editName"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->isEnabled());
    ASSERT_TRUE(name->text().isEmpty());
    typeInto(passwordEdit(panel), QStringLiteral("Admin12345"));
    {
        qyntest::ModalDriver driver;
        driver.next([](QWidget* modal) {
            const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
            EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
            EXPECT_EQ(v.icon, QStringLiteral(":/skin/Error.png"));
            EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_DEVICENAME_EMPTY")});
            shoot(modal, QStringLiteral("osd_empty_name"));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        press(panel, "btnSet");
        ASSERT_TRUE(driver.waitHandled());
    }
    for (const auto& mac : macs) {
        EXPECT_TRUE(icon(mac).isEmpty()) << mac;
        EXPECT_TRUE(text(mac, COL_EXPLAIN).isEmpty()) << mac;
    }

    // The sentinel: a named Set; each activated camera gets its first
    // OSD request now, the unactivated one none.
    typeInto(name, QStringLiteral("Gate 7"));
    press(panel, "btnSet");
    ASSERT_TRUE(rowsDone(macs));
    for (auto* d : {devices[0], devices[1]}) {
        EXPECT_EQ(explain(d->mac()), "IDCS_SUCCESS_SET") << d->mac();
        EXPECT_EQ(count(d->mac(), "SetImageOsdConfig"), 1u) << d->mac();
        EXPECT_NE(d->state().documents["GetImageOsdConfig"].find("<![CDATA[Gate 7]]>"),
                  std::string::npos);
    }
    EXPECT_EQ(icon(fresh), kFail);
    EXPECT_EQ(explain(fresh), "IDCS_DEVICE_NOT_ACTIVATED");
    EXPECT_EQ(count(fresh, "SetImageOsdConfig"), 0u);

    panel = chooseTab(7);
    typeInto(passwordEdit(panel), QStringLiteral("Admin12345"));
    const size_t freshSeen = linkRequests(fresh);
    {
        qyntest::ModalDriver driver;
        driver.next([](QWidget* modal) {
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Yes));
        });
        press(panel, "btnSet");
        ASSERT_TRUE(driver.waitHandled());
    }
    ASSERT_TRUE(rowsDone(macs));
    for (auto* d : {devices[0], devices[1]}) {
        EXPECT_EQ(icon(d->mac()), kSuccess) << d->mac();
        EXPECT_EQ(explain(d->mac()), "IDCS_SUCCESS_SET") << d->mac();
        EXPECT_EQ(count(d->mac(), "SetDateAndTime", 200), 1u) << d->mac();
    }
    // Not refused by the window: the request goes out, and the device, which
    // has no password before its activation, refuses the log-in.
    EXPECT_EQ(icon(fresh), kFail);
    EXPECT_EQ(explain(fresh), "IDCS_USERPWD_ERROR");
    EXPECT_GT(linkRequests(fresh), freshSeen) << "its log-in was tried";
    EXPECT_EQ(count(fresh, "SetDateAndTime"), 0u);
    EXPECT_FALSE(devices[2]->state().activated);
}

// Passwords: the thread takes the rows in order; an unactivated 5.1.0 camera
// in the middle is marked once and skipped, a camera that refuses the log-in
// keeps its password, and the rows after both are still changed.
TEST_F(Faults, PasswordBatchPastAnUnactivatedAndALockedCamera) {
    devemu::DeviceConfig unactivated;
    unactivated.softwareVer = "5.1.0";
    unactivated.activated = false;
    devemu::DeviceConfig locked;
    locked.password = "Other12345";
    auto& fl = startDevices({device(0), device(1, unactivated), device(2, locked), device(3)});
    const auto devices = fl.devices();
    const std::string first = devices[0]->mac(), fresh = devices[1]->mac(),
                      lockedMac = devices[2]->mac(), last = devices[3]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 4; }));
    clickHeader(COL_IP);
    clickHeader(COL_IP);
    ASSERT_EQ(column(COL_MAC),
              (QStringList{QString::fromStdString(first), QString::fromStdString(fresh),
                           QString::fromStdString(lockedMac), QString::fromStdString(last)}));
    for (auto* d : devices) clickCheck(d->mac());

    QWidget* panel = chooseTab(3);
    typeInto(passwordEdit(panel), QStringLiteral("Admin12345"));
    typeNewPassword(panel, QStringLiteral("Abcdef12#"));

    // Every text the unactivated row shows from the Set on.
    QStringList freshTexts;
    QTreeWidgetItem* freshRow = row(fresh);
    ASSERT_NE(freshRow, nullptr);
    const QMetaObject::Connection watch = QObject::connect(
        m_window->deviceTree()->model(), &QAbstractItemModel::dataChanged,
        [&](const QModelIndex& from, const QModelIndex& to) {
            const QModelIndex at = m_window->deviceTree()->indexFromItem(freshRow, COL_EXPLAIN);
            if (at.row() < from.row() || at.row() > to.row() || at.column() < from.column() ||
                at.column() > to.column()) {
                return;
            }
            if (!freshRow->text(COL_EXPLAIN).isEmpty()) freshTexts << freshRow->text(COL_EXPLAIN);
        });
    const size_t freshRequests = linkRequests(fresh);
    press(panel, "set");
    // The last row's password change is the batch's last result.
    ASSERT_TRUE(waitUntil([&] {
        return devices[3]->state().password == "Abcdef12#" && explain(last) == "IDCS_SUCCESS_SET";
    }));
    QCoreApplication::processEvents();
    QObject::disconnect(watch);

    for (const std::string& mac : {first, last}) {
        EXPECT_EQ(icon(mac), kSuccess) << mac;
        EXPECT_EQ(explain(mac), "IDCS_SUCCESS_SET") << mac;
    }
    EXPECT_EQ(devices[0]->state().password, "Abcdef12#");

    // Queued, then refused: one result, nothing after it.
    EXPECT_EQ(freshTexts.join(' ').toStdString(), "IDCS_SETTING IDCS_DEVICE_NOT_ACTIVATED");
    EXPECT_EQ(icon(fresh), kFail);
    EXPECT_EQ(linkRequests(fresh), freshRequests) << "nothing reached it";
    EXPECT_EQ(count(fresh, "ModifyIntegrateUser"), 0u);
    EXPECT_EQ(count(fresh, "ModifyPassword"), 0u);

    EXPECT_EQ(icon(lockedMac), kFail);
    EXPECT_EQ(explain(lockedMac), "IDCS_USERPWD_ERROR");
    EXPECT_EQ(devices[2]->state().password, "Other12345");
    EXPECT_EQ(count(lockedMac, "ModifyIntegrateUser"), 0u);
    EXPECT_EQ(count(lockedMac, "ModifyPassword"), 0u);
    bool wrong = false;
    for (const auto& e : entries(lockedMac)) wrong = wrong || e.credentials == "wrong";
    EXPECT_TRUE(wrong);
}

std::string otherQuestions() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><config version=\"1.0\"><types>"
           "<questionType><enum value=\"Name of your first pet?\">4</enum>"
           "<enum value=\"Your favourite book?\">5</enum>"
           "<enum value=\"Street you grew up in?\">6</enum></questionType></types>"
           "<securityQuestion><question type=\"list\" count=\"3\">"
           "<item><questionID>4</questionID><answer><![CDATA[]]></answer></item>"
           "<item><questionID>5</questionID><answer><![CDATA[]]></answer></item>"
           "<item><questionID>6</questionID><answer><![CDATA[]]></answer></item>"
           "</question></securityQuestion></config>";
}

// Two cameras activated with different question lists: the second one's
// answer write meets 500, so the box says some failed; both stay activated.
// A later run whose dialog is closed writes no answer at all and shows no box.
TEST_F(Faults, SecurityAnswerWrite500AndACancelledDialog) {
    devemu::DeviceConfig fresh;
    fresh.activated = false;
    devemu::DeviceConfig other = fresh;
    other.documents["GetSecurityQuestion"] = otherQuestions();
    auto& fl = startDevices({device(0, fresh), device(1, other), device(2, fresh)});
    const auto devices = fl.devices();
    devemu::EmulatedDevice& answered = *devices[0];
    devemu::EmulatedDevice& erring = *devices[1];
    devemu::EmulatedDevice& cancelled = *devices[2];
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    clickHeader(COL_IP);
    clickHeader(COL_IP);  // ascending: the activation's order is the rows'
    clickCheck(answered.mac());
    clickCheck(erring.mac());
    QWidget* panel = chooseTab(8);
    typeNewPassword(panel, QStringLiteral("Abcdef1!"));

    auto answer = [](QWidget* modal, const QString& prefix) {
        const auto edits = modal->findChildren<QLineEdit*>(QStringLiteral("answer"));
        EXPECT_EQ(edits.size(), 3);
        for (int i = 0; i < edits.size(); ++i) typeInto(edits[i], prefix + QString::number(i + 1));
    };
    {
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            const auto lists = modal->findChildren<QComboBox*>(QStringLiteral("question_list"));
            ASSERT_FALSE(lists.isEmpty());
            EXPECT_EQ(lists[0]->itemData(0).toInt(), 1);
            answer(modal, QStringLiteral("first "));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([&](QWidget* modal) {
            // Another list: asked again. The device fails from here on.
            const auto lists = modal->findChildren<QComboBox*>(QStringLiteral("question_list"));
            ASSERT_FALSE(lists.isEmpty());
            EXPECT_EQ(lists[0]->itemData(0).toInt(), 4);
            erring.faults().always(devemu::Road::Http, {devemu::FaultKind::HttpStatus, 500});
            answer(modal, QStringLiteral("second "));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->windowTitle(), QStringLiteral("IDCS_SECURITY_QUESTION"));
            EXPECT_EQ(box->text(), QStringLiteral("IDCS_SECURITY_QUESTION_SET_PARTIAL_FAIL"));
            EXPECT_EQ(box->icon(), QMessageBox::Warning);
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
        press(panel, "activate");
        ASSERT_TRUE(driver.waitHandled());
    }
    for (auto* d : {&answered, &erring}) {
        EXPECT_TRUE(d->state().activated) << d->mac();
        EXPECT_EQ(d->state().password, "Abcdef1!") << d->mac();
        ASSERT_TRUE(waitUntil([&] {
            return text(d->mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
        })) << d->mac();
    }
    const auto stored = answered.state().securityAnswers;
    ASSERT_EQ(stored.size(), 3u);
    for (size_t i = 0; i < stored.size(); ++i) {
        EXPECT_EQ(stored[i].first, static_cast<int>(i + 1));
        EXPECT_EQ(stored[i].second, "first " + std::to_string(i + 1));
    }
    EXPECT_TRUE(erring.state().securityAnswers.empty());
    EXPECT_EQ(count(erring.mac(), "SetSecurityQuestion", 500), 1u);
    EXPECT_FALSE(cancelled.state().activated) << "not checked, not touched";

    // Second run, one camera; the dialog is closed instead of answered.
    clickCheck(answered.mac(), Qt::Unchecked);
    clickCheck(erring.mac(), Qt::Unchecked);
    clickCheck(cancelled.mac());
    {
        qyntest::ModalDriver driver;
        driver.next([](QWidget* modal) {
            EXPECT_FALSE(modal->findChildren<QLineEdit*>(QStringLiteral("answer")).isEmpty());
            modal->close();
        });
        // Only a box that must not come meets this step.
        driver.next([](QWidget* modal) {
            ADD_FAILURE() << "a box after the closed dialog: " << modal->metaObject()->className();
            modal->close();
        });
        press(panel, "activate");
        // The road's device calls wait off the GUI thread: until it ends.
        ASSERT_TRUE(waitUntil([&] { return !m_window->activationRunning(); }, 60000));
        EXPECT_EQ(driver.handledCount(), 1);
    }
    EXPECT_TRUE(cancelled.state().activated);
    EXPECT_EQ(cancelled.state().password, "Abcdef1!");
    EXPECT_TRUE(cancelled.state().securityAnswers.empty());
    EXPECT_GT(count(cancelled.mac(), "GetSecurityQuestion"), 0u);
    EXPECT_EQ(count(cancelled.mac(), "SetSecurityQuestion"), 0u);
    ASSERT_TRUE(waitUntil([&] {
        return text(cancelled.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
    }));
}

// An export into a folder the user may not write: the error box, no file,
// the folder as it was; the password stays typed and the next export, into
// a writable folder, writes every row.
TEST_F(Faults, CsvExportIntoAReadOnlyFolder) {
    startDevices({device(0), device(1)});
    const std::string kept = GetAppIni().GetStringA("DefaultExportDigest", "", "CONFIG");
    EXPECT_TRUE(GetAppIni().SetStringA(
        "DefaultExportDigest", qyn::exportPasswordDigest(QStringLiteral("Export#1")).toStdString(),
        "CONFIG"));
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    const QString folder = QDir::current().absoluteFilePath(QStringLiteral("readonly"));
    QDir(folder).removeRecursively();
    ASSERT_TRUE(QDir().mkpath(folder));
    const QByteArray old = "an earlier export\r\n";
    {
        QFile earlier(folder + QStringLiteral("/earlier.csv"));
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write(old);
    }
    ASSERT_EQ(::chmod(folder.toLocal8Bit().constData(), 0555), 0);
    typeInto(m_window->exportPasswordEdit(), QStringLiteral("Export#1"));
    {
        FolderModesHold modes;
        const QByteArray probe = (folder + QStringLiteral("/probe")).toLocal8Bit();
        const int fd = ::open(probe.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(probe.constData());
            ::chmod(folder.toLocal8Bit().constData(), 0755);
            EXPECT_TRUE(GetAppIni().SetStringA("DefaultExportDigest", kept, "CONFIG"));
            GTEST_SKIP() << "this process writes into read-only folders";
        }
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            auto* dialog = qobject_cast<QFileDialog*>(modal);
            ASSERT_NE(dialog, nullptr);
            dialog->setDirectory(folder);
            EXPECT_TRUE(qyntest::ModalDriver::acceptFileName(modal, QStringLiteral("fleet.csv")));
        });
        driver.next([](QWidget* modal) {
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Yes));
        });
        driver.next([](QWidget* modal) {
            const qyntest::MessageView v = qyntest::ModalDriver::readMessage(modal);
            EXPECT_EQ(v.title, QStringLiteral("IDCS_ERROR"));
            EXPECT_EQ(v.icon, QStringLiteral(":/skin/Error.png"));
            EXPECT_EQ(v.lines, QStringList{QStringLiteral("IDCS_FILE_OPEN_ERROR")});
            shoot(modal, QStringLiteral("export_readonly_error"));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        // Only a success box that must not follow meets this step.
        driver.next([](QWidget* modal) {
            ADD_FAILURE() << "a box after the error: " << modal->metaObject()->className();
            modal->close();
        });
        QTest::mouseClick(m_window->exportButton(), Qt::LeftButton);
        EXPECT_EQ(driver.handledCount(), 3);
    }
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System),
              QStringList{QStringLiteral("earlier.csv")});
    QFile earlier(folder + QStringLiteral("/earlier.csv"));
    ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
    EXPECT_EQ(earlier.readAll(), old);
    EXPECT_EQ(m_window->exportPasswordEdit()->text(), QStringLiteral("Export#1"));
    EXPECT_EQ(m_window->totalRows(), 2);
    ::chmod(folder.toLocal8Bit().constData(), 0755);

    // Nothing lost: the same export into a writable folder.
    const QString path = QDir::current().absoluteFilePath(QStringLiteral("after-readonly.csv"));
    QFile::remove(path);
    {
        qyntest::ModalDriver driver;
        driver.next([](QWidget* modal) {
            EXPECT_TRUE(
                qyntest::ModalDriver::acceptFileName(modal, QStringLiteral("after-readonly.csv")));
        });
        driver.next([](QWidget* modal) {
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Yes));
        });
        driver.next([](QWidget* modal) {
            EXPECT_EQ(qobject_cast<QMessageBox*>(modal)->text(), QStringLiteral("IDCS_EXPORT_SUC"));
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
        QTest::mouseClick(m_window->exportButton(), Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());
    }
    EXPECT_TRUE(GetAppIni().SetStringA("DefaultExportDigest", kept, "CONFIG"));
    QFile written(path);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count("\r\n"), 3) << "the header and two rows";
    QDir(folder).removeRecursively();
}

}  // namespace
}  // namespace windowsuite
