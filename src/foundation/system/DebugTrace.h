// The debug trace: printf-style lines for the developer, written to standard
// error only when the environment variable QYN_TRACE is "1". Each line is
// formatted in the caller's own 4096-character buffer (a longer text is cut)
// and written with one call, so lines of several threads stay whole. Callers
// never pass a key, a password or cipher input.
#pragma once

#include <cstdarg>
#include <span>

void TracePrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void TracePrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
// "[file:line] " and the text. Returns 0, or the negative result of a failed
// formatting step (the line is then dropped).
int TracePrintAt(const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void TracePrintAtV(const char* file, int line, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// Wide forms; the text goes out as UTF-8. A wide text that does not fit the
// buffer is dropped (the wide formatter cannot say how long it would be).
void TracePrintW(const wchar_t* format, ...);
void TracePrintWV(const wchar_t* format, va_list args);
void TracePrintAtW(const char* file, int line, const wchar_t* format, ...);
void TracePrintAtWV(const char* file, int line, const wchar_t* format, va_list args);

// Format into at most 4096 characters of the buffer, always terminated.
// Returns the characters written (a longer text is cut), or negative on a
// formatting error (wide: also when the text does not fit).
int FormatTraceA(std::span<char> buffer, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
int FormatTraceW(std::span<wchar_t> buffer, const wchar_t* format, ...);
