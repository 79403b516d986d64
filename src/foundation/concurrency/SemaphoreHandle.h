// A counting semaphore.
#pragma once

#include "foundation/concurrency/HandleHolder.h"

#include <cstdint>

class CSemaphoreHandle : public CHandleHolder {
public:
    CSemaphoreHandle() = default;
    ~CSemaphoreHandle() override = default;

    [[nodiscard]] bool Create(std::int32_t initialCount, std::int32_t maximumCount);
    bool Close();
    // True only when a count was taken within the time (negative: no limit).
    bool Wait(int milliseconds);
    bool Release();
    bool Release(std::int32_t count, std::int32_t* previousCount = nullptr);
};
