// Every request the emulated devices received, in order. Credentials appear
// only as "right" or "wrong"; bodies are never kept, only their lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace devemu {

struct TranscriptEntry {
    std::string mac;
    std::string road;         // "dsp1", "binary", "http"
    std::string request;      // e.g. "PROBE", "login", "tunnel GetUsers", "GET GetDeviceInfo"
    std::string credentials;  // "", "right" or "wrong"
    int result = 0;           // the device's answer code or HTTP status
    std::string arrival;      // binary and HTTP: "first" or "second" address the connection came to
    long bodyLength = -1;     // tunnel and HTTP requests: the body's length (never the body)
};

class Transcript {
public:
    void add(TranscriptEntry e);
    std::vector<TranscriptEntry> entries() const;
    std::vector<TranscriptEntry> entriesFor(const std::string& mac) const;
    // Entries whose request starts with the given text.
    size_t count(const std::string& mac, const std::string& requestPrefix) const;
    void clear();
    // The entries from `from` on, one line each; `end`, when given, gets the
    // count they reach, where the next call may go on.
    std::string toText(std::size_t from = 0, std::size_t* end = nullptr) const;

private:
    mutable std::mutex m_lock;
    std::vector<TranscriptEntry> m_entries;
};

}  // namespace devemu
