// Starts and stops of the preview from two threads at once: every start is
// answered, the stops never wait for a connect, and the manager ends idle
// with nothing left open.
#include <thread>

#include "PreviewFixture.h"

namespace {

using servicestest::PreviewTest;

TEST_F(PreviewTest, StartsAndStopsFromTwoThreadsEndIdle) {
    auto& d = startStreaming();
    UseManagerFor(d);
    const servicestest::Holdings before = Settled();
    constexpr int kRounds = 100;
    std::thread starter([&] {
        for (int i = 0; i < kRounds; ++i) manager_->StartPreview(Task(d, ""), 0);
    });
    std::thread stopper([&] {
        for (int i = 0; i < kRounds; ++i) manager_->StopPreview();
    });
    starter.join();
    stopper.join();
    manager_->StopPreview();
    ASSERT_TRUE(sink_.waitFor(3 * kRounds + 1, std::chrono::seconds(120)));
    EXPECT_TRUE(manager_->IsPreviewIdle());
    EXPECT_EQ(manager_->GetPreviewConnectState(), 4);
    int starts = 0, results = 0, stops = 0;
    for (const auto& r : sink_.received()) {
        const auto& m = r.message;
        if (m.type == CFG_TYPE_PREVIEW_START) ++starts;
        if (m.type == CFG_TYPE_PREVIEW_STOP) ++stops;
        if (m.type == CFG_TYPE_PREVIEW) {
            ++results;
            EXPECT_TRUE(m.result() == RESULT_START_OK || m.result() == RESULT_START_FAIL)
                << m.result();
        }
    }
    EXPECT_EQ(starts, kRounds);
    EXPECT_EQ(results, kRounds);
    EXPECT_EQ(stops, kRounds + 1);
    // Every stream the device opened was closed again, or its link ended.
    const servicestest::Holdings after = Settled();
    EXPECT_EQ(after.fds.size(), before.fds.size()) << after.DifferenceFrom(before);
}

}  // namespace
