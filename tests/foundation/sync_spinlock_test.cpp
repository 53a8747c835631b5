#include "foundation/readwritesection.h"
#include "foundation/spinlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace veskar {
namespace {

TEST(SpinCounterTest, SharedHoldsCountUpAndDown) {
    TSpinCounter counter{0};
    EXPECT_TRUE(AcquireShared(counter, 1, 0));
    EXPECT_TRUE(AcquireShared(counter, 1, 0));
    EXPECT_EQ(counter.load(), 2);
    EXPECT_FALSE(AcquireExclusive(counter, 1, 0));
    EXPECT_FALSE(ReleaseExclusive(counter));  // held shared: not ours to free
    EXPECT_EQ(counter.load(), 2);
    EXPECT_TRUE(ReleaseShared(counter));
    EXPECT_TRUE(ReleaseShared(counter));
    EXPECT_EQ(counter.load(), 0);
    EXPECT_FALSE(ReleaseShared(counter));  // free: nothing to release
    EXPECT_EQ(counter.load(), 0);
}

TEST(SpinCounterTest, ExclusiveExcludesEveryone) {
    TSpinCounter counter{0};
    EXPECT_TRUE(AcquireExclusive(counter, 1, 0));
    EXPECT_EQ(counter.load(), -1);
    EXPECT_FALSE(AcquireExclusive(counter, 3, 0));
    EXPECT_FALSE(AcquireShared(counter, 3, 0));
    EXPECT_FALSE(ReleaseShared(counter));
    EXPECT_EQ(counter.load(), -1);
    EXPECT_TRUE(ReleaseExclusive(counter));
    EXPECT_EQ(counter.load(), 0);
    EXPECT_FALSE(ReleaseExclusive(counter));
    EXPECT_TRUE(AcquireShared(counter, 1, 0));
}

TEST(SpinCounterTest, ZeroTriesNeverAcquire) {
    TSpinCounter counter{0};
    EXPECT_FALSE(AcquireShared(counter, 0, 0));
    EXPECT_FALSE(AcquireExclusive(counter, 0, 0));
    EXPECT_EQ(counter.load(), 0);
}

// With one try the wait time is never slept: a call that slept the hour given
// here would hang the test instead of returning.
TEST(SpinCounterTest, SingleTryDoesNotSleep) {
    TSpinCounter counter{1};
    EXPECT_FALSE(AcquireExclusive(counter, 1, 3600000));
    counter = -1;
    EXPECT_FALSE(AcquireShared(counter, 1, 3600000));
    EXPECT_FALSE(AcquireExclusive(counter, 1, 3600000));
}

// A waiting acquire gets the counter once its holder lets go.
TEST(SpinCounterTest, WaitingAcquireSucceedsAfterRelease) {
    TSpinCounter counter{0};
    ASSERT_TRUE(AcquireExclusive(counter, 1, 0));
    std::atomic<bool> acquired{false};
    std::thread waiter([&] {
        acquired = AcquireShared(counter, 4294967295u, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(ReleaseExclusive(counter));
    waiter.join();
    EXPECT_TRUE(acquired.load());
    EXPECT_EQ(counter.load(), 1);
}

// Many threads taking and giving back shared holds never lose a count.
TEST(SpinCounterTest, ConcurrentSharedHoldsBalance) {
    TSpinCounter counter{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                if (!AcquireShared(counter, 4294967295u, 0) || !ReleaseShared(counter))
                    ++failures;
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(counter.load(), 0);
}

TEST(ReadWriteSectionTest, EndWithoutBeginFails) {
    TReadWriteSection section;
    EXPECT_FALSE(section.EndRead());
    EXPECT_FALSE(section.EndWrite());
    ASSERT_TRUE(section.BeginRead(0));
    EXPECT_FALSE(section.EndWrite());
    EXPECT_TRUE(section.EndRead());
    ASSERT_TRUE(section.BeginWrite(0));
    EXPECT_FALSE(section.EndRead());
    EXPECT_TRUE(section.EndWrite());
}

// Readers and writers hammer one section: a writer never overlaps anyone,
// readers overlap each other, and the data written under the write hold is
// seen whole by the readers (a plain pair of fields, checked also by
// ThreadSanitizer for the hold's memory ordering).
TEST(ReadWriteSectionTest, WritersExcludeReadersAndWriters) {
    TReadWriteSection section;
    std::atomic<int> readersInside{0};
    std::atomic<int> writersInside{0};
    std::atomic<int> maxReadersInside{0};
    std::atomic<int> violations{0};
    int64_t first = 0;
    int64_t second = 0;

    constexpr int Readers = 4;
    constexpr int Writers = 2;
    constexpr int ReadRounds = 3000;
    constexpr int WriteRounds = 500;

    std::vector<std::thread> threads;
    for (int r = 0; r < Readers; ++r)
        threads.emplace_back([&] {
            for (int i = 0; i < ReadRounds; ++i) {
                if (!section.BeginRead(0)) {
                    ++violations;
                    continue;
                }
                const int inside = readersInside.fetch_add(1) + 1;
                int seen = maxReadersInside.load();
                while (inside > seen && !maxReadersInside.compare_exchange_weak(seen, inside)) {
                }
                if (writersInside.load() != 0)
                    ++violations;
                if (first != second)
                    ++violations;
                std::this_thread::yield();
                if (writersInside.load() != 0)
                    ++violations;
                readersInside.fetch_sub(1);
                if (!section.EndRead())
                    ++violations;
                std::this_thread::yield();
            }
        });
    for (int w = 0; w < Writers; ++w)
        threads.emplace_back([&] {
            for (int i = 0; i < WriteRounds; ++i) {
                if (!section.BeginWrite(0)) {
                    ++violations;
                    continue;
                }
                if (writersInside.fetch_add(1) != 0)
                    ++violations;
                if (readersInside.load() != 0)
                    ++violations;
                ++first;
                std::this_thread::yield();
                ++second;
                if (readersInside.load() != 0)
                    ++violations;
                writersInside.fetch_sub(1);
                if (!section.EndWrite())
                    ++violations;
            }
        });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(first, int64_t{Writers} * WriteRounds);
    EXPECT_EQ(second, first);
    EXPECT_GE(maxReadersInside.load(), 1);
    // The section is free again for both kinds of holder.
    EXPECT_TRUE(section.BeginWrite(0));
    EXPECT_TRUE(section.EndWrite());
}

}  // namespace
}  // namespace veskar
