// Injected faults per device and per attempt, seen by raw clients.
#include "RawClient.h"

#include "devemu/DevEmuFixture.h"

#include <curl/curl.h>

namespace devemu_test {
namespace {

using devemu::Fault;
using devemu::FaultKind;
using devemu::Road;

// Starts one or two emulated devices through DevEmuFixture, schedules faults per road (Binary,
// Http or Dsp1) either on a numbered connection attempt or on every attempt, and checks what a
// client sees. Binary links use RawClient, HTTP uses libcurl, and the DSP1 search uses a raw UDP
// socket. A fault scheduled for one attempt leaves later attempts normal, so the tests open a
// fresh client for each attempt, in order. loggedIn is the shared path for binary tests: connect,
// read the whole 64-byte greeting, send an unscrambled login, and return the reply whatever its
// command.
Bytes plainLogin(const std::string& pass) {
    // A 116-byte zero-filled login payload with the user name at offset 4 and the password at
    // offset 36. The zero fill leaves each field NUL-terminated.
    Bytes p(116, 0);
    std::memcpy(&p[4], "admin", 5);
    std::memcpy(&p[36], pass.data(), pass.size());
    return p;
}

class FaultTest : public devemu::DevEmuFixture {
protected:
    // Each call starts a new one-device fleet, so a test calls it once and keeps the reference.
    devemu::EmulatedDevice& one() { return *startFleet({device(0)}).devices()[0]; }
    bool connect(RawClient& cl, devemu::EmulatedDevice& d) {
        return cl.connect(d.config().ip, d.dataPort());
    }
    std::optional<Msg> loggedIn(RawClient& cl, devemu::EmulatedDevice& d) {
        // The login goes out only after the full greeting has arrived. A failed connect or a short
        // greeting gives nullopt, which tests use to detect greeting and framing faults.
        if (!connect(cl, d) || cl.recvExact(64).size() != 64) return std::nullopt;
        cl.sendMsg(0x101, plainLogin(d.config().password));
        return cl.readMsg();
    }
    std::pair<int, std::string> tunnelGet(RawClient& cl, const std::string& api,
                                          int timeoutMs = 3000) {
        Bytes p(64, 0);
        std::memcpy(p.data(), api.data(), api.size());
        p.insert(p.end(), api.begin(), api.end());
        cl.sendMsg(0x411, p);
        // Waits for the tunnel answer (0x100040F) and reads its status from the "HTTP/1.1 N" line.
        // The result is -1 when nothing comes within timeoutMs or when the status cannot be
        // parsed.
        auto m = cl.readUntil(0x100040F, timeoutMs);
        if (!m) return {-1, ""};
        std::string s(m->payload.begin(), m->payload.end());
        int st = -1;
        std::sscanf(s.c_str(), "HTTP/1.1 %d ", &st);
        return {st, s};
    }
    // A write through the tunnel: the API's 64-byte field, then the document.
    int tunnelSet(RawClient& cl, const std::string& api, const std::string& body) {
        Bytes p(64, 0);
        std::memcpy(p.data(), api.data(), api.size());
        p.insert(p.end(), body.begin(), body.end());
        cl.sendMsg(0x411, p);
        auto m = cl.readUntil(0x100040F, 3000);
        if (!m) return -1;
        std::string s(m->payload.begin(), m->payload.end());
        int st = -1;
        std::sscanf(s.c_str(), "HTTP/1.1 %d ", &st);
        return st;
    }
};

struct GreetingFault {
    FaultKind kind;
    int value;
    size_t bytes;
};

// Each parameter holds the fault and the number of greeting bytes a client should receive: 20 for
// ShortGreeting with value 20, and 0 for a refused, missing or silent greeting.
class GreetingFaults : public FaultTest, public ::testing::WithParamInterface<GreetingFault> {};

TEST_P(GreetingFaults, GreetingIsCutOrMissing) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {GetParam().kind, GetParam().value});
    RawClient cl;
    ASSERT_TRUE(connect(cl, d));
    // The 1000 ms limit lets recvExact return fewer bytes than asked when the device sends too few
    // or nothing.
    EXPECT_EQ(cl.recvExact(64, 1000).size(), GetParam().bytes);
    // The next attempt is served normally.
    RawClient again;
    ASSERT_TRUE(connect(again, d));
    EXPECT_EQ(again.recvExact(64).size(), 64u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, GreetingFaults,
                         ::testing::Values(GreetingFault{FaultKind::Refuse, 0, 0},
                                           GreetingFault{FaultKind::NoGreeting, 0, 0},
                                           GreetingFault{FaultKind::ShortGreeting, 20, 20},
                                           GreetingFault{FaultKind::Silence, 0, 0}));

TEST_F(FaultTest, GreetingVersionAndDelay) {
    auto& d = one();
    // GreetingVersion 4 puts 4 in the version word at offset 12. The 200 ms delay on attempt 2
    // still delivers the whole greeting within recvExact's default wait.
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::GreetingVersion, 4});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::Delay, 200});
    RawClient a, b;
    ASSERT_TRUE(connect(a, d));
    EXPECT_EQ(get32(a.recvExact(64), 12), 4u);
    ASSERT_TRUE(connect(b, d));
    EXPECT_EQ(b.recvExact(64).size(), 64u);
}

class LoginCodes : public FaultTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoginCodes, EachLogInErrorIsSent) {
    auto& d = one();
    // always() applies the fault to every binary attempt. The login reply command 0x1000102
    // carries the configured code in its first 32-bit word.
    d.faults().always(Road::Binary, {FaultKind::LoginError, GetParam()});
    RawClient cl;
    auto m = loggedIn(cl, d);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->cmd, 0x1000102u);
    EXPECT_EQ(get32(m->payload, 0), static_cast<uint32_t>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Codes, LoginCodes, ::testing::Values(2, 3, 4, 13, 23, 24));

TEST_F(FaultTest, BadMagicOversizedAndDroppedLinks) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::BadMagic, 0});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::OversizedFrame, 0});
    d.faults().onAttempt(Road::Binary, 3, {FaultKind::DropLink, 1});
    RawClient a, b, c;
    // Clients a, b and c are attempts 1 to 3. The flags on RawClient record why each login failed:
    // a bad magic, an oversized frame, or a close by the device.
    EXPECT_FALSE(loggedIn(a, d));
    EXPECT_TRUE(a.badMagic);
    EXPECT_FALSE(loggedIn(b, d));
    EXPECT_TRUE(b.oversized);
    EXPECT_FALSE(loggedIn(c, d));
    EXPECT_TRUE(c.closedByPeer());
}

TEST_F(FaultTest, MalformedFragmentsAreSkippableOrNeverComplete) {
    auto& d = one();
    // With value 0 the malformed fragments can be skipped and the answer still completes, with at
    // least 2 skipped. With value 1 the message never completes, so the 800 ms wait ends with -1.
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::MalformedFragments, 0});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::MalformedFragments, 1});
    RawClient a, b;
    ASSERT_TRUE(loggedIn(a, d));
    EXPECT_EQ(tunnelGet(a, "GetImageConfig").first, 200);
    EXPECT_GE(a.skippedFragments, 2);
    ASSERT_TRUE(loggedIn(b, d));
    EXPECT_EQ(tunnelGet(b, "GetImageConfig", 800).first, -1);
}

TEST_F(FaultTest, TunnelStatusAndMalformedXmlPerAttempt) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::TunnelStatus, 500});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::MalformedXml, 0});
    // TunnelStatus with value 0 sends no answer at all, so the 500 ms wait gives -1. The fourth
    // attempt has no fault and gets 200.
    d.faults().onAttempt(Road::Binary, 3, {FaultKind::TunnelStatus, 0});
    RawClient a, b, c, e;
    ASSERT_TRUE(loggedIn(a, d));
    EXPECT_EQ(tunnelGet(a, "GetUsers").first, 500);
    ASSERT_TRUE(loggedIn(b, d));
    auto [st, text] = tunnelGet(b, "GetUsers");
    EXPECT_EQ(st, 200);
    EXPECT_NE(text.find("<unclosed"), std::string::npos);
    ASSERT_TRUE(loggedIn(c, d));
    EXPECT_EQ(tunnelGet(c, "GetUsers", 500).first, -1);
    ASSERT_TRUE(loggedIn(e, d));
    EXPECT_EQ(tunnelGet(e, "GetUsers").first, 200);
}

TEST_F(FaultTest, FirmwareBlockNotAcknowledgedOrAnsweredByAnError) {
    auto& d = one();
    // Attempt 1 acknowledges blocks 1 and 2 but not block 3, and the shorter 400 ms wait covers
    // that missing ack. Attempt 2 answers block 2 with error 22 in 0x1000A03 instead of an ack,
    // and the loop stops there.
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::NoAckAtBlock, 3});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::ErrorPush, 2, 22});
    for (int attempt = 1; attempt <= 2; ++attempt) {
        RawClient cl;
        ASSERT_TRUE(loggedIn(cl, d));
        cl.sendMsg(0xA01, Bytes{1, 0, 0, 0});
        for (uint32_t n = 1; n <= 3; ++n) {
            // Each firmware block is a 32-bit block number followed by 10 filler bytes. The upload
            // is opened first with 0xA01.
            Bytes rec(4 + 10, 0xAB);
            put32(rec, 0, n);
            cl.sendMsg(0xA02, rec);
            if (attempt == 1) {
                auto ack = cl.readUntil(0x1000A04, n == 3 ? 400 : 3000);
                EXPECT_EQ(ack.has_value(), n < 3) << n;
            } else if (n == 2) {
                auto err = cl.readUntil(0x1000A03);
                ASSERT_TRUE(err);
                EXPECT_EQ(get32(err->payload, 0), 22u);
                break;
            } else {
                ASSERT_TRUE(cl.readUntil(0x1000A04));
            }
        }
    }
    // After both faulted uploads the device state counts no firmware blocks.
    EXPECT_EQ(d.state().firmwareBlocks, 0);
}

TEST_F(FaultTest, UpgradeModeAnswerCanBeRefusedOrMissing) {
    auto& d = one();
    // Value 2 is returned as the answer's first word. Value 0 leaves the request unanswered, so
    // the 400 ms wait gives nothing.
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::UpgradeModeResult, 2});
    d.faults().onAttempt(Road::Binary, 2, {FaultKind::UpgradeModeResult, 0});
    RawClient a, b;
    ASSERT_TRUE(loggedIn(a, d));
    a.sendMsg(0xA06, Bytes{1, 0, 0, 0});
    auto m = a.readUntil(0x1000A06);
    ASSERT_TRUE(m);
    EXPECT_EQ(get32(m->payload, 0), 2u);
    ASSERT_TRUE(loggedIn(b, d));
    b.sendMsg(0xA06, Bytes{1, 0, 0, 0});
    EXPECT_FALSE(b.readUntil(0x1000A06, 400));
}

TEST_F(FaultTest, AlarmPushFollowsTheLogIn) {
    auto& d = one();
    // The alarm push (0x1000B01) follows the login and carries the fault's two values, 5 then 9,
    // as its first two 32-bit words.
    d.faults().always(Road::Binary, {FaultKind::AlarmPush, 5, 9});
    RawClient cl;
    ASSERT_TRUE(loggedIn(cl, d));
    auto m = cl.readUntil(0x1000B01);
    ASSERT_TRUE(m);
    EXPECT_EQ(get32(m->payload, 0), 5u);
    EXPECT_EQ(get32(m->payload, 4), 9u);
}

TEST_F(FaultTest, RebootWithoutNewVersionKeepsTheVersion) {
    auto& d = one();
    // reboot(false) takes the device down and back up with its configured software version.
    // reboot(true) brings it back with a different version, and the reboot counter reaches 2.
    d.reboot(false);
    EXPECT_TRUE(waitFor([&] { return !d.isUp(); }));
    EXPECT_TRUE(waitFor([&] { return d.isUp(); }));
    EXPECT_EQ(d.state().softwareVer, d.config().softwareVer);
    d.reboot(true);
    EXPECT_TRUE(waitFor([&] { return d.state().reboots == 2 && d.isUp(); }));
    EXPECT_NE(d.state().softwareVer, d.config().softwareVer);
}

TEST_F(FaultTest, TunnelWriteAnsweredWithTheFaultStatusChangesNothing) {
    auto& d = one();
    d.faults().onAttempt(Road::Binary, 1, {FaultKind::TunnelStatus, 500});
    // The stored document is copied before the write so that it can be compared after the faulted
    // 500 answer.
    const std::string before = d.state().documents["GetImageOsdConfig"];
    const std::string body =
        "<config><imageOsd><channelName><name><![CDATA[Changed]]></name></channelName>"
        "</imageOsd></config>";
    RawClient a, b;
    ASSERT_TRUE(loggedIn(a, d));
    EXPECT_EQ(tunnelSet(a, "SetImageOsdConfig", body), 500);
    EXPECT_EQ(d.state().documents["GetImageOsdConfig"], before);
    // The same write on the next link is applied: the fault was all that held it.
    ASSERT_TRUE(loggedIn(b, d));
    EXPECT_EQ(tunnelSet(b, "SetImageOsdConfig", body), 200);
    EXPECT_NE(d.state().documents["GetImageOsdConfig"].find("Changed"), std::string::npos);
}

TEST_F(FaultTest, PowerOffIsSilentFinalAndClosesThePorts) {
    auto& fl = startFleet({device(0), device(1)});
    auto& d = *fl.devices()[0];
    auto& other = *fl.devices()[1];
    RawClient linked;
    ASSERT_TRUE(loggedIn(linked, d));
    d.powerOff();
    EXPECT_FALSE(d.isUp());
    // No message with this command ever comes, so the wait ends only when the link closes or 3000
    // ms pass. closedByPeer then tells which happened.
    EXPECT_FALSE(linked.readUntil(0x12345678, 3000));
    EXPECT_TRUE(linked.closedByPeer());
    EXPECT_TRUE(waitFor([&] {
        RawClient cl;
        return !connect(cl, d);
    }));
    // The other device's reboot is the sentinel: a reboot's time has passed.
    other.reboot(false);
    ASSERT_TRUE(waitFor([&] { return other.state().reboots == 1 && other.isUp(); }));
    EXPECT_FALSE(d.isUp());
    EXPECT_EQ(d.state().reboots, 0);
    // The transcript shows that power-off sends no BYE and never reports coming back up, while a
    // reboot sends exactly one BYE.
    EXPECT_EQ(fl.transcript().count(d.mac(), "send BYE"), 0u);
    EXPECT_EQ(fl.transcript().count(d.mac(), "back up"), 0u);
    EXPECT_EQ(fl.transcript().count(other.mac(), "send BYE"), 1u);
}

TEST_F(FaultTest, RebootDropsOpenLinks) {
    auto& d = one();
    RawClient cl;
    ASSERT_TRUE(loggedIn(cl, d));
    d.reboot(false);
    EXPECT_FALSE(cl.readUntil(0x12345678, 3000));
    EXPECT_TRUE(cl.closedByPeer());
}

// Discards the HTTP body. Returning the full size tells libcurl the data was taken, so the
// transfer goes on.
size_t sink(char*, size_t s, size_t n, void*) {
    return s * n;
}

// Returns the HTTP status of a basic-auth GET /GetDeviceInfo, or -1 when the transfer fails, as on
// refusal or timeout. CURLOPT_NOSIGNAL stops libcurl from using signals for its timeouts.
long httpStatus(devemu::EmulatedDevice& d, long timeoutMs = 3000) {
    CURL* c = curl_easy_init();
    std::string u =
        "http://" + d.config().ip + ":" + std::to_string(d.httpPort()) + "/GetDeviceInfo";
    curl_easy_setopt(c, CURLOPT_URL, u.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_BASIC);
    curl_easy_setopt(c, CURLOPT_USERNAME, "admin");
    curl_easy_setopt(c, CURLOPT_PASSWORD, d.config().password.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, sink);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    long st = -1;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &st);
    curl_easy_cleanup(c);
    return st;
}

TEST_F(FaultTest, HttpFaultsPerAttempt) {
    auto& d = one();
    d.faults().onAttempt(Road::Http, 1, {FaultKind::HttpStatus, 500});
    d.faults().onAttempt(Road::Http, 2, {FaultKind::HttpStatus, 401});
    d.faults().onAttempt(Road::Http, 3, {FaultKind::Refuse, 0});
    d.faults().onAttempt(Road::Http, 4, {FaultKind::Silence, 0});
    EXPECT_EQ(httpStatus(d), 500);
    EXPECT_EQ(httpStatus(d), 401);
    EXPECT_EQ(httpStatus(d), -1);
    // The silent attempt is waited on for only 500 ms and gives -1. The fifth attempt has no fault
    // and answers 200.
    EXPECT_EQ(httpStatus(d, 500), -1);
    EXPECT_EQ(httpStatus(d), 200);
}

TEST_F(FaultTest, SearchSilenceAndDelay) {
    auto& d = one();
    d.faults().onAttempt(Road::Dsp1, 1, {FaultKind::Silence, 0});
    d.faults().onAttempt(Road::Dsp1, 2, {FaultKind::Delay, 200});
    int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(d.dspPort());
    inet_pton(AF_INET, d.config().ip.c_str(), &to.sin_addr);
    // The probe is 32 zero bytes that start with "DSP1", with bytes 4 and 5 set to 1. Only a reply
    // longer than 32 bytes counts as an answer.
    Bytes probe(32, 0);
    std::memcpy(probe.data(), "DSP1", 4);
    probe[4] = 1;
    probe[5] = 1;
    auto answered = [&](int ms) {
        ::sendto(fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0) return false;
        uint8_t b[65536];
        return ::recv(fd, b, sizeof b, 0) > 32;
    };
    // Attempt 1 is silent, so nothing comes within 300 ms. Attempt 2 is delayed by 200 ms, still
    // well inside 3000 ms. Attempt 3 has no fault.
    EXPECT_FALSE(answered(300));
    EXPECT_TRUE(answered(3000));
    EXPECT_TRUE(answered(3000));
    ::close(fd);
}

}  // namespace
}  // namespace devemu_test
