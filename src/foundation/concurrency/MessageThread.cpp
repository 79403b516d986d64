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
    // The queue answers for the start: one that cannot make the thread closes
    // it, so the post below is refused; a start lost to another poster's leaves
    // it open for the thread that poster made.
    if (autoStart && !isRunning()) (void)start(timings_.autoStartWaitMs);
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
        LockGuard<Mutex> guard(queue_->lock);
        if (!queue_->open) return false;  // message (and its task) destroyed after the unlock
        queue_->messages.push_back(std::move(message));
    }
    queue_->changed.notify_one();
    return true;
}

void MessageThread::requestStop() {
    Thread::requestStop();
    {
        LockGuard<Mutex> guard(queue_->lock);
        queue_->quit = true;
    }
    queue_->changed.notify_all();
}

void MessageThread::addHandler(std::uint32_t id, Handler handler) {
    queue_->handlers.Insert(id, std::move(handler));
}

void MessageThread::removeHandler(std::uint32_t id) {
    queue_->handlers.Erase(id);
}

void MessageThread::prepareStart() {
    LockGuard<Mutex> guard(queue_->lock);
    queue_->open = true;
    queue_->quit = false;
}

void MessageThread::abandonStart() {
    closeQueue(*queue_);
}

void MessageThread::closeQueue(Queue& queue) {
    std::deque<Message> left;
    {
        LockGuard<Mutex> guard(queue.lock);
        queue.open = false;
        left.swap(queue.messages);
    }
    // Destroyed outside the lock: a task's captures may post elsewhere.
}

void MessageThread::run() {
    // Shares, not members: a task may destroy this object from inside its
    // own thread, and the loop must then end on what it holds.
    const RunContext context = runContext();
    const std::shared_ptr<Queue> queue = queue_;
    context.startedEvent().set();
    for (;;) {
        Message message;
        {
            LockGuard<Mutex> guard(queue->lock);
            while (!queue->quit && queue->messages.empty()) queue->changed.wait(guard.native());
            if (queue->quit || context.stopRequested()) break;
            message = std::move(queue->messages.front());
            queue->messages.pop_front();
        }
        dispatch(*queue, message);
    }
    closeQueue(*queue);
}

void MessageThread::dispatch(Queue& queue, Message& message) {
    if (message.id == kTaskMessage) {
        // A task that throws, or an empty one, must not end the loop.
        try {
            if (message.task) message.task();
        } catch (...) {
        }
        return;
    }
    Handler handler;
    if (!queue.handlers.Find(message.id, handler) || !handler) return;
    try {
        handler(message.wParam, message.lParam);
    } catch (...) {
    }
}

}  // namespace qyn
