// The settings batches through the tool's window against an emulated
// fleet: what each device receives, what it stores, what each row shows.
#include <QComboBox>
#include <QLineEdit>
#include <QTabWidget>

#include <pugixml.hpp>

#include <map>
#include <sstream>

#include "WindowSuite.h"
#include "panels/DeviceCodeConfigDlg.h"
#include "panels/DeviceDatetimeDlg.h"
#include "panels/DeviceOsdDlg.h"
#include "panels/DevicePicParamDlg.h"
#include "panels/DeviceZoneDlg.h"
#include "services/TaskRecords.h"
#include "widgets/QYNButton.h"

namespace windowsuite {
namespace {

std::string raw(const pugi::xml_node& n) {
    std::ostringstream out;
    n.print(out, "", pugi::format_raw);
    return out.str();
}

class Settings : public WindowSuite {
protected:
    std::vector<std::string> requests(const std::string& mac, const std::string& road) {
        std::vector<std::string> out;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == road) out.push_back(e.request);
        }
        return out;
    }
    // Requests for an API, on the binary tunnel or over HTTP.
    size_t count(const std::string& mac, const std::string& api) {
        size_t n = 0;
        for (const auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.request == "tunnel " + api || e.request == "POST " + api) ++n;
        }
        return n;
    }
    // Makes the tab current and gives its panel the devices' password.
    QWidget* useTab(int tab, const QString& password = QStringLiteral("Admin12345")) {
        m_window->settingsTabs()->setCurrentIndex(tab);
        QWidget* panel = m_window->settingsPanel(tab);
        if (auto* named = panel->findChild<QLineEdit*>(QStringLiteral("password"))) {
            named->setText(password);
        } else {
            for (auto* e : panel->findChildren<QLineEdit*>()) {
                if (e->echoMode() == QLineEdit::Password) e->setText(password);
            }
        }
        return panel;
    }
};

TEST_F(Settings, PasswordRoadByVersion) {
    devemu::DeviceConfig v5;
    v5.softwareVer = "5.1.2";
    devemu::DeviceConfig v4;
    v4.softwareVer = "4.0.1";
    // Both ask for a strong password, which "abc123" is not.
    v5.passwordLevel = v4.passwordLevel = 3;
    auto& fl = startDevices({device(0, v5), device(1, v4)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    const std::string m5 = fl.devices()[0]->mac(), m4 = fl.devices()[1]->mac();
    checkOnly({m5, m4});
    QWidget* panel = useTab(3);
    auto setNew = [&](const QString& text) {
        panel->findChild<QLineEdit*>(QStringLiteral("newPassword"))->setText(text);
        panel->findChild<QLineEdit*>(QStringLiteral("confirmPassword"))->setText(text);
    };
    setNew(QStringLiteral("abc123"));

    // Only the user "admin" may change passwords.
    panel->findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("Admin"));
    {
        qyntest::ModalDriver driver;
        QString shown;
        driver.next([&](QWidget* modal) {
            shown = qyntest::ModalDriver::readMessage(modal).lines.join(QString());
            qyntest::ModalDriver::pressButton(modal, QStringLiteral("ok"));
        });
        m_window->slot_pwdParamConfig();
        ASSERT_TRUE(driver.waitHandled());
        EXPECT_EQ(shown, QStringLiteral("IDCS_USER_NO_PERMISSION"));
    }
    panel->findChild<QLineEdit*>(QStringLiteral("user"))->setText(QStringLiteral("admin"));

    // A weak password: refused by the 5.1 device, taken by the 4.0 one.
    m_window->slot_pwdParamConfig();
    // The 5.1 device's second result stands where its password write would
    // have been: after it, nothing more comes for that device.
    // Short: its length is not what broke the rule, so no byte rule follows.
    ASSERT_TRUE(waitUntil([&] { return text(m5, COL_EXPLAIN) == "IDCS_PWD_NOT_ERROR"; }));
    ASSERT_TRUE(waitUntil([&] { return fl.devices()[1]->state().password == "abc123"; }));
    EXPECT_EQ(icon(m5), kFail);
    EXPECT_EQ(count(m5, "ModifyPassword"), 0u);
    EXPECT_EQ(fl.devices()[0]->state().password, "Admin12345");
    // The "Admin" attempt sent nothing: the first requests are this batch's.
    const auto v4Requests = requests(m4, "binary");
    std::vector<std::string> tunnel;
    for (const auto& r : v4Requests) {
        if (r.rfind("tunnel Modify", 0) == 0) tunnel.push_back(r);
    }
    EXPECT_EQ(tunnel,
              (std::vector<std::string>{"tunnel ModifyIntegrateUser", "tunnel ModifyPassword"}));
    EXPECT_EQ(fl.devices()[1]->state().integratePassword, "abc123");
    EXPECT_EQ(icon(m4), kSuccess);
    EXPECT_EQ(text(m4, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET"));
}

// One row per batch: the panel, the API the device receives, the stored
// document it reads back from, and whether an unactivated 5.1.0 device is
// served.
TEST_F(Settings, EachBatchChangesTheFleetAndEachRowShowsItsResult) {
    devemu::DeviceConfig unactivated;
    unactivated.softwareVer = "5.1.0";
    unactivated.activated = false;
    auto& fl = startDevices({device(0), device(1), device(2, unactivated)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    const auto devices = fl.devices();
    const std::vector<std::string> activated = {devices[0]->mac(), devices[1]->mac()};
    const std::string refusedMac = devices[2]->mac();

    using Build = std::function<std::string(QWidget*)>;
    auto built = [](auto* panel, auto method) {
        std::unique_ptr<char[]> buffer;
        int length = 0;
        (panel->*method)(buffer, length);
        return buffer ? std::string(buffer.get()) : std::string();
    };
    const struct {
        const char* name;
        int tab;
        const char* api;
        const char* stored;  // the read the device answers from
        bool servesUnactivated;
        std::function<void(QWidget*)> prepare;
        Build document;
        std::function<void()> run;
    } cases[] = {
        {"time zone", 5, "SetDateAndTime", "GetDateAndTime", false, nullptr,
         [&](QWidget* p) {
             return built(static_cast<DeviceZoneDlg*>(p), &DeviceZoneDlg::buildZoneXml);
         },
         [&] { m_window->slot_setZoneConfig(); }},
        {"OSD", 6, "SetImageOsdConfig", "GetImageOsdConfig", false,
         [](QWidget* p) {
             for (auto* e : p->findChildren<QLineEdit*>()) {
                 if (e->echoMode() == QLineEdit::Normal && e->objectName() != "user" &&
                     e->text().isEmpty()) {
                     e->setText(QStringLiteral("Gate 7"));
                 }
             }
         },
         [&](QWidget* p) {
             return built(static_cast<DeviceOsdDlg*>(p), &DeviceOsdDlg::buildOsdXml);
         },
         [&] { m_window->slot_setOsd(); }},
        {"image", 4, "SetImageConfig", "GetImageConfig", false, nullptr,
         [&](QWidget* p) {
             return built(static_cast<DevicePicParamDlg*>(p), &DevicePicParamDlg::buildImageXml);
         },
         [&] { m_window->slot_picParamConfig(); }},
        {"date and time", 7, "SetDateAndTime", "GetDateAndTime", true, nullptr,
         [&](QWidget* p) {
             return built(static_cast<DeviceDatetimeDlg*>(p), &DeviceDatetimeDlg::buildDatetimeXml);
         },
         [&] { m_window->slot_setDatetimeConfig(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* panel = useTab(c.tab);
        if (c.prepare) c.prepare(panel);
        checkOnly({activated[0], activated[1], refusedMac});
        const std::string request = c.api;
        const size_t binaryBefore = requests(refusedMac, "binary").size();
        std::map<std::string, size_t> before;
        for (const auto& d : devices) before[d->mac()] = count(d->mac(), request);
        c.run();
        std::vector<std::string> all = activated;
        all.push_back(refusedMac);
        ASSERT_TRUE(rowsDone(all));
        const std::string document = c.document(panel);
        pugi::xml_document sent;
        ASSERT_TRUE(sent.load_string(document.c_str())) << document;
        for (const auto& mac : activated) {
            EXPECT_EQ(icon(mac), kSuccess) << mac;
            EXPECT_EQ(text(mac, COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << mac;
            EXPECT_EQ(count(mac, request), before[mac] + 1) << mac;
        }
        for (auto* d : devices) {
            if (d->mac() == refusedMac) continue;
            // Every section the panel sent is what the device now keeps.
            pugi::xml_document stored;
            ASSERT_TRUE(stored.load_string(d->state().documents[c.stored].c_str())) << d->mac();
            for (auto sec : sent.child("config").children()) {
                if (sec.type() != pugi::node_element || std::string(sec.name()) == "types") {
                    continue;
                }
                if (std::string(c.name) == "date and time" && std::string(sec.name()) == "time") {
                    continue;  // the clock moved on between the two builds
                }
                EXPECT_EQ(raw(stored.child("config").child(sec.name())), raw(sec))
                    << d->mac() << " " << sec.name();
            }
        }
        if (c.servesUnactivated) {
            // Reached: the device itself answers (it takes no log-in before
            // its activation).
            EXPECT_GT(requests(refusedMac, "binary").size(), binaryBefore);
            EXPECT_NE(text(refusedMac, COL_EXPLAIN), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
        } else {
            EXPECT_EQ(icon(refusedMac), kFail);
            EXPECT_EQ(text(refusedMac, COL_EXPLAIN), QStringLiteral("IDCS_DEVICE_NOT_ACTIVATED"));
            // Refused before any connection: the others' answers came later.
            EXPECT_EQ(requests(refusedMac, "binary").size(), binaryBefore);
        }
    }
}

// The encoding batch needs the first checked device's configuration: the
// check-box click fetches it into the panel, Set writes it to each device.
TEST_F(Settings, EncodingIsFetchedThenWrittenToEachDevice) {
    // The fetch logs in with the tool's stored credentials, the default.
    devemu::DeviceConfig base;
    base.password = "907318";
    auto& fl = startDevices({device(0, base), device(1, base)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 2; }));
    const auto devices = fl.devices();
    const std::string a = devices[0]->mac(), b = devices[1]->mac();
    auto* panel = static_cast<DeviceCodeConfigDlg*>(useTab(2, QStringLiteral("907318")));
    checkOnly({a});
    m_window->slot_itemClicked(row(a), COL_CHECK);
    ASSERT_TRUE(waitUntil([&] { return count(a, "GetVideoStreamConfig") > 0; }));
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    checkOnly({a, b});
    m_window->slot_itemClicked(row(b), COL_CHECK);
    ASSERT_TRUE(waitUntil([&] { return m_window->deviceTree()->isEnabled(); }));
    m_window->slot_codeParamConfig();
    ASSERT_TRUE(rowsDone({a, b}));
    TaskBody body;
    int length = 0;
    panel->buildStreamConfigXml(body, length);
    pugi::xml_document sent;
    ASSERT_TRUE(sent.load_string(std::string(body.text()).c_str()));
    for (auto* d : devices) {
        EXPECT_EQ(icon(d->mac()), kSuccess) << d->mac();
        EXPECT_EQ(text(d->mac(), COL_EXPLAIN), QStringLiteral("IDCS_SUCCESS_SET")) << d->mac();
        EXPECT_EQ(count(d->mac(), "SetVideoStreamConfig"), 1u) << d->mac();
        pugi::xml_document stored;
        ASSERT_TRUE(stored.load_string(d->state().documents["GetVideoStreamConfig"].c_str()));
        for (auto sec : sent.child("config").children()) {
            if (sec.type() != pugi::node_element || std::string(sec.name()) == "types") continue;
            EXPECT_EQ(raw(stored.child("config").child(sec.name())), raw(sec))
                << d->mac() << " " << sec.name();
        }
    }
}

// A device whose stream or image document does not read leaves that panel as
// a failed read does, so the previous device's values are not offered to Set.
TEST_F(Settings, ADocumentThatDoesNotReadLeavesItsPanelAsAFailedRead) {
    devemu::DeviceConfig base;
    base.password = "907318";
    devemu::DeviceConfig badCaps = base;
    badCaps.documents["GetStreamCaps"] = "<config><streamList count=\"2\"";
    devemu::DeviceConfig badImage = base;
    badImage.documents["GetImageConfig"] = "not a document";
    auto& fl = startDevices({device(0, base), device(1, badCaps), device(2, badImage)});
    open();
    ASSERT_TRUE(waitUntil([&] { return m_window->totalRows() == 3; }));
    const auto devices = fl.devices();
    auto* code = useTab(2, QStringLiteral("907318"));
    auto* resolution = code->findChild<QComboBox*>(QStringLiteral("resolution0"));
    auto* gop = code->findChild<QLineEdit*>(QStringLiteral("gop0"));
    auto* picSet = m_window->settingsPanel(4)->findChild<QYNButton*>();
    ASSERT_TRUE(resolution && gop && picSet);
    const struct {
        int device;
        bool streams;  // the stream rows are filled and editable afterwards
        bool image;    // the image panel's Set is enabled afterwards
        const char* screen;
    } cases[] = {{1, false, true, "code_caps_unread"}, {2, true, false, "image_unread"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.screen);
        const std::string good = devices[0]->mac(), bad = devices[c.device]->mac();
        checkOnly({good});
        ASSERT_TRUE(waitUntil([&] { return picSet->isEnabled() && resolution->count() > 0; }));
        ASSERT_TRUE(gop->isEnabled());
        checkOnly({bad});
        ASSERT_GT(count(bad, "GetImageConfig"), 0u);
        EXPECT_EQ(resolution->count() > 0, c.streams);
        EXPECT_EQ(gop->isEnabled(), c.streams);
        EXPECT_EQ(picSet->isEnabled(), c.image);
        EXPECT_TRUE(icon(bad).isEmpty()) << "the row keeps its state";
        if (!c.image) m_window->settingsTabs()->setCurrentIndex(4);
        shoot(m_window.get(), QString::fromLatin1(c.screen));
        m_window->settingsTabs()->setCurrentIndex(2);
    }
}

}  // namespace
}  // namespace windowsuite
