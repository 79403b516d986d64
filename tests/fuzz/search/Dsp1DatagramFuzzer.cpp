// Any datagram: parsed, and when it passes, its freshness pair read back
// from the bytes, its signature checked and a sealed body opened with a
// fixed key.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "findra/Dsp1Codec.h"
#include "findra/Dsp1Seal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qyn::dsp1::Message m;
    if (qyn::dsp1::ParseDatagram({data, size}, m) != qyn::dsp1::kOk) return 0;
    if (m.header.bodyLength + qyn::dsp1::kHeaderSize != size) __builtin_trap();
    if (m.hasSignature && m.signedPart.size() + 6 + qyn::dsp1::kSignatureSize > size) {
        __builtin_trap();
    }
    // What a device sends carries its freshness pair, and the pair read is
    // the one in the bytes.
    if (qyn::dsp1::IsFreshnessSent(m.header.type) && !m.hasFreshness) __builtin_trap();
    if (m.hasFreshness) {
        bool found = false;
        for (size_t at = qyn::dsp1::kHeaderSize; at + 14 <= size;) {
            const uint16_t type = static_cast<uint16_t>(data[at] | data[at + 1] << 8);
            const uint32_t len = static_cast<uint32_t>(data[at + 2]) |
                                 static_cast<uint32_t>(data[at + 3]) << 8 |
                                 static_cast<uint32_t>(data[at + 4]) << 16 |
                                 static_cast<uint32_t>(data[at + 5]) << 24;
            if (type == qyn::dsp1::kTlvFreshness && len == 8) {
                const uint8_t* v = data + at + 6;
                const uint32_t boot = static_cast<uint32_t>(v[0]) | v[1] << 8 | v[2] << 16 |
                                      static_cast<uint32_t>(v[3]) << 24;
                const uint32_t sequence = static_cast<uint32_t>(v[4]) | v[5] << 8 | v[6] << 16 |
                                          static_cast<uint32_t>(v[7]) << 24;
                if (boot != m.boot || sequence != m.sequence) __builtin_trap();
                found = true;
                break;
            }
            if (len > size - at - 6) break;
            at += 6 + len;
        }
        if (!found) __builtin_trap();
        // A pair is never newer than itself.
        if (qyn::dsp1::Newer(m.boot, m.sequence, m.boot, m.sequence)) __builtin_trap();
    }
    // A key that verifies anything is refused whatever the signature says.
    const bool verified = qyn::dsp1::VerifySignature(m);
    if (verified && !qyn::dsp1::UsableIdentity(m.identity)) __builtin_trap();
    if (m.hasSealed) {
        qyn::dsp1::Key priv{};
        priv[0] = 1;
        std::string doc;
        // The fuzzer looks for faults in the opening, not for its answer.
        (void)qyn::dsp1::OpenSealed(m, priv, doc);
    }
    // T7 covers the header and the body before it, as received.
    if (m.hasProof) {
        if (m.provedPart.size() < qyn::dsp1::kHeaderSize || m.provedPart.size() > size ||
            std::memcmp(m.provedPart.data(), data, m.provedPart.size()) != 0) {
            __builtin_trap();
        }
        qyn::dsp1::AckKey key{};
        (void)qyn::dsp1::VerifyAck(m, key);
    }
    return 0;
}
