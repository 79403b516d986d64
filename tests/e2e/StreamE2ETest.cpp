// The binary-protocol client's live stream against emulated devices (the
// log-in roads are in BinaryLoginE2ETest).
#include "device/link/NetDVSDevice.h"

#include "devemu/DevEmuFixture.h"

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

// Sink gathers what the client's callback delivers under one mutex, which the waiting test thread
// also takes. frames and firstWords grow in step, one entry per frame event, so index i of each
// refers to the same frame.
struct Sink {
    std::mutex lock;
    std::condition_variable cv;
    std::vector<_stream_frameInfo> frames;
    std::vector<uint32_t> firstWords;
    int lost = 0;
    // user is the Sink given at creation. A frame event is copied, a link-lost event is counted,
    // and any event wakes the waiters. The return is always 0.
    static int callback(void* user, CNetDevice*, int kind, int, const void* data) {
        auto* s = static_cast<Sink*>(user);
        std::lock_guard g(s->lock);
        if (kind == kNetDeviceFrame) {
            auto* f = static_cast<const _stream_frameInfo*>(data);
            s->frames.push_back(*f);
            uint32_t w = 0;
            // A frame with no data or shorter than four bytes records 0 as its first word, so the
            // check against i + 1 fails rather than reading past the buffer.
            if (f->data && f->length >= 4) std::memcpy(&w, f->data, 4);
            s->firstWords.push_back(w);
            s->frames.back().data = nullptr;  // valid during the call only
        } else if (kind == kNetDeviceLinkLost) {
            ++s->lost;
        }
        // Waking on every event, not only on frames, lets waitFrames and waitLost share the one
        // condition variable.
        s->cv.notify_all();
        return 0;
    }
    bool waitFrames(size_t n) {
        std::unique_lock g(lock);
        // Waits at most 10 seconds. False means fewer than n frames had come by then.
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return frames.size() >= n; });
    }
    bool waitLost() {
        std::unique_lock g(lock);
        return cv.wait_for(g, std::chrono::seconds(10), [&] { return lost > 0; });
    }
};

class StreamE2E : public devemu::DevEmuFixture {
protected:
    devemu::EmulatedDevice& one(const devemu::DeviceConfig& c = {}) {
        return *startFleet({device(0, c)}).devices()[0];
    }
    std::shared_ptr<CNetDVSDevice> connect(devemu::EmulatedDevice& d, int& error,
                                           Sink* sink = nullptr) {
        NetDeviceTimings t;
        t.loginAnswerMs = 3000;
        t.requestWaitMs = 3000;
        // The caller's Sink is used when one is given, else the fixture's m_sink. loginAnswerMs
        // and requestWaitMs are both set to 3 seconds.
        return CNetDVSDevice::CreateServerObject(d.mac(), d.config().ip, d.dataPort(),
                                                 &Sink::callback, sink ? sink : &m_sink, &error,
                                                 3000, t);
    }
    Sink m_sink;
};

// Plain mode (0) and nonce mode (1), one row each.
class StreamBothSecureModes : public StreamE2E, public ::testing::WithParamInterface<uint8_t> {};

// Each test of the suite runs twice, with secureMode 0 and then 1.
INSTANTIATE_TEST_SUITE_P(PlainAndNonce, StreamBothSecureModes,
                         ::testing::Values(uint8_t{0}, uint8_t{1}));

TEST_P(StreamBothSecureModes, LiveFramesArriveInOrderWithTheirHeaderValues) {
    {
        const uint8_t secure = GetParam();
        devemu::DeviceConfig c;
        c.greeting.secureMode = secure;
        c.width = 1280;
        c.height = 720;
        // With keyFrameEvery 5, the frames at indices 0, 5, 10 and 15 are key frames, which the
        // loop checks with i % 5 == 0.
        c.keyFrameEvery = 5;
        auto& d = one(c);
        Sink sink;
        int error = -1;
        auto dev = connect(d, error, &sink);
        ASSERT_TRUE(dev);
        LOGIN_DEVICE_INFO info{};
        ASSERT_EQ(dev->Login("admin", c.password, &info, false), 0);
        ASSERT_EQ(dev->StartLiveStream(0, 1), 0);
        ASSERT_TRUE(sink.waitFrames(20));
        EXPECT_EQ(dev->StopLiveStream(0, 1), 0);
        // Frames may still come until the link is gone; check a copy.
        dev.reset();
        // Holding the lock keeps a late callback from appending while the vectors are read.
        // Indices below 20 exist because waitFrames(20) returned true.
        std::lock_guard g(sink.lock);
        EXPECT_EQ(sink.frames[0].keyFrame, 1u);
        for (size_t i = 0; i < 20; ++i) {
            const auto& f = sink.frames[i];
            // Frame i must carry number i + 1, so the first frame is number 1 and none is skipped
            // or reordered.
            EXPECT_EQ(f.valueA, i + 1);  // the emulator numbers its frames
            EXPECT_EQ(f.kind, 0u);
            EXPECT_EQ(f.width, 1280u);
            EXPECT_EQ(f.height, 720u);
            EXPECT_EQ(f.streamValue, 1u);
            EXPECT_EQ(f.keyFrame, i % 5 == 0 ? 1u : 0u);
            // Frames carry their number in their first bytes; in the nonce
            // mode key frames arrive enciphered and the client deciphers them.
            EXPECT_EQ(sink.firstWords[i], i + 1) << "secure " << int(secure);
        }
    }
}

}  // namespace
