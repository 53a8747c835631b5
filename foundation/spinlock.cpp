#include "foundation/spinlock.h"

#include <chrono>
#include <thread>

namespace veskar {

void SpinSleep(uint32_t Milliseconds) {
    if (Milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(Milliseconds));
}

bool AcquireShared(TSpinCounter& Counter, uint32_t Tries, uint32_t Milliseconds) {
    for (uint32_t attempt = 1; attempt <= Tries && attempt != 0; ++attempt) {
        int32_t current = Counter.load(std::memory_order_relaxed);
        if (current >= 0) {
            // A lost race is retried at once: someone else changed the count.
            if (Counter.compare_exchange_strong(current, current + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                return true;
        } else if (Tries > 1 && attempt < Tries) {
            SpinSleep(Milliseconds);
        }
    }
    return false;
}

bool ReleaseShared(TSpinCounter& Counter) {
    int32_t current = Counter.load(std::memory_order_relaxed);
    for (;;) {
        if (current < 1)
            return false;
        if (Counter.compare_exchange_strong(current, current - 1, std::memory_order_release,
                                            std::memory_order_relaxed))
            return true;
        SpinSleep(0);
        current = Counter.load(std::memory_order_relaxed);
    }
}

bool AcquireExclusive(TSpinCounter& Counter, uint32_t Tries, uint32_t Milliseconds) {
    for (uint32_t attempt = 1; attempt <= Tries && attempt != 0; ++attempt) {
        int32_t current = Counter.load(std::memory_order_relaxed);
        if (current == 0) {
            if (Counter.compare_exchange_strong(current, -1, std::memory_order_acquire,
                                                std::memory_order_relaxed))
                return true;
        } else if (Tries > 1 && attempt < Tries) {
            SpinSleep(Milliseconds);
        }
    }
    return false;
}

bool ReleaseExclusive(TSpinCounter& Counter) {
    if (Counter.load(std::memory_order_relaxed) != -1)
        return false;
    // Only the holder writes an exclusive counter, so a plain store frees it.
    Counter.store(0, std::memory_order_release);
    return true;
}

}  // namespace veskar
