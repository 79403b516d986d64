/*
 * Converts between file times, broken-down local time and microsecond counts, and turns those
 * counts into date and time texts. Conversions that touch local time go through CTime under one
 * process-wide mutex. The remaining helpers stand alone: bit tests on one- and two-word masks,
 * record-file paths written into caller buffers, module paths found through dladdr, a Base64
 * wrapper, an IPv4 settings check and the packing of the kernel version line.
 */
#include "foundation/system/CommonUtil.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstring>
#include <string_view>

#include "foundation/concurrency/Mutex.h"
#include "foundation/system/UserFolders.h"
#include "foundation/text/Base64.h"
#include "foundation/text/Utf8.h"

namespace {

// File times count 100 ns from 1601-01-01; this is 1970-01-01 on that scale.
constexpr int64_t kFileTimeOf1970 = 116444736000000000LL;
constexpr int64_t kMicrosPerSecond = 1000000;

// Rounds toward minus infinity: FloorDiv(-1, 1000000) is -1 where plain division gives 0, so one
// microsecond before 1970 falls in second -1.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Broken-down conversions share one lock: mktime and the time-zone state
// behind it are process-wide.
qyn::Mutex& TimeMutex() {
    // A function-local static, created once on first use even when several threads arrive
    // together.
    static qyn::Mutex m;
    return m;
}

int64_t LocalFieldsAsUtc(const tm& t) {
    tm copy = t;
    // timegm reads the fields as UTC, so local 01:00:00 on 1970-01-01 gives 3600000000 whatever
    // the time zone is.
    return static_cast<int64_t>(timegm(&copy)) * kMicrosPerSecond;
}

// Takes the local day of the value and replaces only its time of day, going through broken-down
// time both ways.
int64_t DayAt(int64_t microseconds, int hour, int minute, int second) {
    tm t = MicrosecondsToTm(microseconds);
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // The daylight flag belongs to the original time of day; the new time
    // may lie on the other side of a switch, so let its own offset decide.
    t.tm_isdst = 0;
    return TmToMicroseconds(t);
}

std::wstring ModulePath(const void* module) {
    if (module) {
        Dl_info info{};
        // Only an absolute file name is accepted; an unknown address or a relative name falls back
        // to the program's own path.
        if (dladdr(module, &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
            return qyn::Utf8ToWide(info.dli_fname);
        }
    }
    return qyn::Utf8ToWide(qyn::ProgramPath());
}

}  // namespace

int64_t FileTimeToMicroseconds(uint32_t low, uint32_t high) {
    const auto fileTime = static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
    // A file time 10 above the 1970 mark gives 1 microsecond; the division truncates toward zero.
    return (fileTime - kFileTimeOf1970) / 10;
}

int64_t CTimeToMicroseconds(const CTime& time) {
    tm t{};
    // Returns 0 when the time has no local form.
    if (!time.GetLocalTm(t)) return 0;
    return LocalFieldsAsUtc(t);
}

int64_t TmToMicroseconds(tm time) {
    qyn::LockGuard lock(TimeMutex());
    // CTime takes a full year and a month from 1; a daylight flag of 0 is passed as -1.
    const CTime c(time.tm_year + 1900, time.tm_mon + 1, time.tm_mday, time.tm_hour, time.tm_min,
                  time.tm_sec, time.tm_isdst == 0 ? -1 : time.tm_isdst);
    return CTimeToMicroseconds(c);
}

CTime MicrosecondsToCTime(int64_t microseconds) {
    const time_t seconds = static_cast<time_t>(FloorDiv(microseconds, kMicrosPerSecond));
    tm t{};
    // gmtime_r splits the seconds without any zone offset, so the fields match those that
    // LocalFieldsAsUtc packed.
    gmtime_r(&seconds, &t);
    return CTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, -1);
}

tm MicrosecondsToTm(int64_t microseconds) {
    qyn::LockGuard lock(TimeMutex());
    tm t{};
    // A time with no local form leaves t zeroed.
    (void)MicrosecondsToCTime(microseconds).GetLocalTm(t);
    return t;
}

int64_t GetUtcMicroseconds() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // The system time has millisecond resolution.
    return (static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000) * 1000;
}

int64_t GetDayStart(int64_t microseconds) {
    return DayAt(microseconds, 0, 0, 0);
}
int64_t GetDayEnd(int64_t microseconds) {
    return DayAt(microseconds, 23, 59, 59);
}
int64_t GetDayEndExact(int64_t microseconds) {
    // 999999 microseconds after 23:59:59 is the last microsecond of the day.
    return GetDayEnd(microseconds) + 999999;
}

bool TestBit64(const BitMask64& mask, unsigned bit) {
    // Bit 33 is bit 1 of the second word.
    return bit < 64 && (mask[bit / 32] & (1u << (bit % 32))) != 0;
}

void SetBit64(BitMask64& mask, unsigned bit) {
    if (bit < 64) mask[bit / 32] |= 1u << (bit % 32);
}

void ClearBit64(BitMask64& mask, unsigned bit) {
    if (bit < 64) mask[bit / 32] &= ~(1u << (bit % 32));
}

bool IsMask64Empty(const BitMask64& mask) {
    return mask[0] == 0 && mask[1] == 0;
}

bool TestBit32(uint32_t value, unsigned bit) {
    // Bit 33 tests bit 1, since the number is taken modulo 32.
    return (value & (1u << (bit % 32))) != 0;
}

uint32_t SetBit32(uint32_t* value, unsigned bit) {
    // A null pointer changes nothing and returns 0.
    if (!value) return 0;
    *value |= 1u << (bit % 32);
    return *value;
}

uint32_t ClearBit32(uint32_t* value, unsigned bit) {
    if (!value) return 0;
    *value &= ~(1u << (bit % 32));
    return *value;
}

// 0b1100 gives 2; bits above 3 are never looked at.
int LowestSetBit4(uint64_t value) {
    for (int i = 0; i < 4; ++i) {
        if (value & (1ull << i)) return i;
    }
    return 4;
}

void FormatDecimalDigits(uint64_t value, int width, char* buffer) {
    if (!buffer) return;
    // Digits above the width are dropped: 12345 with width 2 writes "45". A width of 0 or less
    // writes nothing.
    for (int i = width - 1; i >= 0; --i) {
        buffer[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
}

void FormatDateTime19(int64_t microseconds, char* buffer) {
    if (!buffer) return;
    const tm t = MicrosecondsToTm(microseconds);
    // Each field lands at a fixed offset; the separators sit at 4, 7, 10, 13 and 16.
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_year + 1900), 4, buffer);
    buffer[4] = '-';
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_mon + 1), 2, buffer + 5);
    buffer[7] = '-';
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_mday), 2, buffer + 8);
    buffer[10] = ' ';
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_hour), 2, buffer + 11);
    buffer[13] = ':';
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_min), 2, buffer + 14);
    buffer[16] = ':';
    FormatDecimalDigits(static_cast<uint64_t>(t.tm_sec), 2, buffer + 17);
}

bool FormatDateTimeText(int64_t microseconds, int dateOrder, int kind, char* buffer,
                        size_t bufferSize) {
    // 20 holds a 10-character date, a space and 8 time characters with a terminator; 11 holds the
    // date and its terminator.
    const size_t need = kind == 0 ? 20 : kind == 1 ? 11 : 10;
    if (!buffer || bufferSize < need) return false;
    // Zeroing first means each text stays terminated even where a later write stops short.
    std::memset(buffer, 0, bufferSize);
    const tm t = MicrosecondsToTm(microseconds);
    const auto year = static_cast<unsigned long>(t.tm_year + 1900);
    const auto month = static_cast<unsigned long>(t.tm_mon + 1);
    const auto day = static_cast<unsigned long>(t.tm_mday);
    if (kind == 0 || kind == 1) {
        if (dateOrder == 1) {
            std::snprintf(buffer, bufferSize, "%lu/%02lu/%02lu", year, month, day);
        } else if (dateOrder == 2) {
            std::snprintf(buffer, bufferSize, "%02lu/%02lu/%lu", month, day, year);
        } else {
            std::snprintf(buffer, bufferSize, "%02lu/%02lu/%lu", day, month, year);
        }
    }
    const auto hour = static_cast<unsigned long>(t.tm_hour);
    const auto minute = static_cast<unsigned long>(t.tm_min);
    const auto second = static_cast<unsigned long>(t.tm_sec);
    if (kind == 0) {
        // With a four-digit year the date fills bytes 0 to 9, and snprintf's terminator at 10 is
        // overwritten by the space.
        buffer[10] = ' ';
        std::snprintf(buffer + 11, bufferSize - 11, "%02lu:%02lu:%02lu", hour, minute, second);
    } else if (kind != 1) {
        std::snprintf(buffer, bufferSize, "%02lu:%02lu:%02lu", hour, minute, second);
    }
    return true;
}

void PrintTime(int64_t microseconds, bool hexadecimal) {
    if (hexadecimal) {
        const auto u = static_cast<uint64_t>(microseconds);
        // The halves are printed space-padded to 8 hex digits, not zero-padded.
        std::printf("%8x %8x\n", static_cast<unsigned>(u >> 32), static_cast<unsigned>(u));
        return;
    }
    const tm t = MicrosecondsToTm(microseconds);
    // The remainder after floor division lies in 0 to 999999 even for negative values: -1 gives
    // 999999.
    const int64_t sub = microseconds - FloorDiv(microseconds, kMicrosPerSecond) * kMicrosPerSecond;
    std::printf("%04d-%02d-%02d %02d:%02d:%02d.%06lld\n", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<long long>(sub));
}

namespace {

bool PutPath(char* buffer, size_t bufferSize, const std::string& path) {
    if (!buffer || bufferSize == 0) return false;
    std::memset(buffer, 0, bufferSize);
    // The path must leave one byte for the terminator, which the memset has already supplied.
    if (path.size() >= bufferSize) return false;
    std::memcpy(buffer, path.data(), path.size());
    return true;
}

std::string RecordFileEnding(bool dataFile, uint32_t fileIndex) {
    if (!dataFile) return "/reclog.bin";
    char digits[8];
    // Index 42 gives "/00000042.dat"; digits above the eighth are dropped.
    FormatDecimalDigits(fileIndex, 8, digits);
    std::string ending = "/";
    ending.append(digits, sizeof digits);
    ending += ".dat";
    return ending;
}

}  // namespace

bool BuildRecordFilePath(char* buffer, size_t bufferSize, int diskIndex, const char* baseFolder,
                         bool dataFile, uint32_t fileIndex) {
    std::string path;
    // Base folder "/mnt" with disk 3 gives "/mnt/03"; without a folder, disk 3 gives "D:".
    if (baseFolder && *baseFolder) {
        char digits[2];
        FormatDecimalDigits(static_cast<uint64_t>(diskIndex), 2, digits);
        path = std::string(baseFolder) + "/" + std::string(digits, 2);
    } else {
        path = std::string(1, static_cast<char>('A' + diskIndex)) + ":";
    }
    return PutPath(buffer, bufferSize, path + RecordFileEnding(dataFile, fileIndex));
}

bool BuildRecordFilePathIn(char* buffer, size_t bufferSize, bool dataFile, uint32_t fileIndex,
                           const char* folder) {
    // A null folder leaves only the ending, such as "/reclog.bin".
    return PutPath(buffer, bufferSize,
                   std::string(folder ? folder : "") + RecordFileEnding(dataFile, fileIndex));
}

std::wstring GetModuleFolder(const void* module) {
    const std::wstring path = ModulePath(module);
    const size_t slash = path.rfind(L'/');
    // "/opt/app/lib.so" gives "/opt/app/".
    if (slash == std::wstring::npos) return {};
    return path.substr(0, slash + 1);
}

std::wstring GetModuleName(const void* module, bool withExtension) {
    const std::wstring path = ModulePath(module);
    // With no slash, npos + 1 wraps to 0 and the whole path is kept.
    std::wstring name = path.substr(path.rfind(L'/') + 1);
    if (!withExtension) {
        const size_t dot = name.rfind(L'.');
        // "lib.so" becomes "lib"; ".hidden" stays whole because its only dot is at 0.
        if (dot != std::wstring::npos && dot > 0) name.resize(dot);
    }
    return name;
}

int Base64EncodeRaw(std::span<char> out, std::span<const uint8_t> in) {
    // 5 input bytes give (5 + 2) / 3 * 4 = 8 characters, so out must hold 9.
    const size_t need = (in.size() + 2) / 3 * 4;
    if (need + 1 > out.size() || need > static_cast<size_t>(INT32_MAX)) return -1;
    const std::string text = qyn::Base64Encode(in, false);
    if (text.size() != need) return -1;
    std::memcpy(out.data(), text.data(), need);
    out[need] = '\0';
    return static_cast<int>(need);
}

bool IsValidIpMaskGateway(uint32_t address, uint32_t mask, uint32_t gateway) {
    // Shifts the mask left until it is empty; a 0 reaching the top bit before that means a gap.
    // For 0xFFFF00FF the top bit is 0 after 16 shifts.
    for (uint32_t m = mask; m != 0; m <<= 1) {
        if ((m & 0x80000000u) == 0) return false;
    }
    const uint32_t first = address >> 24;
    // 224 and up are multicast and reserved: no unicast address there.
    if (first == 127 || first == 0 || first > 223) return false;
    uint32_t network;
    // Classes A, B and C by first byte. Class A accepts any mask whose first byte is all ones; B
    // and C need their exact mask.
    if (first <= 126) {
        if ((mask & 0xFF000000u) != 0xFF000000u) return false;
        network = 0xFF000000u;
    } else if (first <= 191) {
        if (mask != 0xFFFF0000u) return false;
        network = 0xFFFF0000u;
    } else {
        if (mask != 0xFFFFFF00u) return false;
        network = 0xFFFFFF00u;
    }
    // The gateway is compared only within the class network, not the full mask.
    if (((address ^ gateway) & network) != 0) return false;
    const uint32_t hostMask = ~mask;
    const uint32_t host = address & hostMask;
    if (host == 0 || host == hostMask) return false;
    return (gateway & hostMask) != 0;
}

bool ReadKernelVersion(uint32_t* version) {
    if (!version) return false;
    // The "e" mode flag of glibc opens the file close-on-exec.
    FILE* f = std::fopen("/proc/sys/kernel/version", "re");
    if (!f) return false;
    char line[80] = {};
    // An empty read leaves an empty line, which packs to 0 and still returns true.
    if (!std::fgets(line, sizeof line, f)) line[0] = '\0';
    std::fclose(f);
    *version = PackKernelVersionLine(line);
    return true;
}

uint32_t PackKernelVersionLine(std::string_view line) {
    if (const size_t nl = line.find('\n'); nl != std::string_view::npos) line = line.substr(0, nl);
    uint32_t v = 0;
    for (size_t i = 2; i < 10; ++i) {
        // Each character gives one 4-bit digit; a short line is filled with 0.
        const uint32_t digit = i < line.size() ? static_cast<uint32_t>(line[i] - '0') & 0xF : 0;
        v = (v << 4) | digit;
    }
    return v;
}

int NoOpUnderLock() {
    static qyn::Mutex m;
    qyn::LockGuard lock(m);
    return -1;
}
