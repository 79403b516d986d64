/*
 * Installs one handler for six fatal signals and, when it fires, writes a plain-text report into a
 * prepared folder before ending the process with the same signal. InstallCrashDumpHandler must run
 * first: it copies the program path, folder, base name and UTC offset into fixed globals, warms up
 * backtrace, sets an alternate stack for its thread and registers CrashDumpFilter. CrashDumpFilter
 * lets only the first crashing thread through, skips the report when a tracer is attached, and
 * calls WriteMiniDump. WriteMiniDump builds the file name and lines with the Text builder and
 * writes them with raw write calls. g_installed and g_crashingThread are the state shared between
 * install time and handler time.
 */
#include "foundation/system/CrashDump.h"

#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "foundation/system/UserFolders.h"
#include "foundation/text/Utf8.h"

namespace {

// Everything the handler reads is prepared at install time in fixed arrays:
// a signal handler may not allocate.
char g_folder[PATH_MAX];
char g_baseName[NAME_MAX];
char g_program[PATH_MAX];
// Offset of local time from UTC at install time; the handler cannot consult
// the time-zone database.
long g_utcOffset = 0;
// Set only after the handlers are registered; until then WriteMiniDump refuses to write.
std::atomic<bool> g_installed{false};
// Kernel thread id of the thread writing the report; 0 means none yet, a value no real thread id
// takes.
std::atomic<long> g_crashingThread{0};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS};
constexpr size_t kAltStackSize = 64 * 1024;
// The alternate signal stack needs room for the handler's local buffers, which include several
// arrays of PATH_MAX bytes.
alignas(16) char g_altStack[kAltStackSize];

// A bounded text builder for the handler (no snprintf there).
class Text {
public:
    // buf must hold at least one byte, because the terminator is written at once. Every append
    // stops one byte short of size so the text stays terminated, and whatever does not fit is
    // silently dropped.
    Text(char* buf, size_t size) : buf_(buf), size_(size) { buf_[0] = '\0'; }
    Text& Add(const char* s) {
        while (s && *s && len_ + 1 < size_) buf_[len_++] = *s++;
        buf_[len_] = '\0';
        return *this;
    }
    Text& Num(uint64_t v, int width = 0, int base = 10) {
        char tmp[24];
        int n = 0;
        do {
            // Digits come out least significant first and are copied back reversed. For example,
            // Num(7, 2) stores '7', pads tmp to '70' and appends '07', while Num(255, 0, 16)
            // appends 'ff'.
            tmp[n++] = "0123456789abcdef"[v % static_cast<unsigned>(base)];
            v /= static_cast<unsigned>(base);
        } while (v && n < 24);
        while (n < width && n < 24) tmp[n++] = '0';
        while (n > 0 && len_ + 1 < size_) buf_[len_++] = tmp[--n];
        buf_[len_] = '\0';
        return *this;
    }
    Text& Signed(int64_t v) {
        if (v < 0) {
            Add("-");
            // Negating v + 1 before the cast keeps INT64_MIN from overflowing: -(INT64_MIN + 1) is
            // INT64_MAX, and adding 1 in unsigned arithmetic gives 2^63.
            return Num(static_cast<uint64_t>(-(v + 1)) + 1);
        }
        return Num(static_cast<uint64_t>(v));
    }
    const char* c_str() const { return buf_; }
    size_t size() const { return len_; }

private:
    char* buf_;
    size_t size_;
    size_t len_ = 0;
};

void WriteAll(int fd, const char* s, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, s, n);
        // An interrupted write is retried. Any other error, or a zero-byte write, ends the loop
        // and leaves the rest unwritten, since the handler has nowhere to report it.
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void WriteText(int fd, const Text& t) {
    WriteAll(fd, t.c_str(), t.size());
}

const char* SignalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

bool DebuggerPresent() {
    // A nonzero TracerPid in /proc/self/status means a tracer is attached. If the file cannot be
    // opened or read, no debugger is assumed.
    const int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char buf[4096];
    size_t len = 0;
    while (len + 1 < sizeof buf) {
        const ssize_t n = read(fd, buf + len, sizeof buf - 1 - len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        len += static_cast<size_t>(n);
    }
    close(fd);
    buf[len] = '\0';
    const char* p = std::strstr(buf, "TracerPid:");
    if (!p) return false;
    p += 10;
    while (*p == ' ' || *p == '\t') ++p;
    // Only the first digit is checked: 0 means untraced, and a value starting with 1 to 9 is a
    // tracer's pid.
    return *p >= '1' && *p <= '9';
}

// mkdir -p with calls that are safe in a signal handler.
void MakeFolderChain(const char* path) {
    char partial[PATH_MAX];
    const size_t len = std::strlen(path);
    if (len == 0 || len >= sizeof partial) return;
    // Creates each prefix that ends at a slash, then the whole path. Starting at 1 skips the root
    // of an absolute path, so '/a/b' creates '/a' and then '/a/b'. mkdir errors, including folders
    // that already exist, are ignored.
    for (size_t i = 1; i <= len; ++i) {
        if (i == len || path[i] == '/') {
            std::memcpy(partial, path, i);
            partial[i] = '\0';
            mkdir(partial, 0700);
        }
    }
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to a March 1, so each leap day falls at the end of a counted year; eras are
    // 400-year blocks of 146097 days. Tracing z = 0 gives era 4, doe 135080, yoe 369, doy 306 and
    // mp 10, so the result is day 1 of month 1. Because that month comes before March, the year
    // 1969 becomes 1970.
    z += 719468;
    // Floor division for negative counts, so days before the shifted start land in era -1 rather
    // than era 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

struct Stamp {
    int64_t year;
    unsigned month, day, hour, minute, second, millis;
};

Stamp LocalStamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Uses the offset captured at install time, so a change of daylight-saving time after install
    // is not reflected.
    const int64_t local = static_cast<int64_t>(ts.tv_sec) + g_utcOffset;
    int64_t days = local / 86400;
    int64_t secs = local % 86400;
    // Division truncates toward zero, so local = -1 first gives days 0 and secs -1; this corrects
    // it to days -1 and secs 86399, the last second of the previous day.
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    Stamp s{};
    CivilFromDays(days, s.year, s.month, s.day);
    s.hour = static_cast<unsigned>(secs / 3600);
    s.minute = static_cast<unsigned>(secs / 60 % 60);
    s.second = static_cast<unsigned>(secs % 60);
    s.millis = static_cast<unsigned>(ts.tv_nsec / 1000000);
    return s;
}

void EndWithSignal(int sig) {
    // Restores the default action before raising, so the re-raised signal ends the process instead
    // of entering CrashDumpFilter again.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns; a fault that returns re-faults too.
    raise(sig);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // Without SA_NODEFER the signal is blocked while its handler runs. Unblocking it here delivers
    // the pending one with its default action, and _exit is reached only if that does not end the
    // process.
    sigprocmask(SIG_UNBLOCK, &set, nullptr);
    _exit(128 + sig);
}

}  // namespace

// Prepares everything the handler needs in fixed globals, because the handler itself may not
// allocate.
bool InstallCrashDumpHandler(const wchar_t* baseName, const wchar_t* folder) {
    const std::string program = qyn::ProgramPath();
    // When there is no slash, rfind returns npos and + 1 wraps to 0, so the whole path is used as
    // the name.
    const std::string programName = program.substr(program.rfind('/') + 1);

    std::string dir;
    if (folder && *folder) {
        dir = qyn::ExpandEnvironmentText(qyn::WideToUtf8(folder));
    } else {
        dir = program.substr(0, program.rfind('/') + 1);
    }
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    // Without a base name, 'tool.bin' gives 'tool', and a name that starts with a dot gives an
    // empty base.
    std::string base = (baseName && *baseName) ? qyn::WideToUtf8(baseName)
                                               : programName.substr(0, programName.find('.'));
    // A slash in the base name would place reports in another folder, so such a name, like an
    // empty one, is replaced by 'crash'.
    if (base.empty() || base.find('/') != std::string::npos) base = "crash";

    // The globals are zero-initialized and at most size - 1 bytes are copied, so each stays
    // terminated even when cut. A folder that would not fit is stored empty, and WriteMiniDump
    // then writes nothing.
    std::strncpy(g_program, program.c_str(), sizeof g_program - 1);
    std::strncpy(g_folder, dir.size() < sizeof g_folder ? dir.c_str() : "", sizeof g_folder - 1);
    std::strncpy(g_baseName, base.c_str(), sizeof g_baseName - 1);

    const time_t now = time(nullptr);
    tm local{};
    // tm_gmtoff is the offset in seconds east of UTC. If localtime_r fails, the previous value
    // stays, which is 0 on the first call.
    if (localtime_r(&now, &local)) g_utcOffset = local.tm_gmtoff;

    // The first backtrace() loads the unwinder, which allocates: do it now,
    // not in the handler.
    void* frames[4];
    backtrace(frames, 4);

    // Room to run the handler on a stack overflow of this (the main) thread.
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = sizeof g_altStack;
    // sigaltstack affects only the calling thread, so a stack overflow on any other thread has no
    // alternate stack.
    sigaltstack(&ss, nullptr);

    struct sigaction sa {};
    sa.sa_sigaction = CrashDumpFilter;
    // SA_ONSTACK runs the handler on the alternate stack when one is set. Leaving out SA_NODEFER
    // keeps the caught signal blocked during the handler, which EndWithSignal relies on.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals) sigaction(sig, &sa, nullptr);
    g_installed = true;
    return true;
}

void CrashDumpFilter(int sig, siginfo_t* info, void* /*context*/) {
    // The kernel thread id compared below tells a fault inside the report apart from a crash of
    // another thread.
    const long self = static_cast<long>(syscall(SYS_gettid));
    long expected = 0;
    if (!g_crashingThread.compare_exchange_strong(expected, self)) {
        // A fault inside the report itself ends at once; another thread that
        // crashes meanwhile waits for the first report to end the process.
        if (expected == self) EndWithSignal(sig);
        while (true) pause();
    }
    // The process ends whether the dump was written or not.
    if (!DebuggerPresent()) (void)WriteMiniDump(info);
    EndWithSignal(sig);
}

bool WriteMiniDump(const siginfo_t* info) {
    // A call made before install, or with a folder too long to store, returns false here without
    // touching the disk.
    if (!g_installed || g_folder[0] == '\0') return false;
    MakeFolderChain(g_folder);

    const Stamp st = LocalStamp();
    const auto pid = static_cast<uint64_t>(getpid());
    char pathBuf[PATH_MAX];
    Text path(pathBuf, sizeof pathBuf);
    path.Add(g_folder).Add("/").Add(g_baseName).Add(".").Num(pid).Add(".");
    path.Num(static_cast<uint64_t>(st.year), 4).Num(st.month, 2).Num(st.day, 2);
    path.Num(st.hour, 2).Num(st.minute, 2).Num(st.second, 2).Add(".").Num(st.millis, 3);
    path.Add(".dmp");

    // O_TRUNC would overwrite a file of the same name, which needs the same pid and millisecond.
    // Mode 0600 limits the report to its owner.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;

    // One buffer serves both the header and the signal lines, so the header must be written before
    // the second Text resets it.
    char lineBuf[PATH_MAX + 128];
    Text head(lineBuf, sizeof lineBuf);
    head.Add("Velmora_Tool crash report\nprogram: ").Add(g_program).Add("\npid: ").Num(pid);
    head.Add("\nthread: ").Num(static_cast<uint64_t>(syscall(SYS_gettid)));
    head.Add("\ntime: ").Num(static_cast<uint64_t>(st.year), 4).Add("-").Num(st.month, 2);
    head.Add("-").Num(st.day, 2).Add(" ").Num(st.hour, 2).Add(":").Num(st.minute, 2).Add(":");
    head.Num(st.second, 2).Add(".").Num(st.millis, 3).Add("\n");
    WriteText(fd, head);

    Text sig(lineBuf, sizeof lineBuf);
    if (info) {
        sig.Add("signal: ").Num(static_cast<uint64_t>(info->si_signo)).Add(" (");
        sig.Add(SignalName(info->si_signo)).Add("), code ").Signed(info->si_code);
        // Positive si_code values come from the kernel. Signals sent by kill, raise and similar
        // calls carry 0 or negative codes, and then si_pid names the sender.
        if (info->si_code > 0) {
            // Raised by the kernel for a fault: the faulting address.
            sig.Add("\naddress: 0x").Num(reinterpret_cast<uintptr_t>(info->si_addr), 0, 16);
        } else {
            sig.Add("\nsent by pid ").Num(static_cast<uint64_t>(info->si_pid));
        }
        sig.Add("\n");
    } else {
        sig.Add("signal: none (report on request)\n");
    }
    WriteText(fd, sig);

    const char kTrace[] = "backtrace:\n";
    WriteAll(fd, kTrace, sizeof kTrace - 1);
    void* frames[64];
    // Captures up to 64 frames starting with the handler's own. backtrace_symbols_fd writes one
    // line per frame straight to the file without allocating.
    const int n = backtrace(frames, 64);
    backtrace_symbols_fd(frames, n, fd);
    const char kEnd[] = "end of report\n";
    WriteAll(fd, kEnd, sizeof kEnd - 1);
    // Flushes the report to disk before EndWithSignal ends the process.
    fsync(fd);
    close(fd);
    return true;
}
