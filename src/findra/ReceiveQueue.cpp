#include "findra/ReceiveQueue.h"

namespace qyn::search {

ReceiveQueue::ReceiveQueue(size_t maxDatagrams, size_t maxBytes)
    : maxDatagrams_(maxDatagrams), maxBytes_(maxBytes) {}

void ReceiveQueue::Push(Class c, const uint8_t* data, size_t size, const sockaddr_in& from,
                        const Dropped& dropped) {
    const auto mine = static_cast<size_t>(c);
    // What stays whatever goes: this class and those before it. When even
    // that leaves no room, the new one goes and nothing queued does.
    size_t keptCount = 0, keptBytes = 0;
    for (size_t k = 0; k <= mine; ++k) {
        keptCount += byClass_[k].size();
        keptBytes += classBytes_[k];
    }
    if (keptCount + 1 > maxDatagrams_ || keptBytes + size > maxBytes_) {
        if (dropped) dropped(from);
        return;
    }
    // Room is made from the last class on, newest first, as a full queue
    // drops a new datagram of the class: what waited longest is handled
    // soonest, and within a class what is kept is always what came first.
    size_t lowest = kClasses - 1;
    while (count_ + 1 > maxDatagrams_ || bytes_ + size > maxBytes_) {
        while (byClass_[lowest].empty()) --lowest;  // the kept ones leave room: never `mine`
        Entry& old = *byClass_[lowest].back();
        byClass_[lowest].pop_back();
        old.dropped = true;
        bytes_ -= old.datagram.bytes.size();
        classBytes_[lowest] -= old.datagram.bytes.size();
        --count_;
        const sockaddr_in from = old.datagram.from;
        std::vector<uint8_t>().swap(old.datagram.bytes);
        if (dropped) dropped(from);
    }
    // Dropped ones at the end take no room while they wait to be skipped.
    while (!all_.empty() && all_.back().dropped) all_.pop_back();
    Entry& e = all_.emplace_back();
    e.datagram.bytes.assign(data, data + size);
    e.datagram.from = from;
    e.cls = mine;
    byClass_[mine].push_back(&e);
    bytes_ += size;
    classBytes_[mine] += size;
    ++count_;
}

bool ReceiveQueue::Pop(Datagram& out) {
    while (!all_.empty()) {
        Entry& e = all_.front();
        if (e.dropped) {
            all_.pop_front();
            continue;
        }
        // The oldest live one of its class too.
        byClass_[e.cls].pop_front();
        bytes_ -= e.datagram.bytes.size();
        classBytes_[e.cls] -= e.datagram.bytes.size();
        --count_;
        out = std::move(e.datagram);
        all_.pop_front();
        return true;
    }
    return false;
}

}  // namespace qyn::search
