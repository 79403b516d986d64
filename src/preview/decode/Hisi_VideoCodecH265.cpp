/*
 * Maps a decode failure code to a wide trace text and writes it, with the code, to the debug trace
 * under this codec's name.
 */
#include "preview/decode/Hisi_VideoCodecH265.h"

#include "foundation/system/DebugTrace.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

const wchar_t* CHisi_VideoCodecH265::failureText(int code) {
    if (code == AVERROR(EINVAL)) return L"IHW265D_DecodeAU failed IHW265D_INVALID_ARGUMENT";
    if (code == kDecoderNotCreated) return L"IHW265D_DecodeAU failed IHW265D_DECODER_NOT_CREATE";
    // Every other code, kNoPicture and library codes other than AVERROR(EINVAL) included, falls to
    // this generic text.
    return L"IHW265D_DecodeAU failed %d";
}

void CHisi_VideoCodecH265::reportDecodeFailure(int code) {
    TracePrintAtW("Hisi_VideoCodecH265", __LINE__, failureText(code), code);
}
