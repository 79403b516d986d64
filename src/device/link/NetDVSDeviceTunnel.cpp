// The API tunnel (0x411).
#include "device/link/NetDVSDevice.h"

#include "device/link/NetDVSDeviceDetail.h"
#include "device/protocol/ApiTunnel.h"
#include "foundation/concurrency/ScopedLock.h"
#include "foundation/concurrency/WaitResult.h"
#include "foundation/crypto/CmdCipher.h"
#include "foundation/crypto/SecureWipe.h"
#include "log/Log.h"

#include <algorithm>

// ---- API tunnel ----

namespace {

// The text of a plain tunnel answer: its bytes up to the first zero.
std::string AnswerText(std::span<const std::uint8_t> bytes) {
    // With no zero byte the whole span becomes the text; an empty span gives an empty string.
    const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
    return std::string(bytes.begin(), end);
}

}  // namespace

// The key depends only on the greeting's login nonce, so every exchange on one connection uses the
// same key text.
std::string CNetDVSDevice::TunnelKeyText() const {
    return qyn::tunnel::NonceKeyText(greeting_.loginNonce);
}

int CNetDVSDevice::TunnelExchange(std::vector<std::uint8_t> request, std::string* answer,
                                  std::uint32_t* answerLength) {
    // Requests and answers carry passwords (the user APIs): the plain text of
    // both is wiped on every way out.
    const qyn::link_detail::WipeOnExit wipeRequest(request);
    // An answer still kept from an earlier request (one that came late) must
    // not be taken for this one's.
    {
        CScopedLock g(&stateLock_);
        // The old answer is overwritten before clear drops it; resetting the event keeps a signal
        // left by a late answer from ending this exchange's wait.
        qyn::secureWipe(tunnelAnswer_);
        tunnelAnswer_.clear();
        tunnelEvent_.reset();
    }
    const bool nonceMode = greeting_.secureMode != 0;
    const std::string key = nonceMode ? TunnelKeyText() : std::string();
    std::unique_ptr<std::uint8_t[]> padded;
    std::span<std::uint8_t> payload(request);
    if (nonceMode) {
        std::span<std::uint8_t> out;
        // padded owns the enciphered bytes that out views, so it must stay alive until SendCommand
        // has sent them.
        GetCmdCipher().EncryptCmdData(request, key, padded, out);
        // An empty request may encipher to nothing; only an empty result for a non-empty request
        // counts as a cipher failure.
        if (out.empty() && !request.empty()) {
            return kNetDeviceLinkFailed;
        }
        payload = out;
    }
    if (SendCommand(qyn::wire::kCmdApiTunnel, payload) != kNetDeviceOk) {
        return kNetDeviceLinkFailed;
    }
    if (tunnelEvent_.wait(timings_.tunnelWaitMs) != qyn::kWaitSignalled) {
        QYN_LOG(2, "api tunnel: no answer in time, mac: %s", mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    std::vector<std::uint8_t> kept;
    const qyn::link_detail::WipeOnExit wipeKept(kept);
    {
        CScopedLock g(&stateLock_);
        // The swap under the lock takes the answer and leaves tunnelAnswer_ empty for the next
        // exchange; wipeKept clears the taken bytes on exit.
        kept.swap(tunnelAnswer_);
    }
    std::string text = nonceMode ? GetCmdCipher().DecryptCmdText(kept, key) : AnswerText(kept);
    const qyn::link_detail::WipeOnExit wipeText(text);
    const int status = qyn::tunnel::ParseStatus(std::span<const std::uint8_t>(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // Text and length are handed back whatever the status, so a caller also sees the answer to a
    // refused request.
    if (answerLength) {
        *answerLength = static_cast<std::uint32_t>(text.size());
    }
    if (answer) {
        *answer = text;
    }
    // Any status but 200 is reported as a link failure, including -1 for a text without a status
    // line.
    return status == 200 ? kNetDeviceOk : kNetDeviceLinkFailed;
}

int CNetDVSDevice::GetHttpInfo(std::string_view apiName, std::string& answer,
                               std::uint32_t& answerLength, std::span<const std::uint8_t> body) {
    auto request = qyn::tunnel::BuildGetRequest(apiName, body);
    if (!request) {
        QYN_LOG(2, "api name refused, length: %d, mac: %s", static_cast<int>(apiName.size()),
                mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    return TunnelExchange(std::move(*request), &answer, &answerLength);
}

int CNetDVSDevice::SetHttpInfo(std::span<const std::uint8_t> request) {
    if (!qyn::tunnel::SetRequestValid(request)) {
        QYN_LOG(2, "api request refused, length: %d, mac: %s", static_cast<int>(request.size()),
                mac_.c_str());
        return kNetDeviceLinkFailed;
    }
    // The caller's bytes are copied: TunnelExchange owns and wipes only its copy, not the caller's
    // span.
    return TunnelExchange(std::vector<std::uint8_t>(request.begin(), request.end()), nullptr,
                          nullptr);
}
