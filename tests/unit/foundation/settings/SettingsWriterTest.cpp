#include "foundation/settings/SettingsWriter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "foundation/settings/IniFile.h"
#include "foundation/text/Utf8.h"
#include "support/TestEnv.h"

namespace {

using Values = std::map<std::wstring, std::wstring>;  // "section/key" -> value

// A stand-in file: what the writer wrote, on which thread, and a gate that
// holds the writer inside a write.
struct Sink {
    struct Write {
        std::thread::id thread;
        std::wstring where, value;
    };
    std::mutex lock;
    std::condition_variable changed;
    std::vector<Write> writes;
    Values stored;
    bool held = false;     // the next write waits until released
    std::wstring failing;  // "section/key" whose writes fail

    qyn::SettingsWriter::Write function() {
        return [this](const std::wstring& key, const std::wstring& value,
                      const std::wstring& section) {
            std::unique_lock<std::mutex> l(lock);
            const std::wstring where = section + L"/" + key;
            writes.push_back({std::this_thread::get_id(), where, value});
            changed.notify_all();
            // The bound only ends a broken test.
            changed.wait_for(l, std::chrono::seconds(60), [&] { return !held; });
            if (where == failing) return false;
            stored[where] = value;
            return true;
        };
    }
    void release() {
        {
            std::lock_guard<std::mutex> l(lock);
            held = false;
        }
        changed.notify_all();
    }
    bool waitForWrites(size_t n) {
        std::unique_lock<std::mutex> l(lock);
        return changed.wait_for(l, std::chrono::seconds(60), [&] { return writes.size() >= n; });
    }
    std::vector<Write> written() {
        std::lock_guard<std::mutex> l(lock);
        return writes;
    }
};

// While the writer is held in a write, the caller sets a key hundreds of
// times without waiting; released, the writer writes each key once more,
// with its last value, and never on the caller's thread.
TEST(SettingsWriterTest, ABurstCostsOneMoreWriteWithTheLastValues) {
    Sink sink;
    sink.held = true;
    qyn::SettingsWriter writer(sink.function());
    writer.setInt(L"DialogWidth", 1, L"CONFIG");
    ASSERT_TRUE(sink.waitForWrites(1));
    for (int i = 2; i <= 500; ++i) {
        writer.setInt(L"DialogWidth", i, L"CONFIG");
        writer.setInt(L"DialogHeight", 1000 + i, L"CONFIG");
    }
    EXPECT_EQ(sink.written().size(), 1u);
    sink.release();
    ASSERT_TRUE(writer.flush());
    const auto writes = sink.written();
    ASSERT_EQ(writes.size(), 3u);
    for (const auto& w : writes) EXPECT_NE(w.thread, std::this_thread::get_id());
    EXPECT_EQ(sink.stored,
              (Values{{L"CONFIG/DialogWidth", L"500"}, {L"CONFIG/DialogHeight", L"1500"}}));
    // Nothing waits: a flush writes nothing more.
    ASSERT_TRUE(writer.flush());
    EXPECT_EQ(sink.written().size(), 3u);
}

// Invariant over any sequence of sets, from one thread or several, with
// flushes between them: after a flush every key holds the value last set
// before it (the oracle), and a key is written at most once per set.
TEST(SettingsWriterTest, AfterAFlushEveryKeyHoldsItsLastValue) {
    std::mt19937 random(20261217);
    for (int round = 0; round < 40; ++round) {
        Sink sink;
        qyn::SettingsWriter writer(sink.function());
        Values oracle;
        size_t sets = 0;
        const int keys = 1 + static_cast<int>(random() % 6);
        const int steps = 1 + static_cast<int>(random() % 300);
        for (int s = 0; s < steps; ++s) {
            const std::wstring section = random() % 2 ? L"CONFIG" : L"LIST_COLUMN_03";
            const std::wstring key = L"k" + std::to_wstring(random() % keys);
            const std::wstring value = std::to_wstring(static_cast<int>(random()));
            writer.set(key, value, section);
            oracle[section + L"/" + key] = value;
            ++sets;
            if (random() % 50 == 0) {
                ASSERT_TRUE(writer.flush());
                std::lock_guard<std::mutex> l(sink.lock);
                ASSERT_EQ(sink.stored, oracle) << "round " << round << " step " << s;
            }
            if (random() % 20 == 0) std::this_thread::yield();
        }
        // Several threads at once, each on keys of its own.
        std::vector<std::thread> threads;
        std::vector<Values> own(3);
        std::vector<size_t> counts(3);
        for (int t = 0; t < 3; ++t) {
            counts[static_cast<size_t>(t)] = 1 + random() % 200;
            threads.emplace_back([&writer, &own, t, n = counts[static_cast<size_t>(t)]] {
                for (size_t i = 0; i < n; ++i) {
                    const std::wstring key =
                        L"t" + std::to_wstring(t) + L"_" + std::to_wstring(i % 4);
                    writer.set(key, std::to_wstring(i), L"CONFIG");
                    own[static_cast<size_t>(t)][L"CONFIG/" + key] = std::to_wstring(i);
                }
            });
        }
        for (auto& t : threads) t.join();
        for (const Values& v : own) {
            for (const auto& [k, value] : v) oracle[k] = value;
        }
        for (const auto& t : counts) sets += t;
        ASSERT_TRUE(writer.flush());
        std::lock_guard<std::mutex> l(sink.lock);
        EXPECT_EQ(sink.stored, oracle) << "round " << round;
        EXPECT_LE(sink.writes.size(), sets);
    }
}

// A write that fails is reported by the next flush, once; the keys beside it
// still reach the file.
TEST(SettingsWriterTest, FlushReportsAFailedWrite) {
    Sink sink;
    sink.failing = L"CONFIG/bad";
    qyn::SettingsWriter writer(sink.function());
    writer.set(L"bad", L"1", L"CONFIG");
    writer.set(L"good", L"2", L"CONFIG");
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(sink.stored, (Values{{L"CONFIG/good", L"2"}}));
    writer.set(L"good", L"3", L"CONFIG");
    EXPECT_TRUE(writer.flush());
    EXPECT_EQ(sink.stored, (Values{{L"CONFIG/good", L"3"}}));
}

// Into a real settings file: the values as the file's own writes store them
// (every other line kept), and the values still waiting when the writer goes
// are written before it has gone.
TEST(SettingsWriterTest, RealFileGetsTheLastValuesAndTheWaitingOnesAtTheEnd) {
    const auto dir = qyntest::FreshDir("settings-writer");
    const std::filesystem::path path = dir / "user.ini";
    CIniFile ini(qyn::Utf8ToWide(path.string()));
    ASSERT_TRUE(ini.SetString(L"Username", L"admin", L"CONFIG"));
    auto intoFile = [&ini](const std::wstring& key, const std::wstring& value,
                           const std::wstring& section) {
        return ini.SetString(key, value, section);
    };
    {
        qyn::SettingsWriter writer(intoFile);
        for (int i = 0; i < 50; ++i) {
            writer.setInt(L"DialogWidth", 900 + i, L"CONFIG");
            writer.setInt(L"DialogHeight", 800 + i, L"CONFIG");
        }
        ASSERT_TRUE(writer.flush());
        EXPECT_EQ(ini.GetInt(L"DialogWidth", 0, L"CONFIG"), 949);
        EXPECT_EQ(ini.GetInt(L"DialogHeight", 0, L"CONFIG"), 849);
        writer.setInt(L"DialogWidth", 1234, L"CONFIG");
        writer.setInt(L"width", 77, L"LIST_COLUMN_02");
    }
    EXPECT_EQ(ini.GetInt(L"DialogWidth", 0, L"CONFIG"), 1234);
    EXPECT_EQ(ini.GetInt(L"width", 0, L"LIST_COLUMN_02"), 77);
    EXPECT_EQ(ini.GetString(L"Username", L"", L"CONFIG"), L"admin");
}

}  // namespace
