/*
 * Provides a standard Base64 encoder and two wrappers around CDeviceManager::HttpPostExchange. A
 * read or a write counts as successful only when the exchange returns 0 and the HTTP status is
 * 200. A successful read copies the reply into a new null-terminated buffer.
 */
#include "app/HttpPostRoutines.h"

#include <cstring>

#include "services/CfgBlockData.h"
#include "services/DeviceManager.h"

namespace qyn {

// The text must end in a null byte, and out needs room for 4 * ceil(len / 3) + 1 chars. The return
// value counts the chars written, without the terminator.
int Base64Encode(const char* text, char* out) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const auto* in = reinterpret_cast<const unsigned char*>(text);
    const std::size_t length = std::strlen(text);
    int n = 0;
    std::size_t i = 0;
    for (; i + 2 < length; i += 3) {
        const unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = kAlphabet[(v >> 6) & 63];
        out[n++] = kAlphabet[v & 63];
    }
    // For a 1-byte tail, such as "a", two chars and "==" are written. For a 2-byte tail, such as
    // "ab", three chars and one "=" are written.
    if (i < length) {
        const unsigned v = (in[i] << 16) | (i + 1 < length ? in[i + 1] << 8 : 0);
        out[n++] = kAlphabet[(v >> 18) & 63];
        out[n++] = kAlphabet[(v >> 12) & 63];
        out[n++] = i + 1 < length ? kAlphabet[(v >> 6) & 63] : '=';
        out[n++] = '=';
    }
    out[n] = '\0';
    return n;
}

int HttpPostRead(CDeviceManager& manager, const std::string& server, std::uint16_t port,
                 const std::string& user, const std::string& password, const std::string& path,
                 std::span<const std::uint8_t> body, std::unique_ptr<char[]>& answer,
                 int& answerLength) {
    std::string page;
    int status = 0;
    // Any other status, such as 204 or 404, fails just as an exchange error does, and it leaves
    // answer and answerLength untouched.
    if (manager.HttpPostExchange(server, port, user, password, path, body, &page, &status) != 0 ||
        status != 200) {
        return RESULT_GET_FAIL;
    }
    // The extra byte keeps the copy null-terminated, while answerLength counts only the reply's
    // own bytes.
    answer = std::make_unique<char[]>(page.size() + 1);  // zeroed
    std::memcpy(answer.get(), page.data(), page.size());
    answerLength = static_cast<int>(page.size());
    return RESULT_GET_OK;
}

int HttpPostWrite(CDeviceManager& manager, const std::string& server, std::uint16_t port,
                  const std::string& user, const std::string& password, const std::string& path,
                  std::span<const std::uint8_t> body) {
    int status = 0;
    // nullptr means the reply body is not wanted; only the status decides the result.
    if (manager.HttpPostExchange(server, port, user, password, path, body, nullptr, &status) != 0 ||
        status != 200) {
        return RESULT_SET_FAIL;
    }
    return RESULT_SET_OK;
}

}  // namespace qyn
