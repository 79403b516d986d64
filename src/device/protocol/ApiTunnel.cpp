/*
 * Builds and checks tunnel request bytes and reads the status from an answer text, keeping no
 * state between calls.
 */
#include "device/protocol/ApiTunnel.h"

#include <cstdio>
#include <cstring>

namespace qyn::tunnel {

std::string NonceKeyText(std::uint32_t loginNonce) {
    char text[24];
    // Example: nonce 1234 gives 0000000000001234; a 32-bit value has at most 10 digits, so the
    // text is always 16 characters and fits the buffer.
    std::snprintf(text, sizeof text, "%016u", loginNonce);
    return text;
}

std::optional<std::vector<std::uint8_t>> BuildGetRequest(std::string_view name,
                                                         std::span<const std::uint8_t> body) {
    if (name.empty() || name.size() >= kNameField || name.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // Example: name abc with no body gives 67 bytes, with abc at 0 and at 64; with a 5-byte body
    // it gives 72 bytes, the body at 64 to 68 and zeros after it.
    std::vector<std::uint8_t> out(kNameField + name.size() + body.size(), 0);
    std::memcpy(out.data(), name.data(), name.size());
    if (body.empty()) {
        std::memcpy(out.data() + kNameField, name.data(), name.size());
    } else {
        std::memcpy(out.data() + kNameField, body.data(), body.size());
    }
    return out;
}

bool SetRequestValid(std::span<const std::uint8_t> request) {
    if (request.size() < kNameField || request[0] == 0) {
        return false;
    }
    // The name must end with a zero inside the field, at index 1 to 63.
    for (std::size_t i = 1; i < kNameField; ++i) {
        if (request[i] == 0) {
            return true;
        }
    }
    return false;
}

int ParseStatus(std::span<const std::uint8_t> answer) {
    static constexpr std::string_view kPrefix = "HTTP/1.1 ";
    if (answer.size() < kPrefix.size() + 1 ||
        std::memcmp(answer.data(), kPrefix.data(), kPrefix.size()) != 0) {
        return -1;
    }
    int status = 0;
    std::size_t i = kPrefix.size();
    std::size_t digits = 0;
    while (i < answer.size() && answer[i] >= '0' && answer[i] <= '9') {
        // Example: HTTP/1.1 200 OK gives 200; HTTP/1.1 2000 gives -1 at its fourth digit.
        if (++digits > 3) {
            return -1;
        }
        status = status * 10 + (answer[i] - '0');
        ++i;
    }
    return digits == 0 ? -1 : status;
}

}  // namespace qyn::tunnel
