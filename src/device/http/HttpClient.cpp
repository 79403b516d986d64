/*
 * Wraps libcurl's easy interface for one request at a time. get and post both go to perform, which
 * resolves the path against scheme, host and port, checks and trims the URL, builds the header
 * list and options, runs the transfer (repeating it when no connection was made, up to
 * connectRetries_ extra times) and then hands back body and status. The libcurl handles are held
 * in CHandle wrappers with libcurl's own cleanup functions. The file also holds URL helpers on
 * libcurl's URL API and a hand-written percent encoder and decoder.
 */
#include "device/http/HttpClient.h"
#include "device/socket/BlockingCallGuard.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

#include <strings.h>

#include "foundation/memory/CHandle.h"
#include "foundation/text/StringUtil.h"

namespace {

// Limits of the URL parts a request accepts; longer parts fail the request.
constexpr std::size_t kMaxScheme = 100;
constexpr std::size_t kMaxHost = 1024;
constexpr std::size_t kMaxPath = 1024;
// Longest combined URL.
constexpr std::size_t kMaxUrl = 3072;

// curl_global_init is not thread-safe, so the once_flag makes it run a single time, before any
// handle is made, whichever thread gets there first.
void EnsureCurlGlobal() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using CurlPtr = qyn::CHandle<CURL, curl_easy_cleanup>;
using CurlUrlPtr = qyn::CHandle<CURLU, curl_url_cleanup>;
using SlistPtr = qyn::CHandle<curl_slist, curl_slist_free_all>;

// Takes a string that libcurl allocated.
std::string TakeCurlString(char* s) {
    // A null pointer from libcurl becomes an empty string.
    std::string out = s ? s : "";
    curl_free(s);
    return out;
}

bool GetPart(CURLU* u, CURLUPart part, std::string* out, unsigned flags = 0) {
    char* s = nullptr;
    if (curl_url_get(u, part, &s, flags) != CURLUE_OK) {
        return false;
    }
    *out = TakeCurlString(s);
    return true;
}

// curl_slist_append returns the head of the grown list, which still contains the old one; release
// then reset hands that head to the wrapper without freeing the nodes it shares. On failure the
// old list stays owned.
bool AppendHeader(SlistPtr& list, const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (!next) {
        return false;
    }
    list.release();
    list.reset(next);
    return true;
}

// total counts every body byte against cap, even when out is null and nothing is kept.
struct BodySink {
    std::string* out;
    std::size_t cap;
    std::size_t total = 0;
};

// The header lines of the last response only: an interim or challenge
// response before it is dropped at the next status line.
struct HeaderSink {
    std::string* out;
    std::size_t cap;
};

size_t WriteHeader(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<HeaderSink*>(user);
    const std::size_t n = size * count;
    // Each status line starts a new response, so after a 401 challenge and a 200 only the 200's
    // headers remain.
    if (n >= 5 && std::memcmp(data, "HTTP/", 5) == 0) sink->out->clear();
    // Room left under the cap; the min keeps the subtraction from wrapping. Returning 0 makes
    // libcurl end the transfer with a write error.
    if (n > sink->cap - std::min(sink->cap, sink->out->size())) return 0;
    sink->out->append(data, n);
    return n;
}

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<BodySink*>(user);
    const std::size_t n = size * count;
    // total never exceeds cap, so the subtraction cannot wrap.
    if (n > sink->cap - sink->total) {
        return 0;  // over the cap: libcurl ends the transfer with a write error
    }
    sink->total += n;
    if (sink->out) {
        sink->out->append(data, n);
    }
    return n;
}

// Control bytes, space, DEL, non-ASCII bytes and the listed punctuation get encoded; everything
// else, '%', '/' and '?' included, passes as it is.
bool IsUrlSafe(unsigned char c) {
    if (c <= 0x20 || c >= 0x7F) {
        return false;
    }
    return std::strchr("<>\"{}|\\^`", c) == nullptr;
}

}  // namespace

HttpClient::HttpClient(std::string scheme, std::string host, std::uint16_t port)
    : scheme_(std::move(scheme)), host_(std::move(host)), port_(port) {}

HttpClient& HttpClient::setScheme(const std::string& scheme) {
    scheme_ = scheme;
    return *this;
}

HttpClient& HttpClient::setHost(const std::string& host) {
    host_ = host;
    return *this;
}

HttpClient& HttpClient::setPort(std::uint16_t port) {
    port_ = port;
    return *this;
}

HttpClient& HttpClient::setHeader(const std::string& name, const std::string& value) {
    headers_[name] = value;
    return *this;
}

HttpClient& HttpClient::setAuth(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    return *this;
}

HttpClient& HttpClient::setTimings(const Timings& timings) {
    timings_ = timings;
    return *this;
}

HttpClient& HttpClient::setHttp10(bool on) {
    http10_ = on;
    return *this;
}

HttpClient& HttpClient::setUserAgent(const std::string& agent) {
    userAgent_ = agent;
    return *this;
}

HttpClient& HttpClient::setPreemptiveBasic(bool on) {
    preemptiveBasic_ = on;
    return *this;
}

HttpClient& HttpClient::setWholeAnswer(bool on) {
    wholeAnswer_ = on;
    return *this;
}

HttpClient& HttpClient::addHeaderLine(const std::string& line) {
    headerLines_.push_back(line);
    return *this;
}

HttpClient& HttpClient::setConnectRetries(int retries) {
    // A negative count clamps to 0, which still means one attempt.
    connectRetries_ = retries < 0 ? 0 : retries;
    return *this;
}

std::string HttpClient::MultipartFileBody(const std::string& boundary, const std::string& field,
                                          const std::string& fileName,
                                          const std::string& contentType, const std::string& data) {
    std::string body;
    // The reserve covers the data, both boundaries and names, plus a rough 128 bytes for the fixed
    // header text.
    body.reserve(data.size() + 2 * boundary.size() + field.size() + fileName.size() + 128);
    body += "--" + boundary + "\r\n";
    body +=
        "Content-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName + "\"\r\n";
    body += "Content-Type: " + contentType + "\r\n\r\n";
    body += data;
    body += "\r\n--" + boundary + "--\r\n";
    return body;
}

std::string HttpClient::baseUrl() const {
    std::string url = scheme_.empty() ? std::string("http") : scheme_;
    url += "://";
    url += host_;
    if (port_ != 0) {
        url += ":";
        url += std::to_string(port_);
    }
    url += "/";
    return url;
}

std::string HttpClient::resolveUrl(const std::string& path) const {
    return UrlCombine(baseUrl(), path);
}

int HttpClient::get(const std::string& path, std::string* body, int* status) const {
    return perform(false, path, nullptr, body, status);
}

int HttpClient::post(const std::string& path, const std::string& request, std::string* answer,
                     int* status) const {
    return perform(true, path, &request, answer, status);
}

int HttpClient::post(const std::string& path, const std::string& request, std::string* answer,
                     int* status, std::string* rawHeaders) const {
    return perform(true, path, &request, answer, status, rawHeaders);
}

namespace {

// Everything one transfer needs besides the handles themselves.
struct Transfer {
    bool isPost = false;
    const std::string* request = nullptr;
    const std::string* user = nullptr;
    const std::string* password = nullptr;
    long connectTimeoutMs = 0;
    long lowSpeedSeconds = 1;
    long totalTimeoutMs = 1;
    BodySink* sink = nullptr;
    bool http10 = false;
    const std::string* userAgent = nullptr;  // empty: the client's own
    bool preemptiveBasic = false;
    HeaderSink* headerSink = nullptr;  // none: headers are not kept
};

// The URL as it goes out: the query and fragment are not sent, and user
// information in the URL is never used as credentials. Empty when the URL
// does not split or a part is over its limit.
CurlUrlPtr PrepareUrl(const std::string& url) {
    CurlUrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return nullptr;
    }
    std::string scheme, host, urlPath;
    if (!GetPart(u.get(), CURLUPART_SCHEME, &scheme) || !GetPart(u.get(), CURLUPART_HOST, &host) ||
        !GetPart(u.get(), CURLUPART_PATH, &urlPath)) {
        return nullptr;
    }
    // The limits are exclusive: a host of exactly 1024 characters already fails.
    if (scheme.size() >= kMaxScheme || host.size() >= kMaxHost || urlPath.size() >= kMaxPath) {
        return nullptr;
    }
    // For example, "GetDeviceInfo?x=1#y" goes out as just the path.
    curl_url_set(u.get(), CURLUPART_QUERY, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_FRAGMENT, nullptr, 0);
    // Credentials written into the URL are removed; only setAuth supplies them.
    curl_url_set(u.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(u.get(), CURLUPART_PASSWORD, nullptr, 0);
    return u;
}

// Only what the device needs goes out: no Accept, no Expect, no form content
// type on a POST; then the caller's own headers. Empty when libcurl could not
// take a line.
bool NamesHeader(const std::vector<std::string>& lines, const char* name) {
    // The name is matched case-insensitively and must be followed directly by a colon: "accept:
    // text/xml" matches "Accept", "Accepted: x" does not.
    const std::size_t n = std::strlen(name);
    for (const auto& l : lines) {
        if (l.size() > n && l[n] == ':' && strncasecmp(l.c_str(), name, n) == 0) return true;
    }
    return false;
}

SlistPtr BuildHeaders(bool isPost, const std::map<std::string, std::string>& own,
                      const std::vector<std::string>& lines) {
    SlistPtr headers;
    bool ok = true;
    // A bare "Name:" line removes libcurl's default header; Content-Type is removed only on POST,
    // and a caller line with the same name keeps its own value instead.
    for (const char* name : {"Accept", "Expect", "Content-Type"}) {
        if ((isPost || std::strcmp(name, "Content-Type") != 0) && !NamesHeader(lines, name)) {
            ok = ok && AppendHeader(headers, std::string(name) + ":");
        }
    }
    for (const auto& [name, value] : own) {
        // "Name;" is libcurl's form for a header with an empty value.
        ok = ok && AppendHeader(headers, value.empty() ? name + ";" : name + ":" + value);
    }
    for (const auto& line : lines) ok = ok && AppendHeader(headers, line);
    if (!ok) {
        return nullptr;
    }
    return headers;
}

bool SetOptions(CURL* e, CURLU* url, curl_slist* headers, const Transfer& t) {
    // libcurl uses the URL handle during the transfer, so it has to outlive curl_easy_perform, as
    // it does in perform.
    bool set = curl_easy_setopt(e, CURLOPT_CURLU, url) == CURLE_OK;
    // Only http and https are allowed, whatever scheme the URL names.
    set = set && curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_VERBOSE, 0L) == CURLE_OK;
    // Without signals, libcurl does not use signals for timeouts, which a threaded program needs.
    set = set && curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
    // An empty proxy together with NOPROXY "*" makes proxy environment variables have no effect:
    // the connection goes straight to the host.
    set = set && curl_easy_setopt(e, CURLOPT_PROXY, "") == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_NOPROXY, "*") == CURLE_OK;
    // Redirects are not followed; a 3xx status reaches the caller as it is.
    set = set && curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    set = set &&
          curl_easy_setopt(e, CURLOPT_HTTP_VERSION,
                           t.http10 ? CURL_HTTP_VERSION_1_0 : CURL_HTTP_VERSION_1_1) == CURLE_OK;
    const char* agent = t.userAgent && !t.userAgent->empty() ? t.userAgent->c_str() : "QYN Tool";
    set = set && curl_easy_setopt(e, CURLOPT_USERAGENT, agent) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, t.connectTimeoutMs) == CURLE_OK;
    // A transfer slower than 1 byte per second for lowSpeedSeconds is aborted, which catches
    // stalled devices before the total limit.
    set = set && curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, t.lowSpeedSeconds) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, t.totalTimeoutMs) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteBody) == CURLE_OK;
    set = set && curl_easy_setopt(e, CURLOPT_WRITEDATA, t.sink) == CURLE_OK;
    if (t.headerSink) {
        set = set && curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &WriteHeader) == CURLE_OK;
        set = set && curl_easy_setopt(e, CURLOPT_HEADERDATA, t.headerSink) == CURLE_OK;
    }
    if (!t.user->empty() || !t.password->empty()) {
        // Both schemes are offered; libcurl answers whichever challenge the
        // device sends, so nothing goes out before the challenge. Basic
        // alone goes out with the request itself.
        set = set && curl_easy_setopt(e, CURLOPT_USERNAME, t.user->c_str()) == CURLE_OK;
        set = set && curl_easy_setopt(e, CURLOPT_PASSWORD, t.password->c_str()) == CURLE_OK;
        const long schemes = t.preemptiveBasic
                                 ? static_cast<long>(CURLAUTH_BASIC)
                                 : static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST);
        set = set && curl_easy_setopt(e, CURLOPT_HTTPAUTH, schemes) == CURLE_OK;
    }
    if (t.isPost) {
        set = set && curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
        set = set && curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                                      static_cast<curl_off_t>(t.request->size())) == CURLE_OK;
        // libcurl does not copy POSTFIELDS, so the request string has to live until the transfer
        // ends; the explicit size lets NUL bytes go out too.
        set = set && curl_easy_setopt(e, CURLOPT_POSTFIELDS, t.request->data()) == CURLE_OK;
    } else {
        set = set && curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    }
    return set;
}

// True when a transfer failed before any connection was made.
bool NotConnected(CURL* e, CURLcode rc) {
    // A refused connection is always "not connected"; a timeout counts only when no connect time
    // was recorded.
    if (rc == CURLE_COULDNT_CONNECT) return true;
    if (rc != CURLE_OPERATION_TIMEDOUT) return false;
    curl_off_t connected = 0;
    return curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK && connected == 0;
}

// The HTTP status of the answer; -1 when the transfer failed or no status came.
long Run(CURL* e, bool* notConnected = nullptr) {
    qyn::noteBlockingCall("connect");
    const CURLcode rc = curl_easy_perform(e);
    if (rc != CURLE_OK) {
        if (notConnected) *notConnected = NotConnected(e, rc);
        return -1;
    }
    long code = -1;
    // A code of 0 means no HTTP status line came, and that is treated like a failed transfer.
    if (curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0) {
        return -1;
    }
    return code;
}

void CollectAnswer(std::string& received, long code, bool whole, std::string* body, int* status) {
    if (body) {
        // The answer is text: a NUL byte ends it.
        const std::size_t nul = whole ? std::string::npos : received.find('\0');
        if (nul != std::string::npos) {
            received.resize(nul);
        }
        *body = std::move(received);
    }
    if (status) {
        *status = static_cast<int>(code);
    }
}

}  // namespace

int HttpClient::perform(bool isPost, const std::string& path, const std::string* request,
                        std::string* body, int* status, std::string* rawHeaders) const {
    // status is set to -1 first, so any early return leaves -1 there.
    if (status) {
        *status = -1;
    }
    EnsureCurlGlobal();
    const std::string url = resolveUrl(path);
    if (url.empty()) {
        return -1;
    }
    const CurlUrlPtr u = PrepareUrl(url);
    if (!u) {
        return -1;
    }
    const CurlPtr h(curl_easy_init());
    if (!h) {
        return -1;
    }
    const SlistPtr headers = BuildHeaders(isPost, headers_, headerLines_);
    if (!headers) {
        return -1;
    }

    std::string received;
    BodySink sink{&received, timings_.maxBodyBytes};
    Transfer t;
    t.isPost = isPost;
    t.request = request;
    t.user = &user_;
    t.password = &password_;
    t.connectTimeoutMs = timings_.connectTimeoutMs;
    // The receive timeout is rounded up to whole seconds with a minimum of 1: 1500 ms gives 2, and
    // 800 ms or 0 gives 1.
    t.lowSpeedSeconds =
        timings_.receiveTimeoutMs <= 1000 ? 1 : (timings_.receiveTimeoutMs + 999) / 1000;
    // 0 would mean no limit to libcurl.
    t.totalTimeoutMs = std::max(1L, timings_.totalTimeoutMs);
    t.sink = &sink;
    t.http10 = http10_;
    t.userAgent = &userAgent_;
    t.preemptiveBasic = preemptiveBasic_;
    std::string headerText;
    // Headers share the body's byte limit.
    HeaderSink headerSink{&headerText, timings_.maxBodyBytes};
    if (rawHeaders) t.headerSink = &headerSink;
    if (!SetOptions(h.get(), u.get(), headers.get(), t)) {
        return -1;
    }

    long code = -1;
    // With connectRetries_ at 2 there are at most three runs; only a run that never connected is
    // repeated, and an answer or a failure mid-transfer stops the loop.
    for (int attempt = 0; attempt <= connectRetries_; ++attempt) {
        // The sinks are emptied so nothing from a partial earlier run stays in the answer.
        received.clear();
        sink.total = 0;
        headerText.clear();
        bool notConnected = false;
        code = Run(h.get(), &notConnected);
        if (code >= 0 || !notConnected) break;
    }
    // On a transport failure body and rawHeaders are left untouched and the status stays -1.
    if (code < 0) {
        return -1;
    }
    if (rawHeaders) *rawHeaders = std::move(headerText);
    // Success here means an HTTP answer arrived; a 500 still returns 0 with status 500.
    CollectAnswer(received, code, wholeAnswer_, body, status);
    return 0;
}

std::string UrlCombine(const std::string& base, const std::string& relative) {
    EnsureCurlGlobal();
    CurlUrlPtr u(curl_url());
    // CURLU_URLENCODE percent-encodes characters such as spaces in both parts.
    if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return {};
    }
    if (!relative.empty() &&
        curl_url_set(u.get(), CURLUPART_URL, relative.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
        return {};
    }
    char* s = nullptr;
    if (curl_url_get(u.get(), CURLUPART_URL, &s, 0) != CURLUE_OK) {
        return {};
    }
    std::string out = TakeCurlString(s);
    // The limit is exclusive: a combined URL of 3072 characters already fails.
    if (out.size() >= kMaxUrl) {
        return {};
    }
    return out;
}

bool UrlCrack(const std::string& url, std::string* scheme, std::string* host, std::uint16_t* port,
              std::string* path, std::string* extra) {
    EnsureCurlGlobal();
    CurlUrlPtr u(curl_url());
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        return false;
    }
    std::string s, h, p, portText, query, fragment;
    if (!GetPart(u.get(), CURLUPART_SCHEME, &s) || !GetPart(u.get(), CURLUPART_HOST, &h) ||
        !GetPart(u.get(), CURLUPART_PATH, &p) ||
        !GetPart(u.get(), CURLUPART_PORT, &portText, CURLU_DEFAULT_PORT)) {
        return false;
    }
    // Query and fragment are optional; when they are absent they stay empty and do not fail the
    // split.
    GetPart(u.get(), CURLUPART_QUERY, &query);
    GetPart(u.get(), CURLUPART_FRAGMENT, &fragment);
    std::string ex;
    if (!query.empty()) ex += "?" + query;
    if (!fragment.empty()) ex += "#" + fragment;
    if (scheme) *scheme = s;
    if (host) *host = h;
    // Each null out-parameter is skipped, so callers ask only for the parts they need.
    if (port) *port = static_cast<std::uint16_t>(std::stoul(portText));
    if (path) *path = p;
    if (extra) *extra = ex;
    return true;
}

bool UrlHasScheme(const std::string& url) {
    std::string scheme;
    // False also when the URL does not parse at all.
    return UrlCrack(url, &scheme, nullptr, nullptr, nullptr, nullptr) && !scheme.empty();
}

bool UrlEncode(const std::string& url, std::string* out) {
    if (!out) {
        return false;
    }
    static const char kHex[] = "0123456789ABCDEF";
    std::string enc;
    enc.reserve(url.size());
    for (unsigned char c : url) {
        if (IsUrlSafe(c)) {
            enc += static_cast<char>(c);
        } else {
            enc += '%';
            // High nibble first, in uppercase hex: byte 0xE9 becomes "%E9".
            enc += kHex[c >> 4];
            enc += kHex[c & 15];
        }
    }
    *out = std::move(enc);
    return true;
}

bool UrlDecode(const std::string& url, std::string* out) {
    if (!out) {
        return false;
    }
    std::string dec;
    dec.reserve(url.size());
    for (std::size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            dec += url[i];
            continue;
        }
        // A '%' needs two more characters: "%41" passes this check, while "%4" at the end fails
        // the whole decode.
        if (i + 2 >= url.size()) {
            return false;
        }
        const std::uint8_t hi = HexDigitValue(url[i + 1]);
        const std::uint8_t lo = HexDigitValue(url[i + 2]);
        // The code treats 0xFF as "not a hex digit", and then the whole decode fails with out
        // untouched.
        if (hi == 0xFF || lo == 0xFF) {
            return false;
        }
        // For example, "%41" gives 'A'; a decoded byte is added as it is, even a NUL.
        dec += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    *out = std::move(dec);
    return true;
}

std::string Int64ToString(std::int64_t value) {
    return std::to_string(value);
}
