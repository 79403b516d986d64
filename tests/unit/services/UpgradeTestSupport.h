// Helpers of the upgrade tests: a listener that records every report and
// lets a test wait for final results, and the program settings file of the
// test binary written for one test.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/settings/IniFile.h"
#include "services/UpgradeListener.h"

namespace upgradetest {

class RecordingListener : public UpgradeListener {
public:
    void onStarted(const std::string& mac) override { add("started " + mac); }
    void onAttempt(const std::string& mac) override {
        std::lock_guard guard(lock_);
        if (attempts_[mac]++ == 0 && finished_.count(mac) == 0) {
            ++active_;
            peakActive_ = std::max(peakActive_, active_);
        }
        events_.push_back("attempt " + mac);
    }
    void onStateChanged(const std::string& mac, std::int32_t oldState,
                        std::int32_t newState) override {
        add("state " + mac + " " + std::to_string(oldState) + "->" + std::to_string(newState));
    }
    void onProgress(const std::string& mac, std::int32_t progress) override {
        std::lock_guard guard(lock_);
        lastProgress_[mac] = progress;
    }
    void onFinished(const std::string& mac, std::int32_t state) override {
        {
            std::lock_guard guard(lock_);
            if (attempts_[mac] > 0 && finished_[mac].empty()) --active_;
            finished_[mac].push_back(state);
            events_.push_back("finished " + mac + " " + std::to_string(state));
        }
        changed_.notify_all();
    }

    // Waits (bounded, generously) until count MACs have finished.
    bool waitFinished(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] { return finished_.size() >= count; });
    }
    // Waits until the MAC has reported count final results.
    bool waitFinishedOf(const std::string& mac, std::size_t count,
                        std::chrono::seconds limit = std::chrono::seconds(120)) {
        std::unique_lock guard(lock_);
        return changed_.wait_for(guard, limit, [&] {
            const auto it = finished_.find(mac);
            return it != finished_.end() && it->second.size() >= count;
        });
    }
    std::map<std::string, std::vector<int>> finished() {
        std::lock_guard guard(lock_);
        return finished_;
    }
    int attempts(const std::string& mac) {
        std::lock_guard guard(lock_);
        return attempts_[mac];
    }
    // The most tasks that were at once between their first attempt and
    // their final result.
    int peakActive() {
        std::lock_guard guard(lock_);
        return peakActive_;
    }
    std::vector<std::string> events() {
        std::lock_guard guard(lock_);
        return events_;
    }

private:
    void add(std::string text) {
        std::lock_guard guard(lock_);
        events_.push_back(std::move(text));
    }
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
    std::map<std::string, int> attempts_;
    std::map<std::string, int> lastProgress_;
    std::map<std::string, std::vector<int>> finished_;
    int active_ = 0;
    int peakActive_ = 0;
};

// The test binary's program settings file, with the given text, removed at
// the end of the test.
class AppSettings {
public:
    explicit AppSettings(const std::string& text) : path_(GetAppIni().Path()) {
        std::ofstream out(path_);
        out << text;
    }
    ~AppSettings() {
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

private:
    std::filesystem::path path_;
};

}  // namespace upgradetest
