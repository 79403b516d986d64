#include "preview/PreviewTarget.h"

#include <utility>

namespace qyn {

std::uint64_t PreviewTarget::beginSession() {
    PresentHook hook;
    std::uint64_t generation = 0;
    {
        qyn::LockGuard guard(lock_);
        generation = ++generation_;
        // The new session has shown nothing yet.
        hook = dropLocked();
    }
    if (hook) hook();
    return generation;
}

std::uint64_t PreviewTarget::generation() const {
    qyn::LockGuard guard(lock_);
    return generation_;
}

bool PreviewTarget::present(QImage image, std::uint64_t generation) {
    PresentHook hook;
    {
        qyn::LockGuard guard(lock_);
        if (generation != generation_) return false;
        image_ = std::move(image);
        // One call per image until the reader catches up: a slow GUI thread
        // gets one posted event, not one per frame.
        if (!unread_) hook = hook_;
        unread_ = true;
    }
    if (hook) hook();
    return true;
}

bool PreviewTarget::clear(std::uint64_t generation) {
    PresentHook hook;
    {
        qyn::LockGuard guard(lock_);
        if (generation != generation_) return false;
        hook = dropLocked();
    }
    // Told like a new image: whoever shows the old one must drop it too.
    if (hook) hook();
    return true;
}

PreviewTarget::PresentHook PreviewTarget::dropLocked() {
    if (image_.isNull()) return {};
    image_ = QImage();
    PresentHook hook = unread_ ? PresentHook() : hook_;
    unread_ = true;
    return hook;
}

QImage PreviewTarget::latest() {
    qyn::LockGuard guard(lock_);
    unread_ = false;
    return image_;
}

void PreviewTarget::setPresentHook(PresentHook hook) {
    qyn::LockGuard guard(lock_);
    hook_ = std::move(hook);
}

}  // namespace qyn
