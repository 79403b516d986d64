// The firmware package file as the upgrade reads it: the two tests on its
// first bytes, the trailers that name the device it is made for, the gate
// between the device's version and a gzip package, and the split of the
// data into 100 blocks. Pure functions on the caller's bytes; no log lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// The last 64 bytes of a software package (upgrade type 0) without the magic.
struct PACKAGE_TRAILER {
    std::uint32_t headFlag = 0;     // "head"
    std::uint32_t deviceType = 0;   // logged only
    std::uint32_t productType = 0;  // must match the device's greeting
};

// The last 16 bytes of a package of upgrade type 1, 2, 3 (or any other
// but 0) without the magic.
struct PACKAGE_SHORT_TRAILER {
    std::uint32_t headFlag = 0;
    std::uint32_t kind = 0;  // 2 for type 1, 1 for type 2, 5 for type 3
    std::uint32_t productType = 0;
};

namespace qyn::firmware {

inline constexpr std::uint32_t kHeadFlag = 0x64616568;  // the bytes "head"
inline constexpr std::size_t kTrailerSize = 64;
inline constexpr std::size_t kShortTrailerSize = 16;
inline constexpr int kBlockCount = 100;
// The wire's size fields are 32 bits wide.
inline constexpr std::uint64_t kMaxPackageSize = 0x7FFFFFFFu;
// Devices from this version text on (compared byte-wise) take plain packages.
inline constexpr const char* kGzipGateVersion = "4.0.2";

}  // namespace qyn::firmware

// gzip member, deflate, no flags, extra flags 0, system 3.
bool IsGzipFirmware(std::span<const std::uint8_t> package);
// Bytes 18 01 22 20: no trailer, sent whole, may go to an inactive device.
bool HasFirmwareMagic(std::span<const std::uint8_t> package);

namespace qyn::firmware {

// False when the package is shorter than the trailer.
[[nodiscard]] bool ReadTrailer(std::span<const std::uint8_t> package, PACKAGE_TRAILER& trailer);
[[nodiscard]] bool ReadShortTrailer(std::span<const std::uint8_t> package,
                                    PACKAGE_SHORT_TRAILER& trailer);

// "%d.%d.%d.%d" of the four bytes, most significant first.
std::string FormatSoftwareVersion(std::uint32_t softwareVersion);

// The blocks of T bytes: B = T / 100, the first takes the remainder too.
struct BlockSplit {
    explicit BlockSplit(std::uint32_t total);
    std::uint32_t total;
    std::uint32_t blockSize;
    std::uint32_t firstBlockSize;
    // Block n from 1 to 100.
    std::uint32_t offset(int n) const;
    std::uint32_t length(int n) const;
};

// Why a package was refused, for the log line and tests.
enum class PackageCheck {
    kOk,
    kTooShort,
    kGzipRefused,   // the device's version takes plain packages only
    kGzipRequired,  // the device's version takes gzip packages only
    kHeadFlag,
    kProductType,
    kKind,
};

// The checks of a package without the magic against the device: its
// upgrade type, the log-in's software version and the greeting's
// productType. On kOk, transferLength is the package less its trailer.
[[nodiscard]] PackageCheck CheckPackage(std::span<const std::uint8_t> package, int upgradeType,
                                        std::uint32_t softwareVersion, std::uint32_t productType,
                                        std::size_t& transferLength);
const char* PackageCheckText(PackageCheck check);

}  // namespace qyn::firmware
