// The MJPEG codec of the decoder.
#pragma once

#include "preview/decode/FfmpegVideoCodec.h"

class CHisi_MJPEGCodec : public FfmpegVideoCodec {
public:
    explicit CHisi_MJPEGCodec(const FfmpegCodecTimings& timings = {})
        : FfmpegVideoCodec(Kind::Mjpeg, timings) {}
};
