/*
 * Tests CSyncList and CSyncMap. Each list test runs twice, once with the lock and once without.
 * Contents() snapshots the list through ForEach. The tests cover re-entrant calls from callbacks,
 * visitors, predicates and actions that throw, RemoveIf limits, a multi-producer queue, and the
 * debug check that stops an unlocked list from being used on a second thread.
 */
#include "foundation/concurrency/SyncList.h"
#include "foundation/concurrency/SyncMap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Every behaviour holds with and without the lock.
class SyncListTest : public testing::TestWithParam<bool> {
protected:
    // The bool parameter chooses whether the list locks; the instantiation below supplies true and
    // false.
    SyncListTest() : list_(GetParam()) {}
    void Fill(std::initializer_list<int> values) {
        for (int v : values) list_.PushBack(v);
    }
    std::vector<int> Contents() {
        std::vector<int> out;
        list_.ForEach([&](int& v) {
            out.push_back(v);
            // Returning true keeps the walk going; a false return stops it after the current
            // element, as the next test checks.
            return true;
        });
        return out;
    }
    CSyncList<int> list_;
};

TEST_P(SyncListTest, PushPopAndSize) {
    int element = 42;
    EXPECT_FALSE(list_.PopFront(element));
    // An empty PopFront returns false and leaves the output argument as it was.
    EXPECT_EQ(element, 42);  // untouched
    list_.PushBack(2);
    // PushFront puts 1 ahead of the 2 already there, giving 1, 2, 3.
    list_.PushFront(1);
    list_.PushBack(3);
    EXPECT_EQ(list_.Size(), 3u);
    ASSERT_TRUE(list_.PopFront(element));
    EXPECT_EQ(element, 1);
    EXPECT_EQ(Contents(), (std::vector<int>{2, 3}));
    list_.Clear();
    EXPECT_EQ(list_.Size(), 0u);
}

TEST_P(SyncListTest, ForEachStopsOnFalseAndSurvivesThrows) {
    Fill({1, 2, 3});
    int visited = 0;
    list_.ForEach([&](int&) {
        ++visited;
        return false;
    });
    EXPECT_EQ(visited, 1);

    std::vector<int> seen;
    list_.ForEach([&](int& v) -> bool {
        seen.push_back(v);
        if (v == 2) throw std::runtime_error("visitor fault");
        return true;
    });
    // The throw at 2 neither escapes ForEach nor ends the walk, so 3 is still visited.
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_P(SyncListTest, ClearWithThrowingVisitorVisitsAllAndEmpties) {
    Fill({1, 2, 3});
    std::vector<int> seen;
    list_.Clear([&](int& v) {
        seen.push_back(v);
        throw 7;
    });
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    // Clear visits every element even though each call throws, and it still empties the list.
    EXPECT_EQ(list_.Size(), 0u);
}

TEST_P(SyncListTest, FindAndExists) {
    Fill({1, 2, 3});
    EXPECT_EQ(list_.Find([](const int& v) { return v > 1; }, -1), 2);
    EXPECT_EQ(list_.Find([](const int& v) { return v > 9; }, -1), -1);
    // A throwing predicate counts as no match: Find returns the default and Exists returns false.
    EXPECT_EQ(list_.Find([](const int&) -> bool { throw std::logic_error("x"); }, -1), -1);
    EXPECT_TRUE(list_.Exists([](const int& v) { return v == 3; }));
    EXPECT_FALSE(list_.Exists([](const int& v) { return v == 4; }));
    EXPECT_FALSE(list_.Exists([](const int&) -> bool { throw 1; }));
}

struct RemoveCase {
    const char* name;
    std::uint32_t maximum;
    // The list holds 1 to 6, so 0 never triggers a throw.
    int throwOn;  // predicate throws for this value; 0 for none
    std::vector<int> left;
    std::uint32_t removed;
};

TEST_P(SyncListTest, RemoveIfTable) {
    // For example, "limit 2" removes the first two even values, 2 and 4, and keeps 6. In the
    // throwing row, 4 stays and only 2 and 6 are removed.
    const RemoveCase cases[] = {
        {"no limit", CSyncList<int>::kNoLimit, 0, {1, 3, 5}, 3},
        {"limit 2", 2, 0, {1, 3, 5, 6}, 2},
        {"limit 1", 1, 0, {1, 3, 4, 5, 6}, 1},
        {"limit 0", 0, 0, {1, 2, 3, 4, 5, 6}, 0},
        {"throwing predicate keeps its element", CSyncList<int>::kNoLimit, 4, {1, 3, 4, 5}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        list_.Clear();
        Fill({1, 2, 3, 4, 5, 6});
        // RemoveIf returns how many elements it took out, never more than the given maximum.
        const std::uint32_t removed = list_.RemoveIf(
            [&](const int& v) {
                if (v == c.throwOn) throw std::runtime_error("predicate fault");
                return v % 2 == 0;
            },
            c.maximum);
        EXPECT_EQ(removed, c.removed);
        EXPECT_EQ(Contents(), c.left);
    }
}

TEST_P(SyncListTest, RemoveIfActionRunsOncePerElementWhileStillListed) {
    Fill({1, 2, 3, 4, 5});
    std::vector<int> removedValues;
    const std::uint32_t removed =
        list_.RemoveIf([](const int& v) { return v != 3; },
                       [&](int& v) {
                           // Re-enters the list it walks: reads are allowed from a callback.
                           EXPECT_TRUE(list_.Exists([&](const int& x) { return x == v; }));
                           removedValues.push_back(v);
                           if (v == 5) throw std::runtime_error("action fault");  // 5 stays
                       },
                       3);
    // The predicate matches 1, 2, 4 and 5, but the limit of 3 is reached after 1, 2 and 4, so 5 is
    // never handed to the action and stays in the list with 3.
    EXPECT_EQ(removed, 3u);
    EXPECT_EQ(removedValues, (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(Contents(), (std::vector<int>{3, 5}));
}

TEST_P(SyncListTest, VisitorReentersItsOwnList) {
    Fill({1, 2, 3});
    std::vector<std::uint32_t> sizes;
    int sum = 0;
    list_.ForEach([&](int& v) {
        // Size, Find and a nested ForEach called from inside the visitor must not block, even in
        // the locked variant. The size stays 3 because nothing is removed.
        sizes.push_back(list_.Size());
        sum += list_.Find([&](const int& x) { return x == v; }, 0);
        list_.ForEach([&](int&) { return false; });
        return true;
    });
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{3, 3, 3}));
    // 1 + 2 + 3: each nested Find returns the element being visited.
    EXPECT_EQ(sum, 6);
}

INSTANTIATE_TEST_SUITE_P(Locking, SyncListTest, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool>& info) {
                             // These strings become the suffixes of the parameterised test names.
                             return info.param ? "ThreadSafe" : "Unlocked";
                         });

TEST(SyncListSharedTest, SharedPointerVisitorKeepsRecordAlive) {
    CSyncList<std::shared_ptr<std::string>> list(true);
    list.PushBack(std::make_shared<std::string>("dev"));
    std::weak_ptr<std::string> watch;
    // The visitor takes its own copy of the pointer, and the inner RemoveIf re-enters the list.
    // After Clear, watch expiring shows that the element and the visitor's copy have both been
    // released.
    list.ForEach([&](std::shared_ptr<std::string> record) {  // by value: its own copy
        watch = record;
        EXPECT_EQ(list.RemoveIf([](const auto&) { return false; }), 0u);
        return true;
    });
    list.Clear();
    EXPECT_TRUE(watch.expired());
}

TEST(SyncListSharedTest, ConcurrentProducersAndConsumerLoseNothing) {
    CSyncList<int> list(true);
    constexpr int kProducers = 4;
    constexpr int kEach = 2000;
    std::atomic<bool> done{false};
    std::atomic<long> consumed{0};
    std::atomic<int> count{0};
    std::thread consumer([&] {
        int v = 0;
        // The consumer keeps draining until the producers have finished and the list is empty, so
        // no element is left behind.
        while (!done.load() || list.Size() > 0) {
            if (list.PopFront(v)) {
                consumed += v;
                ++count;
            }
        }
    });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            for (int i = 1; i <= kEach; ++i) {
                // Odd values go to the back and even ones to the front, so both ends are used at
                // once; a full ForEach every 100 pushes adds readers to the mix.
                if (i % 2) {
                    list.PushBack(i);
                } else {
                    list.PushFront(i);
                }
                if (i % 100 == 0) list.ForEach([](int&) { return true; });
            }
            (void)p;
        });
    }
    for (auto& t : producers) t.join();
    done = true;
    consumer.join();
    EXPECT_EQ(count.load(), kProducers * kEach);
    // Each producer pushes 1 to 2000, which sums to 2001000; four producers give 8004000. With the
    // count check, this catches any element that is lost or popped twice.
    EXPECT_EQ(consumed.load(), static_cast<long>(kProducers) * kEach * (kEach + 1) / 2);
}

// A container without its lock belongs to the thread that first used it;
// debug builds stop another thread that touches it.
TEST(SyncListUnlockedDeathTest, UseFromASecondThreadAsserts) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled into debug builds only";
#else
    // The "threadsafe" style re-runs the test binary for the death check, which is needed because
    // the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            CSyncList<int> list(false);
            list.PushBack(1);
            std::thread other([&] { list.PushBack(2); });
            other.join();
        },
        "CalledOnValidSequence");
    // The owning thread itself is never stopped.
    CSyncList<int> list(false);
    list.PushBack(1);
    EXPECT_EQ(list.Size(), 1u);
#endif
}

TEST(SyncMapTest, InsertKeepsFirstValueEraseAndFind) {
    // The same insert, find and erase rules must hold with and without the lock.
    for (bool threadSafe : {true, false}) {
        SCOPED_TRACE(threadSafe);
        CSyncMap<std::uint32_t, std::string> map(threadSafe);
        std::string value = "untouched";
        EXPECT_FALSE(map.Find(1, value));
        EXPECT_EQ(value, "untouched");
        map.Insert(1, "first");
        // Inserting an existing key keeps its first value, so Find still returns "first".
        map.Insert(1, "second");
        ASSERT_TRUE(map.Find(1, value));
        EXPECT_EQ(value, "first");
        EXPECT_EQ(map.Erase(1), 1u);
        // Erase returns the number of entries removed: 1 for the present key, then 0 once it is
        // gone.
        EXPECT_EQ(map.Erase(1), 0u);
        EXPECT_FALSE(map.Find(1, value));
    }
}

}  // namespace
