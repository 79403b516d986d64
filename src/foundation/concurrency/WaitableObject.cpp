#include "foundation/concurrency/WaitableObject.h"

#include "foundation/concurrency/WaitResult.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace qyn {
namespace {

struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, std::weak_ptr<WaitableObject>> names;
};

// Never destroyed: waits may still run in threads that outlive static
// destruction order.
Shared& Core() {
    static Shared* core = new Shared;
    return *core;
}

}  // namespace

WaitableObject::WaitableObject(Kind kind, std::int32_t count, std::int32_t maximum)
    : kind_(kind), count_(count), maximum_(maximum) {}

std::shared_ptr<WaitableObject> WaitableObject::MakeEvent(bool manualReset, bool initialState) {
    return std::shared_ptr<WaitableObject>(new WaitableObject(
        manualReset ? Kind::ManualEvent : Kind::AutoEvent, initialState ? 1 : 0, 1));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeSemaphore(std::int32_t initial,
                                                              std::int32_t maximum) {
    if (maximum <= 0 || initial < 0 || initial > maximum) return nullptr;
    return std::shared_ptr<WaitableObject>(new WaitableObject(Kind::Semaphore, initial, maximum));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeMutex() {
    return std::shared_ptr<WaitableObject>(new WaitableObject(Kind::Mutex, 0, 0));
}

std::shared_ptr<WaitableObject> WaitableObject::MakeNamed(const std::string& name, Kind kind,
                                                          bool manualReset, bool initialState) {
    Shared& core = Core();
    std::lock_guard<std::mutex> guard(core.lock);
    for (auto it = core.names.begin(); it != core.names.end();) {
        it = it->second.expired() ? core.names.erase(it) : std::next(it);
    }
    if (auto found = core.names.find(name); found != core.names.end()) {
        auto existing = found->second.lock();
        const bool isEvent = kind == Kind::ManualEvent || kind == Kind::AutoEvent;
        const bool wasEvent =
            existing->kind_ == Kind::ManualEvent || existing->kind_ == Kind::AutoEvent;
        if (existing->kind_ == kind || (isEvent && wasEvent)) return existing;
        return nullptr;
    }
    std::shared_ptr<WaitableObject> made;
    switch (kind) {
        case Kind::ManualEvent:
        case Kind::AutoEvent:
            made.reset(new WaitableObject(manualReset ? Kind::ManualEvent : Kind::AutoEvent,
                                          initialState ? 1 : 0, 1));
            break;
        case Kind::Mutex:
            made.reset(new WaitableObject(Kind::Mutex, 0, 0));
            break;
        case Kind::Semaphore:
            return nullptr;  // named semaphores are not used
    }
    core.names[name] = made;
    return made;
}

bool WaitableObject::Set() {
    if (kind_ != Kind::ManualEvent && kind_ != Kind::AutoEvent) return false;
    Shared& core = Core();
    {
        std::lock_guard<std::mutex> guard(core.lock);
        count_ = 1;
    }
    core.changed.notify_all();
    return true;
}

bool WaitableObject::Reset() {
    if (kind_ != Kind::ManualEvent && kind_ != Kind::AutoEvent) return false;
    std::lock_guard<std::mutex> guard(Core().lock);
    count_ = 0;
    return true;
}

bool WaitableObject::Pulse() {
    if (kind_ != Kind::ManualEvent) return false;
    Shared& core = Core();
    {
        std::lock_guard<std::mutex> guard(core.lock);
        ++pulses_;
        count_ = 0;
    }
    core.changed.notify_all();
    return true;
}

bool WaitableObject::Release(std::int32_t count, std::int32_t* previous) {
    if (kind_ != Kind::Semaphore || count <= 0) return false;
    Shared& core = Core();
    {
        std::lock_guard<std::mutex> guard(core.lock);
        if (count > maximum_ - count_) return false;
        if (previous != nullptr) *previous = count_;
        count_ += count;
    }
    core.changed.notify_all();
    return true;
}

bool WaitableObject::Unlock() {
    if (kind_ != Kind::Mutex) return false;
    Shared& core = Core();
    {
        std::lock_guard<std::mutex> guard(core.lock);
        if (count_ == 0 || owner_ != std::this_thread::get_id()) return false;
        if (--count_ == 0) owner_ = std::thread::id();
    }
    core.changed.notify_all();
    return true;
}

bool WaitableObject::Ready(std::uint64_t pulseSeen) const {
    switch (kind_) {
        case Kind::ManualEvent:
            return count_ != 0 || pulses_ != pulseSeen;
        case Kind::AutoEvent:
        case Kind::Semaphore:
            return count_ > 0;
        case Kind::Mutex:
            return count_ == 0 || owner_ == std::this_thread::get_id();
    }
    return false;
}

void WaitableObject::Take() {
    switch (kind_) {
        case Kind::ManualEvent:
            break;
        case Kind::AutoEvent:
            count_ = 0;
            break;
        case Kind::Semaphore:
            --count_;
            break;
        case Kind::Mutex:
            owner_ = std::this_thread::get_id();
            ++count_;
            break;
    }
}

int WaitableObject::Wait(WaitableObject& object, int milliseconds) {
    WaitableObject* one = &object;
    return WaitMany(std::span<WaitableObject* const>(&one, 1), false, milliseconds);
}

int WaitableObject::WaitMany(std::span<WaitableObject* const> objects, bool waitAll,
                             int milliseconds) {
    if (objects.empty()) return kWaitFailed;
    for (const WaitableObject* o : objects) {
        if (o == nullptr) return kWaitFailed;
    }
    Shared& core = Core();
    std::unique_lock<std::mutex> guard(core.lock);
    std::vector<std::uint64_t> pulses;
    pulses.reserve(objects.size());
    for (const WaitableObject* o : objects) pulses.push_back(o->pulses_);

    // Returns the result code when the wait is satisfied, taking what it takes.
    auto attempt = [&]() -> int {
        if (waitAll) {
            for (std::size_t i = 0; i < objects.size(); ++i) {
                if (!objects[i]->Ready(pulses[i])) return kWaitTimeout;
            }
            for (WaitableObject* o : objects) o->Take();
            return kWaitSignalled;
        }
        for (std::size_t i = 0; i < objects.size(); ++i) {
            if (objects[i]->Ready(pulses[i])) {
                objects[i]->Take();
                return kWaitSignalled + static_cast<int>(i);
            }
        }
        return kWaitTimeout;
    };

    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(milliseconds, 0));
    for (;;) {
        const int result = attempt();
        if (result != kWaitTimeout) return result;
        if (milliseconds < 0) {
            core.changed.wait(guard);
        } else if (core.changed.wait_until(guard, deadline) == std::cv_status::timeout) {
            return attempt();
        }
    }
}

}  // namespace qyn
