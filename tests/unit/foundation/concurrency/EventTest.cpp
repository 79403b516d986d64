#include "foundation/concurrency/BinarySemaphore.h"
#include "foundation/concurrency/Event.h"
#include "foundation/concurrency/EventHandle.h"
#include "foundation/concurrency/Lock.h"
#include "foundation/concurrency/ManualEvent.h"
#include "foundation/concurrency/MutexHandle.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/SemaphoreHandle.h"
#include "foundation/concurrency/WaitForHandles.h"
#include "foundation/concurrency/WaitResult.h"
#include "foundation/concurrency/WaitableObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ThreadWaits.h"

namespace {

using qyn::test::WaitFor;

// True once `count` waits are parked on the object: they are inside their
// wait, so a signal from now on reaches them.
bool WaitersParked(const qyn::WaitableObject& object, std::size_t count) {
    return WaitFor([&] { return object.WaiterCount() == count; });
}

struct ResetCase {
    bool manualReset;
    int secondWait;  // result of a second poll after a wait released by set()
};

class EventResetTest : public testing::TestWithParam<ResetCase> {};

TEST_P(EventResetTest, WaitClearsOnlyAnAutomaticEvent) {
    const ResetCase c = GetParam();
    qyn::Event event(c.manualReset, false);
    EXPECT_EQ(event.wait(0), qyn::kWaitTimeout);
    EXPECT_EQ(event.wait(20), qyn::kWaitTimeout);
    ASSERT_TRUE(event.set());
    EXPECT_EQ(event.wait(0), qyn::kWaitSignalled);
    EXPECT_EQ(event.wait(0), c.secondWait);
    ASSERT_TRUE(event.reset());
    EXPECT_EQ(event.wait(0), qyn::kWaitTimeout);

    qyn::Event initiallySet(c.manualReset, true);
    EXPECT_EQ(initiallySet.wait(0), qyn::kWaitSignalled);
    EXPECT_EQ(initiallySet.wait(0), c.secondWait);
}

INSTANTIATE_TEST_SUITE_P(Modes, EventResetTest,
                         testing::Values(ResetCase{false, qyn::kWaitTimeout},
                                         ResetCase{true, qyn::kWaitSignalled}));

TEST(EventTest, CopiesShareOneEventAcrossThreads) {
    // Named only so that the test can watch the object the copies share.
    qyn::Event original(false, false, "qyn-test-copied-event");
    const auto watched = qyn::WaitableObject::MakeNamed(
        "qyn-test-copied-event", qyn::WaitableObject::Kind::AutoEvent, false, false);
    ASSERT_NE(watched, nullptr);
    std::atomic<int> result{-100};
    std::thread waiter([copy = original, &result]() mutable { result = copy.wait(-5); });
    ASSERT_TRUE(WaitersParked(*watched, 1));
    EXPECT_EQ(result.load(), -100);  // a negative time waits without limit
    ASSERT_TRUE(original.set());
    waiter.join();
    EXPECT_EQ(result.load(), qyn::kWaitSignalled);
    // The waiter's wait consumed the automatic event for every copy.
    EXPECT_EQ(original.wait(0), qyn::kWaitTimeout);
}

TEST(EventTest, AutomaticEventReleasesOneWaiterPerSet) {
    qyn::Event event(false, false, "qyn-test-auto-event");
    const auto watched = qyn::WaitableObject::MakeNamed(
        "qyn-test-auto-event", qyn::WaitableObject::Kind::AutoEvent, false, false);
    ASSERT_NE(watched, nullptr);
    std::atomic<int> released{0};
    std::thread a([&] { released += event.wait(5000) == qyn::kWaitSignalled; });
    std::thread b([&] { released += event.wait(5000) == qyn::kWaitSignalled; });
    ASSERT_TRUE(WaitersParked(*watched, 2));
    event.set();
    ASSERT_TRUE(WaitFor([&] { return released.load() == 1; }));
    // The released wait has left the object; the other stays parked, and the
    // set was taken: nothing more can release it.
    EXPECT_EQ(watched->WaiterCount(), 1u);
    EXPECT_EQ(event.wait(0), qyn::kWaitTimeout);
    EXPECT_EQ(released.load(), 1);
    event.set();
    a.join();
    b.join();
    EXPECT_EQ(released.load(), 2);
}

TEST(EventTest, CreateReplacesAndCloseDropsTheEvent) {
    qyn::Event event(true, true);
    qyn::Event copy = event;
    ASSERT_TRUE(event.create(true, false));
    EXPECT_EQ(copy.wait(0), qyn::kWaitTimeout);  // the copy sees the new, unsignalled event
    event.close();
    EXPECT_EQ(copy.wait(0), qyn::kWaitFailed);
    EXPECT_FALSE(copy.set());
    EXPECT_FALSE(copy.reset());
    ASSERT_TRUE(copy.create(false, true));
    EXPECT_EQ(event.wait(0), qyn::kWaitSignalled);
}

TEST(EventTest, NamedEventsShareOneObject) {
    qyn::Event first(true, false, "qyn-test-named-event");
    qyn::Event second(false, false, "qyn-test-named-event");  // opens the first
    first.set();
    EXPECT_EQ(second.wait(0), qyn::kWaitSignalled);
    EXPECT_EQ(second.wait(0), qyn::kWaitSignalled);  // manual, as first created
}

TEST(EventHandleTest, LifecycleAndWait) {
    CEventHandle handle;
    EXPECT_EQ(handle.Wait(0), qyn::kWaitFailed);
    EXPECT_FALSE(handle.Set());
    ASSERT_TRUE(handle.Create(true));
    EXPECT_EQ(handle.Wait(10), qyn::kWaitTimeout);
    ASSERT_TRUE(handle.Set());
    EXPECT_EQ(handle.Wait(0), qyn::kWaitSignalled);
    EXPECT_EQ(handle.Wait(0), qyn::kWaitSignalled);
    ASSERT_TRUE(handle.Reset());
    EXPECT_EQ(handle.Wait(0), qyn::kWaitTimeout);

    // Create closes the event it held: nothing keeps the old one alive.
    std::weak_ptr<qyn::WaitableObject> old = handle.SharedHandle();
    ASSERT_TRUE(handle.Create(false));
    EXPECT_TRUE(old.expired());
    handle.Set();
    EXPECT_EQ(handle.Wait(0), qyn::kWaitSignalled);
    EXPECT_EQ(handle.Wait(0), qyn::kWaitTimeout);
    EXPECT_TRUE(handle.Close());
    EXPECT_FALSE(handle.Close());
    EXPECT_EQ(handle.Wait(0), qyn::kWaitFailed);
}

TEST(EventHandleTest, DestructorClosesTheEvent) {
    std::weak_ptr<qyn::WaitableObject> held;
    {
        CEventHandle handle;
        ASSERT_TRUE(handle.Create(false));
        held = handle.SharedHandle();
        EXPECT_FALSE(held.expired());
    }
    EXPECT_TRUE(held.expired());
}

TEST(EventHandleTest, SetFromAnotherThreadReleasesWait) {
    CEventHandle handle;
    ASSERT_TRUE(handle.Create(false));
    std::thread setter([&] {
        if (WaitersParked(*handle.Handle(), 1)) handle.Set();
    });
    EXPECT_EQ(handle.Wait(qyn::kWaitForever), qyn::kWaitSignalled);
    setter.join();
}

TEST(ManualEventTest, WaitAndResetResetsAfterATimeOutToo) {
    CManualEvent event;
    EXPECT_EQ(event.WaitAndReset(0), qyn::kWaitFailed);
    ASSERT_TRUE(event.Create());
    ASSERT_TRUE(event.Set());
    EXPECT_EQ(event.WaitAndReset(0), qyn::kWaitSignalled);
    EXPECT_EQ(event.WaitAndReset(0), qyn::kWaitTimeout);
    EXPECT_TRUE(event.Close());
}

TEST(ManualEventTest, PulseReleasesCurrentWaitersAndLeavesItUnset) {
    CManualEvent event;
    ASSERT_TRUE(event.Create());
    std::atomic<int> result{-100};
    std::thread waiter([&] { result = qyn::WaitableObject::Wait(*event.Handle(), 5000); });
    // A pulse releases only the waits present when it comes.
    ASSERT_TRUE(WaitersParked(*event.Handle(), 1));
    ASSERT_TRUE(event.Pulse());
    waiter.join();
    EXPECT_EQ(result.load(), qyn::kWaitSignalled);
    EXPECT_EQ(event.WaitAndReset(0), qyn::kWaitTimeout);
}

TEST(SemaphoreTest, CountsAndLimits) {
    CSemaphoreHandle sem;
    EXPECT_FALSE(sem.Wait(0));
    EXPECT_FALSE(sem.Release());
    EXPECT_FALSE(sem.Create(3, 2));  // initial above the maximum
    ASSERT_TRUE(sem.Create(1, 2));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_FALSE(sem.Wait(10));
    std::int32_t previous = -1;
    EXPECT_TRUE(sem.Release(2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(sem.Release());  // would pass the maximum
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Wait(0));
    EXPECT_TRUE(sem.Close());

    CBinarySemaphore binary;
    EXPECT_EQ(binary.Wait(), qyn::kWaitFailed);
    ASSERT_TRUE(binary.Create());
    EXPECT_TRUE(binary.Release());
    EXPECT_FALSE(binary.Release());
    EXPECT_EQ(binary.Wait(), qyn::kWaitSignalled);
}

TEST(MutexHandleTest, NamedMutexIsRecursiveAndExcludesOtherThreads) {
    CMutexHandle first;
    CMutexHandle second;
    ASSERT_TRUE(first.Create("qyn-test-mutex"));
    ASSERT_TRUE(second.Create("qyn-test-mutex"));
    ASSERT_EQ(first.Lock(), qyn::kWaitSignalled);
    ASSERT_EQ(first.Lock(), qyn::kWaitSignalled);  // recursive
    std::atomic<bool> inside{false};
    std::thread other([&] {
        EXPECT_FALSE(second.Unlock());  // not the owner
        EXPECT_EQ(second.Lock(), qyn::kWaitSignalled);
        inside = true;
        EXPECT_TRUE(second.Unlock());
    });
    ASSERT_TRUE(WaitersParked(*first.Handle(), 1));
    EXPECT_TRUE(first.Unlock());
    // Still held once: the parked wait was not even woken.
    EXPECT_EQ(first.Handle()->WakeUpsSent(), 0u);
    EXPECT_EQ(first.Handle()->WaiterCount(), 1u);
    EXPECT_FALSE(inside.load());
    EXPECT_TRUE(first.Unlock());
    other.join();
    EXPECT_TRUE(inside.load());
    EXPECT_FALSE(first.Unlock());

    // A name that belongs to another kind of object is refused.
    qyn::Event named(false, false, "qyn-test-mutex");
    EXPECT_EQ(named.wait(0), qyn::kWaitFailed);
}

TEST(WaitForHandlesTest, AnyAndAll) {
    CEventHandle a;
    CEventHandle b;
    ASSERT_TRUE(a.Create(false));
    ASSERT_TRUE(b.Create(true));
    CHandleHolder* both[] = {&a, &b};
    EXPECT_EQ(WaitForHandles(2, both, false, 0), qyn::kWaitTimeout);
    b.Set();
    EXPECT_EQ(WaitForHandles(2, both, false, 0), qyn::kWaitSignalled + 1);
    EXPECT_EQ(WaitForHandles(2, both, true, 10), qyn::kWaitTimeout);
    EXPECT_EQ(a.Wait(0), qyn::kWaitTimeout);  // a failed wait-all takes nothing
    std::thread setter([&] {
        if (WaitersParked(*a.Handle(), 1)) a.Set();
    });
    EXPECT_EQ(WaitForHandles(2, both, true, 5000), qyn::kWaitSignalled);
    setter.join();
    EXPECT_EQ(a.Wait(0), qyn::kWaitTimeout);    // automatic: taken by the wait
    EXPECT_EQ(b.Wait(0), qyn::kWaitSignalled);  // manual: still set
    EXPECT_EQ(a.Handle()->WaiterCount(), 0u);   // the wait left both objects
    EXPECT_EQ(b.Handle()->WaiterCount(), 0u);

    // One object named twice in a list is one object.
    CHandleHolder* twice[] = {&b, &b};
    EXPECT_EQ(WaitForHandles(2, twice, true, 0), qyn::kWaitSignalled);
    EXPECT_EQ(WaitForHandles(2, twice, false, 0), qyn::kWaitSignalled);

    EXPECT_EQ(WaitForHandles(0, both, false, 0), qyn::kWaitFailed);
    CEventHandle empty;
    CHandleHolder* withEmpty[] = {&a, &empty};
    EXPECT_EQ(WaitForHandles(2, withEmpty, false, 0), qyn::kWaitFailed);
}

// Whether another thread can take the lock now.
bool OtherThreadGets(CLock& lock) {
    bool got = false;
    std::thread other([&] {
        if (lock.TryLock()) {
            got = true;
            lock.Unlock();
        }
    });
    other.join();
    return got;
}

// Takes the lock again on the thread that holds it: recursion.
bool TakenAgainByItsOwner(CLock& lock) {
    CScopedLock again(&lock);
    return !OtherThreadGets(lock);
}

TEST(LockTest, ScopedLockHoldsAndNullDoesNothing) {
    CLock lock;
    { CScopedLock none(nullptr); }
    {
        CScopedLock guard(&lock);
        EXPECT_TRUE(TakenAgainByItsOwner(lock));
        EXPECT_FALSE(OtherThreadGets(lock));  // still held after the inner scope
    }
    EXPECT_TRUE(OtherThreadGets(lock));
}

// Each wait parks on the objects it waits for, and a signal wakes only the
// waits parked on its object. With one lock and one condition for the whole
// process, every signal woke every wait in it.
TEST(WaitableObjectTest, ASignalWakesOnlyTheWaitsOnItsObject) {
    CEventHandle x, y, z;
    ASSERT_TRUE(x.Create(false));
    ASSERT_TRUE(y.Create(false));
    ASSERT_TRUE(z.Create(false));
    std::atomic<int> onX{-100};
    std::atomic<int> onYOrZ{-100};
    std::thread a([&] { onX = x.Wait(qyn::kWaitForever); });
    std::thread b([&] {
        CHandleHolder* yz[] = {&y, &z};
        onYOrZ = WaitForHandles(2, yz, false, qyn::kWaitForever);
    });
    ASSERT_TRUE(WaitersParked(*x.Handle(), 1));
    ASSERT_TRUE(WaitersParked(*y.Handle(), 1));
    ASSERT_TRUE(WaitersParked(*z.Handle(), 1));

    // A wait on several objects is woken by any one of them.
    ASSERT_TRUE(z.Set());
    b.join();
    EXPECT_EQ(onYOrZ.load(), qyn::kWaitSignalled + 1);
    EXPECT_EQ(z.Handle()->WakeUpsSent(), 1u);
    EXPECT_EQ(y.Handle()->WaiterCount(), 0u);  // it left every object it waited on
    // The wait on x was not woken by the set of z, and still waits.
    EXPECT_EQ(x.Handle()->WakeUpsSent(), 0u);
    EXPECT_EQ(x.Handle()->WaiterCount(), 1u);
    EXPECT_EQ(onX.load(), -100);

    // Signals of an object nobody waits on wake nobody.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(y.Set());
    EXPECT_EQ(y.Handle()->WakeUpsSent(), 0u);
    EXPECT_EQ(x.Handle()->WakeUpsSent(), 0u);

    ASSERT_TRUE(x.Set());
    a.join();
    EXPECT_EQ(onX.load(), qyn::kWaitSignalled);
    EXPECT_EQ(x.Handle()->WakeUpsSent(), 1u);
    EXPECT_EQ(x.Handle()->WaiterCount(), 0u);
}

}  // namespace
