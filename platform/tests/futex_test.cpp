// Futex waits and wakes: a wait on a word that no longer holds the expected
// value returns at once, and a sleeper is woken by a wake after the word
// changed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/futex.h"

namespace {

TEST(PlatFutex, WaitReturnsAtOnceWhenTheWordDiffers)
{
    std::atomic<int> word{1};
    const auto start = std::chrono::steady_clock::now();
    PlatFutexWait(word, 2); // would sleep for ever if it ignored the value
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(PlatFutex, WakeEndsTheSleepOfAWaiter)
{
    std::atomic<int> word{0};
    std::atomic<bool> asleep{false};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        asleep.store(true);
        while (word.load() == 0)
            PlatFutexWait(word, 0);
        done.store(true);
    });
    while (!asleep.load())
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(done.load()) << "the waiter slept while the word held the expected value";
    word.store(1);
    PlatFutexWake(word, 1);
    waiter.join();
    EXPECT_TRUE(done.load());
}

TEST(PlatFutex, WakeWithNoSleeperIsHarmless)
{
    std::atomic<int> word{0};
    PlatFutexWake(word, 1);
    PlatFutexWake(word, 8);
    EXPECT_EQ(word.load(), 0);
}

} // namespace
