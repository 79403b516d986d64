// The main window with stand-in services: every call the window makes to
// the search, the device manager and the upgrade service is recorded, and
// the tests answer as those services would (search events, result messages).
#pragma once

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>
#include <QThread>
#include <QTreeWidgetItem>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/window/Velmora_Tool.h"
#include "device/search/DeviceInfo.h"
#include "device/search/DeviceSInfo.h"
#include "foundation/settings/IniFile.h"
#include "foundation/settings/Translator.h"
#include "services/TaskRecords.h"
#include "support/Eventually.h"
#include "support/LanguageKeys.h"
#include "support/TestEnv.h"
#include "widgets/VistaTreeWidget.h"

namespace apptest {

// Processes events until the condition holds; false when it never does
// within a generous bound (the bound only ends a broken test).
inline bool waitUntil(const std::function<bool()>& condition, int limitMs = 20000) {
    return qyntest::Eventually(condition, std::chrono::milliseconds(limitMs),
                               qyntest::kPumpQtEvents);
}

// The key-identity language, with the product types named as the English
// file names them (the running-time step, the restore, the preview and the
// same-model test compare the literal type texts).
// The window's language: every key as its own text, the product classes by
// their plain names unless `typeNames` names them otherwise (series, name).
inline void loadWindowLanguage(
    const std::vector<std::pair<const char*, const char*>>& typeNames = {}) {
    const auto dir = qyntest::FreshDir("window-lang");
    ASSERT_TRUE(qyntest::loadKeyIdentityLanguage(dir));
    const QString path = QString::fromStdString((dir / "language" / "identity.ini").string());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray text = file.readAll();
    file.close();
    for (const char* type : {"IPC", "DVR", "NVR", "MDVR", "STORAGE", "DECODER", "NETKEYBOARD"}) {
        QByteArray name = type;
        for (const auto& [series, given] : typeNames) {
            if (name == series) name = given;
        }
        const QByteArray key = QByteArray("IDCS_QYN_") + type;
        text.replace(key + "=\"" + key + "\"", key + "=\"" + name + "\"");
    }
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    ASSERT_TRUE(CTranslator::Instance().Load(0x0409, dir.c_str(), "identity.ini"));
}

// Empties the per-user settings file between tests.
inline void resetUserSettings() {
    const std::wstring path = GetUserIni().Path();
    QFile::remove(QString::fromStdWString(path));
}

struct Recorded {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> autoSearch;
    int manualSearches = 0;
    std::vector<std::string> adapters;
    int stopPreviews = 0;
    std::vector<std::string> previewMacs;
    std::vector<int> previewRtsp;
    std::vector<std::string> previewPasswords;
    std::vector<std::string> nameReads;
    std::vector<std::string> timeReads;
    std::vector<std::string> restores;
    std::vector<std::string> browsers;
    int browsersOnGui = 0;  // pages asked for on the GUI thread, which must not probe
    std::vector<std::string> upgradeOnline, upgradeOffline, upgradeUpdates;
    // Device operations of the batches: (operation, MAC, body text).
    struct Operation {
        qyn::DeviceOperation op;
        std::string mac;
        std::string body;
        std::string password;
        int passwordCheck = 0;
        int extra1 = 0, extra2 = 0;
        std::string ip, ip2;  // the request's address fields
    };
    std::vector<Operation> operations;
    std::vector<std::string> netChanges;  // "mac|ip|mask|gateway|dhcp"
    std::vector<std::string> specialQueries;
    qyn::Rect playRect{};
    bool playTarget = false;

    template <typename F>
    auto with(F f) {
        std::lock_guard<std::mutex> g(lock);
        return f();
    }
};

// A search record as the search manager keeps it.
inline std::shared_ptr<_device_s_info_> searchRecord(const std::string& mac, const std::string& ip,
                                                     const std::string& series = "IPC",
                                                     const std::string& name = "IPCamera") {
    auto r = std::make_shared<_device_s_info_>();
    qyn::CopyField(r->devName, name);
    qyn::CopyField(r->ip, ip);
    qyn::CopyField(r->ip2, "127.2.0.1");
    qyn::CopyField(r->mask, "255.0.0.0");
    qyn::CopyField(r->mask2, "255.0.0.0");
    qyn::CopyField(r->route, "127.0.0.1");
    qyn::CopyField(r->mac, mac);
    qyn::CopyField(r->productSeries, series);
    qyn::CopyField(r->softwareVer, "5.2.0.1");
    qyn::CopyField(r->softwareBuildDate, "2026-01-15");
    qyn::CopyField(r->kernelVer, "4.9.37");
    qyn::CopyField(r->productModel, "IPC-A1");
    qyn::CopyField(r->runningTime, "3540");
    qyn::CopyField(r->manufacturer, "QYN");
    r->dataPort = 9008;
    r->httpPort = 80;
    r->activated = 1;
    r->passwordLevel = 1;
    r->build = -1;
    return r;
}

class WindowFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { loadWindowLanguage(); }

    void SetUp() override { resetUserSettings(); }
    void TearDown() override {
        window.reset();
        QCoreApplication::processEvents();
    }

    // The stand-ins; tests change the answers before makeWindow.
    qyn::WindowHooks hooks() {
        qyn::WindowHooks h;
        h.searchManager = [] { return nullptr; };
        h.autoSearchTime = [this] { return interval; };
        h.attachSearch = [](CObserver<SEARCH_INFO>*) {};
        h.detachSearch = [](CObserver<SEARCH_INFO>*) {};
        h.initSearch = [] {};
        h.startAutoSearch = [this](int s) { rec.with([&] { rec.autoSearch.push_back(s); }); };
        h.quitSearch = [] {};
        h.searchManual = [this] { rec.with([&] { ++rec.manualSearches; }); };
        h.setNetworkAdapter = [this](const std::string& a) {
            rec.with([&] { rec.adapters.push_back(a); });
        };
        h.getLocalNetInfo = [](std::string& ip, std::string&, std::string&, std::string&) {
            ip = "127.0.0.1";
        };
        h.getDeviceByMac = [this](const std::string& mac) {
            return rec.with([&]() -> std::shared_ptr<_device_s_info_> {
                const auto it = known.find(mac);
                return it == known.end() ? nullptr : it->second;
            });
        };
        h.restoreDefault = [this](const std::string& mac) {
            rec.with([&] { rec.restores.push_back(mac); });
            return restoreResult;
        };
        h.openBrowser = [this](const std::string& ip, const std::string& ip2, int dataPort,
                               int httpPort, int httpType) {
            rec.with([&] {
                rec.browsers.push_back(ip + "|" + ip2 + "|" + std::to_string(dataPort) + "|" +
                                       std::to_string(httpPort) + "|" + std::to_string(httpType));
                if (QThread::currentThread() == qApp->thread()) ++rec.browsersOnGui;
            });
            return true;
        };
        h.listAdapters = [] {
            return std::vector<std::pair<std::string, std::string>>{{"eth0", "eth0"},
                                                                    {"wlan0", "wlan0"}};
        };
        h.deviceManager = [] { return nullptr; };
        h.attachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>*) {};
        h.detachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>*) {};
        h.stopPreview = [this] { rec.with([&] { ++rec.stopPreviews; }); };
        h.stopPlay = [] {};
        h.setPlayWindow = [this](std::shared_ptr<qyn::PreviewTarget> t, const qyn::Rect& r) {
            rec.with([&] {
                rec.playTarget = t != nullptr;
                rec.playRect = r;
            });
        };
        h.startPreview = [this](DEVICE_TASK_INFO task, int rtsp) {
            const std::string mac(qyn::fieldText(task.mac));
            rec.with([&] {
                rec.previewMacs.push_back(mac);
                rec.previewRtsp.push_back(rtsp);
                rec.previewPasswords.emplace_back(qyn::fieldText(task.password));
            });
            if (previewAnswer) previewAnswer(mac);
        };
        h.getDeviceInfo = [this](DEVICE_TASK_INFO& task, pugi::xml_document& doc) {
            const std::string mac(qyn::fieldText(task.mac));
            rec.with([&] { rec.nameReads.push_back(mac); });
            const std::string name = nameAnswer ? nameAnswer(mac) : std::string();
            if (name.empty()) return false;
            doc.load_string(
                ("<config><deviceInfo><deviceName>" + name + "</deviceName></deviceInfo></config>")
                    .c_str());
            return true;
        };
        h.getDateAndTime = [this](const CONFIG_INFO& job, std::string& time) {
            const std::string mac(qyn::fieldText(job.mac));
            rec.with([&] { rec.timeReads.push_back(mac); });
            time = "2026-12-14 10:00:00";
            return true;
        };
        h.runOperation = [this](qyn::DeviceOperation op, DEVICE_TASK_INFO task) {
            const std::string mac(qyn::fieldText(task.mac));
            rec.with([&] {
                rec.operations.push_back({op, mac, std::string(task.body.text()),
                                          std::string(qyn::fieldText(task.password)),
                                          task.passwordCheck, task.extraValue1, task.extraValue2,
                                          std::string(qyn::fieldText(task.ip)),
                                          std::string(qyn::fieldText(task.ip2))});
            });
            rec.changed.notify_all();
            if (operationAnswer) {
                operationAnswer(op, mac);
            } else {
                // The fetch fails, every write succeeds.
                result(
                    mac, op == qyn::DeviceOperation::GetDeviceConfig ? CFG_TYPE_GET : CFG_TYPE_SET,
                    op == qyn::DeviceOperation::GetDeviceConfig ? RESULT_GET_FAIL : RESULT_SET_OK);
            }
        };
        h.getSpecialProtocolProduct = [this](const DEVICE_TASK_INFO& task, std::string& answer,
                                             std::uint32_t& length) {
            rec.with([&] { rec.specialQueries.emplace_back(qyn::fieldText(task.mac)); });
            answer.clear();
            length = 0;
            return false;
        };
        h.setDeviceConfig = [this](const std::string& mac, const std::string& ip,
                                   const std::string& mask, const std::string& gateway,
                                   const std::string&, bool dhcp) {
            rec.with([&] {
                rec.netChanges.push_back(mac + "|" + ip + "|" + mask + "|" + gateway + "|" +
                                         (dhcp ? "1" : "0"));
            });
            return 0;
        };
        h.writeUserSetting = [this](const std::wstring& key, const std::wstring& value,
                                    const std::wstring& section) {
            return settingWrite ? settingWrite(key, value, section)
                                : GetUserIni().SetString(key, value, section);
        };
        h.isUpgrading = [this] { return upgrading.load(); };
        h.requestUpgradeStop = [] {};
        h.stopUpgrade = [] {};
        h.addUpgradeListener = [](UpgradeListener*) {};
        h.removeUpgradeListener = [](UpgradeListener*) {};
        h.upgradeHasTask = [this](const std::string& mac) {
            return rec.with([&] { return upgradeTasks.count(mac) > 0; });
        };
        h.upgradeDeviceOnline = [this](const std::string& mac) {
            rec.with([&] { rec.upgradeOnline.push_back(mac); });
        };
        h.upgradeDeviceOffline = [this](const std::string& mac) {
            rec.with([&] { rec.upgradeOffline.push_back(mac); });
        };
        h.upgradeUpdateDeviceInfo = [this](std::shared_ptr<qyn::DeviceInfo> d) {
            rec.with([&] { rec.upgradeUpdates.push_back(d ? d->mac : std::string()); });
        };
        return h;
    }

    WindowTimings shortTimings() {
        WindowTimings t;
        t.runningTimeTickMs = 3600000;  // stepped by the tests
        t.deviceTimeMs = 3600000;
        // Sentinels wait for the search's row batches: a short period keeps
        // a test of many rounds short.
        t.searchRowsMs = 10;
        return t;
    }

    // Every window a test makes comes in here, so that its workers'
    // answers reach it.
    Velmora_Tool& adoptWindow(std::unique_ptr<Velmora_Tool> made) {
        window = std::move(made);
        answered = window.get();
        return *window;
    }
    Velmora_Tool& makeWindow(bool show = true) {
        adoptWindow(std::make_unique<Velmora_Tool>(hooks(), timings));
        if (show) {
            window->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        }
        return *window;
    }

    // A search event as the search manager reports it; waits for the row
    // change it brings.
    void announce(const std::shared_ptr<_device_s_info_>& r, int type = SEARCH_DEVICE_FOUND) {
        rec.with([&] { known[r->mac] = r; });
        window->Update(SEARCH_INFO{type, r}, nullptr);
        const QString mac = QString::fromUtf8(r->mac);
        ASSERT_TRUE(waitUntil([&] { return window->findOnlineDevice(mac) != nullptr; }));
        // The search's row changes reach the list in batches.
        ASSERT_TRUE(waitUntil([&] { return window->searchRowsIdle(); }));
        QCoreApplication::processEvents();
    }
    void gone(const std::shared_ptr<_device_s_info_>& r) {
        window->Update(SEARCH_INFO{SEARCH_DEVICE_GONE, r}, nullptr);
        // A pass end after it: once it is handled the gone event was too.
        sentinel();
    }
    // Posts an event behind everything queued and waits for it; the
    // search's row changes still waiting for their batch are applied first.
    void sentinel() {
        ASSERT_TRUE(waitUntil([&] { return window->searchRowsIdle(); }));
        bool done = false;
        QMetaObject::invokeMethod(
            window.get(), [&done] { done = true; }, Qt::QueuedConnection);
        ASSERT_TRUE(waitUntil([&] { return done; }));
    }
    void result(const std::string& mac, int type, int code) {
        VELMORA::CFG_BLOCK_DATA m;
        m.type = type;
        std::strncpy(m.mac, mac.c_str(), sizeof m.mac - 1);
        if (type != CFG_TYPE_PREVIEW_STOP && type != CFG_TYPE_PREVIEW_START) {
            auto data = std::make_shared<std::vector<std::uint8_t>>(4);
            std::memcpy(data->data(), &code, 4);
            m.data = data;
            m.dataLength = 4;
        }
        // The window's own workers answer here until its destructor has
        // joined them: by then `window` already reads null.
        answered->Update(m, nullptr);
    }
    QTreeWidgetItem* row(const std::string& mac) {
        return window->findDeviceRow(QString::fromStdString(mac));
    }
    int rowCount() { return window->deviceTree()->topLevelItemCount(); }

    Recorded rec;
    std::map<std::string, std::shared_ptr<_device_s_info_>> known;  // under rec.lock
    std::set<std::string> upgradeTasks;                             // under rec.lock
    int interval = 5;
    int restoreResult = 1;
    std::atomic<bool> upgrading{false};
    std::function<std::string(const std::string& mac)> nameAnswer;
    std::function<void(const std::string& mac)> previewAnswer;
    // Any thread: answers a batch's device operation (default: the fetch
    // fails, writes succeed).
    std::function<void(qyn::DeviceOperation op, const std::string& mac)> operationAnswer;
    // The window's settings writer thread: one per-user settings write
    // (default: into the file).
    std::function<bool(const std::wstring& key, const std::wstring& value,
                       const std::wstring& section)>
        settingWrite;
    WindowTimings timings = shortTimings();
    std::unique_ptr<Velmora_Tool> window;
    // The window made last, which the answers of its workers reach.
    Velmora_Tool* answered = nullptr;
};

}  // namespace apptest
