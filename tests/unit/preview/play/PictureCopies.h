// An observer of the player port that copies each picture it is shown,
// with its format and kind, and wakes the test.
#pragma once

#include "foundation/concurrency/SyncObserver.h"
#include "preview/play/VideoPlayProc.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace previewtest {

struct PictureCopies : CSyncObserver<CDecodeFrameData*> {
    void Update(CDecodeFrameData* frame, CSyncObservable<CDecodeFrameData*>*) override {
        std::lock_guard<std::mutex> g(lock);
        seen.emplace_back(frame->GetData(), frame->GetData() + frame->GetLength());
        formats.push_back(frame->format);
        kinds.push_back(frame->kind);
        changed.notify_all();
    }
    void OnSubjectDestroyed(CSyncObservable<CDecodeFrameData*>*) override {}
    bool waitFor(size_t count) {
        std::unique_lock<std::mutex> g(lock);
        return changed.wait_for(g, std::chrono::seconds(30), [&] { return seen.size() >= count; });
    }
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::vector<std::uint8_t>> seen;
    std::vector<std::array<std::uint32_t, 5>> formats;
    std::vector<int> kinds;
};

}  // namespace previewtest
