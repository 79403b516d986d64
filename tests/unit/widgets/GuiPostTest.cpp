// Work posted to the GUI thread: from workers it runs on the GUI thread in
// the order it was posted, and work for a receiver that has gone is dropped
// (and freed) instead of run.
#include "widgets/GuiPost.h"

#include <QCoreApplication>
#include <QObject>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "support/Eventually.h"

namespace {

// Runs the GUI thread's events until the work posted now has run: it was
// queued behind everything posted before it.
void runPostedWork(QObject* receiver) {
    auto done = std::make_shared<bool>(false);  // outlives work that never ran
    qyn::postToGui(receiver, [done] { *done = true; });
    EXPECT_TRUE(qyntest::Eventually([&] { return *done; }, qyntest::kEventuallyBound,
                                    qyntest::kPumpQtEvents));
}

TEST(GuiPost, WorkFromWorkersRunsOnTheGuiThreadInPostingOrder) {
    QObject receiver;
    QThread* const gui = QThread::currentThread();
    constexpr int kPerWorker = 200;
    std::vector<int> ran[2];
    bool offThread = false;
    auto worker = [&](int id) {
        for (int i = 0; i < kPerWorker; ++i) {
            qyn::postToGui(&receiver, [&, id, i] {
                if (QThread::currentThread() != gui) offThread = true;
                ran[id].push_back(i);
            });
        }
    };
    std::thread first(worker, 0);
    std::thread second(worker, 1);
    first.join();
    second.join();
    // Nothing runs inside a post: the GUI thread has not looked at its queue.
    EXPECT_TRUE(ran[0].empty());
    EXPECT_TRUE(ran[1].empty());

    runPostedWork(&receiver);
    EXPECT_FALSE(offThread);
    for (const auto& one : ran) {
        ASSERT_EQ(one.size(), static_cast<std::size_t>(kPerWorker));
        for (int i = 0; i < kPerWorker; ++i) EXPECT_EQ(one[static_cast<std::size_t>(i)], i);
    }
}

TEST(GuiPost, WorkForAReceiverThatHasGoneIsDroppedAndFreed) {
    QObject keeper;
    auto* receiver = new QObject;
    const QPointer<QObject> guarded(receiver);  // made on the GUI thread
    int runs = 0;
    auto token = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = token;
    std::thread worker([&guarded, &runs, token] {
        for (int i = 0; i < 20; ++i) qyn::postToGui(guarded, [&runs, token] { ++runs; });
    });
    worker.join();
    token.reset();
    delete receiver;

    runPostedWork(&keeper);
    EXPECT_EQ(runs, 0);
    EXPECT_TRUE(watch.expired());  // the dropped work let go of what it held
}

}  // namespace
