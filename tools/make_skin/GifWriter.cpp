/*
 * Turns indexed QImage frames into an infinitely looping GIF89a file, with all frames sharing the
 * first frame's colour table. writeGif checks the frames, builds the whole file in memory, and
 * writes nothing to disk until every frame has been encoded. Per frame, the pixel rows are packed
 * into one index buffer, gifLzw compresses them, and the result is cut into sub-blocks of at most
 * 255 bytes. gifLzw emits codes through BitWriter, which packs variable-width codes
 * least-significant bit first.
 */
#include "GifWriter.h"

#include <QFile>

#include <unordered_map>

namespace makeskin {
namespace {

// With a minimum code size of 8, code 256 clears the table, 257 ends the data, and new entries
// start at 258; 4095 is the largest 12-bit code.
constexpr int kMinCodeSize = 8;
constexpr int kClear = 1 << kMinCodeSize;
constexpr int kEnd = kClear + 1;
constexpr int kMaxCode = 4095;

class BitWriter {
public:
    void put(int code, int width) {
        // Codes are at most 12 bits and fewer than 8 bits are left over, so the accumulator never
        // holds more than 19 bits.
        acc_ |= std::uint32_t(code) << bits_;
        bits_ += width;
        while (bits_ >= 8) {
            out_.push_back(std::uint8_t(acc_ & 0xff));
            acc_ >>= 8;
            bits_ -= 8;
        }
    }
    std::vector<std::uint8_t> finish() {
        // A partial last byte is flushed with its high bits zero.
        if (bits_ > 0) out_.push_back(std::uint8_t(acc_ & 0xff));
        acc_ = 0;
        bits_ = 0;
        return std::move(out_);
    }

private:
    std::vector<std::uint8_t> out_;
    std::uint32_t acc_ = 0;
    int bits_ = 0;
};

void putU16(QByteArray& out, int v) {
    out.append(char(v & 0xff));
    out.append(char((v >> 8) & 0xff));
}

}  // namespace

// Trace for indices {5, 5, 5}: clear 256, then 5, adding pair 5,5 as code 258, then 258 for the
// last two pixels, then end 257.
std::vector<std::uint8_t> gifLzw(std::span<const std::uint8_t> indices) {
    BitWriter bits;
    std::unordered_map<std::uint32_t, int> table;
    int next = kEnd + 1;
    int width = kMinCodeSize + 1;
    // A decoder adds its table entry one code later than the encoder, so the
    // code width grows after the code written while `next` reaches the limit.
    const auto emit = [&](int code) {
        bits.put(code, width);
        if (next >= (1 << width) && width < 12) ++width;
    };
    emit(kClear);
    if (indices.empty()) {
        emit(kEnd);
        return bits.finish();
    }
    int prefix = indices[0];
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const std::uint8_t c = indices[i];
        // The table key is the prefix code shifted left 8 bits with the next index in the low
        // byte, and each (prefix, index) pair maps to one code.
        const std::uint32_t key = (std::uint32_t(prefix) << 8) | c;
        if (const auto it = table.find(key); it != table.end()) {
            prefix = it->second;
            continue;
        }
        emit(prefix);
        // When the table is full, a clear code is sent at the current width instead of a new
        // entry, and both sides restart from 258 and 9 bits.
        if (next >= kMaxCode) {
            emit(kClear);
            table.clear();
            next = kEnd + 1;
            width = kMinCodeSize + 1;
        } else {
            table.emplace(key, next++);
        }
        prefix = c;
    }
    // The pending prefix still holds the tail of the input and must be written before the end
    // code.
    emit(prefix);
    emit(kEnd);
    return bits.finish();
}

bool writeGif(const QString& path, const std::vector<QImage>& frames, int delayCs, QString* error) {
    if (frames.empty()) {
        *error = QStringLiteral("no frames");
        return false;
    }
    const QSize size = frames.front().size();
    const QList<QRgb> colours = frames.front().colorTable();
    // The header always declares 256 entries, so a shorter table is padded with black below.
    if (colours.isEmpty() || colours.size() > 256) {
        *error = QStringLiteral("the colour table must hold 1 to 256 colours");
        return false;
    }
    QByteArray out("GIF89a");
    putU16(out, size.width());
    putU16(out, size.height());
    out.append(char(0xf7));  // global table of 256 colours, 8 bits per primary
    out.append(char(0));     // background colour index
    out.append(char(0));     // no aspect ratio
    for (int i = 0; i < 256; ++i) {
        const QRgb c = i < colours.size() ? colours[i] : qRgb(0, 0, 0);
        out.append(char(qRed(c)));
        out.append(char(qGreen(c)));
        out.append(char(qBlue(c)));
    }
    // Loop forever.
    out.append("\x21\xff\x0bNETSCAPE2.0\x03\x01\x00\x00\x00", 19);
    for (const QImage& frame : frames) {
        // The first frame is checked here too, so its format is verified as well as its size and
        // table.
        if (frame.size() != size || frame.format() != QImage::Format_Indexed8 ||
            frame.colorTable() != colours) {
            *error = QStringLiteral("frames differ in size, format or colours");
            return false;
        }
        // The extension carries the per-frame delay in hundredths of a second, followed by a zero
        // index and the block terminator.
        out.append("\x21\xf9\x04", 3);
        out.append(char(0x04));  // keep the frame in place, no transparency
        putU16(out, delayCs);
        out.append(char(0));
        out.append(char(0));
        // Image descriptor at 0,0 spanning the full canvas.
        out.append(char(0x2c));
        putU16(out, 0);
        putU16(out, 0);
        putU16(out, size.width());
        putU16(out, size.height());
        out.append(char(0));  // no local table, not interlaced
        std::vector<std::uint8_t> pixels;
        pixels.reserve(std::size_t(size.width()) * std::size_t(size.height()));
        // Rows are copied one at a time because QImage scan lines may be padded past the image
        // width.
        for (int y = 0; y < size.height(); ++y) {
            const uchar* row = frame.constScanLine(y);
            pixels.insert(pixels.end(), row, row + size.width());
        }
        const std::vector<std::uint8_t> data = gifLzw(pixels);
        out.append(char(kMinCodeSize));
        // Each sub-block is preceded by its length, and the zero byte after the loop ends the
        // image data.
        for (std::size_t at = 0; at < data.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, data.size() - at);
            out.append(char(n));
            out.append(reinterpret_cast<const char*>(data.data() + at), qsizetype(n));
        }
        out.append(char(0));
    }
    // The trailer byte closes the file.
    out.append(char(0x3b));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(out) != out.size()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace makeskin
