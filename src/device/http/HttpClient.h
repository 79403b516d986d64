// One HTTP GET or POST to a device, answered with body and status. Every
// request runs on its own libcurl easy handle, so separate clients may run on
// separate threads at once, and so may get and post on one client that no
// setter changes meanwhile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class HttpClient {
public:
    // Product values; tests shorten them.
    struct Timings {
        long connectTimeoutMs = 5000;
        // A request fails when no byte arrives for this long (libcurl measures
        // it in whole seconds, so it is rounded up to at least one).
        long receiveTimeoutMs = 5000;
        // The whole request, connect included, ends within this (at least
        // 1 ms): a peer that trickles bytes fast enough for the receive
        // time-out cannot hold the caller longer. The device's answers are
        // small documents; this leaves a slow device several receive
        // time-outs' worth and bounds a blocked caller (two addresses: twice).
        long totalTimeoutMs = 30000;
        // Answer bodies above this size fail the request.
        std::size_t maxBodyBytes = 4u * 1024u * 1024u;
    };

    HttpClient() = default;
    HttpClient(std::string scheme, std::string host, std::uint16_t port);

    HttpClient& setScheme(const std::string& scheme);
    HttpClient& setHost(const std::string& host);
    HttpClient& setPort(std::uint16_t port);
    HttpClient& setHeader(const std::string& name, const std::string& value);
    HttpClient& setAuth(const std::string& user, const std::string& password);
    HttpClient& setTimings(const Timings& timings);
    // How the request goes out, for devices that want it so (the image
    // settings): HTTP/1.0 in place of 1.1; the agent name (empty: the
    // client's own); the Basic authorization sent with the request itself in
    // place of answering a challenge with Basic or Digest; the answer kept
    // whole, zero bytes included, in place of ending it at the first zero.
    HttpClient& setHttp10(bool on);
    HttpClient& setUserAgent(const std::string& agent);
    HttpClient& setPreemptiveBasic(bool on);
    HttpClient& setWholeAnswer(bool on);
    // Header lines sent as given, in the order added, after the client's own
    // (a line naming Accept, Expect or Content-Type replaces the client's
    // empty one). For requests whose headers come in a fixed order.
    HttpClient& addHeaderLine(const std::string& line);
    // Further attempts when the connection could not be made (refused, or
    // the connect time-out passed); nothing is sent twice.
    HttpClient& setConnectRetries(int retries);

    // scheme ("http" when empty) "://" host [":" port] "/"
    std::string baseUrl() const;
    std::string resolveUrl(const std::string& path) const;

    // 0 when the request was sent and answered, whatever the HTTP status;
    // -1 otherwise, with the status left at -1. Either out pointer may be null.
    // A POST sends the request's bytes as they are (a zero byte included) and
    // no Content-Type.
    int get(const std::string& path, std::string* body, int* status) const;
    [[nodiscard]] int post(const std::string& path, const std::string& request, std::string* answer,
                           int* status) const;
    // The same, with the answer's header lines as received (status line
    // first, each line ending in CR LF) of the last response.
    [[nodiscard]] int post(const std::string& path, const std::string& request, std::string* answer,
                           int* status, std::string* rawHeaders) const;

    // The body of a multipart/form-data POST with one file part, byte for
    // byte: "--" boundary CRLF, the part's Content-Disposition and
    // Content-Type lines, a blank line, the data, CRLF "--" boundary "--" CRLF.
    static std::string MultipartFileBody(const std::string& boundary, const std::string& field,
                                         const std::string& fileName,
                                         const std::string& contentType, const std::string& data);

private:
    [[nodiscard]] int perform(bool isPost, const std::string& path, const std::string* request,
                              std::string* body, int* status,
                              std::string* rawHeaders = nullptr) const;

    std::string scheme_;
    std::string host_;
    std::uint16_t port_ = 0;
    std::map<std::string, std::string> headers_;
    std::string user_;
    std::string password_;
    Timings timings_;
    bool http10_ = false;
    std::string userAgent_;
    bool preemptiveBasic_ = false;
    bool wholeAnswer_ = false;
    std::vector<std::string> headerLines_;
    int connectRetries_ = 0;
};

// URL helpers beside the client.
std::string UrlCombine(const std::string& base, const std::string& relative);
[[nodiscard]] bool UrlCrack(const std::string& url, std::string* scheme, std::string* host,
                            std::uint16_t* port, std::string* path, std::string* extra);
bool UrlHasScheme(const std::string& url);
// Percent-encodes what may not stand in a URL (blanks, controls, bytes above
// 0x7E and the unsafe marks); false leaves the out text as it was.
[[nodiscard]] bool UrlEncode(const std::string& url, std::string* out);
// Decodes %XX sequences; false (out untouched) for a broken sequence.
[[nodiscard]] bool UrlDecode(const std::string& url, std::string* out);
std::string Int64ToString(std::int64_t value);
