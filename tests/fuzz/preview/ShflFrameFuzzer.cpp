// One SHFL frame as the player library receives it: the reader must refuse
// it or hand back blocks inside the bytes, and the frame buffer's
// accessors must stay inside them too.
#include "preview/frame/FrameDataEx.h"
#include "preview/frame/ShflFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

void inside(const std::uint8_t* begin, std::size_t size, const std::uint8_t* at, std::size_t n) {
    if (n == 0) return;
    if (at < begin || at + n > begin + size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    qyn::shfl::View view;
    if (qyn::shfl::parse(bytes, &view) == qyn::shfl::Error::kNone) {
        inside(data, size, view.payload.data(), view.payload.size());
        inside(data, size, view.formatBlock.data(), view.formatBlock.size());
        volatile std::uint8_t sum = 0;
        for (std::uint8_t b : view.payload) sum = static_cast<std::uint8_t>(sum + b);
    }
    if (size > 0xFFFFFFFFu) return 0;
    CFrameDataEx frame(data, static_cast<std::uint32_t>(size), false);
    const std::uint8_t* payload = frame.GetPayload();
    if (payload) inside(data, size, payload, frame.GetPayloadLength());
    const std::uint8_t* format = frame.GetFormatBlock();
    if (format) inside(data, size, format, frame.GetFormatBlockLength());
    CFrameDataEx::Header header;
    CFrameDataEx::Info info;
    // Reading is what is fuzzed: a frame without them is fine.
    (void)frame.GetHeader(&header);
    (void)frame.GetInfo(&info);
    (void)frame.GetFrameType();
    (void)frame.HasFormatBlock();
    (void)frame.GetRect();
    return 0;
}
