// Runs a piece of a test inside a user and network namespace of its own, so
// that the test can make adapters and send multicast without reaching any
// real network.
#pragma once

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace qyn::test {

// Forks a child that enters new user and network namespaces, runs the shell
// command `setup` (e.g. "ip link add ...") and then `body`; returns what body
// returned, or a text starting with "SKIP" when namespaces, id maps or the ip
// tool are not available here. " (child died)" is appended when the child did
// not exit normally.
inline std::string InNamespace(const std::string& setup, const std::function<std::string()>& body) {
    int fds[2];
    if (pipe(fds) != 0) return "SKIP pipe";
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        auto put = [](const std::string& path, const std::string& text) {
            FILE* f = std::fopen(path.c_str(), "w");
            if (f == nullptr) return false;
            const bool ok = std::fputs(text.c_str(), f) >= 0;
            return std::fclose(f) == 0 && ok;
        };
        std::string out;
        if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
            out = "SKIP unshare";
        } else if (!put("/proc/self/setgroups", "deny") ||
                   !put("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
                   !put("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
            out = "SKIP id maps";
        } else if (std::system((setup + " >/dev/null 2>&1").c_str()) != 0) {
            out = "SKIP ip";
        } else {
            out = body();
        }
        (void)!write(fds[1], out.data(), out.size());
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[4096];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) result.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) result += " (child died)";
    return result;
}

}  // namespace qyn::test
