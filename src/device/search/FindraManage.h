// The process-wide search manager: drives the search library, keeps the
// list of devices that answered (keyed by upper-case MAC) and reports each
// change to its observers on the library's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/search/DeviceInfo.h"
#include "device/search/DeviceSInfo.h"
#include "device/search/SearchInfo.h"
#include "foundation/concurrency/Observable.h"
#include "foundation/concurrency/SyncList.h"

struct FindraManageTimings {
    int64_t manualWindowSec = 5;  // reports accepted this long after a manual search
    int probeTimeoutMs = 200;     // choice between a device's two addresses
};

// What the manager calls outside itself; tests replace single members.
struct FindraManageHooks {
    std::function<int64_t()> nowSeconds;  // seconds since 1970
    std::function<void(const unsigned char* mac, const char* xml)> setConfig;
    std::function<int(const unsigned char* mac)> restoreDefault;
    std::function<bool(const std::string& url)> openUrl;
    std::function<bool(uint32_t addr, uint16_t port, int timeoutMs)> probe;
    std::function<int()> readInterval;
    std::function<void(int)> writeInterval;
    std::string routeFile = "/proc/net/route";
    std::string resolvFile = "/etc/resolv.conf";
};

class CFindraManage : public CObservable<SEARCH_INFO> {
public:
    using DevicePtr = std::shared_ptr<_device_s_info_>;

    static CFindraManage* GetInstance();

    CFindraManage();
    explicit CFindraManage(FindraManageHooks hooks, FindraManageTimings timings = {});
    ~CFindraManage() override;

    void Init();
    void StartAutoSearch(int seconds);
    void SearchManual();
    void SetNetworkAdapter(const char* adapter);
    void Quit();

    DevicePtr GetDeviceByMac(const char* mac);
    std::shared_ptr<qyn::DeviceInfo> GetDeviceInfoByMac(const char* mac);
    static void CopyToDeviceInfo(const _device_s_info_& from, qyn::DeviceInfo& to);

    static void SearchCallback(const char* mac, int event, const char* xml, void* user);
    void HandleDataParse(const char* mac, int event, const char* xml);
    static bool ParseSearchResult(const char* xml, _device_s_info_& record);

    // Network settings, factory defaults, web page.
    int SetDeviceConfig(const char* mac, const char* ip, const char* mask, const char* gateway,
                        const char* password, bool dhcp);
    static bool ValidateNetParams(uint32_t ip, uint32_t mask, uint32_t gateway, int& code);
    int RestoreDefault(const char* mac);
    bool OpenBrowser(const char* ip, const char* ip2, int probePort, int httpPort, int httpType);
    bool OpenDefultBrowser(const char* mac);
    // Opens web pages for every manager whose openUrl hook is unset; the
    // application installs it at start-up. Until then opening fails.
    static void SetWebPageOpener(std::function<bool(const std::string& url)> opener);
    static bool ProbeTcpPort(uint32_t addr, uint16_t port, int timeoutMs);
    void GetLocalNetInfo(std::string& ip, std::string& mask, std::string& gateway,
                         std::string& dns);
    static void DeviceTypeName(int type, std::string& name);

    // The `searchSetIP` document as it is sent.
    static std::string BuildSearchSetIP(const char* password, const char* mac, bool dhcp,
                                        const char* ip, const char* mask, const char* gateway,
                                        const _device_s_info_& entry);
    // The web page address, empty unless ip is dotted IPv4 and 1 <= port <= 65535.
    static std::string BrowserUrl(const char* ip, int httpPort, int httpType);

    bool AutoSearch() const { return autoSearch_.load(); }
    int AutoSearchInterval() const { return interval_.load(); }
    size_t DeviceCount() { return list_.Size(); }

private:
    DevicePtr FindExact(const std::string& mac);
    bool OpenChosen(const char* ip, const char* ip2, int probePort, int httpPort, int httpType);

    CSyncList<DevicePtr> list_{true};
    std::atomic<bool> autoSearch_{true};
    std::atomic<int> interval_{5};
    std::atomic<int64_t> lastManual_{0};
    FindraManageHooks hooks_;
    FindraManageTimings timings_;
};
