// Data-module configuration file, trace log and small shared routines.
//
// Tracing is switched on by "MODE=ON" in section "TRACE" of "C:\ODBCDRVR.INI"
// (read at every session begin; once on it stays on for the process). While
// on, DrmTraceOpen empties and opens "C:\LOG_ODBC.WRI"; every write
// is flushed at once. Both paths map through the platform layer's DriveRoot
// directory.
//
// The module-wide lock guards the data module's shared state: the driver
// object's session list and its last-found session, the session id counter,
// the component registry of the server links and their connection lists,
// and the trace stream. Every Drm* entry point holds it for its call; the
// trace writers take it too while a log is open (it is re-entrant), so the
// server-link code may trace outside an entry point. With no log open they
// return at once, without the lock.
//
// It is let go while a request waits for the server (DrmModuleAway, around
// every DrmQx* call that makes a request): a connection that waits for a
// stopped server must not hold up the other connections of the process,
// whose reply times, cancels and lost links must answer on time. What the
// waiting call keeps using across the wait is its own session's: the
// session, its databases and cursors and their record blocks, and its
// netclient connection. A session is only ever used by the calls of its one
// engine connection, which take turns on that connection's lock, so nothing
// else touches them meanwhile; the shared state above is read again under
// the lock when the wait is over. The read-ahead and held-back changes keep
// their own lock (drm_qx_ahead.cpp, drm_qx_deferred.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include <pthread.h>

// The module-wide lock: re-entrant for the thread that holds it (an entry
// point may reach another). A scan takes it once a row, so taking it when
// it is free costs one atomic exchange: a word that is 0 when free, 1 when
// held, 2 when held with threads asleep on it (woken through a futex by the
// last unlock).
class DrmModuleMutex {
public:
    void lock()
    {
        if (try_lock())
            return;
        Wait();
        owner_.store(pthread_self(), std::memory_order_relaxed);
        depth_ = 1;
    }
    bool try_lock()
    {
        const pthread_t self = pthread_self();
        if (owner_.load(std::memory_order_relaxed) == self) {
            ++depth_;
            return true;
        }
        int free = 0;
        if (!state_.compare_exchange_strong(free, 1, std::memory_order_acquire))
            return false;
        owner_.store(self, std::memory_order_relaxed);
        depth_ = 1;
        return true;
    }
    void unlock()
    {
        if (--depth_ != 0)
            return;
        owner_.store(pthread_t{}, std::memory_order_relaxed);
        if (state_.exchange(0, std::memory_order_release) == 2)
            Wake();
    }
    // Lets the lock go whatever the depth this thread holds it at: the depth
    // to give back to Retake, 0 when this thread does not hold it.
    uint32_t LetGo()
    {
        if (owner_.load(std::memory_order_relaxed) != pthread_self())
            return 0;
        const uint32_t depth = depth_;
        depth_ = 1;
        unlock();
        return depth;
    }
    // Takes the lock again at the depth LetGo gave (nothing for 0).
    void Retake(uint32_t depth)
    {
        if (depth == 0)
            return;
        lock();
        depth_ = depth;
    }

private:
    void Wait();
    void Wake();
    // Each thread writes only its own id (taking the lock) or none (letting
    // it go), so a thread reads its own id here exactly while it holds the
    // lock; depth_ is touched by the holder alone.
    std::atomic<int> state_{0};
    std::atomic<pthread_t> owner_{};
    uint32_t depth_ = 0;
};

DrmModuleMutex &DrmModuleLock();

// The caller's own lock that a thread waiting for the server lets go with
// the module lock: the data module inside the driver sets the engine's
// parser lock here (drm_entry.cpp); the setup library sets none. letGo
// answers what retake takes back (0: nothing was let go).
using DrmOuterLetGo = uint32_t (*)();
using DrmOuterRetake = void (*)(uint32_t);
void DrmSetOuterLock(DrmOuterLetGo letGo, DrmOuterRetake retake);
uint32_t DrmOuterLockLetGo();
void DrmOuterLockRetake(uint32_t depth);

// For a scope that waits for the server: the module lock and the outer lock,
// when this thread holds them, let go at the start and taken again at the
// end (see above). The outer lock is taken again first: everywhere it is
// taken before the module lock.
class DrmModuleAway {
public:
    DrmModuleAway() : outer_(DrmOuterLockLetGo()), module_(DrmModuleLock().LetGo()) {}
    ~DrmModuleAway()
    {
        DrmOuterLockRetake(outer_);
        DrmModuleLock().Retake(module_);
    }
    DrmModuleAway(const DrmModuleAway &) = delete;
    DrmModuleAway &operator=(const DrmModuleAway &) = delete;

private:
    uint32_t outer_;
    uint32_t module_;
};

// Reads the configuration file; the character count of the last read, or 0.
int32_t DrmReadConfig();
// Opens the trace log when tracing is on and no log is open; whether open.
bool DrmTraceOpen();
void DrmTraceClose();
bool DrmTraceIsOpen();
// The same without taking the lock (a hint for hot paths).
bool DrmTraceActive();
// Forces tracing off and closes the log (tests start from a known state).
void DrmTraceReset();

// Writers; each does nothing when the log is closed.
void DrmTraceWrite(const char *text, bool flush = true);
void DrmTracePrintf(bool flush, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "\n", "CALL: ", name and "\n", each flushed.
void DrmTraceCall(const char *name);
// "\n", "UNIMPLEMENTED CALL: ", name and "\n", each flushed.
void DrmTraceUnimplemented(const char *name);
// "PARAM: " then "SessionID -> ..." for a session id or the driver (0xFFFFFFFF).
void DrmTraceSessionID(uint32_t session);
// "PARAM: " then the text, each flushed.
void DrmTraceParam(const char *text);
void DrmTraceParamf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// "QX CALL: " and the request's name, for every netclient request made.
void DrmTraceQxCall(const char *name);

// Notices that have no log of their own; they are dropped.
void DrmLogWrite(const char *text);

const char *DrmTypeName(uint32_t typeId);
char DrmToUpperAscii(char c);
bool DrmStrEqualNoCase(const char *a, const char *b);

// The parse hook: the data module takes no statement.
int32_t DrmNoOp(void *, void *, void *, void *, void *, void *);

// Reads one key of a private profile file (sections and keys match ignoring
// ASCII case); at most 254 characters; empty when absent.
std::string DrmReadProfileString(const std::string &path, const char *section, const char *key);
