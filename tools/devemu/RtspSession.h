// One RTSP connection on a device's RTSP port: OPTIONS, DESCRIBE, SETUP,
// PLAY and TEARDOWN with Digest authorization (no qop, one nonce per
// connection) or none, then the stream file as RTP interleaved in the same
// connection, RTCP beside it and PCMU audio when the device has audio. Runs
// on its own thread, owned by the Fleet.
#pragma once

#include "devemu/EmulatedDevice.h"
#include "devemu/FrameSource.h"
#include "devemu/RtpPacketizer.h"

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace devemu {

// 1 OPTIONS, 2 DESCRIBE, 3 SETUP, 4 PLAY, 5 TEARDOWN; 0 for anything else.
int rtspMethodNumber(std::string_view method);

class RtspSession {
public:
    RtspSession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop);
    void run();

    struct Request {
        std::string method;
        std::string target;
        std::map<std::string, std::string> headers;  // names in lower case
        std::string body;
        int cseq = -1;
    };
    // Parses the head of a request (up to the blank line); false on nonsense.
    static bool parseHead(std::string_view head, Request& out);
    // The description of the stream: rtpmap and fmtp from the clip's
    // parameter sets, a control per track (absolute under base when given).
    static std::string describe(const DeviceConfig& config, const std::string& base, bool absolute);

private:
    using Clock = std::chrono::steady_clock;
    enum class Auth { Missing, Right, Wrong };
    struct Track {
        bool setUp = false;
        int channel = 0;
    };

    // The next whole request in the input; skips the peer's interleaved
    // packets. nullopt while incomplete; sets m_broken on nonsense.
    std::optional<Request> takeRequest();
    bool handle(const Request& r);
    Auth checkAuth(const Request& r) const;
    std::string challenge(bool stale) const;
    bool reply(const Request& r, int status, const std::string& headers,
               const std::string& body = {});
    bool write(const std::string& bytes);
    bool sendFrame();
    std::string sessionHeader() const;

    EmulatedDevice& m_dev;
    int m_fd;
    const std::atomic<bool>& m_stop;
    const std::string m_arrival;
    Fault m_fault;
    std::string m_in;
    bool m_broken = false;
    std::string m_nonce;
    bool m_staleSent = false;
    std::string m_session;
    int m_requests = 0;
    Track m_video, m_audio;
    bool m_playing = false;
    Clock::time_point m_due;
    FrameSource m_source;
    std::vector<std::vector<uint8_t>> m_jpegPictures;  // of an MJPEG clip
    RtpPacketizer m_videoRtp;
    RtpPacketizer m_audioRtp;
    uint32_t m_frames = 0;
    uint32_t m_videoBase = 0, m_audioBase = 0;
};

}  // namespace devemu
