#include "foundation/concurrency/MessageThread.h"

#include <new>
#include <utility>

namespace qyn {

MessageThread::MessageThread() : MessageThread(Timings()) {}

MessageThread::MessageThread(Timings timings) : timings_(timings) {}

MessageThread::~MessageThread() {
    requestStop();
    join(0);
}

bool MessageThread::postTask(Task task, bool autoStart) {
    Message message;
    try {
        message.task = std::move(task);
    } catch (const std::bad_alloc&) {
        return false;
    }
    message.id = kTaskMessage;
    if (autoStart && !isRunning()) start(timings_.autoStartWaitMs);
    return enqueue(std::move(message));
}

bool MessageThread::postMessage(std::uint32_t id, WPARAM wParam, LPARAM lParam) {
    Message message;
    message.id = id;
    message.wParam = wParam;
    message.lParam = lParam;
    return enqueue(std::move(message));
}

bool MessageThread::enqueue(Message message) {
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        if (!open_) return false;  // message (and its task) destroyed after the unlock
        queue_.push_back(std::move(message));
    }
    queueChanged_.notify_one();
    return true;
}

void MessageThread::requestStop() {
    Thread::requestStop();
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        quit_ = true;
    }
    queueChanged_.notify_all();
}

void MessageThread::addHandler(std::uint32_t id, Handler handler) {
    handlers_.Insert(id, std::move(handler));
}

void MessageThread::removeHandler(std::uint32_t id) {
    handlers_.Erase(id);
}

void MessageThread::prepareStart() {
    std::lock_guard<std::mutex> guard(queueLock_);
    open_ = true;
    quit_ = false;
}

void MessageThread::abandonStart() {
    closeQueue();
}

void MessageThread::closeQueue() {
    std::deque<Message> left;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        open_ = false;
        left.swap(queue_);
    }
    // Destroyed outside the lock: a task's captures may post elsewhere.
}

void MessageThread::run() {
    startedEvent().set();
    for (;;) {
        Message message;
        {
            std::unique_lock<std::mutex> guard(queueLock_);
            queueChanged_.wait(guard, [this] { return quit_ || !queue_.empty(); });
            if (quit_ || stopRequested()) break;
            message = std::move(queue_.front());
            queue_.pop_front();
        }
        dispatch(message);
    }
    closeQueue();
}

void MessageThread::dispatch(Message& message) {
    if (message.id == kTaskMessage) {
        // A task that throws, or an empty one, must not end the loop.
        try {
            if (message.task) message.task();
        } catch (...) {
        }
        return;
    }
    Handler handler;
    if (!handlers_.Find(message.id, handler) || !handler) return;
    try {
        handler(message.wParam, message.lParam);
    } catch (...) {
    }
}

}  // namespace qyn
