/*
 * Holds one frame's bytes, either owned as a copy or borrowed, behind a lock and a reference
 * count, and reads SHFL fields out of them. Each public accessor takes lock_ and then calls the
 * unlocked private helpers hasShflHeader, bare, checkedFormatLength and checkedPayload, which rely
 * on the caller holding it. Writes reach owned bytes only. The format block and the payload are
 * placed by length bytes in the info block, and each is checked against length_ before a pointer
 * or length is returned.
 */
#include "preview/frame/FrameDataEx.h"

#include "foundation/concurrency/ScopedLock.h"

#include <cstring>
#include <new>

namespace shfl = qyn::shfl;

// With null or empty input, or a failed allocation, data_ stays null and length_ 0 while owns_ is
// still true; the setters then refuse for lack of bytes.
CFrameDataEx::CFrameDataEx(const void* data, std::uint32_t length, bool copy) : owns_(copy) {
    if (copy) {
        if (data && length) {
            data_ = new (std::nothrow) std::uint8_t[length];
            if (data_) {
                std::memcpy(data_, data, length);
                length_ = length;
            }
        }
    } else {
        // Read only, except through the setters, which refuse borrowed bytes.
        data_ = static_cast<std::uint8_t*>(const_cast<void*>(data));
        // A null pointer reads as empty whatever length is passed.
        length_ = data ? length : 0;
    }
}

CFrameDataEx::~CFrameDataEx() {
    if (owns_ && data_) {
        delete[] data_;
        data_ = nullptr;
        length_ = 0;
    }
}

int CFrameDataEx::AddRef() {
    CScopedLock guard(&lock_);
    return ++refCount_;
}

int CFrameDataEx::Release() {
    int count = 0;
    {
        CScopedLock guard(&lock_);
        count = --refCount_;
    }
    // The count is tested after the lock's scope has ended, so lock_ is never destroyed while
    // held.
    if (count == 0 && owns_) delete this;
    return count;
}

std::uint32_t CFrameDataEx::GetLength(bool locked) {
    // With false, length_ is read without taking lock_.
    if (!locked) return length_;
    CScopedLock guard(&lock_);
    return length_;
}

bool CFrameDataEx::hasShflHeader() const {
    return data_ && length_ >= shfl::kHeaderSize && shfl::readU32(data_) == shfl::kMagic;
}

bool CFrameDataEx::bare() const {
    if (!hasShflHeader()) return false;
    const std::uint8_t type = data_[shfl::kFrameTypeOffset];
    // Only frames with the SHFL magic can be bare; types 11 and 12 carry neither an info block nor
    // a format block.
    return type == shfl::kBareFrameA || type == shfl::kBareFrameB;
}

bool CFrameDataEx::GetHeader(Header* out) {
    CScopedLock guard(&lock_);
    if (!data_ || length_ < shfl::kHeaderSize) return false;
    if (out) std::memcpy(out->data(), data_, shfl::kHeaderSize);
    return true;
}

std::uint8_t CFrameDataEx::GetFrameType() {
    CScopedLock guard(&lock_);
    return hasShflHeader() ? data_[shfl::kFrameTypeOffset] : 0;
}

void CFrameDataEx::SetFrameType(std::uint8_t type) {
    CScopedLock guard(&lock_);
    if (owns_ && data_ && length_ >= shfl::kHeaderSize) data_[shfl::kFrameTypeOffset] = type;
}

bool CFrameDataEx::HasFormatBlock() {
    CScopedLock guard(&lock_);
    return hasShflHeader() && data_[shfl::kFormatFlagOffset] != 0;
}

bool CFrameDataEx::GetInfo(Info* out) {
    CScopedLock guard(&lock_);
    // Needs the whole info block: 68 bytes, the 44-byte header plus 24.
    if (!data_ || length_ < shfl::kFormatOffset) return false;
    if (out) std::memcpy(out->data(), data_ + shfl::kInfoOffset, shfl::kInfoSize);
    return true;
}

const std::uint8_t* CFrameDataEx::GetInfoPtr() {
    CScopedLock guard(&lock_);
    if (!data_ || length_ < shfl::kFormatOffset) return nullptr;
    return data_ + shfl::kInfoOffset;
}

std::uint32_t CFrameDataEx::checkedFormatLength() const {
    if (!data_ || length_ < shfl::kFormatOffset) return 0;
    const std::uint32_t formatLength = data_[shfl::kInfoOffset + 1];
    // With length_ 75 and a format length of 12, 68 + 12 = 80 > 75, so 0 is returned as if there
    // were no block; the sum is at most 68 + 255 and cannot overflow.
    if (shfl::kFormatOffset + formatLength > length_) return 0;
    return formatLength;
}

const std::uint8_t* CFrameDataEx::GetFormatBlock() {
    CScopedLock guard(&lock_);
    if (bare()) return nullptr;
    // A block of length 0 still has its place; one past the end has none.
    if (!data_ || length_ < shfl::kFormatOffset) return nullptr;
    // Same check as checkedFormatLength, but a zero-length block still yields a pointer at offset
    // 68, just past the info block.
    if (shfl::kFormatOffset + std::uint32_t{data_[shfl::kInfoOffset + 1]} > length_) return nullptr;
    return data_ + shfl::kFormatOffset;
}

std::uint32_t CFrameDataEx::GetFormatBlockLength() {
    CScopedLock guard(&lock_);
    if (bare()) return 0;
    return checkedFormatLength();
}

bool CFrameDataEx::checkedPayload(std::uint32_t* offset, std::uint32_t* length) const {
    // bare() implies length_ >= 44, so the payload length after the header cannot wrap.
    if (bare()) {
        *offset = shfl::kHeaderSize;
        *length = length_ - static_cast<std::uint32_t>(shfl::kHeaderSize);
        return true;
    }
    if (!data_ || length_ < shfl::kFormatOffset) return false;
    // The format length read raw: one that reaches past the end makes the
    // payload's place unknown.
    const std::uint64_t formatLength = data_[shfl::kInfoOffset + 1];
    const std::uint64_t n = shfl::readU32(data_ + shfl::kInfoOffset + 4);
    const std::uint64_t begin = shfl::kFormatOffset + formatLength;
    // The sum is taken in 64 bits. With length_ 100, format length 12 and n 20, begin is 80 and 80
    // + 20 = 100, which is accepted; n 21 is refused, and a huge n cannot wrap past the check.
    if (begin + n > length_) return false;
    *offset = static_cast<std::uint32_t>(begin);
    *length = static_cast<std::uint32_t>(n);
    return true;
}

const std::uint8_t* CFrameDataEx::GetPayload() {
    CScopedLock guard(&lock_);
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    // offset and length are used only after a successful check, so the pointer and
    // GetPayloadLength always agree.
    if (!checkedPayload(&offset, &length)) return nullptr;
    return data_ + offset;
}

std::uint32_t CFrameDataEx::GetPayloadLength() {
    CScopedLock guard(&lock_);
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
    if (!checkedPayload(&offset, &length)) return 0;
    return length;
}

qyn::Rect CFrameDataEx::GetRect() {
    CScopedLock guard(&lock_);
    if (!hasShflHeader()) return {};
    const std::uint8_t* p = data_ + shfl::kRectOffset;
    // Four little-endian 32-bit values at bytes 8-23, taken as signed ints, fill the Rect in
    // order.
    auto at = [p](int i) { return static_cast<int>(shfl::readU32(p + 4 * i)); };
    return {at(0), at(1), at(2), at(3)};
}

bool CFrameDataEx::SetHeaderValue(std::uint32_t value) {
    CScopedLock guard(&lock_);
    if (!owns_ || !data_ || length_ < shfl::kHeaderSize) return false;
    // Writes bytes 36-39, little-endian; the frame type and other header bytes are untouched.
    shfl::writeU32(data_ + shfl::kHeaderValueOffset, value);
    return true;
}
