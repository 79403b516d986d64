// The client side of one binary-protocol connection: creation (by address,
// or on a socket whose greeting was already read), log-in, the keepalive and
// receive threads, the dispatch of everything the device sends, the request
// state through which callers wait for answers, and link loss and release.
#pragma once

#include "device/link/NetDevice.h"
#include "device/link/RequestWaiter.h"
#include "device/protocol/DeviceWire.h"
#include "device/protocol/UpgradeProgressMeter.h"
#include "device/socket/SWL_ConnectProc.h"
#include "device/socket/SWL_TCPLink.h"
#include "foundation/concurrency/Event.h"
#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/SharedMutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Waits of a device connection; tests shorten them.
struct NetDeviceTimings {
    SWL_Timings link;
    int loginAnswerMs = 5000;      // the log-in answer, read directly
    int requestWaitMs = 10000;     // bound of a wait on the request state
    int releaseWaitMs = 10000;     // bound of the release's wait for a running request
    int tunnelWaitMs = 5000;       // an API tunnel answer
    int upgradeModeWaitMs = 5000;  // the answer to an upgrade-mode switch
    int directReadMs = 5000;       // the answer that a request reads itself, in all
    int reserved31WaitMs = 5000;   // the data answer of 0x401
    int block201WaitMs = 10000;    // the answers 0x1000201 and 0x100020A
    int qrWaitMs = 6000;           // QR code: the device's acknowledgement
    UpgradeProgressMeter::Timings upgradeProgress;
};

// Threads. Each operation names its kind:
//  [any]      any thread, overlapping freely: sends (the link serialises
//             them) and reads of kept values.
//  [set-up]   before any other operation, overlapping nothing: the log-in
//             reads the link itself and starts the link's threads.
//  [request]  uses the one request state: any thread, but one at a time per
//             connection; the caller serialises them (asserted in debug
//             builds).
//  [slot]     waits for an answer kept in a slot of its own (tunnel, 0x401
//             data, answer 0x1000201/0x100020A): any thread, one at a time per
//             slot; requests of other slots and kinds may overlap.
//  [direct]   reads its answers from the link itself: only while no receive
//             thread runs (the DVR road), one at a time.
// Release and the destructor may run on any thread but the link's own, so
// never from the callback (asserted in debug builds). Of the other operations
// only a [request] waiting for its answer may overlap them (Release ends it
// with 4); afterwards operations give 4 or do nothing. A send or direct read
// that overlaps Release all the same fails cleanly: the link is closed before
// it is freed, and freed only once no operation uses it.
class CNetDVSDevice : public CNetDevice {
public:
    // Request states.
    enum : int {
        kStateIdle = 0,
        kStateWaiting = 1,
        kStateOk = 2,
        kStateFailed = 3,
        kStateLinkLost = 4,
    };

    // [any] Connects to address:port and reads the greeting, both together
    // within timeoutMs. Empty on failure; error receives 0, 13, 14, 15 or 0xFFFF.
    static std::shared_ptr<CNetDVSDevice> CreateServerObject(std::string_view mac,
                                                             std::string_view address,
                                                             std::uint16_t port,
                                                             NetDeviceCallback callback, void* user,
                                                             int* error, int timeoutMs,
                                                             const NetDeviceTimings& timings = {});
    // [any] A connection on a connected socket whose greeting the caller has
    // read. On success the connection owns the socket; on failure the caller
    // still does. Versions other than 3 are refused (error 13 or 14). mac
    // names the device in the connection's log lines.
    [[nodiscard]] static std::unique_ptr<CNetDVSDevice> CreateFromSocket(
        SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
        NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings = {},
        std::string_view mac = {});
    // [any] The same for a DVR: every version from 3 up is accepted, and
    // above 3 the greeting's encryptType is taken as 0.
    [[nodiscard]] static std::unique_ptr<CNetDVSDevice> CreateDVRFromSocket(
        SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
        NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings = {},
        std::string_view mac = {});

    // Waits (bounded) for a running request, then releases; as Release.
    ~CNetDVSDevice() override;

    // [set-up] Sends the log-in request with the credentials treated as the
    // greeting asks and reads the answer (loginAnswerMs). 0 with info filled
    // and the receive thread started; 4 when the request was not sent, no
    // log-in answer came or the receive thread could not start; 15 when a
    // text is longer than its field or the greeting's scrambler is unknown
    // (nothing is sent then); else the device's code.
    [[nodiscard]] int Login(std::string_view user, std::string_view password,
                            LOGIN_DEVICE_INFO* info, bool upgrade) override;
    // [set-up] The DVR log-in: 36-byte fields, no nonce mode, no receive
    // thread; the record is not filled. Results as Login.
    [[nodiscard]] int LoginDVR(std::string_view user, std::string_view password,
                               LOGIN_DEVICE_INFO* info);
    // [any] A log-in answer message (message header and payload) as Login
    // (dvr false) and LoginDVR take it, keeping nothing: 0, the device's code
    // mapped, or 4. With 0 on the camera road, info and kept are filled.
    // mac names the device in the log lines.
    [[nodiscard]] static int TakeLoginAnswer(std::span<const std::uint8_t> message, bool dvr,
                                             std::string_view mac, LOGIN_DEVICE_INFO& info,
                                             qyn::wire::LoginAnswerKept& kept);
    // [set-up] Starts the receive thread without a log-in. 0 started or
    // running, 15 not.
    [[nodiscard]] int StartReceive();
    // [any]
    int Logout() override { return 0; }

    // [any] Open and close a live stream by (type, index), with use counts:
    // only the first user opens it on the device and only the last closes it.
    [[nodiscard]] int StartLiveStream(int type, int index) override;
    int StopLiveStream(int type, int index) override;
    [[nodiscard]] int RequestKeyFrame(int index) override;

    // [any]
    int GetConnectState() override;
    // [any] The closed-link marker: true from creation (before any log-in)
    // until the link is lost, closed by either side, or released.
    bool IsLinkAlive() const;
    // Waits up to releaseWaitMs for a running request (which then ends with
    // 4), then marks the link closed and shuts its socket down, so that the
    // receive thread ends at once whatever the device sends; stops it, frees
    // the link (after a log-in this raises kind 1, once) and the kept data.
    // Ends within releaseWaitMs and a few polls. Idempotent. Threads: see
    // above (not from the callback).
    void Release() override;

    // [any] A copy of the greeting as kept (encryptType 0 on the DVR road
    // above 3).
    NET_CONNECT_INFO GetConnectInfo() const { return greeting_; }
    // [any] Sends a message with the command and payload. 0, 4 or 0xFFFF.
    [[nodiscard]] int SendCommand(std::uint32_t command,
                                  std::span<const std::uint8_t> payload = {});

    // ---- API tunnel (0x411) ----

    // [slot] Reads through a device API: the request carries the name and the
    // body (or the name again). 0 when the answer's status is 200, else 4.
    // When an answer came, answer receives its text (also for a status other
    // than 200) and answerLength its length; otherwise both are left as they
    // were. A name of 64 bytes or more is refused (4, nothing sent).
    [[nodiscard]] int GetHttpInfo(std::string_view apiName, std::string& answer,
                                  std::uint32_t& answerLength,
                                  std::span<const std::uint8_t> body = {});
    // [slot] Writes through a device API: request is the 64-byte name field
    // followed by the body. 0 when the answer's status is 200, else 4.
    [[nodiscard]] int SetHttpInfo(std::span<const std::uint8_t> request);

    // ---- configuration ----

    // [request]
    [[nodiscard]] int GetConfigBlock(std::span<std::uint8_t> buffer,
                                     std::uint32_t* length) override;
    // [any]
    [[nodiscard]] int SetConfig(std::span<const std::uint8_t> items) override;
    // [request] Concurrent GetConfig calls wait for each other.
    [[nodiscard]] int GetConfig(std::span<const std::uint8_t> ids,
                                std::vector<std::uint8_t>& out) override;
    // [request]
    int Reserved9(std::vector<std::uint8_t>& out) override;
    // [request] Resets the request state after its send.
    [[nodiscard]] int ReleaseConfigBlock() override;
    // [slot] Reserved31 without a buffer.
    int Reserved11(int value) override;
    // [any]
    int Reserved18() override;
    // [slot]
    int Reserved29(std::span<std::uint8_t, 260> block) override;
    // [slot] Asks with 0x401 and waits for its data; buffer receives it when
    // it is large enough (the data is then released), length its size. 0 or 4.
    virtual int Reserved31(int ignored, std::span<std::uint8_t> buffer, std::uint32_t* length);
    // [request]
    virtual int Reserved32(std::uint32_t* value);

    // ---- video colour ----

    // [any]
    [[nodiscard]] int GetVideoColorTable(std::span<std::uint8_t, 320> table) override;
    [[nodiscard]] bool SetVideoColor(int channel,
                                     std::span<const std::uint8_t, 320> table) override;
    [[nodiscard]] int SetVideoColorItem(int channel, int item, std::intptr_t value) override;
    [[nodiscard]] int RequestVideoColor() override;

    // ---- talk ----

    // [request]
    [[nodiscard]] int StartTalk() override;
    // [any]
    [[nodiscard]] int SendTalkData(const _stream_frameInfo& frame) override;
    // [request] Resets the request state after its send.
    [[nodiscard]] int StopTalk() override;

    // [request] Sends a QR code (0x212) and waits for the device's
    // acknowledgement. 0 with value set from its answer, 4 link lost, 15 no
    // answer.
    [[nodiscard]] int SetQrCode(std::span<const std::uint8_t> data, std::uint32_t* value);

    // ---- firmware transfer ----

    // [any] Progress and error to 0; with start set, sends 0xA01 with 1.
    [[nodiscard]] int StartUpgrade(int ignored, bool start);
    // [any] One firmware block of type 0 to 3 (others refused with 15). 0 or 4.
    [[nodiscard]] int SendUpgradeBlock(std::span<const std::uint8_t> block, int type);
    // [any]
    [[nodiscard]] int SendUpgradeData(std::span<const std::uint8_t> block, int type) override;
    // [any]
    int GetUpgradePercent();
    // [any] 20 for device error 1, 22 for 22, 8 for any other, 0 for none.
    int GetUpgradeError();
    // [request] 0 when the device answered 1; 15 other answers; 18 no answer
    // in time; 4 link lost (woken by the loss); or the send's failure.
    [[nodiscard]] int SetUpgradeMode(int mode);
    // [any]
    [[nodiscard]] int GetUpgradeProgress(int* percent, std::uint32_t imageSize,
                                         int* waitTenths) override;
    // [any]
    int Reserved14() override;
    // [request]
    int Reserved15() override;
    // [any]
    int Reserved16(int* percent) override;
    // [direct] The DVR road reads every answer itself: 0 with the answer
    // message, or 4 when it did not come within directReadMs (messages of
    // other commands do not extend the wait).
    [[nodiscard]] int StartDVRUpgrade(std::vector<std::uint8_t>& answer);
    [[nodiscard]] int SendDVRUpgradeData(std::span<const std::uint8_t> message,
                                         std::vector<std::uint8_t>& answer);
    [[nodiscard]] int EndDVRUpgrade(std::vector<std::uint8_t>& answer);

    // ---- requests that nothing in the tool sends ----

    // [direct] 0x213 with the length and 64 data bytes: 0 when the device's
    // 0x1000211 carries 0 (among its next three messages, within
    // directReadMs), else -1.
    [[nodiscard]] int SendQrValue(std::span<const std::uint8_t, 64> data);
    // [any]
    [[nodiscard]] int SendValue30F(std::uint32_t value);
    // [direct] 0x40E: the first 160 payload bytes of the next message.
    [[nodiscard]] int Read40E(std::array<std::uint8_t, 160>& out);
    // [any]
    [[nodiscard]] int Send602();
    [[nodiscard]] int SetAlarmOutput(bool on);
    // [direct] 0xD01 or 0xD03 with the bytes: the next message's first
    // payload word.
    [[nodiscard]] int ReadD0x(bool d03, std::span<const std::uint8_t> data, std::uint32_t* value);
    // [slot] 0xD04: the value of answer 0x100020A.
    [[nodiscard]] int ReadD04(std::uint32_t* value);
    // [any] The log-in answer's audio values; returns the size of the
    // description.
    [[nodiscard]] int GetAudioDescription(std::uint32_t* value, std::uint8_t* byte22,
                                          std::uint8_t* byte23);

    // [any]
    const std::string& Mac() const { return mac_; }
    std::array<std::uint8_t, qyn::wire::kMacSize> LocalMac() const { return localMac_; }

protected:
    CNetDVSDevice(std::string_view mac, std::unique_ptr<SWL_ConnectProc> connect,
                  NetDeviceCallback callback, void* user, const NetDeviceTimings& timings);

    // A request that waits for an answer: reset the status event, state 1;
    // then send, WaitRequestState, and EndRequest in every case. Requests do
    // not overlap (asserted in debug builds).
    void BeginRequest();
    // Waits until the request state is one of endStates and returns it;
    // 4 when requestWaitMs passes first.
    [[nodiscard]] int WaitRequestState(std::initializer_list<int> endStates);
    void EndRequest();
    [[nodiscard]] int RequestState();
    void SetRequestState(int state);
    // One whole request: sends command and waits for the answer. onAnswer gets the
    // end state while the request is still open, so the answer's data is read before
    // the next request may replace it, and returns the operation's code.
    [[nodiscard]] int Request(std::uint32_t command, std::span<const std::uint8_t> payload,
                              const std::function<int(int state)>& onAnswer);
    // A request whose answer carries no data: ok, refusedCode, or link failed.
    [[nodiscard]] int Request(std::uint32_t command, int refusedCode);
    [[nodiscard]] static int AnswerCode(int state, int refusedCode);

    // The link's message callback: link loss, frames, and every other message.
    static void OnLinkMessage(void* self, const std::uint8_t* message, int length);
    void Dispatch(std::span<const std::uint8_t> message);
    void OnLinkLost();
    // A live frame to the callback (kind 0) as a frame record over a copy of
    // its data; a frame that announces more data than it carries is dropped.
    void OnStreamFrame(std::span<const std::uint8_t> payload);
    // Every other message, by its command through the handler table.
    void ProcRecvCmd(std::uint32_t command, std::span<const std::uint8_t> payload);
    void Notify(int kind, int argument, const void* data);

private:
    // Handlers of ProcRecvCmd, on the receive thread: each keeps what its
    // answer brings and wakes whoever waits for it.
    using RecvHandler = void (CNetDVSDevice::*)(std::uint32_t command,
                                                std::span<const std::uint8_t> payload);
    // The handler of a command; null for messages that are not dispatched.
    static RecvHandler FindRecvHandler(std::uint32_t command);
    void OnNotification(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnBlock201(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnValue20A(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnValueAnswer(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnVideoColor(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnReserved32(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnConfigData(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnConfigFailed(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnReserved31Data(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnTunnelAnswer(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnProgressReset(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnProgress(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnRequestOk(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnRequestFailed(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnUpgradeError(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnUpgradePercent(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnUpgradeMode(std::uint32_t command, std::span<const std::uint8_t> payload);
    void OnAlarm(std::uint32_t command, std::span<const std::uint8_t> payload);
    void SetUpgradeProgress(int value);

    // The nonce mode's key text: the greeting's nonce as 16 decimal digits.
    std::string TunnelKeyText() const;
    // Sends a tunnel request (enciphered in the nonce mode) and takes its
    // answer from the tunnel slot.
    [[nodiscard]] int TunnelExchange(std::vector<std::uint8_t> request, std::string* answer,
                                     std::uint32_t* answerLength);
    [[nodiscard]] int ConfigRequest(std::uint32_t command, std::span<const std::uint8_t> payload,
                                    std::vector<std::uint8_t>& out);
    // Reads messages itself until one of the commands comes, within
    // directReadMs in all.
    [[nodiscard]] int ReadDirect(std::initializer_list<std::uint32_t> commands,
                                 std::vector<std::uint8_t>& answer);
    // The end of a direct read that starts now.
    std::chrono::steady_clock::time_point DirectDeadline() const;
    // One message read from the link itself, within what is left to the
    // deadline; the link's RecvMsg results.
    [[nodiscard]] int RecvDirect(std::vector<std::uint8_t>& message,
                                 std::chrono::steady_clock::time_point deadline);

    friend struct NetDVSDeviceProbe;  // tests drive the request state directly

    // The link for one use, held against Release freeing it: empty once
    // released. Never hold one across a wait for the receive thread.
    class LinkUse {
    public:
        explicit LinkUse(const CNetDVSDevice& d) : lock_(d.linkLock_), link_(d.link_.get()) {}
        explicit operator bool() const { return link_ != nullptr; }
        SWL_TCPLink* operator->() const { return link_; }

    private:
        qyn::SharedLockGuard lock_;
        SWL_TCPLink* link_;
    };

    [[nodiscard]] static std::unique_ptr<CNetDVSDevice> FromSocket(
        SWL_socket_t socket, std::span<const std::uint8_t, qyn::wire::kGreetingSize> greeting,
        NetDeviceCallback callback, void* user, int* error, const NetDeviceTimings& timings,
        bool dvr, std::string_view mac);
    void GetLocalMac(SWL_socket_t socket);
    // Debug builds: a [request] must not start while another one runs.
    void AssertNoRequestOpen() const;
    [[nodiscard]] int ReadLoginAnswer(std::vector<std::uint8_t>& message, std::uint32_t& command);
    // The exchange both log-ins share: starts the link, sends the request
    // (wiped after), reads and takes the answer. Results as Login.
    [[nodiscard]] int ExchangeLogin(std::span<std::uint8_t> request, bool dvr,
                                    LOGIN_DEVICE_INFO& info, qyn::wire::LoginAnswerKept& kept);

    const NetDeviceTimings timings_;
    const std::string mac_;  // as the creator gives it; names the device in log lines
    std::unique_ptr<SWL_ConnectProc> connect_;
    // Set at creation; Release takes it under the exclusive lock, every other
    // use goes through a LinkUse.
    mutable qyn::SharedMutex linkLock_;
    std::unique_ptr<SWL_TCPLink> link_ QYN_GUARDED_BY(linkLock_);
    const NetDeviceCallback callback_;
    void* const user_;
    std::atomic<bool> released_{false};
    std::atomic<bool> requestOpen_{false};  // a [request] runs; for the debug check

    // The request state; set under stateLock_ where an answer's data goes with it.
    RequestWaiter request_{kStateIdle};

    // Under stateLock_: the kept answers, the colour table and the values
    // kept by command id.
    CLock stateLock_;
    LOGIN_DEVICE_INFO loginInfo_ QYN_GUARDED_BY(stateLock_);
    qyn::wire::LoginAnswerKept loginKept_ QYN_GUARDED_BY(stateLock_);
    std::array<std::uint8_t, 320> colorTable_ QYN_GUARDED_BY(stateLock_);
    // 0x1000401, 0x1000405
    std::vector<std::uint8_t> configData_ QYN_GUARDED_BY(stateLock_);
    std::uint32_t configError_ QYN_GUARDED_BY(stateLock_) = 0;  // 0x1000402
    // 0x1000201, 260 bytes
    std::vector<std::uint8_t> block201_ QYN_GUARDED_BY(stateLock_);
    std::uint32_t value20A_ QYN_GUARDED_BY(stateLock_) = 0;
    std::uint32_t value302_ QYN_GUARDED_BY(stateLock_) = 0;
    // 0x1000406, 0x1000A01, 0x1000A02
    std::vector<std::uint8_t> reserved31Data_ QYN_GUARDED_BY(stateLock_);
    // 0x100040F, as received
    std::vector<std::uint8_t> tunnelAnswer_ QYN_GUARDED_BY(stateLock_);
    // 0x100020F, 0x1000214, 0x1000A06
    std::map<std::uint32_t, std::uint32_t> values_ QYN_GUARDED_BY(stateLock_);
    // Answers 0x1000A06 so far: SetUpgradeMode tells its answer from other
    // changes of the request state.
    std::atomic<std::uint32_t> upgradeModeAnswers_{0};

    // Under progressLock_: upgrade progress and error, and the connect state.
    CLock progressLock_;
    int upgradeProgress_ QYN_GUARDED_BY(progressLock_) = -1;
    int upgradeError_ QYN_GUARDED_BY(progressLock_) = 0;
    int connectState_ QYN_GUARDED_BY(progressLock_) = kNetDeviceLinkFailed;
    UpgradeProgressMeter progressMeter_ QYN_GUARDED_BY(progressLock_);
    UpgradeProgressMeter reserved16Meter_ QYN_GUARDED_BY(progressLock_);

    qyn::Event statusEvent_{true, true};        // set while no request runs
    qyn::Event event201_{false, false};         // 0x1000201, 0x100020A
    qyn::Event reserved31Event_{false, false};  // 0x1000406, 0x1000A01, 0x1000A02
    qyn::Event tunnelEvent_{false, false};      // 0x100040F

    // Written at creation, read-only afterwards. Kept from the greeting on
    // the socket roads.
    std::uint32_t deviceType_ = 0;
    std::uint32_t productType_ = 0;
    std::uint32_t deviceValue_ = 0;
    std::uint32_t protocolVersion_ = 0;
    NET_CONNECT_INFO greeting_;
    std::array<std::uint8_t, qyn::wire::kMacSize> localMac_{};
    CLock configLock_;  // serialises GetConfig

    CLock streamLock_;
    // (type, index) to users
    std::map<std::pair<std::uint8_t, std::uint8_t>, int> streams_ QYN_GUARDED_BY(streamLock_);
};
