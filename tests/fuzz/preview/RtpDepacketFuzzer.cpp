// RTP packets of either codec through the depacketiser: the first byte picks
// the codec (bit 0) and whether the first chunk is parameter sets from the
// description (bit 1), then each packet is a 16-bit length and its bytes.
// Nothing may read or write outside the packets, the frame or the sets put
// before a key unit.
#include "preview/rtsp/RtpReceiver.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

MEDIA_PLAY_API nullApi() {
    MEDIA_PLAY_API t;
    t.Initial = [] { return true; };
    t.Quit = [] { return true; };
    t.CreatePort = [](int* port) { return *port = 1, true; };
    t.DestroyPort = [](int) { return true; };
    t.SetStreamOpenMode = [](int, int) { return true; };
    t.OpenStream = [](int, int) { return true; };
    t.CloseStream = [](int) { return true; };
    t.AdjustDISFrameNum = [](int, int) { return true; };
    t.Play = [](int, const MEDIA_PLAY_WINDOW*) { return true; };
    t.Stop = [](int) { return true; };
    t.SetAspectRatio = [](int, int, int) { return true; };
    t.SetDrawFun = [](int, MEDIA_PLAY_DrawFun, void*) { return true; };
    t.SetDisplayCBFun = [](int, MEDIA_PLAY_DisplayFun, void*) { return true; };
    t.InputData = [](int, const std::uint8_t* d, std::uint32_t n) {
        volatile std::uint8_t sum = 0;
        for (std::uint32_t i = 0; i < n; ++i) sum = static_cast<std::uint8_t>(sum + d[i]);
        return true;
    };
    t.StartAudioCapture = [](int, MEDIA_PLAY_CaptureFun, void*, int) { return false; };
    t.StopAudioCapture = [](int) { return false; };
    t.SetVolume = [](std::uint16_t) { return true; };
    t.PlaySound = [](int) { return true; };
    t.RefreshPlay = [](int) { return true; };
    t.SetDisplayRegion = [](int, int, const qyn::Rect*, int, int) { return true; };
    t.AudioEncode = [](int, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
        return true;
    };
    return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const MEDIA_PLAY_API api = nullApi();
    CRtpReceiver receiver(api);
    if (receiver.CreatePort({}) == 0) std::abort();
    receiver.SetVideoFourCC(data[0] & 1 ? CRtpReceiver::kFourCCHEVC : CRtpReceiver::kFourCCH264);
    std::size_t at = 1;
    if ((data[0] & 2) && at + 2 <= size) {
        // Sets of up to 255 bytes each, a length byte before each.
        std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        std::vector<std::vector<std::uint8_t>> sets;
        for (std::size_t k = 0; k < n;) {
            const std::size_t len = std::min<std::size_t>(data[at + k], n - k - 1);
            sets.emplace_back(data + at + k + 1, data + at + k + 1 + len);
            k += 1 + len;
        }
        receiver.SetParameterSets(std::move(sets));
        at += n;
    }
    while (at + 2 <= size) {
        std::size_t n = (std::size_t{data[at]} << 8) | data[at + 1];
        at += 2;
        n = std::min(n, size - at);
        receiver.HandleRtpPacket(std::span(data + at, n), data[0] >> 7);
        at += n;
    }
    return 0;
}
