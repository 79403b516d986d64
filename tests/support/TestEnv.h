// Every test process of this folder runs with a fresh temporary HOME and XDG
// folders, so that nothing touches the real user's files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qyntest {

class TempHome : public ::testing::Environment {
public:
    TempHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qyn-found-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        setenv("HOME", (root_ / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("XDG_STATE_HOME", (root_ / "state").c_str(), 1);
        std::filesystem::create_directories(root_ / "home");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    static const std::filesystem::path& Root() { return Instance().root_; }
    static TempHome& Instance() {
        static TempHome* env = [] {
            auto* e = new TempHome;
            ::testing::AddGlobalTestEnvironment(e);  // gtest owns and deletes it
            return e;
        }();
        return *env;
    }

private:
    std::filesystem::path root_;
};

// A fresh folder under the process's temporary root.
inline std::filesystem::path FreshDir(const std::string& name) {
    auto dir = TempHome::Root() / "t" / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

// Runs the set-up before main's tests start, whatever the test order.
inline const bool kTempHomeReady = (TempHome::Instance(), true);

}  // namespace qyntest
