/*
 * Builds the starting table of binary configuration items and converts item lists to and from the
 * little-endian block that the get and set commands carry. A block is a 12-byte head (total length
 * at 0, item count at 4), then one 8-byte head per item (id at 0, record size at 2, record count
 * at 6), then each item's data in head order. configItemsAnswer looks up the requested ids and
 * encodes them, and storeConfigItems parses a block and replaces the matching items. Both take
 * m_lock only around access to m_state.
 */
#include "devemu/ConfigItems.h"

#include "devemu/EmulatedDevice.h"

#include <algorithm>
#include <cstring>

namespace devemu::items {
namespace {

// These write into bytes that already exist and never grow the vector, so callers must size the
// buffer first.
void put32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = static_cast<uint8_t>(v);
    b[off + 1] = static_cast<uint8_t>(v >> 8);
}
uint16_t get16(std::span<const uint8_t> b, size_t off) {
    return static_cast<uint16_t>(b[off] | b[off + 1] << 8);
}
uint32_t get32(std::span<const uint8_t> b, size_t off) {
    return static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
           static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
}

// The other ids the tool's configuration read asks for.
constexpr uint16_t kOtherIds[] = {3681, 3682, 3614, 1794, 1796, 1797, 1805,
                                  1795, 1798, 3895, 1799, 3672, 3673};
// kMaxItems caps both how many ids one answer lists and how many items a stored block may declare.
constexpr size_t kBlockHead = 12;
constexpr size_t kItemHead = 8;
constexpr size_t kMaxItems = 256;

}  // namespace

// An empty key returns early, which avoids a modulo by zero. Applying the XOR twice with the same
// key restores the input.
void xorScramble(std::span<uint8_t> data, std::span<const uint8_t> key) {
    if (key.empty()) return;
    for (size_t i = 0; i < data.size(); ++i) data[i] ^= key[i % key.size()];
}

std::array<uint8_t, kUserField> userField(const std::string& text, std::span<const uint8_t> key) {
    std::array<uint8_t, kUserField> f{};
    // At most 35 bytes are copied, so longer text is cut and the field keeps at least one zero
    // byte before scrambling. A 5-byte name leaves 31 zero bytes, which the XOR turns into
    // repeated key bytes.
    std::memcpy(f.data(), text.data(), std::min(text.size(), kUserField - 1));
    xorScramble(f, key);
    return f;
}

std::map<uint16_t, ConfigItem> defaultConfigItems(const DeviceConfig& c) {
    std::map<uint16_t, ConfigItem> out;
    // Two 68-byte records, each beginning with three words: 1, 1, 25 and then 1, 2, 15. The rest
    // of each record stays zero.
    ConfigItem limits{kLimitRecord, 2, std::vector<uint8_t>(2 * kLimitRecord, 0)};
    put32(limits.data, 0, 1);
    put32(limits.data, 4, 1);
    put32(limits.data, 8, 25);
    put32(limits.data, kLimitRecord, 1);
    put32(limits.data, kLimitRecord + 4, 2);
    put32(limits.data, kLimitRecord + 8, 15);
    out[kFrameRateLimits] = limits;

    ConfigItem key{kUserKeySize, 1, std::vector<uint8_t>(kUserKeySize, 0)};
    // The scrambler type goes at offset 24 and the 4 key bytes at 28. The other bytes stay zero.
    put32(key.data, 24, kDefaultScrambler);
    std::copy(kDefaultUserKey.begin(), kDefaultUserKey.end(), key.data.begin() + 28);
    out[kUserKey] = key;

    ConfigItem users{kUserRecord, 3, std::vector<uint8_t>(3 * kUserRecord, 0)};
    const std::pair<std::string, std::string> people[] = {
        {c.user, c.password}, {"operator", "Operator1"}, {"retired", "Retired1"}};
    // Each 84-byte record holds a 4-byte in-use flag (1 for the first two records, 0 for the
    // third), the scrambled name at 4 and the scrambled password at 40. The last 8 bytes stay
    // zero.
    for (size_t i = 0; i < 3; ++i) {
        const size_t at = i * kUserRecord;
        put32(users.data, at, i < 2 ? 1 : 0);
        auto name = userField(people[i].first, kDefaultUserKey);
        auto pw = userField(people[i].second, kDefaultUserKey);
        std::copy(name.begin(), name.end(), users.data.begin() + static_cast<long>(at + 4));
        std::copy(pw.begin(), pw.end(),
                  users.data.begin() + static_cast<long>(at + 4 + kUserField));
    }
    out[kUsers] = users;

    // Each remaining id gets one 4-byte record whose value is the id itself.
    for (uint16_t id : kOtherIds) {
        ConfigItem item{4, 1, std::vector<uint8_t>(4, 0)};
        put32(item.data, 0, id);
        out[id] = item;
    }
    return out;
}

}  // namespace devemu::items

namespace devemu {

std::vector<uint8_t> EmulatedDevice::encodeConfigItems(
    const std::vector<std::pair<uint16_t, ConfigItem>>& list) {
    // total counts the heads plus all data, but b is sized for the heads only, and the data is
    // appended afterwards. For example, items of 4 and 68 bytes give 12 + 16 + 72 = 100.
    size_t total = items::kBlockHead + items::kItemHead * list.size();
    for (const auto& [id, item] : list) total += item.data.size();
    std::vector<uint8_t> b(items::kBlockHead + items::kItemHead * list.size(), 0);
    items::put32(b, 0, static_cast<uint32_t>(total));
    items::put32(b, 4, static_cast<uint32_t>(list.size()));
    size_t at = items::kBlockHead;
    for (const auto& [id, item] : list) {
        // Bytes 4 and 5 of each item head are left zero.
        items::put16(b, at, id);
        items::put16(b, at + 2, item.recordSize);
        items::put16(b, at + 6, item.count);
        at += items::kItemHead;
    }
    for (const auto& [id, item] : list) b.insert(b.end(), item.data.begin(), item.data.end());
    return b;
}

std::vector<uint8_t> EmulatedDevice::configItemsAnswer(std::span<const uint8_t> ids) {
    std::vector<std::pair<uint16_t, ConfigItem>> list;
    std::string named;
    {
        std::lock_guard g(m_lock);
        // Only whole 8-byte entries are read, taking the id from their first two bytes. A trailing
        // partial entry is ignored, at most 256 ids are answered, and a repeated id is answered
        // each time it appears.
        for (size_t at = 0; at + items::kItemHead <= ids.size() && list.size() < items::kMaxItems;
             at += items::kItemHead) {
            const uint16_t id = items::get16(ids, at);
            auto it = m_state.configItems.find(id);
            // An unknown id answers an empty item.
            list.emplace_back(id, it == m_state.configItems.end() ? ConfigItem{} : it->second);
            named += (named.empty() ? "" : ",") + std::to_string(id);
        }
    }
    // The record is written after the lock is released, with the ids joined by commas, such as
    // "get config items 265,3621".
    record("binary", "get config items " + named, "", 0);
    return encodeConfigItems(list);
}

bool EmulatedDevice::storeConfigItems(std::span<const uint8_t> block,
                                      std::vector<uint16_t>& stored) {
    stored.clear();
    // A block is rejected if it is too short for its head, declares more than 256 items, or ends
    // inside the item heads. On rejection nothing is stored and stored stays empty.
    if (block.size() < items::kBlockHead) return false;
    const uint32_t count = items::get32(block, 4);
    if (count > items::kMaxItems || block.size() < items::kBlockHead + count * items::kItemHead)
        return false;
    std::vector<std::pair<uint16_t, ConfigItem>> list;
    size_t data = items::kBlockHead + count * items::kItemHead;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = items::kBlockHead + i * items::kItemHead;
        ConfigItem item;
        item.recordSize = items::get16(block, at + 2);
        item.count = items::get16(block, at + 6);
        // The 16-bit size and count are multiplied in size_t, so 65535 × 65535 cannot wrap.
        // Comparing against the bytes left after data keeps the copy inside the block. The total
        // word at offset 0 is never read.
        const size_t size = size_t{item.recordSize} * item.count;
        if (size > block.size() - data) return false;
        item.data.assign(block.begin() + static_cast<long>(data),
                         block.begin() + static_cast<long>(data + size));
        data += size;
        list.emplace_back(items::get16(block, at), std::move(item));
    }
    // Every item is parsed before the lock is taken, so a block that fails midway changes nothing.
    // A later duplicate id overwrites the earlier one, but both ids are pushed to stored.
    std::lock_guard g(m_lock);
    for (auto& [id, item] : list) {
        m_state.configItems[id] = std::move(item);
        stored.push_back(id);
    }
    return true;
}

// Replaces the previous upload and counts it, copying the status code under the lock. The page
// carries the code as a title attribute only when one is configured; otherwise its head is empty.
std::string EmulatedDevice::firmwareUploaded(std::string fileName, std::vector<uint8_t> data) {
    std::optional<std::string> code;
    {
        std::lock_guard g(m_lock);
        m_state.uploadedFirmware = std::move(data);
        m_state.uploadedFileName = std::move(fileName);
        ++m_state.uploads;
        code = m_config.uploadStatusCode;
    }
    std::string page = "<html><head>";
    if (code) page += "<title statusCode=\"" + *code + "\">Upgrade</title>";
    page += "</head><body>Upgrade</body></html>";
    return page;
}

}  // namespace devemu
