// The spin policy of waiting threads (see spin.h).
#include "platform/spin.h"

#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

uint32_t PlatSpinPolicy::Budget() const
{
    // A zero longest spin, a busy machine at the last look, or a lost CPU within the last
    // kLoadedWaits waits each mean sleeping at once.
    if (max_ == 0 || busy_ || preempted_ > 0)
        return 0;
    // hits_ counts in 256ths, so below 64 fewer than a quarter of recent waits were hits. In that
    // case only the wait after kProbeEvery non-spinning ones spins, and it spins in full.
    if (hits_ < 64)
        return sinceSpin_ >= kProbeEvery ? max_ : 0;
    // With longest_ at 15 the budget is 15 + 7 + 10 = 32. The low bound is capped at max_ so it
    // never exceeds the high bound that std::clamp requires.
    return std::clamp(longest_ + longest_ / 2 + kSlackMicros, std::min(kMinMicros, max_), max_);
}

void PlatSpinPolicy::Record(const PlatSpinObservation &o)
{
    if (o.preempted)
        preempted_ = kLoadedWaits;
    else if (preempted_ > 0)
        --preempted_;
    bool hit = o.arrived && o.waitedMicros <= max_;
    // Each wait keeps 7/8 of the count and a hit adds 32, so a run of hits settles at 256.
    hits_ = hits_ - hits_ / 8 + (hit ? 32 : 0);
    longest_ -= (longest_ + 15) / 16;
    if (hit)
        longest_ = std::max(longest_, o.waitedMicros);
    sinceSpin_ = o.budgetMicros > 0 ? 0 : sinceSpin_ + 1;
}

uint32_t PlatOnlineCpus()
{
    static const uint32_t cpus = [] {
        long c = ::sysconf(_SC_NPROCESSORS_ONLN);
        return c > 0 ? uint32_t(c) : 1u;
    }();
    return cpus;
}

bool PlatRunnableThreads(uint32_t &runnable)
{
    // "0.52 0.58 0.59 3/456 12345": the fourth field is runnable/total.
    int fd = ::open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    buf[n] = 0;
    unsigned r = 0, total = 0;
    double a = 0, b = 0, c = 0;
    if (std::sscanf(buf, "%lf %lf %lf %u/%u", &a, &b, &c, &r, &total) != 5)
        return false;
    runnable = r;
    return true;
}
