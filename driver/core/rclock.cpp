#include "driver/core/rclock.h"

#include <mutex>
#include <new>

#include "platform/futex.h"

namespace {

// Serialises use counts and the creation and destruction of every rcMutex.
std::mutex &CountGuard()
{
    static std::mutex guard;
    return guard;
}

rcMutex *g_driverLock = nullptr;
rcMutex *g_parserLock = nullptr;

// The holder's count, kept under the lock itself: each thread writes only
// its own id (entering) or none (leaving for the last time), so a thread
// reads its own id in `owner` exactly while it holds the lock.
bool Mine(const rcMutex *m)
{
    return m->owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

bool TryTake(rcMutex *m)
{
    int free = 0;
    return m->state.compare_exchange_strong(free, 1, std::memory_order_acquire);
}

// Takes the lock: one held by another thread is marked as waited on (2)
// before sleeping, so that the holder's unlock wakes a sleeper.
void Take(rcMutex *m)
{
    if (!TryTake(m))
        rcMutexTakeWaiting(m);
}

void Held(rcMutex *m, uint32_t depth)
{
    m->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m->depth = depth;
}

void Free(rcMutex *m)
{
    m->depth = 0;
    m->owner.store(std::thread::id{}, std::memory_order_relaxed);
    if (m->state.exchange(0, std::memory_order_release) == 2)
        rcMutexWakeOne(m);
}

} // namespace

int rcMutexCreate(rcMutex **var)
{
    std::lock_guard<std::mutex> hold(CountGuard());
    if (!*var) {
        *var = new (std::nothrow) rcMutex;
        if (!*var)
            return RC_MUTEX_NO_MEMORY;
    }
    rcMutex *m = *var;
    if (m->useCount != 0) {
        ++m->useCount;
        return 0;
    }
    m->useCount = 1;
    m->initialised.store(1, std::memory_order_release);
    return 0;
}

void rcMutexTakeWaiting(rcMutex *m)
{
    int seen = m->state.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        PlatFutexWait(m->state, 2);
        seen = m->state.exchange(2, std::memory_order_acquire);
    }
}

void rcMutexWakeOne(rcMutex *m) { PlatFutexWake(m->state, 1); }

int rcMutexTryLock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    if (Mine(m)) {
        ++m->depth;
        return 0;
    }
    if (!TryTake(m))
        return RC_MUTEX_BUSY;
    Held(m, 1);
    return 0;
}

uint32_t rcMutexLetGo(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire) || !Mine(m))
        return 0;
    const uint32_t depth = m->depth;
    Free(m);
    return depth;
}

void rcMutexRetake(rcMutex *m, uint32_t depth)
{
    if (!m || depth == 0)
        return;
    Take(m);
    Held(m, depth);
}

int rcMutexRelease(rcMutex **var)
{
    std::lock_guard<std::mutex> hold(CountGuard());
    rcMutex *m = *var;
    if (!m)
        return 0;
    if (m->useCount > 0)
        --m->useCount;
    if (m->useCount == 0) {
        m->initialised.store(0, std::memory_order_release);
        delete m;
        *var = nullptr;
    }
    return 0;
}

uint32_t rcMutexIsInit(const rcMutex *m)
{
    return m ? m->initialised.load(std::memory_order_acquire) : 0;
}

uint16_t rcMutexUseCount(const rcMutex *m)
{
    std::lock_guard<std::mutex> hold(CountGuard());
    return m ? m->useCount : 0;
}

rcMutex **rcDriverLockVar() { return &g_driverLock; }
rcMutex **rcParserLockVar() { return &g_parserLock; }

bool rcDriverLockEnter()
{
    rcMutex *m;
    {
        std::lock_guard<std::mutex> hold(CountGuard());
        m = g_driverLock;
        if (!rcMutexIsInit(m))
            return false;
    }
    rcMutexLock(m);
    return true;
}

void rcDriverLockLeave() { rcMutexUnlock(g_driverLock); }

uint32_t rcParserLockLetGo() { return rcMutexLetGo(g_parserLock); }

void rcParserLockRetake(uint32_t depth) { rcMutexRetake(g_parserLock, depth); }
