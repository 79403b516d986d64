// A test device's Ed25519 identity and the signing of what it sends (ANSWER,
// NOTIFY, BYE, ACK): T6 with the boot number and sequence (not in an ACK),
// T4 with the public key, an ACK's T7 when its request's ACK key is given
// (HMAC-SHA256 over the header, final body length, and the body before T7),
// then last T5 over the header and the body before T5. Copies are the same device: they share the
// boot number and the sequence. Straight over OpenSSL, apart from the client's and the emulator's
// code.
#pragma once

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "support/Framing.h"

namespace qyn::test {

constexpr std::uint16_t kTlvIdentity = 4;
constexpr std::uint16_t kTlvSignature = 5;
constexpr std::uint16_t kTlvFreshness = 6;

class Dsp1Identity {
public:
    using Raw = std::array<std::uint8_t, 32>;

    // HMAC-SHA256 of an ACK's header and TLVs before T7, under its request's
    // ACK key.
    static Raw Proof(const Raw& ackKey, std::span<const std::uint8_t> proved) {
        Raw out{};
        size_t len = 0;
        if (EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, ackKey.data(), ackKey.size(),
                      proved.data(), proved.size(), out.data(), out.size(), &len) == nullptr ||
            len != out.size()) {
            throw std::runtime_error("HMAC-SHA256");
        }
        return out;
    }

    // A fresh identity.
    Dsp1Identity() {
        Raw seed{};
        if (RAND_bytes(seed.data(), static_cast<int>(seed.size())) != 1) {
            throw std::runtime_error("random");
        }
        Load(seed);
    }
    explicit Dsp1Identity(const Raw& privateKey) { Load(privateKey); }
    explicit Dsp1Identity(std::span<const std::uint8_t> privateKey) {
        if (privateKey.size() != 32) throw std::runtime_error("Ed25519 key size");
        Raw raw{};
        std::copy(privateKey.begin(), privateKey.end(), raw.begin());
        Load(raw);
    }

    const Raw& publicKey() const { return public_; }

    // A restart of the device: the next boot number, the sequence from 1.
    void Reboot() {
        std::lock_guard<std::mutex> lock(fresh_->mutex);
        ++fresh_->boot;
        fresh_->sequence = 0;
    }
    std::uint32_t boot() const {
        std::lock_guard<std::mutex> lock(fresh_->mutex);
        return fresh_->boot;
    }

    // The T4 key of a datagram whose last TLV is a T5 that verifies under it.
    static std::optional<Raw> Verify(std::span<const std::uint8_t> d) {
        const auto h = ParseDsp1Header(d);
        if (!h || h->bodyLength != d.size() - kDsp1HeaderSize) return std::nullopt;
        const auto tlvs = SplitTlvs(d.subspan(kDsp1HeaderSize));
        if (!tlvs || tlvs->empty() || tlvs->back().type != kTlvSignature ||
            tlvs->back().value.size() != 64) {
            return std::nullopt;
        }
        std::optional<Raw> identity;
        for (const auto& t : *tlvs) {
            if (t.type == kTlvIdentity && t.value.size() == 32) {
                identity.emplace();
                std::copy(t.value.begin(), t.value.end(), identity->begin());
            }
        }
        if (!identity || WeakKey(*identity) || !ReducedScalar(tlvs->back().value.subspan(32))) {
            return std::nullopt;
        }
        std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
            EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, identity->data(), 32),
            &EVP_PKEY_free);
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        const auto sig = tlvs->back().value;
        const std::size_t signedLength = d.size() - 6 - 64;
        if (!key || !ctx ||
            EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
            EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), d.data(), signedLength) != 1) {
            return std::nullopt;
        }
        return identity;
    }

    // The datagram with body, T6 (ANSWER, NOTIFY, BYE: this start's boot
    // number, the next sequence), T4 and T5.
    Bytes Sign(Dsp1Header h, Bytes body) const {
        std::uint32_t boot = 0, sequence = 0;
        {
            std::lock_guard<std::mutex> lock(fresh_->mutex);
            boot = fresh_->boot;
            sequence = ++fresh_->sequence;
        }
        return Sign(h, std::move(body), boot, sequence);
    }
    // An ACK proved with its request's ACK key.
    Bytes SignAck(Dsp1Header h, Bytes body, const Raw& ackKey) const {
        return Sign(h, std::move(body), 0, 0, &ackKey);
    }
    // The same with a given T6 pair (ignored for an ACK).
    Bytes Sign(Dsp1Header h, Bytes body, std::uint32_t boot, std::uint32_t sequence,
               const Raw* ackKey = nullptr) const {
        if (h.type == kDsp1Answer || h.type == kDsp1Notify || h.type == kDsp1Bye) {
            Bytes pair(8);
            for (int i = 0; i < 4; ++i) {
                pair[i] = static_cast<std::uint8_t>(boot >> (8 * i));
                pair[4 + i] = static_cast<std::uint8_t>(sequence >> (8 * i));
            }
            AppendTlv(body, kTlvFreshness, pair);
        }
        AppendTlv(body, kTlvIdentity, public_);
        h.bodyLength = static_cast<std::uint32_t>(body.size() + (ackKey ? 6 + 32 : 0) + 6 + 64);
        Bytes d = Concat({EncodeDsp1Header(h), body});
        if (ackKey != nullptr) AppendTlv(d, kTlvAckProof, Proof(*ackKey, d));
        std::array<std::uint8_t, 64> sig{};
        size_t len = sig.size();
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    &EVP_MD_CTX_free);
        if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), sig.data(), &len, d.data(), d.size()) != 1) {
            throw std::runtime_error("Ed25519 signature");
        }
        AppendTlv(d, kTlvSignature, sig);
        return d;
    }

private:
    // Big-endian reading of a little-endian 32-byte number against another.
    static bool Below(std::span<const std::uint8_t> a, const Raw& b) {
        for (int i = 31; i >= 0; --i) {
            if (a[i] != b[i]) return a[i] < b[i];
        }
        return false;
    }
    static Raw Hex(const char* hex) {
        Raw out{};
        for (std::size_t i = 0; i < out.size(); ++i) {
            out[i] =
                static_cast<std::uint8_t>(std::stoul(std::string(hex + 2 * i, 2), nullptr, 16));
        }
        return out;
    }
    // A key that verifies what nobody signed: y not below 2^255 - 19, or the
    // y of one of the eight points of small order.
    static bool WeakKey(const Raw& key) {
        Raw y = key;
        y[31] &= 0x7f;
        if (!Below(y, Hex("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"))) {
            return true;
        }
        for (const char* small :
             {"0000000000000000000000000000000000000000000000000000000000000000",
              "0100000000000000000000000000000000000000000000000000000000000000",
              "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
              "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
              "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"}) {
            if (y == Hex(small)) return true;
        }
        return false;
    }
    // S below the group order.
    static bool ReducedScalar(std::span<const std::uint8_t> s) {
        return Below(s, Hex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010"));
    }

    void Load(const Raw& privateKey) {
        key_.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, privateKey.data(),
                                                privateKey.size()),
                   &EVP_PKEY_free);
        size_t len = public_.size();
        if (!key_ || EVP_PKEY_get_raw_public_key(key_.get(), public_.data(), &len) != 1) {
            throw std::runtime_error("Ed25519 key");
        }
    }

    struct Freshness {
        std::mutex mutex;
        std::uint32_t boot = 1;
        std::uint32_t sequence = 0;
    };
    std::shared_ptr<EVP_PKEY> key_{nullptr, &EVP_PKEY_free};
    Raw public_{};
    std::shared_ptr<Freshness> fresh_ = std::make_shared<Freshness>();
};

}  // namespace qyn::test
