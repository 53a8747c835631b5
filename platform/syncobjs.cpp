#include "platform/syncobjs.h"

#include <chrono>

namespace veskar {

void TEvent::SetEvent() {
    // Notified under the mutex: a waiter that returns may destroy the event
    // at once, and must not do so while the notification is still running.
    std::lock_guard<std::mutex> Guard(FMutex);
    FSignaled = true;
    FCondition.notify_one();
}

void TEvent::ResetEvent() {
    std::lock_guard<std::mutex> Guard(FMutex);
    FSignaled = false;
}

TEvent::TWaitResult TEvent::WaitFor(uint32_t Milliseconds) {
    std::unique_lock<std::mutex> Lock(FMutex);
    const auto Signaled = [this] { return FSignaled; };
    if (Milliseconds == Infinite) {
        FCondition.wait(Lock, Signaled);
    } else if (!FCondition.wait_for(Lock, std::chrono::milliseconds(Milliseconds), Signaled)) {
        return wrTimeout;
    }
    FSignaled = false;
    return wrSignaled;
}

}  // namespace veskar
