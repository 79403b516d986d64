// The process-wide logger: one file per day in the log folder, every line
// written whole whatever thread writes it. What a device sends can make a
// line repeat at its pace: each source line is held to a number of lines per
// second, and each day's file to a size.
#pragma once

#include <string>

class ILog {
public:
    virtual ~ILog() = default;

    // Lines below this level are not written (1 information, 2 warning, 3 error).
    virtual int GetLevel() = 0;
    // Folder of the log files; created (mode 0700) when missing. Until it is
    // set, lines are dropped.
    virtual void SetLogFolder(const std::string& folder) = 0;
    // Writes one line: file and line of the source, level, "Class::Method",
    // then a printf-style text.
    virtual void WriteLog(const char* file, int line, int level, const char* function,
                          const char* format, ...) __attribute__((format(printf, 6, 7))) = 0;

    // Not used by the callers of the original library; for start-up and tests.
    virtual void SetLevel(int level) = 0;
    // The size at which a day's file stops, with one last line saying so
    // (default 64 MiB; 0: no limit).
    virtual void SetMaxFileSize(unsigned long long bytes) = 0;
    // Lines one source line (file and line number) may write per second;
    // the rest are counted and their number written once the second is
    // over (default 20; 0: no limit).
    virtual void SetRepeatLimit(int linesPerSecond) = 0;
    // The file that a line written now goes to, empty before SetLogFolder.
    virtual std::string CurrentFile() = 0;
};

ILog* GetLogInstance();

namespace qyn::log_detail {
// "Class::Method" out of __PRETTY_FUNCTION__.
std::string FunctionName(const char* prettyFunction);
}  // namespace qyn::log_detail

// QYN_LOG_AT("gui\\Velmora_Tool", 930, "Velmora_Tool::slot_recvOnlineDeviceInfo",
// level, ...): a line under the source, line and function given, for lines
// whose names the people reading the logs know them by, whichever file now
// writes them. A source without '/' is written as it stands.
#define QYN_LOG_AT(source, line, function, level, ...)                                             \
    do {                                                                                           \
        const int qyn_log_level_ = (level);                                                        \
        if (GetLogInstance()->GetLevel() <= qyn_log_level_) {                                      \
            GetLogInstance()->WriteLog((source), (line), qyn_log_level_, (function), __VA_ARGS__); \
        }                                                                                          \
    } while (0)

// QYN_LOG_AS("main", level, ...): a line under the function name given, for
// lines that must name another function than the one they are written in.
#define QYN_LOG_AS(function, level, ...) \
    QYN_LOG_AT(__FILE__, __LINE__, function, level, __VA_ARGS__)

// QYN_LOG(level, "mac: %s", mac): fills in source file, line and function,
// and formats only when the current level lets the line through.
#define QYN_LOG(level, ...) \
    QYN_LOG_AS(::qyn::log_detail::FunctionName(__PRETTY_FUNCTION__).c_str(), level, __VA_ARGS__)
