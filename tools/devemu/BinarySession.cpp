/*
 * Emulates one device connection speaking the binary protocol. run() takes this connection's fault
 * from the device and records the connect. It then sends the greeting, or misbehaves as the fault
 * says, and loops polling the socket while buffering input, sending keepalives and pushing stream
 * frames. processInput cuts whole frames from the buffer and passes decoded messages to handle,
 * which dispatches to the login, tunnel, config, upgrade and stream code; any of them returning
 * false ends the loop. Login, upgrade progress, open streams and frame counters live in members
 * shared by these handlers, and every reply goes through sendMessage and sendAll, which stop once
 * alive() turns false.
 */
#include "devemu/BinarySession.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <tuple>

namespace devemu {
namespace {

// Cap on a frame body or skipped client fragment; a larger length field ends the session in
// processInput.
constexpr size_t kMaxMessage = 16 * 1024 * 1024;
// Count of firmware blocks in a package: block kBlocks completes an ordinary upgrade, and the DVR
// end request needs m_nextBlock at kBlocks + 1.
constexpr int kBlocks = 100;
// Device codes of the log-in failure answer.
constexpr uint32_t kLoginWrongCredentials = 2;
// Answered instead of the credential check when a log-in without the upgrade flag reaches a device
// in upgrade mode.
constexpr uint32_t kLoginNeedsUpgradeMode = 23;
// An error push with this code asks for upgrade mode: the device restarts
// into it.
constexpr int kPushNeedsUpgradeMode = 22;

// Builds a 24-bit value from three random bytes, low byte first, so bytes 01 02 03 give 0x030201;
// zero becomes 1 because the constructor treats a zero nonce as not yet drawn.
uint32_t drawNonce() {
    uint8_t b[3];
    crypto::randomBytes(b);
    // The bytes promote to int before shifting, so the shift by 16 cannot overflow.
    uint32_t n = b[0] | b[1] << 8 | b[2] << 16;
    return n == 0 ? 1 : n;
}

}  // namespace

// The device generation is captured here so that alive() can end the session once the device's
// generation changes.
BinarySession::BinarySession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop)
    : m_dev(device),
      m_fd(fd),
      m_stop(stop),
      m_arrival(device.arrivalOf(fd)),
      m_generation(device.generation()),
      m_timings(device.timings()),
      m_greeting(device.config().greeting) {
    // In secure mode a configured nonce of zero makes each session draw its own, while a nonzero
    // one is used as given.
    if (m_greeting.secureMode != 0 && m_greeting.loginNonce == 0)
        m_greeting.loginNonce = drawNonce();
    // Computed once from the nonce; the tunnel and the stream frame enciphering both use this key
    // text.
    m_keyText = wire::nonceKeyText(m_greeting.loginNonce);
}

// Every log line of this session carries the "binary" road and the arrival taken for this
// descriptor; result holds a device code, a status or -1 for a refusal.
void BinarySession::record(const std::string& request, const std::string& creds, int result,
                           long bodyLength) {
    m_dev.record("binary", request, creds, result, m_arrival, bodyLength);
}

// Each wait and send loop checks this, so setting the shared stop flag or changing the device
// generation ends the session within one poll or sleep step.
bool BinarySession::alive() const {
    return !m_stop.load() && m_dev.generation() == m_generation;
}

// Writes without blocking until every byte has gone, waiting up to 50 ms for writability after
// EAGAIN or EINTR; fails once ioTimeoutMs from the call has passed, the session dies, or send
// reports another error. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool BinarySession::sendAll(std::span<const uint8_t> bytes) {
    size_t off = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(m_timings.ioTimeoutMs);
    while (off < bytes.size()) {
        if (!alive() || Clock::now() > deadline) return false;
        ssize_t n =
            ::send(m_fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        // A zero return and any other errno fall through to failure.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{m_fd, POLLOUT, 0};
            ::poll(&p, 1, 50);
            continue;
        }
        return false;
    }
    return true;
}

// m_faultUsed lets at most one of the three framing faults act per session. The bad magic and
// oversized paths send broken bytes and return false, so the caller ends the session. Otherwise a
// message larger than fragmentAbove goes out in fragments when the caller allows it.
bool BinarySession::sendMessage(uint32_t command, uint32_t status, std::span<const uint8_t> payload,
                                bool allowFragments) {
    auto msg = wire::encodeMessage(command, status, payload);
    if (!m_faultUsed && m_fault.kind == FaultKind::BadMagic) {
        m_faultUsed = true;
        auto f = wire::frame(msg);
        // Replaces the first four bytes with a magic other than the "1111" that processInput
        // demands of the client's frames.
        std::memcpy(f.data(), "1112", 4);
        sendAll(f);
        return false;
    }
    if (!m_faultUsed && m_fault.kind == FaultKind::OversizedFrame) {
        m_faultUsed = true;
        // Only a header claiming a length near 2^31, followed by 64 zero bytes.
        wire::Bytes f(8 + 64, 0);
        std::memcpy(f.data(), "1111", 4);
        wire::putU32(f, 4, 0x7FFFFFF0u);
        sendAll(f);
        return false;
    }
    if (allowFragments && !m_faultUsed && m_fault.kind == FaultKind::MalformedFragments) {
        m_faultUsed = true;
        return sendMalformedFragments(msg);
    }
    if (allowFragments && msg.size() > m_dev.config().fragmentAbove) {
        // The slot follows the parity of the message id, so id 7 uses slot 1; the id advances once
        // per fragmented message.
        auto slot = (m_nextMessageId & 1);
        for (auto& f : wire::fragmentMessage(m_nextMessageId++, slot, msg,
                                             std::max<size_t>(m_dev.config().fragmentChunk, 1)))
            if (!sendAll(f)) return false;
        return true;
    }
    return sendAll(wire::frame(msg));
}

bool BinarySession::sendMalformedFragments(std::span<const uint8_t> msg) {
    // A stray middle fragment of a message nobody started, then a first
    // fragment whose length field disagrees with its total, then (unless the
    // fault says the answer never completes) the real answer in fragments.
    const uint8_t junk[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // Sent whole and first, ahead of every fragment of the real answer.
    wire::Fragment stray{0xDEAD, 3, 30, 2, 0};
    if (!sendAll(wire::fragmentFrame(stray, junk))) return false;
    uint32_t id = m_nextMessageId++;
    // A chunk of a third of the message splits it into several fragments, so a 90-byte message
    // gives chunks of 30; the floor of 1 covers messages under 3 bytes.
    size_t chunk = std::max<size_t>(msg.size() / 3, 1);
    auto frags = wire::fragmentMessage(id, 0, msg, chunk);
    // Fault value 1 withholds the last fragment, yet returns true, so the session keeps running
    // with the answer incomplete.
    if (m_fault.value == 1) {
        for (size_t i = 0; i + 1 < frags.size(); ++i)
            if (!sendAll(frags[i])) return false;
        return true;
    }
    // Fragment 2 arrives twice under a wrong message id before the right ones.
    if (frags.size() > 1) {
        // A copy of the second fragment whose bytes 8 to 11 are overwritten with id + 1000.
        auto wrong = frags[1];
        wire::putU32(wrong, 8, id + 1000);
        // The first fragment, then the altered copy, then every fragment from the second on with
        // the right id, so the second fragment's contents arrive twice.
        if (!sendAll(frags[0]) || !sendAll(wrong)) return false;
        for (size_t i = 1; i < frags.size(); ++i)
            if (!sendAll(frags[i])) return false;
        return true;
    }
    // A message that fits one fragment has no second to alter and goes out alone.
    return sendAll(frags[0]);
}

// Packs the value low byte first, so 23 becomes 17 00 00 00.
bool BinarySession::sendU32(uint32_t command, uint32_t value) {
    uint8_t p[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                    static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return sendMessage(command, 0, p);
}

// The fault is taken once per connection and steers the whole session. Refuse, NoGreeting, Silence
// and ShortGreeting return without ever reaching the message loop. run never closes m_fd.
void BinarySession::run() {
    m_fault = m_dev.faults().next(Road::Binary);
    if (m_fault.kind != FaultKind::None)
        record(std::string("connect, fault ") + faultName(m_fault.kind), "", m_fault.value);
    else
        record("connect", "", 0);
    switch (m_fault.kind) {
        case FaultKind::Refuse: {
            // SO_LINGER with a zero timeout makes the later close send a reset instead of an
            // orderly shutdown.
            linger l{1, 0};  // reset, as a refusing device does
            ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            return;
        }
        case FaultKind::NoGreeting:
            return;
        // Reads and discards input without ever answering, until the peer closes, recv fails or
        // the session stops.
        case FaultKind::Silence: {
            char sink[4096];
            while (alive()) {
                pollfd p{m_fd, POLLIN, 0};
                if (::poll(&p, 1, 100) > 0 && ::recv(m_fd, sink, sizeof sink, 0) <= 0) return;
            }
            return;
        }
        // Holds the greeting back for value milliseconds in 10 ms steps so a stop is still
        // noticed, then goes on as usual.
        case FaultKind::Delay: {
            auto until = Clock::now() + std::chrono::milliseconds(m_fault.value);
            while (alive() && Clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            break;
        }
        case FaultKind::GreetingVersion:
            m_greeting.protocolVersion = static_cast<uint32_t>(m_fault.value);
            break;
        default:
            break;
    }
    auto greeting = wire::encodeGreeting(m_greeting);
    // Sends only the first value bytes of the greeting, with negative values as 0 and the whole
    // greeting as the cap; value 5 on a 20-byte greeting sends 5 bytes, then the session ends.
    if (m_fault.kind == FaultKind::ShortGreeting) {
        sendAll(std::span<const uint8_t>(greeting).first(
            std::min<size_t>(static_cast<size_t>(std::max(m_fault.value, 0)), greeting.size())));
        return;
    }
    if (!sendAll(greeting)) return;
    // The keepalive period starts only once the greeting has gone.
    m_nextKeepalive = Clock::now() + std::chrono::milliseconds(m_timings.keepaliveMs);
    uint8_t buf[65536];
    while (alive()) {
        auto now = Clock::now();
        const uint32_t frames = m_dev.config().streamFrames;
        // With streamFrames at 0 frames never stop; otherwise pushing stops after that many frames
        // in the session, while the streams stay open.
        const bool streaming = !m_streams.empty() && (frames == 0 || m_frameNo < frames);
        int wait = 100;
        // The poll waits only until the next frame is due, between 0 and 100 ms; a frame due in 33
        // ms gives a wait of 33, and an overdue one gives 0.
        if (streaming)
            wait = std::clamp<int>(
                static_cast<int>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(m_nextFrame - now)
                        .count()),
                0, 100);
        pollfd p{m_fd, POLLIN, 0};
        int r = ::poll(&p, 1, wait);
        if (r > 0) {
            ssize_t n = ::recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
            // Zero bytes means the peer closed the connection.
            if (n == 0) break;
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                break;
            }
            m_in.insert(m_in.end(), buf, buf + n);
            // Only received bytes reset the idle clock; keepalives and frames sent out do not.
            m_lastInput = Clock::now();
            if (!processInput()) break;
        }
        now = Clock::now();
        // A client silent for idleTimeoutMs ends the session, even while frames are still
        // streaming.
        if (now - m_lastInput > std::chrono::milliseconds(m_timings.idleTimeoutMs)) break;
        // Keepalives go out on a fixed period whatever else is sent.
        if (now >= m_nextKeepalive) {
            if (!sendAll(wire::keepaliveFrame())) break;
            m_nextKeepalive = now + std::chrono::milliseconds(m_timings.keepaliveMs);
        }
        if (streaming && now >= m_nextFrame) {
            if (!pushFrames()) break;
            // Recorded once, on the call that sends the last allowed frame.
            if (frames != 0 && m_frameNo == frames) record("stream stalled", "", 0);
        }
    }
}

// Consumes whole frames from the front of m_in: magic in bytes 0 to 3, body length in 4 to 7, body
// from 8. Returns true when more bytes are needed, leaving the partial frame buffered, and false
// to end the session.
bool BinarySession::processInput() {
    while (m_in.size() >= wire::kFrameHeaderSize) {
        if (std::memcmp(m_in.data(), "1111", 4) != 0) {
            record("bad frame magic", "", -1);
            return false;
        }
        uint32_t len = wire::getU32(m_in, 4);
        // An empty frame is dropped, though run already counted its bytes as input.
        if (len == 0) {
            m_in.erase(m_in.begin(), m_in.begin() + 8);
            continue;
        }
        // The fragment length is read from offset 16 of the fragment header; the whole fragment
        // must be buffered before it is dropped, and a length over kMaxMessage ends the session
        // without a record.
        if (len == wire::kFragmentLength) {
            // Clients never send fragments; skip them whole.
            if (m_in.size() < 8 + wire::kFragmentHeaderSize) return true;
            uint32_t fragLen = wire::getU32(m_in, 8 + 16);
            if (fragLen > kMaxMessage) return false;
            if (m_in.size() < 8 + wire::kFragmentHeaderSize + fragLen) return true;
            m_in.erase(m_in.begin(),
                       m_in.begin() + static_cast<long>(8 + wire::kFragmentHeaderSize + fragLen));
            record("fragment skipped", "", 0);
            continue;
        }
        if (len > kMaxMessage) {
            record("oversized frame", "", -1);
            return false;
        }
        // A length of 100 needs 108 buffered bytes before the body is taken.
        if (m_in.size() < 8 + static_cast<size_t>(len)) return true;
        std::vector<uint8_t> body(m_in.begin() + 8, m_in.begin() + 8 + len);
        m_in.erase(m_in.begin(), m_in.begin() + 8 + len);
        auto m = wire::decodeMessage(body);
        // An undecodable body is logged and skipped, and the loop goes on with the next frame.
        if (!m) {
            record("malformed message", "", -1);
            continue;
        }
        // The DropLink fault with value N ends the session at the Nth decoded message, before that
        // message is handled.
        ++m_messages;
        if (m_fault.kind == FaultKind::DropLink && m_messages >= m_fault.value) {
            record("link dropped", "", m_messages);
            return false;
        }
        if (!handle(*m)) return false;
    }
    return true;
}

bool BinarySession::handle(const wire::Message& m) {
    // This delay comes before every message, whatever the command.
    if (m_fault.kind == FaultKind::LateAnswers) {
        const auto until = Clock::now() + std::chrono::milliseconds(m_fault.value);
        while (alive() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const bool dvr = m_dev.config().model == "DVR";
    switch (m.command) {
        case wire::kCmdLogin:
            // One command serves both log-ins; the payload length alone chooses the DVR form.
            return m.payload.size() == wire::kDvrLoginSize ? handleDvrLogin(m) : handleLogin(m);
        case wire::kCmdTunnel:
            return handleTunnel(m);
        case wire::kCmdOpenStream:
        case wire::kCmdCloseStream: {
            // A payload under two bytes is ignored silently; its first two bytes name the stream,
            // and requests before log-in are logged with -1 and not acted on.
            if (m.payload.size() < 2) return true;
            std::pair<uint8_t, uint8_t> key{m.payload[0], m.payload[1]};
            bool open = m.command == wire::kCmdOpenStream;
            record(std::string(open ? "open stream " : "close stream ") +
                       std::to_string(key.first) + "/" + std::to_string(key.second),
                   "", m_loggedIn ? 0 : -1);
            if (!m_loggedIn) return true;
            if (open) {
                // Opening the first stream makes a frame due at once and forces it to be a key
                // frame.
                if (m_streams.empty()) {
                    m_nextFrame = Clock::now();
                    m_forceKey = true;
                }
                m_streams.insert(key);
                // The frame source is built on the first open and kept across closes.
                if (!m_frames)
                    m_frames.emplace(m_dev.config().streamFile, m_dev.config().h265,
                                     m_dev.config().keyFrameEvery);
            } else {
                // m_frameNo is not reset, so the streamFrames limit counts frames over the whole
                // session.
                m_streams.erase(key);
            }
            return true;
        }
        case wire::kCmdGetConfigItems:
        case wire::kCmdSetConfigItems:
            return handleConfigItems(m);
        case wire::kCmdKeyFrame:
            record("key frame", "", 0);
            m_forceKey = true;
            return true;
        case wire::kCmdStartUpgrade:
            // Only the DVR start gets an answer; the ordinary start is silent.
            if (dvr) {
                bool ok = m_loggedIn;
                record("start DVR upgrade", "", ok ? 0 : -1);
                m_upgrading = ok;
                m_nextBlock = 1;
                m_firmware.clear();
                return sendMessage(ok ? wire::kRepDvrStartOk : wire::kRepDvrStartFail, 0, {});
            }
            // A device that is not activated takes a package without a log-in.
            m_upgrading = m_loggedIn || !m_dev.isActivated();
            m_nextBlock = 1;
            m_firmware.clear();
            record("start upgrade", "", m_upgrading ? 0 : -1);
            return true;
        case wire::kCmdBlock0:
            return dvr ? handleDvrBlock(m) : handleBlock(m);
        case wire::kCmdBlock1:
        case wire::kCmdBlock2:
        case wire::kCmdBlock3:
        case wire::kCmdBlock3Alt:
            return handleBlock(m);
        case wire::kCmdEndDvrUpgrade: {
            // Complete only when all kBlocks blocks arrived, the image size equals the total given
            // with DVR block 1, and the AckAhead fault is not active.
            bool complete = m_upgrading && m_nextBlock == kBlocks + 1 &&
                            m_firmware.size() == m_dvrTotal && m_fault.kind != FaultKind::AckAhead;
            record("end DVR upgrade", "", complete ? 100 : -1);
            // The same 100 goes out with either reply, success or failure.
            uint8_t pct[4] = {100, 0, 0, 0};
            bool sent =
                sendMessage(complete ? wire::kRepDvrProgress : wire::kRepDvrBlockFail, 0, pct);
            if (complete) {
                m_upgrading = false;
                // The last argument is false only under the RebootSameVersion fault.
                m_dev.firmwareReceived(std::move(m_firmware), kBlocks,
                                       m_fault.kind != FaultKind::RebootSameVersion);
                m_firmware.clear();
            }
            return sent;
        }
        case wire::kCmdUpgradeMode: {
            int mode = static_cast<int>(wire::getU32(m.payload, 0));
            m_dev.setUpgradeMode(mode);
            // Without the fault the answer is 1, and fault value 0 suppresses the answer.
            int result = m_fault.kind == FaultKind::UpgradeModeResult ? m_fault.value : 1;
            record("upgrade mode " + std::to_string(mode), "", result);
            if (result == 0) return true;  // never answered
            return sendU32(wire::kRepUpgradeMode, static_cast<uint32_t>(result));
        }
        default:
            record("command " + std::to_string(m.command) + " ignored", "", 0);
            return true;
    }
}

// Checks run in a fixed order: a malformed request, then the LoginError fault whatever the
// credentials, then upgrade mode, then the credentials. Right credentials sent without the upgrade
// flag to a device in upgrade mode still get code 23.
bool BinarySession::handleLogin(const wire::Message& m) {
    auto req = wire::decodeLogin(m.payload);
    if (!req) {
        record("login malformed", "", -1);
        return sendU32(wire::kRepLoginFail, kLoginWrongCredentials);
    }
    const auto& cfg = m_dev.config();
    bool userOk = req->user == wire::expectedUserField(m_greeting, cfg.user);
    // A device that is not activated refuses every password.
    bool pwOk = m_dev.isActivated() &&
                wire::passwordMatches(m_greeting, req->password, m_dev.currentPassword());
    std::string creds = userOk && pwOk ? "right" : "wrong";
    std::string what = req->upgradeFlag ? "login (upgrade)" : "login";
    if (m_fault.kind == FaultKind::LoginError) {
        record(what, creds, m_fault.value);
        return sendU32(wire::kRepLoginFail, static_cast<uint32_t>(m_fault.value));
    }
    if (!req->upgradeFlag && m_dev.state().inUpgradeMode) {
        record(what, creds, static_cast<int>(kLoginNeedsUpgradeMode));
        return sendU32(wire::kRepLoginFail, kLoginNeedsUpgradeMode);
    }
    if (!userOk || !pwOk) {
        record(what, creds, static_cast<int>(kLoginWrongCredentials));
        return sendU32(wire::kRepLoginFail, kLoginWrongCredentials);
    }
    record(what, creds, 0);
    // Nothing in the session clears this flag, so later requests stay authorised until the
    // connection ends.
    m_loggedIn = true;
    wire::LoginAnswerInfo a;
    a.softwareVersion = wire::versionWord(m_dev.state().softwareVer);
    // When the configured MAC does not parse, the answer keeps the default in LoginAnswerInfo.
    if (auto mac = dsp1::parseMac(cfg.mac)) a.mac = *mac;
    if (!sendMessage(wire::kRepLoginOk, 0, wire::encodeLoginAnswer(a))) return false;
    // These fault actions run only after the success answer was sent.
    if (m_fault.kind == FaultKind::ResetAfterLogin) return resetAfterLogin();
    if (m_fault.kind == FaultKind::AlarmPush) {
        // Only the low byte of each value is sent, so value 300 arrives as 44.
        uint8_t p[8] = {static_cast<uint8_t>(m_fault.value),  0, 0, 0,
                        static_cast<uint8_t>(m_fault.value2), 0, 0, 0};
        return sendMessage(wire::kRepAlarmB01, 0, p);
    }
    return true;
}

// Unlike the ordinary log-in there is no upgrade mode check, and success carries an empty payload.
bool BinarySession::handleDvrLogin(const wire::Message& m) {
    auto req = wire::decodeDvrLogin(m.payload);
    if (!req) return sendU32(wire::kRepDvrLoginFail, kLoginWrongCredentials);
    const auto& cfg = m_dev.config();
    bool userOk = req->user == wire::expectedDvrField(m_greeting, cfg.user, true);
    bool pwOk = m_dev.isActivated() &&
                req->password == wire::expectedDvrField(m_greeting, m_dev.currentPassword(), false);
    std::string creds = userOk && pwOk ? "right" : "wrong";
    if (m_fault.kind == FaultKind::LoginError) {
        record("DVR login", creds, m_fault.value);
        return sendU32(wire::kRepDvrLoginFail, static_cast<uint32_t>(m_fault.value));
    }
    if (!userOk || !pwOk) {
        record("DVR login", creds, static_cast<int>(kLoginWrongCredentials));
        return sendU32(wire::kRepDvrLoginFail, kLoginWrongCredentials);
    }
    record("DVR login", creds, 0);
    m_loggedIn = true;
    return sendMessage(wire::kRepDvrLoginOk, 0, {});
}

bool BinarySession::handleTunnel(const wire::Message& m) {
    // In secure mode both the request payload and the answer are enciphered with the session's
    // nonce key.
    const bool nonce = m_greeting.secureMode != 0;
    wire::Bytes plain = nonce ? wire::cmdDecrypt(m.payload, m_keyText) : m.payload;
    auto req = wire::decodeTunnelRequest(plain);
    int status = 0;
    std::string body;
    std::string api = req ? req->api : std::string("?");
    // A read without a body repeats the API name where the body goes.
    const std::string reqBody = !req || req->body == req->api ? std::string() : req->body;
    // A request answered with the fault's status changes nothing on the
    // device, as over HTTP.
    const bool failing = m_fault.kind == FaultKind::TunnelStatus && m_fault.value != 0;
    if (!req) {
        status = 400;
    } else if (!m_loggedIn) {
        status = 401;
    } else if (!failing) {
        std::tie(status, body) = m_dev.callApi(req->api, reqBody);
    }
    if (failing) status = m_fault.value;
    // Keeps the first half of the body and appends an unclosed tag, so a 40-character body becomes
    // its first 20 characters plus "<unclosed".
    if (m_fault.kind == FaultKind::MalformedXml && !body.empty())
        body = body.substr(0, body.size() / 2) + "<unclosed";
    // The logged length is that of the request body, empty for a plain read.
    record("tunnel " + api, "", status, static_cast<long>(reqBody.size()));
    // Status 0 in the fault: the tunnel never answers.
    if (m_fault.kind == FaultKind::TunnelStatus && m_fault.value == 0) return true;
    std::string text = wire::tunnelAnswerText(status, body);
    wire::Bytes out(text.begin(), text.end());
    if (nonce) out = wire::cmdEncrypt(out, m_keyText);
    // Tunnel answers, unlike most replies, may go out in fragments.
    return sendMessage(wire::kRepTunnel, 0, out, true);
}

// The payload is a block number followed by data. Blocks must arrive in order from 1 to kBlocks,
// and block 1 always starts the image afresh. Any other block is refused with code 5 on the fail
// command that matches its type, leaving m_nextBlock unchanged, so the expected block is still
// taken.
bool BinarySession::handleBlock(const wire::Message& m) {
    if (m.payload.size() < 4) return true;
    int block = static_cast<int>(wire::getU32(m.payload, 0));
    const bool typeZero = m.command == wire::kCmdBlock0;
    const uint32_t ackCmd = typeZero ? wire::kRepUpgradePercentB : wire::kRepUpgradePercentA;
    const uint32_t errCmd = typeZero ? wire::kRepUpgradeFailB : wire::kRepUpgradeFailA;
    if (block == 1) {
        m_firmware.clear();
        m_nextBlock = 1;
        // A package without the magic comes without a start request: a
        // logged-in client may begin with block 1.
        if (m_loggedIn) m_upgrading = true;
    }
    if (!m_upgrading || block != m_nextBlock || block > kBlocks) {
        record("block " + std::to_string(block) + " out of order", "", -1);
        return sendU32(errCmd, 5);
    }
    // Aborts the upgrade at the chosen block with the fault's second value as code; code 22
    // restarts the device into upgrade mode only after that answer is sent.
    if (m_fault.kind == FaultKind::ErrorPush && block == m_fault.value) {
        const bool restart = m_fault.value2 == kPushNeedsUpgradeMode;
        record("block " + std::to_string(block) + (restart ? ", restart into upgrade mode" : ""),
               "", m_fault.value2);
        m_upgrading = false;
        const bool sent = sendU32(errCmd, static_cast<uint32_t>(m_fault.value2));
        if (restart) m_dev.restartIntoUpgradeMode();
        return sent;
    }
    // The data is kept before the acknowledgement faults are checked, so a block left
    // unacknowledged or acknowledged ahead still counts.
    m_firmware.insert(m_firmware.end(), m.payload.begin() + 4, m.payload.end());
    ++m_nextBlock;
    if (m_fault.kind == FaultKind::NoAckAtBlock && block == m_fault.value) {
        record("block " + std::to_string(block) + " not acknowledged", "", 0);
        return true;
    }
    // Reports value2, or 100 when it is 0, instead of the block number, and announces a new
    // version while the upgrade goes on.
    if (m_fault.kind == FaultKind::AckAhead && block == m_fault.value) {
        const int percent = m_fault.value2 != 0 ? m_fault.value2 : 100;
        record("block " + std::to_string(block) + " acknowledged as " + std::to_string(percent), "",
               0);
        if (!sendU32(ackCmd, static_cast<uint32_t>(percent))) return false;
        m_dev.announceNewVersion();
        return true;
    }
    record("block " + std::to_string(block), "", 0);
    // The acknowledgement carries the block number, so block 37 is acknowledged with 37.
    if (!sendU32(ackCmd, static_cast<uint32_t>(block))) return false;
    // The last block hands the image to the device and ends the upgrade.
    if (block == kBlocks) {
        m_upgrading = false;
        m_dev.firmwareReceived(std::move(m_firmware), kBlocks,
                               m_fault.kind != FaultKind::RebootSameVersion);
        m_firmware.clear();
    }
    return true;
}

// The payload holds a total, a block number and a data length, each four bytes, then that many
// data bytes. A short or inconsistent payload or an out-of-order block gets the fail reply, and
// only block 1 sets the total that the end request checks.
bool BinarySession::handleDvrBlock(const wire::Message& m) {
    if (m.payload.size() < 12) return sendMessage(wire::kRepDvrBlockFail, 0, {});
    uint32_t total = wire::getU32(m.payload, 0);
    int block = static_cast<int>(wire::getU32(m.payload, 4));
    uint32_t len = wire::getU32(m.payload, 8);
    if (!m_upgrading || len != m.payload.size() - 12 || block != m_nextBlock || block > kBlocks) {
        record("DVR block " + std::to_string(block) + " refused", "", -1);
        return sendMessage(wire::kRepDvrBlockFail, 0, {});
    }
    if (block == 1) m_dvrTotal = total;
    if (m_fault.kind == FaultKind::ErrorPush && block == m_fault.value) {
        record("DVR block " + std::to_string(block), "", m_fault.value2);
        m_upgrading = false;
        return sendDvrError(m_fault.value2);
    }
    m_firmware.insert(m_firmware.end(), m.payload.begin() + 12, m.payload.end());
    ++m_nextBlock;
    // Left silent, with neither an answer nor a record.
    if (m_fault.kind == FaultKind::NoAckAtBlock && block == m_fault.value) return true;
    if (m_fault.kind == FaultKind::AckAhead && block == m_fault.value) {
        // A recorder that claims the whole image early, announces a new
        // version and then refuses the end request.
        const int percent = m_fault.value2 != 0 ? m_fault.value2 : 100;
        record("DVR block " + std::to_string(block) + " acknowledged as " + std::to_string(percent),
               "", 0);
        uint8_t ahead[4] = {static_cast<uint8_t>(percent), 0, 0, 0};
        if (!sendMessage(wire::kRepDvrProgress, 0, ahead)) return false;
        m_dev.announceNewVersion();
        return true;
    }
    record("DVR block " + std::to_string(block), "", 0);
    // Progress stops at 99, so block 100 reports 99 and only the end request reports 100.
    uint8_t pct[4] = {static_cast<uint8_t>(std::min(block, 99)), 0, 0, 0};
    return sendMessage(wire::kRepDvrProgress, 0, pct);
}

// Before log-in both requests are logged and dropped without an answer. A get is answered and may
// go out in fragments; a set stores items and logs their ids, such as "set config items 3,7".
bool BinarySession::handleConfigItems(const wire::Message& m) {
    if (!m_loggedIn) {
        record("config items before log-in", "", -1);
        return true;
    }
    if (m.command == wire::kCmdGetConfigItems)
        return sendMessage(wire::kRepConfigData, 0, m_dev.configItemsAnswer(m.payload), true);
    std::vector<uint16_t> stored;
    const bool ok = m_dev.storeConfigItems(m.payload, stored);
    std::string named;
    for (auto id : stored) {
        if (!named.empty()) named += ',';
        named += std::to_string(id);
    }
    record(ok ? "set config items " + named : std::string("set config items malformed"), "",
           ok ? 0 : -1, static_cast<long>(m.payload.size()));
    return true;  // the set has no answer
}

bool BinarySession::resetAfterLogin() {
    // Reset now, not when the session ends: a connect to AF_UNSPEC drops
    // the connection with a reset and leaves the descriptor to its owner.
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    ::connect(m_fd, &none, sizeof none);
    record("link reset after log-in", "", 0);
    // Returning false ends the message loop in run.
    return false;
}

bool BinarySession::sendDvrError(int code) {
    // The code in the first payload byte: offset 16 of the message.
    uint8_t p[4] = {static_cast<uint8_t>(code), 0, 0, 0};
    return sendMessage(wire::kRepDvrBlockFail, 0, p);
}

// Sends one video frame per call, plus an audio frame when configured. The header takes its stream
// values from the first entry of m_streams, and the timestamp is the frame number times the
// interval in microseconds, so frame 3 at 40 ms gives 120000.
bool BinarySession::pushFrames() {
    const auto& cfg = m_dev.config();
    // A forced key frame is asked for once, then the request is cleared.
    auto frame = m_frames->next(m_forceKey);
    m_forceKey = false;
    ++m_frameNo;
    wire::StreamHeader h;
    h.kind = 0;
    h.codec = cfg.h265 ? 3 : 1;
    h.streamValue = m_streams.begin()->second;
    h.keyFrame = frame.key ? 1 : 0;
    h.width = cfg.width;
    h.height = cfg.height;
    h.timestampUs = uint64_t{m_frameNo} * static_cast<uint64_t>(m_timings.frameIntervalMs) * 1000;
    h.valueA = m_frameNo;
    h.valueB = m_streams.begin()->first;
    h.dataLength = static_cast<uint32_t>(frame.data.size());
    // The nonce mode enciphers the start of key frames and audio frames.
    auto encipherStart = [&](std::vector<uint8_t>& data) {
        // Only the first 128 bytes are enciphered; data shorter than that stays plain.
        if (m_greeting.secureMode == 0 || data.size() < 128) return;
        auto c = wire::cmdEncrypt(std::span<const uint8_t>(data).first(128), m_keyText);
        std::copy(c.begin(), c.end(), data.begin());
    };
    if (frame.key) encipherStart(frame.data);
    auto payload = wire::encodeStreamHeader(h);
    payload.insert(payload.end(), frame.data.begin(), frame.data.end());
    if (!sendMessage(wire::kRepStreamFrame, 0, payload)) return false;
    if (cfg.audioFrames) {
        // 320 bytes, so in secure mode the audio is always long enough to be enciphered.
        std::vector<uint8_t> audio(320, 0x55);
        encipherStart(audio);
        wire::StreamHeader a;
        a.kind = 1;
        a.codec = 0x20;
        a.keyFrame = 1;
        a.timestampUs = h.timestampUs;
        a.valueA = m_frameNo;
        a.dataLength = static_cast<uint32_t>(audio.size());
        auto ap = wire::encodeStreamHeader(a);
        ap.insert(ap.end(), audio.begin(), audio.end());
        if (!sendMessage(wire::kRepStreamFrame, 0, ap)) return false;
    }
    // The next deadline grows from the previous one to keep the rate steady; when it has fallen
    // behind, it snaps to now rather than sending a burst of catch-up frames. The interval is at
    // least 1 ms.
    m_nextFrame += std::chrono::milliseconds(std::max(m_timings.frameIntervalMs, 1));
    if (m_nextFrame < Clock::now()) m_nextFrame = Clock::now();
    return true;
}

}  // namespace devemu
