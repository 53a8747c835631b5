// Spin counters: shared and exclusive holds on one 32-bit integer with bounded
// retries. 0 = free, n > 0 = held shared by n holders, -1 = held exclusively.
#pragma once

#include <atomic>
#include <cstdint>

namespace veskar {

using TSpinCounter = std::atomic<int32_t>;

// Sleeps Milliseconds; 0 gives up the rest of the time slice.
void SpinSleep(uint32_t Milliseconds);

// Up to Tries attempts to add one shared holder. An attempt that finds the
// counter held exclusively sleeps Milliseconds before the next one (never
// after the last); a lost compare-and-exchange retries at once.
bool AcquireShared(TSpinCounter& Counter, uint32_t Tries, uint32_t Milliseconds);
// Removes one shared holder; false (counter unchanged) when none holds it.
bool ReleaseShared(TSpinCounter& Counter);
// Up to Tries attempts to change the counter from 0 to -1, sleeping
// Milliseconds between attempts while it is not free.
bool AcquireExclusive(TSpinCounter& Counter, uint32_t Tries, uint32_t Milliseconds);
// Frees an exclusive hold; false when the counter is not held exclusively.
bool ReleaseExclusive(TSpinCounter& Counter);

}  // namespace veskar
