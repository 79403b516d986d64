/*
 * Serves one HTTP connection for an emulated device. run takes one fault for the connection from
 * the device's plan, then loops: readRequest reads a request, checkAuth checks Basic or Digest
 * credentials, the request goes to the firmware upload handler or the device's callApi, and
 * respond writes the answer. Bytes read past one request stay in m_in, so keep-alive and pipelined
 * requests share that buffer. The loop ends on the stop flag, a change of the device's generation,
 * a read failure or timeout, or an answer without keep-alive. The nonce made in the constructor is
 * offered in challenges and is also required in Digest credentials.
 */
#include "devemu/HttpSession.h"

#include <poll.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <tuple>

namespace devemu {
namespace {

// Longest head accepted before its blank line. A longer head ends the connection without an
// answer.
constexpr size_t kMaxHead = 16 * 1024;
// Limits on the declared Content-Length. Ordinary API calls get 1 MiB, and targets starting with
// kUploadPath get the 64 MiB upload limit. A larger length drops the connection without an answer.
constexpr size_t kMaxBody = 1024 * 1024;
constexpr size_t kMaxUpload = 64 * 1024 * 1024;  // a firmware package on the upgrade page
constexpr const char* kUploadPath = "/UpdateFirmware";

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// Strips blanks and tabs from both ends and also a trailing carriage return. An all-blank string
// gives an empty one.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? "" : s.substr(b, e - b + 1);
}

// Phrase for the status line. A status not listed, such as 503 from an HTTP status fault, is sent
// as "503 Internal Server Error".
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
        case 413:
            return "Payload Too Large";
        default:
            return "Internal Server Error";
    }
}

}  // namespace

HttpSession::HttpSession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop)
    : m_dev(device), m_fd(fd), m_stop(stop), m_arrival(device.arrivalOf(fd)) {
    // A fresh 32-hex-digit nonce for each connection. Digest credentials are accepted only with
    // this exact nonce.
    uint8_t n[16];
    crypto::randomBytes(n);
    m_nonce = crypto::hexLower(n);
}

bool HttpSession::parseHead(const std::string& head, Request& r) {
    // The request line is split at its first two spaces. "GET /a b HTTP/1.1" puts "b HTTP/1.1" in
    // the version, which then fails the HTTP/1. check.
    size_t eol = head.find("\r\n");
    std::string line = head.substr(0, eol);
    size_t a = line.find(' ');
    size_t b = line.find(' ', a == std::string::npos ? a : a + 1);
    if (a == std::string::npos || b == std::string::npos) return false;
    r.method = line.substr(0, a);
    r.target = line.substr(a + 1, b - a - 1);
    r.version = line.substr(b + 1);
    if (r.version.rfind("HTTP/1.", 0) != 0 || r.target.empty() || r.target[0] != '/') return false;
    // Header lines follow. Each name is trimmed and lower-cased, and a repeated name keeps its
    // last value. A line without a colon rejects the whole head, and an empty line or the end of
    // the text stops the scan.
    size_t pos = eol == std::string::npos ? head.size() : eol + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        if (e == std::string::npos) e = head.size();
        std::string h = head.substr(pos, e - pos);
        pos = e + 2;
        if (h.empty()) break;
        size_t colon = h.find(':');
        if (colon == std::string::npos) return false;
        r.headers[lower(trim(h.substr(0, colon)))] = trim(h.substr(colon + 1));
    }
    return true;
}

std::map<std::string, std::string> HttpSession::parseDigest(const std::string& v) {
    std::map<std::string, std::string> p;
    size_t i = 0;
    // Pairs are split at commas and blanks, and keys are lower-cased. For example, `username="a",
    // qop=auth, nc=00000001` gives username a, qop auth and nc 00000001.
    while (i < v.size()) {
        while (i < v.size() && (v[i] == ' ' || v[i] == ',')) ++i;
        size_t eq = v.find('=', i);
        if (eq == std::string::npos) break;
        std::string key = lower(trim(v.substr(i, eq - i)));
        i = eq + 1;
        std::string val;
        // Quoted values run to the next quote and may hold commas. An unclosed quote ends parsing
        // with the pairs found so far.
        if (i < v.size() && v[i] == '"') {
            size_t end = v.find('"', i + 1);
            if (end == std::string::npos) break;
            val = v.substr(i + 1, end - i - 1);
            i = end + 1;
        } else {
            size_t end = v.find(',', i);
            if (end == std::string::npos) end = v.size();
            val = trim(v.substr(i, end - i));
            i = end;
        }
        p[key] = val;
    }
    return p;
}

bool HttpSession::readRequest(Request& r) {
    // One deadline of ioTimeoutMs covers both head and body. Polling in 100 ms steps lets the stop
    // flag be seen while the peer is idle.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_dev.timings().ioTimeoutMs);
    char buf[16384];
    size_t headEnd;
    // m_in may already hold the start of this request from an earlier read.
    while ((headEnd = m_in.find("\r\n\r\n")) == std::string::npos) {
        if (m_in.size() > kMaxHead || m_stop.load() || std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_in.append(buf, static_cast<size_t>(n));
    }
    r = {};
    // The head passed on keeps the last header's CRLF but not the blank line, so every header line
    // is terminated.
    if (!parseHead(m_in.substr(0, headEnd + 2), r)) return false;
    m_in.erase(0, headEnd + 4);
    size_t len = 0;
    if (auto it = r.headers.find("content-length"); it != r.headers.end()) {
        char* end = nullptr;
        // The value must be decimal digits only, so "12abc" or an empty value fails. With no
        // Content-Length header the body is empty.
        unsigned long long v = std::strtoull(it->second.c_str(), &end, 10);
        const bool upload = r.target.rfind(kUploadPath, 0) == 0;
        if (end == it->second.c_str() || *end != '\0' || v > (upload ? kMaxUpload : kMaxBody))
            return false;
        len = static_cast<size_t>(v);
    }
    while (m_in.size() < len) {
        if (m_stop.load() || std::chrono::steady_clock::now() > deadline) return false;
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        ssize_t n = ::recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        m_in.append(buf, static_cast<size_t>(n));
    }
    // Bytes past the body stay in m_in as the start of the next request.
    r.body = m_in.substr(0, len);
    m_in.erase(0, len);
    // Some clients send the text's terminating zero as the body's last byte.
    if (r.target.rfind(kUploadPath, 0) != 0)
        while (!r.body.empty() && r.body.back() == '\0') r.body.pop_back();
    return true;
}

// Missing means no usable credentials and leads to a fresh challenge without the "wrong" mark. A
// scheme excluded by the device's httpAuth also counts as Missing. Correct credentials give Right
// only while the device is activated. The password is read from the device on each call, so a
// change applies from the next request.
HttpSession::Auth HttpSession::checkAuth(const Request& r) {
    auto it = r.headers.find("authorization");
    if (it == r.headers.end()) return Auth::Missing;
    const auto& cfg = m_dev.config();
    const std::string pw = m_dev.currentPassword();
    const bool active = m_dev.isActivated();
    const std::string& v = it->second;
    if (strncasecmp(v.c_str(), "Basic ", 6) == 0) {
        if (cfg.httpAuth == "digest") return Auth::Missing;
        auto dec = crypto::base64Decode(trim(v.substr(6)));
        if (!dec) return Auth::Wrong;
        std::string up(dec->begin(), dec->end());
        return active && up == cfg.user + ":" + pw ? Auth::Right : Auth::Wrong;
    }
    if (strncasecmp(v.c_str(), "Digest ", 7) == 0) {
        if (cfg.httpAuth == "basic") return Auth::Missing;
        auto p = parseDigest(v.substr(7));
        // Username and realm must match the config exactly, and the nonce must be this
        // connection's.
        if (p["username"] != cfg.user || p["realm"] != cfg.realm || p["nonce"] != m_nonce)
            return Auth::Wrong;
        // HA2 hashes the uri the client put in the header, not the request target.
        std::string ha1 = crypto::md5HexLower(cfg.user + ":" + cfg.realm + ":" + pw);
        std::string ha2 = crypto::md5HexLower(r.method + ":" + p["uri"]);
        std::string want;
        // With qop, the expected response also hashes nc, cnonce and qop. Without qop it uses the
        // older form of nonce and HA2 alone.
        if (p.count("qop"))
            want = crypto::md5HexLower(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] +
                                       ":" + p["qop"] + ":" + ha2);
        else
            want = crypto::md5HexLower(ha1 + ":" + p["nonce"] + ":" + ha2);
        // The client's digest is lower-cased because the expected value is lower-case hex.
        return active && lower(p["response"]) == want ? Auth::Right : Auth::Wrong;
    }
    return Auth::Wrong;
}

bool HttpSession::respond(int status, const std::string& body, bool challenge, bool keepAlive,
                          const char* contentType) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
    // httpAuth "basic" offers only Basic and "digest" only Digest. Any other value offers both
    // challenges, Digest first.
    if (challenge) {
        const auto& cfg = m_dev.config();
        if (cfg.httpAuth != "basic")
            head += "WWW-Authenticate: Digest realm=\"" + cfg.realm + "\", qop=\"auth\", nonce=\"" +
                    m_nonce + "\", algorithm=MD5\r\n";
        if (cfg.httpAuth != "digest")
            head += "WWW-Authenticate: Basic realm=\"" + cfg.realm + "\"\r\n";
    }
    head += std::string("Content-Type: ") + contentType +
            "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    head += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    std::string all = head + body;
    size_t off = 0;
    while (off < all.size()) {
        if (m_stop.load()) return false;
        // MSG_NOSIGNAL makes a send to a departed peer fail instead of raising SIGPIPE. Partial
        // sends loop until everything is written or stop is set.
        ssize_t n = ::send(m_fd, all.data() + off, all.size() - off, MSG_NOSIGNAL);
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

// Expects one part. The body must start with the opening delimiter, the part head ends at the
// first blank line, and the file data runs from there to the last closing delimiter. For boundary
// XyZ the opener is "--XyZ\r\n" and the closer "\r\n--XyZ--". Anything else, a method other than
// POST, or a part not named fileUpgrade gives 400 with an empty page.
std::pair<int, std::string> HttpSession::handleUpload(const Request& r) {
    // Content-Type: multipart/form-data; boundary = X (blanks around '=' allowed)
    auto ct = r.headers.find("content-type");
    if (r.method != "POST" || ct == r.headers.end()) return {400, ""};
    const std::string& type = ct->second;
    size_t at = type.find("boundary");
    if (lower(type).rfind("multipart/form-data", 0) != 0 || at == std::string::npos)
        return {400, ""};
    at = type.find('=', at);
    if (at == std::string::npos) return {400, ""};
    std::string boundary = trim(type.substr(at + 1));
    // A quoted boundary loses its quotes, so boundary="XyZ" gives XyZ.
    if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
        boundary = boundary.substr(1, boundary.size() - 2);
    if (boundary.empty()) return {400, ""};
    const std::string open = "--" + boundary + "\r\n";
    const std::string close = "\r\n--" + boundary + "--";
    if (r.body.compare(0, open.size(), open) != 0) return {400, ""};
    const size_t headEnd = r.body.find("\r\n\r\n", open.size());
    // rfind takes the last closing delimiter, so all data between the part head and that closer is
    // kept.
    const size_t dataEnd = r.body.rfind(close);
    if (headEnd == std::string::npos || dataEnd == std::string::npos || dataEnd < headEnd + 4)
        return {400, ""};
    const std::string partHead = r.body.substr(open.size(), headEnd - open.size());
    std::string fileName;
    // The filename is optional. Without it, an empty name is passed on.
    if (size_t f = partHead.find("filename=\""); f != std::string::npos) {
        const size_t e = partHead.find('"', f + 10);
        if (e != std::string::npos) fileName = partHead.substr(f + 10, e - f - 10);
    }
    if (partHead.find("name=\"fileUpgrade\"") == std::string::npos) return {400, ""};
    std::vector<uint8_t> data(r.body.begin() + static_cast<long>(headEnd + 4),
                              r.body.begin() + static_cast<long>(dataEnd));
    // The device gets the name and bytes, and the page it returns is the answer.
    return {200, m_dev.firmwareUploaded(std::move(fileName), std::move(data))};
}

void HttpSession::run() {
    // The generation seen at the start. Once the device's generation changes, the loop stops
    // serving this connection.
    const uint64_t generation = m_dev.generation();
    // Only one fault is taken per connection, and every request on the connection meets it.
    Fault fault = m_dev.faults().next(Road::Http);
    if (fault.kind == FaultKind::Refuse) {
        // Lingering with a zero timeout makes closing the socket reset the connection rather than
        // end it normally.
        linger l{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        m_dev.record("http", "refused", "", 0, m_arrival);
        return;
    }
    Request r;
    bool served = false;  // an authorised request met the fault
    // On every exit, a status or malformed-XML fault that never reached an authorised request goes
    // back to the plan. A connection that only drew 401 challenges or failed to read therefore
    // does not use it up.
    struct GiveBack {
        EmulatedDevice& dev;
        const Fault& fault;
        const bool& served;
        ~GiveBack() {
            if (!served &&
                (fault.kind == FaultKind::HttpStatus || fault.kind == FaultKind::MalformedXml))
                dev.faults().putBack(Road::Http, fault);
        }
    } giveBack{m_dev, fault, served};
    while (!m_stop.load() && m_dev.generation() == generation && readRequest(r)) {
        std::string api = r.target.substr(1);
        if (auto q = api.find('?'); q != std::string::npos) api.resize(q);
        const std::string what = r.method + " " + api;
        // HTTP/1.1 stays open unless the client asks to close; HTTP/1.0 stays open only when asked
        // for keep-alive.
        bool keepAlive = r.version == "HTTP/1.1" ? lower(r.headers["connection"]) != "close"
                                                 : lower(r.headers["connection"]) == "keep-alive";
        if (fault.kind == FaultKind::Silence) {
            m_dev.record("http", what + " (silence)", "", 0, m_arrival);
            // Reads and discards input until the peer closes, stop is set or the generation
            // changes, and never answers.
            while (!m_stop.load() && m_dev.generation() == generation) {
                pollfd p{m_fd, POLLIN, 0};
                char sink[1024];
                if (::poll(&p, 1, 100) > 0 && ::recv(m_fd, sink, sizeof sink, 0) <= 0) return;
            }
            return;
        }
        // The delay is clamped to 0..30000 ms. It applies to every request on the connection,
        // before authorisation.
        if (fault.kind == FaultKind::Delay)
            std::this_thread::sleep_for(
                std::chrono::milliseconds(std::clamp(fault.value, 0, 30000)));
        Auth auth = checkAuth(r);
        // Missing or wrong credentials get a challenge, and the connection stays open only with
        // keep-alive.
        if (auth != Auth::Right) {
            m_dev.record("http", what, auth == Auth::Wrong ? "wrong" : "", 401, m_arrival);
            if (!respond(401, "", true, keepAlive) || !keepAlive) return;
            continue;
        }
        int status;
        std::string body;
        served = true;
        // A status fault with value 0 leaves the normal answer in place.
        if (fault.kind == FaultKind::HttpStatus && fault.value != 0) {
            status = fault.value;
        } else if (r.method != "GET" && r.method != "POST") {
            status = 405;
        } else if (api == kUploadPath + 1) {
            std::tie(status, body) = handleUpload(r);
            m_dev.record("http", what, "right", status, m_arrival,
                         static_cast<long>(r.body.size()));
            if (!respond(status, body, false, keepAlive, "text/html") || !keepAlive) return;
            continue;
        } else {
            std::tie(status, body) = m_dev.callApi(api, r.body);
        }
        // For example, a 100-byte body is cut to its first 50 bytes followed by "<unclosed".
        if (fault.kind == FaultKind::MalformedXml && !body.empty())
            body = body.substr(0, body.size() / 2) + "<unclosed";
        m_dev.record("http", what, "right", status, m_arrival, static_cast<long>(r.body.size()));
        // A 401 from the device API also carries a challenge.
        if (!respond(status, body, status == 401, keepAlive) || !keepAlive) return;
    }
}

}  // namespace devemu
