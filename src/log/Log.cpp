#include "log/Log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

// The logger is the top layer and cannot use the foundation's annotated locks;
// these are the same few marks, so that clang's thread-safety analysis checks
// the logger's state too.
#if defined(__clang__)
#define QYN_LOG_TSA(x) __attribute__((x))
#else
#define QYN_LOG_TSA(x)
#endif

namespace {

class QYN_LOG_TSA(capability("mutex")) LogMutex {
public:
    void lock() QYN_LOG_TSA(acquire_capability()) { mutex_.lock(); }
    void unlock() QYN_LOG_TSA(release_capability()) { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

class QYN_LOG_TSA(scoped_lockable) LogLock {
public:
    explicit LogLock(LogMutex& m) QYN_LOG_TSA(acquire_capability(m)) : mutex_(m) { mutex_.lock(); }
    ~LogLock() QYN_LOG_TSA(release_capability()) { mutex_.unlock(); }
    LogLock(const LogLock&) = delete;
    LogLock& operator=(const LogLock&) = delete;

private:
    LogMutex& mutex_;
};

// Longest line kept; longer texts are cut and marked.
constexpr size_t kMaxLine = 16 * 1024;
constexpr unsigned long long kDefaultMaxFileSize = 64ull << 20;
constexpr int kDefaultRepeatLimit = 20;
// Source lines followed one by one; any further ones share one count.
constexpr size_t kMaxSources = 4096;
// Room kept under the size limit for the line that says the file stopped.
constexpr size_t kLastLineRoom = 256;

bool MakeDirs(const std::string& path) {
    if (path.empty()) return false;
    std::string partial;
    size_t pos = 0;
    while (pos != std::string::npos) {
        pos = path.find('/', pos + 1);
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        if (mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    // The lines name devices and users: a folder left open by an earlier run
    // or another program is made owner-only again. Best effort: a folder we
    // do not own still gets the lines.
    if ((st.st_mode & 07777) != 0700) chmod(path.c_str(), 0700);
    return true;
}

// A line's source: a file of the program as its path under src/ without
// extension ("app/Velmora_Tool"); any other file by its name.
std::string SourceText(const char* file) {
    if (file == nullptr) return "?";
    std::string_view path(file);
    std::string_view rest;
#ifdef QYN_SRC_ROOT
    constexpr std::string_view kRoot = QYN_SRC_ROOT;
    if (path.substr(0, kRoot.size()) == kRoot) rest = path.substr(kRoot.size());
#endif
    if (rest.empty()) {
        // A compiler cache may hand the compiler relative paths.
        const size_t src = path.rfind("/src/");
        if (src != std::string_view::npos) {
            rest = path.substr(src + 5);
        } else if (path.substr(0, 4) == "src/") {
            rest = path.substr(4);
        }
    }
    if (rest.empty()) {
        const size_t slash = path.rfind('/');
        return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
    }
    const size_t dot = rest.rfind('.');
    if (dot != std::string_view::npos && rest.find('/', dot) == std::string_view::npos) {
        rest = rest.substr(0, dot);
    }
    return std::string(rest);
}

int InitialLevel() {
    if (const char* v = std::getenv("QYN_LOG_LEVEL")) {
        int n = std::atoi(v);
        if (n >= 0 && n <= 4) return n;
    }
    return 1;
}

class FileLog final : public ILog {
public:
    int GetLevel() override { return level_.load(std::memory_order_relaxed); }

    void SetLevel(int level) override { level_.store(level, std::memory_order_relaxed); }

    void SetLogFolder(const std::string& folder) override {
        LogLock lock(mutex_);
        std::string f = folder;
        while (f.size() > 1 && f.back() == '/') f.pop_back();
        CloseLocked();
        folder_ = MakeDirs(f) ? f : std::string();
    }

    std::string CurrentFile() override {
        LogLock lock(mutex_);
        if (folder_.empty()) return {};
        return PathFor(LocalDay());
    }

    void SetMaxFileSize(unsigned long long bytes) override {
        LogLock lock(mutex_);
        maxFileSize_ = bytes;
    }

    void SetRepeatLimit(int linesPerSecond) override {
        LogLock lock(mutex_);
        // The counts held so far are written before the new limit applies.
        for (auto& [key, source] : sources_) ReportLocked(key, source);
        sources_.clear();
        repeatLimit_ = linesPerSecond < 0 ? 0 : linesPerSecond;
    }

    void WriteLog(const char* file, int line, int level, const char* function, const char* format,
                  ...) override {
        // Build the whole line first, then hand it to the kernel in one write
        // on an O_APPEND descriptor, so lines from any thread stay whole.
        char text[kMaxLine];
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(text, sizeof text, format ? format : "", ap);
        va_end(ap);
        if (n < 0) {
            std::snprintf(text, sizeof text, "<bad format>");
        } else if (static_cast<size_t>(n) >= sizeof text) {
            std::memcpy(text + sizeof text - 5, "...", 4);
        }

        const std::string source = SourceText(file);
        const char* name = function ? function : "?";
        const auto now = std::chrono::steady_clock::now();
        int day = 0;
        const std::string out = Format(level, source, line, name, text, day);

        LogLock lock(mutex_);
        if (folder_.empty()) return;
        SweepLocked(now);
        if (!AdmitLocked(source, line, level, name, now)) return;
        AppendLocked(out, day);
    }

private:
    struct Source {
        std::chrono::steady_clock::time_point periodEnd;
        int written = 0;                 // in the current period
        unsigned long long dropped = 0;  // not written, not yet reported
        int level = 0;
        std::string function;
    };

    // One whole log line with its header; `day` gets the local day it is of.
    static std::string Format(int level, const std::string& source, int line, const char* function,
                              const char* text, int& day) {
        const auto now = std::chrono::system_clock::now();
        const std::time_t secs = std::chrono::system_clock::to_time_t(now);
        const int millis = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
            1000);
        std::tm tm{};
        localtime_r(&secs, &tm);
        std::string out;
        out.reserve(std::strlen(text) + 128);
        char head[160];
        std::snprintf(head, sizeof head, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%ld] L%d %s:%d ",
                      tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                      tm.tm_sec, millis, static_cast<long>(syscall(SYS_gettid)), level,
                      source.c_str(), line);
        out += head;
        out += function;
        out += ": ";
        // One line per record: embedded line breaks would split it.
        for (const char* p = text; *p; ++p) out += (*p == '\n' || *p == '\r') ? ' ' : *p;
        out += '\n';
        day = (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
        return out;
    }

    static std::string SourceKey(const std::string& source, int line) {
        return source + ':' + std::to_string(line);
    }

    // Whether a line of this source may go out now; counts it when not.
    bool AdmitLocked(const std::string& source, int line, int level, const char* function,
                     std::chrono::steady_clock::time_point now)
        QYN_LOG_TSA(requires_capability(mutex_)) {
        if (repeatLimit_ == 0) return true;
        std::string key = SourceKey(source, line);
        auto it = sources_.find(key);
        if (it == sources_.end()) {
            if (sources_.size() >= kMaxSources) key.clear();
            it = sources_.try_emplace(key).first;
        }
        Source& s = it->second;
        if (now >= s.periodEnd) {
            ReportLocked(it->first, s);
            s.periodEnd = now + std::chrono::seconds(1);
            s.written = 0;
        }
        if (s.written < repeatLimit_) {
            ++s.written;
            return true;
        }
        ++s.dropped;
        s.level = level;
        s.function = function;
        return false;
    }

    // The count of a source's lines held back, as a line of that source.
    void ReportLocked(const std::string& key, Source& s) QYN_LOG_TSA(requires_capability(mutex_)) {
        if (s.dropped == 0) return;
        char text[128];
        std::snprintf(text, sizeof text, "%llu more lines from here not written", s.dropped);
        const size_t colon = key.rfind(':');
        const std::string source = key.empty() ? std::string("?") : key.substr(0, colon);
        const int line = key.empty() ? 0 : std::atoi(key.c_str() + colon + 1);
        int day = 0;
        const std::string out = Format(s.level, source, line, s.function.c_str(), text, day);
        AppendLocked(out, day);
        s.dropped = 0;
    }

    // Once a second: the counts of sources whose period ended, and the
    // forgetting of sources that went quiet.
    void SweepLocked(std::chrono::steady_clock::time_point now)
        QYN_LOG_TSA(requires_capability(mutex_)) {
        if (now < nextSweep_) return;
        nextSweep_ = now + std::chrono::seconds(1);
        for (auto it = sources_.begin(); it != sources_.end();) {
            if (now >= it->second.periodEnd) {
                ReportLocked(it->first, it->second);
                it = sources_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void AppendLocked(const std::string& out, int day) QYN_LOG_TSA(requires_capability(mutex_)) {
        if (folder_.empty()) return;
        if (fd_ < 0 || day != day_) {
            CloseLocked();
            fd_ = ::open(PathFor(day).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            // The mode at creation does not reach a file that was there already.
            if (fd_ >= 0) ::fchmod(fd_, 0600);
            struct stat st {};
            size_ = fd_ >= 0 && ::fstat(fd_, &st) == 0 ? static_cast<unsigned long long>(st.st_size)
                                                       : 0;
            full_ = false;
            day_ = day;
        }
        if (fd_ < 0 || full_) return;
        if (maxFileSize_ != 0 && size_ + out.size() + kLastLineRoom > maxFileSize_) {
            // One last line, then nothing more in this file today.
            full_ = true;
            char text[160];
            std::snprintf(text, sizeof text,
                          "log file reached its size limit of %llu bytes, no more lines today",
                          maxFileSize_);
            int ignored = 0;
            WriteAllLocked(Format(3, "log/Log", __LINE__, "FileLog::WriteLog", text, ignored));
            return;
        }
        WriteAllLocked(out);
    }

    void WriteAllLocked(const std::string& out) QYN_LOG_TSA(requires_capability(mutex_)) {
        const char* p = out.data();
        size_t left = out.size();
        while (left > 0) {
            ssize_t w = ::write(fd_, p, left);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            p += w;
            left -= static_cast<size_t>(w);
            size_ += static_cast<unsigned long long>(w);
        }
    }

    static int LocalDay() {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        return (tm.tm_year + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
    }

    std::string PathFor(int day) const QYN_LOG_TSA(requires_capability(mutex_)) {
        char name[64];
        std::snprintf(name, sizeof name, "/Velmora_Tool_%04d-%02d-%02d.log", day / 10000,
                      day / 100 % 100, day % 100);
        return folder_ + name;
    }

    void CloseLocked() QYN_LOG_TSA(requires_capability(mutex_)) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        day_ = 0;
    }

    std::atomic<int> level_{InitialLevel()};
    LogMutex mutex_;
    std::string folder_ QYN_LOG_TSA(guarded_by(mutex_));
    int fd_ QYN_LOG_TSA(guarded_by(mutex_)) = -1;
    int day_ QYN_LOG_TSA(guarded_by(mutex_)) = 0;
    unsigned long long size_ QYN_LOG_TSA(guarded_by(mutex_)) = 0;  // of today's file
    bool full_ QYN_LOG_TSA(guarded_by(mutex_)) = false;            // today's file stopped
    unsigned long long maxFileSize_ QYN_LOG_TSA(guarded_by(mutex_)) = kDefaultMaxFileSize;
    int repeatLimit_ QYN_LOG_TSA(guarded_by(mutex_)) = kDefaultRepeatLimit;
    std::unordered_map<std::string, Source> sources_ QYN_LOG_TSA(guarded_by(mutex_));
    std::chrono::steady_clock::time_point nextSweep_ QYN_LOG_TSA(guarded_by(mutex_));
};

}  // namespace

ILog* GetLogInstance() {
    // Never destroyed: threads may still log while statics are torn down.
    static FileLog* instance = new FileLog();
    return instance;
}

namespace qyn::log_detail {

std::string FunctionName(const char* pretty) {
    // "virtual int ns::CNetDevice::Login(const char*, int)" -> "CNetDevice::Login":
    // take the qualified name before the argument list, then keep its last two parts.
    std::string_view s(pretty ? pretty : "");
    // GCC names a template's arguments after the argument list
    // ("void f(T) [with T = ...]"); they may hold lambdas of their own.
    if (const size_t with = s.find(" [with "); with != std::string_view::npos && s.back() == ']') {
        s = s.substr(0, with);
    }
    // A lambda's line is its enclosing function's: GCC writes the lambda
    // after it as "::<lambda(...)>", clang as "::(anonymous class)::operator()"
    // or "::(lambda at file:line)::operator()". The first marker ends the
    // enclosing function's name and argument list.
    for (std::string_view marker : {")::<lambda", ")::(anonymous class)::", ")::(lambda at "}) {
        if (const size_t at = s.find(marker); at != std::string_view::npos) s = s.substr(0, at + 1);
    }
    size_t open = std::string_view::npos;
    int depth = 0;
    for (size_t i = s.size(); i-- > 0;) {
        if (s[i] == ')') ++depth;
        if (s[i] == '(' && --depth == 0) {
            open = i;
            break;
        }
    }
    if (open == std::string_view::npos) return std::string(s);
    std::string_view head = s.substr(0, open);
    // Skip template arguments when finding the start of the name.
    size_t start = 0;
    int angle = 0;
    for (size_t i = head.size(); i-- > 0;) {
        char c = head[i];
        if (c == '>')
            ++angle;
        else if (c == '<')
            --angle;
        else if (c == ' ' && angle == 0) {
            start = i + 1;
            break;
        }
    }
    std::string_view name = head.substr(start);
    while (!name.empty() && (name.front() == '*' || name.front() == '&')) name.remove_prefix(1);
    size_t last = name.rfind("::");
    if (last == std::string_view::npos || last == 0) return std::string(name);
    size_t prev = name.rfind("::", last - 1);
    if (prev != std::string_view::npos) name.remove_prefix(prev + 2);
    return std::string(name);
}

}  // namespace qyn::log_detail
