// A thread object: derive, implement Execute, Start it; the owner stops and
// joins it.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace veskar {

// Execute runs on a thread of its own once Start is called. Terminate only
// sets a flag that Execute polls (Terminated); TerminatedSet lets a derived
// class wake its thread as well. The owner ends the thread with
// TerminateAndWait (or Terminate and WaitFor).
//
// A derived class whose Execute uses its own members must call
// TerminateAndWait in its own destructor: the base destructor does it too, but
// by then the derived part is gone. Called on the thread itself, WaitFor and
// the destructor do not join; the destructor then detaches the thread, which
// may delete its own object from inside Execute as long as it touches nothing
// of it afterwards.
//
// An exception that escapes Execute ends the thread and is kept in
// FatalException.
class TThread {
public:
    TThread();
    virtual ~TThread();
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Starts the thread; a second call does nothing.
    void Start();
    void Terminate();
    bool Terminated() const noexcept { return FTerminated.load(std::memory_order_acquire); }
    // Waits until Execute has returned (no wait when never started or when
    // called on the thread itself).
    void WaitFor();
    void TerminateAndWait();

    bool Started() const noexcept { return FStarted; }
    // True once Execute has returned.
    bool Finished() const noexcept;
    // True when called on this object's thread.
    bool IsCurrentThread() const noexcept;
    std::exception_ptr FatalException() const;

protected:
    virtual void Execute() = 0;
    // Called by Terminate after the flag is set (on the terminating thread).
    virtual void TerminatedSet() {}

private:
    struct TState {
        std::mutex FStartMutex;  // held by Start until FThread is stored
        std::atomic<bool> FFinished{false};
        std::exception_ptr FFatalException;  // written before FFinished is set
    };

    std::shared_ptr<TState> FState;
    std::thread FThread;
    std::atomic<std::thread::id> FThreadId{};
    std::atomic<bool> FTerminated{false};
    bool FStarted = false;
};

}  // namespace veskar
