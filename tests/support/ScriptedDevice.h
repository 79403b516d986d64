// A scripted device of the binary protocol on a loopback port for the
// connection tests: it sends a greeting, answers the log-in, records every
// message the client sends and answers each through a handler the test sets.
// Packing comes from support/Framing.h, apart from the client's own codec.
#pragma once

#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "support/Eventually.h"
#include "support/Framing.h"
#include "support/LoopbackPeer.h"

namespace qyn::test {

inline Bytes U32Payload(std::initializer_list<std::uint32_t> words) {
    Bytes b;
    std::size_t off = 0;
    for (auto w : words) {
        PutU32(b, off, w);
        off += 4;
    }
    return b;
}

// A live frame message payload: the 40-byte header and the data.
inline Bytes FramePayload(std::uint8_t kind, std::uint8_t key, const Bytes& data,
                          std::uint32_t announced = UINT32_MAX) {
    Bytes b(40, 0);
    b[0] = kind;
    b[1] = 1;  // codec
    b[2] = 7;  // stream value
    b[3] = key;
    PutU32(b, 8, 1920);
    PutU32(b, 12, 1080);
    PutU32(b, 16, 3000000);  // time stamp, low word
    PutU32(b, 24, 11);
    PutU32(b, 28, 22);
    PutU32(b, 32, announced == UINT32_MAX ? static_cast<std::uint32_t>(data.size()) : announced);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

struct GreetingOptions {
    std::uint32_t version = 3;
    std::uint8_t secureMode = 0;
    std::uint32_t nonce = 0x0A1B2C;
};

class ScriptedWireDevice {
public:
    using Message = WireMessage;
    // Answers for one message from the client; the default answers the
    // log-in and nothing else.
    using Handler = std::function<std::vector<Message>(const Message&)>;

    explicit ScriptedWireDevice(GreetingOptions greeting = {})
        : greeting_(greeting), listen_(BoundSocket(SOCK_STREAM)), wake_(::eventfd(0, EFD_CLOEXEC)) {
        if (!wake_ || ::listen(listen_.get(), 4) != 0) throw std::runtime_error("listen");
        port_ = LocalPort(listen_.get());
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedWireDevice() {
        Wake();
        thread_.join();
    }
    ScriptedWireDevice(const ScriptedWireDevice&) = delete;
    ScriptedWireDevice& operator=(const ScriptedWireDevice&) = delete;

    std::uint16_t port() const { return port_; }
    void setHandler(Handler h) {
        std::lock_guard g(mutex_);
        handler_ = std::move(h);
    }
    void setLoginFailure(std::uint32_t code) { loginFailure_ = code; }
    // Answer the log-in as a DVR does (0x10001).
    void setDvr(bool dvr) { dvr_ = dvr; }

    // Sends a message to the client now (a push).
    void push(const Message& m) {
        std::lock_guard g(sendMutex_);
        SendFrame(m);
    }

    // Messages the client sent, keepalives excluded, in order.
    std::vector<Message> received() {
        std::lock_guard g(mutex_);
        return received_;
    }
    std::vector<Message> receivedWith(std::uint32_t command) {
        std::vector<Message> out;
        for (auto& m : received()) {
            if (m.command == command) out.push_back(m);
        }
        return out;
    }
    // Waits until n messages with the command have come.
    bool waitFor(std::uint32_t command, std::size_t n = 1, int ms = 5000) {
        std::unique_lock g(mutex_);
        return qyntest::Eventually(
            changed_, g,
            [&] {
                std::size_t c = 0;
                for (auto& m : received_) c += m.command == command;
                return c >= n;
            },
            std::chrono::milliseconds(ms));
    }
    // Ends the link: the device stops reading and shuts the connection down.
    void closeLink() { Wake(); }

private:
    static constexpr std::uint32_t kMaxRequest = 64u << 20;

    // The reader blocks on the link and on wake_; once wake_ is readable it
    // stops for good (closeLink and the destructor).
    void Wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake_.get(), &one, sizeof one);
    }

    // Under sendMutex_.
    void SendFrame(const Message& m) {
        if (conn_) SendAll(conn_.get(), FrameMessage(m));
    }

    bool ReadExact(std::span<std::uint8_t> out) {
        return qyn::test::ReadExact(conn_.get(), out, Deadline::Never(), wake_.get()) ==
               ReadEnd::kComplete;
    }

    Bytes Greeting() const {
        Bytes greet(kGreetingSize, 0);
        PutU32(greet, 0, 0x5A5A0001);  // headFlag
        PutU32(greet, 4, 0x100);       // deviceType
        PutU32(greet, 8, 0x1234);      // productType
        PutU32(greet, 12, greeting_.version);
        greet[44] = 1;  // loginEncrypt
        greet[45] = static_cast<std::uint8_t>(greeting_.nonce);
        greet[46] = static_cast<std::uint8_t>(greeting_.nonce >> 8);
        greet[47] = static_cast<std::uint8_t>(greeting_.nonce >> 16);
        greet[52] = greeting_.secureMode;
        return greet;
    }

    void Run() {
        pollfd p[2] = {{listen_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        while (::poll(p, 2, -1) < 0 && errno == EINTR) {
        }
        if (p[1].revents & POLLIN) return;
        {
            std::lock_guard g(sendMutex_);
            conn_.reset(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (conn_) SendAll(conn_.get(), Greeting());
        }
        while (conn_) {
            std::uint8_t head[kFrameHeaderSize];
            if (!ReadExact(head)) break;
            const auto len = ParseFrameHeader(head);
            // Not a frame, or more than any request carries: the client is
            // out of step, and the link ends.
            if (!len || *len > kMaxRequest) break;
            if (*len == 0) continue;  // keepalive
            Bytes body(*len);
            if (!ReadExact(body)) break;
            Message m;
            m.command = GetU32(body, 0);
            m.status = GetU32(body, 4);
            m.payload.assign(body.begin() + std::min(body.size(), kMessageHeaderSize), body.end());
            Handler h;
            {
                std::lock_guard g(mutex_);
                received_.push_back(m);
                h = handler_;
            }
            changed_.notify_all();
            std::vector<Message> answers;
            if (m.command == kCmdLogin) {
                answers.push_back(LoginAnswer());
            } else if (h) {
                answers = h(m);
            }
            std::lock_guard g(sendMutex_);
            for (auto& a : answers) SendFrame(a);
        }
        std::lock_guard g(sendMutex_);
        if (conn_) ::shutdown(conn_.get(), SHUT_RDWR);
    }

    Message LoginAnswer() {
        Message a;
        if (dvr_) {
            a.command = loginFailure_ != 0 ? kCmdDvrLoginFailed : kCmdDvrLoginOk;
            a.payload = U32Payload({loginFailure_});
            return a;
        }
        if (loginFailure_ != 0) {
            a.command = kCmdLoginFailed;
            a.payload = U32Payload({loginFailure_});
            return a;
        }
        a.command = kCmdLoginOk;
        a.payload.assign(100, 0);
        PutU32(a.payload, 0x24, 8000);  // audio value: the width of audio frames
        PutU32(a.payload, 0x2C, 0x05010203);
        return a;
    }

    GreetingOptions greeting_;
    qyn::UniqueFd listen_;
    qyn::UniqueFd wake_;
    qyn::UniqueFd conn_;
    std::uint16_t port_ = 0;
    std::atomic<std::uint32_t> loginFailure_{0};
    std::atomic<bool> dvr_{false};
    std::mutex mutex_;
    std::mutex sendMutex_;
    std::condition_variable changed_;
    std::vector<Message> received_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace qyn::test

// The names the connection tests know this peer by.
namespace testdev {
using qyn::test::Bytes;
using qyn::test::FramePayload;
using qyn::test::GetU32;
using qyn::test::GreetingOptions;
using qyn::test::PutU32;
using qyn::test::U32Payload;
using Message = qyn::test::WireMessage;
using ScriptedDevice = qyn::test::ScriptedWireDevice;
inline Bytes Encode(const Message& m) {
    return qyn::test::EncodeMessage(m);
}
}  // namespace testdev
