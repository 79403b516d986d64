// A scripted device on a loopback port for the connection tests: it sends a
// greeting, answers the log-in, records every message the client sends and
// answers each through a handler the test sets. Packing is written out here,
// apart from the client's own codec.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testdev {

using Bytes = std::vector<std::uint8_t>;

inline void PutU32(Bytes& b, std::size_t off, std::uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline std::uint32_t GetU32(const Bytes& b, std::size_t off) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(b[off + i]) << (8 * i);
    return v;
}

struct Message {
    std::uint32_t command = 0;
    std::uint32_t status = 0;
    Bytes payload;
};

inline Bytes Encode(const Message& m) {
    Bytes b(16);
    PutU32(b, 0, m.command);
    PutU32(b, 4, m.status);
    PutU32(b, 8, 0);
    PutU32(b, 12, static_cast<std::uint32_t>(m.payload.size()));
    b.insert(b.end(), m.payload.begin(), m.payload.end());
    return b;
}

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

class ScriptedDevice {
public:
    // Answers for one message from the client; the default answers the
    // log-in and nothing else.
    using Handler = std::function<std::vector<Message>(const Message&)>;

    explicit ScriptedDevice(GreetingOptions greeting = {}) : greeting_(greeting) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listen_, 4) != 0) {
            throw std::runtime_error("listen");
        }
        socklen_t len = sizeof a;
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Run(); });
    }
    ~ScriptedDevice() {
        stop_ = true;
        thread_.join();
        if (conn_ >= 0) ::close(conn_);
        ::close(listen_);
    }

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
        SendFrame(Encode(m));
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
        return changed_.wait_for(g, std::chrono::milliseconds(ms), [&] {
            std::size_t c = 0;
            for (auto& m : received_) c += m.command == command;
            return c >= n;
        });
    }
    void closeLink() { closeRequested_ = true; }

private:
    void SendFrame(const Bytes& body) {
        if (conn_ < 0) return;
        Bytes f = {'1', '1', '1', '1'};
        Bytes len;
        PutU32(len, 0, static_cast<std::uint32_t>(body.size()));
        f.insert(f.end(), len.begin(), len.end());
        f.insert(f.end(), body.begin(), body.end());
        std::size_t off = 0;
        while (off < f.size()) {
            const ssize_t n = ::send(conn_, f.data() + off, f.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }

    bool ReadExact(std::uint8_t* p, std::size_t n) {
        std::size_t got = 0;
        while (got < n) {
            if (stop_ || closeRequested_) return false;
            pollfd pf{conn_, POLLIN, 0};
            if (::poll(&pf, 1, 20) <= 0) continue;
            const ssize_t r = ::recv(conn_, p + got, n - got, 0);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }

    void Run() {
        while (!stop_) {
            pollfd pf{listen_, POLLIN, 0};
            if (::poll(&pf, 1, 20) > 0) break;
        }
        if (stop_) return;
        {
            std::lock_guard g(sendMutex_);
            conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            Bytes greet(64, 0);
            PutU32(greet, 0, 0x5A5A0001);
            PutU32(greet, 4, 0x100);
            PutU32(greet, 8, 0x1234);
            PutU32(greet, 12, greeting_.version);
            greet[44] = 1;
            greet[45] = static_cast<std::uint8_t>(greeting_.nonce);
            greet[46] = static_cast<std::uint8_t>(greeting_.nonce >> 8);
            greet[47] = static_cast<std::uint8_t>(greeting_.nonce >> 16);
            greet[52] = greeting_.secureMode;
            ::send(conn_, greet.data(), greet.size(), MSG_NOSIGNAL);
        }
        while (!stop_) {
            std::uint8_t head[8];
            if (!ReadExact(head, 8)) break;
            const std::uint32_t len = GetU32(Bytes(head, head + 8), 4);
            if (len == 0) continue;  // keepalive
            Bytes body(len);
            if (!ReadExact(body.data(), len)) break;
            Message m;
            m.command = GetU32(body, 0);
            m.status = GetU32(body, 4);
            m.payload.assign(body.begin() + 16, body.end());
            Handler h;
            {
                std::lock_guard g(mutex_);
                received_.push_back(m);
                h = handler_;
            }
            changed_.notify_all();
            std::vector<Message> answers;
            if (m.command == 0x101) {
                answers.push_back(LoginAnswer());
            } else if (h) {
                answers = h(m);
            }
            std::lock_guard g(sendMutex_);
            for (auto& a : answers) SendFrame(Encode(a));
        }
        std::lock_guard g(sendMutex_);
        if (conn_ >= 0) {
            ::shutdown(conn_, SHUT_RDWR);
        }
    }

    Message LoginAnswer() {
        Message a;
        if (dvr_) {
            a.command = loginFailure_ != 0 ? 0x10002 : 0x10001;
            a.payload = U32Payload({loginFailure_});
            return a;
        }
        if (loginFailure_ != 0) {
            a.command = 0x1000102;
            a.payload = U32Payload({loginFailure_});
            return a;
        }
        a.command = 0x1000101;
        a.payload.assign(100, 0);
        PutU32(a.payload, 0x24, 8000);  // audio value: the width of audio frames
        PutU32(a.payload, 0x2C, 0x05010203);
        return a;
    }

    GreetingOptions greeting_;
    int listen_ = -1;
    int conn_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closeRequested_{false};
    std::atomic<std::uint32_t> loginFailure_{0};
    std::atomic<bool> dvr_{false};
    std::mutex mutex_;
    std::mutex sendMutex_;
    std::condition_variable changed_;
    std::vector<Message> received_;
    Handler handler_;
    std::thread thread_;
};

}  // namespace testdev
