/*
 * Drives the network device connection against a scripted device on localhost and checks return
 * codes, outputs and the exact messages the device received. Each test builds a Link, which
 * connects with CreateServerObject and logs in. The test then scripts the device's answers with a
 * handler, or pushes messages the client did not ask for. Recorder gathers what the connection's
 * callback reports. SettleSends and PushAndSettle act as ordering barriers, so assertions run only
 * once everything sent or pushed before them is through. Payload bytes are compared against named
 * vectors loaded from tunnel.vec.
 */
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/link/NetDVSDevice.h"
#include "device/protocol/ApiTunnel.h"
#include "foundation/crypto/CmdCipher.h"
#include "support/ScriptedDevice.h"
#include "support/VectorFile.h"

namespace {

using testdev::Bytes;
using testdev::Message;
using testdev::ScriptedDevice;

// Copies the characters into bytes with no terminator, so a payload holds exactly the text's
// length.
Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// Waits for answers that do not come: short, so that silence ends soon.
// Answers that come get the product's waits, which no load outlasts.
NetDeviceTimings Short() {
    NetDeviceTimings t;
    // Only these four bounds shrink; every other timing field keeps its default.
    t.tunnelWaitMs = 500;
    t.upgradeModeWaitMs = 500;
    t.directReadMs = 500;
    t.qrWaitMs = 500;
    return t;
}

// Frames, notifications and link losses that the connection reports.
struct Recorder {
    std::mutex m;
    std::condition_variable changed;
    std::vector<_stream_frameInfo> frames;
    std::vector<Bytes> data;
    int notifications = 0;
    std::atomic<int> losses{0};

    // Kind 1 counts a link loss, kind 0 with non-null data records a frame, and kind 4 counts a
    // notification. Any other kind is ignored, but it still wakes the waiters. The callback always
    // returns 0.
    static int Callback(void* user, CNetDevice*, int kind, int, const void* d) {
        auto* self = static_cast<Recorder*>(user);
        if (kind == 1) {
            // losses is atomic, so this branch takes no lock.
            ++self->losses;
        } else if (kind == 0 && d) {
            const auto* f = static_cast<const _stream_frameInfo*>(d);
            std::lock_guard g(self->m);
            self->frames.push_back(*f);
            self->data.emplace_back(f->data, f->data + f->length);
            // The stored frame keeps no pointer into the connection's buffer; its bytes sit in
            // data at the same index.
            self->frames.back().data = nullptr;
        } else if (kind == 4) {
            std::lock_guard g(self->m);
            ++self->notifications;
        }
        // Runs after each lock_guard has gone out of scope, so woken waiters can take the mutex at
        // once.
        self->changed.notify_all();
        return 0;
    }
    std::size_t count() {
        std::lock_guard g(m);
        return frames.size();
    }
    // Returns false if fewer than n frames have come after 10 seconds; the predicate is checked
    // under the lock.
    bool waitFrames(std::size_t n) {
        std::unique_lock g(m);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return frames.size() >= n; });
    }
    bool waitNotifications(int n) {
        std::unique_lock g(m);
        return changed.wait_for(g, std::chrono::seconds(10), [&] { return notifications >= n; });
    }
};

// Members are declared recorder, device, conn, so the callback's target and the scripted device
// are built before the connection and destroyed after it. A failed connect or login throws, which
// ends the test with an error.
struct Link {
    explicit Link(testdev::GreetingOptions greeting = {},
                  const NetDeviceTimings& timings = NetDeviceTimings())
        : device(greeting) {
        // error starts at -1, so a call that never writes it counts as a failure.
        int error = -1;
        conn = CNetDVSDevice::CreateServerObject("AA:BB:CC:DD:EE:FF", "127.0.0.1", device.port(),
                                                 &Recorder::Callback, &recorder, &error, 10000,
                                                 timings);
        if (!conn || error != 0) throw std::runtime_error("connect");
        LOGIN_DEVICE_INFO info;
        if (conn->Login("admin", "pw", &info, false) != 0) throw std::runtime_error("login");
    }
    ~Link() {
        // Release runs before any member is destroyed, while the recorder and the device are still
        // alive.
        if (conn) conn->Release();
    }
    Recorder recorder;
    ScriptedDevice device;
    std::shared_ptr<CNetDVSDevice> conn;
};

// Builds the device's answer to a tunnel request, with the given text as its payload.
Message TunnelAnswer(const Bytes& text) {
    Message a;
    a.command = 0x100040F;
    a.payload = text;
    return a;
}

// A command that nothing else sends: once the device has it, it has every
// message the client sent before.
constexpr std::uint32_t kSentinel = 0x7F01;

void SettleSends(Link& link) {
    // Counting the sentinels already received makes each call wait for the new one: after two
    // earlier settles, n is 3.
    const std::size_t n = link.device.receivedWith(kSentinel).size() + 1;
    ASSERT_EQ(link.conn->SendCommand(kSentinel), 0);
    ASSERT_TRUE(link.device.waitFor(kSentinel, n));
}

// The messages the client sent before the last sentinel.
std::vector<Message> SentBeforeSentinel(Link& link) {
    auto all = link.device.received();
    // Drops only the trailing sentinel; earlier sentinels stay in the list, which is why callers
    // compare against a count taken from received().
    if (!all.empty() && all.back().command == kSentinel) all.pop_back();
    return all;
}

// Pushes a message, then a notification, and waits for the notification:
// the connection handles what the device sends in order, so the message has
// been handled then.
void PushAndSettle(Link& link, const Message& m) {
    // The count is read under the lock, so the wait target is exactly one past what was already
    // seen.
    int before = 0;
    {
        std::lock_guard g(link.recorder.m);
        before = link.recorder.notifications;
    }
    link.device.push(m);
    link.device.push({0x1000103, 0, {}});
    ASSERT_TRUE(link.recorder.waitNotifications(before + 1));
}

// ---- API tunnel ----

TEST(LinkTunnel, PlainPayloadLayouts) {
    // With the default greeting the tunnel is plain; the request with no body and the one with a
    // body must both match their vectors byte for byte.
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    Link link;
    link.device.setHandler([](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0x411) out.push_back(TunnelAnswer(Text("HTTP/1.1 200 OK\r\n\r\n<ok/>")));
        return out;
    });
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length), 0);
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\n<ok/>");
    EXPECT_EQ(length, answer.size());

    Bytes body;
    // Cycles through 'A' to 'Z': i = 0 gives 'A', i = 25 gives 'Z', and i = 26 starts again at
    // 'A'.
    for (int i = 0; i < 100; ++i) body.push_back(static_cast<std::uint8_t>(0x41 + i % 26));
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length, body), 0);
    const auto sent = link.device.receivedWith(0x411);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].payload, qyn::test::FindVector(v, "tunnel_get_plain"));
    EXPECT_EQ(sent[1].payload, qyn::test::FindVector(v, "tunnel_get_body_plain"));
}

TEST(LinkTunnel, NonceModeEnciphersAndDeciphers) {
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    // The second greeting field is the secure mode, as the parameterized tests use it; 1 selects
    // the nonce cipher here.
    Link link(testdev::GreetingOptions{3, 1, 0x0A1B2C});
    const Bytes answer401 = qyn::test::FindVector(v, "tunnel_answer_401_nonce");
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0x411) out.push_back(TunnelAnswer(answer401));
        return out;
    });
    std::string answer;
    std::uint32_t length = 0;
    // A refused answer still hands its text over.
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length), 4);
    const auto plain = qyn::test::FindVector(v, "tunnel_answer_401_plain");
    EXPECT_EQ(answer, std::string(plain.begin(), plain.end()));
    EXPECT_EQ(length, plain.size());  // the text's length, not the padded one
    const auto sent = link.device.receivedWith(0x411);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, qyn::test::FindVector(v, "tunnel_get_nonce"));
}

TEST(LinkTunnel, NoAnswerLeavesTheOutputUntouched) {
    // No handler is set, so the request is never answered; Short keeps the wait to 500 ms before
    // status 4 comes back.
    Link link({}, Short());
    std::string answer = "untouched";
    std::uint32_t length = 77;
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length), 4);
    EXPECT_EQ(answer, "untouched");
    EXPECT_EQ(length, 77u);
}

// After a timeout, a stale tunnel answer that arrives late must be discarded, not kept for the
// next request. PushAndSettle makes sure the late answer is handled before the second request goes
// out.
TEST(LinkTunnel, LateAnswerIsNotTakenForTheNextRequest) {
    Link link({}, Short());
    std::atomic<int> calls{0};
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        // The first request goes unanswered; the second gets a fresh answer.
        if (m.command == 0x411 && ++calls > 1) {
            out.push_back(TunnelAnswer(Text("HTTP/1.1 200 OK\r\n\r\nfresh")));
        }
        return out;
    });
    std::string answer;
    std::uint32_t length = 0;
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length), 4);
    // The first answer comes late, after its request gave up.
    PushAndSettle(link, TunnelAnswer(Text("HTTP/1.1 401 Late\r\n\r\n")));
    EXPECT_EQ(link.conn->GetHttpInfo("GetStreamCaps", answer, length), 0);
    EXPECT_EQ(answer, "HTTP/1.1 200 OK\r\n\r\nfresh");
}

class LinkTunnelSet : public ::testing::TestWithParam<std::uint8_t> {};

// Runs with secure 0 (plain) and 2 (nonce); each answer matches its mode, and three calls must
// each succeed.
TEST_P(LinkTunnelSet, SetHttpInfoOnALoggedInConnection) {
    const std::uint8_t secure = GetParam();
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    Link link(testdev::GreetingOptions{3, secure, 0x0A1B2C});
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command != 0x411) return out;
        out.push_back(TunnelAnswer(secure ? qyn::test::FindVector(v, "tunnel_answer_ok_nonce")
                                          : qyn::test::FindVector(v, "tunnel_answer_ok_plain")));
        return out;
    });
    // The request is a 64-byte name field, zero-padded, followed by the body.
    Bytes request(64, 0);
    const std::string name = "SetVideoStreamConfig";
    std::copy(name.begin(), name.end(), request.begin());
    const std::string body = "<config/>";
    request.insert(request.end(), body.begin(), body.end());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(link.conn->SetHttpInfo(request), 0) << int(secure);
    }
    // Each request went out once: no resend after a lost answer.
    EXPECT_EQ(link.device.receivedWith(0x411).size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(PlainAndNonce, LinkTunnelSet, ::testing::Values(0, 2));

// Each malformed request must return 4 without reaching the device; SettleSends proves nothing was
// in flight.
TEST(LinkTunnel, LongNamesAreRefusedUnsent) {
    Link link;
    std::string answer;
    std::uint32_t length = 0;
    // 64 characters fill the whole 64-byte field, leaving no room for a terminator.
    EXPECT_EQ(link.conn->GetHttpInfo(std::string(64, 'N'), answer, length), 4);
    Bytes request(100, 'N');  // no terminator in the name field
    EXPECT_EQ(link.conn->SetHttpInfo(request), 4);
    // Ten bytes are shorter than the 64-byte name field.
    EXPECT_EQ(link.conn->SetHttpInfo(Bytes(10, 0)), 4);
    SettleSends(link);
    EXPECT_TRUE(link.device.receivedWith(0x411).empty());
}

// ---- live stream ----

TEST(LinkStream, UseCounts) {
    // Traces a use count on stream 0/0. The first start sends 0x201 and the second sends 0x203.
    // The first stop sends nothing, the second sends 0x202, and a third returns 15. Stopping
    // stream 1/2, which was never started, also returns 15.
    Link link;
    struct Step {
        bool start;
        int type, index, result;
        std::uint32_t command;  // sent by this step, 0 none
    } steps[] = {
        {true, 0, 0, 0, 0x201},  {true, 0, 0, 0, 0x203}, {false, 0, 0, 0, 0},
        {false, 0, 0, 0, 0x202}, {false, 0, 0, 15, 0},   {false, 1, 2, 15, 0},
    };
    for (const auto& s : steps) {
        // Measured before the call, so it includes earlier sentinels, matching what
        // SentBeforeSentinel keeps.
        const std::size_t before = link.device.received().size();
        const int rc = s.start ? link.conn->StartLiveStream(s.type, s.index)
                               : link.conn->StopLiveStream(s.type, s.index);
        EXPECT_EQ(rc, s.result);
        SettleSends(link);
        const auto all = SentBeforeSentinel(link);
        if (s.command == 0) {
            EXPECT_EQ(all.size(), before);
        } else {
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.back().command, s.command);
            if (s.command == 0x203) {
                EXPECT_EQ(all.back().payload, testdev::U32Payload({0}));
            } else {
                EXPECT_EQ(all.back().payload, Bytes({0, 0, 0, 0}));
            }
        }
    }
}

Bytes Pattern(std::size_t n) {
    // Byte i is (i*7+3) mod 256: 3, 10, 17, and so on; i = 36 gives 255, then i = 37 wraps to 6.
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return b;
}

class LinkStreamDeciphering : public ::testing::TestWithParam<std::uint8_t> {};

// For each frame kind, one 200-byte frame and one 100-byte frame are pushed; the connection must
// always hand out the plain bytes. Checks run under the lock while the callback thread may still
// be running.
TEST_P(LinkStreamDeciphering, Matrix) {
    const std::uint8_t secure = GetParam();
    const auto v = qyn::test::LoadVectors("tunnel.vec");
    const Bytes plain200 = qyn::test::FindVector(v, "frame_data_plain");
    const Bytes nonce200 = qyn::test::FindVector(v, "frame_data_nonce");
    const Bytes short100 = Pattern(100);
    struct Case {
        const char* name;
        std::uint8_t kind, key;
    } kinds[] = {{"key frame", 0, 1}, {"delta frame", 0, 0}, {"audio", 1, 0}};
    Link link(testdev::GreetingOptions{3, secure, 0x0A1B2C});
    std::size_t expected = 0;
    for (const auto& k : kinds) {
        // Only in secure mode, and only audio and key frames, carry enciphered data; delta frames
        // stay plain.
        const bool enciphered = secure && (k.kind == 1 || k.key);
        // Longer than 128: the device enciphers the head of key and audio frames.
        link.device.push(
            {0x1000C01, 0, testdev::FramePayload(k.kind, k.key, enciphered ? nonce200 : plain200)});
        // Shorter than 128: nothing is enciphered or deciphered.
        link.device.push({0x1000C01, 0, testdev::FramePayload(k.kind, k.key, short100)});
        expected += 2;
        // The result is ignored here; the ASSERT on the count that follows reports any timeout.
        link.recorder.waitFrames(expected);
        ASSERT_EQ(link.recorder.count(), expected) << k.name;
        std::lock_guard g(link.recorder.m);
        EXPECT_EQ(link.recorder.data[expected - 2], plain200) << k.name << int(secure);
        EXPECT_EQ(link.recorder.data[expected - 1], short100) << k.name << int(secure);
        const auto& f = link.recorder.frames[expected - 2];
        EXPECT_EQ(f.kind, k.kind);
        EXPECT_EQ(f.length, 200u);
        // These header values are the fixed ones the test expects for every frame built by
        // FramePayload.
        EXPECT_EQ(f.seconds, 3u);
        EXPECT_EQ(f.valueA, 11u);
        EXPECT_EQ(f.valueB, 22u);
        EXPECT_EQ(f.streamValue, 7u);
        // Audio frames always report keyFrame 1, a width from the log-in answer and a height of 0;
        // video frames report their own key flag and 1920x1080.
        if (k.kind == 1) {
            EXPECT_EQ(f.keyFrame, 1u);
            EXPECT_EQ(f.width, 8000u);  // the log-in answer's audio value
            EXPECT_EQ(f.height, 0u);
        } else {
            EXPECT_EQ(f.keyFrame, k.key);
            EXPECT_EQ(f.width, 1920u);
            EXPECT_EQ(f.height, 1080u);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(PlainAndNonce, LinkStreamDeciphering, ::testing::Values(0, 1));

// Three broken frames are pushed, then one good one: data shorter than its announced 51 bytes,
// kind 2, and a 39-byte payload too short for a header. Only the good frame may reach the
// recorder.
TEST(LinkStream, BadFramesAreDropped) {
    Link link;
    const Bytes data = Pattern(50);
    link.device.push({0x1000C01, 0, testdev::FramePayload(0, 1, data, 51)});  // announces more
    link.device.push({0x1000C01, 0, testdev::FramePayload(2, 1, data)});      // unknown kind
    link.device.push({0x1000C01, 0, Bytes(39, 0)});                           // short header
    // good, then a notification after which every frame has been handled
    PushAndSettle(link, {0x1000C01, 0, testdev::FramePayload(0, 1, data)});
    ASSERT_EQ(link.recorder.count(), 1u);
    std::lock_guard g(link.recorder.m);
    EXPECT_EQ(link.recorder.data[0], data);
}

// ---- firmware transfer ----

TEST(LinkUpgrade, ErrorTable) {
    // The upgrade error starts at 0. A 0x1000801 push maps its code (5 gives 8, 1 gives 20). A
    // 0x1000A03 push passes its code through, and 0 resets the error to 0.
    Link link;
    EXPECT_EQ(link.conn->GetUpgradeError(), 0);
    struct Case {
        std::uint32_t command, error;
        int result;
    } cases[] = {{0x1000801, 5, 8}, {0x1000801, 1, 20}, {0x1000A03, 22, 22}, {0x1000A03, 0, 0}};
    for (const auto& c : cases) {
        PushAndSettle(link, {c.command, 0, testdev::U32Payload({c.error})});
        EXPECT_EQ(link.conn->GetUpgradeError(), c.result) << c.error;
    }
}

struct UpgradeModeCase {
    // Holds the device's answer word for the 0xA06 request, or a negative value when the device
    // stays silent.
    int answer;  // -1: silent
    int result;
};

class LinkUpgradeMode : public ::testing::TestWithParam<UpgradeModeCase> {};

TEST_P(LinkUpgradeMode, Answer) {
    const UpgradeModeCase c = GetParam();
    // Only the silent case gets Short timings, so answered cases wait with the full bounds.
    Link link({}, c.answer < 0 ? Short() : NetDeviceTimings());
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0xA06 && c.answer >= 0) {
            out.push_back({0x1000A06, 0, testdev::U32Payload({std::uint32_t(c.answer)})});
        }
        return out;
    });
    // Answer 1 yields 0 and answer 2 yields 15; silence yields 18. In every case exactly one 0xA06
    // goes out, so there is no resend.
    EXPECT_EQ(link.conn->SetUpgradeMode(1), c.result) << c.answer;
    const auto sent = link.device.receivedWith(0xA06);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload, testdev::U32Payload({1}));
}

INSTANTIATE_TEST_SUITE_P(Answers, LinkUpgradeMode,
                         ::testing::Values(UpgradeModeCase{1, 0}, UpgradeModeCase{2, 15},
                                           UpgradeModeCase{-1, 18}));

// SendUpgradeBlock types 0 to 3 map to 0xA02, 0x801, 0x802 and 0x805, and SendUpgradeData type 3
// maps to 0xA04. Types 4, 9 and -1 return 15 and send nothing. Whatever is sent carries the block
// unchanged.
TEST(LinkUpgrade, BlockCommands) {
    Link link;
    const Bytes block = Pattern(32);
    struct Case {
        bool dataForm;
        int type, result;
        std::uint32_t command;
    } cases[] = {
        {false, 0, 0, 0xA02}, {false, 1, 0, 0x801}, {false, 2, 0, 0x802}, {false, 3, 0, 0x805},
        {true, 3, 0, 0xA04},  {false, 4, 15, 0},    {true, 9, 15, 0},     {false, -1, 15, 0},
    };
    for (const auto& c : cases) {
        const std::size_t before = link.device.received().size();
        const int rc = c.dataForm ? link.conn->SendUpgradeData(block, c.type)
                                  : link.conn->SendUpgradeBlock(block, c.type);
        EXPECT_EQ(rc, c.result) << c.type;
        SettleSends(link);
        const auto all = SentBeforeSentinel(link);
        if (c.command == 0) {
            EXPECT_EQ(all.size(), before) << c.type;
        } else {
            ASSERT_EQ(all.size(), before + 1);
            EXPECT_EQ(all.back().command, c.command);
            EXPECT_EQ(all.back().payload, block);
        }
    }
}

TEST(LinkUpgrade, ProgressFromPushes) {
    Link link;
    // The percent is -1 before any upgrade starts; StartUpgrade resets it to 0 and sends 0xA01
    // with payload 1.
    EXPECT_EQ(link.conn->GetUpgradePercent(), -1);
    EXPECT_EQ(link.conn->StartUpgrade(0, true), 0);
    EXPECT_EQ(link.conn->GetUpgradePercent(), 0);
    ASSERT_TRUE(link.device.waitFor(0xA01));
    EXPECT_EQ(link.device.receivedWith(0xA01)[0].payload, testdev::U32Payload({1}));
    PushAndSettle(link, {0x1000506, 0, testdev::U32Payload({50})});
    int percent = -1, tenths = -1;
    EXPECT_EQ(link.conn->GetUpgradeProgress(&percent, 1000, &tenths), 0);
    // The reported percent is one below the pushed value: 50 gives 49, and 61 gives 60 further
    // down.
    EXPECT_EQ(percent, 49);
    EXPECT_EQ(tenths, 0);
    // A second read with no new push between returns 3.
    EXPECT_EQ(link.conn->GetUpgradeProgress(&percent, 1000, &tenths), 3);
    PushAndSettle(link, {0x1000802, 0, testdev::U32Payload({61})});
    EXPECT_EQ(link.conn->GetUpgradeProgress(&percent, 1000, &tenths), 0);
    EXPECT_EQ(percent, 60);
    PushAndSettle(link, {0x1000504, 0, {}});
    // After the 0x1000504 push the read returns 8.
    EXPECT_EQ(link.conn->GetUpgradeProgress(&percent, 1000, &tenths), 8);
}

class LinkUpgradeDvr : public ::testing::TestWithParam<bool> {};

// The DVR path has no callback and reads raw answers. When answering, a 0x1000103 message must be
// skipped before the 0xA0001 answer, and the answer bytes begin with the command word. When
// silent, all three calls return 4.
TEST_P(LinkUpgradeDvr, RoadReadsItsAnswers) {
    const bool silent = GetParam();
    ScriptedDevice dvr;
    dvr.setDvr(true);
    dvr.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (silent) return out;
        if (m.command == 0xA01) {
            out.push_back({0x1000103, 0, Bytes(4, 1)});  // not the DVR answer: skipped
            out.push_back({0xA0001, 0, Bytes(4, 0)});
        } else if (m.command == 0xA02 || m.command == 0xA05) {
            out.push_back({0xA0003, 0, Bytes(8, 0)});
        }
        return out;
    });
    int error = -1;
    auto conn =
        CNetDVSDevice::CreateServerObject("m", "127.0.0.1", dvr.port(), nullptr, nullptr, &error,
                                          10000, silent ? Short() : NetDeviceTimings());
    ASSERT_TRUE(conn);
    LOGIN_DEVICE_INFO info;
    ASSERT_EQ(conn->LoginDVR("admin", "pw", &info), 0);
    std::vector<std::uint8_t> answer;
    const int want = silent ? 4 : 0;
    EXPECT_EQ(conn->StartDVRUpgrade(answer), want);
    if (!silent) {
        ASSERT_GE(answer.size(), 16u);
        EXPECT_EQ(testdev::GetU32(answer, 0), 0xA0001u);
    }
    // SendDVRUpgradeData takes a whole encoded message, not a bare payload.
    const Bytes block = testdev::Encode({0xA02, 0, Pattern(64)});
    // Cleared so the check that follows sees only this call's answer, not the start answer.
    answer.clear();
    EXPECT_EQ(conn->SendDVRUpgradeData(block, answer), want);
    if (!silent) {
        EXPECT_EQ(testdev::GetU32(answer, 0), 0xA0003u);
    }
    EXPECT_EQ(conn->EndDVRUpgrade(answer), want);
    // There is no Link here, so the connection is released by hand before dvr goes out of scope.
    conn->Release();
}

INSTANTIATE_TEST_SUITE_P(AnsweringAndSilent, LinkUpgradeDvr, ::testing::Values(false, true));

// ---- configuration, colour, talk, QR code ----

struct ConfigBlockCase {
    const char* name;
    Message answer;
    // Size of the caller's buffer; the result and length fields give the expected status and
    // length output.
    std::size_t buffer;
    int result;
    std::uint32_t length;
};

class LinkConfigBlock : public ::testing::TestWithParam<ConfigBlockCase> {};

TEST_P(LinkConfigBlock, Result) {
    const ConfigBlockCase& c = GetParam();
    Link link;
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0x405) out.push_back(c.answer);
        return out;
    });
    Bytes buffer(c.buffer, 0);
    // Starts at 77, yet every case expects 10 or 0, so the length is written on failure too,
    // unlike the tunnel's untouched output.
    std::uint32_t length = 77;
    EXPECT_EQ(link.conn->GetConfigBlock(buffer, &length), c.result) << c.name;
    EXPECT_EQ(length, c.length) << c.name;
    if (c.result == 0) {
        // Checked only on success, since the answer's 10 bytes of 0x5A should land at the buffer's
        // start.
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Bytes(10, 0x5A));
    }
}

// 10 bytes fit a 64-byte buffer and return 0. 100 bytes overflow it and return 4 with length 0. A
// refusal's third word of 6 gives 3, 5 gives 2, and 9 gives 4.
INSTANTIATE_TEST_SUITE_P(
    Answers, LinkConfigBlock,
    ::testing::Values(
        ConfigBlockCase{"Data", {0x1000401, 0, Bytes(10, 0x5A)}, 64, 0, 10},
        ConfigBlockCase{"DataTooLong", {0x1000405, 0, Bytes(100, 0x5A)}, 64, 4, 0},
        ConfigBlockCase{"Refused6", {0x1000402, 0, testdev::U32Payload({0, 0, 6})}, 64, 3, 0},
        ConfigBlockCase{"Refused5", {0x1000402, 0, testdev::U32Payload({0, 0, 5})}, 64, 2, 0},
        ConfigBlockCase{"Refused9", {0x1000402, 0, testdev::U32Payload({0, 0, 9})}, 64, 4, 0}),
    [](const ::testing::TestParamInfo<ConfigBlockCase>& i) { return std::string(i.param.name); });

TEST(LinkRequests, ColourItem) {
    Link link;
    EXPECT_EQ(link.conn->SetVideoColorItem(3, 2, 77), 0);
    // 320 bytes at 5 per channel hold 64 entries, channels 0 to 63, which is why channel 64 is
    // refused below.
    std::array<std::uint8_t, 320> table{};
    EXPECT_EQ(link.conn->GetVideoColorTable(table), 0);
    // Channel 3 starts at byte 3*5 = 15, and item 2 is byte 15+3 = 18.
    EXPECT_EQ(table[3 * 5 + 3], 77);  // item 2 is the entry's fourth byte
    // Item 1 keeps 128, which the device's 0x301 payload confirms alongside the set value 77.
    EXPECT_EQ(table[3 * 5 + 2], 128);
    ASSERT_TRUE(link.device.waitFor(0x301));
    EXPECT_EQ(link.device.receivedWith(0x301)[0].payload, testdev::U32Payload({128, 128, 77, 128}));
    EXPECT_EQ(link.conn->SetVideoColorItem(64, 0, 1), 4);  // no such channel
}

class LinkTalk : public ::testing::TestWithParam<std::uint32_t> {};

// Answer 0x1000701 lets StartTalk return 0 and 0x1000702 makes it return 12. Either way the QR
// code that follows must still succeed with value 9, so a refused talk does not disturb the next
// request.
TEST_P(LinkTalk, AndQrCode) {
    const std::uint32_t talkAnswer = GetParam();
    Link link;
    link.device.setHandler([&](const Message& m) {
        std::vector<Message> out;
        if (m.command == 0x701) out.push_back({talkAnswer, 0, {}});
        if (m.command == 0x212) out.push_back({0x1000214, 0, testdev::U32Payload({9})});
        return out;
    });
    EXPECT_EQ(link.conn->StartTalk(), talkAnswer == 0x1000701u ? 0 : 12);
    std::uint32_t value = 0;
    EXPECT_EQ(link.conn->SetQrCode(Bytes(64, 'Q'), &value), 0);
    EXPECT_EQ(value, 9u);
}

INSTANTIATE_TEST_SUITE_P(OkAndRefused, LinkTalk, ::testing::Values(0x1000701u, 0x1000702u));

// The QR code's wait ends with the acknowledgement or its bound; a refusal
// does not end it.
struct QrCase {
    const char* name;
    std::vector<Message> answers;
    int result;
    std::uint32_t value;
};

class LinkQrCode : public ::testing::TestWithParam<QrCase> {};

TEST_P(LinkQrCode, Answer) {
    const QrCase& c = GetParam();
    // Only the failing cases use Short timings, since they wait out the full bound.
    Link link({}, c.result == 0 ? NetDeviceTimings() : Short());
    link.device.setHandler(
        [&](const Message& m) { return m.command == 0x212 ? c.answers : std::vector<Message>{}; });
    std::uint32_t value = 0;
    EXPECT_EQ(link.conn->SetQrCode(Bytes(64, 'Q'), &value), c.result);
    EXPECT_EQ(value, c.value);
}

// A refusal followed by 0x1000214 gives 0 and 7, and the older firmware's 0x100020F gives 0 and 5.
// A refusal alone, or silence, gives 15 and leaves the value at 0.
INSTANTIATE_TEST_SUITE_P(
    Answers, LinkQrCode,
    ::testing::Values(QrCase{"RefusalThenAcknowledgement",
                             {{0x1000508, 0, {}}, {0x1000214, 0, testdev::U32Payload({7})}},
                             0,
                             7},
                      QrCase{"OlderFirmware", {{0x100020F, 0, testdev::U32Payload({5})}}, 0, 5},
                      QrCase{"RefusalOnly", {{0x1000508, 0, {}}}, 15, 0},
                      QrCase{"Silent", {}, 15, 0}),
    [](const ::testing::TestParamInfo<QrCase>& i) { return std::string(i.param.name); });

}  // namespace
