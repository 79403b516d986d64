// A wait over several holders' objects at once.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

#include <cstdint>

// Waits until one (or, with waitAll, every) object of the holders is
// signalled. Returns kWaitSignalled + index of the releasing object,
// kWaitTimeout, or kWaitFailed when the list is empty or a holder holds
// nothing. A negative time waits without limit.
int WaitForHandles(std::uint32_t count, CHandleHolder* const* holders, bool waitAll,
                   int milliseconds);
