/*
 * Collects each holder's shared object, keeps it alive, and hands the raw pointers to WaitMany.
 */
#include "foundation/concurrency/WaitForHandles.h"

#include "foundation/concurrency/WaitResult.h"

#include <vector>

int WaitForHandles(std::uint32_t count, CHandleHolder* const* holders, bool waitAll,
                   int milliseconds) {
    if (count == 0 || holders == nullptr) return qyn::kWaitFailed;
    std::vector<std::shared_ptr<qyn::WaitableObject>> kept;  // alive for the wait
    std::vector<qyn::WaitableObject*> objects;
    kept.reserve(count);
    objects.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (holders[i] == nullptr) return qyn::kWaitFailed;
        // The owning copies keep each object alive until WaitMany returns; a null handle becomes a
        // null pointer, which makes WaitMany fail.
        kept.push_back(holders[i]->SharedHandle());
        objects.push_back(kept.back().get());
    }
    return qyn::WaitableObject::WaitMany(objects, waitAll, milliseconds);
}
