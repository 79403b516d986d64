// A thread that runs posted tasks one after another, in posting order, and
// dispatches other message ids to registered handlers. Its queue exists
// from construction, so a task posted while the thread is still coming up
// is kept, and so is one posted before the first start (it runs once the
// thread starts). Tasks left in the queue when the loop ends are destroyed unrun.
//
// Threads: postTask, postMessage, requestStop, addHandler and removeHandler
// may be called from any thread at once, the thread's own tasks included; the
// queue and the handler table have their own locks. Tasks and handlers run
// on the message thread, one at a time. The queue and the handlers are shared
// with the running loop, so a task may destroy its own MessageThread: the
// loop then ends after that task (see Thread).
#pragma once

#include "foundation/concurrency/SyncMap.h"
#include "foundation/concurrency/Thread.h"

#include "foundation/concurrency/Mutex.h"
#include "foundation/concurrency/ThreadAnnotations.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

namespace qyn {

// The two parameters that travel with a message.
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

class MessageThread : public Thread {
public:
    using Task = std::function<void()>;
    using Handler = std::function<void(WPARAM, LPARAM)>;

    // Message ids: the first user id, and the one that carries a task.
    static constexpr std::uint32_t kUserMessage = 0x400;
    static constexpr std::uint32_t kTaskMessage = kUserMessage + 1;

    struct Timings {
        int autoStartWaitMs = 500;  // how long postTask waits for a thread it starts
    };

    MessageThread();
    explicit MessageThread(Timings timings);
    // Stops the loop (the running task finishes, later ones are dropped) and
    // joins before the handlers and the queue go.
    ~MessageThread() override;

    // With autoStart, starts the thread when it does not run. False when the
    // loop has ended and the thread was not started again; the task is then
    // dropped.
    [[nodiscard]] bool postTask(Task task, bool autoStart = true);
    // False when the loop has ended and the thread was not started again.
    // A kTaskMessage posted here carries no task and does nothing.
    bool postMessage(std::uint32_t id, WPARAM wParam, LPARAM lParam);
    void requestStop() override;

    // An id that has a handler keeps it.
    void addHandler(std::uint32_t id, Handler handler);
    void removeHandler(std::uint32_t id);

protected:
    void run() override;
    void prepareStart() override;
    void abandonStart() override;

private:
    struct Message {
        std::uint32_t id = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        Task task;
    };

    // Shared with the running loop, which holds a share while it runs.
    struct Queue {
        Mutex lock;
        std::condition_variable changed;
        std::deque<Message> messages QYN_GUARDED_BY(lock);
        // Accepting messages: from construction or start until the loop ends.
        bool open QYN_GUARDED_BY(lock) = true;
        bool quit QYN_GUARDED_BY(lock) = false;
        CSyncMap<std::uint32_t, Handler> handlers{true};
    };

    bool enqueue(Message message);
    static void dispatch(Queue& queue, Message& message);
    static void closeQueue(Queue& queue);

    const Timings timings_;
    const std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

}  // namespace qyn
