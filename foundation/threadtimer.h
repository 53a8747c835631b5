// A timer that calls its OnTimer event every Interval milliseconds on a thread
// of its own (a TTimerThread) while it is enabled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/syncobjs.h"
#include "platform/thread.h"

namespace veskar {

class TThreadTimer;

// Notify event: called with the timer as sender.
using TTimerNotifyEvent = std::function<void(TThreadTimer* Sender)>;

// The worker of one timer run: waits Interval ms on its event and fires the
// timer at every time-out; signalling the event (Stop, Terminate) ends it.
// Created, started, stopped and joined (or left to free itself) by its timer
// only.
class TTimerThread : public TThread {
public:
    // Stops the thread and waits for it, unless called on the thread itself.
    ~TTimerThread() override;

    TThreadTimer* Timer() const { return FTimer; }
    uint32_t Interval() const { return FInterval; }

protected:
    void Execute() override;
    void TerminatedSet() override { FEvent.SetEvent(); }

private:
    friend class TThreadTimer;

    // Created suspended: Start runs it.
    TTimerThread(TThreadTimer* Timer, uint32_t Interval);
    // Ends the thread at its next wait; it may still be inside OnTimer.
    void Stop() { Terminate(); }
    // Called on the thread itself when its timer goes away from within
    // OnTimer: the thread frees this object once its loop has ended.
    void FreeOnTerminate() { FFreeOnTerminate = true; }

    TEvent FEvent;
    // Written and read on the thread itself only.
    bool FFreeOnTerminate = false;
    TThreadTimer* FTimer;
    uint32_t FInterval;
};

class TThreadTimer {
public:
    TThreadTimer() = default;
    TThreadTimer(const TThreadTimer&) = delete;
    TThreadTimer& operator=(const TThreadTimer&) = delete;
    // Disables the timer and waits for its threads to end, so that no OnTimer
    // call is running once it returns. When it runs inside OnTimer on the
    // timer's own thread, that thread is left to end (and clean up) by itself.
    ~TThreadTimer();

    bool Enabled() const { return FEnabled; }
    void SetEnabled(bool Value);
    uint32_t Interval() const { return FInterval; }
    void SetInterval(uint32_t Value);
    TTimerNotifyEvent OnTimer() const;
    void SetOnTimer(TTimerNotifyEvent Event);

    // Calls OnTimer when it is assigned.
    void FireTimer();

    // The thread of the current run, nullptr when none runs.
    const TTimerThread* Thread() const { return FThread; }

private:
    // Stops the current thread (it may still be inside OnTimer) and starts a
    // new one when the timer is enabled, has an interval and an event.
    void UpdateThread();
    // Joins stopped threads that have already ended.
    void ReapThreads();

    uint32_t FInterval = 1000;
    bool FEnabled = false;
    mutable std::mutex FOnTimerLock;  // OnTimer is read on the timer's thread
    TTimerNotifyEvent FOnTimer;
    TTimerThread* FThread = nullptr;
    // Every thread started and not yet joined, the current one included.
    std::vector<std::unique_ptr<TTimerThread>> FThreads;
};

}  // namespace veskar
