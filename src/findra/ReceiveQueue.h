// The library's own queue of datagrams read from its socket and not yet
// handled. The socket is drained into it every few milliseconds, however
// long the checks take, so that the kernel's queue never overflows and a
// datagram dropped under a flood is one the library's own rules chose: a
// listed device's own datagrams are dropped last, answers to our searches
// next, everything else first. Datagrams are handled in the order they
// came, as the kernel's queue gives them.
#pragma once

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace qyn::search {

class ReceiveQueue {
public:
    // The last is dropped first.
    enum class Class { kOwn, kAnswer, kOther };
    struct Datagram {
        std::vector<uint8_t> bytes;
        sockaddr_in from{};
    };
    using Dropped = std::function<void(const sockaddr_in& from)>;

    ReceiveQueue(size_t maxDatagrams, size_t maxBytes);

    // Queues a copy of the datagram. Past a bound, datagrams of the classes
    // after the new one's go, the last class first and within a class the
    // newest first, as many as it needs; when they are not enough, the new
    // one goes and nothing queued does (what waits is handled in its turn).
    // So within each class what is kept is what came first, as the kernel's
    // queue keeps it. `dropped` hears each one that goes.
    void Push(Class c, const uint8_t* data, size_t size, const sockaddr_in& from,
              const Dropped& dropped);
    // The oldest one queued: false when none waits.
    bool Pop(Datagram& out);

    bool Empty() const { return count_ == 0; }
    size_t Size() const { return count_; }
    size_t Bytes() const { return bytes_; }

private:
    static constexpr size_t kClasses = 3;
    struct Entry {
        Datagram datagram;
        size_t cls = 0;
        bool dropped = false;  // left in place, skipped when its turn comes
    };
    std::deque<Entry> all_;  // in the order they came
    // Each class's live entries, oldest first (a deque keeps the entries'
    // addresses while it grows and shrinks at its ends).
    std::array<std::deque<Entry*>, kClasses> byClass_;
    std::array<size_t, kClasses> classBytes_{};
    const size_t maxDatagrams_;
    const size_t maxBytes_;
    size_t count_ = 0;
    size_t bytes_ = 0;
};

}  // namespace qyn::search
