// The window's free POST routines against a loopback HTTP peer.
#include <gtest/gtest.h>

#include <cstring>

#include "app/window/HttpPostRoutines.h"
#include "services/CfgBlockData.h"
#include "services/DeviceManager.h"
#include "support/HttpPeers.h"

namespace {

// Each buffer is sized as the encoder needs it: four characters per started group of three bytes
// plus one for the terminator. For "u:p" that is (3+2)/3*4+1 = 5, and for "" it is (0+2)/3*4+1 =
// 1, so the return value must be 4 and 0. The '#' filler shows up in the compared text if the
// encoder leaves a byte unwritten or writes no terminator.
TEST(Base64Encode, FillsTheCallersBufferAndGivesItsLength) {
    const struct {
        const char* text;
        const char* encoded;
    } cases[] = {{"", ""},
                 {"u", "dQ=="},
                 {"u:", "dTo="},
                 {"u:p", "dTpw"},
                 {"admin:pw", "YWRtaW46cHc="},
                 {"\xff\xfe\xfd", "//79"}};
    for (const auto& c : cases) {
        const std::size_t size = (std::strlen(c.text) + 2) / 3 * 4 + 1;
        std::string out(size, '#');
        EXPECT_EQ(qyn::Base64Encode(c.text, out.data()), static_cast<int>(size - 1)) << c.text;
        EXPECT_STREQ(out.c_str(), c.encoded);
    }
}

// One loopback HTTP peer serves every test of the suite. It is made before the first test and
// deleted after the last. Each test gets its own device manager.
class PostRoutines : public ::testing::Test {
protected:
    static void SetUpTestSuite() { peer_ = new testpeers::PythonDevice(); }
    static void TearDownTestSuite() {
        delete peer_;
        peer_ = nullptr;
    }
    // Views the string's bytes without copying them, so the span is valid only while that string
    // lives.
    std::span<const std::uint8_t> bytes(const std::string& s) {
        return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
    }
    CDeviceManager manager_;
    static testpeers::PythonDevice* peer_;
};
testpeers::PythonDevice* PostRoutines::peer_ = nullptr;

// On status 200 the answer is copied into a buffer that holds length bytes plus a terminating
// zero. The echo peer returns the request it received, so the request line, the Basic credentials
// ("dTpw" is "u:p" from the table above) and the body can all be checked in it.
TEST_F(PostRoutines, ReadGivesAZeroedCopyOfTheAnswerOnStatus200) {
    const std::string body = "<config/>";
    std::unique_ptr<char[]> answer;
    int length = -1;
    ASSERT_EQ(qyn::HttpPostRead(manager_, "127.0.0.1", peer_->port(), "u", "p", "/echo",
                                bytes(body), answer, length),
              RESULT_GET_OK);
    ASSERT_NE(answer, nullptr);
    const std::string echo(answer.get(), static_cast<std::size_t>(length));
    // rfind with position 0 matches only at the start, so this tests for a prefix.
    EXPECT_EQ(echo.rfind("POST /echo HTTP/1.0\r\n", 0), 0u) << echo;
    EXPECT_NE(echo.find("Authorization: Basic dTpw\r\n"), std::string::npos) << echo;
    EXPECT_EQ(echo.substr(echo.size() - body.size()), body);
    EXPECT_EQ(answer[static_cast<std::size_t>(length)], '\0');

    // A failing read leaves the output pointer empty, whether the peer answers with a status other
    // than 200 or the port refuses the connection.
    std::unique_ptr<char[]> none;
    EXPECT_EQ(qyn::HttpPostRead(manager_, "127.0.0.1", peer_->port(), "u", "p", "/denied",
                                bytes(body), none, length),
              RESULT_GET_FAIL);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(qyn::HttpPostRead(manager_, "127.0.0.1", testpeers::RefusedPort(), "u", "p", "/echo",
                                bytes(body), none, length),
              RESULT_GET_FAIL);
}

// Only a 200 answer gives RESULT_SET_OK. A refusing path and a refused port both give
// RESULT_SET_FAIL.
TEST_F(PostRoutines, WriteIsSetOkOnlyOnStatus200) {
    const std::string body = "<config/>";
    EXPECT_EQ(
        qyn::HttpPostWrite(manager_, "127.0.0.1", peer_->port(), "u", "p", "/echo", bytes(body)),
        RESULT_SET_OK);
    EXPECT_EQ(
        qyn::HttpPostWrite(manager_, "127.0.0.1", peer_->port(), "u", "p", "/denied", bytes(body)),
        RESULT_SET_FAIL);
    EXPECT_EQ(qyn::HttpPostWrite(manager_, "127.0.0.1", testpeers::RefusedPort(), "u", "p", "/echo",
                                 bytes(body)),
              RESULT_SET_FAIL);
}

}  // namespace
