// One client connection on a device's data port: greeting, log-in, API tunnel,
// live stream, firmware transfer (camera and DVR roads). Runs on its own
// thread, owned by the Fleet.
#pragma once

#include "devemu/EmulatedDevice.h"
#include "devemu/FrameSource.h"
#include "devemu/WireCodec.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <set>
#include <utility>

namespace devemu {

class BinarySession {
public:
    // The fd is stored as given, and stop is held by reference, so the caller's flag must outlive
    // the session.
    BinarySession(EmulatedDevice& device, int fd, const std::atomic<bool>& stop);
    void run();

private:
    using Clock = std::chrono::steady_clock;
    bool alive() const;
    bool sendAll(std::span<const uint8_t> bytes);
    bool sendMessage(uint32_t command, uint32_t status, std::span<const uint8_t> payload,
                     bool allowFragments = false);
    bool sendU32(uint32_t command, uint32_t value);
    bool processInput();
    bool handle(const wire::Message& m);
    bool handleLogin(const wire::Message& m);
    bool handleDvrLogin(const wire::Message& m);
    bool handleTunnel(const wire::Message& m);
    bool handleBlock(const wire::Message& m);
    bool handleDvrBlock(const wire::Message& m);
    bool handleConfigItems(const wire::Message& m);
    bool resetAfterLogin();
    bool sendDvrError(int code);
    bool pushFrames();
    void record(const std::string& request, const std::string& creds, int result,
                long bodyLength = -1);
    bool sendMalformedFragments(std::span<const uint8_t> message);

    EmulatedDevice& m_dev;
    int m_fd;
    const std::atomic<bool>& m_stop;
    // m_arrival, m_timings and the reference members can only be set in the constructor, so they
    // stay fixed for the session's life.
    const std::string m_arrival;
    uint64_t m_generation;
    const DeviceTimings m_timings;
    wire::Greeting m_greeting;
    std::string m_keyText;
    Fault m_fault;
    bool m_faultUsed = false;
    bool m_loggedIn = false;
    int m_messages = 0;
    uint32_t m_nextMessageId = 1;
    std::vector<uint8_t> m_in;
    // The default initialiser runs when the session is built, so the input clock starts at
    // construction, before any byte arrives.
    Clock::time_point m_lastInput = Clock::now();
    Clock::time_point m_nextKeepalive;

    // A set holds each pair once in sorted order, so adding a pair that is already present changes
    // nothing.
    std::set<std::pair<uint8_t, uint8_t>> m_streams;
    // Empty until a source is built, so every use has to check has_value first.
    std::optional<FrameSource> m_frames;
    // Starts true.
    bool m_forceKey = true;
    uint32_t m_frameNo = 0;
    Clock::time_point m_nextFrame;

    bool m_upgrading = false;
    // Block numbering starts at 1, not 0.
    int m_nextBlock = 1;
    std::vector<uint8_t> m_firmware;
    uint32_t m_dvrTotal = 0;
};

}  // namespace devemu
