// The process-wide search manager: drives the search library, keeps the
// list of devices that answered (keyed by upper-case MAC) and reports each
// change to its observers on the library's thread.
//
// Threads: the control thread (the GUI thread; the first that calls Init,
// StartAutoSearch, SearchManual, SetNetworkAdapter or Quit, checked in debug
// builds) drives the search; the search library's thread delivers the
// events, one at a time, and notifies the observers on it; the devices are a
// lock-protected map by MAC and the flags are atomics, so the readers and the
// device operations may run on any thread, at once. Attach and Detach: any
// thread (the subject's lock); once Detach returns the observer is not called.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "device/search/DeviceInfo.h"
#include "device/search/DeviceSInfo.h"
#include "device/search/SearchInfo.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/Observable.h"
#include "foundation/concurrency/SequenceChecker.h"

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

    // Any thread; made on the first call, never destroyed.
    static CFindraManage* GetInstance();

    CFindraManage();
    explicit CFindraManage(FindraManageHooks hooks, FindraManageTimings timings = {});
    // Stops the search library when this instance still holds it, so that no
    // search event reaches it afterwards. Never from a search callback (it
    // joins the library's thread).
    ~CFindraManage() override;

    // Control thread. Clears the list and takes the search library over with
    // SearchCallback (whoever held it gets no event after this). False when
    // the library did not start: no device is reported then.
    [[nodiscard]] bool Init();
    // Control thread. Starts (seconds > 0) or stops the automatic search.
    void StartAutoSearch(int seconds);
    // Control thread. Clears the list and starts one pass.
    void SearchManual();
    // Control thread. Clears the list and searches on the adapter only.
    void SetNetworkAdapter(const char* adapter);
    // Control thread, never from a search callback. Stops the search library
    // when this instance holds it; joins its thread. Harmless when repeated.
    void Quit();

    // Any thread.
    DevicePtr GetDeviceByMac(const char* mac);
    std::shared_ptr<qyn::DeviceInfo> GetDeviceInfoByMac(const char* mac);
    static void CopyToDeviceInfo(const _device_s_info_& from, qyn::DeviceInfo& to);

    // The search library's thread, one call at a time (tests may play it on
    // theirs); observers are notified on it.
    static void SearchCallback(const char* mac, int event, const char* xml, void* user);
    void HandleDataParse(const char* mac, int event, const char* xml);
    // Any thread. Reads the document with qyn::readSearchAnswer and fills
    // only the fields it carries; false (record untouched) when refused.
    [[nodiscard]] static bool ParseSearchResult(const char* xml, _device_s_info_& record);

    // Network settings, factory defaults, web page. Any thread, except that
    // the browser is opened from the GUI thread. RestoreDefault blocks until
    // the device's answer or its time-out; OpenBrowser and OpenDefultBrowser
    // block up to the probe time, and are false when no page was opened.
    [[nodiscard]] int SetDeviceConfig(const char* mac, const char* ip, const char* mask,
                                      const char* gateway, const char* password, bool dhcp);
    [[nodiscard]] static bool ValidateNetParams(uint32_t ip, uint32_t mask, uint32_t gateway,
                                                int& code);
    [[nodiscard]] int RestoreDefault(const char* mac);
    [[nodiscard]] bool OpenBrowser(const char* ip, const char* ip2, int probePort, int httpPort,
                                   int httpType);
    [[nodiscard]] bool OpenDefultBrowser(const char* mac);
    // Opens web pages for every manager whose openUrl hook is unset; the
    // application installs it at start-up. Until then opening fails.
    static void SetWebPageOpener(std::function<bool(const std::string& url)> opener);
    [[nodiscard]] static bool ProbeTcpPort(uint32_t addr, uint16_t port, int timeoutMs);
    // Any thread.
    void GetLocalNetInfo(std::string& ip, std::string& mask, std::string& gateway,
                         std::string& dns);
    static void DeviceTypeName(int type, std::string& name);

    // The `searchSetIP` document as it is sent. Any thread.
    static std::string BuildSearchSetIP(const char* password, const char* mac, bool dhcp,
                                        const char* ip, const char* mask, const char* gateway,
                                        const _device_s_info_& entry);
    // The web page address, empty unless ip is dotted IPv4 and 1 <= port <= 65535.
    // Any thread.
    static std::string BrowserUrl(const char* ip, int httpPort, int httpType);

    // Any thread. The interval read from the settings when the manager was
    // made, or set by the last StartAutoSearch above 0.
    bool AutoSearch() const { return autoSearch_.load(); }
    int GetAutoSearchTime() const { return interval_.load(); }
    size_t DeviceCount();

private:
    // The devices by upper-case MAC: a look-up takes the same short time
    // however many devices answered.
    DevicePtr FindExact(const std::string& mac);
    void StoreDevice(const std::string& mac, DevicePtr record);
    void RemoveDevice(const std::string& mac);
    void ClearDevices();
    [[nodiscard]] bool OpenChosen(const char* ip, const char* ip2, int probePort, int httpPort,
                                  int httpType);

    qyn::Mutex devicesLock_;
    std::unordered_map<std::string, DevicePtr> devices_ QYN_GUARDED_BY(devicesLock_);
    std::atomic<bool> autoSearch_{true};
    std::atomic<int> interval_{5};
    std::atomic<int64_t> lastManual_{0};
    const FindraManageHooks hooks_;  // read on every thread, never changed
    const FindraManageTimings timings_;
    [[maybe_unused]] qyn::SequenceChecker control_;
};
