// A device played by the test: one UDP socket on a loopback address that
// receives what the search library sends and answers as the test says.
// Datagrams are checked and built by support/Framing.h, not by the library's
// own codec, and signed by the device's identity (support/Dsp1Identity.h);
// they are handed over in the library's record so that the tests can open
// sealed bodies with it. A request sealed to this device's key that it
// receives gives the key its ACK is proved with, as on a real device; an
// ACK to a request it could not open goes without proof.
#pragma once

#include <openssl/evp.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "findra/Dsp1Codec.h"
#include "findra/Dsp1Seal.h"  // the tests open sealed bodies with it
#include "support/Dsp1Identity.h"
#include "support/Framing.h"
#include "support/LoopbackPeer.h"

namespace qyn::test {

class ScriptedSearchDevice {
public:
    // A device of its own identity, or of the given one (the same device at
    // a second address).
    explicit ScriptedSearchDevice(const dsp1::Mac& mac, const char* bindAddr = "127.0.0.1",
                                  const Dsp1Identity& identity = Dsp1Identity())
        : mac_(mac),
          identity_(identity),
          fd_(BoundSocket(SOCK_DGRAM, bindAddr)),
          port_(LocalPort(fd_.get())) {
        MakeKeyPair();
    }
    ScriptedSearchDevice(const ScriptedSearchDevice&) = delete;
    ScriptedSearchDevice& operator=(const ScriptedSearchDevice&) = delete;

    uint16_t port() const { return port_; }
    int fd() const { return fd_.get(); }
    const dsp1::Mac& mac() const { return mac_; }
    const dsp1::Key& privateKey() const { return priv_; }
    const dsp1::Key& publicKey() const { return pub_; }
    const Dsp1Identity& identity() const { return identity_; }

    // The next valid datagram within the time, false on time-out.
    bool Receive(dsp1::Message& m, sockaddr_in& from, int timeoutMs = 3000) {
        const Deadline deadline = Deadline::In(timeoutMs);
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, deadline.PollMs()) <= 0) return false;
            uint8_t buf[65536];
            socklen_t len = sizeof from;
            const ssize_t n =
                ::recvfrom(fd_.get(), buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n > 0 && Parse({buf, static_cast<size_t>(n)}, m)) {
                Hear(m);
                return true;
            }
        }
    }
    // Waits for a datagram of one type, skipping others.
    bool ReceiveType(uint8_t type, dsp1::Message& m, sockaddr_in& from, int timeoutMs = 3000) {
        const Deadline deadline = Deadline::In(timeoutMs);
        for (;;) {
            if (deadline.Passed() || !Receive(m, from, deadline.PollMs())) return false;
            if (m.header.type == type) return true;
        }
    }
    void Send(const std::vector<uint8_t>& d, const sockaddr_in& to) {
        ::sendto(fd_.get(), d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                 sizeof to);
    }
    // ANSWER echoes the probe's request id; T1, then T2 unless withKey is false.
    std::vector<uint8_t> Answer(uint32_t id, const std::string& xml, bool withKey = true) {
        Bytes body;
        if (!xml.empty()) AppendTlv(body, kTlvXml, xml);
        if (withKey) AppendTlv(body, kTlvKey, pub_);
        return identity_.Sign({.type = kDsp1Answer, .requestId = id, .mac = mac_}, body);
    }
    // NOTIFY with T1 and T2 (this device's key, or the one given), for its
    // own MAC or another.
    std::vector<uint8_t> Notify(const std::string& xml, const dsp1::Key* key = nullptr,
                                const dsp1::Mac* mac = nullptr) {
        Bytes body;
        AppendTlv(body, kTlvXml, xml);
        AppendTlv(body, kTlvKey, key != nullptr ? *key : pub_);
        return identity_.Sign({.type = kDsp1Notify, .mac = mac != nullptr ? *mac : mac_}, body);
    }
    std::vector<uint8_t> Bye(const std::string& xml = {}) {
        Bytes body;
        if (!xml.empty()) AppendTlv(body, kTlvXml, xml);
        return identity_.Sign({.type = kDsp1Bye, .mac = mac_}, body);
    }
    // Proved when this device opened the request with that id.
    std::vector<uint8_t> Ack(uint32_t id, int32_t result = 0, const dsp1::Mac* mac = nullptr) {
        const Dsp1Header h{.type = kDsp1Ack,
                           .requestId = id,
                           .mac = mac != nullptr ? *mac : mac_,
                           .result = result};
        std::optional<dsp1::AckKey> key;
        {
            std::lock_guard<std::mutex> lock(keysMutex_);
            for (const auto& [keyId, k] : ackKeys_) {
                if (keyId == id) key = k;
            }
        }
        return key ? identity_.SignAck(h, {}, *key) : identity_.Sign(h, {});
    }
    // Whether this device opened a request with that id.
    bool Opened(uint32_t id) const {
        std::lock_guard<std::mutex> lock(keysMutex_);
        for (const auto& entry : ackKeys_) {
            if (entry.first == id) return true;
        }
        return false;
    }

    // The device hears a request that another socket of the test received
    // (the device at its new address): a request it can open gives the key
    // its ACK is proved with. Receive does so itself.
    void Hear(const dsp1::Message& m) {
        if (!m.hasSealed || m.header.mac != mac_) return;
        dsp1::AckKey key{};
        std::string doc;
        if (!dsp1::OpenSealed(m, priv_, doc, &key)) return;
        std::lock_guard<std::mutex> lock(keysMutex_);
        if (ackKeys_.size() >= kAckKeysKept) ackKeys_.pop_front();
        ackKeys_.emplace_back(m.header.requestId, key);
    }

private:
    static constexpr size_t kAckKeysKept = 64;

    static bool Parse(std::span<const uint8_t> d, dsp1::Message& out) {
        const auto p = ParseDsp1Message(d);
        if (!p) return false;
        dsp1::Message m;
        m.header.type = p->header.type;
        m.header.flags = p->header.flags;
        m.header.requestId = p->header.requestId;
        m.header.mac = p->header.mac;
        m.header.bodyLength = p->header.bodyLength;
        m.header.result = p->header.result;
        std::copy(p->rawHeader.begin(), p->rawHeader.end(), m.rawHeader.begin());
        m.hasXml = p->xml.has_value();
        m.xml = p->xml.value_or("");
        m.hasKey = p->key.has_value();
        if (p->key) std::copy(p->key->begin(), p->key->end(), m.deviceKey.begin());
        m.hasSealed = p->sealed.has_value();
        m.sealed = p->sealed.value_or(Bytes{});
        out = std::move(m);
        return true;
    }

    // A fresh X25519 pair, as a device makes at each start.
    void MakeKeyPair() {
        using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
        Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
        size_t privLen = priv_.size(), pubLen = pub_.size();
        if (!key || EVP_PKEY_get_raw_private_key(key.get(), priv_.data(), &privLen) != 1 ||
            EVP_PKEY_get_raw_public_key(key.get(), pub_.data(), &pubLen) != 1 ||
            privLen != priv_.size() || pubLen != pub_.size()) {
            throw std::runtime_error("X25519 key");
        }
    }

    dsp1::Mac mac_;
    Dsp1Identity identity_;
    qyn::UniqueFd fd_;
    uint16_t port_ = 0;
    dsp1::Key priv_{}, pub_{};
    mutable std::mutex keysMutex_;
    std::deque<std::pair<uint32_t, dsp1::AckKey>> ackKeys_;  // by request id, the latest last
};

// The name the search tests know this peer by.
using ScriptedDevice = ScriptedSearchDevice;

}  // namespace qyn::test
