// The spin policy of waiting threads: how long a wait looks before it
// sleeps, decided from the waits it saw (no timing here: the observations
// are given).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/spin.h"

namespace {

constexpr uint32_t kMax = 300;

PlatSpinObservation Waited(uint32_t micros, uint32_t budget = 100)
{
    PlatSpinObservation o;
    o.budgetMicros = budget;
    o.waitedMicros = micros;
    return o;
}

TEST(PlatSpinPolicy, SpinsAsLongAsRecentWaitsTook)
{
    struct Case {
        const char *what;
        std::function<void(PlatSpinPolicy &)> history;
        uint32_t low, high; // the budget after it
    };
    const Case cases[] = {
        {"nothing seen yet: the longest spin", [](PlatSpinPolicy &) {}, kMax, kMax},
        {"waits of 15 us: half as long again",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 60; ++i)
                 p.Record(Waited(15));
         },
         32, 32},
        {"a wait long now and then: the spin covers it for a while",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 60; ++i)
                 p.Record(Waited(15));
             p.Record(Waited(100));
             for (int i = 0; i < 5; ++i)
                 p.Record(Waited(15));
         },
         110, 140},
        {"waits of 1 us: the shortest spin",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 80; ++i)
                 p.Record(Waited(1));
         },
         PlatSpinPolicy::kMinMicros, PlatSpinPolicy::kMinMicros},
        {"waits of 200 us: the longest spin",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 40; ++i)
                 p.Record(Waited(200));
         },
         kMax, kMax},
        {"one wait in ten far off: still pays",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 100; ++i)
                 p.Record(Waited(i % 10 == 0 ? 20000 : 15));
         },
         32, 32},
        {"waits far off: no spin",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 12; ++i)
                 p.Record(Waited(5000));
         },
         0, 0},
        {"the wait gave up: no spin",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 12; ++i) {
                 PlatSpinObservation o = Waited(20);
                 o.arrived = false;
                 p.Record(o);
             }
         },
         0, 0},
        {"quick again after far off: spins again",
         [](PlatSpinPolicy &p) {
             for (int i = 0; i < 12; ++i)
                 p.Record(Waited(5000));
             for (int i = 0; i < 40; ++i)
                 p.Record(Waited(50, 0)); // seen while sleeping
         },
         85, 85},
        {"a spin lost its CPU: no spin",
         [](PlatSpinPolicy &p) {
             PlatSpinObservation o = Waited(15);
             o.preempted = true;
             p.Record(o);
             for (uint32_t i = 1; i < PlatSpinPolicy::kLoadedWaits; ++i)
                 p.Record(Waited(15, 0));
         },
         0, 0},
        {"and spins again some waits later",
         [](PlatSpinPolicy &p) {
             PlatSpinObservation o = Waited(15);
             o.preempted = true;
             p.Record(o);
             for (uint32_t i = 0; i < PlatSpinPolicy::kLoadedWaits + 20; ++i)
                 p.Record(Waited(15, 0));
         },
         32, 32},
        {"more runnable threads than CPUs: no spin", [](PlatSpinPolicy &p) { p.NoteLoad(9, 8); }, 0,
         0},
        {"as many as CPUs: spins",
         [](PlatSpinPolicy &p) {
             p.NoteLoad(9, 8);
             p.NoteLoad(8, 8);
         },
         kMax, kMax},
    };
    for (const Case &c : cases) {
        PlatSpinPolicy p(kMax);
        c.history(p);
        EXPECT_GE(p.Budget(), c.low) << c.what;
        EXPECT_LE(p.Budget(), c.high) << c.what;
    }
}

TEST(PlatSpinPolicy, LooksAgainNowAndThenWhileSpinningDoesNotPay)
{
    PlatSpinPolicy p(kMax);
    for (int i = 0; i < 12; ++i)
        p.Record(Waited(5000));
    // Waits without spinning, then one spin in full; it found nothing, so
    // the next waits sleep again.
    std::vector<uint32_t> budgets;
    for (uint32_t i = 0; i < 2 * PlatSpinPolicy::kProbeEvery + 2; ++i) {
        budgets.push_back(p.Budget());
        p.Record(Waited(5000, budgets.back()));
    }
    for (size_t i = 0; i < budgets.size(); ++i)
        EXPECT_EQ(budgets[i],
                  i % (PlatSpinPolicy::kProbeEvery + 1) == PlatSpinPolicy::kProbeEvery ? kMax : 0u)
            << i;
}

TEST(PlatSpinPolicy, StaysWithinItsLongestSpin)
{
    PlatSpinPolicy none(0);
    EXPECT_EQ(none.Budget(), 0u);
    PlatSpinPolicy small(10);
    EXPECT_EQ(small.Budget(), 10u);
    for (int i = 0; i < 40; ++i)
        small.Record(Waited(1));
    EXPECT_EQ(small.Budget(), 10u);
}

// One wait: looks while the spin lasts, then sleeps once if nothing came;
// a look's error ends the wait without a sleep. (A spin may end early when
// the machine is busy, so only the first look is sure to come.)
TEST(PlatSpinWaiter, LooksWhileItSpinsThenSleepsOnce)
{
    struct Case {
        const char *what;
        int32_t fixed;    // the spin asked for
        int readyAtLook;  // the look (from 1) that finds an event; 0 never
        int lookAnswer;   // what that look answers
        int sleepAnswer;
        int answer;
        bool slept;
    };
    const Case cases[] = {
        {"an event at the first look", 1000000, 1, 1, 7, 1, false},
        {"no spin: sleeps at once", 0, 1, 1, 2, 2, true},
        {"nothing in the spin: sleeps", 2000, 0, 0, 1, 1, true},
        {"nothing at all", 2000, 0, 0, 0, 0, true},
        {"a look fails", 1000000, 1, -1, 5, -1, false},
    };
    for (const Case &c : cases) {
        PlatSpinWaiter w(kMax);
        int looks = 0;
        bool slept = false;
        int n = w.Wait(
            c.fixed,
            [&] {
                ++looks;
                return looks == c.readyAtLook ? c.lookAnswer : 0;
            },
            [&] {
                slept = true;
                return c.sleepAnswer;
            });
        EXPECT_EQ(n, c.answer) << c.what;
        EXPECT_EQ(slept, c.slept) << c.what;
        if (c.fixed == 0) {
            EXPECT_EQ(looks, 0) << c.what;
        } else if (c.readyAtLook != 0) {
            EXPECT_EQ(looks, c.readyAtLook) << c.what;
        }
    }
}

// Waits that gave up teach the policy not to spin (the fixed spin above it
// is still recorded).
TEST(PlatSpinWaiter, RecordsWhatItsWaitsShowed)
{
    PlatSpinWaiter w(kMax);
    EXPECT_EQ(w.Policy().Budget(), kMax);
    for (int i = 0; i < 12; ++i)
        w.Wait(0, [] { return 0; }, [] { return 0; });
    EXPECT_EQ(w.Policy().Budget(), 0u);
}

} // namespace
