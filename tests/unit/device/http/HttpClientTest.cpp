/*
 * Tests HttpClient against a scripted local device, a lighttpd server and small misbehaving peers.
 * get and post return 0 when an answer arrived, whatever its status, and -1 when the transport
 * failed; then the status is -1 and the caller's body string is left untouched. Other tests cover
 * URL building and the free URL helpers, bodies read whole or refused over a size cap, bare
 * request headers, redirects that are not followed, basic and digest log-in, and time-outs that
 * end a stalled exchange.
 */
#include "device/http/HttpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/HttpPeers.h"

namespace {

using testpeers::Lighttpd;
using testpeers::PythonDevice;

HttpClient::Timings Short() {
    HttpClient::Timings t;
    t.connectTimeoutMs = 1000;
    t.receiveTimeoutMs = 1000;
    return t;
}

// A fresh client on loopback for each request; the chained setters return the client they are
// called on.
HttpClient Client(std::uint16_t port) {
    HttpClient c;
    c.setHost("127.0.0.1").setPort(port).setTimings(Short());
    return c;
}

// Cycles through the lowercase alphabet, so Pattern(28) is a to z followed by ab; a body that
// drops, repeats or reorders bytes cannot match.
std::string Pattern(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
    return s;
}

TEST(HttpClientUrl, BaseAndResolve) {
    // An empty scheme becomes http, port 0 is left out of the URL while an explicit 443 is kept,
    // and a space in the path is percent-encoded.
    struct Case {
        std::string scheme, host;
        std::uint16_t port;
        std::string path, base, resolved;
    } cases[] = {
        {"", "10.1.2.3", 0, "GetDeviceInfo", "http://10.1.2.3/", "http://10.1.2.3/GetDeviceInfo"},
        {"", "10.1.2.3", 8080, "SetImageConfig", "http://10.1.2.3:8080/",
         "http://10.1.2.3:8080/SetImageConfig"},
        {"https", "cam", 443, "a b", "https://cam:443/", "https://cam:443/a%20b"},
    };
    for (const auto& c : cases) {
        HttpClient h(c.scheme, c.host, c.port);
        EXPECT_EQ(h.baseUrl(), c.base);
        EXPECT_EQ(h.resolveUrl(c.path), c.resolved);
    }
}

TEST(HttpClientUrl, Helpers) {
    std::string scheme, host, path, extra;
    std::uint16_t port = 0;
    // The query and the fragment come back together in extra, not in path.
    ASSERT_TRUE(UrlCrack("http://1.2.3.4:81/x/y?q=1#f", &scheme, &host, &port, &path, &extra));
    EXPECT_EQ(scheme, "http");
    EXPECT_EQ(host, "1.2.3.4");
    EXPECT_EQ(port, 81);
    EXPECT_EQ(path, "/x/y");
    EXPECT_EQ(extra, "?q=1#f");
    EXPECT_TRUE(UrlHasScheme("http://cam/"));
    EXPECT_FALSE(UrlHasScheme("cam/index"));

    std::string out = "kept";
    EXPECT_TRUE(UrlEncode("/a b\"c", &out));
    EXPECT_EQ(out, "/a%20b%22c");
    EXPECT_TRUE(UrlDecode("/a%20b%22c", &out));
    EXPECT_EQ(out, "/a b\"c");
    // A truncated escape fails and leaves out holding its earlier value.
    EXPECT_FALSE(UrlDecode("/a%2", &out));
    EXPECT_EQ(out, "/a b\"c");
    // A value beyond 32 bits keeps its sign and all its digits.
    EXPECT_EQ(Int64ToString(-9000000000LL), "-9000000000");
}

class HttpClientPython : public ::testing::Test {
protected:
    static void SetUpTestSuite() { device_ = new PythonDevice(); }
    static void TearDownTestSuite() {
        delete device_;
        device_ = nullptr;
    }
    static PythonDevice* device_;
};
PythonDevice* HttpClientPython::device_ = nullptr;

TEST_F(HttpClientPython, ChunkedAndUnsizedBodiesAreReadWhole) {
    for (const std::string kind : {"chunked", "unsized"}) {
        // Sizes on both sides of 1000, zero and one large body, each read from a chunked and from
        // an unsized answer; the body starts as old so a leftover would show.
        for (std::size_t n : {0u, 1u, 999u, 1000u, 1001u, 150000u}) {
            std::string body = "old";
            int status = 0;
            ASSERT_EQ(Client(device_->port()).get(kind + "/" + std::to_string(n), &body, &status),
                      0)
                << kind << " " << n;
            EXPECT_EQ(status, 200);
            EXPECT_EQ(body, Pattern(n)) << kind << " " << n;
        }
    }
}

TEST_F(HttpClientPython, BodyCapFailsTheRequest) {
    HttpClient::Timings t = Short();
    t.maxBodyBytes = 5000;
    HttpClient c = Client(device_->port());
    c.setTimings(t);
    std::string body = "untouched";
    int status = 0;
    // The cap is inclusive: exactly 5000 bytes pass, one more fails the whole request with status
    // -1 and leaves the body unchanged, even when no body string is asked for.
    EXPECT_EQ(c.get("chunked/5000", &body, &status), 0);
    EXPECT_EQ(body.size(), 5000u);
    body = "untouched";
    EXPECT_EQ(c.get("chunked/5001", &body, &status), -1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, "untouched");
    EXPECT_EQ(c.get("unsized/5001", nullptr, &status), -1);
}

TEST_F(HttpClientPython, NulEndsTheText) {
    std::string body;
    int status = 0;
    // The peer's body holds a NUL; the text handed back stops before it.
    ASSERT_EQ(Client(device_->port()).get("nul", &body, &status), 0);
    EXPECT_EQ(body, "abc");
}

TEST_F(HttpClientPython, RequestHeadersAreBare) {
    std::string answer;
    int status = 0;
    const std::string request(3000, 'x');  // large enough that a client might add Expect
    // The query part is dropped from the request line, and a 3000-byte body goes out without an
    // Expect header; the echo starts with the request line and ends with the body.
    ASSERT_EQ(Client(device_->port()).post("echo?dropped=1", request, &answer, &status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(answer.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("User-Agent: QYN Tool\r\n"), std::string::npos);
    EXPECT_NE(answer.find("Content-Length: 3000\r\n"), std::string::npos);
    for (const char* absent : {"Expect", "Content-Type", "Accept", "Authorization"}) {
        EXPECT_EQ(answer.find(std::string("\n") + absent + ":"), std::string::npos) << absent;
    }
    EXPECT_EQ(answer.substr(answer.size() - request.size()), request);
}

TEST_F(HttpClientPython, OwnHeaderGoesOut) {
    HttpClient c = Client(device_->port());
    c.setHeader("X-Probe", "1");
    std::string answer;
    ASSERT_EQ(c.get("echo", &answer, nullptr), 0);
    EXPECT_NE(answer.find("X-Probe: 1\r\n"), std::string::npos) << answer;
}

TEST_F(HttpClientPython, RedirectIsNotFollowed) {
    std::string body = "x";
    int status = 0;
    // A 302 is returned as the answer's status, and the body string is emptied rather than left as
    // x.
    ASSERT_EQ(Client(device_->port()).get("moved", &body, &status), 0);
    EXPECT_EQ(status, 302);
    EXPECT_EQ(body, "");
}

TEST_F(HttpClientPython, RefusedCredentialsGiveTheStatusAndBody) {
    HttpClient c = Client(device_->port());
    c.setAuth("admin", "secret");
    std::string body;
    int status = 0;
    // Refused credentials still count as an answer: return 0, status 401 and the refusal body.
    ASSERT_EQ(c.get("denied", &body, &status), 0);
    EXPECT_EQ(status, 401);
    EXPECT_EQ(body, "<config><error>denied</error></config>");
}

TEST_F(HttpClientPython, StalledBodyGivesMinusOneWithinItsBound) {
    std::string body = "untouched";
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    // The peer keeps the connection open but stops sending; the receive bound ends the call well
    // inside twenty seconds.
    EXPECT_EQ(Client(device_->port()).get("stall", &body, &status), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, "untouched");
}

TEST(HttpClientPeers, SilentServerGivesMinusOneWithinItsBound) {
    testpeers::SilentListener silent;
    std::string body = "untouched";
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Client(silent.port()).get("GetDeviceInfo", &body, &status), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, "untouched");
}

// A body trickled fast enough for the receive time-out, without end: the
// request ends at its total limit, and the peer sees the client close.
TEST(HttpClientPeers, TrickledBodyEndsAtTheTotalLimit) {
    constexpr long kLimitMs = 2000;
    constexpr auto kMargin = std::chrono::seconds(5);  // a loaded machine, not a speed figure
    // The peer sends chunks faster than the one-second receive bound, so only totalTimeoutMs can
    // end the request.
    testpeers::TricklingChunkedPeer peer;
    HttpClient::Timings t = Short();
    t.totalTimeoutMs = kLimitMs;
    HttpClient c = Client(peer.port());
    c.setTimings(t);
    std::string body = "untouched";
    int status = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(c.get("GetDeviceInfo", &body, &status), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kLimitMs) + kMargin);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(body, "untouched");
    // The peer must have answered and sent chunks, so the failure came mid-body; waitDone then
    // gives it time to see the client's close.
    EXPECT_TRUE(peer.answered());
    EXPECT_GT(peer.chunks(), 0);
    ASSERT_TRUE(peer.waitDone(30000));
    EXPECT_TRUE(peer.sawClose()) << "the client let go of the connection";
}

TEST(HttpClientPeers, RefusedConnectionGivesMinusOne) {
    int status = 0;
    std::string answer = "untouched";
    // No one listens on this port, so the post fails at connect with -1 and no answer.
    EXPECT_EQ(Client(testpeers::RefusedPort()).post("SetImageConfig", "<x/>", &answer, &status),
              -1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(answer, "untouched");
}

class HttpClientLighttpd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = new Lighttpd(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    static Lighttpd* server_;
};
Lighttpd* HttpClientLighttpd::server_ = nullptr;

TEST_F(HttpClientLighttpd, BasicAndDigestAnsweredOnChallenge) {
    struct Case {
        std::string path, user, password;
        int status;
        std::string body;
    } cases[] = {
        {"basic/GetDeviceInfo", "admin", "secret", 200, "<config><scheme>basic</scheme></config>"},
        {"digest/GetDeviceInfo", "admin", "secret", 200,
         "<config><scheme>digest</scheme></config>"},
        {"basic/GetDeviceInfo", "admin", "wrong", 401, ""},
        {"digest/GetDeviceInfo", "admin", "wrong", 401, ""},
        {"digest/GetDeviceInfo", "", "", 401, ""},
    };
    // Each case uses a new client; the wrong-password and empty-credential cases give 401 under
    // either scheme, and their bodies are not checked.
    for (const auto& c : cases) {
        HttpClient h = Client(server_->port());
        h.setAuth(c.user, c.password);
        std::string body;
        int status = 0;
        ASSERT_EQ(h.get(c.path, &body, &status), 0) << c.path;
        EXPECT_EQ(status, c.status) << c.path << " " << c.password;
        if (c.status == 200) {
            EXPECT_EQ(body, c.body);
        }
    }
}

TEST_F(HttpClientLighttpd, DigestPost) {
    HttpClient h = Client(server_->port());
    h.setAuth("admin", "secret");
    std::string body;
    int status = 0;
    // A digest challenge answered on a POST must still deliver the body and get the server's 200.
    ASSERT_EQ(h.post("digest/GetDeviceInfo", "<config/>", &body, &status), 0);
    EXPECT_EQ(status, 200);
    EXPECT_EQ(body, "<config><scheme>digest</scheme></config>");
}

}  // namespace
