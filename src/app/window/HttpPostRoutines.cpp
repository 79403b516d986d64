/*
 * Wraps the device manager's HTTP POST exchange in two result-code routines, one keeping the
 * answer page and one ignoring it, plus a Base64 encoder for zero-terminated text; a failed
 * exchange and any status other than 200 count alike as failure.
 */
#include "app/window/HttpPostRoutines.h"

#include <cstring>

#include "foundation/text/Base64.h"
#include "services/CfgBlockData.h"
#include "services/DeviceManager.h"

namespace qyn {

int Base64Encode(const char* text, char* out) {
    const std::string encoded = Base64Encode(
        std::span(reinterpret_cast<const std::uint8_t*>(text), std::strlen(text)), false);
    // The terminating zero is copied too, so out needs the encoded length plus one byte.
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
    return static_cast<int>(encoded.size());
}

int HttpPostRead(CDeviceManager& manager, const std::string& server, std::uint16_t port,
                 const std::string& user, const std::string& password, const std::string& path,
                 std::span<const std::uint8_t> body, std::unique_ptr<char[]>& answer,
                 int& answerLength) {
    std::string page;
    int status = 0;
    // A nonzero return from the exchange or a status such as 404 both give the failure code,
    // leaving answer and answerLength untouched.
    if (manager.HttpPostExchange(server, port, user, password, path, body, &page, &status) != 0 ||
        status != 200) {
        return RESULT_GET_FAIL;
    }
    // The extra byte keeps the text zero-terminated: a 10-byte page gives an 11-byte buffer and
    // answerLength 10.
    answer = std::make_unique<char[]>(page.size() + 1);  // zeroed
    std::memcpy(answer.get(), page.data(), page.size());
    answerLength = static_cast<int>(page.size());
    return RESULT_GET_OK;
}

int HttpPostWrite(CDeviceManager& manager, const std::string& server, std::uint16_t port,
                  const std::string& user, const std::string& password, const std::string& path,
                  std::span<const std::uint8_t> body) {
    int status = 0;
    // No page is kept here; only the exchange's return and the status decide.
    if (manager.HttpPostExchange(server, port, user, password, path, body, nullptr, &status) != 0 ||
        status != 200) {
        return RESULT_SET_FAIL;
    }
    return RESULT_SET_OK;
}

}  // namespace qyn
