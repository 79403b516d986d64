// Threads that cannot be made, as when the system has no room for another:
// while a RefusedThreadStarts lives, its own thread makes the next `made`
// threads as usual, then the `count` after them fail with EAGAIN (std::thread throws, the code's
// error path runs); threads started elsewhere are made as usual. Link qyn_refused_thread_starts.
// Sanitizer builds own thread creation, so there the refusal is not available and tests that need
// it skip.
#pragma once

namespace qyntest {

class RefusedThreadStarts {
public:
    explicit RefusedThreadStarts(int count = 1, int made = 0);
    ~RefusedThreadStarts();
    RefusedThreadStarts(const RefusedThreadStarts&) = delete;
    RefusedThreadStarts& operator=(const RefusedThreadStarts&) = delete;

    // How many starts were refused so far.
    int refused() const;
    static bool available();
};

}  // namespace qyntest
