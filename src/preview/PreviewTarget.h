// Where the preview's pictures land: the renderer presents finished images
// from its own thread and a widget reads the latest one on the GUI thread.
// Each preview road begins a session; an image presented for an older
// session is ignored, so a stopping player never overwrites the picture of
// the road that follows it.
//
// The target holds a picture only while a player runs for it: a renderer
// begins its session when its player starts and clears it when the player
// stops, and a new session starts without the old session's picture. Every
// change of the picture, its loss too, is told through the hook, so that
// the screen never keeps a picture the target has dropped.
#pragma once

#include "foundation/concurrency/Mutex.h"

#include <QImage>

#include <cstdint>
#include <functional>

namespace qyn {

class PreviewTarget {
public:
    // Called on the presenting or clearing thread once per change (a new
    // image, or the image dropped) until the change is read with latest();
    // it must only post (never block, never read here).
    using PresentHook = std::function<void()>;

    PreviewTarget() = default;
    PreviewTarget(const PreviewTarget&) = delete;
    PreviewTarget& operator=(const PreviewTarget&) = delete;

    // A new generation; images of earlier ones are ignored from now on, and
    // the image an earlier one left is dropped.
    std::uint64_t beginSession();
    std::uint64_t generation() const;
    // Keeps the image as the latest when the generation is the current one;
    // false for a stale generation (nothing changes then).
    bool present(QImage image, std::uint64_t generation);
    // Drops the latest image when the generation is the current one.
    bool clear(std::uint64_t generation);
    // The latest image (null when none); marks it read.
    QImage latest();
    void setPresentHook(PresentHook hook);

private:
    mutable qyn::Mutex lock_;
    std::uint64_t generation_ QYN_GUARDED_BY(lock_) = 0;
    QImage image_ QYN_GUARDED_BY(lock_);
    bool unread_ QYN_GUARDED_BY(lock_) = false;  // a change latest() has not given yet
    PresentHook hook_ QYN_GUARDED_BY(lock_);

    // Drops the image; gives the hook to call when that is a change the
    // reader has not been told of yet.
    PresentHook dropLocked() QYN_REQUIRES(lock_);
};

}  // namespace qyn
