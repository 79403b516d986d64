// Configuration and video colour requests.
#include "device/link/NetDVSDevice.h"

#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/WaitResult.h"
#include "log/Log.h"

#include <algorithm>

// ---- configuration ----

int CNetDVSDevice::GetConfigBlock(std::span<std::uint8_t> buffer, std::uint32_t* length) {
    // Set inside the callback but logged only after Request returns, so the log call runs outside
    // stateLock_. It stays 0 unless an answer came that did not fit.
    std::size_t oversize = 0;
    const int result = Request(qyn::wire::kCmdGetConfigBlock, {}, [&](int state) -> int {
        CScopedLock g(&stateLock_);
        if (state == kStateOk) {
            // A zero-size answer fits any buffer, even an empty one, and reports length 0 with
            // kNetDeviceOk.
            if (configData_.size() <= buffer.size()) {
                std::copy(configData_.begin(), configData_.end(), buffer.begin());
                if (length) *length = static_cast<std::uint32_t>(configData_.size());
                return kNetDeviceOk;
            }
            // The caller's buffer cannot hold the answer: nothing is copied.
            if (length) *length = 0;
            // Example: a 300-byte block and a 256-byte buffer leave length at 0, fall through to
            // kNetDeviceLinkFailed below, and log 300.
            oversize = configData_.size();
        } else if (state == kStateFailed) {
            if (length) *length = 0;
            // configError_ 6 maps to 3 and 5 maps to 2; any other value gives
            // kNetDeviceLinkFailed.
            return configError_ == 6 ? 3 : configError_ == 5 ? 2 : kNetDeviceLinkFailed;
        }
        // Reached for an oversize answer and for any state other than kStateOk or kStateFailed; in
        // the second case length is left untouched.
        return kNetDeviceLinkFailed;
    });
    if (oversize != 0) {
        QYN_LOG(2, "config block of %d bytes exceeds the buffer, mac: %s",
                static_cast<int>(oversize), mac_.c_str());
    }
    return result;
}

int CNetDVSDevice::SetConfig(std::span<const std::uint8_t> items) {
    // Every non-Ok code from SendCommand collapses to kNetDeviceLinkFailed, so callers cannot tell
    // send failures apart.
    return SendCommand(qyn::wire::kCmdSetConfigItems, items) == kNetDeviceOk ? kNetDeviceOk
                                                                             : kNetDeviceLinkFailed;
}

// Shared by GetConfig and Reserved9. On kStateOk the whole configData_ is copied into out under
// stateLock_; on any other state out keeps its old contents.
int CNetDVSDevice::ConfigRequest(std::uint32_t command, std::span<const std::uint8_t> payload,
                                 std::vector<std::uint8_t>& out) {
    return Request(command, payload, [&](int state) -> int {
        if (state == kStateOk) {
            CScopedLock g(&stateLock_);
            out = configData_;
        }
        return AnswerCode(state, kNetDeviceRefused);
    });
}

int CNetDVSDevice::GetConfig(std::span<const std::uint8_t> ids, std::vector<std::uint8_t>& out) {
    // configLock_ is held across the whole request, so two GetConfig calls cannot interleave;
    // Reserved9 goes through ConfigRequest without this lock.
    CScopedLock g(&configLock_);
    return ConfigRequest(qyn::wire::kCmdGetConfigItems, ids, out);
}

int CNetDVSDevice::Reserved9(std::vector<std::uint8_t>& out) {
    return ConfigRequest(qyn::wire::kCmdReserved9, {}, out);
}

int CNetDVSDevice::ReleaseConfigBlock() {
    AssertNoRequestOpen();
    const int rc = SendCommand(qyn::wire::kCmdReleaseConfigBlock);
    {
        CScopedLock g(&stateLock_);
        // The buffer is cleared and its capacity released whatever SendCommand returned, and the
        // request state goes back to kStateIdle under the same lock.
        configData_.clear();
        configData_.shrink_to_fit();
        request_.Set(kStateIdle);
    }
    return rc == kNetDeviceOk ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Reserved31(int /*ignored*/, std::span<std::uint8_t> buffer,
                              std::uint32_t* length) {
    // Reset before sending so a signal left over from an earlier call cannot satisfy the wait
    // below.
    reserved31Event_.reset();
    if (SendCommand(qyn::wire::kCmdReserved31) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (reserved31Event_.wait(timings_.reserved31WaitMs) != qyn::kWaitSignalled) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    const std::size_t size = reserved31Data_.size();
    // An empty buffer only queries: the data is kept and only its size is returned. A non-empty
    // buffer drops the data even when it did not fit, so a 100-byte answer into a 64-byte buffer
    // copies nothing, reports 100 and is lost.
    if (!buffer.empty()) {
        if (buffer.size() >= size) {
            std::copy(reserved31Data_.begin(), reserved31Data_.end(), buffer.begin());
        }
        reserved31Data_.clear();
    }
    if (length) {
        *length = static_cast<std::uint32_t>(size);
    }
    return kNetDeviceOk;
}

int CNetDVSDevice::Reserved11(int value) {
    // Passes no buffer and no length, so it only sends and waits; any stored data stays for a
    // later Reserved31.
    return Reserved31(value, {}, nullptr);
}

int CNetDVSDevice::Reserved18() {
    return SendCommand(qyn::wire::kCmdReserved18) == kNetDeviceOk ? kNetDeviceOk
                                                                  : kNetDeviceLinkFailed;
}

int CNetDVSDevice::Reserved29(std::span<std::uint8_t, 260> block) {
    // Reset before sending, in the same order as Reserved31.
    event201_.reset();
    if (SendCommand(qyn::wire::kCmdReserved29) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (event201_.wait(timings_.block201WaitMs) != qyn::kWaitSignalled) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    // The size check is what separates a real 260-byte block from a wake-up with no data; a
    // mismatched block201_ is not cleared.
    if (block201_.size() != block.size()) {
        return kNetDeviceLinkFailed;  // woken by 0x100020A: no block came
    }
    std::copy(block201_.begin(), block201_.end(), block.begin());
    block201_.clear();
    return kNetDeviceOk;
}

int CNetDVSDevice::Reserved32(std::uint32_t* value) {
    return Request(qyn::wire::kCmdReserved32, {}, [&](int state) -> int {
        if (state == kStateOk) {
            CScopedLock g(&stateLock_);
            // value may be null; the request still runs and only its answer code is returned.
            if (value) *value = value302_;
        }
        // A refusal has no code of its own here.
        return AnswerCode(state, kNetDeviceLinkFailed);
    });
}

// ---- video colour ----

namespace {

// 64 channels of 5 bytes make the 320-byte table used by the span sizes below.
constexpr int kColorChannels = 64;
// Byte of each of the items 0 to 4 inside a channel's 5-byte entry.
constexpr std::size_t kColorItemByte[5] = {0, 1, 3, 2, 4};

// Widens items 0 to 3 to one u32 each at offsets 0, 4, 8 and 12; item 4 is never sent. Example:
// entry {a,b,c,d,e} yields a, b, d, c.
std::array<std::uint8_t, 16> ColorPayload(std::span<const std::uint8_t> entry) {
    std::array<std::uint8_t, 16> p{};
    for (std::size_t item = 0; item < 4; ++item) {
        qyn::wire::PutU32(p, item * 4, entry[kColorItemByte[item]]);
    }
    return p;
}

}  // namespace

int CNetDVSDevice::GetVideoColorTable(std::span<std::uint8_t, 320> table) {
    // Copies the cached table without a device round trip; in this file colorTable_ is written
    // only by SetVideoColorItem.
    CScopedLock g(&stateLock_);
    std::copy(colorTable_.begin(), colorTable_.end(), table.begin());
    return kNetDeviceOk;
}

bool CNetDVSDevice::SetVideoColor(int channel, std::span<const std::uint8_t, 320> table) {
    if (channel < 0 || channel >= kColorChannels) {
        return false;
    }
    CScopedLock g(&stateLock_);
    // Sends the caller's entry for the channel, not colorTable_, and leaves the cache unchanged.
    // Example: channel 2 reads bytes 10 to 14.
    const auto payload = ColorPayload(table.subspan(static_cast<std::size_t>(channel) * 5, 5));
    return SendCommand(qyn::wire::kCmdSetVideoColor, payload) == kNetDeviceOk;
}

int CNetDVSDevice::SetVideoColorItem(int channel, int item, std::intptr_t value) {
    if (channel < 0 || channel >= kColorChannels) {
        return kNetDeviceLinkFailed;
    }
    CScopedLock g(&stateLock_);
    const std::size_t base = static_cast<std::size_t>(channel) * 5;
    int rc = kNetDeviceOk;
    if (item >= 0 && item <= 4) {
        // Only the low byte of value is stored; setting item 4 updates the cache but changes
        // nothing in the payload sent.
        colorTable_[base + kColorItemByte[item]] = static_cast<std::uint8_t>(value & 0xFF);
        rc = SendCommand(qyn::wire::kCmdSetVideoColor,
                         ColorPayload(std::span(colorTable_).subspan(base, 5)));
    } else if (item == 5) {
        // For item 5, value is read as a pointer to at least two bytes, which are sent after the
        // channel number; the cache is not touched.
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(value);
        if (!bytes) return kNetDeviceLinkFailed;
        const std::array<std::uint8_t, 4> p = {static_cast<std::uint8_t>(channel), bytes[0],
                                               bytes[1], 0};
        rc = SendCommand(qyn::wire::kCmdVideoColorItem5, p);
    } else if (item == 6) {
        // For item 6, value is read as a pointer to three u32 words, packed into the 12-byte
        // payload.
        const auto* words = reinterpret_cast<const std::uint32_t*>(value);
        if (!words) return kNetDeviceLinkFailed;
        std::array<std::uint8_t, 12> p{};
        for (std::size_t i = 0; i < 3; ++i) qyn::wire::PutU32(p, i * 4, words[i]);
        rc = SendCommand(qyn::wire::kCmdVideoColorItem6, p);
    } else {
        // Any other item number resends the channel's cached entry unchanged.
        rc = SendCommand(qyn::wire::kCmdSetVideoColor,
                         ColorPayload(std::span(colorTable_).subspan(base, 5)));
    }
    return rc == kNetDeviceOk ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::RequestVideoColor() {
    // Only sends the command; no answer is awaited here.
    return SendCommand(qyn::wire::kCmdRequestVideoColor) == kNetDeviceOk ? kNetDeviceOk
                                                                         : kNetDeviceLinkFailed;
}
