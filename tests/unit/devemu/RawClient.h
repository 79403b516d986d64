// A deliberately small client of the binary protocol and of DSP1, written
// from the byte tables and not from the emulator's codec, so that tests check
// the emulator against an independent reading.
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
#include <optional>
#include <string>
#include <vector>

namespace devemu_test {

using Bytes = std::vector<uint8_t>;

inline void put32(Bytes& b, size_t off, uint32_t v) {
    if (b.size() < off + 4) b.resize(off + 4);
    for (int i = 0; i < 4; ++i)
        b[off + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}
inline uint32_t get32(const Bytes& b, size_t off) {
    if (b.size() < off + 4) return 0;
    return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
           uint32_t{b[off + 3]} << 24;
}

inline std::string hexOf(const unsigned char* d, size_t n, bool upper) {
    static const char* lo = "0123456789abcdef";
    static const char* up = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += (upper ? up : lo)[d[i] >> 4];
        s += (upper ? up : lo)[d[i] & 15];
    }
    return s;
}

inline Bytes digest(const EVP_MD* md, const std::string& text) {
    Bytes out(EVP_MAX_MD_SIZE);
    unsigned n = 0;
    EVP_Digest(text.data(), text.size(), out.data(), &n, md, nullptr);
    out.resize(n);
    return out;
}

// AES-128-ECB with the key made from a text of decimal digits, as the nonce
// mode does: pairs of digits give bytes, the rest of the key is zero.
inline Bytes aes(bool enc, const Bytes& in, const std::string& keyText) {
    unsigned char key[16] = {};
    for (size_t i = 0; i < 8 && 2 * i + 1 < keyText.size(); ++i)
        key[i] =
            static_cast<unsigned char>((keyText[2 * i] - '0') * 16 + (keyText[2 * i + 1] - '0'));
    Bytes buf = in;
    buf.resize((buf.size() + 15) / 16 * 16, 0);
    Bytes out(buf.size() + 16);
    EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
    EVP_CipherInit_ex(c, EVP_aes_128_ecb(), nullptr, key, nullptr, enc ? 1 : 0);
    EVP_CIPHER_CTX_set_padding(c, 0);
    int n = 0;
    EVP_CipherUpdate(c, out.data(), &n, buf.data(), static_cast<int>(buf.size()));
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<size_t>(n));
    return out;
}

struct Msg {
    uint32_t cmd = 0;
    uint32_t status = 0;
    Bytes payload;
};

class RawClient {
public:
    ~RawClient() { close(); }
    bool connect(const std::string& ip, uint16_t port) {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        inet_pton(AF_INET, ip.c_str(), &a.sin_addr);
        return ::connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    void close() {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }
    // Exactly n bytes, or fewer when the peer closed or the time ran out.
    Bytes recvExact(size_t n, int timeoutMs = 5000) {
        Bytes out;
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (out.size() < n) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, left) <= 0) break;
            uint8_t buf[65536];
            ssize_t got = ::recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) {
                m_closed = true;
                break;
            }
            out.insert(out.end(), buf, buf + got);
        }
        return out;
    }
    bool closedByPeer() const { return m_closed; }
    bool sendMsg(uint32_t cmd, const Bytes& payload) {
        Bytes f(8 + 16);
        std::memcpy(f.data(), "1111", 4);
        put32(f, 4, static_cast<uint32_t>(16 + payload.size()));
        put32(f, 8, cmd);
        put32(f, 20, static_cast<uint32_t>(payload.size()));
        f.insert(f.end(), payload.begin(), payload.end());
        return sendRaw(f);
    }
    bool sendRaw(const Bytes& b) {
        return ::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
    }
    // Next whole message; keepalives skipped, fragments put together (two slots).
    std::optional<Msg> readMsg(int timeoutMs = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            until - std::chrono::steady_clock::now())
                                            .count());
            if (left <= 0) return std::nullopt;
            Bytes h = recvExact(8, left);
            if (h.size() < 8) return std::nullopt;
            if (std::memcmp(h.data(), "1111", 4) != 0) {
                badMagic = true;
                return std::nullopt;
            }
            uint32_t len = get32(h, 4);
            if (len == 0) continue;
            Bytes body;
            if (len == 0xFFFFFFFFu) {
                Bytes fh = recvExact(24, left);
                if (fh.size() < 24) return std::nullopt;
                uint32_t id = get32(fh, 0), count = get32(fh, 4), total = get32(fh, 8),
                         index = get32(fh, 12), flen = get32(fh, 16), slot = get32(fh, 20) & 1;
                if (flen > (64u << 20)) return std::nullopt;
                Bytes data = recvExact(flen, left);
                if (data.size() < flen) return std::nullopt;
                ++fragments;
                Slot& s = m_slots[slot];
                if (index == 1) {
                    s = Slot{true, id, count, total, {}};
                } else if (!s.active || s.id != id || s.count != count || s.total != total) {
                    ++skippedFragments;
                    continue;
                }
                s.data.insert(s.data.end(), data.begin(), data.end());
                if (index != count) continue;
                s.active = false;
                body = std::move(s.data);
            } else {
                if (len > (64u << 20)) {
                    oversized = true;
                    return std::nullopt;
                }
                body = recvExact(len, left);
                if (body.size() < len) return std::nullopt;
            }
            if (body.size() < 16) return std::nullopt;
            Msg m;
            m.cmd = get32(body, 0);
            m.status = get32(body, 4);
            m.payload.assign(body.begin() + 16, body.end());
            if (get32(body, 12) != m.payload.size()) return std::nullopt;
            return m;
        }
    }
    // Waits for a message with the given command, dropping others.
    std::optional<Msg> readUntil(uint32_t cmd, int timeoutMs = 5000) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            auto m = readMsg(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  until - std::chrono::steady_clock::now())
                                                  .count()));
            if (!m) return std::nullopt;
            if (m->cmd == cmd) return m;
        }
        return std::nullopt;
    }
    int fd() const { return m_fd; }

    bool badMagic = false;
    bool oversized = false;
    int fragments = 0;
    int skippedFragments = 0;

private:
    struct Slot {
        bool active = false;
        uint32_t id = 0, count = 0, total = 0;
        Bytes data;
    };
    int m_fd = -1;
    bool m_closed = false;
    Slot m_slots[2];
};

}  // namespace devemu_test
