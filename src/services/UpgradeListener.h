// What the firmware upgrade reports, and the state codes its reports carry.
// Every operation has an empty default body: an implementation overrides only
// what it uses.
#pragma once

#include <cstdint>
#include <string>

// One code space for the states of an upgrade task and the results of its
// transfers and waits.
enum UpgradeState : std::int32_t {
    UPGRADE_STATE_NONE = -1,
    UPGRADE_STATE_SUCCESS = 0,
    UPGRADE_STATE_RUNNING = 1,
    UPGRADE_STATE_PACKAGE_ERROR = 2,
    UPGRADE_STATE_DISCONNECTED = 5,
    UPGRADE_STATE_UNSUPPORTED = 6,
    UPGRADE_STATE_USERPWD_ERROR = 7,
    UPGRADE_STATE_LOGIN_OVERFLOW = 8,
    UPGRADE_STATE_LOGIN_UPGRADE_MODE = 9,
    UPGRADE_STATE_LOGIN_NORMAL_MODE = 10,
    UPGRADE_STATE_NEED_UPGRADE_MODE = 11,
    UPGRADE_STATE_WAIT_REBOOT = 14,
    UPGRADE_STATE_REBOOTED = 15,
    UPGRADE_STATE_TIMEOUT = 16,
    UPGRADE_STATE_VERSION_UNCHANGED = 18,
    UPGRADE_STATE_FAIL = 19,
};

class UpgradeListener {
public:
    virtual ~UpgradeListener() = default;
    // A task begins its run.
    virtual void onStarted(const std::string& mac) { (void)mac; }
    // An attempt (connect, log in, transfer) is about to begin.
    virtual void onAttempt(const std::string& mac) { (void)mac; }
    virtual void onStateChanged(const std::string& mac, std::int32_t oldState,
                                std::int32_t newState) {
        (void)mac;
        (void)oldState;
        (void)newState;
    }
    virtual void onProgress(const std::string& mac, std::int32_t progress) {
        (void)mac;
        (void)progress;
    }
    // The task ended with this final state.
    virtual void onFinished(const std::string& mac, std::int32_t state) {
        (void)mac;
        (void)state;
    }
};
