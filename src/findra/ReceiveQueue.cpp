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
    // Room is made from the last class on, oldest first.
    size_t lowest = kClasses - 1;
    while (count_ + 1 > maxDatagrams_ || bytes_ + size > maxBytes_) {
        while (byClass_[lowest].empty()) --lowest;  // the kept ones leave room: never `mine`
        Entry& old = *byClass_[lowest].front();
        byClass_[lowest].pop_front();
        old.dropped = true;
        bytes_ -= old.datagram.bytes.size();
        classBytes_[lowest] -= old.datagram.bytes.size();
        --count_;
        std::vector<uint8_t>().swap(old.datagram.bytes);
        if (dropped) dropped(old.datagram.from);
    }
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
