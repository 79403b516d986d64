// Runs the device operations of the main window, each for one device, on
// its caller's thread: configuration through the binary protocol's API
// tunnel, image settings over plain HTTP, the device HTTP API reads, the
// security questions and the activation. Most operations report a
// CFG_BLOCK_DATA message to the observers; the reads of device information,
// device time, security questions and the special-product list return their
// result to the caller.
//
// Threads: any operation on any thread, several at once. Every operation
// opens its own connection and releases it before it returns; operations
// share nothing but the observer list and the preview members (one preview
// at a time, under the preview lock). Every wait is bounded by Timings.
#pragma once

#include <pugixml.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "device/http/HttpClient.h"
#include "device/link/NetDVSDevice.h"
#include "device/search/DeviceInfo.h"
#include "device/search/Reachability.h"
#include "foundation/concurrency/MessageThread.h"
#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/Observable.h"
#include "foundation/concurrency/ThreadAnnotations.h"
#include "preview/player/AVPlayer.h"
#include "preview/rtsp/RtspClient.h"
#include "services/CfgBlockData.h"
#include "services/TaskRecords.h"

class CNetIPCDevice;
class DeviceApi;
class SWL_TCPLink;

// Waits of the device manager: product values; tests shorten them.
struct DeviceManagerTimings {
    int connectMs = 3000;     // connect to one address of the binary protocol
    int greetingMs = 2000;    // the greeting after the connect
    int probeMs = 200;        // the second address's HTTP port, before an API request
    NetDeviceTimings device;  // the connection (tunnel answers: 5000 ms)
    // The image settings' requests: 5000 ms for the device's answer.
    HttpClient::Timings imageHttp{5000, 5000, 30000, 4u * 1024u * 1024u};
    HttpClient::Timings api;         // the device HTTP API reads
    qyn::ReachabilityTimings reach;  // activation and security questions

    int dvrSecondConnectMs = 2000;   // the DVR connection: the second address's connect
    int dvrSecondGreetingMs = 3000;  // and its greeting (the first uses the two above)
    int upgradePollMs = 100;         // the camera firmware's progress poll
    // The firmware page: ten minutes for the device's answer, the whole
    // request bounded to fit a slow upload and that wait.
    HttpClient::Timings firmwareHttp{5000, 600000, 1800000, 4u * 1024u * 1024u};
    // The API requests of the MfcHttpRequest family (connected once more
    // when the connect fails).
    HttpClient::Timings mfcHttp{2000, 5000, 30000, 4u * 1024u * 1024u};
    HttpClient::Timings authProbeHttp{5000, 5000, 30000, 4u * 1024u * 1024u};
};

// The preview's set-up: product values by default; tests use a free
// loopback port for the RTSP road and a renderer of their own.
struct PreviewOptions {
    int rtspPort = 554;
    int startPauseMs = 50;  // between the starting message and the connection
    RtspTimings rtsp;
    AVPlayer::RenderFactory renderFactory;  // empty: the software compositor
};

class CDeviceManager : public CObservable<VELMORA::CFG_BLOCK_DATA> {
public:
    using Timings = DeviceManagerTimings;

    // The agent name of the image settings' requests, whole.
    static constexpr const char* kImageAgent =
        "User-Agent: Mozilla/5.0 (compatible; MSIE 9.0; Windows NT 6.1; Trident/5.0)";
    // API names fill a 64-byte field with its terminating zero.
    static constexpr std::size_t kMaxApiName = 63;

    // The process-wide manager (constructed at the first call, destroyed at exit).
    static CDeviceManager& GetInstance();

    explicit CDeviceManager(const Timings& timings = {}, const PreviewOptions& preview = {});
    ~CDeviceManager() override;
    CDeviceManager(const CDeviceManager&) = delete;
    CDeviceManager& operator=(const CDeviceManager&) = delete;

    const Timings& timings() const { return timings_; }

    // Keeps the firmware kind (0 software, 1 kernel); nothing here reads it.
    void SetUpgradeKind(int kind) { upgradeKind_.store(kind); }

    // ---- connection ----

    // Connects to the second address, then the first, reads the greeting,
    // creates the connection and logs in. False with result set: 5 no
    // connection, or the log-in's code (LoginErrorToResult). On success the
    // result is left as it was. An empty or "0.0.0.0" second address is not
    // contacted.
    [[nodiscard]] bool CreateDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link,
                                    const DEVICE_TASK_INFO& request, int& result,
                                    std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting);
    // Releases the connection and ends the link; each socket is closed once.
    // Both may be empty.
    static void ReleaseDevice(CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link);
    // 1 -> 6, 2 -> 8, 6 -> 7, anything else -> 5.
    static int LoginErrorToResult(int error);
    // The greeting link of an address: connected and its greeting read, or
    // the read's failure (3 without a connection) and no link. Any caller
    // that then needs a connection hands the link to CNetIPCDevice::CreateDevice.
    [[nodiscard]] int OpenGreetingLink(
        std::string_view address, std::uint16_t port, std::unique_ptr<SWL_TCPLink>& link,
        std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) const;
    [[nodiscard]] int OpenGreetingLink(
        std::string_view address, std::uint16_t port, int connectMs, int greetingMs,
        std::unique_ptr<SWL_TCPLink>& link,
        std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting) const;

    // The DVR form: the second address with its own waits, the DVR
    // connection and log-in. Results as CreateDevice.
    [[nodiscard]] bool CreateDVRDevice(
        CNetIPCDevice*& device, std::unique_ptr<SWL_TCPLink>& link, const DEVICE_TASK_INFO& request,
        int& result, std::array<std::uint8_t, qyn::wire::kGreetingSize>& greeting);

    // ---- preview ----

    // Keeps the target for the RTSP road and hands target and rectangle to
    // the player; what the player returns.
    bool SetPlayWindow(std::shared_ptr<qyn::PreviewTarget> target, const qyn::Rect& rect);
    // Messages 6, then 0 with 1 (started), 9 (the stream or the RTSP session
    // did not start, or a stop came meanwhile) or the connection's code.
    // Always 1. The connection is made outside the preview lock.
    int StartPreview(DEVICE_TASK_INFO request, int rtsp);
    // Ends whichever road runs; message 1. Always 1. A preview whose stream
    // ends by itself (the binary link lost, the RTSP server closing the
    // connection after PLAY) is stopped the same way, on a thread of the
    // manager's, if it is still the current one; then message 7 with the
    // MAC and 5, before the messages of any later start or stop.
    int StopPreview();
    // At shut-down, after StopPreview: the player stopped and its target
    // cleared, the RTSP client stopped. No message.
    void StopPlay();
    // The player's draw callback: nothing while the overlay text is empty.
    void DrawOverlay(QPainter& painter, const qyn::Rect& rect);
    // Under the preview lock: the preview connection's state, 4 without one.
    int GetPreviewConnectState();
    bool IsPreviewIdle();
    AVPlayer& player() { return *player_; }

    // ---- further operations over the binary link ----

    // Writes the body's configuration items: message type 3 with 4, 13 or
    // the connection's code. Kind 5 then restarts a running preview stream.
    void SetConfigBlock(DEVICE_TASK_INFO request, int kind);
    // Body: [i32 n][n bytes of items][i32 m][m bytes of 16-byte limit
    // records]. 14 when the device's limit is below a requested value, else
    // the write's 4 or 13; message type 3.
    void SetConfigWithLimits(DEVICE_TASK_INFO request);
    // Message type 4 (flag 0): [3][n][items answer][k][image document], or
    // the single failure code.
    void GetDeviceConfigBlock(DEVICE_TASK_INFO request);
    // Body: the new password in a 36-byte field. The user table's "admin"
    // record gets it; message type 3 with 4, 13 or the connection's code.
    void ChangeAdminPassword(DEVICE_TASK_INFO request);
    // Body: the package. Message type 2 with 2, 10 (refused by the version
    // gate or the trailer), 11 or the connection's code.
    void UpgradeIPC(DEVICE_TASK_INFO request, const CONFIG_INFO& job);
    // Body: the package. Message type 2 with 0, 2, 11 or the connection's code.
    void UpgradeDVR(DEVICE_TASK_INFO request);
    // The version gate of UpgradeIPC on the package and the job's version.
    static bool UpgradeVersionAllows(std::span<const std::uint8_t> package, const CONFIG_INFO& job);

    // ---- further operations over HTTP ----

    // Message type 2: postFirmware to the second address, then to the first
    // unless that gave 2.
    void UploadFirmwareHttp(DEVICE_TASK_INFO request, const std::string& fileName);
    // The firmware page's multipart upload: 2 or 11.
    [[nodiscard]] int postFirmware(const std::string& address, std::uint16_t port,
                                   const std::string& user, const std::string& password,
                                   std::span<const std::uint8_t> package,
                                   const std::string& fileName);
    // The answer page of an upload: 2 or 11 by the title's statusCode.
    static int FirmwareAnswerResult(std::string_view page);
    // One POST of the path with Basic authorization: the status, -1 when
    // nothing answered (connected once more when the connect failed).
    [[nodiscard]] int MfcHttpRequest(const std::string& address, std::uint16_t port,
                                     const std::string& user, const std::string& password,
                                     const std::string& path, std::span<const std::uint8_t> body,
                                     std::string* answer, std::uint32_t* answerLength);
    // Reads: 3 on 200, else 12 ("/GetUsers": 4, else 13); the answer's
    // length counts a terminating zero. Writes: 4 on 200, else 13.
    [[nodiscard]] int MfcGetStreamCaps(const std::string& address, std::uint16_t port,
                                       const std::string& user, const std::string& password,
                                       std::string& answer, std::uint32_t& answerLength);
    [[nodiscard]] int MfcGetVideoStreamConfig(const std::string& address, std::uint16_t port,
                                              const std::string& user, const std::string& password,
                                              std::string& answer, std::uint32_t& answerLength);
    [[nodiscard]] int MfcGetUsers(const std::string& address, std::uint16_t port,
                                  const std::string& user, const std::string& password,
                                  std::string& answer, std::uint32_t& answerLength);
    [[nodiscard]] int MfcSetVideoStreamConfig(const std::string& address, std::uint16_t port,
                                              const std::string& user, const std::string& password,
                                              std::span<const std::uint8_t> body);
    [[nodiscard]] int MfcSetImageConfig(const std::string& address, std::uint16_t port,
                                        const std::string& user, const std::string& password,
                                        std::span<const std::uint8_t> body);
    [[nodiscard]] int MfcModifyUser(const std::string& address, std::uint16_t port,
                                    const std::string& user, const std::string& password,
                                    std::span<const std::uint8_t> body);
    // "/ModifyUser" to the second address with the request's user name and
    // the program setting CONFIG/DefaultDevicePassword; 4 or 13.
    [[nodiscard]] int ModifyUserDefault(const DEVICE_TASK_INFO& request);
    // True when the status was 200.
    [[nodiscard]] bool GetSpecialProtocolProductHttp(const DEVICE_TASK_INFO& request,
                                                     pugi::xml_document& document);
    // Learns the scheme from a first request's challenge, then asks again:
    // 3 with the answer on 200, 12 otherwise (a 401's answer is kept too).
    [[nodiscard]] int PostWithAuthProbe(const std::string& address, std::uint16_t port,
                                        const std::string& user, const std::string& password,
                                        std::wstring_view path, std::string& answer,
                                        std::uint32_t& answerLength);
    enum class AuthScheme { Basic, Digest, Token };
    // The scheme that raw response headers ask for.
    static AuthScheme SchemeOfHeaders(std::string_view rawHeaders);
    // The pieces between any of the delimiters, without empty ones.
    static std::vector<std::string> splitByAny(std::string_view text, std::string_view delimiters);
    static bool IsUtf8(std::span<const std::uint8_t> bytes);
    // Every code page is UTF-8 here: both give the text back, invalid
    // sequences replaced.
    static std::string AnsiToUtf8(std::string_view text);
    static std::string Utf8ToAnsi(std::string_view text);

    // ---- configuration over the API tunnel ----

    // 3 read, 12 failed, or the connection's code 5 to 8. The answer text
    // belongs to the caller. The request's body travels with the request.
    [[nodiscard]] int GetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                    std::string& answer, std::uint32_t& answerLength);
    // 4 written, 13 failed, or 5 to 8. The body stays the caller's.
    [[nodiscard]] int SetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName);
    // Message type 4 (flag 1): the three answers, or the single value 12.
    void GetDeviceConfig(DEVICE_TASK_INFO request);
    // Message type 3 each; the body is consumed.
    void SetVideoStreamConfig(DEVICE_TASK_INFO request);
    void SetDateAndTime(DEVICE_TASK_INFO request);
    void SetImageOsdConfig(DEVICE_TASK_INFO request);
    // Body: the new password text; the request's password is the current one.
    void ModifyPassword(DEVICE_TASK_INFO request);
    void ModifyIntegrateUser(DEVICE_TASK_INFO& request);
    // True when the read gave 3; the answer is the caller's.
    [[nodiscard]] bool GetSpecialProtocolProduct(const DEVICE_TASK_INFO& request,
                                                 std::string& answer, std::uint32_t& answerLength);

    // The documents of the two password writes (device XML conventions).
    static std::string BuildPasswordDocument(std::string_view oldPassword,
                                             std::string_view newPassword);
    static std::string BuildIntegrateUserDocument(std::string_view newPassword);
    // The password gate: a weak new password for a device from "5.1" on
    // (byte-wise comparison of the version text).
    static bool PasswordRefused(const DEVICE_TASK_INFO& request);

    // ---- image settings over HTTP ----

    // Message type 3: 4, 13, or 12 when the current settings could not be read.
    void SetImageConfig(DEVICE_TASK_INFO request);
    // One POST without body: 3 with the answer (its length counts a
    // terminating zero), else 12.
    [[nodiscard]] int HttpPostRead(const std::string& address, std::uint16_t port,
                                   const std::string& user, const std::string& password,
                                   const std::string& path, std::string& answer,
                                   std::uint32_t& answerLength);
    // One POST of the body: 4 on status 200, else 13.
    [[nodiscard]] int HttpPostWrite(const std::string& address, std::uint16_t port,
                                    const std::string& user, const std::string& password,
                                    const std::string& path, std::span<const std::uint8_t> body);
    // The request both send, for the two above and for tests: 0 with the
    // status and the whole answer, -1 when nothing was answered or the
    // address is not one to contact.
    [[nodiscard]] int HttpPostExchange(const std::string& address, std::uint16_t port,
                                       const std::string& user, const std::string& password,
                                       const std::string& path, std::span<const std::uint8_t> body,
                                       std::string* answer, int* status) const;

    // ---- device HTTP API and activation ----

    // True when the status was 200.
    [[nodiscard]] bool GetDeviceInfo(DEVICE_TASK_INFO& request, pugi::xml_document& document);
    // config/deviceInfo/deviceName, or empty.
    static std::string ParseDeviceName(const pugi::xml_document& document);
    // config/time/synchronizeInfo/currentTime; out unchanged on failure. No log lines.
    [[nodiscard]] bool GetDateAndTime(const CONFIG_INFO& job, std::string& currentTime);
    // The search library's result (4 activated); message type 5.
    [[nodiscard]] int activateDevice(const std::shared_ptr<qyn::DeviceInfo>& device,
                                     const std::string& password, bool onvif);
    // The HTTP status, -1 when nothing answered.
    [[nodiscard]] int GetSecurityQuestion(const std::shared_ptr<qyn::DeviceInfo>& device,
                                          const std::string& user, const std::string& password,
                                          pugi::xml_document& answer);
    [[nodiscard]] int SetSecurityQuestion(const std::shared_ptr<qyn::DeviceInfo>& device,
                                          const std::string& user, const std::string& password,
                                          const std::string& requestText,
                                          pugi::xml_document& answer);

    // The address an API request goes to: the second when it is a non-zero
    // IPv4 address whose HTTP port answers within probeMs, else the first.
    std::string pickTaskAddress(const DEVICE_TASK_INFO& request) const;
    std::string pickJobAddress(const CONFIG_INFO& job) const;
    // True when a TCP connection completes within the time-out.
    [[nodiscard]] static bool probePort(std::uint32_t address, std::uint16_t port, int timeoutMs);
    [[nodiscard]] std::shared_ptr<DeviceApi> makeTaskApi(const DEVICE_TASK_INFO& request) const;
    [[nodiscard]] std::shared_ptr<DeviceApi> makeJobApi(const CONFIG_INFO& job) const;

    // True for a strict dotted address other than "0.0.0.0": on Linux that
    // one reaches this host, never a device.
    static bool IsDeviceAddress(std::string_view address);

private:
    // The read with a body of the caller's.
    [[nodiscard]] int GetHttpInfoEx(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                    std::span<const std::uint8_t> body, std::string& answer,
                                    std::uint32_t& answerLength);
    // Once more on exactly 12, or (anyFailure) on anything but 3.
    [[nodiscard]] int ReadWithRetry(const DEVICE_TASK_INFO& request, std::string_view apiName,
                                    std::span<const std::uint8_t> body, bool anyFailure,
                                    std::string& answer, std::uint32_t& answerLength);
    // Once more on exactly 13.
    [[nodiscard]] int WriteWithRetry(const DEVICE_TASK_INFO& request, std::string_view apiName);
    void WriteFamily(DEVICE_TASK_INFO request, const char* apiName);
    void NotifyResult(std::int32_t type, std::string_view mac, std::string_view ip,
                      std::int32_t result);
    std::string PickAddress(std::string_view ip, std::string_view ip2, std::int32_t httpPort) const;

    void NotifyBlock(std::int32_t type, std::uint8_t flag, std::string_view mac,
                     std::string_view ip, std::vector<std::uint8_t> block);
    // The preview connection and stream, under the preview lock.
    void ReleasePreviewLocked() QYN_REQUIRES(previewLock_);
    // Moves the generation and ends whichever road runs.
    void StopPreviewLocked() QYN_REQUIRES(previewLock_);
    // Any thread, the stream's own included: hands the stop of the
    // generation's preview to the preview-end thread, which may join the
    // stream's threads.
    void PreviewEnded(std::uint64_t generation, const char* what);
    // The preview-end thread: stops the generation's preview if it is still
    // the current one, and tells the observers.
    void EndPreviewIfCurrent(std::uint64_t generation, const char* what);
    // Stops the current preview, whose stream ended (what says how), and
    // tells the observers whose it was.
    void EndPreviewLocked(const char* what) QYN_REQUIRES(previewLock_);
    [[nodiscard]] int StartBinaryPreview(const DEVICE_TASK_INFO& request);
    [[nodiscard]] int StartRtspPreview(const DEVICE_TASK_INFO& request);
    // The RTSP client stopped, or a start under way cancelled; under the
    // preview lock, after the generation moved.
    void StopRtspLocked() QYN_REQUIRES(previewLock_);
    // The client's cancellation of the starts below the ticket, which takes
    // no lock: a start under way holds the RTSP lock across its wait.
    void CancelRtspStartsBefore(std::uint64_t ticket) QYN_NO_THREAD_SAFETY_ANALYSIS;
    // The IPC transfer on a logged-in connection: 2 or 11.
    [[nodiscard]] int TransferIPC(CNetIPCDevice* device, std::span<const std::uint8_t> data,
                                  const std::string& mac);
    [[nodiscard]] int TransferDVR(CNetIPCDevice* device, std::span<const std::uint8_t> package,
                                  const std::string& mac);

    const Timings timings_;
    const PreviewOptions previewOptions_;
    std::atomic<int> upgradeKind_{0};

    // ---- preview members ----
    qyn::Mutex previewLock_;
    CNetIPCDevice* previewDevice_ QYN_GUARDED_BY(previewLock_) = nullptr;
    std::unique_ptr<SWL_TCPLink> previewLink_ QYN_GUARDED_BY(previewLock_);
    // Moves at every start and stop: a start whose connection was made
    // meanwhile sees that it lost, and a report of a stream's end, which
    // carries its start's generation, that it is no news.
    std::uint64_t previewGeneration_ QYN_GUARDED_BY(previewLock_) = 0;
    // The device of the generation's start, for the line and the message
    // of a preview that ended by itself.
    std::string previewMac_ QYN_GUARDED_BY(previewLock_);
    // RTSP starts under way: each holds the RTSP lock across its client
    // start, so a stop finding one never takes that lock; it cancels the
    // start, which then gives back what it made.
    int rtspStarts_ QYN_GUARDED_BY(previewLock_) = 0;
    // The RTSP client takes one caller at a time. Order: the preview lock,
    // then this; a start takes each alone.
    qyn::Mutex rtspLock_ QYN_ACQUIRED_AFTER(previewLock_);
    // Its one any-thread call, CancelStartsBefore, goes through
    // CancelRtspStartsBefore.
    CRtspClient rtsp_ QYN_GUARDED_BY(rtspLock_);
    // The generation of the start that set the client up last.
    std::uint64_t rtspOwner_ QYN_GUARDED_BY(rtspLock_) = 0;
    qyn::Mutex windowLock_;
    MEDIA_PLAY_WINDOW playWindow_ QYN_GUARDED_BY(windowLock_);
    std::unique_ptr<AVPlayer> player_;
    const std::wstring overlayText_;  // nothing sets it: no overlay is drawn
    // Stops the previews that ended by themselves. Last: it goes first, so
    // its task never outlives the members it uses.
    qyn::MessageThread previewEnds_;
};
