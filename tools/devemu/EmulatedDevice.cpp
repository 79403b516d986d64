/*
 * Emulates one network device on three interfaces: signed UDP datagrams of the dsp1 protocol, a
 * named-API call with XML bodies (callApi), and a firmware upload (firmwareReceived). Datagrams
 * enter through onDatagram or onGroupDatagram, pass handleDatagram's address and fault checks, and
 * either get an ANSWER or go through handleRequest, which opens the sealed payload and hands it to
 * the SETCFG, ACTIVATE or RESTORE path; every reply leaves through sendDatagram. All mutable
 * device state sits in m_state under m_lock, while m_signLock keeps sequence numbering and sending
 * in one order. Reboots, delayed datagrams, power-up and version announcements only take effect
 * when tick() is called, so the owner must call it regularly.
 */
#include "devemu/EmulatedDevice.h"

#include "devemu/ConfigItems.h"
#include "devemu/DefaultDocuments.h"
#include "devemu/DeviceIdentity.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <pugixml.hpp>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <sstream>

namespace devemu {
namespace {

// ACK results of the device.
constexpr int kAckOk = 0;
// Result codes carried in the header's result field of an ACK; kAckBadRequest covers both a
// request that does not open and a document that does not parse.
constexpr int kAckBadRequest = 1;
constexpr int kAckWrongPassword = 2;
constexpr int kAckNotActivated = 3;
constexpr int kAckAlreadyActivated = 4;
constexpr int kAckBadSettings = 5;

// When full, the earliest-added sender is dropped; refreshing a known sender updates its time but
// not its place in the list.
constexpr size_t kMaxProbers = 32;
// Kept first-in first-out: the oldest entry is popped when a seventeenth arrives.
constexpr size_t kMaxAnswered = 16;  // requests whose repeats get the same ACK
// Upper bound, in bytes, on any XML text this device agrees to parse (256 KiB).
constexpr size_t kMaxDocument = 256 * 1024;

// Escapes the four characters that would break element text, e.g. "a<b&c" becomes "a&lt;b&amp;c";
// every other character is copied unchanged.
std::string xmlEscape(const std::string& s) {
    std::string o;
    for (char c : s) {
        switch (c) {
            case '<':
                o += "&lt;";
                break;
            case '>':
                o += "&gt;";
                break;
            case '&':
                o += "&amp;";
                break;
            case '"':
                o += "&quot;";
                break;
            default:
                o += c;
        }
    }
    return o;
}

// Both fields stay in network byte order, so a plain comparison is enough; the address family and
// padding are not compared.
bool sameAddr(const sockaddr_in& a, const sockaddr_in& b) {
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

bool validIpv4(const std::string& s) {
    in_addr a{};
    return inet_pton(AF_INET, s.c_str(), &a) == 1;
}

// Raises the number after the last dot: "1.2.9" gives "1.2.10"; a text without a dot gets ".1"
// appended, so "5" gives "5.1"; a non-numeric tail reads as 0, so "1.x" gives "1.1".
std::string nextVersion(const std::string& v) {
    auto dot = v.rfind('.');
    if (dot == std::string::npos) return v + ".1";
    return v.substr(0, dot + 1) + std::to_string(std::atoi(v.c_str() + dot + 1) + 1);
}

// The password of an activation document: a `password` attribute or element
// anywhere in it.
std::optional<std::string> findPassword(const pugi::xml_node& n) {
    // Attributes of this node are checked before any child, then children are searched
    // depth-first, so the first match in that order wins; a password element with no text yields
    // an empty string, which handleActivate refuses.
    for (auto a : n.attributes())
        if (std::strcmp(a.name(), "password") == 0) return std::string(a.value());
    for (auto c : n.children()) {
        if (c.type() != pugi::node_element) continue;
        if (std::strcmp(c.name(), "password") == 0) return std::string(c.text().get());
        if (auto p = findPassword(c)) return p;
    }
    return std::nullopt;
}

// The element's whole text: a writer may split it into several text and
// CDATA sections (a "]]>" inside the text always is).
std::string nodeText(const pugi::xml_node& n) {
    // Only direct text and CDATA children are joined; text inside nested elements is not included.
    std::string text;
    for (pugi::xml_node part : n.children()) {
        if (part.type() == pugi::node_pcdata || part.type() == pugi::node_cdata) {
            text += part.value();
        }
    }
    return text;
}

}  // namespace

// Identity and boot number both come from the configured MAC and identity folder; the X25519 pair
// is this start's sealing key and is replaced at every comeBack.
EmulatedDevice::EmulatedDevice(DeviceConfig config, DeviceTimings timings, Transcript& transcript)
    : m_config(std::move(config)),
      m_timings(timings),
      m_transcript(transcript),
      m_identity(deviceIdentity(m_config.mac, m_config.identityFolder)),
      m_boot(nextBootNumber(m_config.mac, m_config.identityFolder)) {
    // If generation fails, m_keys keeps its prior value.
    if (auto k = crypto::x25519Generate()) m_keys = *k;
    m_state.activated = m_config.activated;
    // A password is kept only when the device starts out activated.
    m_state.password = m_config.activated ? m_config.password : "";
    m_state.ip = m_config.ip;
    m_state.mask = m_config.mask;
    m_state.gateway = m_config.gateway;
    m_state.dns1 = m_config.dns1;
    m_state.dns2 = m_config.dns2;
    m_state.dhcp = m_config.dhcp;
    m_state.softwareVer = m_config.softwareVer;
    m_state.documents = defaultDocuments(m_config);
    m_state.configItems = items::defaultConfigItems(m_config);
    // Configured items override the defaults one id at a time; ids absent from the config keep
    // their default item.
    for (const auto& [id, item] : m_config.configItems) m_state.configItems[id] = item;
}

// The snapshot is copied under m_lock, while `up` is read from its atomic.
DeviceState EmulatedDevice::state() const {
    std::lock_guard g(m_lock);
    DeviceState s = m_state;
    s.up = m_up.load();
    return s;
}

std::array<uint8_t, 32> EmulatedDevice::publicKey() const {
    std::lock_guard g(m_lock);
    return m_keys.publicKey;
}

// These ports are what searchDocument advertises; the lock is not taken here.
void EmulatedDevice::setPorts(uint16_t dsp, uint16_t data, uint16_t http) {
    m_dspPort = dsp;
    m_dataPort = data;
    m_httpPort = http;
}

void EmulatedDevice::setUdpSender(UdpSend send) {
    std::lock_guard g(m_lock);
    m_send = std::move(send);
}

void EmulatedDevice::setNotifyGroup(std::optional<sockaddr_in> group) {
    std::lock_guard g(m_lock);
    m_group = group;
}

bool EmulatedDevice::isActivated() const {
    std::lock_guard g(m_lock);
    return m_state.activated;
}

std::string EmulatedDevice::currentPassword() const {
    std::lock_guard g(m_lock);
    return m_state.password;
}

// Variant for records that have no arrival address or body: it stores an empty arrival and a body
// length of -1.
void EmulatedDevice::record(const std::string& road, const std::string& request,
                            const std::string& creds, int result) {
    m_transcript.add({m_config.mac, road, request, creds, result, "", -1});
}

void EmulatedDevice::record(const std::string& road, const std::string& request,
                            const std::string& creds, int result, const std::string& arrival,
                            long bodyLength) {
    m_transcript.add({m_config.mac, road, request, creds, result, arrival, bodyLength});
}

// Reports on which configured address a connection arrived: "first" or "second" when the socket's
// local address matches ip or ip2, "?" if getsockname fails, otherwise the dotted address itself.
std::string EmulatedDevice::arrivalOf(int fd) const {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) return "?";
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    if (m_config.ip == text) return "first";
    if (m_config.ip2 == text) return "second";
    return text;
}

// Builds the discovery document under m_lock from the current state plus fixed config; the second
// address item always comes from config. Running time is whole seconds since m_started, which
// comeBack resets.
std::string EmulatedDevice::searchDocument() const {
    std::lock_guard g(m_lock);
    const auto& c = m_config;
    const auto& s = m_state;
    long long running =
        std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_started).count();
    std::ostringstream x;
    x << kXmlDecl << "<multicastSearchResult>"
      << "<tcpIp><ipAddr><item><ip>" << s.ip << "</ip><mask>" << s.mask << "</mask><route>"
      << s.gateway << "</route><dhcpSwitch>" << (s.dhcp ? "true" : "false")
      << "</dhcpSwitch></item><item><ip>" << c.ip2 << "</ip><mask>" << c.mask2
      << "</mask></item></ipAddr><dns1>" << s.dns1 << "</dns1><dns2>" << s.dns2
      << "</dns2><encryptType>" << xmlEscape(c.encryptType) << "</encryptType></tcpIp>"
      << "<port><dataPort>" << m_dataPort << "</dataPort><httpPort>" << m_httpPort
      << "</httpPort></port><httpType>" << c.httpType << "</httpType>"
      << "<productInfo><bootTime>" << c.bootTime << "</bootTime><runningTime>" << running
      << "</runningTime><softwareVer>" << xmlEscape(s.softwareVer) << "</softwareVer><devName>"
      << xmlEscape(c.name) << "</devName><hardwareVer>" << xmlEscape(c.hardwareVer)
      << "</hardwareVer><softwareBulildDate>" << c.buildDate << "</softwareBulildDate><kernelVer>"
      << xmlEscape(c.kernelVer)
      << "</kernelVer>"
      // The protocol's own sense: 1 means "not activated yet".
      << "<deviceActivated>" << (s.activated ? 0 : 1) << "</deviceActivated><passwordLevel>"
      << c.passwordLevel << "</passwordLevel><productSeries>" << xmlEscape(c.series)
      << "</productSeries><productModel>" << xmlEscape(c.model) << "</productModel><Manufacturery>"
      << xmlEscape(c.manufacturer) << "</Manufacturery><build>" << c.build
      << "</build></productInfo></multicastSearchResult>";
    return x.str();
}

// Two TLVs in a row, the XML document then this start's public key; searchDocument and publicKey
// each lock separately, so they are two reads, not one snapshot.
std::vector<uint8_t> EmulatedDevice::presenceBody() const {
    std::string doc = searchDocument();
    auto key = publicKey();
    auto t1 =
        dsp1::encodeTlv(dsp1::kTlvXml, {reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
    auto t2 = dsp1::encodeTlv(dsp1::kTlvPublicKey, key);
    t1.insert(t1.end(), t2.begin(), t2.end());
    return t1;
}

void EmulatedDevice::sendDatagram(uint8_t type, uint32_t requestId, int32_t result,
                                  std::span<const uint8_t> body, const sockaddr_in& to,
                                  const dsp1::AckKey* ackKey) {
    dsp1::Header h;
    h.type = type;
    h.requestId = requestId;
    h.result = result;
    // A configured MAC that fails to parse leaves the header's MAC at its default.
    if (auto m = dsp1::parseMac(m_config.mac)) h.mac = *m;
    // The sender is copied under m_lock so the send itself runs without m_lock held.
    UdpSend send;
    {
        std::lock_guard g(m_lock);
        send = m_send;
    }
    // Signed and sent in the order of the sequence: a receiver drops what
    // is not newer than what it took.
    std::lock_guard order(m_signLock);
    // Every outgoing datagram, ACKs included, uses up a number; only ANSWER, NOTIFY and BYE carry
    // it. Since comeBack resets m_sequence to 0, the first datagram of a start is number 1.
    const uint32_t sequence = ++m_sequence;
    std::vector<uint8_t> full(body.begin(), body.end());
    if (type == dsp1::kAnswer || type == dsp1::kNotify || type == dsp1::kBye) {
        // The freshness TLV pairs the boot number with the sequence and goes after the body, so it
        // is covered by the signature too.
        const auto t6 = dsp1::encodeFreshness(m_boot.load(), sequence);
        full.insert(full.end(), t6.begin(), t6.end());
    }
    // Everything a device sends is signed by its identity.
    auto d = dsp1::encodeSigned(h, full, m_identity.privateKey, m_identity.publicKey, ackKey);
    // A failed signature sends nothing, and the sequence number it took is not reused.
    if (!d) return;
    // Nothing goes out until setUdpSender has installed a sender.
    if (send) send(*d, to);
}

void EmulatedDevice::notifyAll(uint8_t type) {
    // Targets are snapshotted under m_lock: every remembered prober plus the notify group if one
    // is set.
    std::vector<sockaddr_in> targets;
    {
        std::lock_guard g(m_lock);
        for (auto& p : m_probers) targets.push_back(p.first);
        if (m_group) targets.push_back(*m_group);
    }
    // BYE carries the document without the X25519 key: that dies with this
    // start. The identity signs it as everything else.
    auto body = presenceBody();
    if (type == dsp1::kBye) {
        std::string doc = searchDocument();
        body = dsp1::encodeTlv(dsp1::kTlvXml,
                               {reinterpret_cast<const uint8_t*>(doc.data()), doc.size()});
    }
    // Recorded first: a peer that has the datagram finds it in the transcript.
    record("dsp1", type == dsp1::kBye ? "send BYE" : "send NOTIFY", "", 0);
    // Unsolicited datagrams use request id 0 and result 0; each target gets its own sequence
    // number.
    for (auto& t : targets) sendDatagram(type, 0, 0, body, t);
}

void EmulatedDevice::onDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from) {
    handleDatagram(bytes, from, false);
}

void EmulatedDevice::onGroupDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from) {
    // A spread of 0 or less answers at once; otherwise the datagram is queued with a random delay
    // from 0 to the spread inclusive, e.g. a spread of 200 gives r % 201 ms.
    if (m_timings.groupAnswerSpreadMs <= 0) {
        handleDatagram(bytes, from, false);
        return;
    }
    uint32_t r = 0;
    crypto::randomBytes({reinterpret_cast<uint8_t*>(&r), sizeof r});
    auto delay =
        std::chrono::milliseconds(r % static_cast<uint32_t>(m_timings.groupAnswerSpreadMs + 1));
    std::lock_guard g(m_lock);
    // At most 64 datagrams wait here; beyond that a group datagram is dropped silently. Queued
    // with faultFree false, so a fault is drawn when tick replays it.
    if (m_deferred.size() < 64)
        m_deferred.push_back(
            {Clock::now() + delay, std::vector<uint8_t>(bytes.begin(), bytes.end()), from, false});
}

void EmulatedDevice::handleDatagram(std::span<const uint8_t> bytes, const sockaddr_in& from,
                                    bool faultFree) {
    // A device that is down neither answers nor records.
    if (!m_up.load()) return;
    auto d = dsp1::decodeDatagram(bytes);
    if (!d) {
        record("dsp1", "malformed datagram", "", -1);
        return;
    }
    auto myMac = dsp1::parseMac(m_config.mac).value_or(dsp1::Mac{});
    // A header MAC equal to a default-constructed Mac is taken as addressed to every device; any
    // other MAC must equal this device's.
    const bool forAll = d->header.mac == dsp1::Mac{};
    if (!forAll && d->header.mac != myMac) return;
    // The sender is where NOTIFY and BYE go later on.
    {
        // The sender is remembered before any fault is drawn, so even a silenced datagram makes it
        // a NOTIFY and BYE target.
        std::lock_guard g(m_lock);
        bool known = false;
        for (auto& p : m_probers)
            if (sameAddr(p.first, from)) {
                p.second = Clock::now();
                known = true;
            }
        if (!known) {
            if (m_probers.size() >= kMaxProbers) m_probers.erase(m_probers.begin());
            m_probers.push_back({from, Clock::now()});
        }
    }
    // Replays of a Delay fault pass faultFree so they are not faulted again.
    Fault f = faultFree ? Fault{} : m_faults.next(Road::Dsp1);
    if (f.kind == FaultKind::Silence) {
        record("dsp1", "ignored (silence)", "", 0);
        return;
    }
    // The raw bytes are re-queued with faultFree set; this path is not bound by the 64-entry limit
    // of onGroupDatagram.
    if (f.kind == FaultKind::Delay && f.value > 0) {
        std::lock_guard g(m_lock);
        m_deferred.push_back({Clock::now() + std::chrono::milliseconds(f.value),
                              std::vector<uint8_t>(bytes.begin(), bytes.end()), from, true});
        return;
    }
    switch (d->header.type) {
        case dsp1::kProbe:
            record("dsp1", "PROBE", "", 0);
            sendDatagram(dsp1::kAnswer, d->header.requestId, 0, presenceBody(), from);
            break;
        case dsp1::kSetCfg:
        case dsp1::kRestore:
        case dsp1::kActivate:
            // A request addressed to all devices is dropped without a record.
            if (forAll) return;  // only ever addressed to one device
            handleRequest(*d, bytes, from, f);
            break;
        default:
            record("dsp1", "type " + std::to_string(d->header.type) + " ignored", "", 0);
    }
}

// Returns the opened request only when the sealed flag is set, the body parses as TLVs and a
// sealed TLV is present; only the first such TLV is tried. The datagram's header bytes are passed
// to openRequest together with this start's key pair, which is copied under m_lock because
// comeBack replaces it.
std::optional<dsp1::OpenedRequest> EmulatedDevice::openSealed(const dsp1::Datagram& d,
                                                              std::span<const uint8_t> raw) {
    if (!(d.header.flags & dsp1::kFlagSealed)) return std::nullopt;
    auto tlvs = dsp1::decodeTlvs(d.body);
    if (!tlvs) return std::nullopt;
    std::array<uint8_t, dsp1::kHeaderSize> head{};
    std::copy(raw.begin(), raw.begin() + dsp1::kHeaderSize, head.begin());
    crypto::X25519Pair keys;
    {
        std::lock_guard g(m_lock);
        keys = m_keys;
    }
    for (auto& t : *tlvs) {
        if (t.type != dsp1::kTlvSealed) continue;
        return dsp1::openRequest(t.value, keys.privateKey, keys.publicKey, head);
    }
    return std::nullopt;
}

// SETCFG, RESTORE and ACTIVATE come sealed to this start's key, the plaintext
// a challenge and the document: the ACK is proved with the key drawn from
// them, so that its sender tells this device's ACK from anyone else's. A
// request that does not open is refused with an ACK nothing proves: a
// password never travels in the clear.
void EmulatedDevice::handleRequest(const dsp1::Datagram& d, std::span<const uint8_t> raw,
                                   const sockaddr_in& from, const Fault& f) {
    const uint8_t type = d.header.type;
    const std::string name = type == dsp1::kSetCfg    ? "SETCFG"
                             : type == dsp1::kRestore ? "RESTORE"
                                                      : "ACTIVATE";
    auto opened = openSealed(d, raw);
    // Without an opened request there is no ACK key, so this refusal is sent unproved.
    if (!opened) {
        record("dsp1", name, "", kAckBadRequest);
        sendDatagram(dsp1::kAck, d.header.requestId, kAckBadRequest, {}, from);
        return;
    }
    const dsp1::AckKey& key = opened->ackKey;
    // The repeat check comes before the fault draw, so a repeated RESTORE or ACTIVATE gets its
    // first result even if a fault is due now; SETCFG is never deduplicated and is applied again
    // on every repeat.
    if (type != dsp1::kSetCfg && answerRepeat(d, from, key)) return;
    // A Refuse fault answers with its value as the result; for RESTORE and ACTIVATE it is
    // remembered, so a repeat gets the same refusal.
    if (f.kind == FaultKind::Refuse) {
        record("dsp1", name, "", f.value);
        if (type != dsp1::kSetCfg) rememberAnswer(d, from, f.value);
        sendDatagram(dsp1::kAck, d.header.requestId, f.value, {}, from, &key);
        return;
    }
    switch (type) {
        case dsp1::kSetCfg:
            // Nothing is recorded as a result and no ACK is sent: the peer sees only silence.
            if (f.kind == FaultKind::IgnoreSetCfg) {
                record("dsp1", "SETCFG ignored", "", 0);
                return;
            }
            handleSetCfg(d, opened->document, from, key);
            break;
        case dsp1::kRestore:
            record("dsp1", "RESTORE", "", kAckOk);
            rememberAnswer(d, from, kAckOk);
            sendDatagram(dsp1::kAck, d.header.requestId, kAckOk, {}, from, &key);
            // The ACK goes out first; the reboot is due at once and its restart applies the
            // factory state.
            scheduleReboot(0, false, true);
            break;
        default:
            handleActivate(d, opened->document, from, key);
    }
}

// The root must be searchSetIP. Checks run in this order: not activated gives 3, wrong password
// attribute gives 2 (recorded as "wrong"), and with DHCP off any invalid ip, mask or route gives 5
// and changes nothing. With DHCP on the address attributes are ignored; dns1 and dns2 are stored
// only when present and are not validated. A NOTIFY follows only a successful change, after the
// ACK.
void EmulatedDevice::handleSetCfg(const dsp1::Datagram& d, const std::string& text,
                                  const sockaddr_in& from, const dsp1::AckKey& key) {
    pugi::xml_document doc;
    if (text.size() > kMaxDocument || !doc.load_string(text.c_str()) || !doc.child("searchSetIP")) {
        record("dsp1", "SETCFG", "", kAckBadRequest);
        sendDatagram(dsp1::kAck, d.header.requestId, kAckBadRequest, {}, from, &key);
        return;
    }
    auto n = doc.child("searchSetIP");
    std::string password = n.attribute("password").value();
    int result = kAckOk;
    std::string creds;
    {
        std::lock_guard g(m_lock);
        if (!m_state.activated) {
            result = kAckNotActivated;
        } else if (password != m_state.password) {
            result = kAckWrongPassword;
            creds = "wrong";
        } else {
            creds = "right";
            bool dhcp = std::string(n.attribute("dhcpSwitch").value()) == "true";
            std::string ip = n.attribute("ipAddr").value();
            std::string mask = n.attribute("maskAddr").value();
            std::string route = n.attribute("route").value();
            if (!dhcp && (!validIpv4(ip) || !validIpv4(mask) || !validIpv4(route))) {
                result = kAckBadSettings;
            } else {
                m_state.dhcp = dhcp;
                if (!dhcp) {
                    m_state.ip = ip;
                    m_state.mask = mask;
                    m_state.gateway = route;
                }
                if (auto a = n.attribute("dns1")) m_state.dns1 = a.value();
                if (auto a = n.attribute("dns2")) m_state.dns2 = a.value();
            }
        }
    }
    record("dsp1", "SETCFG", creds, result);
    sendDatagram(dsp1::kAck, d.header.requestId, result, {}, from, &key);
    if (result == kAckOk) notifyAll(dsp1::kNotify);
}

void EmulatedDevice::handleActivate(const dsp1::Datagram& d, const std::string& text,
                                    const sockaddr_in& from, const dsp1::AckKey& key) {
    pugi::xml_document doc;
    std::optional<std::string> password;
    // An oversized or unparseable text leaves password empty; the search starts at the document
    // node.
    if (text.size() <= kMaxDocument && doc.load_string(text.c_str())) password = findPassword(doc);
    int result = kAckOk;
    {
        std::lock_guard g(m_lock);
        // A missing or empty password is checked before the activation state, so such a request to
        // an activated device gets 1, not 4.
        if (!password || password->empty()) {
            result = kAckBadRequest;
        } else if (m_state.activated) {
            result = kAckAlreadyActivated;
        } else {
            m_state.activated = true;
            m_state.password = *password;
        }
    }
    record("dsp1", "ACTIVATE", "", result);
    // Remembered before the ACK is sent, so a retry that arrives meanwhile gets the same result,
    // not a second activation attempt.
    rememberAnswer(d, from, result);
    sendDatagram(dsp1::kAck, d.header.requestId, result, {}, from, &key);
    if (result == kAckOk) notifyAll(dsp1::kNotify);
}

// A repeat matches on type, request id and sender address; the loop keeps the last match. The
// stored result is re-sent but proved with the key opened from this datagram.
bool EmulatedDevice::answerRepeat(const dsp1::Datagram& d, const sockaddr_in& from,
                                  const dsp1::AckKey& key) {
    std::optional<int32_t> result;
    {
        std::lock_guard g(m_lock);
        for (const auto& a : m_answered)
            if (a.type == d.header.type && a.requestId == d.header.requestId &&
                sameAddr(a.from, from))
                result = a.result;
    }
    if (!result) return false;
    record("dsp1",
           std::string("repeated ") + (d.header.type == dsp1::kRestore ? "RESTORE" : "ACTIVATE"),
           "", *result);
    sendDatagram(dsp1::kAck, d.header.requestId, *result, {}, from, &key);
    return true;
}

void EmulatedDevice::rememberAnswer(const dsp1::Datagram& d, const sockaddr_in& from,
                                    int32_t result) {
    std::lock_guard g(m_lock);
    if (m_answered.size() >= kMaxAnswered) m_answered.pop_front();
    m_answered.push_back({from, d.header.type, d.header.requestId, result});
}

void EmulatedDevice::reboot(bool newVersion) {
    scheduleReboot(0, newVersion);
}

// Flags accumulate by OR until comeBack clears them, so requests made before the reboot happens
// merge; each call moves the due time to its own delay. A due time reached while the device is
// down stays pending and fires at the first tick after it comes back up.
void EmulatedDevice::scheduleReboot(int delayMs, bool newVersion, bool factory) {
    std::lock_guard g(m_lock);
    m_rebootAt = Clock::now() + std::chrono::milliseconds(delayMs);
    m_pendingNewVersion = m_pendingNewVersion || newVersion;
    m_pendingFactory = m_pendingFactory || factory;
}

// Clearing both due times means tick never brings the device back; no BYE is sent, and the
// generation counter moves on.
void EmulatedDevice::powerOff() {
    {
        std::lock_guard g(m_lock);
        m_rebootAt.reset();
        m_upAt.reset();
        m_up = false;
        ++m_generation;
    }
    record("device", "power off", "", 0);
}

// Reboots at the next tick without a BYE, and the quiet flag also suppresses the NOTIFY when it
// comes back.
void EmulatedDevice::powerCycle() {
    std::lock_guard g(m_lock);
    m_rebootAt = Clock::now();
    m_pendingQuiet = true;
}

// Honoured by tick only while the device is up; until then the flag waits.
void EmulatedDevice::announceNewVersion() {
    std::lock_guard g(m_lock);
    m_pendingAnnounce = true;
}

// Decisions are taken under m_lock and acted on after it is released, because notifyAll, comeBack
// and handleDatagram take the lock themselves. Order per call: announcement, going down, coming
// up, then due datagrams, which handleDatagram drops if the device is down by then.
void EmulatedDevice::tick() {
    bool goDown = false, comeUp = false, announce = false, quiet = false;
    std::vector<Deferred> due;
    {
        std::lock_guard g(m_lock);
        auto now = Clock::now();
        for (auto it = m_deferred.begin(); it != m_deferred.end();) {
            if (it->due <= now) {
                due.push_back(std::move(*it));
                it = m_deferred.erase(it);
            } else {
                ++it;
            }
        }
        if (m_rebootAt && now >= *m_rebootAt && m_up.load()) {
            m_rebootAt.reset();
            goDown = true;
            quiet = m_pendingQuiet;
        }
        if (m_upAt && now >= *m_upAt) {
            m_upAt.reset();
            comeUp = true;
        }
        if (m_pendingAnnounce && m_up.load()) {
            m_pendingAnnounce = false;
            m_state.softwareVer = m_config.upgradeVersion.empty() ? nextVersion(m_state.softwareVer)
                                                                  : m_config.upgradeVersion;
            announce = true;
        }
    }
    if (announce) {
        record("device", "new version claimed", "", 0);
        notifyAll(dsp1::kNotify);
    }
    if (goDown) {
        // The BYE goes out before m_up turns false; sending does not check m_up.
        if (!quiet) notifyAll(dsp1::kBye);
        {
            std::lock_guard g(m_lock);
            m_up = false;
            ++m_generation;
            ++m_state.reboots;
            // The device stays down for rebootDownMs; the next tick after that calls comeBack.
            m_upAt = Clock::now() + std::chrono::milliseconds(m_timings.rebootDownMs);
        }
        record("device", "reboot", "", 0);
    }
    if (comeUp) comeBack();
    for (auto& d : due) handleDatagram(d.bytes, d.from, d.faultFree);
}

// The caller holds m_lock. Software version, config items, firmware and the reboot count survive a
// factory reset; the time offset and upgrade mode do not.
void EmulatedDevice::applyFactoryState() {
    m_state.activated = false;
    m_state.password.clear();
    m_state.integratePassword.clear();
    m_state.ip = m_config.ip;
    m_state.mask = m_config.mask;
    m_state.gateway = m_config.gateway;
    m_state.dns1 = m_config.dns1;
    m_state.dns2 = m_config.dns2;
    m_state.dhcp = m_config.dhcp;
    m_state.documents = defaultDocuments(m_config);
    m_state.securityAnswers.clear();
    m_state.upgradeMode = 0;
    m_timeOffsetSec = 0;
    ++m_state.factoryResets;
}

// Applies what was pending when the device went down, clears all pending flags, draws a new
// sealing key and boot number, and marks the device up before announcing itself.
void EmulatedDevice::comeBack() {
    bool quiet = false;
    {
        std::lock_guard g(m_lock);
        if (m_pendingFactory) applyFactoryState();
        if (m_pendingNewVersion)
            m_state.softwareVer = m_config.upgradeVersion.empty() ? nextVersion(m_state.softwareVer)
                                                                  : m_config.upgradeVersion;
        if (m_pendingUpgradeMode) m_state.inUpgradeMode = true;
        quiet = m_pendingQuiet;
        m_pendingFactory = m_pendingNewVersion = m_pendingUpgradeMode = m_pendingQuiet = false;
        // A fresh key at every start, as a real device makes one, and the
        // next boot number.
        if (auto k = crypto::x25519Generate()) m_keys = *k;
        {
            // m_signLock is taken inside m_lock here; sendDatagram releases m_lock before taking
            // m_signLock, so the two are never nested the other way round.
            std::lock_guard order(m_signLock);
            m_boot = nextBootNumber(m_config.mac, m_config.identityFolder);
            m_sequence = 0;
        }
        m_started = Clock::now();
        m_up = true;
    }
    record("device", "back up", "", 0);
    if (m_config.notifyWhenBack && !quiet) notifyAll(dsp1::kNotify);
}

// UTC wall time shifted by the offset SetDateAndTime stored, formatted "YYYY-MM-DD HH:MM:SS".
std::string EmulatedDevice::deviceTime() const {
    std::time_t t = std::time(nullptr) + m_timeOffsetSec;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

// Returns 400 unless the body parses with a config root. If nothing usable is stored under
// getName, the body is stored whole; otherwise each element section of the request, except
// "types", replaces the first stored section with that name in place, and new ones are appended.
// E.g. stored <config><a/><b/></config> merged with <config><b x="1"/><c/></config> gives
// <config><a/><b x="1"/><c/></config>.
std::pair<int, std::string> EmulatedDevice::mergeDocument(const std::string& getName,
                                                          const std::string& body) {
    pugi::xml_document in;
    if (!in.load_string(body.c_str()) || !in.child("config")) return {400, ""};
    std::lock_guard g(m_lock);
    pugi::xml_document stored;
    auto it = m_state.documents.find(getName);
    if (it == m_state.documents.end() || !stored.load_string(it->second.c_str()) ||
        !stored.child("config")) {
        m_state.documents[getName] = body;
        return {200, ""};
    }
    // Each top-level section of the request replaces the stored one.
    auto root = stored.child("config");
    for (auto sec : in.child("config").children()) {
        if (sec.type() != pugi::node_element || std::strcmp(sec.name(), "types") == 0) continue;
        if (auto old = root.child(sec.name())) {
            root.insert_copy_before(sec, old);
            root.remove_child(old);
        } else {
            root.append_copy(sec);
        }
    }
    std::ostringstream out;
    stored.save(out, "", pugi::format_raw);
    m_state.documents[getName] = out.str();
    return {200, ""};
}

// Checks run in order, so GetBitRateLists and GetDateAndTime must stay ahead of the generic Get
// prefix; anything unmatched gets 404.
std::pair<int, std::string> EmulatedDevice::callApi(const std::string& api,
                                                    const std::string& body) {
    if (body.size() > kMaxDocument) return {400, ""};
    if (api == "GetBitRateLists") {
        std::string res;
        auto p = body.find("resolution=");
        // "resolution=" is 11 characters: "resolution=1920x1080&x=1" yields "1920x1080"; with no
        // later '&' the value runs to the end of the body.
        if (p != std::string::npos) res = body.substr(p + 11, body.find('&', p) - (p + 11));
        return {200, bitRateListDocument(res)};
    }
    if (api == "GetDateAndTime") {
        std::lock_guard g(m_lock);
        pugi::xml_document doc;
        // operator[] creates an empty entry when none exists; a stored text that does not parse is
        // returned as is with 200.
        if (!doc.load_string(m_state.documents[api].c_str())) return {200, m_state.documents[api]};
        auto ct = doc.child("config").child("time").child("synchronizeInfo").child("currentTime");
        if (ct) {
            // The stored document is not modified: only the copy being returned gets the current
            // device time, written as a single CDATA section.
            ct.remove_children();
            ct.append_child(pugi::node_cdata).set_value(deviceTime().c_str());
        }
        std::ostringstream out;
        doc.save(out, "", pugi::format_raw);
        return {200, out.str()};
    }
    // A prefix test: any other name starting with "Get" returns the stored document, or 404.
    if (api.rfind("Get", 0) == 0) {
        std::lock_guard g(m_lock);
        auto it = m_state.documents.find(api);
        if (it == m_state.documents.end()) return {404, ""};
        return {200, it->second};
    }
    if (api == "SetDateAndTime") {
        pugi::xml_document in;
        if (in.load_string(body.c_str())) {
            auto ct =
                in.child("config").child("time").child("synchronizeInfo").child("currentTime");
            std::tm tm{};
            // The offset is parsed UTC time minus now, e.g. a time one hour ahead stores 3600; a
            // missing or unparseable time leaves the offset unchanged, and the document is merged
            // either way.
            if (ct && strptime(nodeText(ct).c_str(), "%Y-%m-%d %H:%M:%S", &tm)) {
                std::lock_guard g(m_lock);
                m_timeOffsetSec = static_cast<long long>(timegm(&tm)) - std::time(nullptr);
            }
        }
        return mergeDocument("GetDateAndTime", body);
    }
    if (api == "SetVideoStreamConfig" || api == "SetImageConfig" || api == "SetImageOsdConfig")
        return mergeDocument("Get" + api.substr(3), body);
    if (api == "ModifyPassword") {
        pugi::xml_document in;
        if (!in.load_string(body.c_str())) return {400, ""};
        auto up = in.child("config").child("userPassword");
        // Both passwords arrive base64-encoded in element text or CDATA; the old one must equal
        // the current password exactly, else 401, and an empty new one is refused with 400.
        auto oldPw = crypto::base64Decode(nodeText(up.child("oldPassword")));
        auto newPw = crypto::base64Decode(nodeText(up.child("password")));
        if (!up || !oldPw || !newPw || newPw->empty()) return {400, ""};
        std::lock_guard g(m_lock);
        if (std::string(oldPw->begin(), oldPw->end()) != m_state.password) return {401, ""};
        m_state.password.assign(newPw->begin(), newPw->end());
        return {200, ""};
    }
    if (api == "ModifyIntegrateUser") {
        pugi::xml_document in;
        if (!in.load_string(body.c_str())) return {400, ""};
        // The integration password is stored decoded, with no check against the current password.
        auto pw = crypto::base64Decode(
            nodeText(in.child("config").child("user").child("item").child("password")));
        if (!pw) return {400, ""};
        std::lock_guard g(m_lock);
        m_state.integratePassword.assign(pw->begin(), pw->end());
        return {200, ""};
    }
    if (api == "SetSecurityQuestion") {
        pugi::xml_document in;
        if (!in.load_string(body.c_str())) return {400, ""};
        std::vector<std::pair<int, std::string>> answers;
        // Each item gives a questionID (atoi, so non-numbers become 0) and an answer; the whole
        // list replaces the stored one, and an empty list is refused.
        for (auto item :
             in.child("config").child("securityQuestion").child("question").children("item"))
            answers.push_back({std::atoi(nodeText(item.child("questionID")).c_str()),
                               nodeText(item.child("answer"))});
        if (answers.empty()) return {400, ""};
        std::lock_guard g(m_lock);
        m_state.securityAnswers = std::move(answers);
        return {200, ""};
    }
    if (api == "ModifyUser") {
        std::lock_guard g(m_lock);
        // Only counted; the body is not read.
        ++m_state.modifyUserCalls;
        return {200, ""};
    }
    return {404, ""};
}

// Stores the image and leaves upgrade mode, then schedules a reboot after upgradeRebootDelayMs;
// newVersion makes the restart raise the software version. The transcript's result field carries
// the block count.
void EmulatedDevice::firmwareReceived(std::vector<uint8_t> data, int blocks, bool newVersion) {
    {
        std::lock_guard g(m_lock);
        m_state.firmware = std::move(data);
        m_state.firmwareBlocks = blocks;
        // A full image ends upgrade mode: the next start is a normal one.
        m_state.inUpgradeMode = false;
        m_pendingUpgradeMode = false;
    }
    record("binary", "firmware complete", "", blocks);
    scheduleReboot(m_timings.upgradeRebootDelayMs, newVersion);
}

void EmulatedDevice::setUpgradeMode(int mode) {
    std::lock_guard g(m_lock);
    // Only stored; a factory reset sets it back to 0.
    m_state.upgradeMode = mode;
}

// The flag is consumed by comeBack, which puts the restarted device into upgrade mode unless a
// complete firmware arrives first and clears it.
void EmulatedDevice::restartIntoUpgradeMode() {
    {
        std::lock_guard g(m_lock);
        m_pendingUpgradeMode = true;
    }
    scheduleReboot(m_timings.upgradeRebootDelayMs, false);
}

}  // namespace devemu
