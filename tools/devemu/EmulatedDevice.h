// One emulated device: its state, its search-protocol behaviour, its device
// API, and what its binary and HTTP sessions ask of it. Sockets and threads
// belong to the Fleet; this class is shared by them under its own lock.
#pragma once

#include "devemu/DeviceConfig.h"
#include "devemu/Dsp1Codec.h"
#include "devemu/EmuCrypto.h"
#include "devemu/FaultPlan.h"
#include "devemu/Transcript.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace devemu {

struct DeviceState {
    bool up = true;
    bool activated = true;
    std::string password;
    std::string integratePassword;
    std::string ip, mask, gateway, dns1, dns2;
    bool dhcp = false;
    std::string softwareVer;
    int reboots = 0;
    int factoryResets = 0;
    std::vector<uint8_t> firmware;  // the last package rebuilt from its blocks
    int firmwareBlocks = 0;
    int upgradeMode = 0;
    // Restarted into upgrade mode (after an error push 22): log-ins without
    // the upgrade-mode flag are refused with 23 until a full transfer.
    bool inUpgradeMode = false;
    std::map<std::string, std::string> documents;
    std::vector<std::pair<int, std::string>> securityAnswers;
    std::map<uint16_t, ConfigItem> configItems;  // as the item commands read and write them
    std::vector<uint8_t> uploadedFirmware;       // the file part of the last "/UpdateFirmware"
    std::string uploadedFileName;
    int uploads = 0;
    int modifyUserCalls = 0;
};

class EmulatedDevice {
public:
    using Clock = std::chrono::steady_clock;
    using UdpSend = std::function<void(std::span<const uint8_t>, const sockaddr_in&)>;

    EmulatedDevice(DeviceConfig config, DeviceTimings timings, Transcript& transcript);

    const DeviceConfig& config() const { return m_config; }
    const DeviceTimings& timings() const { return m_timings; }
    const std::string& mac() const { return m_config.mac; }
    FaultPlan& faults() { return m_faults; }
    Transcript& transcript() { return m_transcript; }
    DeviceState state() const;
    std::array<uint8_t, 32> publicKey() const;
    // The Ed25519 identity that signs every datagram the device sends.
    std::array<uint8_t, 32> identityKey() const { return m_identity.publicKey; }

    // Ports actually bound (set by the Fleet before it starts).
    void setPorts(uint16_t dsp, uint16_t data, uint16_t http);
    uint16_t dspPort() const { return m_dspPort; }
    uint16_t dataPort() const { return m_dataPort; }
    uint16_t httpPort() const { return m_httpPort; }
    void setRtspPort(uint16_t rtsp) { m_rtspPort = rtsp; }
    uint16_t rtspPort() const { return m_rtspPort; }

    // Search protocol.
    void setUdpSender(UdpSend send);
    void setNotifyGroup(std::optional<sockaddr_in> group);
    void onDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from);
    // Delayed datagrams wait here and are handled by tick(), so that one slow
    // device does not hold the others.
    void handleDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from, bool faultFree);
    // A datagram that reached the device through the group: answered after a
    // random pause of up to groupAnswerSpreadMs.
    void onGroupDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from);
    std::string searchDocument() const;

    // Reboots: BYE now, silence, then back (with a NOTIFY). Runs on the
    // Fleet's reactor through tick().
    void reboot(bool newVersion);
    void scheduleReboot(int delayMs, bool newVersion, bool factory = false);
    // Stops as a device whose power is cut: no BYE, its links drop, its ports
    // close, and it does not come back.
    void powerOff();
    // A power cut and the power back: down without a BYE, up again after
    // the reboot's silence with a new key and nothing said (no NOTIFY), as
    // a device whose datagrams were lost.
    void powerCycle();
    void tick();
    bool isUp() const { return m_up.load(); }
    // Changes at every reboot; sessions of an older generation end.
    uint64_t generation() const { return m_generation.load(); }

    // Binary and HTTP roads.
    bool isActivated() const;
    std::string currentPassword() const;
    // Device API by name; the answer is (HTTP status, document).
    std::pair<int, std::string> callApi(const std::string& api, const std::string& body);
    void firmwareReceived(std::vector<uint8_t> data, int blocks, bool newVersion);
    void setUpgradeMode(int mode);
    // Asks for upgrade mode by restarting into it (after the usual delay).
    void restartIntoUpgradeMode();
    // Claims a new version at once, with a NOTIFY and no restart (on the
    // reactor's next tick).
    void announceNewVersion();
    void record(const std::string& road, const std::string& request, const std::string& creds,
                int result);
    // Configuration items: the answer block of an item get (ids as 8-byte
    // entries), and an item set's block stored; false for a malformed block.
    // Block: u32 length, u32 item count, u32 0, 8-byte headers (u16 id, u16
    // record size, u16 0, u16 count), then each item's data in order.
    std::vector<uint8_t> configItemsAnswer(std::span<const uint8_t> ids);
    bool storeConfigItems(std::span<const uint8_t> block, std::vector<uint16_t>& stored);
    static std::vector<uint8_t> encodeConfigItems(
        const std::vector<std::pair<uint16_t, ConfigItem>>& items);
    // The firmware page's upload: the file part kept; the answer page.
    std::string firmwareUploaded(std::string fileName, std::vector<uint8_t> data);
    // The same for a request that came in on a connection (see arrivalOf).
    void record(const std::string& road, const std::string& request, const std::string& creds,
                int result, const std::string& arrival, long bodyLength = -1);
    // Which of the device's addresses a connected socket came in on: "first",
    // "second", or the local address itself when it is neither.
    std::string arrivalOf(int fd) const;

private:
    // An ACK to a request this device opened is proved with its key.
    void sendDatagram(uint8_t type, uint32_t requestId, int32_t result,
                      std::span<const uint8_t> body, const sockaddr_in& to,
                      const dsp1::AckKey* ackKey = nullptr);
    std::vector<uint8_t> presenceBody() const;  // T1 document and T2 key
    void notifyAll(uint8_t type);
    void handleRequest(const dsp1::Datagram& d, std::span<const uint8_t> raw,
                       const sockaddr_in& from, const Fault& f);
    void handleSetCfg(const dsp1::Datagram& d, const std::string& text, const sockaddr_in& from,
                      const dsp1::AckKey& key);
    void handleActivate(const dsp1::Datagram& d, const std::string& text, const sockaddr_in& from,
                        const dsp1::AckKey& key);
    std::optional<dsp1::OpenedRequest> openSealed(const dsp1::Datagram& d,
                                                  std::span<const uint8_t> raw);
    // A RESTORE or ACTIVATE its sender sent again (same request id) while
    // waiting for the ACK: answered with the first result, not applied twice.
    bool answerRepeat(const dsp1::Datagram& d, const sockaddr_in& from, const dsp1::AckKey& key);
    void rememberAnswer(const dsp1::Datagram& d, const sockaddr_in& from, int32_t result);
    void applyFactoryState();
    void comeBack();
    std::string deviceTime() const;
    std::pair<int, std::string> mergeDocument(const std::string& getName, const std::string& body);

    DeviceConfig m_config;
    DeviceTimings m_timings;
    Transcript& m_transcript;
    FaultPlan m_faults;
    uint16_t m_dspPort = 0, m_dataPort = 0, m_httpPort = 0, m_rtspPort = 0;

    mutable std::mutex m_lock;
    DeviceState m_state;
    crypto::X25519Pair m_keys;
    const crypto::Ed25519Pair m_identity;  // for the device's life
    std::mutex m_signLock;                 // taken after m_lock, never before
    std::atomic<uint32_t> m_boot{0};       // of this start, kept with the identity
    uint32_t m_sequence = 0;               // datagrams signed since this start
    UdpSend m_send;
    std::optional<sockaddr_in> m_group;
    std::vector<std::pair<sockaddr_in, Clock::time_point>> m_probers;
    struct Answered {
        sockaddr_in from;
        uint8_t type;
        uint32_t requestId;
        int32_t result;
    };
    std::deque<Answered> m_answered;
    std::optional<Clock::time_point> m_rebootAt;
    std::optional<Clock::time_point> m_upAt;
    struct Deferred {
        Clock::time_point due;
        std::vector<uint8_t> bytes;
        sockaddr_in from;
        bool faultFree;
    };
    std::vector<Deferred> m_deferred;
    bool m_pendingNewVersion = false;
    bool m_pendingFactory = false;
    bool m_pendingUpgradeMode = false;
    bool m_pendingAnnounce = false;
    bool m_pendingQuiet = false;  // the reboot sends no BYE and no NOTIFY
    long long m_timeOffsetSec = 0;
    Clock::time_point m_started = Clock::now();

    std::atomic<bool> m_up{true};
    std::atomic<uint64_t> m_generation{1};
};

}  // namespace devemu
