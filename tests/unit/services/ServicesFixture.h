// The device manager against emulated devices: a manager of the test's own
// with short waits, an observer posting to a stand-in GUI thread, a fresh
// log file per test, and helpers to build requests and read what happened.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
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

// What the process holds: its open descriptors, each with what it refers
// to, and its threads, each with its name.
// Two things the process has for a moment only are left out. The
// sanitizers' runtime checks whether memory can be read by writing it to a
// pipe it opens and closes within the check, on whichever thread checks; the
// program opens every descriptor with close-on-exec, so pipes without it
// (those and the inherited standard streams) are not counted. A joined
// thread is listed by the kernel a moment after the join returned; a thread
// that has begun to exit is not counted, one left running is.
struct Holdings {
    std::map<int, std::string> fds;
    std::map<int, std::string> threads;

    static Holdings Now() {
        Holdings h;
        for (const std::string& name : Entries("/proc/self/fd")) {
            const int fd = std::atoi(name.c_str());
            char target[256] = {};
            const std::string link = "/proc/self/fd/" + name;
            const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
            if (n <= 0) continue;  // closed meanwhile
            const std::string what(target, static_cast<size_t>(n));
            if (what.rfind("pipe:", 0) == 0 && !CloseOnExec(fd)) continue;
            h.fds[fd] = what;
        }
        for (const std::string& name : Entries("/proc/self/task")) {
            // "tid (name) state" and six numbers, then the flags.
            const std::string stat = Text("/proc/self/task/" + name + "/stat");
            const size_t open = stat.find('(');
            const size_t close = stat.rfind(')');
            if (open == std::string::npos || close == std::string::npos) continue;  // gone
            std::istringstream rest(stat.substr(close + 1));
            std::string state;
            long skip = 0;
            unsigned long flags = 0;
            rest >> state;
            for (int i = 0; i < 5; ++i) rest >> skip;
            rest >> flags;
            constexpr unsigned long kExiting = 0x4;  // PF_EXITING
            if (!rest || (flags & kExiting) != 0) continue;
            h.threads[std::atoi(name.c_str())] = stat.substr(open + 1, close - open - 1);
        }
        return h;
    }

    // What one holds and the other does not, for a failure's message.
    std::string DifferenceFrom(const Holdings& before) const {
        std::string out;
        auto compare = [&out](const char* what, const std::map<int, std::string>& was,
                              const std::map<int, std::string>& is) {
            for (const auto& [id, name] : is) {
                auto it = was.find(id);
                if (it == was.end() || it->second != name)
                    out += std::string("\n  + ") + what + " " + std::to_string(id) + " " + name;
            }
            for (const auto& [id, name] : was) {
                auto it = is.find(id);
                if (it == is.end() || it->second != name)
                    out += std::string("\n  - ") + what + " " + std::to_string(id) + " " + name;
            }
        };
        compare("fd", before.fds, fds);
        compare("thread", before.threads, threads);
        return "fds " + std::to_string(fds.size()) + " (were " + std::to_string(before.fds.size()) +
               "), threads " + std::to_string(threads.size()) + " (were " +
               std::to_string(before.threads.size()) + ")" + out;
    }

private:
    // The names in a directory, read whole before any is looked at: the
    // listing's own descriptor is closed by then.
    static std::vector<std::string> Entries(const char* dir) {
        std::vector<std::string> out;
        if (DIR* d = ::opendir(dir)) {
            const std::string own = std::to_string(::dirfd(d));
            while (dirent* e = ::readdir(d)) {
                if (e->d_name[0] != '.' &&
                    (std::strcmp(dir, "/proc/self/fd") != 0 || e->d_name != own))
                    out.emplace_back(e->d_name);
            }
            ::closedir(d);
        }
        return out;
    }
    static std::string Text(const std::string& path) {
        std::string out;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return out;
        char buf[1024];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        ::close(fd);
        return out;
    }
    static bool CloseOnExec(int fd) {
        // "flags:" in octal; 02000000 is close-on-exec.
        const std::string info = Text("/proc/self/fdinfo/" + std::to_string(fd));
        const size_t at = info.find("flags:");
        if (at == std::string::npos) return false;  // closed meanwhile
        return (std::strtoul(info.c_str() + at + 6, nullptr, 8) & 02000000) != 0;
    }
};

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

    // Bounds a hang only: a device ends its side of a connection as soon as
    // the manager closes it.
    static constexpr std::chrono::seconds kHang{30};
    // What the process holds once the fleet holds no connection: an
    // operation closes its own sockets and joins its own threads before it
    // returns, and the devices' side of its connections is gone then too.
    Holdings Settled() {
        EXPECT_TRUE(fleet().waitIdle(kHang)) << "a device still holds a connection";
        return Holdings::Now();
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
