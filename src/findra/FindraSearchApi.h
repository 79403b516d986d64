// The device-search library's C interface. Every call may come from any
// thread; callbacks arrive on the library's own thread.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// mac "00:1A:2B:3C:4D:5E"; event 1 found, 3 answered again, 2 gone, 10000
// pass ended (mac and xml empty); xml is the device's search document.
typedef void (*FINDRA_SEARCH_CALLBACK)(const char* mac, int event, const char* xml, void* user);

enum {
    FINDRA_EVENT_FOUND = 1,
    FINDRA_EVENT_GONE = 2,
    FINDRA_EVENT_CHANGED = 3,
    FINDRA_EVENT_PASS_END = 10000,
};

// Results of FINDRA_ActivateDevice besides 4 (activated).
enum {
    FINDRA_ACTIVATE_OK = 4,
    FINDRA_ACTIVATE_REFUSED = 1,  // the device answered with an error code
    FINDRA_ERR_NOT_RUNNING = -1,  // no FINDRA_SEARCH_Initial, or after Quit
    FINDRA_ERR_ARGUMENT = -2,     // bad argument or unknown device
    FINDRA_ERR_NO_KEY = -3,       // no device key: nothing carrying a password was sent
    FINDRA_ERR_NO_ANSWER = -4,    // no ACK in time
};

// Opens the socket and starts the library thread (mode is kept, not used).
// A second call restarts the library with the new callback.
[[nodiscard]] int FINDRA_SEARCH_Initial(FINDRA_SEARCH_CALLBACK callback, void* user, int mode);
int FINDRA_SEARCH_StartAuto(int seconds);
int FINDRA_SEARCH_StopAuto(void);
int FINDRA_SEARCH_Manual(void);
// Empty text: every multicast-capable adapter; else an interface name or one
// of its IPv4 addresses.
int FINDRA_SEARCH_SetNetworkAdapter(const char* adapter);
// Joins the library thread; no callback follows. Harmless when repeated.
int FINDRA_SEARCH_Quit(void);
// 1 when the sealed document was sent, 0 when refused (unknown device, no key).
unsigned char FINDRA_SET_CONFIG(const unsigned char* mac, const char* xml);
// 1 when the device acknowledged; 0 when it refused, gave no answer, or the
// library is not running (the reason is logged).
[[nodiscard]] int FINDRA_SET_DevRestoreDefault(const unsigned char* mac);
// The activation of the one listed device that claims the address (as its
// sender or in its document); FINDRA_ERR_ARGUMENT, with a log line naming
// two of them, when several do: an address names no device.
[[nodiscard]] int FINDRA_ActivateDevice(const char* softwareVer, const char* ip, int httpPort,
                                        const char* password, int onvif);
// The activation of the device with this MAC (6 bytes), sealed only to the
// key pinned for it: the password reaches that device alone. ip is the
// address the activation document names. Results as FINDRA_ActivateDevice.
[[nodiscard]] int FINDRA_ActivateDeviceByMac(const unsigned char* mac, const char* softwareVer,
                                             const char* ip, int httpPort, const char* password,
                                             int onvif);

#ifdef __cplusplus
}
#endif
