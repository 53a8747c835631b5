// Re-entrant critical sections and auto-reset events.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace veskar {

// A re-entrant lock: the owning thread may enter it again and must leave it
// as often. Usable with std::lock_guard and std::unique_lock.
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }

    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex FMutex;
};

// An auto-reset event: SetEvent releases one waiter (or the next one to wait)
// and the event is not signalled again until the next SetEvent.
class TEvent {
public:
    // Wait results, numbered as the engine expects them.
    enum TWaitResult : int { wrAbandoned = 0, wrSignaled = 1, wrTimeout = 2, wrError = 3 };
    // A wait time that never runs out.
    static constexpr uint32_t Infinite = 0xFFFFFFFFu;

    void SetEvent();
    void ResetEvent();
    // Waits up to Milliseconds (Infinite: no limit) for the event; on
    // wrSignaled the event is reset.
    TWaitResult WaitFor(uint32_t Milliseconds);

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSignaled = false;
};

}  // namespace veskar
