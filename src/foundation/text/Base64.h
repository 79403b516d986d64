// Base64 with the standard alphabet and "=" padding, through OpenSSL's Base64
// filter. The qyn:: forms are the one core that every Base64 user of the tool
// goes through; the global forms keep the string interface their callers use.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qyn {

// With lineBreaks, lines of 64 characters, each (the last too) ended by LF;
// without, one line. Empty input gives empty text.
std::string Base64Encode(std::span<const uint8_t> data, bool lineBreaks);

// Decodes text in the form Base64Encode writes with the same flag. Empty text
// gives an empty result; text the filter rejects, or whose end it cannot
// read, gives nullopt.
[[nodiscard]] std::optional<std::vector<uint8_t>> Base64Decode(std::string_view text,
                                                               bool lineBreaks);

}  // namespace qyn

// Replaces out with the Base64 text of in (one line when noNewline); true.
[[nodiscard]] bool Base64Encode(const std::string& in, std::string& out, bool noNewline);
// Replaces out with the decoded bytes; true when at least one byte was decoded,
// otherwise false with an empty out.
[[nodiscard]] bool Base64Decode(const std::string& in, std::string& out, bool noNewline);
