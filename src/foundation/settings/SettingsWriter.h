// Settings values written to their file by a thread of its own, so that the
// caller never waits on the disk (a settings write syncs the file). Only the
// latest value of each key is kept until it is written: a burst of changes
// costs one write, and the file always ends with the last value set.
//
// Threads: set and flush may be called from any thread but the writer's own
// (a flush from the write function would wait for itself). The write
// function runs on the writer's thread only, one value at a time; values set
// while a write runs wait for the next round. The destructor writes what is
// still waiting and joins the thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

namespace qyn {

class SettingsWriter {
public:
    // Writes one value as text; false when it did not reach the file.
    using Write = std::function<bool(const std::wstring& key, const std::wstring& value,
                                     const std::wstring& section)>;

    explicit SettingsWriter(Write write);
    ~SettingsWriter();
    SettingsWriter(const SettingsWriter&) = delete;
    SettingsWriter& operator=(const SettingsWriter&) = delete;

    // Replaces any value of the key that is still waiting; returns at once.
    void set(const std::wstring& key, const std::wstring& value, const std::wstring& section);
    void setInt(const std::wstring& key, int value, const std::wstring& section) {
        set(key, std::to_wstring(value), section);
    }
    // Waits until every value set before the call is written; false when one
    // of them (or a value written since the last flush) did not reach the
    // file. A value that failed is not tried again until it is set again.
    bool flush();

private:
    using Key = std::pair<std::wstring, std::wstring>;  // section, key

    void run();

    const Write write_;
    Mutex lock_;
    std::condition_variable changed_;
    std::map<Key, std::wstring> waiting_ QYN_GUARDED_BY(lock_);
    std::uint64_t setCount_ QYN_GUARDED_BY(lock_) = 0;      // values set so far
    std::uint64_t writtenCount_ QYN_GUARDED_BY(lock_) = 0;  // of those, written or replaced
    bool failed_ QYN_GUARDED_BY(lock_) = false;
    bool stop_ QYN_GUARDED_BY(lock_) = false;
    std::thread thread_;  // last: starts once the members above exist
};

}  // namespace qyn
