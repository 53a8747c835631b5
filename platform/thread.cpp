#include "platform/thread.h"

namespace veskar {

TThread::TThread() : FState(std::make_shared<TState>()) {}

TThread::~TThread() {
    try {
        Terminate();
        if (FThread.joinable()) {
            if (FThread.get_id() == std::this_thread::get_id())
                FThread.detach();
            else
                FThread.join();
        }
    } catch (...) {
        // a destructor never throws
    }
}

void TThread::Start() {
    if (FStarted) return;
    FStarted = true;
    // The thread holds its own reference to the shared state so that it can
    // finish safely even when Execute has deleted this object.
    std::shared_ptr<TState> State = FState;
    std::lock_guard<std::mutex> Guard(State->FStartMutex);
    FThread = std::thread([this, State] {
        // Execute may free this object: not before Start has finished with it.
        { std::lock_guard<std::mutex> Started(State->FStartMutex); }
        FThreadId.store(std::this_thread::get_id(), std::memory_order_release);
        try {
            Execute();
        } catch (...) {
            State->FFatalException = std::current_exception();
        }
        State->FFinished.store(true, std::memory_order_release);
    });
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
    TerminatedSet();
}

void TThread::WaitFor() {
    if (!FThread.joinable()) return;
    if (FThread.get_id() == std::this_thread::get_id()) return;
    FThread.join();
}

void TThread::TerminateAndWait() {
    Terminate();
    WaitFor();
}

bool TThread::Finished() const noexcept {
    return FState->FFinished.load(std::memory_order_acquire);
}

bool TThread::IsCurrentThread() const noexcept {
    return FThreadId.load(std::memory_order_acquire) == std::this_thread::get_id();
}

std::exception_ptr TThread::FatalException() const {
    return Finished() ? FState->FFatalException : nullptr;
}

}  // namespace veskar
