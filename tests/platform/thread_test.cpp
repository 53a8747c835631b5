#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/random.h"
#include "platform/syncobjs.h"

namespace veskar {
namespace {

// Counts until terminated; Terminate wakes it through its event.
class TCountingThread : public TThread {
public:
    ~TCountingThread() override { TerminateAndWait(); }
    std::atomic<int> FRounds{0};
    TEvent FWake;
    TEvent FRunning;

protected:
    void Execute() override {
        while (!Terminated()) {
            ++FRounds;
            FRunning.SetEvent();
            FWake.WaitFor(TEvent::Infinite);
        }
    }
    void TerminatedSet() override { FWake.SetEvent(); }
};

TEST(ThreadTest, RunsUntilTerminatedAndIsJoined) {
    TCountingThread Thread;
    EXPECT_FALSE(Thread.Started());
    Thread.Start();
    Thread.Start();  // a second start does nothing
    EXPECT_TRUE(Thread.Started());
    EXPECT_FALSE(Thread.IsCurrentThread());
    ASSERT_EQ(Thread.FRunning.WaitFor(TEvent::Infinite), TEvent::wrSignaled);
    EXPECT_FALSE(Thread.Finished());
    Thread.TerminateAndWait();
    EXPECT_TRUE(Thread.Terminated());
    EXPECT_TRUE(Thread.Finished());
    EXPECT_GE(Thread.FRounds.load(), 1);
    EXPECT_EQ(Thread.FatalException(), nullptr);
}

class TFailingThread : public TThread {
protected:
    void Execute() override { throw std::runtime_error("boom"); }
};

TEST(ThreadTest, EscapedExceptionIsKept) {
    TFailingThread Thread;
    Thread.Start();
    Thread.WaitFor();
    ASSERT_NE(Thread.FatalException(), nullptr);
    EXPECT_THROW(std::rethrow_exception(Thread.FatalException()), std::runtime_error);
}

// Deletes itself from inside Execute: the destructor runs on the thread
// itself and must neither join nor crash.
class TSelfDeletingThread : public TThread {
public:
    explicit TSelfDeletingThread(TEvent& Done) : FDone(Done) {}

protected:
    void Execute() override {
        TEvent& Done = FDone;
        EXPECT_TRUE(IsCurrentThread());
        WaitFor();  // on its own thread: returns at once
        delete this;
        Done.SetEvent();
    }

private:
    TEvent& FDone;
};

TEST(ThreadTest, ThreadMayFreeItself) {
    TEvent Done;
    (new TSelfDeletingThread(Done))->Start();
    EXPECT_EQ(Done.WaitFor(TEvent::Infinite), TEvent::wrSignaled);
}

TEST(ThreadTest, NeverStartedThreadIsDestroyedQuietly) {
    TCountingThread Thread;
    Thread.WaitFor();
    EXPECT_FALSE(Thread.Finished());
}

TEST(RandomTest, RangesAndThreads) {
    Randomize();
    EXPECT_EQ(Random(0), 0);
    EXPECT_EQ(Random(-5), 0);
    EXPECT_EQ(Random(1), 0);
    std::set<int32_t> Seen;
    for (int I = 0; I < 2000; ++I) {
        const int32_t Value = Random(10);
        ASSERT_GE(Value, 0);
        ASSERT_LT(Value, 10);
        Seen.insert(Value);
        const double F = Random();
        ASSERT_GE(F, 0.0);
        ASSERT_LT(F, 1.0);
    }
    EXPECT_EQ(Seen.size(), 10u);

    std::vector<std::thread> Threads;
    std::atomic<bool> InRange{true};
    for (int T = 0; T < 4; ++T)
        Threads.emplace_back([&InRange] {
            for (int I = 0; I < 1000; ++I)
                if (Random(65535) >= 65535) InRange = false;
        });
    for (auto& T : Threads) T.join();
    EXPECT_TRUE(InRange);
}

}  // namespace
}  // namespace veskar
