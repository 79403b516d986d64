// Free HTTP routines of the window that no road calls: a Base64 encoder and
// one POST that reads an answer and one that writes, both with Basic
// authorization over HTTP/1.0 through the device services' exchange.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

class CDeviceManager;

namespace qyn {

// Encodes the zero-terminated text into `out`, which holds at least
// (length + 2) / 3 * 4 + 1 bytes; the encoded length.
int Base64Encode(const char* text, char* out);

// 3 (RESULT_GET_OK) on status 200 with the answer in a new zeroed buffer of
// its length plus one; else 12 (RESULT_GET_FAIL) and no answer.
[[nodiscard]] int HttpPostRead(CDeviceManager& manager, const std::string& server,
                               std::uint16_t port, const std::string& user,
                               const std::string& password, const std::string& path,
                               std::span<const std::uint8_t> body, std::unique_ptr<char[]>& answer,
                               int& answerLength);
// 4 (RESULT_SET_OK) on status 200, else 13 (RESULT_SET_FAIL).
[[nodiscard]] int HttpPostWrite(CDeviceManager& manager, const std::string& server,
                                std::uint16_t port, const std::string& user,
                                const std::string& password, const std::string& path,
                                std::span<const std::uint8_t> body);

}  // namespace qyn
