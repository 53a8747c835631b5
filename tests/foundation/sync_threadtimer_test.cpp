#include "foundation/threadtimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace veskar {
namespace {

using namespace std::chrono_literals;

// A flag a test thread can wait for; the generous limit only guards against
// a hang of a broken timer.
class TSignal {
public:
    // Notifies under the lock: the waiter may free the signal once it wakes.
    void Set() {
        std::lock_guard<std::mutex> lock(FMutex);
        FSet = true;
        FCondition.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(FMutex);
        return FCondition.wait_for(lock, 30s, [this] { return FSet; });
    }

private:
    std::mutex FMutex;
    std::condition_variable FCondition;
    bool FSet = false;
};

TEST(ThreadTimerTest, Defaults) {
    TThreadTimer timer;
    EXPECT_FALSE(timer.Enabled());
    EXPECT_EQ(timer.Interval(), 1000u);
    EXPECT_FALSE(static_cast<bool>(timer.OnTimer()));
    EXPECT_EQ(timer.Thread(), nullptr);
}

// A thread runs only with an interval, Enabled and an event all present.
TEST(ThreadTimerTest, RunsAThreadOnlyWhenComplete) {
    std::atomic<int> fired{0};
    TThreadTimer timer;
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Thread(), nullptr);  // no event
    timer.SetInterval(0);
    timer.SetOnTimer([&](TThreadTimer*) { ++fired; });
    EXPECT_EQ(timer.Thread(), nullptr);  // interval 0
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(fired.load(), 0);
    timer.SetInterval(5000);
    ASSERT_NE(timer.Thread(), nullptr);
    EXPECT_EQ(timer.Thread()->Interval(), 5000u);
    EXPECT_EQ(timer.Thread()->Timer(), &timer);
    timer.SetEnabled(false);
    EXPECT_EQ(timer.Thread(), nullptr);
    timer.SetOnTimer(nullptr);
    timer.SetEnabled(true);
    EXPECT_EQ(timer.Thread(), nullptr);
}

TEST(ThreadTimerTest, FiresRepeatedlyWithItselfAsSender) {
    TSignal done;
    std::atomic<int> fired{0};
    std::atomic<bool> wrongSender{false};
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer* sender) {
        if (sender != &timer)
            wrongSender = true;
        if (++fired == 5)
            done.Set();
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(done.Wait());
    EXPECT_FALSE(wrongSender.load());
}

// Changing the interval starts a new thread; the timer keeps firing.
TEST(ThreadTimerTest, NewIntervalRestartsTheThread) {
    std::atomic<int> fired{0};
    TSignal done;
    TThreadTimer timer;  // destroyed first: its handlers use the above
    timer.SetOnTimer([&](TThreadTimer*) { ++fired; });
    timer.SetInterval(60000);
    timer.SetEnabled(true);
    const TTimerThread* first = timer.Thread();
    ASSERT_NE(first, nullptr);
    timer.SetOnTimer([&](TThreadTimer*) { done.Set(); });
    timer.SetInterval(1);
    ASSERT_NE(timer.Thread(), nullptr);
    EXPECT_EQ(timer.Thread()->Interval(), 1u);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(fired.load(), 0);
}

// The owner of a timer whose handler uses the owner's fields. Destroying the
// owner must wait for a running handler; otherwise the handler writes into
// freed memory (AddressSanitizer reports it).
struct TTimerOwner {
    explicit TTimerOwner(std::atomic<int>& entered) {
        Timer.SetInterval(1);
        Timer.SetOnTimer([this, &entered](TThreadTimer*) {
            ++entered;
            std::this_thread::sleep_for(2ms);
            Ticks.push_back(1);
            if (Ticks.size() > 1000)
                Ticks.clear();
        });
        Timer.SetEnabled(true);
    }

    std::vector<int> Ticks;
    TThreadTimer Timer;  // declared last: destroyed (and joined) first
};

TEST(ThreadTimerTest, DestructionWaitsForTheRunningHandler) {
    for (int round = 0; round < 10; ++round) {
        std::atomic<int> entered{0};
        auto owner = std::make_unique<TTimerOwner>(entered);
        while (entered.load() == 0)
            std::this_thread::yield();
        owner.reset();  // the handler is inside its sleep now
    }
}

// Destroyed from another thread while the handler sleeps inside OnTimer: the
// destructor returns only after the handler has finished with the timer.
TEST(ThreadTimerTest, DestroyFromAnotherThreadWhileHandlerSleeps) {
    TSignal entered;
    std::atomic<bool> finished{false};
    std::atomic<uint32_t> seenInterval{0};
    std::atomic<int> calls{0};
    auto* timer = new TThreadTimer;
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer* sender) {
        if (++calls == 1) {
            entered.Set();
            std::this_thread::sleep_for(100ms);
            // Still a live timer: its fields can be read.
            seenInterval = sender->Interval();
            finished = true;
        }
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(entered.Wait());
    delete timer;
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(seenInterval.load(), 1u);
    const int callsAtDestruction = calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), callsAtDestruction);  // nothing fires afterwards
}

// A handler may free its own timer; the thread then ends by itself without
// touching the freed timer (AddressSanitizer checks the accesses).
TEST(ThreadTimerTest, DestroyFromInsideItsOwnHandler) {
    for (int round = 0; round < 10; ++round) {
        TSignal done;
        std::atomic<int> calls{0};
        auto* timer = new TThreadTimer;
        timer->SetInterval(1);
        timer->SetOnTimer([&done, &calls](TThreadTimer* sender) {
            ++calls;
            delete sender;
            done.Set();
        });
        timer->SetEnabled(true);
        ASSERT_TRUE(done.Wait());
        std::this_thread::sleep_for(10ms);
        EXPECT_EQ(calls.load(), 1);
    }
}

// The handler of a stopped run frees the timer while the run that replaced it
// keeps firing: the newer thread is joined, the handler's own thread ends by
// itself, and nothing fires afterwards.
TEST(ThreadTimerTest, DestroyFromAStoppedRunWhileTheNewRunFires) {
    TSignal done;
    std::atomic<int> calls{0};
    std::atomic<int> laterCalls{0};
    auto* timer = new TThreadTimer;
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer* sender) {
        if (++calls != 1) {
            ++laterCalls;
            return;
        }
        sender->SetInterval(2);  // stops this run, starts a new one
        for (int wait = 0; wait < 3000 && laterCalls.load() == 0; ++wait)
            std::this_thread::sleep_for(1ms);
        delete sender;
        done.Set();
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(done.Wait());
    EXPECT_GT(laterCalls.load(), 0);
    const int callsAtDestruction = calls.load();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), callsAtDestruction);
}

// A handler that reconfigures its timer (its own thread is stopped while it
// still runs and a new one starts); then the timer is destroyed elsewhere.
TEST(ThreadTimerTest, HandlerChangesItsOwnTimer) {
    TSignal done;
    std::atomic<int> calls{0};
    auto timer = std::make_unique<TThreadTimer>();
    timer->SetInterval(1);
    timer->SetOnTimer([&](TThreadTimer* sender) {
        const int call = ++calls;
        if (call < 5)
            sender->SetInterval(sender->Interval() == 1 ? 2 : 1);
        else if (call == 5) {
            sender->SetEnabled(false);
            done.Set();
        }
    });
    timer->SetEnabled(true);
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(timer->Thread(), nullptr);
    timer.reset();
    EXPECT_EQ(calls.load(), 5);
}

// An exception out of OnTimer ends that thread, not the process.
TEST(ThreadTimerTest, HandlerExceptionEndsOnlyTheThread) {
    TSignal thrown;
    std::atomic<int> calls{0};
    TThreadTimer timer;
    timer.SetInterval(1);
    timer.SetOnTimer([&](TThreadTimer*) {
        ++calls;
        thrown.Set();
        throw std::runtime_error("handler failed");
    });
    timer.SetEnabled(true);
    ASSERT_TRUE(thrown.Wait());
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace veskar
