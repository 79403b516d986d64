// What the window leaves behind: the threads and descriptors of its roads
// once it is gone, the secrets its roads handled in the files the tool
// wrote, and the window itself after a road ran twice in a row.
#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "WindowSuite.h"
#include "app/startup/ToolMain.h"
#include "app/window/StoredPassword.h"
#include "foundation/text/Base64.h"
#include "foundation/text/Utf8.h"
#include "log/Log.h"
#include "panels/WaitDlg.h"
#include "support/KnownLogLines.h"
#include "widgets/PreviewWidget.h"
#include "widgets/QYNButton.h"
#include "widgets/QYNLabel.h"
#include "widgets/ToolButton.h"

namespace windowsuite {
namespace {

namespace fs = std::filesystem;

const char kDefaultPassword[] = "907318";  // the tool's default device password

// The process's threads (by id) and descriptors (by number, with what each
// one is open on: a socket's inode tells a new socket from an old one).
struct ProcessHandles {
    std::set<std::string> threads;
    std::map<std::string, std::string> fds;

    static ProcessHandles now() {
        ProcessHandles h;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator("/proc/self/task", ec)) {
            h.threads.insert(e.path().filename().string());
        }
        for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            const fs::path target = fs::read_symlink(e.path(), linkError);
            h.fds[e.path().filename().string()] = linkError ? "?" : target.string();
        }
        // The listing's own descriptor is gone once the loop ends.
        for (auto it = h.fds.begin(); it != h.fds.end();) {
            std::error_code gone;
            if (!fs::exists(fs::path("/proc/self/fd") / it->first, gone)) {
                it = h.fds.erase(it);
            } else {
                ++it;
            }
        }
        return h;
    }
    // What this holds that the earlier snapshot did not.
    std::string newerThan(const ProcessHandles& before) const {
        std::ostringstream out;
        for (const auto& t : threads) {
            if (before.threads.count(t)) continue;
            std::ifstream comm("/proc/self/task/" + t + "/comm");
            std::string name;
            std::getline(comm, name);
            out << "thread " << t << " (" << name << ") ";
        }
        for (const auto& [fd, target] : fds) {
            auto was = before.fds.find(fd);
            if (was == before.fds.end() || was->second != target) {
                out << "fd " << fd << " -> " << target << " ";
            }
        }
        return out.str();
    }
};

// The Base64 texts that the secret's bytes alone decide, at each of the
// three alignments it can have inside a longer Base64 text.
std::vector<std::string> base64Forms(const std::string& secret) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::string> forms;
    for (size_t lead = 0; lead < 3; ++lead) {
        const std::string bytes = std::string(lead, '\0') + secret;
        std::string all;
        for (size_t i = 0; i < bytes.size() * 8; i += 6) {
            unsigned v = 0;
            for (size_t b = i; b < i + 6; ++b) {
                const size_t byte = b / 8;
                const unsigned bit =
                    byte < bytes.size()
                        ? (static_cast<unsigned char>(bytes[byte]) >> (7 - b % 8)) & 1u
                        : 0u;
                v = (v << 1) | bit;
            }
            all += kAlphabet[v];
        }
        // Characters j cover bits 6j..6j+5: keep those wholly inside the secret.
        const size_t first = (8 * lead + 5) / 6;
        const size_t end = (8 * bytes.size()) / 6;
        if (end > first) forms.push_back(all.substr(first, end - first));
    }
    return forms;
}

std::string hexOf(const std::string& s, bool upper) {
    static const char kLower[] = "0123456789abcdef";
    static const char kUpper[] = "0123456789ABCDEF";
    const char* digits = upper ? kUpper : kLower;
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class Hygiene : public WindowSuite {
protected:
    size_t requestCount(const std::string& mac, const std::string& request) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) n += e.request == request;
        return n;
    }
    // A panel's password field: the one shown as dots that is not a new
    // password or its confirmation.
    static QLineEdit* panelPassword(QWidget* panel) {
        if (auto* named = panel->findChild<QLineEdit*>(QStringLiteral("password"))) return named;
        if (auto* named = panel->findChild<QLineEdit*>(QStringLiteral("editPassword"))) {
            return named;
        }
        for (auto* e : panel->findChildren<QLineEdit*>()) {
            if (e->echoMode() == QLineEdit::Password && e->objectName().isEmpty()) return e;
        }
        return nullptr;
    }
    static QAbstractButton* panelButton(QWidget* panel, const char* name) {
        return panel->findChild<QAbstractButton*>(QLatin1String(name));
    }
    // Clicks a row and waits for its preview's answer.
    void preview(const std::string& mac) {
        VistaTreeWidget* tree = m_window->deviceTree();
        QTreeWidgetItem* r = row(mac);
        ASSERT_NE(r, nullptr) << mac;
        tree->scrollToItem(r);
        const QRect rect = tree->visualItemRect(r);
        const int x = tree->header()->sectionViewportPosition(COL_NAME) + 5;
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, QPoint(x, rect.center().y()));
        ASSERT_TRUE(waitUntil([&] { return tree->isEnabled() && !icon(mac).isEmpty(); }))
            << mac << " " << text(mac, COL_EXPLAIN).toStdString();
    }
    void clickRefresh() {
        ToolButton* refresh = m_window->refreshButton();
        QTest::mouseClick(refresh, Qt::LeftButton, {}, QPoint(8, refresh->height() / 2));
    }
    // The time zone batch on the checked rows, with the password typed in
    // its panel; the last zone of the list when last, else the first.
    std::string runZoneBatch(const QString& password, bool last) {
        chooseTab(5);
        QWidget* panel = m_window->settingsPanel(5);
        auto* zone = panel->findChild<QComboBox*>(QStringLiteral("comboZone"));
        EXPECT_NE(zone, nullptr);
        if (!zone) return {};
        QTest::keyClick(zone, last ? Qt::Key_End : Qt::Key_Home);
        typeInto(panelPassword(panel), password);
        QTest::mouseClick(panelButton(panel, "btnSet"), Qt::LeftButton);
        return zone->currentData().toString().toStdString();
    }
    // The window takes the next road: nothing locked, no wait indicator,
    // no message left over in the preview.
    void expectUsable() {
        EXPECT_TRUE(m_window->deviceTree()->isEnabled());
        EXPECT_FALSE(m_window->operationsLocked());
        EXPECT_TRUE(m_window->allButton()->isEnabled());
        EXPECT_TRUE(m_window->refreshButton()->isEnabled());
        EXPECT_TRUE(m_window->exportButton()->isEnabled());
        EXPECT_TRUE(m_window->settingsTabs()->isEnabled());
        for (int tab = 0; tab < m_window->settingsTabs()->count(); ++tab) {
            EXPECT_TRUE(m_window->settingsPanel(tab)->isEnabled()) << tab;
        }
        VistaTreeWidget* tree = m_window->deviceTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            EXPECT_FALSE(tree->topLevelItem(i)->isDisabled()) << i;
        }
        EXPECT_FALSE(m_window->waitIndicator()->isVisible());
    }
    // The device list as the window shows it: name, address, MAC, type per row.
    QStringList listed() const {
        QStringList out;
        VistaTreeWidget* tree = m_window->deviceTree();
        for (int i = 0; i < tree->topLevelItemCount(); ++i) {
            const QTreeWidgetItem* r = tree->topLevelItem(i);
            out << QStringList{r->text(COL_NAME), r->text(COL_IP), r->text(COL_MAC),
                               r->text(COL_TYPE), r->text(COL_ACTIVATED)}
                       .join('|');
        }
        out.sort();
        return out;
    }
};

// ---------------------------------------------------------------------------
// Threads and descriptors.

// The process-wide services (search manager, device manager, upgrade service)
// live as long as the process and the window stops them when it goes (the
// search library is released, the upgrade pool keeps no thread when idle), so
// once a window is gone nothing that its roads made remains. A first window,
// which takes no road, lets Qt and the libraries make what they make once.
TEST_F(Hygiene, DestroyedWindowLeavesTheThreadsAndDescriptorsItFound) {
    devemu::DeviceConfig cam = quadrantsCamera();
    cam.password = kDefaultPassword;
    auto& fl = startDevices({device(0, cam), device(1, cam)});
    const auto devices = fl.devices();
    const std::string a = devices[0]->mac(), b = devices[1]->mac();

    // The warm-up: a window that lists the fleet and closes, no road taken.
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    closeWindow();
    const ProcessHandles before = ProcessHandles::now();

    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    // A search pass asked for, then a preview on each camera in turn.
    const size_t probes = fl.transcript().count(a, "PROBE");
    clickRefresh();
    ASSERT_TRUE(waitUntil(
        [&] { return fl.transcript().count(a, "PROBE") > probes && m_window->totalRows() == 2; }));
    for (const std::string& mac : {a, b}) {
        preview(mac);
        ASSERT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
        expectPreviewShowsQuadrants();
    }
    // A settings batch on both (the checks fetch the configuration too).
    checkOnly({a, b});
    const size_t sets = requestCount(a, "tunnel SetDateAndTime");
    runZoneBatch(QString::fromLatin1(kDefaultPassword), true);
    ASSERT_TRUE(waitUntil([&] {
        return text(a, COL_EXPLAIN) == "IDCS_SUCCESS_SET" &&
               text(b, COL_EXPLAIN) == "IDCS_SUCCESS_SET";
    }));
    EXPECT_EQ(requestCount(a, "tunnel SetDateAndTime"), sets + 1);
    closeWindow();
    ASSERT_FALSE(m_window);

    ProcessHandles after;
    const bool back = waitUntil([&] {
        after = ProcessHandles::now();
        return after.newerThan(before).empty();
    });
    EXPECT_TRUE(back) << "left by the window: " << after.newerThan(before) << " threads "
                      << before.threads.size() << " -> " << after.threads.size() << ", descriptors "
                      << before.fds.size() << " -> " << after.fds.size();
}

// ---------------------------------------------------------------------------
// Secrets in the files the tool writes.

// Writes the log where the program writes it, every level, for one test.
class LogToFolder : public qyntest::LogToFolder {
public:
    LogToFolder() : qyntest::LogToFolder(qyn::logFolder().toStdString()) {}
};

// Every road that handles a secret, then every file under the suite's
// temporary folders (the log, the program and per-user settings, the
// state and run-time folders): no secret in plain text, Base64 or hex.
TEST_F(Hygiene, NoFileTheToolWroteCarriesASecret) {
    const std::string kCurrent = "Cur#Hyg3ne51";  // the 4.0 camera's password before the batch
    const std::string kNew = "New#Hyg3ne62";      // the password batch's new password
    const std::string kActivation = "Act#Hyg3ne73";
    const std::vector<std::string> kAnswers = {"Hyg-answer-kestrel", "Hyg-answer-lantern",
                                               "Hyg-answer-quarry"};
    const std::string kLogin = "Log#Hyg3ne84";  // the stored device password
    const std::string kNet = "Net#Hyg3ne95";    // the network batch's device password
    LogToFolder log;

    devemu::DeviceConfig byDefault;
    byDefault.password = kDefaultPassword;
    devemu::DeviceConfig v4;
    v4.softwareVer = "4.0.1";
    v4.password = kCurrent;
    devemu::DeviceConfig fresh;
    fresh.activated = false;
    devemu::DeviceConfig login;
    login.password = kLogin;
    devemu::DeviceConfig net;
    net.password = kNet;
    auto& fl = startDevices(
        {device(0, byDefault), device(1, v4), device(2, fresh), device(3, login), device(4, net)});
    const auto devices = fl.devices();
    const std::string dDefault = devices[0]->mac(), dV4 = devices[1]->mac(),
                      dFresh = devices[2]->mac(), dLogin = devices[3]->mac(),
                      dNet = devices[4]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 5; }));
    // The network batch and the activation take the devices from the search
    // manager's list, which the adapter list empties once at start.

    // The preview logs in with the default password of the settings.
    preview(dDefault);
    EXPECT_EQ(text(dDefault, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(
        transcriptHas(dDefault, "binary", [](auto& e) { return e.credentials == "right"; }));

    // A settings batch with the default password typed in its panel.
    checkOnly({dDefault});
    runZoneBatch(QString::fromLatin1(kDefaultPassword), true);
    ASSERT_TRUE(waitUntil([&] { return text(dDefault, COL_EXPLAIN) == "IDCS_SUCCESS_SET"; }));

    // The password batch: the device's password, then a new one.
    checkOnly({dV4});
    chooseTab(3);
    QWidget* pwd = m_window->settingsPanel(3);
    typeInto(pwd->findChild<QLineEdit*>(QStringLiteral("user")), QStringLiteral("admin"));
    typeInto(pwd->findChild<QLineEdit*>(QStringLiteral("password")),
             QString::fromStdString(kCurrent));
    typeNewPassword(pwd, QString::fromStdString(kNew));
    QTest::mouseClick(panelButton(pwd, "set"), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return devices[1]->state().password == kNew; }))
        << text(dV4, COL_EXPLAIN).toStdString();
    ASSERT_TRUE(waitUntil([&] { return text(dV4, COL_EXPLAIN) == "IDCS_SUCCESS_SET"; }))
        << text(dV4, COL_EXPLAIN).toStdString();
    EXPECT_EQ(devices[1]->state().integratePassword, kNew);

    // The network batch: the device's password checked, then sent sealed.
    checkOnly({dNet});
    chooseTab(1);
    QWidget* netPanel = m_window->settingsPanel(1);
    QAbstractButton* automatic = nullptr;
    for (auto* b : netPanel->findChildren<QAbstractButton*>()) {
        if (b->text() == QLatin1String("IDCS_IP_AUTO")) automatic = b;
    }
    ASSERT_NE(automatic, nullptr);
    QTest::mouseClick(automatic, Qt::LeftButton, {}, QPoint(8, automatic->height() / 2));
    typeInto(panelPassword(netPanel), QString::fromStdString(kNet));
    QTest::mouseClick(panelButton(netPanel, "set"), Qt::LeftButton);
    ASSERT_TRUE(automatic->isChecked());
    // On loopback the change stops at the address check, after the password
    // was checked by a log-in; the confirmation time then judges it failed.
    ASSERT_TRUE(waitUntil([&] { return icon(dNet) == kFail; }))
        << text(dNet, COL_EXPLAIN).toStdString();
    EXPECT_TRUE(transcriptHas(
        dNet, "binary", [](auto& e) { return e.request == "login" && e.credentials == "right"; }));

    // The activation with its security answers.
    checkOnly({dFresh});
    chooseTab(8);
    QWidget* act = m_window->settingsPanel(8);
    typeNewPassword(act, QString::fromStdString(kActivation));
    {
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            const auto answers = modal->findChildren<QLineEdit*>(QStringLiteral("answer"));
            ASSERT_EQ(answers.size(), 3);
            for (int i = 0; i < answers.size(); ++i) {
                typeInto(answers[i], QString::fromStdString(kAnswers[static_cast<size_t>(i)]));
            }
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        driver.next([](QWidget* modal) {
            EXPECT_TRUE(qyntest::ModalDriver::pressMessageBoxButton(modal, QMessageBox::Ok));
        });
        QTest::mouseClick(panelButton(act, "activate"), Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());
    }
    ASSERT_TRUE(devices[2]->state().activated);
    EXPECT_EQ(devices[2]->state().password, kActivation);
    ASSERT_EQ(devices[2]->state().securityAnswers.size(), 3u);
    EXPECT_EQ(devices[2]->state().securityAnswers[2].second, kAnswers[2]);

    // The stored credentials, then a log-in with them.
    QPushButton* help = nullptr;
    for (QPushButton* b : m_window->findChildren<QPushButton*>()) {
        if (b->menu() == m_window->helpMenu()) help = b;
    }
    ASSERT_NE(help, nullptr);
    {
        qyntest::ModalDriver driver;
        driver.next([&](QWidget* modal) {
            EXPECT_TRUE(qyntest::ModalDriver::typeInto(modal, QStringLiteral("user"),
                                                       QStringLiteral("admin")));
            EXPECT_TRUE(qyntest::ModalDriver::typeInto(modal, QStringLiteral("password"),
                                                       QString::fromStdString(kLogin)));
            EXPECT_TRUE(qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok")));
        });
        ASSERT_TRUE(withPopup(
            [help] { QTest::mouseClick(help, Qt::LeftButton); },
            [&](QMenu* menu) { clickAction(menu, QStringLiteral("IDCS_MODIFY_VIDEO_USERPWD")); }));
        ASSERT_TRUE(driver.waitHandled());
    }
    ASSERT_FALSE(GetUserIni().GetStringA("Password", "", "CONFIG").empty());
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    preview(dLogin);
    EXPECT_EQ(text(dLogin, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
    EXPECT_TRUE(transcriptHas(dLogin, "binary", [](auto& e) { return e.credentials == "right"; }));
    closeWindow();

    // Every file under the suite's temporary folders.
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(qyntest::TempHome::Root())) {
        if (e.is_regular_file()) files[e.path().string()] = readFile(e.path());
    }
    const std::string appIni = qyn::WideToUtf8(GetAppIni().Path());
    const std::string userIni = qyn::WideToUtf8(GetUserIni().Path());
    for (const std::string& ini : {appIni, userIni}) {
        files[ini] = readFile(ini);
        EXPECT_FALSE(files[ini].empty()) << ini;
    }
    // The log holds the roads' lines: the network batch, the close.
    std::string logText;
    for (const auto& e : fs::directory_iterator(log.folder())) logText += readFile(e.path());
    EXPECT_NE(logText.find("set dhcp, mac: " + dNet), std::string::npos) << logText;
    EXPECT_NE(logText.find("destroyed"), std::string::npos);
    // The build's key pair: a piece of the private key's Base64 text, and of
    // the PEM text inside it.
    std::string pem;
    ASSERT_TRUE(Base64Decode(qyn::passwordPrivateKey(), pem, true));
    ASSERT_GT(pem.size(), 200u);

    std::vector<std::pair<std::string, std::string>> secrets = {
        {"the default password", kDefaultPassword},
        {"the password before the batch", kCurrent},
        {"the new password", kNew},
        {"the activation password", kActivation},
        {"the stored password", kLogin},
        {"the network batch's password", kNet},
        {"the private key's text", qyn::passwordPrivateKey().substr(120, 48)},
        {"the private key", pem.substr(100, 48)},
    };
    for (const auto& a : kAnswers) secrets.emplace_back("a security answer", a);
    // The forms looked for find a secret inside any Base64 text, whatever
    // comes before it (as "user:" does in a Basic authorisation).
    for (const std::string lead : {"", "x", "xy", "admin:"}) {
        std::string encoded;
        EXPECT_TRUE(Base64Encode(lead + kLogin, encoded, true));
        const auto forms = base64Forms(kLogin);
        EXPECT_TRUE(std::any_of(forms.begin(), forms.end(), [&](const std::string& f) {
            return encoded.find(f) != std::string::npos;
        })) << lead;
    }
    for (const auto& [path, bytes] : files) {
        for (const auto& [what, secret] : secrets) {
            std::vector<std::string> forms = base64Forms(secret);
            forms.push_back(secret);
            forms.push_back(hexOf(secret, false));
            forms.push_back(hexOf(secret, true));
            for (const auto& form : forms) {
                const size_t at = bytes.find(form);
                EXPECT_EQ(at, std::string::npos)
                    << what << " (" << form << ") in " << path << ": "
                    << bytes.substr(at == std::string::npos ? 0 : (at > 200 ? at - 200 : 0), 400);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// A road run twice in a row.

TEST_F(Hygiene, SettingsBatchTwiceGivesTheSameRowsAndLeavesNothingLocked) {
    devemu::DeviceConfig cam;
    cam.password = kDefaultPassword;
    devemu::DeviceConfig locked;  // another password: its log-in is refused
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, locked)});
    const auto devices = fl.devices();
    const std::string a = devices[0]->mac(), b = devices[1]->mac(), c = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    checkOnly({a, b, c});
    std::set<std::string> zones;
    for (bool last : {true, false}) {
        SCOPED_TRACE(last ? "first run" : "second run");
        const size_t before = requestCount(a, "tunnel SetDateAndTime");
        const std::string zone = runZoneBatch(QString::fromLatin1(kDefaultPassword), last);
        // Set empties every row's result at once: no result of a run is
        // taken for the next one's.
        for (const auto& mac : {a, b, c}) {
            EXPECT_TRUE(icon(mac).isEmpty()) << mac;
        }
        ASSERT_TRUE(waitUntil(
            [&] { return !icon(a).isEmpty() && !icon(b).isEmpty() && !icon(c).isEmpty(); }));
        for (const auto& mac : {a, b}) {
            EXPECT_EQ(icon(mac), kSuccess) << mac;
            EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << mac;
        }
        EXPECT_EQ(icon(c), kFail);
        EXPECT_EQ(text(c, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
        EXPECT_EQ(requestCount(a, "tunnel SetDateAndTime"), before + 1);
        for (int i : {0, 1}) {
            EXPECT_NE(devices[i]->state().documents["GetDateAndTime"].find("<![CDATA[" + zone +
                                                                           "]]></timeZone>"),
                      std::string::npos);
        }
        ASSERT_TRUE(waitUntil([&] { return m_window->allButton()->isEnabled(); }));
        expectUsable();
        zones.insert(zone);
    }
    EXPECT_EQ(zones.size(), 2u) << "each run sent its own zone";
}

TEST_F(Hygiene, PreviewStartedAndStoppedTwiceLeavesNoStaleStatus) {
    devemu::DeviceConfig cam = quadrantsCamera();
    cam.password = kDefaultPassword;
    devemu::DeviceConfig locked;  // another password: the log-in is refused
    auto& fl = startDevices({device(0, cam), device(1, cam), device(2, locked)});
    const auto devices = fl.devices();
    const std::string a = devices[0]->mac(), b = devices[1]->mac(), c = devices[2]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        // Each start stops the preview before it.
        for (const std::string& mac : {a, b}) {
            const size_t logins = requestCount(mac, "login");
            preview(mac);
            EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_START"));
            EXPECT_EQ(icon(mac), kSuccess);
            EXPECT_EQ(m_window->previewedMac().toStdString(), mac);
            EXPECT_GT(requestCount(mac, "login"), logins);
            EXPECT_TRUE(m_window->previewMessageLabel()->text().isEmpty());
            ASSERT_TRUE(waitUntil([&] { return !m_window->waitIndicator()->isVisible(); }));
            // The other row's result went with its preview.
            const std::string other = mac == a ? b : a;
            EXPECT_TRUE(text(other, COL_EXPLAIN).isEmpty()) << other;
        }
        // A refused log-in: its text shows, and goes with the next start.
        preview(c);
        EXPECT_EQ(text(c, COL_EXPLAIN), QStringLiteral("IDCS_USERPWD_ERROR"));
        EXPECT_EQ(m_window->previewMessageLabel()->text(), QStringLiteral("IDCS_USERPWD_ERROR"));
        EXPECT_TRUE(m_window->previewedMac().isEmpty());
        expectUsable();
    }
    preview(a);
    EXPECT_TRUE(m_window->previewMessageLabel()->text().isEmpty());
    EXPECT_TRUE(text(c, COL_EXPLAIN).isEmpty());
    expectPreviewShowsQuadrants();
    expectUsable();
}

TEST_F(Hygiene, SearchRefreshedTwiceListsTheSameFleet) {
    std::vector<devemu::DeviceConfig> configs;
    for (int i = 0; i < 6; ++i) {
        devemu::DeviceConfig c;
        c.name = "Refresh" + std::to_string(i);
        if (i == 4) c.series = "QYN_NVR";
        if (i == 5) c.activated = false;
        configs.push_back(device(i, c));
    }
    auto& fl = startDevices(configs);
    const std::string first = fl.devices()[0]->mac();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 6; }));
    const QStringList listedFirst = listed();
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        const size_t probes = fl.transcript().count(first, "PROBE");
        clickRefresh();
        // The list empties at once and fills from the new pass.
        EXPECT_EQ(m_window->deviceTree()->topLevelItemCount(), 0);
        ASSERT_TRUE(waitUntil([&] {
            return fl.transcript().count(first, "PROBE") > probes && m_window->totalRows() == 6;
        }));
        EXPECT_EQ(listed(), listedFirst);
        EXPECT_EQ(m_window->totalCountLabel()->text(), QStringLiteral("6"));
        expectUsable();
    }
}

TEST_F(Hygiene, ActivationTwiceInARowAsksAndActivatesEachTime) {
    devemu::DeviceConfig fresh;
    fresh.activated = false;
    auto& fl = startDevices({device(0, fresh), device(1, fresh), device(2)});
    const auto devices = fl.devices();
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "first run" : "second run");
        devemu::EmulatedDevice& target = *devices[static_cast<size_t>(run)];
        checkOnly({target.mac()});
        chooseTab(8);
        QWidget* panel = m_window->settingsPanel(8);
        typeNewPassword(panel, QStringLiteral("Abcdef1!"));
        qyntest::ModalDriver driver;
        answerQuestionsThenSummary(driver);
        QTest::mouseClick(panelButton(panel, "activate"), Qt::LeftButton);
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_TRUE(target.state().activated);
        EXPECT_EQ(target.state().password, "Abcdef1!");
        EXPECT_EQ(target.state().securityAnswers.size(), 3u);
        ASSERT_TRUE(waitUntil([&] {
            return text(target.mac(), COL_ACTIVATED) == QStringLiteral("IDCS_DEV_YES_ACTIVATED");
        }));
        expectUsable();
    }
    EXPECT_TRUE(devices[2]->state().securityAnswers.empty()) << "not checked, not asked";
}

}  // namespace
}  // namespace windowsuite
