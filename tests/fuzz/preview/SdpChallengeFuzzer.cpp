// The texts a device answers with: a message head, its SDP body (with the
// parameter sets of its a=fmtp lines) and the Digest challenge. What comes
// back must fit the limits the requests and the receiver rely on.
#include "preview/rtsp/DigestChallenge.h"
#include "preview/rtsp/RtspDemux.h"
#include "preview/rtsp/SdpInfo.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qyn::SdpInfo sdp = qyn::ParseSdp(text);
    for (const qyn::SdpMedia* m : {&sdp.video, &sdp.audio}) {
        if (m->control.size() > qyn::SdpMedia::kMaxControl) std::abort();
        if (m->present && m->control.empty()) std::abort();
        if (m->parameterSets.size() > qyn::SdpMedia::kMaxParameterSets) std::abort();
        for (const auto& set : m->parameterSets)
            if (set.empty() || set.size() > qyn::SdpMedia::kMaxParameterSetBytes) std::abort();
    }
    qyn::DigestChallenge c;
    if (qyn::ParseDigestChallenge(text, c)) {
        for (const std::string* f : {&c.realm, &c.nonce, &c.opaque}) {
            if (f->size() > qyn::DigestChallenge::kMaxField || !qyn::IsQuotableText(*f))
                std::abort();
        }
        if (c.realm.empty() || c.nonce.empty()) std::abort();
    }
    const std::size_t head = text.find("\r\n\r\n");
    const auto m = qyn::RtspMessage::parse(text, head == std::string_view::npos ? size : head + 4);
    // Parsing is what is fuzzed: a refused header is fine.
    for (const std::string_view h : m.headers("WWW-Authenticate"))
        (void)qyn::ParseDigestChallenge(h, c);
    return 0;
}
