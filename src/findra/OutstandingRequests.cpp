/*
 * Tracks sealed requests from their key wait to their end. A request enters through Add. While it
 * waits for its device's key, AwaitsKeyAnswer and KeyProbeOf find it for each ANSWER,
 * NoteCandidate gathers the identities and Seal builds its datagram, before AwaitAck sets its
 * timers. Due drives resends and deadlines, Acknowledge completes a request on a proved ACK, and
 * Next tells when Due is next needed. Finish clears done, and the matching methods and Sweep treat
 * a request without done as finished.
 */
#include "findra/OutstandingRequests.h"

#include <openssl/crypto.h>

#include <pugixml.hpp>

#include <algorithm>
#include <sstream>

#include "findra/Dsp1Seal.h"
#include "findra/FindraSearchApi.h"
#include "foundation/system/NetworkAdapters.h"
#include "log/Log.h"

namespace qyn::search {

namespace {

std::string MacText(const dsp1::Mac& m) {
    return formatMac(m, ':', false);
}

// pugixml writes the document raw with no declaration of its own, so a fixed UTF-8 declaration
// ending in CRLF goes in front.
std::string WithDeclaration(const pugi::xml_document& doc) {
    std::ostringstream os;
    os << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n";
    doc.save(os, "", pugi::format_raw | pugi::format_no_declaration);
    return os.str();
}

// Overwrites the content first, because clear only resets the length.
void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

}  // namespace

std::string OutstandingRequests::ActivationDocument(std::string_view softwareVer,
                                                    std::string_view ip, int httpPort,
                                                    std::string_view password, int onvif) {
    pugi::xml_document doc;
    pugi::xml_node n = doc.append_child("activateDevice");
    n.append_attribute("password") = std::string(password).c_str();
    n.append_attribute("softwareVer") = std::string(softwareVer).c_str();
    n.append_attribute("ipAddr") = std::string(ip).c_str();
    n.append_attribute("httpPort") = httpPort;
    n.append_attribute("onvif") = onvif != 0 ? 1 : 0;
    return WithDeclaration(doc);
}

void OutstandingRequests::Finish(Request& req, int result) {
    Wipe(req.doc);
    OPENSSL_cleanse(req.ackKey.data(), req.ackKey.size());
    if (!req.datagram.empty()) OPENSSL_cleanse(req.datagram.data(), req.datagram.size());
    req.datagram.clear();
    if (req.done) {
        // done is moved out and nulled before the call, so the request already counts as finished
        // inside the callback and a second Finish calls nothing.
        auto done = std::move(req.done);
        req.done = nullptr;
        done(result);
    }
}

void OutstandingRequests::NoteCandidate(Request& req, const dsp1::Message& m,
                                        const sockaddr_in& from) {
    // A repeated identity is ignored before the size check, so only its first answer is kept, with
    // that answer's boot and sequence.
    for (const auto& c : req.candidates) {
        if (c.identity == m.identity) return;
    }
    if (req.candidates.size() >= kMaxCandidates) return;
    req.candidates.push_back({m.identity, m.hasKey, m.deviceKey, from, m.boot, m.sequence});
}

bool OutstandingRequests::Seal(Request& req, const dsp1::Key& deviceKey) {
    const uint8_t type = req.kind == Request::kSetCfg    ? dsp1::kSetCfg
                         : req.kind == Request::kRestore ? dsp1::kRestore
                                                         : dsp1::kActivate;
    // An empty datagram means sealing failed; the key wait and the candidates are cleared either
    // way.
    req.datagram = dsp1::BuildSealed(type, req.id, req.mac, req.doc, deviceKey, req.ackKey);
    req.sealedTo = deviceKey;
    req.awaitingKey = false;
    req.candidates.clear();
    return !req.datagram.empty();
}

void OutstandingRequests::AwaitAck(Request& req, Clock::time_point now, Millis ackWait,
                                   Millis resendEvery) {
    // Both times count from the same now: with ackWait 3000 ms and resendEvery 500 ms, the first
    // resend is at now+500 and the wait ends at now+3000.
    req.deadline = now + ackWait;
    req.nextResend = now + resendEvery;
}

void OutstandingRequests::Add(Request req) {
    requests_.push_back(std::move(req));
}

bool OutstandingRequests::AwaitsKeyAnswer(uint32_t probeId, const dsp1::Mac& mac) const {
    return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
        // A keyAsked request still matches after its seal, because it asked for the key again at
        // its first resend; a null done excludes finished requests not yet swept.
        return (r.awaitingKey || r.keyAsked) && r.done && r.keyProbeId == probeId && r.mac == mac;
    });
}

bool OutstandingRequests::AwaitsAck(uint32_t requestId, const dsp1::Mac& mac) const {
    return std::any_of(requests_.begin(), requests_.end(), [&](const Request& r) {
        return !r.awaitingKey && r.done && r.id == requestId && r.mac == mac;
    });
}

OutstandingRequests::Request* OutstandingRequests::KeyProbeOf(uint32_t probeId,
                                                              const dsp1::Mac& mac) {
    for (auto& req : requests_) {
        if ((req.awaitingKey || req.keyAsked) && req.done && req.keyProbeId == probeId &&
            req.mac == mac) {
            return &req;
        }
    }
    return nullptr;
}

// Whoever saw the request on the LAN knows its id and MAC, and may send
// ACKs first: only the proof tells the device's ACK from theirs.
OutstandingRequests::Ack OutstandingRequests::Acknowledge(const dsp1::Message& m,
                                                          Answered& answered) {
    const dsp1::Header& h = m.header;
    Ack outcome = Ack::kNoRequest;
    for (auto& req : requests_) {
        if (req.awaitingKey || !req.done || req.id != h.requestId || req.mac != h.mac) continue;
        // A failed proof does not stop the search: another request with the same id and MAC may
        // still prove the ACK, and then the outcome becomes kCompleted.
        if (!dsp1::VerifyAck(m, req.ackKey)) {
            outcome = Ack::kUnproved;
            continue;
        }
        answered.id = req.id;
        answered.mac = req.mac;
        answered.ackKey = req.ackKey;
        if (req.kind == Request::kActivate) {
            if (h.result != 0) {
                QYN_LOG(2, "activation refused: %d, mac: %s", h.result, MacText(h.mac).c_str());
            }
            // ACTIVATE maps 0 to FINDRA_ACTIVATE_OK and any other result to
            // FINDRA_ACTIVATE_REFUSED; the other kinds pass the device's result through.
            Finish(req, h.result == 0 ? FINDRA_ACTIVATE_OK : FINDRA_ACTIVATE_REFUSED);
        } else {
            Finish(req, h.result);
        }
        outcome = Ack::kCompleted;
        break;
    }
    Sweep();
    return outcome;
}

void OutstandingRequests::Due(Clock::time_point now, Millis resendEvery,
                              const std::function<void(Request&)>& keyWaitOver,
                              const std::function<void(const std::vector<uint8_t>&)>& send,
                              const std::function<void(Request&)>& noAck) {
    for (auto& req : requests_) {
        if (now >= req.deadline) {
            if (req.awaitingKey) {
                // keyWaitOver gets the request unfinished; the Sweep below drops it only if done
                // was cleared by then.
                keyWaitOver(req);
            } else {
                QYN_LOG(2, "no answer, mac: %s", MacText(req.mac).c_str());
                Finish(req, FINDRA_ERR_NO_ANSWER);
            }
        } else if (!req.awaitingKey && now >= req.nextResend) {
            // This runs only at the first due resend, once per request; noAck may replace the
            // datagram, which is why send reads it afterwards.
            if (!req.keyAsked && noAck) {
                req.keyAsked = true;
                noAck(req);
                if (!req.done) continue;  // sealing it anew failed
            }
            send(req.datagram);
            // Counted from now rather than from the missed time, so a late call sends once instead
            // of catching up.
            req.nextResend = now + resendEvery;
        }
    }
    Sweep();
}

OutstandingRequests::Clock::time_point OutstandingRequests::Next(Clock::time_point next) const {
    for (const auto& req : requests_) {
        next = std::min(next, req.deadline);
        // A key wait has nothing to resend, so only its deadline counts.
        if (!req.awaitingKey) next = std::min(next, req.nextResend);
    }
    return next;
}

void OutstandingRequests::FinishAll() {
    for (auto& req : requests_)
        Finish(req, req.kind == Request::kSetCfg ? 0 : FINDRA_ERR_NOT_RUNNING);
    requests_.clear();
}

void OutstandingRequests::Sweep() {
    std::erase_if(requests_, [](const Request& r) { return !r.done; });
}

}  // namespace qyn::search
