// Stored texts (settings values) reach the Base64 decoders; none of them may
// read or write out of bounds, and whatever is encoded must decode back.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/text/Base64.h"
#include "foundation/text/Base64Coder.h"
#include "foundation/text/Base64Encoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const bool lines : {false, true}) {
        const auto decoded = qyn::Base64Decode(text, lines);
        if (decoded && decoded->size() > size) std::abort();
        std::string out;
        // The fuzzer looks for faults in the decoder, not for its answer.
        (void)Base64Decode(std::string(text), out, !lines);

        const std::string encoded = qyn::Base64Encode({data, size}, lines);
        const auto back = qyn::Base64Decode(encoded, lines);
        if (!back || *back != std::vector<uint8_t>(data, data + size)) std::abort();
    }

    CBase64Coder coder;
    std::vector<uint8_t> plain(size / 4 * 3 + 4);
    const int n = coder.Decode(text, plain);
    if (n < 0 || static_cast<size_t>(n) >= plain.size() || plain[static_cast<size_t>(n)] != 0) {
        std::abort();
    }

    std::vector<char> refs(size * 16 + 16, '\0');
    if (coder.Utf8ToReferences(refs, text, "&#", ";") == nullptr) std::abort();

    std::vector<char> tight(8, '\0');
    coder.Utf8ToReferences(tight, text, "&#", ";");
    if (tight.back() != '\0' &&
        std::string_view(tight.data(), tight.size()).find('\0') == std::string_view::npos) {
        std::abort();
    }

    CBase64Encoder encoder;
    encoder.SetLineLength(1 + static_cast<int>(size % 7));
    std::vector<char> lines(size / 3 * 4 + 4 + 2 * (size / 3 * 4 + 4) + 1);
    if (encoder.Encode({data, size}, lines) < 0) std::abort();
    return 0;
}
