// Locks of the driver: reference-counted recursive locks (rcMutex).
//
// An rcMutex is reached through a pointer variable that is null until the first
// rcMutexCreate and null again after the last rcMutexRelease. Legal order:
//   rcMutexCreate(&var)     first call makes the lock; later calls add a use
//   rcMutexIsInit(var)      callers test this before locking (var must not be null)
//   rcMutexLock(var) ... rcMutexUnlock(var)   recursive for the owning thread
//   rcMutexTryLock(var)     as rcMutexLock when the lock is free or the caller's;
//                           RC_MUTEX_BUSY (nothing held) when another thread has it
//   rcMutexRelease(&var)    drops a use; the last one destroys it and nulls var
// Creating and releasing through the same variable from several threads is safe:
// one process-wide guard serialises the use counts.
//
// The driver's process-wide locks:
//   driver-wide lock  one use per environment (rcInitDriverGlobals / rcPoolFreeAll, rcmem.h);
//                     serialises pools, the locked list sort and search, and the
//                     engine's own sections. Re-entered by its owner.
//   parser lock       one use per environment; held while a statement is prepared
//                     and planned, a query opens, a data change or a view
//                     definition runs, a catalog function's statement is built
//                     (the locking rule: driver/odbc/rcentry.h); let go while a
//                     request waits for the server (rcParserLockLetGo).
//   pool guard        inside rcPoolFreeAll only; taken before the driver-wide lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

enum : int {
    RC_MUTEX_NO_MEMORY = -11,
    RC_MUTEX_NOT_INIT = -18,
    RC_MUTEX_BUSY = -19,
};

// Taking a free lock costs one atomic compare-exchange and letting it go one
// exchange (every ODBC call takes its connection's): `state` is 0 when free,
// 1 when held, 2 when held with threads asleep on it, woken through a futex
// by the last unlock.
struct rcMutex {
    std::atomic<int> state{0};
    uint16_t useCount = 0;
    std::atomic<uint32_t> initialised{0};
    // The holding thread and how many times it holds the lock (read only by
    // the holder, for rcMutexLetGo).
    std::atomic<std::thread::id> owner{};
    uint32_t depth = 0;
};

int rcMutexCreate(rcMutex **var);
inline int rcMutexLock(rcMutex *m);
int rcMutexTryLock(rcMutex *m);
inline int rcMutexUnlock(rcMutex *m);
int rcMutexRelease(rcMutex **var);
uint32_t rcMutexIsInit(const rcMutex *m);
// The number of uses (0 for null).
uint16_t rcMutexUseCount(const rcMutex *m);
// Lets the lock go whatever the number of times this thread holds it: that
// number, to give back to rcMutexRetake; 0 (nothing done) when this thread
// does not hold it.
uint32_t rcMutexLetGo(rcMutex *m);
// Takes the lock again as many times as rcMutexLetGo let it go.
void rcMutexRetake(rcMutex *m, uint32_t depth);

// The waits of a lock another thread holds: the taker sleeps until it is
// free; the last unlock wakes a sleeper.
void rcMutexTakeWaiting(rcMutex *m);
void rcMutexWakeOne(rcMutex *m);

// Inline: every ODBC call takes and lets go its connection's lock.
inline int rcMutexLock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    const std::thread::id self = std::this_thread::get_id();
    if (m->owner.load(std::memory_order_relaxed) == self) {
        ++m->depth;
        return 0;
    }
    int free = 0;
    if (!m->state.compare_exchange_strong(free, 1, std::memory_order_acquire))
        rcMutexTakeWaiting(m);
    m->owner.store(self, std::memory_order_relaxed);
    m->depth = 1;
    return 0;
}

inline int rcMutexUnlock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    if (m->owner.load(std::memory_order_relaxed) != std::this_thread::get_id() ||
        --m->depth != 0)
        return 0;
    m->owner.store(std::thread::id{}, std::memory_order_relaxed);
    if (m->state.exchange(0, std::memory_order_release) == 2)
        rcMutexWakeOne(m);
    return 0;
}

// The driver-wide and parser lock variables (null while no environment exists).
rcMutex **rcDriverLockVar();
rcMutex **rcParserLockVar();

// The parser lock let go by a thread that waits for the server, and taken
// again (rcMutexLetGo and rcMutexRetake on it; 0 when not held). A statement
// that waits for its reply keeps no process-wide lock meanwhile, so that the
// other connections' statements go on and their reply times, cancels and
// lost links answer on time. Between its requests a statement works on its
// own and its connection's records, which the connection's lock keeps to
// this thread; the engine's shared state has locks of its own (the
// driver-wide lock, taken innermost) that no wait holds.
uint32_t rcParserLockLetGo();
void rcParserLockRetake(uint32_t depth);

// Enters the driver-wide lock when it exists; answers false (nothing held)
// when there is no environment.
bool rcDriverLockEnter();
void rcDriverLockLeave();

// Holds the driver-wide lock for a scope when it exists; held() tells whether.
class rcDriverLockHold {
public:
    rcDriverLockHold() : held_(rcDriverLockEnter()) {}
    ~rcDriverLockHold()
    {
        if (held_)
            rcDriverLockLeave();
    }
    rcDriverLockHold(const rcDriverLockHold &) = delete;
    rcDriverLockHold &operator=(const rcDriverLockHold &) = delete;
    bool held() const { return held_; }

private:
    bool held_;
};

// Holds the parser lock for a scope when it exists (statement preparation
// and the stored views are read under it); without an environment nothing is held.
class rcParserLockHold {
public:
    rcParserLockHold() : m_(*rcParserLockVar())
    {
        if (m_ != nullptr && rcMutexIsInit(m_))
            rcMutexLock(m_);
        else
            m_ = nullptr;
    }
    ~rcParserLockHold()
    {
        if (m_ != nullptr)
            rcMutexUnlock(m_);
    }
    rcParserLockHold(const rcParserLockHold &) = delete;
    rcParserLockHold &operator=(const rcParserLockHold &) = delete;

private:
    rcMutex *m_;
};
