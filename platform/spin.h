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
// Used by the client library's LinkWait (netclient) and the emulator's
// transport (qxserver).
#pragma once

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
