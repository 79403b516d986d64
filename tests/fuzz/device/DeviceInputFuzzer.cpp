// The device layer's readers of outside bytes that stand alone: the tunnel
// answer's status line and the device registry's search-answer reader.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "device/protocol/ApiTunnel.h"
#include "device/search/SearchResultParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    const int status = qyn::tunnel::ParseStatus(bytes);
    if (status < -1 || status > 999) __builtin_trap();
    qyn::tunnel::SetRequestValid(bytes);
    const std::string text(reinterpret_cast<const char*>(data), size);
    qyn::parseSearchResult("00:11:22:33:44:55", text.c_str());
    return 0;
}
