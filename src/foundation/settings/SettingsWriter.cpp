/*
 * Keeps changed settings in a map under one lock and writes them from a thread of its own. set
 * replaces the waiting value of a section and key and counts the call. run takes the whole map as
 * one round, writes it with the lock released, then records the count that round covers and any
 * failure. flush waits until that covered count reaches the count it saw.
 */
#include "foundation/settings/SettingsWriter.h"

namespace qyn {

SettingsWriter::SettingsWriter(Write write) : write_(std::move(write)) {
    thread_ = std::thread([this] { run(); });
}

SettingsWriter::~SettingsWriter() {
    {
        LockGuard guard(lock_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SettingsWriter::set(const std::wstring& key, const std::wstring& value,
                         const std::wstring& section) {
    {
        LockGuard guard(lock_);
        waiting_[Key(section, key)] = value;
        ++setCount_;
    }
    changed_.notify_all();
}

bool SettingsWriter::flush() {
    LockGuard guard(lock_);
    // With three sets before the call, target is 3; the wait ends once a round that took the map
    // after them records 3.
    const std::uint64_t target = setCount_;
    while (writtenCount_ < target) changed_.wait(guard.native());
    const bool ok = !failed_;
    failed_ = false;
    return ok;
}

void SettingsWriter::run() {
    LockGuard guard(lock_);
    while (true) {
        while (!stop_ && waiting_.empty()) changed_.wait(guard.native());
        // Stopping, the values still waiting are written first.
        if (waiting_.empty()) return;
        const std::map<Key, std::wstring> round = std::move(waiting_);
        waiting_.clear();
        // Every value set so far is in this round or was replaced by one in it.
        const std::uint64_t upTo = setCount_;
        guard.unlock();
        bool ok = true;
        for (const auto& [where, value] : round)
            ok = write_(where.second, value, where.first) && ok;
        guard.lock();
        failed_ = failed_ || !ok;
        writtenCount_ = upTo;
        changed_.notify_all();
    }
}

}  // namespace qyn
