// A deliberately small client of the binary protocol, on support/Framing.h
// (written from the byte tables, not from the emulator's codec), so that tests
// check the emulator against an independent reading.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/Framing.h"
#include "support/LoopbackPeer.h"

namespace qyn::test {

// Two digits per byte, high nibble first, from the chosen digit set, e.g. bytes {0xAB, 0x01} give
// "ab01", or "AB01" with upper. n = 0 gives an empty string.
inline std::string HexOf(const unsigned char* d, size_t n, bool upper) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

// One-shot hash of text with the given EVP algorithm. The buffer starts at the largest digest size
// and is cut to the length EVP reports, e.g. 16 bytes for MD5.
inline Bytes Digest(const EVP_MD* md, const std::string& text) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// AES-128-ECB with the key made from a text of decimal digits, as the nonce
// mode does: pairs of digits give bytes, the rest of the key is zero. The
// input is zero-padded to whole blocks.
inline Bytes NonceModeAes(bool encrypt, const Bytes& in, const std::string& keyText) {
    // Each pair of digits becomes one byte, e.g. keyText "1234" gives key bytes 0x12, 0x34 and
    // fourteen zeros. At most 16 digits (8 bytes) are used, and an odd last digit is dropped by
    // the 2 * i + 1 check.
    unsigned char key[16] = {};
    for (size_t i = 0; i < 8 && 2 * i + 1 < keyText.size(); ++i)
        key[i] =
            static_cast<unsigned char>((keyText[2 * i] - '0') * 16 + (keyText[2 * i + 1] - '0'));
    Bytes buf = in;
    // Rounds up to whole 16-byte blocks, e.g. 20 bytes become 32; an empty input stays empty.
    buf.resize((buf.size() + 15) / 16 * 16, 0);
    // One block larger than the input, because EVP_CipherUpdate may write up to the input length
    // plus one block.
    Bytes out(buf.size() + 16);
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> c(EVP_CIPHER_CTX_new(),
                                                                      &EVP_CIPHER_CTX_free);
    int n = 0;
    // Padding is turned off because the input is already whole blocks. A failure at any step gives
    // an empty result.
    if (!c ||
        EVP_CipherInit_ex(c.get(), EVP_aes_128_ecb(), nullptr, key, nullptr, encrypt ? 1 : 0) !=
            1 ||
        EVP_CIPHER_CTX_set_padding(c.get(), 0) != 1 ||
        EVP_CipherUpdate(c.get(), out.data(), &n, buf.data(), static_cast<int>(buf.size())) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(n));
    return out;
}

// What RawClient reads: one whole message.
struct Msg {
    // Command and status as parsed from the message body by ParseMessage, with the payload that
    // followed them.
    uint32_t cmd = 0;
    uint32_t status = 0;
    Bytes payload;
};

// Holds one TCP connection and turns its bytes back into whole messages. Its public counters and
// flags are left for tests to inspect after reads. Reassembly state in m_slots lasts across
// readMsg calls, so the fragments of one message may arrive between other messages.
class RawClient {
public:
    bool connect(const std::string& ip, uint16_t port) {
        m_fd = ConnectTcp(ip.c_str(), port);
        // True when ConnectTcp returned a usable descriptor.
        return m_fd.valid();
    }
    void close() { m_fd.reset(); }
    // Exactly n bytes, or fewer when the peer closed or the time ran out.
    Bytes recvExact(size_t n, int timeoutMs = 5000) {
        return recvExact(n, Deadline::In(timeoutMs));
    }
    // Set once any read reports that the peer closed. close() does not clear it.
    bool closedByPeer() const { return m_closed; }
    bool sendMsg(uint32_t cmd, const Bytes& payload) {
        // Frames the payload with status 0 and sends the whole frame.
        return sendRaw(FrameMessage({cmd, 0, payload}));
    }
    bool sendRaw(const Bytes& b) { return SendAll(m_fd.get(), b); }
    // Next whole message; keepalives skipped, fragments put together (two slots).
    std::optional<Msg> readMsg(int timeoutMs = 5000) { return readMsg(Deadline::In(timeoutMs)); }
    // Waits for a message with the given command, dropping others.
    std::optional<Msg> readUntil(uint32_t cmd, int timeoutMs = 5000) {
        // One deadline covers all the reads, so dropped messages use up the same time budget. A
        // failed read ends the wait at once instead of trying again.
        const Deadline deadline = Deadline::In(timeoutMs);
        while (!deadline.Passed()) {
            auto m = readMsg(deadline);
            if (!m) return std::nullopt;
            if (m->cmd == cmd) return m;
        }
        return std::nullopt;
    }
    int fd() const { return m_fd.get(); }

    // Set when a frame header does not parse (readMsg then gives up), and when a plain frame
    // claims more than kMaxLength bytes.
    bool badMagic = false;
    bool oversized = false;
    // fragments counts every fragment read; skippedFragments counts those that matched no open
    // slot and were thrown away.
    int fragments = 0;
    int skippedFragments = 0;

private:
    // 64 << 20 = 67,108,864 bytes (64 MiB), the largest length accepted for one fragment or one
    // plain frame.
    static constexpr uint32_t kMaxLength = 64u << 20;

    // Reassembly state for one fragment stream: the id, count and total from its first fragment,
    // and the data gathered so far.
    struct Slot {
        bool active = false;
        uint32_t id = 0, count = 0, total = 0;
        Bytes data;
    };

    Bytes recvExact(size_t n, Deadline deadline) {
        // Returns fewer than n bytes when time runs out or the peer closes; only the bytes
        // actually read are kept.
        Bytes out(n);
        size_t got = 0;
        if (ReadExact(m_fd.get(), out, deadline, -1, &got) == ReadEnd::kClosed) m_closed = true;
        out.resize(got);
        return out;
    }

    // Reads one frame header after another until it can return a message. Keepalives and skipped
    // fragments loop back for the next frame. Every read shares the caller's deadline.
    std::optional<Msg> readMsg(Deadline deadline) {
        for (;;) {
            if (deadline.Passed()) return std::nullopt;
            Bytes h = recvExact(kFrameHeaderSize, deadline);
            // A short header means timeout or close; nothing is returned.
            if (h.size() < kFrameHeaderSize) return std::nullopt;
            const auto len = ParseFrameHeader(h);
            if (!len) {
                badMagic = true;
                return std::nullopt;
            }
            // A zero length is a keepalive with no body; go on to the next header.
            if (*len == 0) continue;
            Bytes body;
            if (*len == kFragmentedLength) {
                // A fragmented frame carries a fragment header, then that many data bytes.
                const auto f = ParseFragmentHeader(recvExact(kFragmentHeaderSize, deadline));
                if (!f || f->length > kMaxLength) return std::nullopt;
                Bytes data = recvExact(f->length, deadline);
                if (data.size() < f->length) return std::nullopt;
                ++fragments;
                // The low bit of the slot number picks one of the two slots, e.g. slot 3 uses
                // m_slots[1].
                Slot& s = m_slots[f->slot & 1];
                // Index 1 opens the slot again, dropping any partial message left in it.
                if (f->index == 1) {
                    s = Slot{true, f->id, f->count, f->total, {}};
                } else if (!s.active || s.id != f->id || s.count != f->count ||
                           s.total != f->total) {
                    ++skippedFragments;
                    continue;
                }
                s.data.insert(s.data.end(), data.begin(), data.end());
                // The message is complete when index equals count, e.g. with count 3 the fragments
                // at index 1 and 2 just append, and index 3 hands the body on.
                if (f->index != f->count) continue;
                s.active = false;
                body = std::move(s.data);
            } else {
                // Anything over 64 MiB is refused before its body is read.
                if (*len > kMaxLength) {
                    oversized = true;
                    return std::nullopt;
                }
                body = recvExact(*len, deadline);
                if (body.size() < *len) return std::nullopt;
            }
            auto m = ParseMessage(body);
            if (!m) return std::nullopt;
            return Msg{m->command, m->status, std::move(m->payload)};
        }
    }

    qyn::UniqueFd m_fd;
    bool m_closed = false;
    Slot m_slots[2];
};

}  // namespace qyn::test

// The names the emulator's tests know these by.
namespace devemu_test {
using qyn::test::Bytes;
using qyn::test::Msg;
using qyn::test::RawClient;
// Thin forwarders that give the qyn::test helpers the lower-case names the emulator's tests use.
inline void put32(Bytes& b, size_t off, uint32_t v) {
    qyn::test::PutU32(b, off, v);
}
inline uint32_t get32(const Bytes& b, size_t off) {
    return qyn::test::GetU32(b, off);
}
inline std::string hexOf(const unsigned char* d, size_t n, bool upper) {
    return qyn::test::HexOf(d, n, upper);
}
inline Bytes digest(const EVP_MD* md, const std::string& text) {
    return qyn::test::Digest(md, text);
}
inline Bytes aes(bool enc, const Bytes& in, const std::string& keyText) {
    return qyn::test::NonceModeAes(enc, in, keyText);
}
}  // namespace devemu_test
