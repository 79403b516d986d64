// Common helpers: time conversions between the file-time scale, broken-down
// local time and microseconds since 1970, two-word bit masks, date and time
// texts, record-file and module paths, an IPv4 address check and a few more.
//
// Microsecond values of the local scale count local wall-clock time as if it
// were UTC (CTimeToMicroseconds and MicrosecondsToCTime are inverse to each
// other); GetUtcMicroseconds counts UTC.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <span>
#include <string>
#include <string_view>

#include "foundation/system/Time.h"

// Time conversions.
int64_t FileTimeToMicroseconds(uint32_t low, uint32_t high);
int64_t CTimeToMicroseconds(const CTime& time);
// A daylight flag of 0 is taken as "decide automatically".
int64_t TmToMicroseconds(tm time);
CTime MicrosecondsToCTime(int64_t microseconds);
tm MicrosecondsToTm(int64_t microseconds);
int64_t GetUtcMicroseconds();
// The same local day at 00:00:00, at 23:59:59, and at 23:59:59.999999.
int64_t GetDayStart(int64_t microseconds);
int64_t GetDayEnd(int64_t microseconds);
int64_t GetDayEndExact(int64_t microseconds);

// Two-word masks: bits 0 to 31 in the first word, 32 to 63 in the second.
// Bit numbers from 64 on address nothing: tests give false, changes nothing.
using BitMask64 = std::array<uint32_t, 2>;
bool TestBit64(const BitMask64& mask, unsigned bit);
void SetBit64(BitMask64& mask, unsigned bit);
void ClearBit64(BitMask64& mask, unsigned bit);
bool IsMask64Empty(const BitMask64& mask);
// Bit numbers modulo 32.
bool TestBit32(uint32_t value, unsigned bit);
uint32_t SetBit32(uint32_t* value, unsigned bit);
uint32_t ClearBit32(uint32_t* value, unsigned bit);
// Number (0 to 3) of the lowest set bit among bits 0 to 3; 4 when none is set.
int LowestSetBit4(uint64_t value);

// Texts. The buffers must hold what the function writes.
// The lowest `width` decimal digits, right-aligned with zeros; no terminator.
void FormatDecimalDigits(uint64_t value, int width, char* buffer);
// "YYYY-MM-DD hh:mm:ss" of the local time: 19 characters, no terminator.
void FormatDateTime19(int64_t microseconds, char* buffer);
// kind 0 date and time (20 bytes), 1 date (11), other kinds time (10); date
// order 1 Y/M/D, 2 M/D/Y, other D/M/Y. False, writing nothing, when the
// buffer is too small.
[[nodiscard]] bool FormatDateTimeText(int64_t microseconds, int dateOrder, int kind, char* buffer,
                                      size_t bufferSize);
// One line to standard output: the two 32-bit halves in hexadecimal, or the
// local date and time with the microseconds.
void PrintTime(int64_t microseconds, bool hexadecimal);

// "<folder>/<disk, 2 digits>" or "A+disk:", then "/<index, 8 digits>.dat" or
// "/reclog.bin". False, with an empty buffer, when the path does not fit.
[[nodiscard]] bool BuildRecordFilePath(char* buffer, size_t bufferSize, int diskIndex,
                                       const char* baseFolder, bool dataFile, uint32_t fileIndex);
[[nodiscard]] bool BuildRecordFilePathIn(char* buffer, size_t bufferSize, bool dataFile,
                                         uint32_t fileIndex, const char* folder);

// A module is named by an address inside it; null names the program. The
// folder keeps its trailing slash; empty when unknown.
std::wstring GetModuleFolder(const void* module = nullptr);
// Without the extension, the name up to its last dot (a name with no dot, or
// only a leading one, stays whole).
std::wstring GetModuleName(const void* module = nullptr, bool withExtension = true);

// Standard Base64 with "=" padding, then a terminating zero. Returns the
// encoded length, 4 * ceil(n / 3), or -1 (writing nothing) when out cannot
// hold it and the terminator.
[[nodiscard]] int Base64EncodeRaw(std::span<char> out, std::span<const uint8_t> in);

// Host byte order. The mask must be contiguous, the address a unicast one
// (first byte 1 to 223, not 127) whose class matches the mask, the gateway
// in the same network, neither host part 0, the address's not all ones.
bool IsValidIpMaskGateway(uint32_t address, uint32_t mask, uint32_t gateway);

// Packs characters 2 to 9 of the first line of /proc/sys/kernel/version as
// eight 4-bit digits, first one most significant; missing characters are 0.
[[nodiscard]] bool ReadKernelVersion(uint32_t* version);
// The packing of ReadKernelVersion, for one line.
uint32_t PackKernelVersionLine(std::string_view line);

int NoOpUnderLock();

namespace qyn::detail {
template <class T>
void FreeArray(T** p) {
    if (p && *p) {
        delete[] * p;
        *p = nullptr;
    }
}
}  // namespace qyn::detail

// Closes the file and nulls its pointer when both are set; deletes each set
// array and nulls its pointer. Returns the number of arrays.
template <class... T>
int CloseFileAndFreeArrays(FILE** file, T**... arrays) {
    if (file && *file) {
        std::fclose(*file);
        *file = nullptr;
    }
    (qyn::detail::FreeArray(arrays), ...);
    return static_cast<int>(sizeof...(arrays));
}
