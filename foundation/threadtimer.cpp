#include "foundation/threadtimer.h"

#include <exception>
#include <utility>

namespace veskar {

// ---------------------------------------------------------------- TTimerThread

TTimerThread::TTimerThread(TThreadTimer* Timer, uint32_t Interval) : FTimer(Timer), FInterval(Interval) {}

TTimerThread::~TTimerThread() {
    // Joined here, while the event still exists; on the thread itself (a
    // timer freed from within OnTimer) the base class detaches instead.
    try {
        TerminateAndWait();
    } catch (...) {
        // a destructor never throws
    }
}

void TTimerThread::Execute() {
    std::exception_ptr failure;
    try {
        while (!Terminated()) {
            // Signalled (auto-reset), abandoned or failed: the run ends.
            if (FEvent.WaitFor(FInterval) != TEvent::wrTimeout)
                break;
            // After this call the timer may be gone (freed inside OnTimer):
            // only this object's own fields are used from here on.
            FTimer->FireTimer();
        }
    } catch (...) {
        // An exception out of OnTimer ends the thread, as with any thread.
        failure = std::current_exception();
    }
    if (FFreeOnTerminate) {
        // Nobody owns this object any more and nobody reads its failure.
        delete this;
        return;
    }
    if (failure)
        std::rethrow_exception(failure);
}

// ---------------------------------------------------------------- TThreadTimer

TThreadTimer::~TThreadTimer() {
    FEnabled = false;
    FThread = nullptr;
    for (auto& thread : FThreads) {
        thread->Stop();
        if (thread->IsCurrentThread())
            thread.release()->FreeOnTerminate();
        else
            thread->WaitFor();
    }
}

void TThreadTimer::SetEnabled(bool Value) {
    if (Value == FEnabled)
        return;
    FEnabled = Value;
    UpdateThread();
}

void TThreadTimer::SetInterval(uint32_t Value) {
    if (Value == FInterval)
        return;
    FInterval = Value;
    UpdateThread();
}

TTimerNotifyEvent TThreadTimer::OnTimer() const {
    std::lock_guard<std::mutex> lock(FOnTimerLock);
    return FOnTimer;
}

void TThreadTimer::SetOnTimer(TTimerNotifyEvent Event) {
    {
        std::lock_guard<std::mutex> lock(FOnTimerLock);
        FOnTimer = std::move(Event);
    }
    UpdateThread();
}

void TThreadTimer::FireTimer() {
    TTimerNotifyEvent event;
    {
        std::lock_guard<std::mutex> lock(FOnTimerLock);
        event = FOnTimer;
    }
    // The handler may free this timer: nothing of it is touched afterwards.
    if (event)
        event(this);
}

void TThreadTimer::ReapThreads() {
    std::erase_if(FThreads, [this](const std::unique_ptr<TTimerThread>& thread) {
        if (thread.get() == FThread || !thread->Finished())
            return false;
        thread->WaitFor();
        return true;
    });
}

void TThreadTimer::UpdateThread() {
    if (FThread != nullptr) {
        FThread->Stop();
        FThread = nullptr;
    }
    ReapThreads();
    bool assigned;
    {
        std::lock_guard<std::mutex> lock(FOnTimerLock);
        assigned = static_cast<bool>(FOnTimer);
    }
    if (FInterval == 0 || !FEnabled || !assigned)
        return;
    // The thread is registered before it starts and the timer is not touched
    // afterwards: its first OnTimer call may change or free the timer.
    FThreads.push_back(std::unique_ptr<TTimerThread>(new TTimerThread(this, FInterval)));
    FThread = FThreads.back().get();
    try {
        FThread->Start();
    } catch (...) {
        FThread = nullptr;
        FThreads.pop_back();
        throw;
    }
}

}  // namespace veskar
