// The search library keeps one callback for the whole process, with the raw
// pointer of the object it calls. The objects that drive it (the search
// manager and the device registry) start and stop it here, so that one never
// stops the other's search, and one that dies stops the library only while it
// still holds it: after that no call can reach the dead object.
#pragma once

#include "findra/FindraSearchApi.h"

namespace qyn {

// Starts the library with the owner's callback (the owner is its user
// pointer), taking it over from whoever held it: the previous holder gets no
// call after this returns. The library's result. Any thread, one at a time
// under the holder lock; never from a search callback (it joins the library's
// thread).
[[nodiscard]] int holdSearchLibrary(FINDRA_SEARCH_CALLBACK callback, void* owner, int mode);
// Quits the library when the owner holds it; true when it did. Any thread,
// under the holder lock; never from a search callback.
bool releaseSearchLibrary(const void* owner);
// True while the owner holds the library. Any thread.
bool holdsSearchLibrary(const void* owner);

}  // namespace qyn
