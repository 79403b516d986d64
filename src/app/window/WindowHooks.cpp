/*
 * Completes a WindowHooks by giving each unset function a default that forwards to the upgrade
 * manager, the search manager, the device manager, a Qt save-file dialog or the user settings
 * file. Any hook the caller already set is kept as it is. The binders run in a fixed order because
 * the device-operation hooks capture the deviceManager and searchManager hooks as they stand when
 * bound, so those two must already be filled. The completed set is returned by value, and the
 * window calls it instead of calling the managers directly.
 */
#include "app/window/WindowHooks.h"

#include <QFileDialog>

#include <pugixml.hpp>

#include <chrono>

#include "device/search/FindraManage.h"
#include "foundation/settings/IniFile.h"
#include "foundation/system/NetworkAdapters.h"
#include "services/DeviceManager.h"
#include "services/UpgradeManager.h"

namespace qyn {

// The closures hold a plain pointer to u, so the manager must outlive every hook bound here.
// completeWindowHooks passes the object returned by instance().
void bindUpgradeHooks(WindowHooks& h, UpgradeManager& u) {
    UpgradeManager* m = &u;
    if (!h.isUpgrading) h.isUpgrading = [m] { return m->isUpgrading(); };
    if (!h.requestUpgradeStop) h.requestUpgradeStop = [m] { m->requestStop(); };
    if (!h.stopUpgrade) h.stopUpgrade = [m] { m->stop(); };
    if (!h.addUpgradeListener)
        h.addUpgradeListener = [m](UpgradeListener* l) { m->addListener(l); };
    if (!h.removeUpgradeListener) {
        h.removeUpgradeListener = [m](UpgradeListener* l) { m->removeListener(l); };
    }
    if (!h.upgradeHasTask)
        h.upgradeHasTask = [m](const std::string& mac) { return m->hasTask(mac); };
    if (!h.upgradeDeviceOnline) {
        h.upgradeDeviceOnline = [m](const std::string& mac) { m->onDeviceOnline(mac); };
    }
    if (!h.upgradeDeviceOffline) {
        h.upgradeDeviceOffline = [m](const std::string& mac) { m->onDeviceOffline(mac); };
    }
    if (!h.upgradeUpdateDeviceInfo) {
        h.upgradeUpdateDeviceInfo = [m](std::shared_ptr<qyn::DeviceInfo> d) {
            m->updateDeviceInfo(std::move(d));
        };
    }
    if (!h.addUpgradeTask) {
        h.addUpgradeTask = [m](std::shared_ptr<qyn::DeviceInfo> d, const std::string& user,
                               const std::string& password, int type, int mode) {
            // False only for a null record; the window hands over one it has just made.
            (void)m->addTask(std::move(d), user, password, type, mode);
        };
    }
    // Returns the manager's start code unchanged; slot_update treats any nonzero code as a failed
    // start.
    if (!h.startUpgrade) h.startUpgrade = [m](const QString& path) { return m->start(path); };
    if (!h.forEachUpgradeTask) {
        h.forEachUpgradeTask =
            [m](const std::function<bool(const std::shared_ptr<UpgradeTask>&)>& visitor) {
                m->forEachTask(visitor);
            };
    }
}

namespace {

// The search manager's calls.
void bindSearchHooks(WindowHooks& h) {
    // Milliseconds of the steady clock, which is monotonic, so only differences between readings
    // are meaningful.
    if (!h.searchRowsClockMs) {
        h.searchRowsClockMs = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
        };
    }
    // Each search hook looks up the singleton on every call rather than holding a pointer to it.
    if (!h.searchManager) h.searchManager = [] { return CFindraManage::GetInstance(); };
    if (!h.autoSearchTime)
        h.autoSearchTime = [] { return CFindraManage::GetInstance()->GetAutoSearchTime(); };
    if (!h.attachSearch)
        h.attachSearch = [](CObserver<SEARCH_INFO>* o) { CFindraManage::GetInstance()->Attach(o); };
    if (!h.detachSearch)
        h.detachSearch = [](CObserver<SEARCH_INFO>* o) { CFindraManage::GetInstance()->Detach(o); };
    if (!h.initSearch) {
        // The manager logs a search library that did not start; the window
        // runs on, with an empty list and its other roads.
        h.initSearch = [] { (void)CFindraManage::GetInstance()->Init(); };
    }
    if (!h.startAutoSearch)
        h.startAutoSearch = [](int s) { CFindraManage::GetInstance()->StartAutoSearch(s); };
    if (!h.searchManual) h.searchManual = [] { CFindraManage::GetInstance()->SearchManual(); };
    if (!h.setNetworkAdapter) {
        h.setNetworkAdapter = [](const std::string& a) {
            CFindraManage::GetInstance()->SetNetworkAdapter(a.c_str());
        };
    }
    if (!h.getLocalNetInfo) {
        h.getLocalNetInfo = [](std::string& ip, std::string& mask, std::string& gw,
                               std::string& dns) {
            CFindraManage::GetInstance()->GetLocalNetInfo(ip, mask, gw, dns);
        };
    }
    if (!h.getDeviceByMac) {
        h.getDeviceByMac = [](const std::string& mac) {
            return CFindraManage::GetInstance()->GetDeviceByMac(mac.c_str());
        };
    }
    if (!h.restoreDefault) {
        h.restoreDefault = [](const std::string& mac) {
            return CFindraManage::GetInstance()->RestoreDefault(mac.c_str());
        };
    }
    if (!h.openBrowser) {
        h.openBrowser = [](const std::string& ip, const std::string& ip2, int dataPort,
                           int httpPort, int httpType) {
            return CFindraManage::GetInstance()->OpenBrowser(ip.c_str(), ip2.c_str(), dataPort,
                                                             httpPort, httpType);
        };
    }
    if (!h.listAdapters) {
        h.listAdapters = [] {
            // Pairs of description and adapter name, in the order the enumeration visits the
            // adapters.
            std::vector<std::pair<std::string, std::string>> out;
            // The visitor collects what it saw; -1 (no adapter) leaves out empty.
            (void)qyn::enumAdapters([&out](const qyn::AdapterInfo* a) {
                out.emplace_back(a->description, a->adapterName);
                return true;
            });
            return out;
        };
    }
    if (!h.quitSearch) h.quitSearch = [] { CFindraManage::GetInstance()->Quit(); };
}

// The device manager's calls.
void bindDeviceHooks(WindowHooks& h) {
    // Returns the address of the device manager singleton; bindDeviceOperationHooks calls through
    // this hook.
    if (!h.deviceManager) h.deviceManager = [] { return &CDeviceManager::GetInstance(); };
    if (!h.attachResults) {
        h.attachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>* o) {
            CDeviceManager::GetInstance().Attach(o);
        };
    }
    if (!h.detachResults) {
        h.detachResults = [](CObserver<VELMORA::CFG_BLOCK_DATA>* o) {
            CDeviceManager::GetInstance().Detach(o);
        };
    }
    if (!h.stopPreview) h.stopPreview = [] { CDeviceManager::GetInstance().StopPreview(); };
    if (!h.stopPlay) h.stopPlay = [] { CDeviceManager::GetInstance().StopPlay(); };
    if (!h.setPlayWindow) {
        h.setPlayWindow = [](std::shared_ptr<qyn::PreviewTarget> target, const qyn::Rect& rect) {
            CDeviceManager::GetInstance().SetPlayWindow(std::move(target), rect);
        };
    }
    if (!h.startPreview) {
        h.startPreview = [](DEVICE_TASK_INFO task, int rtsp) {
            CDeviceManager::GetInstance().StartPreview(std::move(task), rtsp);
        };
    }
    if (!h.getDeviceInfo) {
        // Fills the caller's document and returns the manager's result as it is.
        h.getDeviceInfo = [](DEVICE_TASK_INFO& task, pugi::xml_document& document) {
            return CDeviceManager::GetInstance().GetDeviceInfo(task, document);
        };
    }
    if (!h.getDateAndTime) {
        h.getDateAndTime = [](const CONFIG_INFO& job, std::string& time) {
            return CDeviceManager::GetInstance().GetDateAndTime(job, time);
        };
    }
}

// The calls through the managers the hooks name: bound after them.
void bindDeviceOperationHooks(WindowHooks& h) {
    if (!h.runOperation) {
        // Captures the deviceManager hook by value at bind time; bindDeviceHooks has filled it if
        // the caller did not. A null manager drops the task, and an operation outside the seven
        // cases does nothing. ModifyIntegrateUser is handed the task as an lvalue, while the
        // others receive it by move.
        h.runOperation = [manager = h.deviceManager](DeviceOperation op, DEVICE_TASK_INFO task) {
            CDeviceManager* m = manager();
            if (!m) return;
            switch (op) {
                case DeviceOperation::SetVideoStreamConfig:
                    m->SetVideoStreamConfig(std::move(task));
                    break;
                case DeviceOperation::SetImageConfig:
                    m->SetImageConfig(std::move(task));
                    break;
                case DeviceOperation::SetDateAndTime:
                    m->SetDateAndTime(std::move(task));
                    break;
                case DeviceOperation::SetImageOsdConfig:
                    m->SetImageOsdConfig(std::move(task));
                    break;
                case DeviceOperation::ModifyIntegrateUser:
                    m->ModifyIntegrateUser(task);
                    break;
                case DeviceOperation::ModifyPassword:
                    m->ModifyPassword(std::move(task));
                    break;
                case DeviceOperation::GetDeviceConfig:
                    m->GetDeviceConfig(std::move(task));
                    break;
            }
        };
    }
    if (!h.getSpecialProtocolProduct) {
        // Captures the deviceManager hook at bind time, like runOperation, and looks up the
        // manager on each call.
        h.getSpecialProtocolProduct = [manager = h.deviceManager](const DEVICE_TASK_INFO& task,
                                                                  std::string& answer,
                                                                  std::uint32_t& length) {
            CDeviceManager* m = manager();
            // False when there is no manager, without making the call.
            return m && m->GetSpecialProtocolProduct(task, answer, length);
        };
    }
    if (!h.setDeviceConfig) {
        // Captures the searchManager hook, which bindSearchHooks filled unless the caller set one.
        h.setDeviceConfig = [search = h.searchManager](
                                const std::string& mac, const std::string& ip,
                                const std::string& mask, const std::string& gateway,
                                const std::string& password, bool dhcp) {
            CFindraManage* m = search();
            // -1 stands for no search manager; otherwise the manager's own result is returned.
            return m ? m->SetDeviceConfig(mac.c_str(), ip.c_str(), mask.c_str(), gateway.c_str(),
                                          password.c_str(), dhcp)
                     : -1;
        };
    }
}

// Activation, security question and the upgrade kind.
void bindActivationHooks(WindowHooks& h) {
    // These go straight to the device manager singleton, not through the deviceManager hook.
    if (!h.activateDevice) {
        h.activateDevice = [](std::shared_ptr<qyn::DeviceInfo> d, const std::string& password,
                              bool onvif) {
            return CDeviceManager::GetInstance().activateDevice(d, password, onvif);
        };
    }
    if (!h.getSecurityQuestion) {
        h.getSecurityQuestion = [](std::shared_ptr<qyn::DeviceInfo> d, const std::string& user,
                                   const std::string& password, pugi::xml_document& answer) {
            return CDeviceManager::GetInstance().GetSecurityQuestion(d, user, password, answer);
        };
    }
    if (!h.setSecurityQuestion) {
        h.setSecurityQuestion = [](std::shared_ptr<qyn::DeviceInfo> d, const std::string& user,
                                   const std::string& password, const std::string& request,
                                   pugi::xml_document& answer) {
            return CDeviceManager::GetInstance().SetSecurityQuestion(d, user, password, request,
                                                                     answer);
        };
    }
    if (!h.setUpgradeKind) {
        // The upgrade kind goes to the device manager, not the upgrade manager; slot_update sets
        // it before adding the tasks.
        h.setUpgradeKind = [](int kind) { CDeviceManager::GetInstance().SetUpgradeKind(kind); };
    }
}

}  // namespace

WindowHooks completeWindowHooks(WindowHooks h) {
    // The upgrade, search and device hooks are bound before the operation hooks, which capture two
    // of them.
    bindUpgradeHooks(h, UpgradeManager::instance());
    bindSearchHooks(h);
    bindDeviceHooks(h);
    bindDeviceOperationHooks(h);
    bindActivationHooks(h);
    if (!h.getSaveFileName) {
        // The default is Qt's static dialog; a caller can replace it with a hook of its own.
        h.getSaveFileName = [](QWidget* parent, const QString& caption, const QString& folder,
                               const QString& filter) {
            return QFileDialog::getSaveFileName(parent, caption, folder, filter);
        };
    }
    if (!h.writeUserSetting) {
        h.writeUserSetting = [](const std::wstring& key, const std::wstring& value,
                                const std::wstring& section) {
            // The arguments keep the order key, value, section, as the ini call takes them.
            return GetUserIni().SetString(key, value, section);
        };
    }
    return h;
}

}  // namespace qyn
