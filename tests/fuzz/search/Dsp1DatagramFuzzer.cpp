// Any datagram: parsed, and when it passes, its signature checked and a
// sealed body opened with a fixed key.
#include <cstddef>
#include <cstdint>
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
    qyn::dsp1::VerifySignature(m);
    if (m.hasSealed) {
        qyn::dsp1::Key priv{};
        priv[0] = 1;
        std::string doc;
        qyn::dsp1::OpenSealed(m, priv, doc);
    }
    return 0;
}
