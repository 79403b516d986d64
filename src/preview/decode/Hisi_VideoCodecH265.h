// The H.265 codec of the decoder; its failures go to the debug trace.
#pragma once

#include "preview/decode/FfmpegVideoCodec.h"

class CHisi_VideoCodecH265 : public FfmpegVideoCodec {
public:
    explicit CHisi_VideoCodecH265(const FfmpegCodecTimings& timings = {})
        : FfmpegVideoCodec(Kind::H265, timings) {}

    // The trace text of a decode failure code.
    static const wchar_t* failureText(int code);

protected:
    void reportDecodeFailure(int code) override;
};
