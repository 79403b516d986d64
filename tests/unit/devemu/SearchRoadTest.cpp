// The search road of the emulator: probes by unicast and on the group over
// loopback, sealed settings and activation, factory reset with BYE.
#include "RawClient.h"

#include "devemu/DevEmuFixture.h"
#include "devemu/DeviceIdentity.h"
#include "devemu/Dsp1Codec.h"
#include "devemu/EmuCrypto.h"
#include "support/Dsp1Identity.h"

#include <pugixml.hpp>

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <set>

namespace devemu_test {
namespace {

// One datagram as the tests read it. Type sits at byte 5, flags at bytes 6 and 7 in little-endian
// order, the id at 8, the MAC at 12 to 17 and the result at 24. The xml comes from TLV 1 and the
// key from TLV 2.
struct Dg {
    uint8_t type = 0;
    uint16_t flags = 0;
    uint32_t id = 0;
    std::array<uint8_t, 6> mac{};
    int32_t result = 0;
    std::string xml;
    Bytes key;
    // The identity whose signature the datagram carries, checked apart from
    // the emulator's code; none when unsigned or the signature fails.
    std::optional<qyn::test::Dsp1Identity::Raw> signer;
    // T6: boot number and sequence.
    std::optional<std::pair<uint32_t, uint32_t>> fresh;
    // T7, and the bytes it proves (the header and every TLV before it).
    std::optional<Bytes> proof;
    // The header plus every TLV that comes before T7. T7's own six-byte head and its value are
    // left out.
    Bytes proved;
    // Whether T7 holds under the request's ACK key, checked apart from the
    // emulator's code.
    bool provedWith(const devemu::dsp1::AckKey& key) const {
        // Returns false when T7 is absent or is not 32 bytes long. Otherwise it recomputes the
        // proof from the same bytes with the given key and compares the two byte for byte.
        if (!proof || proof->size() != 32) return false;
        const auto expected = qyn::test::Dsp1Identity::Proof(key, proved);
        return std::equal(expected.begin(), expected.end(), proof->begin());
    }
};

// Builds the fixed 32-byte head. It holds the magic, a 1 at byte 4, the type, and only the low
// byte of the flags at byte 6, so byte 7 stays zero. Then come the id, the MAC at 12 to 17 and the
// body length at 20. The result field at 24 and the other unused bytes stay zero.
Bytes header(uint8_t type, uint16_t flags, uint32_t id, const std::array<uint8_t, 6>& mac,
             uint32_t bodyLen) {
    Bytes h(32, 0);
    std::memcpy(h.data(), "DSP1", 4);
    h[4] = 1;
    h[5] = type;
    h[6] = static_cast<uint8_t>(flags);
    put32(h, 8, id);
    std::copy(mac.begin(), mac.end(), h.begin() + 12);
    put32(h, 20, bodyLen);
    return h;
}

// Encodes one TLV as a two-byte little-endian type, a four-byte length at offset 2, and then the
// value. For example, tlv(3, v) with a 100-byte v yields 106 bytes.
Bytes tlv(uint16_t type, const Bytes& v) {
    Bytes t{static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8)};
    t.resize(6);
    put32(t, 2, static_cast<uint32_t>(v.size()));
    t.insert(t.end(), v.begin(), v.end());
    return t;
}

// Returns nullopt for fewer than 32 bytes, a wrong magic, a body length that disagrees with the
// datagram, or a TLV running past the end. Trailing bytes too few for a TLV head are ignored. A
// later TLV of the same type overwrites an earlier one.
std::optional<Dg> parse(const Bytes& b) {
    if (b.size() < 32 || std::memcmp(b.data(), "DSP1", 4) != 0) return std::nullopt;
    Dg d;
    // The signature is checked over the whole datagram before any structural check. So signer is
    // filled even for datagrams whose TLVs turn out malformed, though those are then discarded.
    d.signer = qyn::test::Dsp1Identity::Verify(b);
    d.type = b[5];
    d.flags = static_cast<uint16_t>(b[6] | b[7] << 8);
    d.id = get32(b, 8);
    std::copy(b.begin() + 12, b.begin() + 18, d.mac.begin());
    d.result = static_cast<int32_t>(get32(b, 24));
    // The body length must count every byte after the head. A bare probe carries 0 and a 32-byte
    // datagram.
    if (get32(b, 20) != b.size() - 32) return std::nullopt;
    size_t off = 32;
    while (off + 6 <= b.size()) {
        uint16_t t = static_cast<uint16_t>(b[off] | b[off + 1] << 8);
        uint32_t len = get32(b, off + 2);
        off += 6;
        // Comparing against the remaining size, rather than computing off plus len, keeps a huge
        // declared length from wrapping around.
        if (len > b.size() - off) return std::nullopt;
        Bytes v(b.begin() + static_cast<long>(off), b.begin() + static_cast<long>(off + len));
        if (t == 1) d.xml.assign(v.begin(), v.end());
        if (t == 2) d.key = v;
        // T6 is taken only at exactly 8 bytes: boot number first, sequence second. Any other size
        // leaves fresh empty.
        if (t == 6 && v.size() == 8) d.fresh = std::make_pair(get32(v, 0), get32(v, 4));
        if (t == 7) {
            d.proof = v;
            // off has already moved past T7's six-byte head, so off minus 6 marks where T7 starts.
            // The proved span therefore ends just before it.
            d.proved.assign(b.begin(), b.begin() + static_cast<long>(off - 6));
        }
        off += len;
    }
    return d;
}

// One UDP socket bound to loopback on a port the system picks, since sin_port is left zero. Group
// datagrams go out through the loopback interface, and answers come back to this port.
class Udp {
public:
    Udp() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        in_addr lo{};
        lo.s_addr = htonl(INADDR_LOOPBACK);
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &lo, sizeof lo);
        // A multicast TTL of 0 keeps group probes on this host.
        unsigned char ttl = 0;
        ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
    }
    ~Udp() { ::close(m_fd); }
    void sendTo(const std::string& ip, uint16_t port, const Bytes& b) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        ::sendto(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    // Waits up to timeoutMs for one datagram. It returns nullopt on timeout, on a receive error,
    // or when parse rejects the bytes. The 65536-byte buffer holds any UDP datagram whole.
    std::optional<Dg> recv(int timeoutMs = 3000, std::string* fromIp = nullptr) {
        pollfd p{m_fd, POLLIN, 0};
        if (::poll(&p, 1, timeoutMs) <= 0) return std::nullopt;
        Bytes b(65536);
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t n =
            ::recvfrom(m_fd, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &fl);
        if (n < 0) return std::nullopt;
        b.resize(static_cast<size_t>(n));
        if (fromIp) {
            char t[32];
            inet_ntop(AF_INET, &from.sin_addr, t, sizeof t);
            *fromIp = t;
        }
        return parse(b);
    }
    // Skips datagrams of other types.
    std::optional<Dg> recvType(uint8_t type, int timeoutMs = 3000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            auto d = recv(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               until - std::chrono::steady_clock::now())
                                               .count()));
            if (!d) return std::nullopt;
            if (d->type == type) return d;
        }
        return std::nullopt;
    }

private:
    int m_fd;
};

// Returns the text of the element at a slash-separated path. The result is empty when the path is
// missing or the XML did not load, because pugixml gives empty text for a null node.
std::string field(const std::string& xml, const char* path) {
    pugi::xml_document doc;
    doc.load_string(xml.c_str());
    return doc.first_element_by_path(path).text().get();
}

class SearchRoadTest : public devemu::DevEmuFixture {
protected:
    // Dereferences the parse result directly, so the device's MAC text must parse.
    std::array<uint8_t, 6> macOf(devemu::EmulatedDevice& d) {
        return *devemu::dsp1::parseMac(d.mac());
    }
    // The datagram to send, with the key its ACK is expected to carry in T7.
    struct Sealed {
        Bytes datagram;
        devemu::dsp1::AckKey ackKey{};  // what the device's ACK must be proved with
    };
    // A sealed request, built for the device's key: a fresh challenge, then
    // the document (none for a RESTORE).
    Sealed sealed(uint8_t type, uint32_t id, devemu::EmulatedDevice& d, const std::string& doc,
                  Bytes key) {
        // The plaintext is the fresh challenge followed by the document. An empty document, as for
        // a factory reset, seals the challenge alone.
        std::array<uint8_t, devemu::dsp1::kChallengeSize> challenge{};
        devemu::crypto::randomBytes(challenge);
        Bytes plain(challenge.begin(), challenge.end());
        plain.insert(plain.end(), doc.begin(), doc.end());
        // This is the size sealWith must return, and it is checked below. The 12 matches the nonce
        // size. With an empty document the length is 32 + 12 + challenge + 16.
        const size_t sealedLen = 32 + 12 + plain.size() + 16;
        // Flags are 1 here, while the clear requests in these tests send 0. The body length counts
        // the TLV's six-byte head plus the sealed bytes, so the header is final before sealing.
        // That lets it be handed to sealWith as the bound head.
        Bytes h = header(type, 1, id, macOf(d), static_cast<uint32_t>(6 + sealedLen));
        std::array<uint8_t, 32> k{};
        // The device key comes from the probe's TLV 2, which the unicast test shows is 32 bytes.
        std::copy(key.begin(), key.end(), k.begin());
        std::array<uint8_t, 32> head{};
        // The header sent is exactly the one passed to sealWith below.
        std::copy(h.begin(), h.end(), head.begin());
        auto eph = devemu::crypto::x25519Generate();
        std::array<uint8_t, 12> nonce{};
        devemu::crypto::randomBytes(nonce);
        EXPECT_TRUE(eph);
        auto s = devemu::dsp1::sealWith(plain, k, std::span<const uint8_t, 32>(head),
                                        eph->privateKey, nonce);
        EXPECT_TRUE(s && s->size() == sealedLen);
        // The ACK key mixes the X25519 secret of this request's ephemeral key with its challenge.
        // Both are fresh per call, so every sealed request expects its own ACK key, which the
        // activation test relies on.
        auto shared = devemu::crypto::x25519Shared(eph->privateKey, k);
        EXPECT_TRUE(shared);
        auto ackKey = devemu::dsp1::ackKeyOf(*shared, challenge);
        EXPECT_TRUE(ackKey);
        // The datagram starts as the header, and the sealed value follows as TLV 3.
        Sealed out{h, *ackKey};
        auto t = tlv(3, *s);
        out.datagram.insert(out.datagram.end(), t.begin(), t.end());
        return out;
    }
    // Sends a type 1 probe with flags 0, an all-zero MAC and no body to the device's DSP port. It
    // then waits for the type 2 answer, skipping other types.
    std::optional<Dg> probe(Udp& u, devemu::EmulatedDevice& d, uint32_t id = 7) {
        u.sendTo(d.config().ip, d.dspPort(), header(1, 0, id, {}, 0));
        return u.recvType(2);
    }
};

TEST_F(SearchRoadTest, UnicastProbeGetsTheDocumentAndKey) {
    // The device is configured not activated, yet its document reports deviceActivated 1. After
    // activation it reports 0, so 1 here stands for not yet activated.
    devemu::DeviceConfig c;
    c.softwareVer = "5.1.3.0";
    c.activated = false;
    auto& d = *startFleet({device(0, c)}).devices()[0];
    Udp u;
    auto a = probe(u, d, 99);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->id, 99u);
    EXPECT_EQ(a->mac, macOf(d));
    EXPECT_EQ(a->key.size(), 32u);
    EXPECT_EQ(field(a->xml, "multicastSearchResult/tcpIp/ipAddr/item/ip"), d.config().ip);
    EXPECT_EQ(field(a->xml, "multicastSearchResult/port/dataPort"), std::to_string(d.dataPort()));
    EXPECT_EQ(field(a->xml, "multicastSearchResult/port/httpPort"), std::to_string(d.httpPort()));
    EXPECT_EQ(field(a->xml, "multicastSearchResult/productInfo/softwareVer"), "5.1.3.0");
    EXPECT_EQ(field(a->xml, "multicastSearchResult/productInfo/deviceActivated"), "1");
    EXPECT_EQ(field(a->xml, "multicastSearchResult/productInfo/productSeries"), "QYN_IPC");
}

TEST_F(SearchRoadTest, GroupProbeOnLoopbackReachesEveryDevice) {
    // Twenty devices answer a single probe sent to the group address.
    std::vector<devemu::DeviceConfig> cs;
    for (int i = 0; i < 20; ++i) cs.push_back(device(i));
    auto& f = startFleet(cs);
    Udp u;
    u.sendTo(f.options().group, f.groupPort(), header(1, 0, 5, {}, 0));
    std::set<std::string> macs;
    while (auto a = u.recvType(2, 2000)) macs.insert(devemu::dsp1::macText(a->mac));
    EXPECT_EQ(macs.size(), 20u);
    for (auto* d : f.devices()) EXPECT_TRUE(macs.count(d->mac())) << d->mac();
}

TEST_F(SearchRoadTest, ProbeForAnotherMacIsNotAnswered) {
    auto& d = *startFleet({device(0)}).devices()[0];
    Udp u;
    // The MAC 01:02:03:04:05:06 is not the device's, and 300 ms of silence is taken as no answer.
    u.sendTo(d.config().ip, d.dspPort(), header(1, 0, 1, {1, 2, 3, 4, 5, 6}, 0));
    EXPECT_FALSE(u.recvType(2, 300));
}

TEST_F(SearchRoadTest, SealedSettingsChangeTheNetworkAndAreConfirmedByNotify) {
    auto& d = *startFleet({device(0)}).devices()[0];
    Udp u;
    // The probe supplies the device key that the settings must be sealed for.
    auto a = probe(u, d);
    ASSERT_TRUE(a);
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<searchSetIP password=\"" +
                      d.config().password + "\" serialNo=\"" + d.mac() +
                      "\" dhcpSwitch=\"false\" ipAddr=\"192.168.1.10\" maskAddr=\"255.255.255.0\" "
                      "route=\"192.168.1.1\" dns1=\"1.1.1.1\" dns2=\"\" encryptType=\"0\"/>";
    const auto request = sealed(5, 31, d, doc, a->key);
    u.sendTo(d.config().ip, d.dspPort(), request.datagram);
    // Result 0 is accepted. The NOTIFY (type 3) that follows carries the document with the new
    // address.
    auto ack = u.recvType(8);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->id, 31u);
    EXPECT_EQ(ack->result, 0);
    EXPECT_TRUE(ack->provedWith(request.ackKey)) << "the ACK is not proved by the request's key";
    auto n = u.recvType(3);
    ASSERT_TRUE(n);
    EXPECT_EQ(field(n->xml, "multicastSearchResult/tcpIp/ipAddr/item/ip"), "192.168.1.10");
    EXPECT_EQ(field(n->xml, "multicastSearchResult/tcpIp/ipAddr/item/route"), "192.168.1.1");
    EXPECT_EQ(d.state().ip, "192.168.1.10");
}

TEST_F(SearchRoadTest, SettingsWithWrongPasswordOrUnsealedAreRefused) {
    auto& d = *startFleet({device(0)}).devices()[0];
    Udp u;
    auto a = probe(u, d);
    ASSERT_TRUE(a);
    std::string doc =
        "<searchSetIP password=\"bad\" dhcpSwitch=\"true\" ipAddr=\"\" maskAddr=\"\" route=\"\"/>";
    // Wrong password, sealed: the device opens the request and refuses it with result 2, proving
    // its ACK.
    const auto request = sealed(5, 1, d, doc, a->key);
    u.sendTo(d.config().ip, d.dspPort(), request.datagram);
    auto ack = u.recvType(8);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->result, 2);
    EXPECT_TRUE(ack->provedWith(request.ackKey)) << "a refusal is the device's too";
    // The same document in the clear.
    Bytes h = header(5, 0, 2, macOf(d), static_cast<uint32_t>(6 + doc.size()));
    auto t = tlv(1, Bytes(doc.begin(), doc.end()));
    h.insert(h.end(), t.begin(), t.end());
    u.sendTo(d.config().ip, d.dspPort(), h);
    ack = u.recvType(8);
    ASSERT_TRUE(ack);
    // Result 1 without T7: an unsealed request gives no challenge to derive an ACK key from.
    EXPECT_EQ(ack->result, 1);
    EXPECT_FALSE(ack->proof) << "nothing to prove an ACK to an unsealed request with";
    // dhcpSwitch was true in both attempts, so dhcp still being false shows neither was applied.
    EXPECT_FALSE(d.state().dhcp);
}

TEST_F(SearchRoadTest, AnIgnoredSettingsChangeIsDroppedWithoutAnAnswer) {
    auto& d = *startFleet({device(0)}).devices()[0];
    // With IgnoreSetCfg, every settings request on this road is dropped with no ACK.
    d.faults().always(devemu::Road::Dsp1, {devemu::FaultKind::IgnoreSetCfg});
    Udp u;
    auto a = probe(u, d);
    ASSERT_TRUE(a) << "probes are answered as usual";
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<searchSetIP password=\"" +
                      d.config().password + "\" serialNo=\"" + d.mac() +
                      "\" dhcpSwitch=\"false\" ipAddr=\"192.168.1.10\" maskAddr=\"255.255.255.0\" "
                      "route=\"192.168.1.1\" dns1=\"1.1.1.1\" dns2=\"\" encryptType=\"0\"/>";
    u.sendTo(d.config().ip, d.dspPort(), sealed(5, 31, d, doc, a->key).datagram);
    // A probe after it is the sentinel: the device handles its datagrams in
    // order, so an ACK or a NOTIFY would have come first.
    u.sendTo(d.config().ip, d.dspPort(), header(1, 0, 32, {}, 0));
    auto next = u.recv();
    ASSERT_TRUE(next);
    // The next datagram is the probe's answer, identified by its id of 32.
    EXPECT_EQ(next->type, 2) << "neither an ACK nor a NOTIFY";
    EXPECT_EQ(next->id, 32u);
    EXPECT_EQ(d.state().ip, d.config().ip);
    // The drop is logged once in the transcript, and the address is unchanged.
    EXPECT_EQ(fleet().transcript().count(d.mac(), "SETCFG ignored"), 1u);
}

// A refusal the fault plan injects is still the device's own answer: it
// opens the request and proves its ACK; nothing is applied.
TEST_F(SearchRoadTest, InjectedRefusalsAreProvedAndApplyNothing) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = *startFleet({device(0, c)}).devices()[0];
    // Every request on this road is refused with result 9.
    d.faults().always(devemu::Road::Dsp1, {devemu::FaultKind::Refuse, 9});
    Udp u;
    auto a = probe(u, d);
    ASSERT_TRUE(a) << "probes are answered as usual";
    const struct {
        uint8_t type;
        const char* doc;
    } rows[] = {{5, "<searchSetIP password=\"x\" dhcpSwitch=\"true\"/>"},
                {6, ""},
                {7, "<activation><password>First1234</password></activation>"}};
    // Ids are incremented before use, so the three rows carry ids 41, 42 and 43.
    uint32_t id = 40;
    for (const auto& row : rows) {
        SCOPED_TRACE(static_cast<int>(row.type));
        const auto request = sealed(row.type, ++id, d, row.doc, a->key);
        u.sendTo(d.config().ip, d.dspPort(), request.datagram);
        auto ack = u.recvType(8);
        ASSERT_TRUE(ack);
        EXPECT_EQ(ack->id, id);
        EXPECT_EQ(ack->result, 9);
        EXPECT_TRUE(ack->provedWith(request.ackKey));
    }
    // None of the three took effect: no reset, no activation and no DHCP.
    EXPECT_EQ(d.state().factoryResets, 0);
    EXPECT_FALSE(d.isActivated());
    EXPECT_FALSE(d.state().dhcp);
}

TEST_F(SearchRoadTest, ActivationSetsTheFirstPassword) {
    devemu::DeviceConfig c;
    c.activated = false;
    auto& d = *startFleet({device(0, c)}).devices()[0];
    Udp u;
    auto a = probe(u, d);
    ASSERT_TRUE(a);
    std::string doc =
        "<?xml version=\"1.0\"?><activation><password>First1234</password></activation>";
    // Activation type 7 carries the first password inside the sealed document.
    const auto first = sealed(7, 9, d, doc, a->key);
    u.sendTo(d.config().ip, d.dspPort(), first.datagram);
    auto ack = u.recvType(8);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->result, 0);
    EXPECT_TRUE(ack->provedWith(first.ackKey));
    auto n = u.recvType(3);
    ASSERT_TRUE(n);
    // After activation the document reports 0, and the password is now the one sent.
    EXPECT_EQ(field(n->xml, "multicastSearchResult/productInfo/deviceActivated"), "0");
    EXPECT_EQ(d.currentPassword(), "First1234");
    // Sent again (the sender resends until the ACK): answered with the first
    // result, and proved as the first.
    u.sendTo(d.config().ip, d.dspPort(), first.datagram);
    auto repeat = u.recvType(8);
    ASSERT_TRUE(repeat);
    EXPECT_EQ(repeat->id, 9u);
    EXPECT_EQ(repeat->result, 0);
    EXPECT_TRUE(repeat->provedWith(first.ackKey)) << "the repeat's ACK is not proved";
    // The repeat is logged once as such and not applied a second time.
    EXPECT_EQ(fleet().transcript().count(d.mac(), "repeated ACTIVATE"), 1u);
    // A second activation is refused.
    const auto second = sealed(7, 10, d, doc, a->key);
    u.sendTo(d.config().ip, d.dspPort(), second.datagram);
    ack = u.recvType(8);
    ASSERT_TRUE(ack);
    // Result 4 is the refusal of an activation on a device that is already activated.
    EXPECT_EQ(ack->result, 4);
    EXPECT_TRUE(ack->provedWith(second.ackKey));
    EXPECT_FALSE(ack->provedWith(first.ackKey)) << "each request's ACK has its own key";
}

TEST_F(SearchRoadTest, FactoryResetSaysByeAndComesBackInFactoryState) {
    auto& d = *startFleet({device(0)}).devices()[0];
    Udp u;
    auto a = probe(u, d);
    ASSERT_TRUE(a);
    // In the clear it is refused: its ACK could not be proved.
    u.sendTo(d.config().ip, d.dspPort(), header(6, 0, 76, macOf(d), 0));
    auto refused = u.recvType(8);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->id, 76u);
    EXPECT_EQ(refused->result, 1);
    EXPECT_FALSE(refused->proof);
    // The clear refusal changed nothing.
    EXPECT_EQ(d.state().factoryResets, 0);
    // Sealed with its challenge alone.
    const auto request = sealed(6, 77, d, "", a->key);
    u.sendTo(d.config().ip, d.dspPort(), request.datagram);
    auto ack = u.recvType(8);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->result, 0);
    EXPECT_TRUE(ack->provedWith(request.ackKey));
    // BYE is type 4. The device then announces itself with a NOTIFY, and 5 s are allowed for the
    // restart.
    auto bye = u.recvType(4);
    ASSERT_TRUE(bye);
    auto back = u.recvType(3, 5000);
    ASSERT_TRUE(back);
    EXPECT_EQ(field(back->xml, "multicastSearchResult/productInfo/deviceActivated"), "1");
    EXPECT_NE(back->key, a->key);  // a fresh key at every start
    EXPECT_FALSE(d.state().activated);
    EXPECT_EQ(d.state().factoryResets, 1);
    // One identity signs all of it, before and after the reset.
    auto again = probe(u, d, 78);
    ASSERT_TRUE(again);
    // All five datagrams were parsed by this file's own parse, and their signatures were checked
    // apart from the emulator.
    for (const auto* dg : {&*a, &*ack, &*bye, &*back, &*again}) {
        ASSERT_TRUE(dg->signer) << "type " << int(dg->type) << " unsigned or badly signed";
        EXPECT_EQ(*dg->signer, d.identityKey()) << "type " << int(dg->type);
    }
    // T6 in all but the ACK: the sequence grows within a start, the boot
    // number by one at the restart, and the sequence starts again.
    EXPECT_FALSE(ack->fresh);
    for (const auto* dg : {&*a, &*bye, &*back, &*again}) ASSERT_TRUE(dg->fresh);
    EXPECT_EQ(a->fresh->first, bye->fresh->first);
    EXPECT_LT(a->fresh->second, bye->fresh->second);
    // The boot number grows by one across the reset, and the sequence restarts at 1.
    EXPECT_EQ(back->fresh->first, a->fresh->first + 1);
    EXPECT_EQ(back->fresh->second, 1u) << "the first datagram signed after the start";
    EXPECT_EQ(again->fresh->first, back->fresh->first);
    EXPECT_GT(again->fresh->second, back->fresh->second);
}

// Each device its own identity; with a folder, kept in one file per MAC that
// only its user reads, so that the next run of the emulator signs with it.
TEST_F(SearchRoadTest, IdentitiesArePerDeviceAndKeptInTheFleetsFolder) {
    // The folder name includes the process id, so concurrent runs do not share a folder. It is
    // emptied first so that each device starts without a kept identity.
    const auto dir =
        std::filesystem::temp_directory_path() / ("devemu-keys-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::vector<devemu::DeviceConfig> cs = {device(0), device(1)};
    for (auto& c : cs) c.identityFolder = dir.string();
    auto& f = startFleet(cs);
    auto* d0 = f.devices()[0];
    auto* d1 = f.devices()[1];
    EXPECT_NE(d0->identityKey(), d1->identityKey());
    Udp u;
    auto a = probe(u, *d0);
    ASSERT_TRUE(a && a->signer);
    EXPECT_EQ(*a->signer, d0->identityKey());

    std::string name;
    // The file name is the MAC without colons, so aa:bb:cc:dd:ee:ff becomes aabbccddeeff.ed25519.
    for (char ch : d0->mac())
        if (ch != ':') name.push_back(ch);
    const auto file = dir / (name + ".ed25519");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Masking with 0777 keeps only the permission bits: owner read and write for the file, plus
    // execute for the folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ifstream in(file, std::ios::binary);
    Bytes raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file holds 32 raw bytes, and the test identity class rebuilds from them the same public
    // key the device signs with.
    ASSERT_EQ(raw.size(), 32u);
    EXPECT_EQ(qyn::test::Dsp1Identity(raw).publicKey(), d0->identityKey())
        << "the next run reads the same identity";
    // The boot number is kept beside it: the next start, in this run or the
    // next, counts on from it.
    ASSERT_TRUE(a->fresh);
    // The boot file stores its number as text beside the key, with the same owner-only mode.
    const auto bootFile = dir / (name + ".boot");
    ASSERT_EQ(::stat(bootFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream boot(bootFile);
    uint32_t kept = 0;
    boot >> kept;
    EXPECT_EQ(kept, a->fresh->first);
    // nextBootNumber reads the kept number and returns one more than it.
    EXPECT_EQ(devemu::nextBootNumber(d0->mac(), dir.string()), kept + 1);
    // Removes the folder so no identity or boot number is left for later runs.
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace devemu_test
