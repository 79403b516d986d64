// A child process whose standard output the test reads line by line: for
// tests that run a program (or the test binary itself in a child mode) and
// wait for what it reports. The child is killed and reaped if the test ends
// first.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace qyn::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess() {
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with the arguments (argv[0] included), the test's
    // environment changed by `env` (an empty value removes the variable),
    // in the folder `cwd` (empty: the test's). False when it cannot start.
    bool start(const std::string& program, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, const std::string& cwd = {}) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

        std::map<std::string, std::string> merged;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string kv(*e);
            const size_t eq = kv.find('=');
            if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : env) {
            if (v.empty()) {
                merged.erase(k);
            } else {
                merged[k] = v;
            }
        }
        std::vector<std::string> envText;
        for (const auto& [k, v] : merged) envText.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (std::string& s : envText) envp.push_back(s.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText = args;
        std::vector<char*> argv;
        for (std::string& s : argText) argv.push_back(s.data());
        argv.push_back(nullptr);

        const int rc =
            ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        if (rc != 0) {
            ::close(fds[0]);
            pid_ = -1;
            return false;
        }
        out_ = fds[0];
        return true;
    }

    pid_t pid() const { return pid_; }

    // The next line of the child's output, without its end; false at the end
    // of its output or when nothing came within the limit (a hung child).
    bool readLine(std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(120)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const size_t nl = buffer_.find('\n');
            if (nl != std::string::npos) {
                line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return true;
            }
            if (out_ < 0) return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            const int n = ::poll(&p, 1, static_cast<int>(left.count()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            char chunk[4096];
            const ssize_t got = ::read(out_, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                ::close(out_);
                out_ = -1;
                if (!buffer_.empty()) {
                    line = buffer_;
                    buffer_.clear();
                    return true;
                }
                return false;
            }
            buffer_.append(chunk, static_cast<size_t>(got));
        }
    }

    // Reads until a line starts with the prefix; false when the output ended
    // first. Every line read is kept in lines().
    bool waitForLine(const std::string& prefix, std::string* found = nullptr) {
        std::string line;
        while (readLine(line)) {
            lines_.push_back(line);
            if (line.rfind(prefix, 0) == 0) {
                if (found) *found = line;
                return true;
            }
        }
        return false;
    }
    // Reads everything the child still writes.
    const std::vector<std::string>& readAll() {
        std::string line;
        while (readLine(line)) lines_.push_back(line);
        return lines_;
    }
    const std::vector<std::string>& lines() const { return lines_; }

    bool signal(int sig) { return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0; }

    // Reaps the child; its wait status.
    int wait() {
        if (pid_ <= 0) return -1;
        if (!reaped_) {
            while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
            }
            reaped_ = true;
        }
        return status_;
    }
    // The exit code, or -1 when the child ended by a signal.
    int exitCode() {
        const int s = wait();
        return WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    }
    int termSignal() {
        const int s = wait();
        return WIFSIGNALED(s) ? WTERMSIG(s) : 0;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::string buffer_;
    std::vector<std::string> lines_;
};

}  // namespace qyn::test
