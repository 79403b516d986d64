/*
 * Checks the CommonUtil free functions against fixed tables. The tables cover conversions between
 * microsecond counts on a local wall-clock scale, CTime, tm and FILETIME, plus day bounds and date
 * texts. They also cover 64- and 32-bit bit masks, IPv4 address, mask and gateway checks, kernel
 * version packing and Base64. The rest covers closing and freeing, record paths, module names and
 * CTimeInterval. The time tests need the process time zone from the environment and stop early if
 * it differs, because every expected value is written as that zone's wall-clock time.
 */
#include "foundation/system/CommonUtil.h"

#include <gtest/gtest.h>
#include <QtGlobal>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/concurrency/TimeInterval.h"

namespace {

// Wall-clock time written as if it were UTC: the local microsecond scale.
int64_t Wall(int y, int mo, int d, int h, int mi, int s) {
    // timegm reads the fields as UTC with no zone shift, so the result is the wall-clock reading
    // itself in microseconds; for example, Wall(1970,1,1,0,0,1) is 1000000.
    tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    return static_cast<int64_t>(timegm(&t)) * 1000000;
}

constexpr int64_t kHour = 3600LL * 1000000;

// The test binary runs under TZ=CET-1CEST,M3.5.0,M10.5.0/3: in 2024 the clocks
// go from 02:00 to 03:00 on 31 March and from 03:00 back to 02:00 on 27 October.
class TimeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The expected values hold only for this exact zone. tzset makes the C library reread TZ
        // before any conversion runs.
        ASSERT_STREQ(std::getenv("TZ"), "CET-1CEST,M3.5.0,M10.5.0/3");
        tzset();
    }
};

TEST_F(TimeTest, RoundTripsAcrossBothSwitches) {
    // The cases sit just before and after each switch, including the autumn hour that occurs
    // twice, plus plain summer and winter dates. Each one must survive both round trips and give
    // back its own fields.
    const int64_t cases[] = {
        Wall(2024, 3, 31, 1, 59, 59), Wall(2024, 3, 31, 3, 0, 0),    Wall(2024, 3, 31, 12, 0, 0),
        Wall(2024, 3, 30, 2, 30, 0),  Wall(2024, 10, 27, 1, 59, 59), Wall(2024, 10, 27, 2, 0, 0),
        Wall(2024, 10, 27, 2, 30, 0), Wall(2024, 10, 27, 3, 0, 0),   Wall(2024, 10, 27, 23, 59, 59),
        Wall(2024, 7, 1, 0, 0, 0),    Wall(2024, 1, 1, 0, 0, 0),
    };
    for (int64_t us : cases) {
        EXPECT_EQ(CTimeToMicroseconds(MicrosecondsToCTime(us)), us) << us;
        EXPECT_EQ(TmToMicroseconds(MicrosecondsToTm(us)), us) << us;
        const tm t = MicrosecondsToTm(us);
        EXPECT_EQ(Wall(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec),
                  us);
    }
    // Sub-second parts are dropped by the calendar time.
    const int64_t w = Wall(2024, 10, 27, 2, 30, 0);
    // 999999 microseconds past w is still the same second, so only w comes back.
    EXPECT_EQ(CTimeToMicroseconds(MicrosecondsToCTime(w + 999999)), w);
}

TEST_F(TimeTest, LocalScaleAgainstUtc) {
    // Summer is UTC+2, winter UTC+1.
    EXPECT_EQ(MicrosecondsToCTime(Wall(2024, 7, 1, 12, 0, 0)).GetTime() * 1000000LL,
              Wall(2024, 7, 1, 10, 0, 0));
    EXPECT_EQ(MicrosecondsToCTime(Wall(2024, 1, 1, 12, 0, 0)).GetTime() * 1000000LL,
              Wall(2024, 1, 1, 11, 0, 0));
    EXPECT_EQ(MicrosecondsToTm(Wall(2024, 7, 1, 12, 0, 0)).tm_isdst, 1);
    EXPECT_EQ(MicrosecondsToTm(Wall(2024, 1, 1, 12, 0, 0)).tm_isdst, 0);
    // A wall time that the spring switch skips comes back an hour later.
    const int64_t gap = Wall(2024, 3, 31, 2, 30, 0);
    // 02:30 on 31 March does not exist, so the conversion moves it to 03:30, one kHour later.
    EXPECT_EQ(CTimeToMicroseconds(MicrosecondsToCTime(gap)), gap + kHour);
    // A daylight flag of 1 on a winter date is taken at its word (mktime's rule).
    tm winter = MicrosecondsToTm(Wall(2024, 1, 10, 12, 0, 0));
    winter.tm_isdst = 1;
    // With the flag forced to 1, 12:00 is read as UTC+2, which is 10:00 UTC. On the winter scale
    // that is 11:00, an hour before the input.
    EXPECT_EQ(TmToMicroseconds(winter), Wall(2024, 1, 10, 11, 0, 0));
}

// On both switch days, at any hour, the day runs from 00:00:00 to 23:59:59 on the local scale;
// GetDayEndExact adds the last 999999 microseconds.
TEST_F(TimeTest, DayBoundsOnSwitchDays) {
    struct Case {
        int64_t in, start, end;
    };
    const Case cases[] = {
        {Wall(2024, 3, 31, 12, 0, 0), Wall(2024, 3, 31, 0, 0, 0), Wall(2024, 3, 31, 23, 59, 59)},
        {Wall(2024, 3, 31, 0, 30, 0), Wall(2024, 3, 31, 0, 0, 0), Wall(2024, 3, 31, 23, 59, 59)},
        {Wall(2024, 10, 27, 0, 30, 0), Wall(2024, 10, 27, 0, 0, 0), Wall(2024, 10, 27, 23, 59, 59)},
        {Wall(2024, 10, 27, 18, 0, 0), Wall(2024, 10, 27, 0, 0, 0), Wall(2024, 10, 27, 23, 59, 59)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(GetDayStart(c.in), c.start) << c.in;
        EXPECT_EQ(GetDayEnd(c.in), c.end) << c.in;
        EXPECT_EQ(GetDayEndExact(c.in), c.end + 999999) << c.in;
    }
}

TEST_F(TimeTest, FileTimeAndUtc) {
    const uint64_t epoch = 116444736000000000ULL;
    // The epoch value is shown to map to microsecond zero. Ticks are tenths of a microsecond, so
    // adding 10*1234567 ticks gives 1234567.
    EXPECT_EQ(FileTimeToMicroseconds(static_cast<uint32_t>(epoch), epoch >> 32), 0);
    const uint64_t later = epoch + 10 * 1234567;
    EXPECT_EQ(FileTimeToMicroseconds(static_cast<uint32_t>(later), later >> 32), 1234567);
    const uint64_t earlier = epoch - 25;
    // 25 ticks back is -2.5 microseconds, and the result -2 shows the division truncating toward
    // zero.
    EXPECT_EQ(FileTimeToMicroseconds(static_cast<uint32_t>(earlier), earlier >> 32), -2);

    const int64_t now = GetUtcMicroseconds();
    // The current UTC time comes in whole milliseconds and lies within five seconds of time().
    EXPECT_EQ(now % 1000, 0);
    EXPECT_NEAR(static_cast<double>(now) / 1e6, static_cast<double>(time(nullptr)), 5.0);
}

TEST_F(TimeTest, DateTexts) {
    const int64_t us = Wall(2024, 3, 5, 7, 8, 9) + 10000;
    char b19[20] = {};
    std::memset(b19, '#', sizeof b19);
    // FormatDateTime19 writes exactly 19 characters and no terminator, so the 20th byte keeps its
    // '#', and the 10000 extra microseconds do not show.
    FormatDateTime19(us, b19);
    EXPECT_EQ(std::string(b19, 20), "2024-03-05 07:08:09#");

    struct Case {
        int order, kind;
        const char* text;
    };
    // order sets the field order: 1 puts the year first, 2 the month, and 3 or 0 the day. kind 0
    // gives date and time, 1 the date alone, and 2 or 7 the time alone.
    const Case cases[] = {
        {1, 0, "2024/03/05 07:08:09"},
        {2, 0, "03/05/2024 07:08:09"},
        {3, 0, "05/03/2024 07:08:09"},
        {1, 1, "2024/03/05"},
        {2, 1, "03/05/2024"},
        {0, 1, "05/03/2024"},
        {1, 2, "07:08:09"},
        {1, 7, "07:08:09"},
    };
    for (const auto& c : cases) {
        char buf[32];
        std::memset(buf, '#', sizeof buf);
        ASSERT_TRUE(FormatDateTimeText(us, c.order, c.kind, buf, sizeof buf));
        EXPECT_STREQ(buf, c.text);
    }
    char small[19];
    std::memset(small, '#', sizeof small);
    // A 19-byte buffer is refused for date and time and left untouched. 10 bytes are refused for
    // the date alone, and 9 for the time alone.
    EXPECT_FALSE(FormatDateTimeText(us, 1, 0, small, sizeof small));
    EXPECT_EQ(std::string(small, 19), std::string(19, '#'));
    EXPECT_FALSE(FormatDateTimeText(us, 1, 1, small, 10));
    EXPECT_FALSE(FormatDateTimeText(us, 1, 2, small, 9));

    testing::internal::CaptureStdout();
    // With true, the value prints in hex as its high and low 32-bit halves, the high half padded
    // to eight columns. With false, it prints the local date and time plus six microsecond digits,
    // 010042 here.
    PrintTime(0x123456789abcLL, true);
    PrintTime(us + 42, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "    1234 56789abc\n2024-03-05 07:08:09.010042\n");
}

TEST(CommonUtil, BitMasks) {
    BitMask64 m{0, 0};
    EXPECT_TRUE(IsMask64Empty(m));
    // BitMask64 is two 32-bit words, so bit 40 lands in word 1 at bit 8 (40 - 32).
    SetBit64(m, 40);
    EXPECT_EQ(m[1], 1u << 8);
    EXPECT_EQ(m[0], 0u);
    EXPECT_TRUE(TestBit64(m, 40));
    EXPECT_FALSE(TestBit64(m, 8));
    SetBit64(m, 64);  // no such bit: nothing changes, nothing is overrun
    EXPECT_FALSE(TestBit64(m, 64));
    ClearBit64(m, 40);
    EXPECT_TRUE(IsMask64Empty(m));

    // The 32-bit helpers take the bit number modulo 32: 33 reads bit 1, 32 sets bit 0 and 63
    // clears bit 31. Set and Clear return the new value.
    EXPECT_TRUE(TestBit32(0x2, 33));
    uint32_t v = 0;
    EXPECT_EQ(SetBit32(&v, 31), 0x80000000u);
    EXPECT_EQ(SetBit32(&v, 32), 0x80000001u);
    EXPECT_EQ(ClearBit32(&v, 63), 0x1u);

    // Returns the index of the lowest set bit among the low four (0x6 gives 1), or 4 when none of
    // them is set, as for 0x10 and 0.
    EXPECT_EQ(LowestSetBit4(0x10), 4);
    EXPECT_EQ(LowestSetBit4(0x6), 1);
    EXPECT_EQ(LowestSetBit4(0x8), 3);
    EXPECT_EQ(LowestSetBit4(0), 4);

    char d[8] = "#######";
    // Writes the last n digits, zero-padded, with no terminator. 1234567 with 4 gives 4567, and 5
    // with 3 writes 005 over the first three bytes, leaving the earlier 7 in place.
    FormatDecimalDigits(1234567, 4, d);
    EXPECT_STREQ(d, "4567###");
    FormatDecimalDigits(5, 3, d);
    EXPECT_STREQ(d, "0057###");
}

// Packs four octets into one host-order value, first octet highest: Ip(10,1,2,3) is 0x0A010203.
uint32_t Ip(int a, int b, int c, int d) {
    return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(c) << 8 | static_cast<uint32_t>(d);
}

TEST(CommonUtil, IpMaskGatewayTable) {
    struct Case {
        uint32_t ip, mask, gw;
        bool ok;
    };
    // The gateway must share the network with the address, but a 10.x address with a /16 mask
    // compares only the top eight bits. A 172.16 address with /24 and a 192.168 address with /16
    // are refused even when the gateway shares the subnet. Loopback, 0.x and 224 and up are
    // refused. So are a host part of all zeros or all ones, a gateway ending in .0, a mask with
    // holes and a full 32-bit mask.
    const Case cases[] = {
        {Ip(10, 1, 2, 3), Ip(255, 0, 0, 0), Ip(10, 0, 0, 1), true},
        {Ip(10, 0, 0, 1), Ip(255, 0, 0, 0), Ip(11, 0, 0, 1), false},
        {Ip(10, 1, 2, 3), Ip(255, 255, 0, 0), Ip(10, 1, 0, 1), true},
        {Ip(10, 1, 2, 3), Ip(255, 255, 0, 0), Ip(10, 2, 0, 1), true},  // class A: top 8 bits
        {Ip(172, 16, 0, 1), Ip(255, 255, 255, 0), Ip(172, 16, 0, 254), false},
        {Ip(172, 16, 0, 1), Ip(255, 255, 0, 0), Ip(172, 16, 0, 254), true},
        {Ip(172, 16, 0, 1), Ip(255, 255, 0, 0), Ip(172, 17, 0, 254), false},
        {Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 1), true},
        {Ip(192, 168, 1, 10), Ip(255, 255, 0, 0), Ip(192, 168, 1, 1), false},
        {Ip(223, 1, 1, 10), Ip(255, 255, 255, 0), Ip(223, 1, 1, 1), true},
        {Ip(224, 0, 0, 10), Ip(255, 255, 255, 0), Ip(224, 0, 0, 1), false},  // multicast
        {Ip(233, 1, 1, 10), Ip(255, 255, 255, 0), Ip(233, 1, 1, 1), false},  // multicast
        {Ip(234, 1, 1, 10), Ip(255, 255, 255, 0), Ip(234, 1, 1, 1), false},
        {Ip(127, 0, 0, 5), Ip(255, 0, 0, 0), Ip(127, 0, 0, 1), false},
        {Ip(0, 1, 2, 3), Ip(255, 0, 0, 0), Ip(0, 0, 0, 1), false},
        {Ip(192, 168, 1, 0), Ip(255, 255, 255, 0), Ip(192, 168, 1, 1), false},    // host 0
        {Ip(192, 168, 1, 255), Ip(255, 255, 255, 0), Ip(192, 168, 1, 1), false},  // broadcast
        {Ip(192, 168, 1, 10), Ip(255, 255, 255, 0), Ip(192, 168, 1, 0), false},   // gateway 0
        {Ip(10, 1, 2, 3), Ip(255, 0, 255, 0), Ip(10, 0, 0, 1), false},            // not contiguous
        {Ip(10, 1, 2, 3), Ip(255, 255, 255, 255), Ip(10, 1, 2, 1), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsValidIpMaskGateway(c.ip, c.mask, c.gw), c.ok)
            << std::hex << c.ip << " " << c.mask << " " << c.gw;
    }
}

TEST(CommonUtil, KernelVersionPacking) {
    // Skips two characters, then packs up to eight more, one nibble each from the top, stopping at
    // a newline or the end. "ab12\n" gives 0x12000000, and "abSMP" gives 3, then D, then 0.
    EXPECT_EQ(PackKernelVersionLine("ab12345678xyz"), 0x12345678u);
    EXPECT_EQ(PackKernelVersionLine("ab12\n"), 0x12000000u);
    EXPECT_EQ(PackKernelVersionLine(""), 0u);
    // Letters give their low four bits, never spill into the next digit.
    EXPECT_EQ(PackKernelVersionLine("abSMP"), 0x3D000000u);
    EXPECT_EQ(PackKernelVersionLine("ab\x01"), 0x10000000u);  // below '0': still one nibble
    uint32_t v = 0xFFFFFFFF;
    // Reads the running kernel's version; a null output pointer is refused.
    ASSERT_TRUE(ReadKernelVersion(&v));
    EXPECT_FALSE(ReadKernelVersion(nullptr));
}

TEST(CommonUtil, Base64EncodeRaw) {
    struct Case {
        std::string in, out;
    };
    // Each three input bytes become four characters, with '=' padding the last group. The return
    // value is the length without the terminator.
    const Case cases[] = {{"", ""}, {"a", "YQ=="}, {"ab", "YWI="}, {"abc", "YWJj"}};
    for (const auto& c : cases) {
        char out[16];
        std::memset(out, '#', sizeof out);
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.in.data());
        EXPECT_EQ(Base64EncodeRaw(out, {bytes, c.in.size()}), static_cast<int>(c.out.size()));
        EXPECT_STREQ(out, c.out.c_str());
    }
    // Long input stays on one line.
    std::vector<uint8_t> big(100);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
    char wide[137];
    // 100 bytes make 33 full groups plus one holding a single byte, so 136 characters with no line
    // breaks; the 137th byte holds the terminator.
    ASSERT_EQ(Base64EncodeRaw(wide, big), 136);
    EXPECT_EQ(std::string(wide),
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEy"
              "MzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9QUVJTVFVWV1hZWltcXV5fYGFiYw==");
    char tight[4];
    std::memset(tight, '#', sizeof tight);
    const uint8_t abc[] = {'a', 'b', 'c'};
    // "abc" needs four characters plus a terminator, so a 4-byte buffer gives -1 and none of its
    // bytes is written.
    EXPECT_EQ(Base64EncodeRaw(tight, abc), -1);  // no room for the terminator
    EXPECT_EQ(std::string(tight, 4), "####");
}

TEST(CommonUtil, CloseFileAndFreeArrays) {
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    int* a = new int[3];
    char* b = nullptr;
    double* c = new double[2];
    // Every pointer passed comes back null. The return value, 3, counts the file and the two
    // arrays, but not b, which was already null.
    EXPECT_EQ(CloseFileAndFreeArrays(&f, &a, &b, &c), 3);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(c, nullptr);
    FILE* none = nullptr;
    EXPECT_EQ(CloseFileAndFreeArrays(&none), 0);
}

TEST(CommonUtil, RecordPaths) {
    char buf[64];
    ASSERT_TRUE(BuildRecordFilePath(buf, sizeof buf, 3, "/rec", true, 42));
    // The slot is written as two digits and the number as eight under the given folder. With no
    // folder and false, the fixed C:/reclog.bin comes back.
    EXPECT_STREQ(buf, "/rec/03/00000042.dat");
    ASSERT_TRUE(BuildRecordFilePath(buf, sizeof buf, 2, nullptr, false, 0));
    EXPECT_STREQ(buf, "C:/reclog.bin");
    ASSERT_TRUE(BuildRecordFilePathIn(buf, sizeof buf, true, 123456789, "/d"));
    // 123456789 has nine digits, and only the last eight, 23456789, are kept.
    EXPECT_STREQ(buf, "/d/23456789.dat");
    char tiny[8];
    // The 20-character path does not fit in 8 bytes, so the call fails and leaves an empty string.
    EXPECT_FALSE(BuildRecordFilePath(tiny, sizeof tiny, 3, "/rec", true, 42));
    EXPECT_STREQ(tiny, "");
}

TEST(CommonUtil, ModulePaths) {
    // A null address names the test program itself. The flag decides whether a library's full
    // version suffix is kept, as the Qt core library shows below.
    EXPECT_EQ(GetModuleName(nullptr, true), L"foundation_system_test");
    EXPECT_EQ(GetModuleName(nullptr, false), L"foundation_system_test");
    const std::wstring folder = GetModuleFolder(nullptr);
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), L'/');
    const void* qt = reinterpret_cast<const void*>(&qVersion);
    EXPECT_EQ(GetModuleName(qt, true), L"libQt6Core.so.6");
    EXPECT_EQ(GetModuleName(qt, false), L"libQt6Core.so");
}

TEST(CommonUtil, TimeIntervalAndLock) {
    CTimeInterval t;
    // Before Start, ElapsedMs reports -1. NoOpUnderLock also returns -1.
    EXPECT_EQ(t.ElapsedMs(), -1);
    t.Start();
    EXPECT_GE(t.ElapsedMs(), 0);
    EXPECT_GE(t.Restart(), 0);
    EXPECT_EQ(NoOpUnderLock(), -1);
}

}  // namespace
