#include "device/search/SearchLibraryOwner.h"

#include "foundation/concurrency/Mutex.h"

namespace qyn {

namespace {

struct Holder {
    Mutex lock;
    const void* owner QYN_GUARDED_BY(lock) = nullptr;
};

// Never destroyed: owners that are statics themselves release it at exit.
Holder& TheHolder() {
    static Holder* holder = new Holder;
    return *holder;
}

}  // namespace

int holdSearchLibrary(FINDRA_SEARCH_CALLBACK callback, void* owner, int mode) {
    Holder& h = TheHolder();
    LockGuard guard(h.lock);
    // Initial quits the running library first, so the old holder is done.
    const int rc = FINDRA_SEARCH_Initial(callback, owner, mode);
    h.owner = rc == 0 ? owner : nullptr;
    return rc;
}

bool releaseSearchLibrary(const void* owner) {
    Holder& h = TheHolder();
    LockGuard guard(h.lock);
    if (owner == nullptr || h.owner != owner) return false;
    FINDRA_SEARCH_StopAuto();
    FINDRA_SEARCH_Quit();
    h.owner = nullptr;
    return true;
}

bool holdsSearchLibrary(const void* owner) {
    Holder& h = TheHolder();
    LockGuard guard(h.lock);
    return owner != nullptr && h.owner == owner;
}

}  // namespace qyn
