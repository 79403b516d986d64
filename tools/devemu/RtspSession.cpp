/*
 * Serves one RTSP connection. run() polls the socket and appends what arrives to m_in;
 * takeRequest() cuts whole requests out of it, and handle() answers each through reply() and
 * write(). handle() applies the fault drawn for the connection in run(), checks Digest credentials
 * against a per-connection nonce, and moves the session from SETUP of tracks to PLAY and TEARDOWN.
 * While playing, run() calls sendFrame() on a fixed cadence. sendFrame() packetises the next video
 * frame or JPEG picture, plus an interval of PCMU silence, into '$' interleaved packets on the
 * client's channels, with RTCP sender reports beside them.
 */
#include "devemu/RtspSession.h"

#include "devemu/EmuCrypto.h"
#include "devemu/HttpSession.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace devemu {
namespace {

// A head that grows past this without its blank line, or ends beyond it, marks the connection
// broken.
constexpr size_t kMaxHead = 16 * 1024;
// Largest Content-Length accepted; a larger one marks the connection broken rather than waiting
// for the body.
constexpr size_t kMaxBody = 64 * 1024;
// Payload bytes per RTP packet for both packetizers, unless the OversizedInterleaved fault
// replaces the video one.
constexpr size_t kMtu = 1400;
// The largest length the 16-bit field of a '$' interleaved frame can hold.
constexpr size_t kMaxPacket = 65535;

std::string lower(std::string s) {
    // The cast to unsigned char keeps bytes above 0x7F out of tolower's undefined negative range.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(std::string_view s) {
    // Leading spaces and tabs are stripped; at the end a trailing CR is stripped as well.
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    // An all-blank input gives an empty string; otherwise b and e bound the kept text inclusively.
    return b == std::string_view::npos ? "" : std::string(s.substr(b, e - b + 1));
}

const char* reason(int s) {
    switch (s) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 454:
            return "Session Not Found";
        case 455:
            return "Method Not Valid in This State";
        case 461:
            return "Unsupported Transport";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            // Codes without their own phrase get a generic one by class, e.g. 403 gives "Client
            // Error" and 502 "Server Error".
            return s < 500 ? "Client Error" : "Server Error";
    }
}

std::string randomHex(size_t bytes) {
    std::vector<uint8_t> b(bytes);
    crypto::randomBytes(b);
    // Two hex characters per byte: the 16-byte nonce is 32 characters and the 8-byte session id
    // 16.
    return crypto::hexLower(b);
}

uint32_t random32() {
    uint32_t v = 0;
    crypto::randomBytes({reinterpret_cast<uint8_t*>(&v), sizeof v});
    return v;
}

// The path of a request URL: "rtsp://host:port/profile1/trackID=0" gives
// "/profile1/trackID=0".
std::string pathOf(const std::string& target) {
    // Only an all-lower or all-upper scheme is recognised; a target without one, such as "*" or
    // "/profile1", is returned unchanged.
    if (target.rfind("rtsp://", 0) != 0 && target.rfind("RTSP://", 0) != 0) return target;
    size_t slash = target.find('/', 7);
    return slash == std::string::npos ? "/" : target.substr(slash);
}

// "/profile<name>" with nothing after it.
bool streamPath(const std::string& path) {
    // "/profile1" passes; "/profile" fails on its length of 8, and "/profile1/trackID=0" fails on
    // its second slash.
    return path.rfind("/profile", 0) == 0 && path.size() > 8 &&
           path.find('/', 1) == std::string::npos;
}

// The parameter sets of the clip's first key unit, by NAL type.
std::map<int, std::vector<uint8_t>> parameterSets(const DeviceConfig& c) {
    std::map<int, std::vector<uint8_t>> sets;
    // An MJPEG clip or a device without a stream file has no parameter sets, so describe() writes
    // no fmtp sets.
    if (c.streamFile.empty() || c.mjpeg) return sets;
    FrameSource source(c.streamFile, c.h265, c.keyFrameEvery);
    // Without a readable file the frame source is synthetic, and its frames hold no parameter sets
    // to collect.
    if (!source.fromFile()) return sets;
    VideoFrame key = source.next(true);
    for (auto nal : annexBNals(key.data)) {
        // An H.265 NAL header keeps the type in bits 1 to 6 of its first byte; an H.264 one keeps
        // it in the low five bits.
        const int type = c.h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        // H.265 types 32, 33 and 34 are VPS, SPS and PPS; H.264 types 7 and 8 are SPS and PPS.
        const bool wanted = c.h265 ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
        // The first NAL of each type is kept, so a repeated SPS later in the unit does not replace
        // it.
        if (wanted && !sets.count(type)) sets[type] = {nal.begin(), nal.end()};
    }
    return sets;
}

// The JPEG pictures of an MJPEG clip: each runs from its start of image to
// its end of image.
std::vector<std::vector<uint8_t>> jpegPictures(const std::string& path) {
    std::vector<std::vector<uint8_t>> pictures;
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> all{std::istreambuf_iterator<char>(in),
                                   std::istreambuf_iterator<char>()};
    size_t begin = 0;
    // Scans for the FF D9 end-of-image marker; each picture runs from just after the previous
    // one's marker through its own. Bytes after the last marker are dropped, and an unreadable
    // file gives no pictures.
    for (size_t i = 0; i + 1 < all.size(); ++i) {
        if (all[i] == 0xFF && all[i + 1] == 0xD9) {
            pictures.emplace_back(all.begin() + static_cast<long>(begin),
                                  all.begin() + static_cast<long>(i + 2));
            begin = i + 2;
            // Together with the loop's increment this steps past both marker bytes.
            ++i;
        }
    }
    return pictures;
}

// Synthetic frames are no real pictures: they travel as one slice NAL each.
std::vector<uint8_t> syntheticUnit(const VideoFrame& f, bool h265) {
    // Annex-B start code, so packetize() can split the unit like one read from a file.
    std::vector<uint8_t> u{0, 0, 0, 1};
    if (h265) {
        // The two-byte H.265 header carries type 19 for a key frame and type 1 otherwise in bits 1
        // to 6, which is where parameterSets() reads the type.
        u.push_back(f.key ? 19 << 1 : 1 << 1);
        u.push_back(1);
    } else {
        // By the low five bits, 0x65 is type 5 and 0x41 is type 1, matching the H.264 mask used in
        // parameterSets().
        u.push_back(f.key ? 0x65 : 0x41);
    }
    u.insert(u.end(), f.data.begin(), f.data.end());
    return u;
}

}  // namespace

int rtspMethodNumber(std::string_view m) {
    static constexpr std::string_view kMethods[] = {"OPTIONS", "DESCRIBE", "SETUP", "PLAY",
                                                    "TEARDOWN"};
    // Case-insensitive and whole-word: "play" gives 4, while "PLAYX" and "PLA" give 0.
    for (size_t i = 0; i < std::size(kMethods); ++i)
        if (m.size() == kMethods[i].size() &&
            strncasecmp(m.data(), kMethods[i].data(), m.size()) == 0)
            return static_cast<int>(i) + 1;
    return 0;
}

// Each connection draws its own nonce, SSRCs and RTP timestamp bases. Video uses payload type 26
// for MJPEG and dynamic type 96 otherwise, and audio uses type 0, matching the m= lines of
// describe().
RtspSession::RtspSession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop)
    : m_dev(device),
      m_fd(fd),
      m_stop(stop),
      m_arrival(device.arrivalOf(fd)),
      m_nonce(randomHex(16)),
      m_source(device.config().streamFile, device.config().h265, device.config().keyFrameEvery),
      m_jpegPictures(device.config().mjpeg ? jpegPictures(device.config().streamFile)
                                           : std::vector<std::vector<uint8_t>>{}),
      m_videoRtp(device.config().h265, device.config().mjpeg ? 26 : 96, random32(), kMtu),
      m_audioRtp(false, 0, random32(), kMtu),
      m_videoBase(random32()),
      m_audioBase(random32()) {}

bool RtspSession::parseHead(std::string_view head, Request& r) {
    // Without any CRLF, the whole head is taken as the request line and no headers follow.
    size_t eol = head.find("\r\n");
    std::string_view line = head.substr(0, eol);
    size_t a = line.find(' ');
    if (a == std::string_view::npos) return false;
    size_t b = line.find(' ', a + 1);
    if (b == std::string_view::npos) return false;
    r.method = std::string(line.substr(0, a));
    r.target = std::string(line.substr(a + 1, b - a - 1));
    // The version must be exactly "RTSP/1.0"; extra spaces make the target or version mismatch,
    // and the request is rejected.
    if (line.substr(b + 1) != "RTSP/1.0" || r.target.empty() || r.method.empty()) return false;
    // The head handed in by takeRequest() ends with the CRLF of its last header, so this loop
    // normally stops at the end rather than on an empty line.
    size_t pos = eol == std::string_view::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string_view::npos) e = head.size();
        std::string_view h = head.substr(pos, e - pos);
        pos = e + 2;
        if (h.empty()) break;
        size_t colon = h.find(':');
        if (colon == std::string_view::npos) return false;
        // A repeated header name keeps its last value; names are lower-cased so lookups elsewhere
        // use "cseq", "session", "transport" and so on.
        r.headers[lower(trim(h.substr(0, colon)))] = trim(h.substr(colon + 1));
    }
    if (auto it = r.headers.find("cseq"); it != r.headers.end()) {
        char* end = nullptr;
        long v = std::strtol(it->second.c_str(), &end, 10);
        // CSeq must be a whole decimal number from 0 to INT_MAX; "12a", "" or "-1" rejects the
        // whole request, while a missing CSeq leaves cseq at -1.
        if (end == it->second.c_str() || *end != '\0' || v < 0 || v > 0x7FFFFFFF) return false;
        r.cseq = static_cast<int>(v);
    }
    return true;
}

std::string RtspSession::describe(const DeviceConfig& c, const std::string& base, bool absolute) {
    const auto sets = parameterSets(c);
    // A parameter set the clip lacks gives an empty string rather than leaving out its attribute.
    auto b64 = [&](int type) {
        auto it = sets.find(type);
        return it == sets.end() ? std::string() : crypto::base64Encode(it->second);
    };
    std::string sdp =
        "v=0\r\no=- " + std::to_string(random32()) + " 1 IN IP4 " + c.ip +
        "\r\ns=Live\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\na=range:npt=0-\r\n";
    const std::string prefix = absolute ? base + "/" : "";
    if (c.mjpeg) {
        sdp += "m=video 0 RTP/AVP 26\r\na=rtpmap:26 JPEG/90000\r\n";
    } else if (c.h265) {
        sdp += "m=video 0 RTP/AVP 96\r\n";
        sdp += "a=rtpmap:96 H265/90000\r\n";
        if (!sets.empty())
            sdp += "a=fmtp:96 sprop-vps=" + b64(32) + ";sprop-sps=" + b64(33) +
                   ";sprop-pps=" + b64(34) + "\r\n";
    } else {
        sdp += "m=video 0 RTP/AVP 96\r\n";
        sdp += "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1";
        // SPS bytes 1 to 3 are profile_idc, the constraint flags and level_idc, printed as six hex
        // digits, e.g. 42 C0 1E gives "42C01E"; a shorter SPS leaves out both attributes.
        if (auto it = sets.find(7); it != sets.end() && it->second.size() >= 4) {
            char profile[7];
            std::snprintf(profile, sizeof profile, "%02X%02X%02X", it->second[1], it->second[2],
                          it->second[3]);
            sdp += std::string(";profile-level-id=") + profile;
            sdp += ";sprop-parameter-sets=" + b64(7) + "," + b64(8);
        }
        sdp += "\r\n";
    }
    sdp += "a=control:" + prefix + "trackID=0\r\n";
    // The audio track exists only when the device has audio frames; SETUP of trackID=1 is refused
    // with 404 otherwise.
    if (c.audioFrames)
        sdp +=
            "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:" + prefix + "trackID=1\r\n";
    return sdp;
}

std::optional<RtspSession::Request> RtspSession::takeRequest() {
    for (;;) {
        // The peer's own interleaved packets (receiver reports) are skipped.
        if (!m_in.empty() && m_in[0] == '$') {
            // A '$' frame is channel byte, then a 16-bit big-endian length; until that header and
            // the whole payload have arrived, nothing is taken.
            if (m_in.size() < 4) return std::nullopt;
            const size_t len = (static_cast<uint8_t>(m_in[2]) << 8) | static_cast<uint8_t>(m_in[3]);
            if (m_in.size() < 4 + len) return std::nullopt;
            m_in.erase(0, 4 + len);
            continue;
        }
        // Stray line ends between requests are dropped one byte at a time, so the head search
        // starts at the request line.
        if (!m_in.empty() && (m_in[0] == '\r' || m_in[0] == '\n')) {
            m_in.erase(0, 1);
            continue;
        }
        break;
    }
    const size_t headEnd = m_in.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        if (m_in.size() > kMaxHead) m_broken = true;
        return std::nullopt;
    }
    Request r;
    // The passed slice keeps the CRLF of the last header line but not the blank line.
    if (headEnd > kMaxHead || !parseHead(std::string_view(m_in).substr(0, headEnd + 2), r)) {
        m_broken = true;
        return std::nullopt;
    }
    size_t len = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        char* end = nullptr;
        unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
        // The length must be a plain decimal no larger than kMaxBody; anything else breaks the
        // connection rather than answering 400.
        if (end == it->second.c_str() || *end != '\0' || v > kMaxBody) {
            m_broken = true;
            return std::nullopt;
        }
        len = static_cast<size_t>(v);
    }
    // Head and blank line are kept in m_in until the whole body has arrived, so the next call
    // parses them again.
    if (m_in.size() < headEnd + 4 + len) return std::nullopt;
    r.body = m_in.substr(headEnd + 4, len);
    m_in.erase(0, headEnd + 4 + len);
    return r;
}

RtspSession::Auth RtspSession::checkAuth(const Request& r) const {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end()) return Auth::Missing;
    const std::string& v = it->second;
    // The scheme name is matched case-insensitively; Basic or any other scheme counts as wrong
    // credentials, not missing ones.
    if (strncasecmp(v.c_str(), "Digest ", 7) != 0) return Auth::Wrong;
    const auto& cfg = m_dev.config();
    auto p = HttpSession::parseDigest(v.substr(7));
    // No qop was offered: an answer with one is not to this challenge.
    if (p["username"] != cfg.user || p["realm"] != cfg.realm || p["nonce"] != m_nonce ||
        p.count("qop") || p["uri"].empty())
        return Auth::Wrong;
    // Digest without qop: response = MD5(HA1:nonce:HA2), with HA1 over user, realm and the
    // device's current password, and HA2 over method and the client's uri.
    const std::string ha1 =
        crypto::md5HexLower(cfg.user + ":" + cfg.realm + ":" + m_dev.currentPassword());
    const std::string ha2 = crypto::md5HexLower(r.method + ":" + p["uri"]);
    const std::string want = crypto::md5HexLower(ha1 + ":" + m_nonce + ":" + ha2);
    // The client's hex digest is lower-cased before comparing; a device that is not activated
    // rejects even a correct answer.
    return m_dev.isActivated() && lower(p["response"]) == want ? Auth::Right : Auth::Wrong;
}

std::string RtspSession::challenge(bool stale) const {
    // With stale=TRUE the client is told its credentials were right but the nonce changed, so it
    // can retry without asking for a password.
    return "WWW-Authenticate: Digest realm=\"" + m_dev.config().realm + "\", nonce=\"" + m_nonce +
           "\"" + (stale ? ", stale=TRUE" : "") + "\r\n";
}

std::string RtspSession::sessionHeader() const {
    std::string h = "Session: " + m_session;
    // A timeout is advertised only under the SessionTimeout fault.
    if (m_fault.kind == FaultKind::SessionTimeout) h += ";timeout=" + std::to_string(m_fault.value);
    return h + "\r\n";
}

bool RtspSession::write(const std::string& bytes) {
    // Under the ByteWrites fault each send carries a single byte; otherwise one send is tried for
    // everything left.
    const size_t step = m_fault.kind == FaultKind::ByteWrites ? 1 : bytes.size();
    size_t off = 0;
    while (off < bytes.size()) {
        if (m_stop.load()) return false;
        ssize_t n =
            ::send(m_fd, bytes.data() + off, std::min(step, bytes.size() - off), MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

bool RtspSession::reply(const Request& r, int status, const std::string& headers,
                        const std::string& body) {
    std::string m = "RTSP/1.0 " + std::to_string(status) + " " + reason(status) + "\r\n";
    // CSeq is echoed only when the request carried one.
    if (r.cseq >= 0) m += "CSeq: " + std::to_string(r.cseq) + "\r\n";
    m += "Server: devemu\r\n" + headers;
    // Content-Length appears only with a body, which only DESCRIBE has.
    if (!body.empty()) m += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    m += "\r\n" + body;
    return write(m);
}

bool RtspSession::handle(const Request& r) {
    ++m_requests;
    const std::string path = pathOf(r.target);
    const std::string what = r.method + " " + path;
    const int method = rtspMethodNumber(r.method);
    // DropLink ends the session without a reply once the request count reaches the fault's value
    // (1 at least), e.g. value 3 answers two requests and drops the third.
    if (m_fault.kind == FaultKind::DropLink && m_requests >= std::max(1, m_fault.value)) {
        m_dev.record("rtsp", what + " (dropped)", "", 0, m_arrival);
        return false;
    }
    if (m_fault.kind == FaultKind::Delay)
        std::this_thread::sleep_for(std::chrono::milliseconds(std::clamp(m_fault.value, 0, 30000)));
    // value2 of 0 forces the status on every method; otherwise only on the method with that
    // number, e.g. 4 only on PLAY. It comes before authorization.
    if (m_fault.kind == FaultKind::RtspStatus && m_fault.value != 0 &&
        (m_fault.value2 == 0 || m_fault.value2 == method)) {
        m_dev.record("rtsp", what, "", m_fault.value, m_arrival);
        return reply(r, m_fault.value, "");
    }
    std::string creds;
    // OPTIONS is never challenged; every other method, unknown ones included, must pass Digest
    // unless the device's RTSP auth is "none".
    if (method != 1 && m_dev.config().rtspAuth != "none") {
        const Auth auth = checkAuth(r);
        if (auth != Auth::Right) {
            m_dev.record("rtsp", what, auth == Auth::Wrong ? "wrong" : "", 401, m_arrival);
            return reply(r, 401, challenge(false));
        }
        creds = "right";
        // The first correctly authorized request of the connection gets a stale 401 once, and the
        // new nonce makes the next answer compute against it.
        if (m_fault.kind == FaultKind::StaleNonce && !m_staleSent) {
            m_staleSent = true;
            m_nonce = randomHex(16);
            m_dev.record("rtsp", what + " (stale nonce)", creds, 401, m_arrival);
            return reply(r, 401, challenge(true));
        }
    }
    int status = 200;
    std::string headers, body;
    // parseHead() rejects an empty target, so back() has a character; one trailing slash is
    // dropped so base plus "/trackID=0" never doubles it.
    const std::string base =
        r.target.back() == '/' ? r.target.substr(0, r.target.size() - 1) : r.target;
    switch (method) {
        case 1:
            headers = "Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER\r\n";
            break;
        case 2:
            if (!streamPath(path)) {
                status = 404;
                break;
            }
            body = describe(m_dev.config(), base, m_fault.kind == FaultKind::AbsoluteControl);
            headers = "Content-Type: application/sdp\r\nContent-Base: " + base + "/\r\n";
            break;
        case 3: {
            const size_t slash = path.rfind('/');
            // The last path segment names the track, e.g. "trackID=0" from "/profile1/trackID=0",
            // and the part before it must itself be a stream path.
            const std::string control = slash == std::string::npos ? "" : path.substr(slash + 1);
            Track* track = control == "trackID=0"                                 ? &m_video
                           : control == "trackID=1" && m_dev.config().audioFrames ? &m_audio
                                                                                  : nullptr;
            const std::string transport =
                r.headers.count("transport") ? r.headers.at("transport") : std::string();
            int a = -1, b = -1;
            const size_t at = transport.find("interleaved=");
            // A track must be known and its stream path valid before the transport is looked at,
            // so a wrong URL gives 404 even with a UDP transport.
            if (!track || !streamPath(path.substr(0, slash))) {
                status = 404;
            } else if (transport.find("RTP/AVP/TCP") == std::string::npos ||
                       at == std::string::npos ||
                       std::sscanf(transport.c_str() + at, "interleaved=%d-%d", &a, &b) != 2 ||
                       a < 0 || a > 255 || b < 0 || b > 255) {
                status = 461;
            } else if (auto it = r.headers.find("session");
                       it != r.headers.end() && !m_session.empty() &&
                       it->second.substr(0, it->second.find(';')) != m_session) {
                status = 454;
            } else {
                // The session id is created by the first successful SETUP and kept for every later
                // track.
                if (m_session.empty()) m_session = randomHex(8);
                track->setUp = true;
                // Only the first channel is stored; sendFrame() sends RTCP on that channel plus
                // one, while the reply echoes the client's pair as given.
                track->channel = a;
                char ssrc[9];
                std::snprintf(ssrc, sizeof ssrc, "%08X",
                              track == &m_video ? m_videoRtp.ssrc() : m_audioRtp.ssrc());
                headers = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(a) + "-" +
                          std::to_string(b) + ";ssrc=" + ssrc + "\r\n" + sessionHeader();
            }
            break;
        }
        case 4:
        case 5: {
            auto it = r.headers.find("session");
            // Any parameters after ';' in the client's Session header are ignored when comparing
            // ids.
            if (m_session.empty() || it == r.headers.end() ||
                it->second.substr(0, it->second.find(';')) != m_session) {
                status = 454;
                break;
            }
            headers = sessionHeader();
            if (method == 4) {
                if (!m_video.setUp && !m_audio.setUp) {
                    status = 455;
                    break;
                }
                headers += "Range: npt=0.000-\r\n";
                // seq is the video packetizer's next sequence number and rtptime its random base,
                // so a client can line up the first packets it receives.
                if (m_video.setUp)
                    headers += "RTP-Info: url=" + base +
                               "/trackID=0;seq=" + std::to_string(m_videoRtp.sequence()) +
                               ";rtptime=" + std::to_string(m_videoBase) + "\r\n";
                // m_due is reset only when PLAY starts playback, so a repeated PLAY keeps the
                // running frame schedule.
                if (!m_playing) m_due = Clock::now();
                m_playing = true;
            } else {
                m_playing = false;
                // TEARDOWN forgets the tracks and session id; frame count and packetizer sequences
                // carry on if the client sets up again on this connection.
                m_video = {};
                m_audio = {};
                m_session.clear();
            }
            break;
        }
        default:
            // GET_PARAMETER and SET_PARAMETER, which clients send as keep-alives, get a bare 200
            // after authorization; any other method gets 501.
            status = r.method == "GET_PARAMETER" || r.method == "SET_PARAMETER" ? 200 : 501;
    }
    m_dev.record("rtsp", what, creds, status, m_arrival);
    return reply(r, status, headers, body);
}

bool RtspSession::sendFrame() {
    const auto& cfg = m_dev.config();
    const int interval = std::max(1, m_dev.timings().frameIntervalMs);
    // Every packet of one frame tick goes into this buffer and leaves in a single write().
    std::string out;
    auto put = [&](int channel, const std::vector<uint8_t>& p) {
        out += '$';
        out += static_cast<char>(channel);
        // The length is 16-bit big-endian, which is why the OversizedInterleaved MTU is kept at
        // most kMaxPacket minus the 12-byte RTP header.
        out += static_cast<char>(p.size() >> 8);
        out += static_cast<char>(p.size() & 0xFF);
        out.append(reinterpret_cast<const char*>(p.data()), p.size());
    };
    if (m_fault.kind == FaultKind::GarbageInterleaved)
        out += std::string("\x00\x01\xFE\x90\x7F\x02", 6);
    if (m_video.setUp) {
        // A 90 kHz clock gives 90 ticks per millisecond: at a 40 ms interval each frame advances
        // the timestamp by 3600.
        const uint32_t ts = m_videoBase + m_frames * static_cast<uint32_t>(90 * interval);
        if (cfg.mjpeg) {
            if (!m_jpegPictures.empty()) {
                // The pictures repeat in order; an MJPEG clip with no complete picture sends no
                // video packets.
                const auto& picture = m_jpegPictures[m_frames % m_jpegPictures.size()];
                for (auto& p : m_videoRtp.packetizeJpeg(picture, ts)) put(m_video.channel, p);
            }
        } else {
            // true is passed only for the first frame, as parameterSets() does for the clip's key
            // unit.
            const VideoFrame f = m_source.next(m_frames == 0);
            const std::vector<uint8_t> unit =
                m_source.fromFile() ? f.data : syntheticUnit(f, cfg.h265);
            for (auto& p : m_videoRtp.packetize(unit, ts)) put(m_video.channel, p);
        }
        // A sender report on the RTCP channel for every 25th frame, starting with frame 0, with
        // the packet and octet counts so far.
        if (m_frames % 25 == 0)
            put(m_video.channel + 1,
                rtcpSenderReport(m_videoRtp.ssrc(), ts, m_videoRtp.packets(), m_videoRtp.octets()));
    }
    if (m_audio.setUp) {
        // A frame interval of PCMU silence.
        const std::vector<uint8_t> samples(static_cast<size_t>(8 * interval), 0xFF);
        const uint32_t ts = m_audioBase + m_frames * static_cast<uint32_t>(8 * interval);
        put(m_audio.channel, m_audioRtp.single(samples, ts, true));
        if (m_frames % 25 == 0)
            put(m_audio.channel + 1,
                rtcpSenderReport(m_audioRtp.ssrc(), ts, m_audioRtp.packets(), m_audioRtp.octets()));
    }
    // The count rises even when no track is set up, keeping video and audio timestamps tied to the
    // same frame number.
    ++m_frames;
    return write(out);
}

void RtspSession::run() {
    // When the device's generation changes, the loop ends and the session closes.
    const uint64_t generation = m_dev.generation();
    m_fault = m_dev.faults().next(Road::Rtsp);
    if (m_fault.kind == FaultKind::Refuse) {
        // A linger of zero makes the later close of the socket reset the connection instead of
        // closing it in order, before any request is read.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_dev.record("rtsp", "refused", "", 0, m_arrival);
        return;
    }
    if (m_fault.kind == FaultKind::OversizedInterleaved)
        m_videoRtp = RtpPacketizer(
            m_dev.config().h265, m_dev.config().mjpeg ? 26 : 96, m_videoRtp.ssrc(),
            std::clamp<size_t>(m_fault.value > 0 ? m_fault.value : 60000, 1500, kMaxPacket - 12));
    const auto interval = std::chrono::milliseconds(std::max(1, m_dev.timings().frameIntervalMs));
    bool silent = false;
    char buf[16384];
    const uint32_t frames = m_dev.config().streamFrames;
    while (!m_stop.load() && m_dev.generation() == generation) {
        // A streamFrames of 0 streams without end; otherwise sending stops after that many frames
        // while the connection stays open.
        const bool sending = m_playing && (frames == 0 || m_frames < frames);
        int wait = 100;
        if (sending) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_due - Clock::now()).count();
            // Idle sessions poll every 100 ms; while sending, the wait lasts until the next frame
            // is due, still capped at 100 ms so the stop flag and generation are checked often.
            wait = static_cast<int>(std::clamp<long long>(left, 0, 100));
        }
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, wait) > 0) {
            ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
            // The peer's close or a receive error ends the session.
            if (n <= 0) return;
            // Once silent, input is still read, so the peer's close is seen, but it is thrown
            // away.
            if (!silent) m_in.append(buf, static_cast<size_t>(n));
        }
        while (!silent) {
            auto r = takeRequest();
            if (!r) break;
            // Under the Silence fault the first complete request is recorded but never answered,
            // and nothing after it is parsed.
            if (m_fault.kind == FaultKind::Silence) {
                m_dev.record("rtsp", r->method + " " + pathOf(r->target) + " (silence)", "", 0,
                             m_arrival);
                silent = true;
                m_in.clear();
                break;
            }
            if (!handle(*r)) return;
        }
        // Checked after draining m_in, so the requests before the malformed one have been
        // answered.
        if (m_broken) {
            m_dev.record("rtsp", "malformed request", "", 400, m_arrival);
            return;
        }
        if (sending && Clock::now() >= m_due) {
            // sendFrame() fails when the stop flag is set or a send fails.
            if (!sendFrame()) {
                // The peer left, perhaps right after its TEARDOWN: what it
                // sent is still read and recorded before the session ends.
                m_playing = false;
                continue;
            }
            // Recorded once, right after the last allowed frame; from then on sending is false.
            if (frames != 0 && m_frames == frames) {
                m_dev.record("rtsp", "stream stalled", "", 0, m_arrival);
            }
            // Adding the interval rather than taking the current time keeps a steady cadence when
            // a tick runs late.
            m_due += interval;
            // A peer that fell far behind is not flooded to catch up.
            if (Clock::now() - m_due > 10 * interval) m_due = Clock::now();
        }
    }
}

}  // namespace devemu
