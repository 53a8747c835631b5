#include "foundation/threadtimer.h"

#include <chrono>
#include <utility>

namespace veskar {

// ---------------------------------------------------------------- TTimerThread

TTimerThread::TTimerThread(TThreadTimer* Timer, uint32_t Interval) : FTimer(Timer), FInterval(Interval) {}

TTimerThread::~TTimerThread() {
    if (FThread.joinable()) {
        Stop();
        if (IsCurrentThread())
            FThread.detach();
        else
            FThread.join();
    }
}

void TTimerThread::Start() {
    // Run waits for this lock, so the thread sees its own std::thread set.
    std::lock_guard<std::mutex> lock(FEventLock);
    FThread = std::thread(&TTimerThread::Run, this);
}

void TTimerThread::Stop() {
    {
        std::lock_guard<std::mutex> lock(FEventLock);
        FSignalled = true;
    }
    FEvent.notify_all();
}

void TTimerThread::Join() {
    if (FThread.joinable())
        FThread.join();
}

void TTimerThread::FreeOnTerminate() {
    std::lock_guard<std::mutex> lock(FEventLock);
    FFreeOnTerminate = true;
    FThread.detach();
}

bool TTimerThread::IsCurrentThread() const {
    return FThread.get_id() == std::this_thread::get_id();
}

void TTimerThread::Run(TTimerThread* Self) {
    { std::lock_guard<std::mutex> lock(Self->FEventLock); }
    try {
        Self->Execute();
    } catch (...) {
        // An exception out of OnTimer ends the thread, as with any thread.
    }
    bool freeSelf;
    {
        std::lock_guard<std::mutex> lock(Self->FEventLock);
        freeSelf = Self->FFreeOnTerminate;
        Self->FFinished.store(true, std::memory_order_release);
    }
    if (freeSelf)
        delete Self;
}

void TTimerThread::Execute() {
    const auto interval = std::chrono::milliseconds(FInterval);
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(FEventLock);
            if (FEvent.wait_for(lock, interval, [this] { return FSignalled; })) {
                FSignalled = false;  // auto-reset
                return;
            }
        }
        // After this call the timer may be gone (freed inside OnTimer): only
        // this object's own fields are used from here on.
        FTimer->FireTimer();
    }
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
            thread->Join();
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
        thread->Join();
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
