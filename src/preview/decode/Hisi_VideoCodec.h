// A second H.264 codec; the decoder uses CDvrTh246Dec and never makes this one.
#pragma once

#include "preview/decode/FfmpegVideoCodec.h"

class CHisi_VideoCodec : public FfmpegVideoCodec {
public:
    explicit CHisi_VideoCodec(const FfmpegCodecTimings& timings = {})
        : FfmpegVideoCodec(Kind::H264, timings) {}
};
