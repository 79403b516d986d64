/*
 * Formats printf-style trace lines and writes them to standard error when tracing is switched on
 * through the environment. Every public entry point checks TraceEnabled on each call, then hands
 * its arguments to NarrowLine or WideLine. Those build the whole line, prefix included, in a stack
 * buffer and pass it to Emit in one piece; the wide path converts the finished line to UTF-8
 * first. FormatTraceA and FormatTraceW only format into the caller's buffer and write nothing.
 */
#include "foundation/system/DebugTrace.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "foundation/text/Utf8.h"

namespace {

constexpr size_t kTraceChars = 4096;

// Read on every call, so tracing can be switched on or off while the program runs; only the exact
// text '1' enables it.
bool TraceEnabled() {
    const char* v = std::getenv("QYN_TRACE");
    return v && v[0] == '1' && v[1] == '\0';
}

// Loops over partial writes and retries after EINTR; on any other failure the rest of the line is
// dropped.
void Emit(const char* text, size_t len) {
    while (len > 0) {
        const ssize_t n = write(STDERR_FILENO, text, len);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        len -= static_cast<size_t>(n);
    }
}

// Narrow line: prefix (may be empty), then the text, cut so that the line
// feed and the terminator still fit 4096 characters.
int NarrowLine(const char* file, int line, const char* format, va_list args) {
    char buf[kTraceChars];
    int used = 0;
    if (file) {
        // Allowing at most kTraceChars - 2 characters leaves space for the line feed. snprintf
        // returns the untruncated length, hence the clamp that follows.
        used = std::snprintf(buf, kTraceChars - 1, "[%s:%d] ", file, line);
        if (used < 0) return used;
        used = std::min(used, static_cast<int>(kTraceChars) - 2);
    }
    const int n = std::vsnprintf(buf + used, kTraceChars - 1 - static_cast<size_t>(used),
                                 format ? format : "", args);
    if (n < 0) return n;
    // n is the length vsnprintf would have written, so end is clamped. With a 10-character prefix
    // and a 5000-character text, end is 4094, the line feed overwrites the terminator there, and
    // 4095 bytes are emitted.
    const size_t end =
        std::min(static_cast<size_t>(used) + static_cast<size_t>(n), kTraceChars - 2);
    buf[end] = '\n';
    buf[end + 1] = '\0';
    Emit(buf, end + 1);
    return 0;
}

int WideLine(const char* file, int line, const wchar_t* format, va_list args) {
    wchar_t buf[kTraceChars];
    size_t used = 0;
    if (file) {
        // The 8-bit file name goes through our codec, not the C locale.
        const std::wstring prefix =
            L"[" + qyn::Utf8ToWide(file) + L":" + std::to_wstring(line) + L"] ";
        // Clamping to kTraceChars - 3 always leaves at least one slot for vswprintf, whose limit
        // with a prefix is kTraceChars - 2.
        used = std::min(prefix.size(), kTraceChars - 3);
        std::wmemcpy(buf, prefix.data(), used);
    }
    // Room for the line feed and the terminator; one less with a prefix.
    const size_t limit = file ? kTraceChars - 2 : kTraceChars - 1;
    const int n = std::vswprintf(buf + used, limit - used, format ? format : L"", args);
    // Unlike the narrow path there is no clamp: when vswprintf succeeds, end + 1 always lies
    // inside the buffer.
    if (n < 0) return n;
    const size_t end = used + static_cast<size_t>(n);
    buf[end] = L'\n';
    buf[end + 1] = L'\0';
    // The line feed is converted along with the text, so a single Emit call writes the whole UTF-8
    // line.
    const std::string out = qyn::WideToUtf8(std::wstring_view(buf, end + 1));
    Emit(out.data(), out.size());
    return 0;
}

}  // namespace

void TracePrintV(const char* format, va_list args) {
    if (TraceEnabled()) NarrowLine(nullptr, 0, format, args);
}

void TracePrint(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    TracePrintV(format, ap);
    va_end(ap);
}

void TracePrintAtV(const char* file, int line, const char* format, va_list args) {
    // A null file becomes an empty name, so the prefix '[:<line>] ' is still written.
    if (TraceEnabled()) NarrowLine(file ? file : "", line, format, args);
}

int TracePrintAt(const char* file, int line, const char* format, ...) {
    // Checked before va_start, so a disabled trace returns 0 without touching the arguments.
    if (!TraceEnabled()) return 0;
    va_list ap;
    va_start(ap, format);
    const int r = NarrowLine(file ? file : "", line, format, ap);
    va_end(ap);
    return r;
}

void TracePrintWV(const wchar_t* format, va_list args) {
    if (TraceEnabled()) WideLine(nullptr, 0, format, args);
}

void TracePrintW(const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    TracePrintWV(format, ap);
    va_end(ap);
}

void TracePrintAtWV(const char* file, int line, const wchar_t* format, va_list args) {
    if (TraceEnabled()) WideLine(file ? file : "", line, format, args);
}

void TracePrintAtW(const char* file, int line, const wchar_t* format, ...) {
    va_list ap;
    va_start(ap, format);
    TracePrintAtWV(file, line, format, ap);
    va_end(ap);
}

int FormatTraceA(std::span<char> buffer, const char* format, ...) {
    if (buffer.empty()) return -1;
    buffer[0] = '\0';
    if (!format) return 0;
    // Formatting is capped at 4096 characters even when the buffer is larger.
    const size_t size = std::min(buffer.size(), kTraceChars);
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(buffer.data(), size, format, ap);
    va_end(ap);
    if (n < 0) {
        buffer[0] = '\0';
        return n;
    }
    // vsnprintf returns the untruncated length, so clamping to size - 1 reports what was actually
    // written. For example, a 25-character text in a 10-character buffer returns 9.
    return std::min(n, static_cast<int>(size) - 1);
}

int FormatTraceW(std::span<wchar_t> buffer, const wchar_t* format, ...) {
    if (buffer.empty()) return -1;
    buffer[0] = L'\0';
    if (!format) return 0;
    const size_t size = std::min(buffer.size(), kTraceChars);
    va_list ap;
    va_start(ap, format);
    const int n = std::vswprintf(buffer.data(), size, format, ap);
    va_end(ap);
    // n is returned unclamped: vswprintf fails instead of cutting, so any non-negative n is
    // already the written length.
    if (n < 0) buffer[0] = L'\0';
    return n;
}
