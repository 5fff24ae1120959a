#include "driver/core/tests/base_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(RcMutex, UseCountedCreateAndRelease)
{
    rcMutex *lock = nullptr;
    ASSERT_EQ(rcMutexCreate(&lock), 0);
    ASSERT_EQ(rcMutexCreate(&lock), 0);
    EXPECT_EQ(rcMutexUseCount(lock), 2);
    rcMutexRelease(&lock);
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(rcMutexIsInit(lock), 1u);
    EXPECT_EQ(rcMutexLock(lock), 0);
    EXPECT_EQ(rcMutexLock(lock), 0); // recursive for the owner
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    rcMutexRelease(&lock);
    EXPECT_EQ(lock, nullptr);
}

// A try answers busy only while another thread holds the lock.
TEST(RcMutex, TryLockFromAnotherThread)
{
    rcMutex *lock = nullptr;
    ASSERT_EQ(rcMutexCreate(&lock), 0);
    ASSERT_EQ(rcMutexTryLock(lock), 0);
    EXPECT_EQ(rcMutexTryLock(lock), 0); // the owner's again
    int other = 0;
    std::thread([&] { other = rcMutexTryLock(lock); }).join();
    EXPECT_EQ(other, RC_MUTEX_BUSY);
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    std::thread([&] {
        other = rcMutexTryLock(lock);
        if (other == 0)
            rcMutexUnlock(lock);
    }).join();
    EXPECT_EQ(other, 0);
    rcMutexRelease(&lock);
}

TEST(RcMutex, UninitialisedLockAnswersMinusEighteen)
{
    rcMutex never;
    EXPECT_EQ(rcMutexIsInit(&never), 0u);
    EXPECT_EQ(rcMutexLock(&never), RC_MUTEX_NOT_INIT);
    EXPECT_EQ(rcMutexTryLock(&never), RC_MUTEX_NOT_INIT);
    EXPECT_EQ(rcMutexUnlock(&never), RC_MUTEX_NOT_INIT);
}

TEST(RcMutex, ConcurrentCreateAndReleaseKeepOneLock)
{
    rcMutex *lock = nullptr;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                rcMutexCreate(&lock);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(rcMutexUseCount(lock), 1600);
    threads.clear();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                rcMutexRelease(&lock);
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(lock, nullptr);
}

TEST(RcDriverLock, PoolsFromManyThreadsAreSerialised)
{
    ASSERT_EQ(rcInitDriverGlobals(), 0);
    ASSERT_EQ(rcMutexCreate(rcParserLockVar()), 0);
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 50; ++i) {
                int32_t id = rcPoolCreate();
                if (id < 1) {
                    ++failures;
                    continue;
                }
                for (int k = 0; k < 20; ++k)
                    if (!rcPoolAlloc(id, 24))
                        ++failures;
                // a holder of the driver-wide lock may call pool operations
                rcDriverLockHold hold;
                rcPoolDestroy(id);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    rcMutexRelease(rcParserLockVar());
    EXPECT_EQ(*rcParserLockVar(), nullptr);
    rcPoolFreeAll();
    EXPECT_EQ(*rcDriverLockVar(), nullptr);
}

// Letting a lock go gives it up however deep its holder is in it, so that
// another thread takes it; taking it again restores the depth (as many
// unlocks as before free it). A thread that does not hold it lets nothing go.
TEST(RcMutex, LetGoAndRetakeKeepTheDepth)
{
    rcMutex *lock = nullptr;
    ASSERT_EQ(rcMutexCreate(&lock), 0);
    auto otherTakes = [&] {
        int rc = 0;
        std::thread([&] {
            rc = rcMutexTryLock(lock);
            if (rc == 0)
                rcMutexUnlock(lock);
        }).join();
        return rc == 0;
    };
    ASSERT_EQ(rcMutexLock(lock), 0);
    ASSERT_EQ(rcMutexTryLock(lock), 0);
    uint32_t depth = rcMutexLetGo(lock);
    EXPECT_EQ(depth, 2u);
    EXPECT_TRUE(otherTakes());
    uint32_t none = 9;
    std::thread([&] { none = rcMutexLetGo(lock); }).join();
    EXPECT_EQ(none, 0u);
    rcMutexRetake(lock, depth);
    EXPECT_FALSE(otherTakes());
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    EXPECT_FALSE(otherTakes()) << "held once more";
    EXPECT_EQ(rcMutexUnlock(lock), 0);
    EXPECT_TRUE(otherTakes());
    EXPECT_EQ(rcMutexLetGo(lock), 0u);
    rcMutexRelease(&lock);
}

// Threads that find the lock held sleep until it is free and then take
// turns: each one's increments of a plain counter, made holding the lock
// (at times twice, at times let go and taken again), all count.
TEST(RcMutex, ContendingThreadsTakeTurns)
{
    rcMutex *lock = nullptr;
    ASSERT_EQ(rcMutexCreate(&lock), 0);
    constexpr int kThreads = 6, kRounds = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; ++i) {
                ASSERT_EQ(rcMutexLock(lock), 0);
                if ((i + t) % 3 == 0) {
                    ASSERT_EQ(rcMutexLock(lock), 0);
                }
                long seen = counter;
                if (i % 97 == 0) {
                    uint32_t depth = rcMutexLetGo(lock);
                    std::this_thread::yield();
                    rcMutexRetake(lock, depth);
                    seen = counter;
                }
                counter = seen + 1;
                if ((i + t) % 3 == 0) {
                    ASSERT_EQ(rcMutexUnlock(lock), 0);
                }
                ASSERT_EQ(rcMutexUnlock(lock), 0);
            }
        });
    for (auto &t : threads)
        t.join();
    EXPECT_EQ(counter, long{kThreads} * kRounds);
    rcMutexRelease(&lock);
}

// While a thread waits for the server, the parser lock it held is free for
// the others; afterwards it is held as before.
TEST(RcParserLock, LetGoForAWaitLetsOtherThreadsIn)
{
    ASSERT_EQ(rcMutexCreate(rcParserLockVar()), 0);
    auto otherTakes = [] {
        int rc = 0;
        std::thread([&] {
            rc = rcMutexTryLock(*rcParserLockVar());
            if (rc == 0)
                rcMutexUnlock(*rcParserLockVar());
        }).join();
        return rc == 0;
    };
    {
        rcParserLockHold outer;
        rcParserLockHold inner;
        EXPECT_FALSE(otherTakes());
        uint32_t depth = rcParserLockLetGo();
        EXPECT_EQ(depth, 2u);
        EXPECT_TRUE(otherTakes());
        rcParserLockRetake(depth);
        EXPECT_FALSE(otherTakes());
    }
    EXPECT_TRUE(otherTakes());
    EXPECT_EQ(rcParserLockLetGo(), 0u); // not held: nothing to let go
    rcMutexRelease(rcParserLockVar());
}

} // namespace
