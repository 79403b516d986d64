// The blocks a firmware package travels in, shared by the device manager's
// upgrades and the upgrade service's: both put the same bytes on the wire on
// each road and differ only in how they judge the answers, which each
// caller's loop does itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "services/FirmwarePackage.h"

namespace qyn::firmware {

// Commands of the DVR road's answers.
inline constexpr std::uint32_t kDvrStartOk = 0xA0001;
inline constexpr std::uint32_t kDvrStartFail = 0xA0002;
inline constexpr std::uint32_t kDvrFailed = 0xA0003;
inline constexpr std::uint32_t kDvrProgress = 0xA0004;
// The percent or error byte: the first payload byte of an answer.
inline constexpr std::size_t kDvrAnswerByte = 16;

// The answer's command, 0 for one too short to hold it.
std::uint32_t DvrAnswerCommand(std::span<const std::uint8_t> answer);
// True for an answer with this command that holds its payload byte.
bool DvrAnswerHasByte(std::span<const std::uint8_t> answer, std::uint32_t command);
// The percent of a whole progress answer (a signed byte); false, percent
// unchanged, for anything else.
[[nodiscard]] bool ReadDvrPercent(std::span<const std::uint8_t> answer, int& percent);

// The camera road's block records: [u32 block number][block bytes], the
// blocks of BlockSplit. One buffer, the size of the largest, serves all.
class BlockRecords {
public:
    // The package must outlive the records.
    explicit BlockRecords(std::span<const std::uint8_t> package);

    const BlockSplit& split() const { return split_; }
    // The record of block n, 1 to 100; valid until the next call.
    std::span<const std::uint8_t> record(int n);

private:
    std::span<const std::uint8_t> package_;
    BlockSplit split_;
    std::vector<std::uint8_t> buffer_;
};

// The DVR road's block messages of a package, in order: the 100 blocks of BlockSplit,
// each behind a 28-byte header (command 0xA02, two zero words, payload
// length, package length, block number, block length). One buffer, the size
// of the largest message, serves every block.
class DvrBlockMessages {
public:
    // The package must outlive the messages.
    explicit DvrBlockMessages(std::span<const std::uint8_t> package);

    // The message of the next block; valid until the next call. Only while
    // !allGiven().
    std::span<const std::uint8_t> next();
    // The number of the last block given, 0 before the first.
    int block() const { return block_; }
    bool allGiven() const { return block_ == kBlockCount; }

private:
    std::span<const std::uint8_t> package_;
    BlockSplit split_;
    std::vector<std::uint8_t> message_;
    int block_ = 0;
};

}  // namespace qyn::firmware
