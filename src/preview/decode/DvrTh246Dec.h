// The H.264 codec of the decoder.
#pragma once

#include "preview/decode/FfmpegVideoCodec.h"

class CDvrTh246Dec : public FfmpegVideoCodec {
public:
    explicit CDvrTh246Dec(const FfmpegCodecTimings& timings = {})
        : FfmpegVideoCodec(Kind::H264, timings) {}
};
