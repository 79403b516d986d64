// The configuration items an emulated device starts with, for the item get
// and set commands of the binary protocol.
#pragma once

#include "devemu/DeviceConfig.h"

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace devemu::items {

constexpr uint16_t kFrameRateLimits = 3646;  // records of 68 bytes: key 1, key 2, limit
constexpr uint16_t kUserKey = 3621;          // 64 bytes: scrambler type at 24, key at 28
constexpr uint16_t kUsers = 265;             // records of 84 bytes
constexpr size_t kLimitRecord = 68;
constexpr size_t kUserKeySize = 64;
constexpr size_t kUserRecord = 84;
constexpr size_t kUserField = 36;
constexpr uint32_t kDefaultScrambler = 0x10000;
constexpr std::array<uint8_t, 4> kDefaultUserKey{0x5A, 0x3C, 0x96, 0x0F};

// The built-in table: two frame-rate limits (1/1: 25, 1/2: 15), the
// scrambler item, the user table (the configured user with its password,
// "operator" / "Operator1", and one record not in use), and for every other
// id that the tool reads a 4-byte record holding the id.
std::map<uint16_t, ConfigItem> defaultConfigItems(const DeviceConfig& c);

// The repeating-key XOR of the scrambler type 0x10000, in place.
void xorScramble(std::span<uint8_t> data, std::span<const uint8_t> key);

// A 36-byte user field of a text, scrambled with the key.
std::array<uint8_t, kUserField> userField(const std::string& text, std::span<const uint8_t> key);

}  // namespace devemu::items
