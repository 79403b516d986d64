// The device manager against emulated devices: a manager of the test's own
// with short waits, an observer posting to a stand-in GUI thread, a fresh
// log file per test, and helpers to build requests and read what happened.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "devemu/DevEmuFixture.h"
#include "log/Log.h"
#include "services/DeviceManager.h"
#include "support/CfgMessageSink.h"

namespace servicestest {

inline CDeviceManager::Timings ShortTimings() {
    CDeviceManager::Timings t;
    t.connectMs = 1000;
    t.greetingMs = 400;
    t.device.loginAnswerMs = 3000;
    t.device.tunnelWaitMs = 3000;
    t.device.releaseWaitMs = 3000;
    t.imageHttp.connectTimeoutMs = 1000;
    t.imageHttp.receiveTimeoutMs = 1000;
    t.imageHttp.totalTimeoutMs = 3000;
    t.api.connectTimeoutMs = 1000;
    t.api.receiveTimeoutMs = 1000;
    t.api.totalTimeoutMs = 3000;
    return t;
}

inline int CountEntries(const char* dir) {
    int n = 0;
    if (DIR* d = ::opendir(dir)) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        ::closedir(d);
    }
    return n - 1;  // the directory stream's own descriptor (for fds)
}
inline int OpenFds() {
    return CountEntries("/proc/self/fd");
}
inline int Threads() {
    return CountEntries("/proc/self/task") + 1;
}

// An address on loopback that nothing listens on: connects are refused.
inline std::string UnboundAddress() {
    return "127.3." + std::to_string((::getpid() >> 8) & 0xFF) + "." +
           std::to_string((::getpid() & 0xFF) | 1);
}

class ServicesTest : public devemu::DevEmuFixture {
protected:
    void SetUp() override {
        logDir_ = std::filesystem::temp_directory_path() /
                  ("qyn-services-" + std::to_string(::getpid()) + "-" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(logDir_);
        GetLogInstance()->SetLogFolder(logDir_.string());
        GetLogInstance()->SetLevel(1);
        // Opens today's file now, so that counts of open files made later
        // see only what the operations opened.
        GetLogInstance()->WriteLog(__FILE__, __LINE__, 1, "ServicesTest", "test starts");
        manager_ = std::make_unique<CDeviceManager>(ShortTimings());
        manager_->Attach(&sink_);
    }
    void TearDown() override {
        manager_->Detach(&sink_);
        manager_.reset();
        devemu::DevEmuFixture::TearDown();
        GetLogInstance()->SetLogFolder("");
        std::error_code ec;
        std::filesystem::remove_all(logDir_, ec);
    }

    devemu::EmulatedDevice& startOne(const devemu::DeviceConfig& base = {}) {
        return *startFleet({device(0, base)}).devices()[0];
    }

    // A request for the device as the window's workers build it.
    static DEVICE_TASK_INFO Task(devemu::EmulatedDevice& d, const std::string& ip2,
                                 const std::string& password = "") {
        DEVICE_TASK_INFO t;
        qyn::setField(t.mac, d.mac());
        qyn::setField(t.ip, d.config().ip);
        qyn::setField(t.ip2, ip2);
        t.dataPort = d.dataPort();
        t.httpPort = d.httpPort();
        qyn::setField(t.user, d.config().user);
        qyn::setField(t.password, password.empty() ? d.config().password : password);
        qyn::setField(t.softwareVer, d.config().softwareVer);
        return t;
    }

    std::vector<std::string> LogLines() {
        std::vector<std::string> out;
        const std::string file = GetLogInstance()->CurrentFile();
        std::ifstream in(file);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    }
    std::string LogText() {
        std::string all;
        for (auto& l : LogLines()) all += l + "\n";
        return all;
    }
    // Lines of the level that hold the text.
    int LogCount(int level, const std::string& text) {
        int n = 0;
        const std::string tag = " L" + std::to_string(level) + " ";
        for (auto& l : LogLines()) {
            if (l.find(tag) != std::string::npos && l.find(text) != std::string::npos) ++n;
        }
        return n;
    }

    // Lines of the level written from the source (its path under src/ without
    // extension) that hold the text.
    int LogCountFrom(int level, const std::string& source, const std::string& text) {
        int n = 0;
        const std::string tag = " L" + std::to_string(level) + " " + source + ":";
        for (auto& l : LogLines()) {
            if (l.find(tag) != std::string::npos && l.find(text) != std::string::npos) ++n;
        }
        return n;
    }

    // Binary connections the device saw, and where they came in.
    std::vector<std::string> Arrivals(const std::string& mac) {
        std::vector<std::string> out;
        for (auto& e : fleet().transcript().entriesFor(mac)) {
            if (e.road == "binary" && e.request.rfind("connect", 0) == 0) out.push_back(e.arrival);
        }
        return out;
    }

    std::filesystem::path logDir_;
    qyntest::CfgMessageSink sink_;
    std::unique_ptr<CDeviceManager> manager_;
};

}  // namespace servicestest
