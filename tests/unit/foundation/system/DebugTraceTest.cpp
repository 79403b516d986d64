/*
 * Checks the trace printers. With QYN_TRACE set to exactly "1", each call writes one line to
 * stderr, with a [file:line] prefix for the At forms and wide text converted to UTF-8. Each line
 * is cut to fit a fixed buffer. The fixture sets the variable before each test and removes it
 * afterwards.
 */
#include "foundation/system/DebugTrace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class DebugTraceTest : public ::testing::Test {
protected:
    void SetUp() override { setenv("QYN_TRACE", "1", 1); }
    void TearDown() override { unsetenv("QYN_TRACE"); }
};

TEST_F(DebugTraceTest, LinesWithAndWithoutLocation) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(TracePrintAt("x", 42, "Decrypt start"), 0);
    TracePrint("n=%d", 7);
    TracePrintAtW("dev/NetDVSDevice.cpp", 9, L"%ls %d", L"\u89e3\u5bc6", 3);
    TracePrintW(L"w%ls", L"!");
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        "[x:42] Decrypt start\nn=7\n[dev/NetDVSDevice.cpp:9] \xE8\xA7\xA3\xE5\xAF\x86 3\nw!\n");
}

TEST_F(DebugTraceTest, NothingUnlessEnabled) {
    // Only "1" turns tracing on: "0", the empty string and "11" all stay quiet, and so does an
    // unset variable.
    for (const char* value : {"0", "", "11"}) {
        setenv("QYN_TRACE", value, 1);
        testing::internal::CaptureStderr();
        EXPECT_EQ(TracePrintAt("x", 1, "hidden"), 0);
        TracePrintW(L"hidden");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << value;
    }
    unsetenv("QYN_TRACE");
    testing::internal::CaptureStderr();
    TracePrint("hidden");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DebugTraceTest, LongTextsAreCutInsideTheBuffer) {
    const std::string big(10000, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(TracePrintAt("f", 1, "%s", big.c_str()), 0);
    TracePrint("%s", big.c_str());
    const std::string out = testing::internal::GetCapturedStderr();
    // Two lines of 4094 characters each, plus their line feeds.
    ASSERT_EQ(out.size(), 2u * 4095);
    EXPECT_EQ(out.substr(0, 7), "[f:1] a");
    EXPECT_EQ(out[4094], '\n');
    EXPECT_EQ(out.back(), '\n');

    // A wide text that does not fit is dropped whole, never overrun.
    testing::internal::CaptureStderr();
    // The 5000-character wide text prints nothing, while exactly 4094 characters print whole.
    TracePrintW(L"%ls", std::wstring(5000, L'b').c_str());
    TracePrintW(L"%ls", std::wstring(4094, L'c').c_str());
    const std::string wide = testing::internal::GetCapturedStderr();
    EXPECT_EQ(wide, std::string(4094, 'c') + "\n");
}

TEST(FormatTrace, BoundedByTheBuffer) {
    char small[8];
    // The buffer size is taken from the array, so 8 bytes hold 7 characters plus the terminator,
    // and the return value is the count written.
    EXPECT_EQ(FormatTraceA(small, "%s", "0123456789"), 7);
    EXPECT_STREQ(small, "0123456");
    wchar_t wide[16];
    EXPECT_EQ(FormatTraceW(wide, L"%d-%ls", 5, L"x"), 3);
    EXPECT_EQ(std::wstring(wide), L"5-x");
}

}  // namespace
