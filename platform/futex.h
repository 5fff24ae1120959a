// Sleeping on a word of memory until another thread of the process changes it
// (Linux futexes, private to the process).
//
// A lock built on one atomic int takes and frees it with atomic operations
// alone; only a thread that finds it held sleeps here, and only an unlock
// that finds sleepers wakes one. PlatFutexWait sleeps only while the word
// still holds `expected` (checked by the kernel as it goes to sleep, so a
// wake between the caller's look and the sleep is not lost); it also returns
// on a spurious wake-up or a signal, so the caller looks at the word again.
#pragma once

#include <atomic>

static_assert(sizeof(std::atomic<int>) == sizeof(int) && std::atomic<int>::is_always_lock_free,
              "a futex word is waited on as a plain int");

void PlatFutexWait(std::atomic<int> &word, int expected);
// Wakes up to `count` threads asleep on `word`.
void PlatFutexWake(std::atomic<int> &word, int count);
