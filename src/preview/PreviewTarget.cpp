#include "preview/PreviewTarget.h"

#include <utility>

namespace qyn {

std::uint64_t PreviewTarget::beginSession() {
    qyn::LockGuard guard(lock_);
    return ++generation_;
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
    qyn::LockGuard guard(lock_);
    if (generation != generation_) return false;
    image_ = QImage();
    unread_ = false;
    return true;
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
