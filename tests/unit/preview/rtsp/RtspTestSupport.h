// Aids of the RTSP tests: a player library that records what the port hands
// it, a scripted RTSP peer on loopback that reads requests and writes the
// bytes it is told, and an MD5 of the test's own.
#pragma once

#include "preview/frame/ShflFrame.h"
#include "preview/play/MediaPlay.h"

#include "support/LoopbackPeer.h"

#include <openssl/evp.h>
#include <poll.h>

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace rtsptest {

// Frames the library received, by port; every call answers true.
struct PlayRecord {
    std::mutex lock;
    std::vector<std::vector<std::uint8_t>> frames;
    std::vector<std::string> calls;
    int nextPort = 1;
};
inline PlayRecord& record() {
    static PlayRecord r;
    return r;
}
inline void note(std::string call) {
    std::lock_guard g(record().lock);
    record().calls.push_back(std::move(call));
}

inline MEDIA_PLAY_API recordingApi() {
    MEDIA_PLAY_API t;
    t.Initial = [] { return true; };
    t.Quit = [] { return true; };
    t.CreatePort = [](int* port) {
        std::lock_guard g(record().lock);
        *port = record().nextPort++;
        record().calls.push_back("CreatePort " + std::to_string(*port));
        return true;
    };
    t.DestroyPort = [](int port) { return note("DestroyPort " + std::to_string(port)), true; };
    t.SetStreamOpenMode = [](int, int) { return true; };
    t.OpenStream = [](int, int) { return true; };
    t.CloseStream = [](int) { return true; };
    t.AdjustDISFrameNum = [](int, int) { return true; };
    t.Play = [](int, const MEDIA_PLAY_WINDOW*) { return true; };
    t.Stop = [](int) { return true; };
    t.SetAspectRatio = [](int, int, int) { return true; };
    t.SetDrawFun = [](int, MEDIA_PLAY_DrawFun, void*) { return true; };
    t.SetDisplayCBFun = [](int, MEDIA_PLAY_DisplayFun, void*) { return true; };
    t.InputData = [](int, const std::uint8_t* data, std::uint32_t length) {
        std::lock_guard g(record().lock);
        record().frames.emplace_back(data, data + length);
        return true;
    };
    t.InputLoss = [](int) {
        std::lock_guard g(record().lock);
        record().calls.push_back("InputLoss after " + std::to_string(record().frames.size()));
        return true;
    };
    t.StartAudioCapture = [](int, MEDIA_PLAY_CaptureFun, void*, int) { return false; };
    t.StopAudioCapture = [](int) { return false; };
    t.SetVolume = [](std::uint16_t) { return true; };
    t.PlaySound = [](int) { return true; };
    t.RefreshPlay = [](int) { return true; };
    t.SetDisplayRegion = [](int, int, const qyn::Rect*, int, int) { return true; };
    t.AudioEncode = [](int, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {
        return true;
    };
    return t;
}

inline std::string md5(std::string_view s) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(s.data(), s.size(), d, &n, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[d[i] >> 4];
        out += hex[d[i] & 15];
    }
    return out;
}

// One accepted connection of the scripted peer.
class ScriptedPeer {
public:
    explicit ScriptedPeer(int fd) : fd_(fd) {}
    // The next request, up to and including its empty line; empty when the
    // client closed or nothing came within ms.
    std::string readRequest(int ms = 5000) {
        const auto deadline = qyn::test::Deadline::In(ms);
        for (;;) {
            const auto end = pending_.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::string r = pending_.substr(0, end + 4);
                pending_.erase(0, end + 4);
                return r;
            }
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, deadline.PollMs()) <= 0) return {};
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    // True when the client closed (after reading and dropping what came).
    bool waitClosed(int ms = 5000) {
        const auto deadline = qyn::test::Deadline::In(ms);
        for (;;) {
            pollfd p{fd_.get(), POLLIN, 0};
            if (::poll(&p, 1, deadline.PollMs()) <= 0) return false;
            char buf[4096];
            const ssize_t n = ::recv(fd_.get(), buf, sizeof buf, 0);
            if (n <= 0) return true;
            pending_.append(buf, static_cast<std::size_t>(n));
        }
    }
    void write(std::string_view bytes) {
        qyn::test::SendAll(fd_.get(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                                bytes.size()));
    }
    void close() { fd_.reset(); }
    const std::string& leftover() const { return pending_; }
    int fd() const { return fd_.get(); }

private:
    qyn::UniqueFd fd_;
    std::string pending_;
};

// "$", channel, length, then the packet.
inline std::string interleaved(int channel, std::string_view packet) {
    std::string f = "$";
    f += static_cast<char>(channel);
    f += static_cast<char>(packet.size() >> 8);
    f += static_cast<char>(packet.size() & 0xFF);
    f += packet;
    return f;
}

// The video frames (kind 0) the library received, as their payloads.
inline void clearFrames() {
    std::lock_guard g(record().lock);
    record().frames.clear();
}
inline std::vector<std::vector<std::uint8_t>> videoPayloads() {
    std::lock_guard g(record().lock);
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& f : record().frames) {
        qyn::shfl::View v;
        if (qyn::shfl::parse(f, &v) == qyn::shfl::Error::kNone && v.kind == 0)
            out.emplace_back(v.payload.begin(), v.payload.end());
    }
    return out;
}

}  // namespace rtsptest
