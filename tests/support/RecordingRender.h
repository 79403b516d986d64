// A renderer that records what the player hands it, for tests.
#pragma once

#include "preview/render/VideoRender.h"
#include "support/Eventually.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace playertest {

// Records, under one mutex, each format set and each frame pushed to it, then forwards the call to
// VideoRender so rendering still happens. Tests block in waitFor or waitForNumber, which recheck a
// predicate under the lock whenever note signals the condition variable. The inits and uninits
// fields count the lifecycle calls.
struct Pushed {
    int channel;
    std::uint32_t number;  // the frame's first extra word
    int key;
    std::vector<std::uint8_t> picture;
};

class RecordingRender : public VideoRender {
public:
    explicit RecordingRender(bool yuy2 = true) : yuy2_(yuy2) {}
    ~RecordingRender() override = default;

    bool init() override {
        std::lock_guard<std::mutex> g(lock);
        ++inits;
        return true;
    }
    // With yuy2 false it refuses every code; with true it takes only the YUY2 fourcc.
    bool acceptsFormat(std::uint32_t code) override { return yuy2_ && code == qyn::fourcc("YUY2"); }
    bool setChannelFormat(int channel, const qyn::BitmapInfoHeader* format) override {
        {
            std::lock_guard<std::mutex> g(lock);
            formats.push_back({channel, *format});
        }
        return VideoRender::setChannelFormat(channel, format);
    }
    bool pushFrame(int channel, const _decode_frameInfo* frame) override {
        note(channel, *frame);
        return VideoRender::pushFrame(channel, frame);
    }
    bool pushFrame(int channel, _decode_frameInfo&& frame) override {
        note(channel, frame);
        return VideoRender::pushFrame(channel, std::move(frame));
    }
    // Copies length bytes from the frame's data so the record keeps its own copy; the rvalue
    // pushFrame calls this before moving the frame on.
    void note(int channel, const _decode_frameInfo& frame) {
        {
            std::lock_guard<std::mutex> g(lock);
            pushed.push_back({channel,
                              frame.extraWord1,
                              frame.keyFrame,
                              {frame.data.get(), frame.data.get() + frame.length}});
        }
        // Notified after the lock is released, so a woken waiter can take the lock at once.
        changed.notify_all();
    }
    void uninit() override {
        {
            std::lock_guard<std::mutex> g(lock);
            ++uninits;
        }
        VideoRender::uninit();
    }

    // Waits until pred holds (checked under the lock), up to a generous bound.
    template <typename Pred>
    bool waitFor(Pred pred, std::chrono::seconds bound = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> g(lock);
        return qyntest::Eventually(changed, g, pred, bound);
    }
    // Waits for a push of the frame with that number on the channel.
    bool waitForNumber(std::uint32_t number, int channel = 0) {
        // Scans every push so far, so a frame pushed before the call still counts.
        return waitFor([&] {
            for (const auto& p : pushed)
                if (p.channel == channel && p.number == number) return true;
            return false;
        });
    }

    std::mutex lock;
    std::condition_variable changed;
    std::vector<Pushed> pushed;
    std::vector<std::pair<int, qyn::BitmapInfoHeader>> formats;
    int inits = 0;
    int uninits = 0;

private:
    const bool yuy2_;
};

}  // namespace playertest
