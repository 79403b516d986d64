// The device HTTP API reads, the security questions and the activation.
#include "device/http/DeviceApi.h"
#include "device/socket/SWL_Public.h"
#include "findra/FindraSearchApi.h"
#include "foundation/system/NetworkAdapters.h"
#include "services/DeviceManager.h"
#include "services/ManagerLog.h"

bool CDeviceManager::probePort(std::uint32_t address, std::uint16_t port, int timeoutMs) {
    return qyn::probeTcpPort(address, port, timeoutMs);
}

// Prefers ip2 only when IsDeviceAddress accepts it and a TCP probe on the HTTP port answers within
// timings_.probeMs. Otherwise it returns ip without any check, so the result may still be
// unreachable.
std::string CDeviceManager::PickAddress(std::string_view ip, std::string_view ip2,
                                        std::int32_t httpPort) const {
    // Only the low 16 bits are kept, so an httpPort of 65616 becomes port 80.
    const auto port = static_cast<std::uint16_t>(httpPort & 0xFFFF);
    // The probe runs on every call, so a silent ip2 costs up to one probe timeout before ip is
    // chosen.
    if (IsDeviceAddress(ip2) && probePort(SWL_InetAddr(ip2), port, timings_.probeMs)) {
        return std::string(ip2);
    }
    return std::string(ip);
}

std::string CDeviceManager::pickTaskAddress(const DEVICE_TASK_INFO& request) const {
    return PickAddress(qyn::fieldText(request.ip), qyn::fieldText(request.ip2), request.httpPort);
}

std::string CDeviceManager::pickJobAddress(const CONFIG_INFO& job) const {
    return PickAddress(qyn::fieldText(job.ip), qyn::fieldText(job.ip2), job.httpPort);
}

// Builds a DeviceApi for one task from the request's MAC, user and password fields. Its address
// comes from pickTaskAddress, so building it may already cost one probe timeout.
std::shared_ptr<DeviceApi> CDeviceManager::makeTaskApi(const DEVICE_TASK_INFO& request) const {
    auto api = std::make_shared<DeviceApi>(std::string(qyn::fieldText(request.mac)),
                                           pickTaskAddress(request), std::string(),
                                           static_cast<std::uint16_t>(request.httpPort & 0xFFFF));
    api->setTimings(timings_.api);
    api->setUser(std::string(qyn::fieldText(request.user)))
        .setPassword(std::string(qyn::fieldText(request.password)));
    return api;
}

// Same construction as makeTaskApi, fed from a CONFIG_INFO job row instead of a task request.
std::shared_ptr<DeviceApi> CDeviceManager::makeJobApi(const CONFIG_INFO& job) const {
    auto api = std::make_shared<DeviceApi>(std::string(qyn::fieldText(job.mac)),
                                           pickJobAddress(job), std::string(),
                                           static_cast<std::uint16_t>(job.httpPort & 0xFFFF));
    api->setTimings(timings_.api);
    api->setUser(std::string(qyn::fieldText(job.user)))
        .setPassword(std::string(qyn::fieldText(job.password)));
    return api;
}

bool CDeviceManager::GetDeviceInfo(DEVICE_TASK_INFO& request, pugi::xml_document& document) {
    // Any status other than 200, including a transport failure, gives false.
    return makeTaskApi(request)->GetDeviceInfo(document) == 200;
}

std::string CDeviceManager::ParseDeviceName(const pugi::xml_document& document) {
    const pugi::xml_node name = document.child("config").child("deviceInfo").child("deviceName");
    // A missing config/deviceInfo/deviceName path and a present but empty name both give an empty
    // string.
    return name ? std::string(name.text().get()) : std::string();
}

bool CDeviceManager::GetDateAndTime(const CONFIG_INFO& job, std::string& currentTime) {
    std::shared_ptr<DeviceApi> api = makeJobApi(job);
    // Read every five seconds for every camera: no per-request lines.
    api->setLogging(false);
    pugi::xml_document doc;
    // currentTime is left untouched on every false return, both here and when the currentTime node
    // is missing.
    if (api->GetDateAndTime(doc) != 200) return false;
    const pugi::xml_node time =
        doc.child("config").child("time").child("synchronizeInfo").child("currentTime");
    if (!time) return false;
    currentTime = time.text().get();
    return true;
}

namespace {

// "0.0.0.0" stands for no second address: on Linux it would reach this host.
qyn::DeviceInfo WithoutNoneAddress(const qyn::DeviceInfo& device) {
    // Works on a copy so the caller's shared row keeps its ip2. Any ip2 that IsDeviceAddress
    // rejects is cleared, not only that one value.
    qyn::DeviceInfo copy = device;
    if (!CDeviceManager::IsDeviceAddress(copy.ip2)) copy.ip2.clear();
    return copy;
}

}  // namespace

int CDeviceManager::activateDevice(const std::shared_ptr<qyn::DeviceInfo>& device,
                                   const std::string& password, bool onvif) {
    // Taken before the null check, so the log line and NotifyResult get an empty MAC for a null
    // device.
    const std::string mac = device ? device->mac : std::string();
    QYN_MANAGER_LOG("activateDevice", 1, "activate device, onvif: %d, mac: %s", onvif ? 1 : 0,
                    mac.c_str());
    // Stays FINDRA_ERR_ARGUMENT for a null device or for a MAC that parseMac rejects, and that
    // value is still reported and returned.
    int result = FINDRA_ERR_ARGUMENT;
    if (device) {
        const qyn::DeviceInfo target = WithoutNoneAddress(*device);
        // Computed before the MAC is parsed, so the reachability check runs even when activation
        // is then skipped.
        const std::string address =
            qyn::pickReachableAddress(&target, target.httpPort, timings_.reach);
        // The row's MAC names the device: its address may be every new
        // camera's factory one, or claimed by any peer.
        std::array<uint8_t, 6> bytes{};
        // The text must parse into the six bytes. A nullptr from parseMac skips activation.
        if (qyn::parseMac(mac, bytes, ':') != nullptr) {
            result = FINDRA_ActivateDeviceByMac(bytes.data(), target.softwareVer.c_str(),
                                                address.c_str(), target.httpPort, password.c_str(),
                                                onvif ? 1 : 0);
        }
    }
    // Runs on every path, so each call reports exactly one activation result.
    NotifyResult(CFG_TYPE_ACTIVATE, mac, "", result);
    return result;
}

namespace {

// Shared builder for both security-question calls. The address comes from pickReachableAddress
// over the cleaned copy, and httpPort is passed on without the 16-bit masking the task builders
// apply.
std::shared_ptr<DeviceApi> SecurityApi(const qyn::DeviceInfo& device, const std::string& user,
                                       const std::string& password,
                                       const qyn::ReachabilityTimings& reach,
                                       const HttpClient::Timings& timings) {
    const qyn::DeviceInfo target = WithoutNoneAddress(device);
    auto api = std::make_shared<DeviceApi>(
        target.mac, qyn::pickReachableAddress(&target, target.httpPort, reach), std::string(),
        target.httpPort);
    api->setTimings(timings);
    api->setUser(user).setPassword(password);
    return api;
}

}  // namespace

int CDeviceManager::GetSecurityQuestion(const std::shared_ptr<qyn::DeviceInfo>& device,
                                        const std::string& user, const std::string& password,
                                        pugi::xml_document& answer) {
    // -1 marks a null device; any other value is what the device API call returned.
    if (!device) return -1;
    return SecurityApi(*device, user, password, timings_.reach, timings_.api)
        ->GetSecurityQuestion(answer);
}

int CDeviceManager::SetSecurityQuestion(const std::shared_ptr<qyn::DeviceInfo>& device,
                                        const std::string& user, const std::string& password,
                                        const std::string& requestText,
                                        pugi::xml_document& answer) {
    if (!device) return -1;
    // requestText is posted as given under the name SetSecurityQuestion, and answer receives the
    // device's reply.
    return SecurityApi(*device, user, password, timings_.reach, timings_.api)
        ->postXml("SetSecurityQuestion", requestText, answer);
}
