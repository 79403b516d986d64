/*
 * Opens a device's binary-protocol link and, on request, the logged-in connection over it.
 * openGreetingLink connects to one address and reads the greeting. openFallbackLink runs it at ip2
 * and then at ip. openLoggedInDevice builds a CNetIPCDevice on the fallback link and logs in;
 * every failure releases what it made. checkDeviceLogin runs that and releases at once, so only
 * the outcome remains. The AddressFallback passed in sets the waits, the DVR form and the log
 * levels, and logAs writes its lines under the caller's source, line and name.
 */
#include "services/DeviceLinkOpen.h"

#include "device/link/NetIPCDevice.h"
#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/SWL_TCPLink.h"
#include "log/Log.h"
#include "services/CfgBlockData.h"
#include "services/DeviceManager.h"
#include "services/TaskRecords.h"

namespace qyn {

namespace {

// The lines carry their caller's source, line and name, as the caller's own
// lines would.
void logAs(const AddressFallback& how, int level, const char* what, int code,
           const DEVICE_TASK_INFO& request, const std::string& address) {
    // The level is checked before the MAC is copied, so a line the log drops costs no string.
    if (GetLogInstance()->GetLevel() > level) return;
    const std::string mac(fieldText(request.mac));
    GetLogInstance()->WriteLog(how.file, how.line, level, how.function, "%s %d, mac: %s, ip: %s:%d",
                               what, code, mac.c_str(), address.c_str(), request.dataPort);
}

}  // namespace

int openGreetingLink(std::string_view address, std::uint16_t port, GreetingWaits waits,
                     const SWL_Timings& linkTimings, std::unique_ptr<SWL_TCPLink>& link,
                     DeviceGreeting& greeting) {
    // Both outputs are cleared first, so every failure return leaves no link and an all-zero
    // greeting.
    link.reset();
    greeting.fill(0);
    // Without a connection the read fails as on a closed link.
    if (!CDeviceManager::IsDeviceAddress(address)) return SWL_TCPLink::kError;
    std::unique_ptr<SWL_ConnectProc> proc = SWL_ConnectProc::Create(address, port, linkTimings);
    if (!proc) return SWL_TCPLink::kError;
    link = SWL_TCPLink::Create(proc->Connect(waits.connectMs), 0, 0, linkTimings);
    if (!link) return SWL_TCPLink::kError;
    const int rc = link->RecvData(greeting, waits.greetingMs);
    // A link whose greeting did not arrive is dropped, so callers see either kOk with a link or an
    // error with none.
    if (rc != SWL_TCPLink::kOk) link.reset();
    return rc;
}

bool openFallbackLink(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                      const SWL_Timings& linkTimings, std::unique_ptr<SWL_TCPLink>& link,
                      DeviceGreeting& greeting, int& result, std::string& connected) {
    // Only the low 16 bits of the data port count; for example, 0x10022 becomes port 34.
    const auto port = static_cast<std::uint16_t>(request.dataPort & 0xFFFF);
    connected = fieldText(request.ip2);
    int rc = openGreetingLink(connected, port, how.second, linkTimings, link, greeting);
    if (rc == SWL_TCPLink::kOk) return true;
    // The second address's failure logs at the caller's level (2 from CreateDevice), while the
    // first address's failure always logs at 3.
    logAs(how, how.secondFailLevel, "connect failed", rc, request, connected);
    result = RESULT_CONNECT_FAIL;
    // connected now names the first address, so a later log-in failure line names whichever
    // address answered.
    connected = fieldText(request.ip);
    rc = openGreetingLink(connected, port, how.first, linkTimings, link, greeting);
    if (rc == SWL_TCPLink::kOk) return true;
    logAs(how, 3, "connect failed", rc, request, connected);
    result = RESULT_CONNECT_FAIL;
    return false;
}

bool openLoggedInDevice(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                        const NetDeviceTimings& timings, CNetIPCDevice*& device,
                        std::unique_ptr<SWL_TCPLink>& link, DeviceGreeting& greeting, int& result) {
    // The greeting is read into a local, so the caller's greeting is written only once a link
    // stands.
    DeviceGreeting received{};
    std::string connected;
    if (!openFallbackLink(request, how, timings.link, link, received, result, connected)) {
        return false;
    }
    greeting = received;
    // From here on the device and the link are given back through ReleaseDevice on every failure,
    // which also ends the link.
    device = new CNetIPCDevice();
    int error = 0;
    // The connection's own lines (a refused log-in among them) name the
    // device by the MAC it was asked for.
    const std::string_view mac = fieldText(request.mac);
    // The camera's connection takes the link over; the DVR connection takes
    // the socket only once it stands, until then the link's end closes it.
    const bool created =
        how.dvr ? device->CreateDVRDevice(link->Socket(), received, &error, timings, mac)
                : device->CreateDevice(link, received, &error, timings, mac);
    if (!created) {
        result = CDeviceManager::LoginErrorToResult(error);
        CDeviceManager::ReleaseDevice(device, link);
        return false;
    }
    if (how.dvr) {
        // The link is detached before it is dropped, so its end does not close the socket the DVR
        // connection now holds.
        link->Detach();
        link.reset();
    }
    const std::string_view user = fieldText(request.user);
    const std::string_view password = fieldText(request.password);
    const int login = how.dvr ? device->LoginDVR(user, password) : device->Login(user, password);
    if (login != 0) {
        if (how.loginNamesFirst) connected = fieldText(request.ip);
        logAs(how, 3, "login failed", login, request, connected);
        // The log-in code is mapped like a creation error; for example, 1 reports 6
        // (RESULT_USERPWD_ERROR).
        result = CDeviceManager::LoginErrorToResult(login);
        CDeviceManager::ReleaseDevice(device, link);
        return false;
    }
    return true;
}

int checkDeviceLogin(const DEVICE_TASK_INFO& request, const AddressFallback& how,
                     const NetDeviceTimings& timings) {
    CNetIPCDevice* device = nullptr;
    std::unique_ptr<SWL_TCPLink> link;
    DeviceGreeting greeting{};
    int result = -1;
    const bool ok = openLoggedInDevice(request, how, timings, device, link, greeting, result);
    // The connection is released on both outcomes, because a check keeps nothing open.
    CDeviceManager::ReleaseDevice(device, link);
    // -1 marks a good log-in; any other value is the failure's result, for example 5 when neither
    // address connected.
    return ok ? -1 : result;
}

}  // namespace qyn
