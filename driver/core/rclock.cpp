#include "driver/core/rclock.h"

#include <mutex>
#include <new>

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
void Entered(rcMutex *m)
{
    if (m->owner.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
        ++m->depth;
        return;
    }
    m->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m->depth = 1;
}

void Leaving(rcMutex *m)
{
    if (m->depth > 0 && --m->depth == 0)
        m->owner.store(std::thread::id{}, std::memory_order_relaxed);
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

int rcMutexLock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    m->lock.Enter();
    Entered(m);
    return 0;
}

int rcMutexTryLock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    if (!m->lock.TryEnter())
        return RC_MUTEX_BUSY;
    Entered(m);
    return 0;
}

int rcMutexUnlock(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire))
        return RC_MUTEX_NOT_INIT;
    Leaving(m);
    m->lock.Leave();
    return 0;
}

uint32_t rcMutexLetGo(rcMutex *m)
{
    if (!m || !m->initialised.load(std::memory_order_acquire) ||
        m->owner.load(std::memory_order_relaxed) != std::this_thread::get_id())
        return 0;
    const uint32_t depth = m->depth;
    m->depth = 0;
    m->owner.store(std::thread::id{}, std::memory_order_relaxed);
    for (uint32_t i = 0; i < depth; ++i)
        m->lock.Leave();
    return depth;
}

void rcMutexRetake(rcMutex *m, uint32_t depth)
{
    if (!m || depth == 0)
        return;
    for (uint32_t i = 0; i < depth; ++i)
        m->lock.Enter();
    m->owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m->depth = depth;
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
    m->lock.Enter();
    return true;
}

void rcDriverLockLeave()
{
    rcMutex *m = g_driverLock;
    if (m)
        m->lock.Leave();
}

uint32_t rcParserLockLetGo() { return rcMutexLetGo(g_parserLock); }

void rcParserLockRetake(uint32_t depth) { rcMutexRetake(g_parserLock, depth); }
