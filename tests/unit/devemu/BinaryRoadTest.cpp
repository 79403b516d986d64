// The binary protocol road of the emulator against the raw test client.
#include "RawClient.h"

#include "devemu/DevEmuFixture.h"

#include <cstdio>
#include <random>

namespace devemu_test {
namespace {

// Holds the fields the tests read from the 64-byte greeting: product type, protocol version, the
// treatment applied to the log-in credentials (encType and key), the nonce and the secure mode.
struct Greet {
    uint32_t productType = 0, version = 0, encType = 0, nonce = 0;
    uint8_t key[4] = {};
    uint8_t secure = 0;
};

// Reads fixed offsets of a greeting of at least 64 bytes. The callers check that length before
// calling.
Greet parseGreeting(const Bytes& g) {
    Greet r;
    r.productType = get32(g, 8);
    r.version = get32(g, 12);
    r.encType = get32(g, 24);
    std::memcpy(r.key, &g[28], 4);
    // The nonce takes only three bytes, little-endian. For example, 0x123456 arrives as 0x56,
    // 0x34, 0x12 at offsets 45 to 47, and the top byte is always zero.
    r.nonce = g[45] | g[46] << 8 | g[47] << 16;
    r.secure = g[52];
    return r;
}

// The AES key text is the nonce in decimal, zero-padded to 16 digits. For example, nonce 0x123456
// (1193046) gives "0000000001193046". The tunnel and frame decryption both depend on this text
// matching the emulator's.
std::string keyText(const Greet& g) {
    char b[32];
    std::snprintf(b, sizeof b, "%016d", static_cast<int>(g.nonce));
    return b;
}

// The log-in request as a client builds it for the greeting's treatment.
Bytes loginPayload(const Greet& g, const std::string& user, const std::string& pass,
                   bool upgrade = false) {
    // The payload is 116 bytes: the user name at offset 4 and the password at offset 36, each in a
    // 32-byte field. Longer names are cut to 32 bytes.
    Bytes p(116, 0);
    std::memcpy(&p[4], user.data(), std::min<size_t>(user.size(), 32));
    std::memcpy(&p[36], pass.data(), std::min<size_t>(pass.size(), 32));
    // In the key treatment, the user name plus its zero terminator is XORed with the 4-byte key,
    // repeating every four bytes. All 32 password bytes are XORed the same way, so the padding is
    // scrambled too.
    if (g.encType == 0x10000) {
        for (size_t i = 0; i < std::min<size_t>(user.size() + 1, 32); ++i) p[4 + i] ^= g.key[i % 4];
        for (size_t i = 0; i < 32; ++i) p[36 + i] ^= g.key[i % 4];
    } else if (g.secure != 0) {
        // In secure mode the password field is replaced by the SHA-1 of the hex MD5 of the
        // password followed by the nonce as 8 decimal digits. The field is zeroed first because a
        // 20-byte digest does not cover its 32 bytes.
        auto md5 = digest(EVP_md5(), pass);
        char n[16];
        std::snprintf(n, sizeof n, "%08d", static_cast<int>(g.nonce));
        auto sha = digest(EVP_sha1(), hexOf(md5.data(), md5.size(), true) + n);
        std::fill(p.begin() + 36, p.begin() + 68, 0);
        std::copy(sha.begin(), sha.end(), p.begin() + 36);
        // Fixed value at offset 68, written only in secure mode.
        put32(p, 68, 4242);
        // Mode 2 also XORs the user name with the nonce's decimal text. For example, nonce 1193046
        // gives "1193046" (len 7), so byte i is XORed with t[i % 7]. Zero bytes are skipped, so
        // the name's end stays visible.
        if (g.secure == 2) {
            char t[16];
            int len = std::snprintf(t, sizeof t, "%u", g.nonce);
            for (size_t i = 0; i < 32; ++i)
                if (p[4 + i] != 0)
                    p[4 + i] ^= static_cast<uint8_t>(t[i % static_cast<size_t>(len)]);
        }
    }
    // Byte 111 asks for a log-in that permits a firmware upgrade. The firmware test sets it.
    p[111] = upgrade ? 1 : 0;
    return p;
}

// Fixture for one emulated device reached over the binary protocol with RawClient.
class BinaryRoadTest : public devemu::DevEmuFixture {
protected:
    // Starts a fleet holding only the device built from c and returns that device.
    devemu::EmulatedDevice& one(devemu::DeviceConfig c = {}) {
        return *startFleet({device(0, c)}).devices()[0];
    }
    // Connects and reads the greeting.
    bool open(RawClient& cl, devemu::EmulatedDevice& d, Greet& g, bool second = false) {
        // The second flag picks ip2, so the same checks can run against both addresses.
        if (!cl.connect(second ? d.config().ip2 : d.config().ip, d.dataPort())) return false;
        Bytes greeting = cl.recvExact(64);
        if (greeting.size() != 64) return false;
        g = parseGreeting(greeting);
        return true;
    }
    // Tunnel request in the client's get form; gives status and body text.
    std::pair<int, std::string> tunnel(RawClient& cl, const Greet& g, const std::string& api,
                                       const std::string& body = "") {
        // The request is the API name in a 64-byte field, then the body (or the name again when
        // there is no body), then zero padding as long as the name.
        Bytes p(64, 0);
        std::memcpy(p.data(), api.data(), api.size());
        const std::string& tail = body.empty() ? api : body;
        p.insert(p.end(), tail.begin(), tail.end());
        p.resize(p.size() + api.size(), 0);
        // In secure modes the whole request is AES-encrypted with the nonce key text, and the
        // answer is decrypted with the same key.
        if (g.secure) p = aes(true, p, keyText(g));
        cl.sendMsg(0x411, p);
        // Messages other than the tunnel answer are skipped. No answer at all gives status -1 and
        // an empty body.
        auto m = cl.readUntil(0x100040F);
        if (!m) return {-1, ""};
        Bytes text = g.secure ? aes(false, m->payload, keyText(g)) : m->payload;
        // The answer text ends at its first zero byte, which drops any padding. The status comes
        // from the HTTP status line, and the body is whatever follows the blank line.
        std::string s(text.begin(), std::find(text.begin(), text.end(), uint8_t{0}));
        int status = -1;
        std::sscanf(s.c_str(), "HTTP/1.1 %d ", &status);
        auto at = s.find("\r\n\r\n");
        return {status, at == std::string::npos ? "" : s.substr(at + 4)};
    }
};

TEST_F(BinaryRoadTest, GreetingCarriesTheConfiguredValuesOnBothAddresses) {
    devemu::DeviceConfig c;
    c.greeting.productType = 0x3344;
    c.greeting.encryptType = 0x10000;
    c.greeting.encryptKey = {1, 2, 3, 4};
    c.greeting.loginNonce = 0x123456;
    c.greeting.secureMode = 2;
    auto& d = one(c);
    for (bool second : {false, true}) {
        RawClient cl;
        Greet g;
        ASSERT_TRUE(open(cl, d, g, second));
        EXPECT_EQ(g.productType, 0x3344u);
        // Version 3 is expected although the test never sets it.
        EXPECT_EQ(g.version, 3u);
        EXPECT_EQ(g.encType, 0x10000u);
        EXPECT_EQ(g.key[3], 4);
        EXPECT_EQ(g.nonce, 0x123456u);
        EXPECT_EQ(g.secure, 2);
    }
}

struct LoginCase {
    uint32_t encType;
    uint8_t secure;
    bool rightPassword;
};

// Each row is one credential treatment with the right or the wrong password.
class LoginTreatment : public BinaryRoadTest, public ::testing::WithParamInterface<LoginCase> {};

TEST_P(LoginTreatment, RightPasswordLogsInWrongOneIsRefusedWithCodeTwo) {
    devemu::DeviceConfig c;
    c.greeting.encryptType = GetParam().encType;
    c.greeting.encryptKey = {0x11, 0x22, 0x33, 0x44};
    c.greeting.secureMode = GetParam().secure;
    c.softwareVer = "5.2.0.7";
    auto& d = one(c);
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    // A wrong password is sent in the same treatment, so only the comparison fails, not the
    // decoding.
    cl.sendMsg(0x101, loginPayload(g, "admin", GetParam().rightPassword ? c.password : "nope"));
    auto m = cl.readMsg();
    ASSERT_TRUE(m);
    if (GetParam().rightPassword) {
        ASSERT_EQ(m->cmd, 0x1000101u);
        EXPECT_EQ(get32(m->payload, 0x2C), 0x05020007u);
        EXPECT_EQ(m->payload[0x34], 0x02);
        EXPECT_EQ(fleet().transcript().count(d.mac(), "login"), 1u);
        // The transcript records only whether the credentials were right or wrong.
        EXPECT_EQ(fleet().transcript().entriesFor(d.mac()).back().credentials, "right");
    } else {
        ASSERT_EQ(m->cmd, 0x1000102u);
        EXPECT_EQ(get32(m->payload, 0), 2u);
        EXPECT_EQ(fleet().transcript().entriesFor(d.mac()).back().credentials, "wrong");
    }
}

// Rows in order: plain, key-XOR, secure mode 1, secure mode 2, each with the right and then the
// wrong password.
INSTANTIATE_TEST_SUITE_P(AllTreatments, LoginTreatment,
                         ::testing::Values(LoginCase{0, 0, true}, LoginCase{0, 0, false},
                                           LoginCase{0x10000, 0, true},
                                           LoginCase{0x10000, 0, false}, LoginCase{0, 1, true},
                                           LoginCase{0, 1, false}, LoginCase{0, 2, true},
                                           LoginCase{0, 2, false}));

// The roads that run alike in plain mode (0) and nonce mode (1): one row each.
class BothSecureModes : public BinaryRoadTest, public ::testing::WithParamInterface<uint8_t> {};

INSTANTIATE_TEST_SUITE_P(PlainAndNonce, BothSecureModes, ::testing::Values(uint8_t{0}, uint8_t{1}));

TEST_P(BothSecureModes, TunnelReadsAndWritesInPlainAndNonceMode) {
    {
        const uint8_t secure = GetParam();
        devemu::DeviceConfig c;
        c.greeting.secureMode = secure;
        auto& d = one(c);
        RawClient cl;
        Greet g;
        ASSERT_TRUE(open(cl, d, g));
        // The comma operator sends the log-in first and then reads its reply.
        auto m = (cl.sendMsg(0x101, loginPayload(g, "admin", c.password)), cl.readMsg());
        ASSERT_TRUE(m && m->cmd == 0x1000101u);
        auto [st, body] = tunnel(cl, g, "GetVideoStreamConfig");
        EXPECT_EQ(st, 200);
        EXPECT_NE(body.find("<streams"), std::string::npos);
        std::string set =
            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n") +
            "<config version=\"1.0\"><streams type=\"list\" count=\"1\"><item id=\"1\">"
            "<resolution>1280x720</resolution></item></streams></config>";
        // A set followed by a get shows that the written resolution is kept for later reads.
        EXPECT_EQ(tunnel(cl, g, "SetVideoStreamConfig", set).first, 200);
        EXPECT_NE(tunnel(cl, g, "GetVideoStreamConfig").second.find("1280x720"), std::string::npos);
        EXPECT_EQ(tunnel(cl, g, "NoSuchApi").first, 404);
    }
}

TEST_F(BinaryRoadTest, TunnelRefusesRequestsBeforeLogIn) {
    auto& d = one();
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    // A tunnel request without a log-in is answered with 401, not dropped.
    EXPECT_EQ(tunnel(cl, g, "GetUsers").first, 401);
}

TEST_F(BinaryRoadTest, AnswerAbove64KiBArrivesInFragments) {
    devemu::DeviceConfig c;
    c.greeting.secureMode = 1;
    std::string big = "<?xml version=\"1.0\"?><config><streamList count=\"1\">" +
                      std::string(100000, ' ') + "</streamList></config>";
    c.documents["GetStreamCaps"] = big;
    auto& d = one(c);
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    cl.sendMsg(0x101, loginPayload(g, "admin", c.password));
    ASSERT_TRUE(cl.readUntil(0x1000101));
    auto [st, body] = tunnel(cl, g, "GetStreamCaps");
    EXPECT_EQ(st, 200);
    EXPECT_EQ(body, big);
    // A body of over 100000 bytes must arrive in at least five pieces, and the whole document must
    // be rebuilt from them.
    EXPECT_GE(cl.fragments, 5);
}

TEST_P(BothSecureModes, LiveFramesArriveInOrderWithTheirHeaderValues) {
    {
        const uint8_t secure = GetParam();
        devemu::DeviceConfig c;
        c.greeting.secureMode = secure;
        c.width = 1280;
        c.height = 720;
        auto& d = one(c);
        RawClient cl;
        Greet g;
        ASSERT_TRUE(open(cl, d, g));
        cl.sendMsg(0x101, loginPayload(g, "admin", c.password));
        ASSERT_TRUE(cl.readUntil(0x1000101));
        // Starts the live stream. Message 0x202 with the same payload, sent at the end, stops it.
        cl.sendMsg(0x201, Bytes{0, 1, 0, 0});
        // Starts at 0, so the first frame must carry sequence 1.
        uint32_t last = 0;
        for (int i = 0; i < 30; ++i) {
            auto m = cl.readUntil(0x1000C01);
            ASSERT_TRUE(m);
            // Each frame has a 40-byte header. The checks read type at byte 0, stream index at 2,
            // the key flag at 3, width and height at 8 and 12, sequence at 24, and data length at
            // 32.
            ASSERT_GE(m->payload.size(), 40u);
            uint32_t seq = get32(m->payload, 24);
            EXPECT_EQ(seq, last + 1);
            last = seq;
            EXPECT_EQ(m->payload[0], 0);  // video
            EXPECT_EQ(get32(m->payload, 8), 1280u);
            EXPECT_EQ(get32(m->payload, 12), 720u);
            EXPECT_EQ(m->payload[2], 1);  // stream index
            uint32_t len = get32(m->payload, 32);
            ASSERT_EQ(m->payload.size(), 40u + len);
            Bytes data(m->payload.begin() + 40, m->payload.end());
            bool key = m->payload[3] != 0;
            if (i == 0) {
                EXPECT_TRUE(key);
            }
            // In secure modes only the first 128 bytes of a key frame are encrypted. Those bytes
            // are decrypted in place before the frame number is read.
            if (key && secure) {
                Bytes head(data.begin(), data.begin() + 128);
                auto plain = aes(false, head, keyText(g));
                std::copy(plain.begin(), plain.end(), data.begin());
            }
            // The synthetic frames carry their number in their first bytes.
            EXPECT_EQ(get32(data, 0), seq);
        }
        cl.sendMsg(0x202, Bytes{0, 1, 0, 0});
    }
}

TEST_F(BinaryRoadTest, FirmwareBlocksAreAcknowledgedOneAtATimeAndRebuilt) {
    devemu::DeviceConfig c;
    c.softwareVer = "5.2.0.1";
    auto& d = one(c);
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    // The log-in sets the upgrade flag before any blocks are sent.
    cl.sendMsg(0x101, loginPayload(g, "admin", c.password, true));
    ASSERT_TRUE(cl.readUntil(0x1000101));
    Bytes pkg(1024 * 1024 + 37);
    std::mt19937 rng(7);
    for (auto& b : pkg) b = static_cast<uint8_t>(rng());
    // The package has 1048613 bytes, so B is 10486 and F is 13 + 10486 = 10499. The first block
    // takes the remainder, so 10499 + 99 × 10486 covers the package exactly.
    const size_t B = pkg.size() / 100, F = pkg.size() % 100 + B;
    Bytes one{1, 0, 0, 0};
    cl.sendMsg(0xA01, one);
    size_t off = 0;
    for (uint32_t n = 1; n <= 100; ++n) {
        size_t len = n == 1 ? F : B;
        // Each record is a 4-byte block number followed by the data. The next block is sent only
        // after the acknowledgement echoing that number.
        Bytes rec(4);
        put32(rec, 0, n);
        rec.insert(rec.end(), pkg.begin() + static_cast<long>(off),
                   pkg.begin() + static_cast<long>(off + len));
        off += len;
        ASSERT_TRUE(cl.sendMsg(0xA02, rec));
        auto ack = cl.readUntil(0x1000A04);
        ASSERT_TRUE(ack) << "block " << n;
        ASSERT_EQ(get32(ack->payload, 0), n);
    }
    // The device's stored firmware must equal the package byte for byte.
    EXPECT_TRUE(waitFor([&] { return d.state().firmware == pkg; }));
    EXPECT_EQ(d.state().firmwareBlocks, 100);
    EXPECT_EQ(fleet().transcript().count(d.mac(), "block "), 100u);
    // The device restarts and comes back with a new version.
    EXPECT_TRUE(waitFor([&] { return d.state().reboots == 1 && d.isUp(); }));
    EXPECT_EQ(d.state().softwareVer, "5.2.0.2");
}

TEST_F(BinaryRoadTest, UpgradeModeIsAnswered) {
    auto& d = one();
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    cl.sendMsg(0x101, loginPayload(g, "admin", d.config().password));
    ASSERT_TRUE(cl.readUntil(0x1000101));
    cl.sendMsg(0xA06, Bytes{1, 0, 0, 0});
    auto m = cl.readUntil(0x1000A06);
    ASSERT_TRUE(m);
    // The answer echoes the requested mode, and the device state records it.
    EXPECT_EQ(get32(m->payload, 0), 1u);
    EXPECT_EQ(d.state().upgradeMode, 1);
}

TEST_F(BinaryRoadTest, DvrRoadTakesTheWholePackageInRequestAndAnswer) {
    devemu::DeviceConfig c;
    c.model = "DVR";
    c.greeting.protocolVersion = 5;
    c.greeting.encryptType = 0x10000;  // ignored above version 3
    c.upgradeVersion = "6.0.0.0";
    auto& d = one(c);
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    // The DVR log-in is 120 bytes, with the user name at offset 8 and the password at offset 44,
    // and no treatment applied.
    Bytes lp(120, 0);
    std::memcpy(&lp[8], "admin", 5);
    std::memcpy(&lp[44], c.password.data(), c.password.size());
    cl.sendMsg(0x101, lp);
    auto m = cl.readMsg();
    ASSERT_TRUE(m);
    ASSERT_EQ(m->cmd, 0x10001u);
    cl.sendMsg(0xA01, {});
    ASSERT_TRUE(cl.readUntil(0xA0001));
    Bytes pkg(250);
    for (size_t i = 0; i < pkg.size(); ++i) pkg[i] = static_cast<uint8_t>(i * 7);
    // 52 + 99 × 2 = 250, so the hundred blocks cover the package exactly.
    const size_t B = 2, F = 52;
    size_t off = 0;
    for (uint32_t n = 1; n <= 100; ++n) {
        size_t len = n == 1 ? F : B;
        // Each DVR block carries the total size, the block number and its length ahead of the
        // data.
        Bytes p(12);
        put32(p, 0, static_cast<uint32_t>(pkg.size()));
        put32(p, 4, n);
        put32(p, 8, static_cast<uint32_t>(len));
        p.insert(p.end(), pkg.begin() + static_cast<long>(off),
                 pkg.begin() + static_cast<long>(off + len));
        off += len;
        cl.sendMsg(0xA02, p);
        auto a = cl.readMsg();
        ASSERT_TRUE(a);
        ASSERT_EQ(a->cmd, 0xA0004u) << "block " << n;
    }
    // Message 0xA05 ends the transfer. The reply's first byte gives the number of blocks received,
    // here 100.
    cl.sendMsg(0xA05, {});
    auto end = cl.readMsg();
    ASSERT_TRUE(end);
    EXPECT_EQ(end->cmd, 0xA0004u);
    EXPECT_EQ(end->payload[0], 100);
    EXPECT_TRUE(waitFor([&] { return d.state().firmware == pkg; }));
    // The version becomes the configured upgradeVersion rather than an increment of the old one.
    EXPECT_TRUE(waitFor([&] { return d.state().softwareVer == "6.0.0.0"; }));
}

TEST_F(BinaryRoadTest, DvrLogInRefusesAWrongPassword) {
    devemu::DeviceConfig c;
    c.model = "DVR";
    auto& d = one(c);
    RawClient cl;
    Greet g;
    ASSERT_TRUE(open(cl, d, g));
    Bytes lp(120, 0);
    std::memcpy(&lp[8], "admin", 5);
    std::memcpy(&lp[44], "bad", 3);
    cl.sendMsg(0x101, lp);
    auto m = cl.readMsg();
    ASSERT_TRUE(m);
    // The DVR refusal uses its own command but the same code 2.
    EXPECT_EQ(m->cmd, 0x10002u);
    EXPECT_EQ(get32(m->payload, 0), 2u);
}

TEST_F(BinaryRoadTest, TranscriptNeverHoldsThePassword) {
    devemu::DeviceConfig c;
    c.password = "S3cretPassw0rd";
    auto& d = one(c);
    // A wrong and then a right log-in run on separate connections, so both verdicts reach the
    // transcript.
    for (const char* pw : {"wrongOne1", "S3cretPassw0rd"}) {
        RawClient cl;
        Greet g;
        ASSERT_TRUE(open(cl, d, g));
        cl.sendMsg(0x101, loginPayload(g, "admin", pw));
        ASSERT_TRUE(cl.readMsg());
        if (std::string(pw) == c.password) {
            // The old and new passwords travel in encoded form. The check below shows the password
            // the device took.
            std::string body =
                "<?xml version=\"1.0\"?><config><userPassword><oldPassword>" +
                std::string("UzNjcmV0UGFzc3cwcmQ=") +
                "</oldPassword><password>TmV3UGFzc3dvcmQx</password></userPassword></config>";
            EXPECT_EQ(tunnel(cl, g, "ModifyPassword", body).first, 200);
        }
    }
    EXPECT_EQ(d.currentPassword(), "NewPassword1");
    auto text = fleet().transcript().toText();
    // None of the passwords, whether wrong, old or new, may appear in the transcript. Both
    // verdicts must appear.
    EXPECT_EQ(text.find("S3cret"), std::string::npos);
    EXPECT_EQ(text.find("wrongOne1"), std::string::npos);
    EXPECT_EQ(text.find("NewPassword1"), std::string::npos);
    EXPECT_NE(text.find("credentials:wrong"), std::string::npos);
    EXPECT_NE(text.find("credentials:right"), std::string::npos);
}

}  // namespace
}  // namespace devemu_test
