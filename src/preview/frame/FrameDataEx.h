// A media frame buffer with its own lock and a reference count: it owns a
// copy of the frame's bytes or borrows the caller's. Its accessors read the
// SHFL header; every length they return is checked against the bytes held.
#pragma once

#include "foundation/concurrency/Lock.h"
#include "preview/PreviewTypes.h"
#include "preview/frame/ShflFrame.h"

#include <array>
#include <cstdint>

class CFrameDataEx {
public:
    using Header = std::array<std::uint8_t, qyn::shfl::kHeaderSize>;
    using Info = std::array<std::uint8_t, qyn::shfl::kInfoSize>;

    // copy: the buffer keeps its own copy (an empty one when memory cannot
    // be had); otherwise it reads the caller's bytes, which must outlive it.
    CFrameDataEx(const void* data, std::uint32_t length, bool copy);
    virtual ~CFrameDataEx();
    // Release deletes an owning buffer: a copy would free the bytes twice.
    CFrameDataEx(const CFrameDataEx&) = delete;
    CFrameDataEx& operator=(const CFrameDataEx&) = delete;

    int AddRef();
    // An owning buffer deletes itself at count 0 (it must have been made
    // with new); a borrowing one never does.
    int Release();

    const std::uint8_t* GetData() const { return data_; }
    std::uint32_t GetLength() const { return length_; }
    // The same under the lock.
    std::uint32_t GetLength(bool locked);
    bool OwnsData() const { return owns_; }

    [[nodiscard]] bool GetHeader(Header* out);
    std::uint8_t GetFrameType();
    // Changes only an owned copy: borrowed bytes are the caller's.
    void SetFrameType(std::uint8_t type);
    bool HasFormatBlock();
    [[nodiscard]] bool GetInfo(Info* out);
    // Null when the info block is missing.
    const std::uint8_t* GetInfoPtr();
    // Null when there is none or it reaches past the bytes held.
    const std::uint8_t* GetFormatBlock();
    std::uint32_t GetFormatBlockLength();
    // Null (length 0) when the payload reaches past the bytes held.
    const std::uint8_t* GetPayload();
    std::uint32_t GetPayloadLength();
    qyn::Rect GetRect();
    // False when the header is missing or the bytes are borrowed.
    [[nodiscard]] bool SetHeaderValue(std::uint32_t value);

    // Guards the count and the header accessors; the display callback of
    // the player port takes it over its own frames too.
    CLock& lock() { return lock_; }

private:
    bool hasShflHeader() const;
    bool bare() const;  // a frame type whose payload follows the header
    // Bytes from the info block's format length, checked; 0 when bad.
    std::uint32_t checkedFormatLength() const;
    [[nodiscard]] bool checkedPayload(std::uint32_t* offset, std::uint32_t* length) const;

    std::uint8_t* data_ = nullptr;
    std::uint32_t length_ = 0;
    int refCount_ = 0;
    CLock lock_;
    bool owns_ = false;
};
