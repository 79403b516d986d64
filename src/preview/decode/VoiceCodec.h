// The device's voice codec: a frame walker over a frame codec, and the PCM
// format it gives. No voice engine is built in, so frame coding fails.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace qyn {
// The PCM format record (the wave format header, 18 bytes).
#pragma pack(push, 1)
struct WaveFormatEx {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};
#pragma pack(pop)
static_assert(sizeof(WaveFormatEx) == 18);
}  // namespace qyn

class VoiceCodec {
public:
    static constexpr int kStateBytes = 1024;
    static constexpr int kSamplesPerFrame = 320;

    // Types 1-7, 35-39, 65-68 and 97-100 reset both states and give true;
    // any other type gives false and changes nothing.
    [[nodiscard]] bool reset(std::uint16_t codecType);
    // Decodes frames (4-byte header, payload of the header's word count)
    // into PCM; false when a frame runs past the input, the PCM buffer is
    // too short, or the frame codec fails.
    [[nodiscard]] bool decode(std::span<const std::uint8_t> frames, std::int16_t length,
                              std::uint8_t* pcm, std::int16_t* pcmLength, int pcmCapacity);
    // Encodes PCM in frames of 320 samples, the rest as a last frame.
    [[nodiscard]] bool encode(std::span<const std::uint8_t> pcm, int length, std::int16_t* frames,
                              int* outLength, int framesCapacityBytes);
    qyn::WaveFormatEx* getFormat(qyn::WaveFormatEx* out) const;

    std::uint16_t codecType() const { return codecType_; }

private:
    // One frame through the engine; non-zero: failed. No engine here.
    [[nodiscard]] int decodeFrame(const std::uint8_t* frame, std::uint8_t* pcm, int* samples);
    [[nodiscard]] int encodeFrame(const std::uint8_t* pcm, std::int16_t* frame, int samples);

    std::array<std::uint8_t, kStateBytes> decoderState_{};
    std::array<std::uint8_t, kStateBytes> encoderState_{};
    std::uint16_t codecType_ = 0;
};
