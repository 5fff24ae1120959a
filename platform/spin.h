// How long a thread waiting for its socket looks before it sleeps.
//
// A reply (the client) or the next request (the server) usually comes within
// microseconds on loopback, and a thread put to sleep wakes up slowly on an
// idle (virtual) CPU, so a waiter polls its sockets for a while without
// sleeping. That pays only while it holds: when the event is far off the CPU
// is burnt for nothing, and on a loaded machine a spinning thread holds a CPU
// the other side needs and loses the quick wake-up of a sleeping one.
//
// PlatSpinPolicy decides from what the last waits showed (the caller measures
// them; the decision is a function of those observations only):
//   - no spin while the machine is loaded: more runnable threads than CPUs
//     at the last look (NoteLoad), or a spin that lost its CPU (a gap of
//     kPreemptedMicros between two looks) within the last kLoadedWaits waits;
//   - no spin while fewer than a quarter of the recent waits ended within
//     the longest spin, except that every kProbeEvery-th wait spins in full
//     to look again;
//   - otherwise half as long again as the longest recent wait (a wait
//     counts less and less over the next waits, by 1/16 each) plus
//     kSlackMicros, at least kMinMicros and at most the longest spin.
// PlatSpinWaiter runs one wait by that policy; the client library's LinkWait
// (netclient) and the emulator's transport (qxserver) wait through it.
#pragma once

#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

struct PlatSpinObservation {
    uint32_t budgetMicros = 0; // how long the wait was ready to spin
    uint32_t waitedMicros = 0; // from its start to the event, or to giving up
    bool arrived = true;       // false: the wait gave up without an event
    bool preempted = false;    // the spin lost its CPU for a while
};

class PlatSpinPolicy {
public:
    static constexpr uint32_t kMinMicros = 20;
    static constexpr uint32_t kSlackMicros = 10;
    static constexpr uint32_t kPreemptedMicros = 100;
    static constexpr uint32_t kLoadedWaits = 64;
    static constexpr uint32_t kProbeEvery = 32;

    // `maxMicros`: the longest spin.
    explicit PlatSpinPolicy(uint32_t maxMicros) : max_(maxMicros), longest_(maxMicros) {}

    // How long the next wait spins (0: it sleeps at once).
    uint32_t Budget() const;
    void Record(const PlatSpinObservation &o);
    // The machine as last seen: threads ready to run, CPUs.
    void NoteLoad(uint32_t runnable, uint32_t cpus) { busy_ = cpus > 0 && runnable > cpus; }

private:
    uint32_t max_;
    uint32_t longest_;       // longest recent wait within max_ (fades by 1/16 a wait)
    uint32_t hits_ = 256;    // share of recent waits within max_, in 256ths (1/8)
    uint32_t preempted_ = 0; // waits left without spinning after a lost CPU
    uint32_t sinceSpin_ = 0; // waits since the last one that spun
    bool busy_ = false;
};

// Threads ready to run on the machine now (/proc/loadavg); false when it
// cannot be read.
bool PlatRunnableThreads(uint32_t &runnable);

// CPUs online (at least 1), read once.
uint32_t PlatOnlineCpus();

// One waiter's spin-then-sleep waits: each looks without sleeping for as long
// as the policy says it pays (or a fixed time), yielding the CPU between two
// looks; a look that comes late means the CPU went to another thread, and the
// spin ends. Then, if nothing came, it sleeps once. The machine's load is
// looked at every 20 ms at most, while the policy decides.
class PlatSpinWaiter {
public:
    explicit PlatSpinWaiter(uint32_t maxMicros) : policy_(maxMicros) {}

    // `look()` checks without sleeping (> 0 events, 0 none, < 0 an error);
    // `sleep()` waits for them (same answers). `fixedMicros` >= 0 spins that
    // long instead of as the policy says. Returns the answer that ended the
    // wait, and records what it showed.
    template <typename Look, typename Sleep>
    int Wait(int32_t fixedMicros, Look &&look, Sleep &&sleep)
    {
        using Clock = std::chrono::steady_clock;
        const auto start = Clock::now();
        if (fixedMicros < 0 && start - lastLoadLook_ >= std::chrono::milliseconds(20)) {
            lastLoadLook_ = start;
            uint32_t runnable = 0;
            if (PlatRunnableThreads(runnable))
                policy_.NoteLoad(runnable, PlatOnlineCpus());
        }
        PlatSpinObservation o;
        o.budgetMicros = fixedMicros >= 0 ? uint32_t(fixedMicros) : policy_.Budget();
        int n = 0;
        if (o.budgetMicros > 0) {
            const auto until = start + std::chrono::microseconds(o.budgetMicros);
            auto last = start;
            while ((n = look()) == 0) {
                const auto now = Clock::now();
                if (now - last >= std::chrono::microseconds(PlatSpinPolicy::kPreemptedMicros))
                    o.preempted = true;
                if (o.preempted || now >= until)
                    break;
                last = now;
                sched_yield();
            }
        }
        if (n == 0)
            n = sleep();
        o.arrived = n > 0;
        o.waitedMicros = uint32_t(std::min<int64_t>(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count(),
            INT32_MAX));
        policy_.Record(o);
        return n;
    }

    const PlatSpinPolicy &Policy() const { return policy_; }

private:
    PlatSpinPolicy policy_;
    std::chrono::steady_clock::time_point lastLoadLook_{};
};
