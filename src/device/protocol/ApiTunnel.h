// The API tunnel of the binary protocol (command 0x411): request layout, the
// key text of the nonce mode and the status line of the answer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qyn::tunnel {

// Width of the API name field at the start of every tunnel request.
inline constexpr std::size_t kNameField = 64;

// The key text that the nonce mode enciphers with: the greeting's nonce
// written as 16 decimal digits.
std::string NonceKeyText(std::uint32_t loginNonce);

// The request of the reading form: the name at 0, zero-filled to 64; from 64
// the body, or the name again when there is none; then as many zero bytes as
// the name is long when a body is given. Empty for a name that is empty or
// does not fit its field with a terminating zero (64 bytes or more).
[[nodiscard]] std::optional<std::vector<std::uint8_t>> BuildGetRequest(
    std::string_view name, std::span<const std::uint8_t> body);

// A caller-built request of the writing form: at least the name field, and a
// name of 1 to 63 bytes in it.
bool SetRequestValid(std::span<const std::uint8_t> request);

// The HTTP status of an answer text: exactly "HTTP/1.1 " at its start, then
// one to three digits not followed by another digit; -1 otherwise.
[[nodiscard]] int ParseStatus(std::span<const std::uint8_t> answer);

}  // namespace qyn::tunnel
