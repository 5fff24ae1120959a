// Futex waits and wakes (see futex.h).
#include "platform/futex.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

// The kernel sleeps only while the word equals expected; the result is ignored, so a mismatch or a
// signal simply returns.
void PlatFutexWait(std::atomic<int> &word, int expected)
{
    syscall(SYS_futex, reinterpret_cast<int *>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr,
            nullptr, 0);
}

void PlatFutexWake(std::atomic<int> &word, int count)
{
    syscall(SYS_futex, reinterpret_cast<int *>(&word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr,
            0);
}
