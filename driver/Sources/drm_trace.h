// Data-module configuration file, trace log and small shared routines.
//
// Tracing is switched on by "MODE=ON" in section "TRACE" of "C:\ODBCDRVR.INI"
// (read at every session begin; once on it stays on for the process). While
// on, DrmTraceOpen empties and opens "C:\LOG_ODBC.WRI"; every write
// is flushed at once. Both paths map through the platform layer's DriveRoot
// directory.
//
// The module-wide lock guards the data module's shared state: sessions and
// their objects, the id counters, the trace stream. Every Drm* entry point
// holds it for its whole call; the trace writers take it too while a log is
// open (it is re-entrant), so the server-link code may trace outside an entry
// point. With no log open they return at once, without the lock.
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
