/*
 * Reads what an upgrade needs from a firmware package: the leading-byte tests, the trailer words,
 * the device version text and the 100-way block split. CheckPackage ties these together. For
 * upgrade type 0 it reads the 64-byte trailer and applies the gzip gate before the head flag and
 * product type. For any other type it reads the 16-byte trailer and checks the kind instead of
 * gzip. PackageCheckText turns each refusal into a log phrase.
 */
#include "services/FirmwarePackage.h"

#include <cstdio>
#include <cstring>

namespace {

// Callers pass a tail already checked to hold offset + 4 bytes.
std::uint32_t ReadLe32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint32_t>(bytes[offset]) |
           (static_cast<std::uint32_t>(bytes[offset + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[offset + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[offset + 3]) << 24);
}

}  // namespace

bool IsGzipFirmware(std::span<const std::uint8_t> package) {
    // Bytes 4 to 7 are not looked at, so any timestamp passes.
    return package.size() >= 10 && package[0] == 0x1F && package[1] == 0x8B && package[2] == 0x08 &&
           package[3] == 0x00 && package[8] == 0x00 && package[9] == 0x03;
}

bool HasFirmwareMagic(std::span<const std::uint8_t> package) {
    return package.size() >= 4 && package[0] == 0x18 && package[1] == 0x01 && package[2] == 0x22 &&
           package[3] == 0x20;
}

namespace qyn::firmware {

bool ReadTrailer(std::span<const std::uint8_t> package, PACKAGE_TRAILER& trailer) {
    if (package.size() < kTrailerSize) {
        return false;
    }
    // Only the first 12 of the 64 trailer bytes are read.
    const auto tail = package.last(kTrailerSize);
    trailer.headFlag = ReadLe32(tail, 0);
    trailer.deviceType = ReadLe32(tail, 4);
    trailer.productType = ReadLe32(tail, 8);
    return true;
}

bool ReadShortTrailer(std::span<const std::uint8_t> package, PACKAGE_SHORT_TRAILER& trailer) {
    if (package.size() < kShortTrailerSize) {
        return false;
    }
    const auto tail = package.last(kShortTrailerSize);
    trailer.headFlag = ReadLe32(tail, 0);
    // Bytes 8 to 11 of the short trailer are skipped, and the product type comes from 12 to 15.
    trailer.kind = ReadLe32(tail, 4);
    trailer.productType = ReadLe32(tail, 12);
    return true;
}

std::string FormatSoftwareVersion(std::uint32_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<int>((v >> 24) & 0xFF),
                  static_cast<int>((v >> 16) & 0xFF), static_cast<int>((v >> 8) & 0xFF),
                  static_cast<int>(v & 0xFF));
    return text;
}

BlockSplit::BlockSplit(std::uint32_t t)
    : total(t), blockSize(t / kBlockCount), firstBlockSize(t % kBlockCount + t / kBlockCount) {}

std::uint32_t BlockSplit::offset(int n) const {
    // Block 2 starts right after the first; block 100 starts at first + 98 * B and ends exactly at
    // total.
    return n <= 1 ? 0 : firstBlockSize + static_cast<std::uint32_t>(n - 2) * blockSize;
}

std::uint32_t BlockSplit::length(int n) const {
    return n <= 1 ? firstBlockSize : blockSize;
}

// The first failing check decides the result, so a type-0 package with both a bad head flag and
// the wrong gzip form is reported as a gzip case.
PackageCheck CheckPackage(std::span<const std::uint8_t> package, int upgradeType,
                          std::uint32_t softwareVersion, std::uint32_t productType,
                          std::size_t& transferLength) {
    if (upgradeType == 0) {
        PACKAGE_TRAILER trailer;
        if (!ReadTrailer(package, trailer)) {
            return PackageCheck::kTooShort;
        }
        const bool gzip = IsGzipFirmware(package);
        const std::string version = FormatSoftwareVersion(softwareVersion);
        // Only majors 3 and 4 are bound by the gzip rule; a package for a device with any other
        // major passes it, gzip or not.
        const std::uint32_t major = softwareVersion >> 24;
        // A byte-wise comparison, as the devices' versions were always
        // compared: "4.0.10.0" sorts below "4.0.2".
        const bool fromGate = std::strcmp(version.c_str(), kGzipGateVersion) >= 0;
        if (major == 4 && fromGate && gzip) {
            return PackageCheck::kGzipRefused;
        }
        if ((major == 3 || (major == 4 && !fromGate)) && !gzip) {
            return PackageCheck::kGzipRequired;
        }
        if (trailer.headFlag != kHeadFlag) {
            return PackageCheck::kHeadFlag;
        }
        if (trailer.productType != productType) {
            return PackageCheck::kProductType;
        }
        // The trailer is dropped from what is sent, so only the first size - 64 bytes go to the
        // device.
        transferLength = package.size() - kTrailerSize;
        return PackageCheck::kOk;
    }
    PACKAGE_SHORT_TRAILER trailer;
    if (!ReadShortTrailer(package, trailer)) {
        return PackageCheck::kTooShort;
    }
    if (trailer.headFlag != kHeadFlag) {
        return PackageCheck::kHeadFlag;
    }
    if (trailer.productType != productType) {
        return PackageCheck::kProductType;
    }
    // Types 1, 2 and 3 expect kinds 2, 1 and 5; any other nonzero type gets 0 here and skips the
    // kind check.
    const std::uint32_t kind = upgradeType == 1   ? 2
                               : upgradeType == 2 ? 1
                               : upgradeType == 3 ? 5
                                                  : 0;
    if (kind != 0 && trailer.kind != kind) {
        return PackageCheck::kKind;
    }
    transferLength = package.size() - kShortTrailerSize;
    return PackageCheck::kOk;
}

const char* PackageCheckText(PackageCheck check) {
    switch (check) {
        case PackageCheck::kOk:
            return "ok";
        case PackageCheck::kTooShort:
            return "package too short";
        case PackageCheck::kGzipRefused:
            return "gzip package refused by this version";
        case PackageCheck::kGzipRequired:
            return "gzip package required by this version";
        case PackageCheck::kHeadFlag:
            return "invalid head flag";
        case PackageCheck::kProductType:
            return "product type mismatch";
        case PackageCheck::kKind:
            return "package kind mismatch";
    }
    // Reached only for a value outside the enumerators.
    return "unknown";
}

}  // namespace qyn::firmware
