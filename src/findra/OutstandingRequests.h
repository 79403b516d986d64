// The requests the search library sent and still waits on: SETCFG (done
// once sent), RESTORE and ACTIVATE (resent until their ACK), all sealed. A
// request may first wait for its device's key: the answers to a PROBE of
// its own decide whom to seal to. Its ACK counts only when proved with the
// request's ACK key, which only the device that opened it can know. Every
// request ends once, through its done callback; what it carried (a
// password, perhaps, and its ACK key) is wiped then. Owned by the library
// thread.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "findra/Dsp1Codec.h"
#include "findra/Dsp1Seal.h"

namespace qyn::search {

class OutstandingRequests {
public:
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::milliseconds;

    static constexpr size_t kMaxCandidates = 8;  // identities kept per key PROBE

    struct Request {
        enum Kind { kSetCfg, kRestore, kActivate } kind = kSetCfg;
        dsp1::Mac mac{};
        uint32_t id = 0;
        std::string doc;  // may carry a password: wiped when done
        std::vector<uint8_t> datagram;
        dsp1::AckKey ackKey{};  // from the seal: proves the device's ACK
        bool awaitingKey = false;
        uint32_t keyProbeId = 0;  // its answers decide whom to seal to
        // Sealed and still without its ACK at the first resend: the device
        // may have restarted with a new key, so it is asked for it, once.
        bool keyAsked = false;
        dsp1::Key sealedTo{};  // the device key the datagram is sealed to
        struct Candidate {
            dsp1::Key identity{};
            bool hasKey = false;
            dsp1::Key key{};
            sockaddr_in from{};
            uint32_t boot = 0;
            uint32_t sequence = 0;
        };
        std::vector<Candidate> candidates;  // one per identity that answered
        Clock::time_point deadline{};
        Clock::time_point nextResend{};
        std::function<void(int)> done;
    };

    // The document of an ACTIVATE: the password, the software version, the
    // address and HTTP port to take, and whether ONVIF is on (1 or 0).
    static std::string ActivationDocument(std::string_view softwareVer, std::string_view ip,
                                          int httpPort, std::string_view password, int onvif);
    // Ends the request with the result: its document and datagram wiped,
    // its callback called (once; a finished request has none).
    static void Finish(Request& req, int result);
    // Notes the identity of an ANSWER to the request's key PROBE, once per
    // identity and at most kMaxCandidates.
    static void NoteCandidate(Request& req, const dsp1::Message& m, const sockaddr_in& from);
    // Seals the request (its document, if any) to the device key; false when
    // sealing failed. The key wait is over either way.
    static bool Seal(Request& req, const dsp1::Key& deviceKey);
    // The ACK wait from now: the deadline and the first resend.
    static void AwaitAck(Request& req, Clock::time_point now, Millis ackWait, Millis resendEvery);

    // Takes a request that waits for its device's key or its ACK.
    void Add(Request req);
    bool Empty() const { return requests_.empty(); }
    size_t Size() const { return requests_.size(); }

    // Whether an ANSWER with this request id and MAC answers a key PROBE of
    // an outstanding request (before its seal, or asked at its first resend).
    bool AwaitsKeyAnswer(uint32_t probeId, const dsp1::Mac& mac) const;
    // Whether an ACK with this request id and MAC has a request to complete.
    bool AwaitsAck(uint32_t requestId, const dsp1::Mac& mac) const;
    // The request whose key PROBE the ANSWER answers, or nullptr. Valid until
    // the next call that adds or removes a request.
    Request* KeyProbeOf(uint32_t probeId, const dsp1::Mac& mac);
    enum class Ack { kNoRequest, kUnproved, kCompleted };
    // A request that an ACK completed: whose later ACKs are the device's
    // repeats when proved with its key.
    struct Answered {
        uint32_t id = 0;
        dsp1::Mac mac{};
        dsp1::AckKey ackKey{};
    };
    // An ACK whose request id and MAC match a waiting request completes it
    // when its proof holds under that request's key: an ACTIVATE with
    // FINDRA_ACTIVATE_OK or FINDRA_ACTIVATE_REFUSED, a RESTORE with the
    // device's result; `answered` then holds the request's id, MAC and key.
    // kUnproved: it matched, but no proof held (the request waits on).
    Ack Acknowledge(const dsp1::Message& m, Answered& answered);
    // The waits over at now: a key wait goes to keyWaitOver, an ACK wait
    // ends with FINDRA_ERR_NO_ANSWER; an ACK wait whose resend is due sends
    // its datagram again, the first time after noAck (when given) had the
    // request, which may seal it anew.
    void Due(Clock::time_point now, Millis resendEvery,
             const std::function<void(Request&)>& keyWaitOver,
             const std::function<void(const std::vector<uint8_t>&)>& send,
             const std::function<void(Request&)>& noAck = {});
    // The earliest deadline or resend, `next` when none is earlier.
    Clock::time_point Next(Clock::time_point next) const;
    // The library stops: every request ends (SETCFG with 0, the others with
    // FINDRA_ERR_NOT_RUNNING).
    void FinishAll();
    // Drops the finished requests.
    void Sweep();

private:
    std::vector<Request> requests_;
};

}  // namespace qyn::search
