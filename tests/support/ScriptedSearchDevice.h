// A device played by the test: one UDP socket on a loopback address that
// receives what the library sends and answers as the test says.
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/search/Dsp1Codec.h"
#include "platform/search/Dsp1Seal.h"

namespace qyn::test {

class ScriptedDevice {
public:
    explicit ScriptedDevice(const dsp1::Mac& mac, const char* bindAddr = "127.0.0.1") : mac_(mac) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, bindAddr, &a.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        dsp1::GenerateKeyPair(priv_, pub_);
    }
    ~ScriptedDevice() { ::close(fd_); }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_; }
    const dsp1::Mac& mac() const { return mac_; }
    const dsp1::Key& privateKey() const { return priv_; }
    const dsp1::Key& publicKey() const { return pub_; }

    // The next valid datagram within the time, false on time-out.
    bool Receive(dsp1::Message& m, sockaddr_in& from, int timeoutMs = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
            uint8_t buf[65536];
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0 && dsp1::ParseDatagram({buf, static_cast<size_t>(n)}, m) == dsp1::kOk) {
                return true;
            }
        }
    }
    // Waits for a datagram of one type, skipping others.
    bool ReceiveType(uint8_t type, dsp1::Message& m, sockaddr_in& from, int timeoutMs = 3000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Receive(m, from, static_cast<int>(left.count()))) {
                return false;
            }
            if (m.header.type == type) return true;
        }
    }
    void Send(const std::vector<uint8_t>& d, const sockaddr_in& to) {
        ::sendto(fd_, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    std::vector<uint8_t> Answer(uint32_t id, const std::string& xml, bool withKey = true) {
        return dsp1::BuildDatagram(dsp1::kAnswer, id, mac_, 0, xml, withKey ? &pub_ : nullptr);
    }
    std::vector<uint8_t> Notify(const std::string& xml) {
        return dsp1::BuildDatagram(dsp1::kNotify, 0, mac_, 0, xml, &pub_);
    }

private:
    dsp1::Mac mac_;
    int fd_ = -1;
    uint16_t port_ = 0;
    dsp1::Key priv_{}, pub_{};
};

inline sockaddr_in Loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace qyn::test
