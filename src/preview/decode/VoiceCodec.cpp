/*
 * Wraps a frame codec for 8 kHz mono 16-bit PCM. decode walks a buffer of length-prefixed frames
 * and hands each one to decodeFrame. encode cuts PCM into 320-sample frames for encodeFrame, and
 * getFormat describes the PCM both sides use. reset must accept a codec type first, and it clears
 * both 1024-byte states. As shown, both frame calls return -1, so decode and encode give false on
 * the first frame; decode of an empty input still gives true.
 */
#include "preview/decode/VoiceCodec.h"

#include <cstring>

namespace {

bool knownType(std::uint16_t t) {
    return (t >= 1 && t <= 7) || (t >= 35 && t <= 39) || (t >= 65 && t <= 68) ||
           (t >= 97 && t <= 100);
}

}  // namespace

bool VoiceCodec::reset(std::uint16_t codecType) {
    if (!knownType(codecType)) return false;
    // Both states are zeroed before codecType_ changes, so a new type never starts from the
    // previous type's state.
    decoderState_.fill(0);
    encoderState_.fill(0);
    codecType_ = codecType;
    return true;
}

int VoiceCodec::decodeFrame(const std::uint8_t* /*frame*/, std::uint8_t* /*pcm*/, int* samples) {
    // The engine's frame format is not given; no frame can be decoded.
    if (samples) *samples = 0;
    return -1;
}

int VoiceCodec::encodeFrame(const std::uint8_t* /*pcm*/, std::int16_t* /*frame*/, int /*samples*/) {
    return -1;
}

bool VoiceCodec::decode(std::span<const std::uint8_t> frames, std::int16_t length,
                        std::uint8_t* pcm, std::int16_t* pcmLength, int pcmCapacity) {
    if (!pcmLength) return false;
    *pcmLength = 0;
    if (length < 0 || static_cast<size_t>(length) > frames.size()) return false;
    size_t consumed = 0;
    int written = 0;
    while (consumed < static_cast<size_t>(length)) {
        // Fewer than 4 bytes left cannot hold a header, so trailing bytes fail the whole call
        // instead of being skipped.
        if (static_cast<size_t>(length) - consumed < 4) return false;
        const std::uint8_t* frame = frames.data() + consumed;
        const size_t words = frame[2];  // low byte of the second 16-bit word
        // Byte 2 of 10 gives 4 + 20 = 24 bytes for that frame; byte 3 is not read, so a frame is
        // at most 4 + 2 * 255 = 514 bytes.
        const size_t frameBytes = 4 + 2 * words;
        if (frameBytes > static_cast<size_t>(length) - consumed) return false;
        // The engine writes at most one frame of samples.
        if (!pcm || pcmCapacity - written < 2 * kSamplesPerFrame) return false;
        // written and pcmCapacity count bytes, and the check above asks for a full 640 bytes of
        // room per frame even when the frame yields fewer samples.
        int samples = 0;
        if (decodeFrame(frame, pcm + written, &samples) != 0) return false;
        consumed += frameBytes;
        // Samples are 16-bit, hence 2 bytes each.
        written += 2 * samples;
        *pcmLength = static_cast<std::int16_t>(written);
    }
    return true;
}

bool VoiceCodec::encode(std::span<const std::uint8_t> pcm, int length, std::int16_t* frames,
                        int* outLength, int framesCapacityBytes) {
    if (!outLength) return false;
    *outLength = 0;
    if (length < 0 || static_cast<size_t>(length) > pcm.size() || !frames) return false;
    const std::uint8_t* in = pcm.data();
    int remaining = length;
    auto* out = reinterpret_cast<std::uint8_t*>(frames);
    auto one = [&](int samples) {
        // Room for the header and the samples' words at most.
        if (framesCapacityBytes - *outLength < 4 + 2 * samples) return false;
        auto* frame = reinterpret_cast<std::int16_t*>(out + *outLength);
        if (encodeFrame(in, frame, samples) != 0) return false;
        std::uint16_t words = 0;
        // The word count is read back from the header the codec wrote, at bytes 2-3, through
        // memcpy, because out + *outLength need not be aligned for a 16-bit read.
        std::memcpy(&words, out + *outLength + 2, 2);
        *outLength += 2 * words + 4;
        return true;
    };
    // For 1500 bytes, two 640-byte frames go out, then 220 bytes as a last frame of 110 samples;
    // exactly 640 bytes left go to the last call, so 1280 bytes make two frames.
    while (remaining > 2 * kSamplesPerFrame) {
        if (!one(kSamplesPerFrame)) return false;
        in += 2 * kSamplesPerFrame;
        remaining -= 2 * kSamplesPerFrame;
    }
    return one(remaining / 2);
}

qyn::WaveFormatEx* VoiceCodec::getFormat(qyn::WaveFormatEx* out) const {
    if (!out) return out;
    *out = {};
    out->wFormatTag = 1;
    out->nChannels = 1;
    // 8000 samples of 2 bytes each give 16000 bytes a second; tag 1 is plain PCM.
    out->nSamplesPerSec = 8000;
    out->nAvgBytesPerSec = 16000;
    out->nBlockAlign = 2;
    out->wBitsPerSample = 16;
    out->cbSize = 0;
    return out;
}
