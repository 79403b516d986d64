// The services the window calls, one function each, so that tests can stand
// in for the process-wide managers. Every member left empty is filled with
// the real call (completeWindowHooks).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/search/SearchInfo.h"
#include "foundation/concurrency/Observer.h"
#include "preview/PreviewTypes.h"
#include "services/CfgBlockData.h"

class CDeviceManager;
class CFindraManage;
class UpgradeListener;
class UpgradeTask;
class UpgradeManager;
class QString;
class QWidget;
struct CONFIG_INFO;
struct DEVICE_TASK_INFO;

namespace pugi {
class xml_document;
}

namespace qyn {

class PreviewTarget;
struct DeviceInfo;

enum class DeviceOperation {
    SetVideoStreamConfig,
    SetImageConfig,
    SetDateAndTime,
    SetImageOsdConfig,
    ModifyIntegrateUser,
    ModifyPassword,
    GetDeviceConfig,
};

struct WindowHooks {
    // Search manager (default: CFindraManage::GetInstance).
    std::function<CFindraManage*()> searchManager;
    std::function<int()> autoSearchTime;
    std::function<void(CObserver<SEARCH_INFO>*)> attachSearch;
    std::function<void(CObserver<SEARCH_INFO>*)> detachSearch;
    std::function<void()> initSearch;
    std::function<void(int seconds)> startAutoSearch;
    std::function<void()> quitSearch;
    std::function<void()> searchManual;
    // Adapter name as given; empty for all adapters.
    std::function<void(const std::string& adapter)> setNetworkAdapter;
    // The steady milliseconds the search's row batches are paced by
    // (default: the steady clock).
    std::function<std::int64_t()> searchRowsClockMs;
    std::function<void(std::string& ip, std::string& mask, std::string& gateway, std::string& dns)>
        getLocalNetInfo;
    // The search manager's record, empty when it does not know the MAC.
    std::function<std::shared_ptr<_device_s_info_>(const std::string& mac)> getDeviceByMac;
    std::function<int(const std::string& mac)> restoreDefault;
    std::function<bool(const std::string& ip, const std::string& ip2, int dataPort, int httpPort,
                       int httpType)>
        openBrowser;
    // The local adapters in the system's order: (description, name).
    std::function<std::vector<std::pair<std::string, std::string>>()> listAdapters;

    // Device manager (default: CDeviceManager::GetInstance).
    std::function<CDeviceManager*()> deviceManager;
    std::function<void(CObserver<VELMORA::CFG_BLOCK_DATA>*)> attachResults;
    std::function<void(CObserver<VELMORA::CFG_BLOCK_DATA>*)> detachResults;
    std::function<void()> stopPreview;
    std::function<void()> stopPlay;
    std::function<void(std::shared_ptr<qyn::PreviewTarget> target, const qyn::Rect& rect)>
        setPlayWindow;
    // Reports a starting message and then the result, on the calling thread.
    std::function<void(DEVICE_TASK_INFO task, int rtsp)> startPreview;
    // The device's HTTP "GetDeviceInfo" into the document; true for status 200.
    std::function<bool(DEVICE_TASK_INFO& task, pugi::xml_document& document)> getDeviceInfo;
    std::function<bool(const CONFIG_INFO& job, std::string& currentTime)> getDateAndTime;
    // The batches' device operations (default: the device manager's of the
    // same name); each reports its result message.
    std::function<void(DeviceOperation op, DEVICE_TASK_INFO task)> runOperation;
    // The special-product answer of a configuration read; true when read.
    std::function<bool(const DEVICE_TASK_INFO& task, std::string& answer,
                       std::uint32_t& answerLength)>
        getSpecialProtocolProduct;
    // The search manager's network change (default CFindraManage::SetDeviceConfig).
    std::function<int(const std::string& mac, const std::string& ip, const std::string& mask,
                      const std::string& gateway, const std::string& password, bool dhcp)>
        setDeviceConfig;

    // Upgrade service (default: UpgradeManager::instance).
    std::function<bool()> isUpgrading;
    std::function<void()> requestUpgradeStop;
    std::function<void()> stopUpgrade;
    std::function<void(UpgradeListener*)> addUpgradeListener;
    std::function<void(UpgradeListener*)> removeUpgradeListener;
    std::function<bool(const std::string& mac)> upgradeHasTask;
    std::function<void(const std::string& mac)> upgradeDeviceOnline;
    std::function<void(const std::string& mac)> upgradeDeviceOffline;
    std::function<void(std::shared_ptr<qyn::DeviceInfo> device)> upgradeUpdateDeviceInfo;

    // Activation and security questions (the window's device-call thread;
    // default: CDeviceManager).
    // The search library's code, 4 activated.
    std::function<int(std::shared_ptr<qyn::DeviceInfo> device, const std::string& password,
                      bool onvif)>
        activateDevice;
    // HTTP statuses, 200 success.
    std::function<int(std::shared_ptr<qyn::DeviceInfo> device, const std::string& user,
                      const std::string& password, pugi::xml_document& answer)>
        getSecurityQuestion;
    std::function<int(std::shared_ptr<qyn::DeviceInfo> device, const std::string& user,
                      const std::string& password, const std::string& request,
                      pugi::xml_document& answer)>
        setSecurityQuestion;

    // Firmware upgrade road (default: UpgradeManager::instance, CDeviceManager).
    std::function<void(int kind)> setUpgradeKind;
    std::function<void(std::shared_ptr<qyn::DeviceInfo> device, const std::string& user,
                       const std::string& password, int upgradeType, int upgradeMode)>
        addUpgradeTask;
    // 0, or 2 when the package cannot be read.
    std::function<int(const QString& path)> startUpgrade;
    std::function<void(const std::function<bool(const std::shared_ptr<UpgradeTask>&)>& visitor)>
        forEachUpgradeTask;

    // The export's file choice (default: QFileDialog::getSaveFileName); empty
    // when the user cancels.
    std::function<QString(QWidget* parent, const QString& caption, const QString& folder,
                          const QString& filter)>
        getSaveFileName;

    // One value into the per-user settings file, run on the window's settings
    // writer thread (default: GetUserIni().SetString); false when not written.
    std::function<bool(const std::wstring& key, const std::wstring& value,
                       const std::wstring& section)>
        writeUserSetting;
};

WindowHooks completeWindowHooks(WindowHooks hooks);

// Fills the upgrade members left empty with calls to the given service (the
// process-wide one is what completeWindowHooks binds).
void bindUpgradeHooks(WindowHooks& hooks, UpgradeManager& upgrade);

}  // namespace qyn
