#include "device/search/SearchLibraryOwner.h"

#include <mutex>

namespace qyn {

namespace {

struct Holder {
    std::mutex lock;
    const void* owner = nullptr;  // guarded by lock
};

// Never destroyed: owners that are statics themselves release it at exit.
Holder& TheHolder() {
    static Holder* holder = new Holder;
    return *holder;
}

}  // namespace

int holdSearchLibrary(FINDRA_SEARCH_CALLBACK callback, void* owner, int mode) {
    Holder& h = TheHolder();
    std::lock_guard<std::mutex> guard(h.lock);
    // Initial quits the running library first, so the old holder is done.
    const int rc = FINDRA_SEARCH_Initial(callback, owner, mode);
    h.owner = rc == 0 ? owner : nullptr;
    return rc;
}

bool releaseSearchLibrary(const void* owner) {
    Holder& h = TheHolder();
    std::lock_guard<std::mutex> guard(h.lock);
    if (owner == nullptr || h.owner != owner) return false;
    FINDRA_SEARCH_StopAuto();
    FINDRA_SEARCH_Quit();
    h.owner = nullptr;
    return true;
}

bool holdsSearchLibrary(const void* owner) {
    Holder& h = TheHolder();
    std::lock_guard<std::mutex> guard(h.lock);
    return owner != nullptr && h.owner == owner;
}

}  // namespace qyn
