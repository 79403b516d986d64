// The connection's byte stream: the demultiplexer gives the same parts
// whether the bytes come whole or cut where the input says, every packet is
// whole and every message within the limits.
#include "preview/rtsp/RtspDemux.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Parts : qyn::RtspDemux::Sink {
    std::vector<std::string> seen;
    void onPacket(std::span<const std::uint8_t> frame) override {
        if (frame.size() < 4 || frame[0] != '$' ||
            frame.size() != 4 + ((std::size_t{frame[2]} << 8) | frame[3]))
            std::abort();
        seen.emplace_back(reinterpret_cast<const char*>(frame.data()), frame.size());
    }
    void onMessage(std::string_view message, std::size_t headLength) override {
        if (headLength > message.size() || headLength > qyn::RtspDemux::kMaxHead + 4 ||
            message.size() - headLength > qyn::RtspDemux::kMaxBody)
            std::abort();
        const auto m = qyn::RtspMessage::parse(message, headLength);
        seen.emplace_back("M" + std::to_string(m.status) + ":" + std::string(message));
    }
    void onRefused() override { seen.emplace_back("R"); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::size_t stride = data[0] + 1u;
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    qyn::RtspDemux whole;
    Parts a;
    whole.feed(bytes, a);
    qyn::RtspDemux cut;
    Parts b;
    for (std::size_t at = 0; at < bytes.size(); at += stride)
        cut.feed(bytes.subspan(at, std::min(stride, bytes.size() - at)), b);
    if (a.seen != b.seen) std::abort();
    return 0;
}
