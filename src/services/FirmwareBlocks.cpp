/*
 * Builds the bytes a firmware package goes out in, and reads the answers a DVR sends back.
 * DvrAnswerCommand takes an answer's leading little-endian word, and the helpers after it test
 * that word and read the payload byte. BlockRecords and DvrBlockMessages both cut the package with
 * BlockSplit and copy one block at a time into a single buffer of their own. That buffer is sized
 * for the first block, the largest, because it carries the remainder. Each span they return points
 * into that buffer, so it is overwritten by the next call.
 */
#include "services/FirmwareBlocks.h"

#include <cstring>

namespace qyn::firmware {

namespace {

constexpr std::uint32_t kDvrBlockCommand = 0xA02;
constexpr std::size_t kDvrBlockHeader = 28;

// Writes least significant byte first, e.g. 0xA02 becomes 02 0A 00 00.
void PutLe32(std::uint8_t* out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Little-endian, e.g. the bytes 04 00 0A 00 give 0xA0004, kDvrProgress.
std::uint32_t DvrAnswerCommand(std::span<const std::uint8_t> answer) {
    if (answer.size() < 4) return 0;
    return static_cast<std::uint32_t>(answer[0]) | static_cast<std::uint32_t>(answer[1]) << 8 |
           static_cast<std::uint32_t>(answer[2]) << 16 |
           static_cast<std::uint32_t>(answer[3]) << 24;
}

bool DvrAnswerHasByte(std::span<const std::uint8_t> answer, std::uint32_t command) {
    // A size above kDvrAnswerByte (16) means index 16 exists, so the caller may read that byte
    // without a further bound check.
    return DvrAnswerCommand(answer) == command && answer.size() > kDvrAnswerByte;
}

bool ReadDvrPercent(std::span<const std::uint8_t> answer, int& percent) {
    if (!DvrAnswerHasByte(answer, kDvrProgress)) return false;
    // Read as a signed byte: 0x64 gives 100, and 0xFF gives -1.
    percent = static_cast<std::int8_t>(answer[kDvrAnswerByte]);
    return true;
}

BlockRecords::BlockRecords(std::span<const std::uint8_t> package)
    : package_(package),
      split_(static_cast<std::uint32_t>(package.size())),
      buffer_(split_.firstBlockSize + 4) {}

// For a 1050-byte package, B is 10 and the first block is 60 bytes: record(1) is 64 bytes taken
// from offset 0, and record(2) is 14 bytes taken from offset 60.
std::span<const std::uint8_t> BlockRecords::record(int n) {
    const std::uint32_t length = split_.length(n);
    PutLe32(buffer_.data(), static_cast<std::uint32_t>(n));
    // Blocks are empty for packages under 100 bytes (B is 0), so only the number is written.
    if (length != 0) std::memcpy(buffer_.data() + 4, package_.data() + split_.offset(n), length);
    return std::span<const std::uint8_t>(buffer_.data(), length + 4);
}

DvrBlockMessages::DvrBlockMessages(std::span<const std::uint8_t> package)
    : package_(package),
      split_(static_cast<std::uint32_t>(package.size())),
      message_(split_.firstBlockSize + kDvrBlockHeader) {}

std::span<const std::uint8_t> DvrBlockMessages::next() {
    // Counts up before building, so the first call gives block 1 and the hundredth call gives
    // block 100.
    ++block_;
    const std::uint32_t length = split_.length(block_);
    std::uint8_t* out = message_.data();
    PutLe32(out + 0, kDvrBlockCommand);
    PutLe32(out + 4, 0);
    PutLe32(out + 8, 0);
    // The payload length covers the three words at 16 to 27 plus the block bytes: block 2 of a
    // 1050-byte package gives 10 + 12 = 22, in a 38-byte message.
    PutLe32(out + 12, length + 12);
    PutLe32(out + 16, split_.total);
    PutLe32(out + 20, static_cast<std::uint32_t>(block_));
    PutLe32(out + 24, length);
    if (length != 0) {
        std::memcpy(out + kDvrBlockHeader, package_.data() + split_.offset(block_), length);
    }
    return std::span<const std::uint8_t>(message_.data(), length + kDvrBlockHeader);
}

}  // namespace qyn::firmware
