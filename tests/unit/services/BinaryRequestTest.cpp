// Request 531 on a connection of its own, against a scripted device on
// loopback: the body as sent, the answer code, no log-in, and the preferred
// address's failures (no connection ends it, no greeting moves on).
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "services/BinaryRequest.h"
#include "services/TaskRecords.h"
#include "support/ScriptedDevice.h"

namespace {

using qyn::test::GreetingOptions;
using qyn::test::ScriptedWireDevice;
using qyn::test::U32Payload;
using Message = qyn::test::WireMessage;

// Command numbers of request 531 and of its answer as they appear on the wire.
constexpr std::uint32_t kRequest531 = 0x213;
constexpr std::uint32_t kAnswer531 = 0x1000211;

// Counts calls of the event callback; no log-in happens, so the count must stay 0.
std::atomic<int> g_events{0};
int countEvent(void*, CNetDevice*, int, int, const void*) {
    ++g_events;
    return 0;
}

class BinaryRequestTest : public ::testing::Test {
protected:
    // The preferred greeting wait is only 300 ms, so a silent preferred address is abandoned
    // quickly. The other waits are long enough for a loopback device.
    void SetUp() override {
        timings.preferredConnectMs = 2000;
        timings.preferredGreetingMs = 300;
        timings.connectMs = 2000;
        timings.greetingMs = 2000;
        timings.device.directReadMs = 5000;
    }
    // ip2 is the preferred address and ip is the fallback. strcpy needs every string to fit its
    // field.
    void job(const char* preferred, const char* address, std::uint16_t port,
             std::string_view body) {
        std::strcpy(request.mac, "00:18:AE:00:00:01");
        std::strcpy(request.ip2, preferred);
        std::strcpy(request.ip, address);
        request.dataPort = port;
        request.body =
            TaskBody(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
    }
    // Answers request 531 with the code.
    static void answerWith(ScriptedWireDevice& device, std::uint32_t code) {
        // Other commands get no answer. Command 531 gets one message whose payload is the code as
        // a single U32.
        device.setHandler([code](const Message& m) -> std::vector<Message> {
            if (m.command != kRequest531) return {};
            Message a;
            a.command = kAnswer531;
            a.payload = U32Payload({code});
            return {a};
        });
    }

    BinaryRequestTimings timings;
    CONFIG_INFO request;
};

TEST_F(BinaryRequestTest, BodyGoesOutAsItsFirst64BytesAndTheAnswerCodeComesBack) {
    // Device code 0 yields result 0, and device code 5 yields -1.
    const struct {
        std::uint32_t answer;
        int result;
    } cases[] = {{0, 0}, {5, -1}};
    for (const auto& c : cases) {
        ScriptedWireDevice device;
        answerWith(device, c.answer);
        // The body is 83 bytes, more than the 64 that are sent.
        const std::string body = "qr:" + std::string(80, 'x');  // longer than 64 bytes
        job("127.0.0.1", "127.0.0.1", device.port(), body);
        EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), c.result);
        const auto sent = device.received();
        ASSERT_EQ(sent.size(), 1u) << "no log-in, only the request";
        EXPECT_EQ(sent[0].command, kRequest531);
        // 68 bytes make up a 4-byte length field holding 64, followed by the first 64 body bytes.
        ASSERT_EQ(sent[0].payload.size(), 68u);
        EXPECT_EQ(qyn::test::GetU32(sent[0].payload, 0), 64u);
        EXPECT_EQ(std::string(sent[0].payload.begin() + 4, sent[0].payload.end()),
                  body.substr(0, 64));
    }
    // A short body is zero-filled.
    ScriptedWireDevice device;
    answerWith(device, 0);
    job("127.0.0.1", "127.0.0.1", device.port(), "ab");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 0);
    ASSERT_EQ(device.received().size(), 1u);
    const auto payload = device.received()[0].payload;
    ASSERT_EQ(payload.size(), 68u);
    EXPECT_EQ(payload[4], 'a');
    EXPECT_EQ(payload[5], 'b');
    // "ab" fills bytes 4 and 5, and the remaining 62 bytes must be zero.
    for (std::size_t i = 6; i < payload.size(); ++i) EXPECT_EQ(payload[i], 0) << i;
    EXPECT_EQ(g_events.load(), 0) << "no events without a log-in";
}

TEST_F(BinaryRequestTest, NoConnectionOnThePreferredAddressEndsWith400) {
    ScriptedWireDevice device;  // on 127.0.0.1 only: 127.0.0.2 refuses the port
    answerWith(device, 0);
    job("127.0.0.2", "127.0.0.1", device.port(), "x");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 400);
    job("0.0.0.0", "127.0.0.1", device.port(), "x");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 400);
    // The device takes one connection only: the request that reaches it now
    // shows that the calls before did not fall back to its address.
    job("127.0.0.1", "127.0.0.2", device.port(), "x");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 0);
    EXPECT_EQ(device.receivedWith(kRequest531).size(), 1u);
}

TEST_F(BinaryRequestTest, NoGreetingOnThePreferredAddressMovesToTheAddress) {
    ScriptedWireDevice device;
    answerWith(device, 0);
    // Takes connections on the same port at 127.0.0.2 and never greets.
    qyn::UniqueFd silent = qyn::test::BoundSocket(SOCK_STREAM, "127.0.0.2", device.port());
    ASSERT_TRUE(silent);
    ASSERT_EQ(::listen(silent.get(), 4), 0);
    job("127.0.0.2", "127.0.0.1", device.port(), "x");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 0);
    EXPECT_EQ(device.receivedWith(kRequest531).size(), 1u);
    // Neither greets: 400.
    qyn::UniqueFd silent2 = qyn::test::BoundSocket(SOCK_STREAM, "127.0.0.3", device.port());
    ASSERT_TRUE(silent2);
    ASSERT_EQ(::listen(silent2.get(), 4), 0);
    job("127.0.0.2", "127.0.0.3", device.port(), "x");
    // Shortening the fallback greeting wait keeps the second silent peer from holding the test for
    // 2000 ms; with both silent the result is 400.
    timings.greetingMs = 300;
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 400);
}

TEST_F(BinaryRequestTest, AGreetingTheConnectionRefusesEndsWith400) {
    GreetingOptions greeting;
    // A greeting with version 2 is refused by the client, so the result is 400 and the device
    // receives no request.
    greeting.version = 2;
    ScriptedWireDevice device(greeting);
    answerWith(device, 0);
    job("127.0.0.1", "127.0.0.1", device.port(), "x");
    EXPECT_EQ(qyn::sendBinaryRequest(request, &countEvent, nullptr, timings), 400);
    EXPECT_TRUE(device.received().empty());
}

}  // namespace
