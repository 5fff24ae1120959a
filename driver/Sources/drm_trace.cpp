/*
 * Writes the driver's trace log and holds the module-wide lock, the outer-lock hooks and the
 * helpers that read the INI-style configuration. DrmReadConfig reads the file under the module
 * lock and sets g_traceOn only when MODE is ON, so it must run before DrmTraceOpen, which opens
 * the log only in that case. Every trace writer reads the atomic g_traceActive first and, with
 * tracing off, returns without taking the lock; with it on, each writer holds the module lock for
 * its whole line through TraceLine. DrmTraceClose and DrmTraceReset clear the file and the flag
 * together.
 */
#include "driver/Sources/drm_trace.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "driver/Sources/drm_values.h"
#include "platform/file.h"
#include "platform/futex.h"
#include "platform/paths.h"

namespace {

bool g_traceOn = false;  // guarded by DrmModuleLock
FILE *g_trace = nullptr; // guarded by DrmModuleLock
// g_trace != nullptr, readable without the lock: every entry point traces,
// and with tracing off the writers return at once without taking the lock.
std::atomic<bool> g_traceActive{false};

// A profile value longer than this is cut to this many characters by DrmReadProfileString.
constexpr size_t kProfileValueMax = 254;

// Strips spaces, tabs, CR and LF from both ends; a string of only these gives an empty one.
std::string Trim(const std::string &s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

} // namespace

// Each pass stores 2 and looks at what was there: 1 or 2 means held, so it sleeps while the state
// stays 2; finding 0 means the lock is now this thread's, left at 2.
void DrmModuleMutex::Wait()
{
    // Marked as waited on (2) before sleeping, so the holder's unlock wakes.
    int seen = state_.exchange(2, std::memory_order_acquire);
    while (seen != 0) {
        PlatFutexWait(state_, 2);
        seen = state_.exchange(2, std::memory_order_acquire);
    }
}

// Wakes at most one sleeper of Wait.
void DrmModuleMutex::Wake() { PlatFutexWake(state_, 1); }

// A function-local static, built on first use; C++ makes that first construction happen once even
// across threads.
DrmModuleMutex &DrmModuleLock()
{
    static DrmModuleMutex lock;
    return lock;
}

namespace {

std::atomic<DrmOuterLetGo> g_outerLetGo{nullptr};
std::atomic<DrmOuterRetake> g_outerRetake{nullptr};

} // namespace

// Retake is stored before letGo, so a thread whose acquire load finds letGo set also finds the
// retake hook set.
void DrmSetOuterLock(DrmOuterLetGo letGo, DrmOuterRetake retake)
{
    g_outerRetake.store(retake);
    g_outerLetGo.store(letGo);
}

// Answers the depth the hook let go of, or 0 with no hook installed.
uint32_t DrmOuterLockLetGo()
{
    DrmOuterLetGo letGo = g_outerLetGo.load(std::memory_order_acquire);
    return letGo ? letGo() : 0;
}

// A depth of 0 means nothing was let go, so nothing is retaken.
void DrmOuterLockRetake(uint32_t depth)
{
    if (depth == 0)
        return;
    if (DrmOuterRetake retake = g_outerRetake.load(std::memory_order_acquire))
        retake(depth);
}

// Only 'a' to 'z' change; every other byte, including non-ASCII ones, passes as it is.
char DrmToUpperAscii(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Equal only when both strings end at the same place: "abc" against "ABCD" stops with *b at 'D',
// so false.
bool DrmStrEqualNoCase(const char *a, const char *b)
{
    for (; *a && *b; ++a, ++b)
        if (DrmToUpperAscii(*a) != DrmToUpperAscii(*b))
            return false;
    return *a == *b;
}

// Lines starting with ';' are skipped; a header without ']' takes the rest of the line as its
// name. Each header resets inSection, so a later section of the same name is searched too, and the
// first matching key wins. Example: "  Mode = On " under "[trace]" gives "On" for section "TRACE",
// key "MODE". A file that cannot be read or a missing key gives an empty string.
std::string DrmReadProfileString(const std::string &path, const char *section, const char *key)
{
    std::ifstream in(path);
    if (!in)
        return {};
    std::string line;
    bool inSection = false;
    while (std::getline(in, line)) {
        std::string t = Trim(line);
        if (t.empty() || t[0] == ';')
            continue;
        if (t[0] == '[') {
            size_t close = t.find(']');
            std::string name =
                t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            inSection = DrmStrEqualNoCase(Trim(name).c_str(), section);
            continue;
        }
        if (!inSection)
            continue;
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            continue;
        if (DrmStrEqualNoCase(Trim(t.substr(0, eq)).c_str(), key)) {
            std::string value = Trim(t.substr(eq + 1));
            if (value.size() > kProfileValueMax)
                value.resize(kProfileValueMax);
            return value;
        }
    }
    return {};
}

// Answers the length of the QXCALL value, or 0 at once when MODE is missing or empty.
int32_t DrmReadConfig()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    std::string path = PlatMapWindowsPath("C:\\ODBCDRVR.INI");
    std::string mode = DrmReadProfileString(path, "TRACE", "MODE");
    if (mode.empty())
        return 0;
    // A MODE other than ON leaves g_traceOn as it was; it does not turn tracing off.
    if (DrmStrEqualNoCase(mode.c_str(), "ON"))
        g_traceOn = true;
    // Read for compatibility with older configuration files; not used.
    (void)DrmReadProfileString(path, "TRACE", "CHARCONVERT");
    std::string last = DrmReadProfileString(path, "TRACE", "QXCALL");
    return static_cast<int32_t>(last.size());
}

bool DrmTraceOpen()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    if (g_traceOn && !g_trace) {
        std::string path = PlatMapWindowsPath("C:\\LOG_ODBC.WRI");
        std::error_code ec;
        // Failure to create the directories is kept in ec and ignored; the open below then fails
        // and the function answers false.
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        g_trace = PlatOpenPrivateFile(path.c_str(), "w+");
        g_traceActive.store(g_trace != nullptr);
    }
    return g_trace != nullptr;
}

void DrmTraceClose()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    if (g_trace) {
        std::fclose(g_trace);
        g_trace = nullptr;
        g_traceActive.store(false);
    }
}

bool DrmTraceIsOpen()
{
    // With the flag off this answers without the lock; otherwise it rechecks g_trace under it.
    if (!DrmTraceActive())
        return false;
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    return g_trace != nullptr;
}

bool DrmTraceActive() { return g_traceActive.load(std::memory_order_relaxed); }

void DrmTraceReset()
{
    std::lock_guard<DrmModuleMutex> hold(DrmModuleLock());
    DrmTraceClose();
    g_traceOn = false;
}

namespace {

// Holds the module lock while one trace line is written. With tracing off it
// takes no lock at all (the entry points call the writers on every call);
// false when there is no log to write to.
class TraceLine {
public:
    // The flag is read once here, so the destructor unlocks exactly when the constructor locked.
    TraceLine() : active_(DrmTraceActive())
    {
        if (active_)
            DrmModuleLock().lock();
    }
    ~TraceLine()
    {
        if (active_)
            DrmModuleLock().unlock();
    }
    TraceLine(const TraceLine &) = delete;
    TraceLine &operator=(const TraceLine &) = delete;
    // g_trace is checked again under the lock: a close may have come between the flag read and the
    // lock.
    explicit operator bool() const { return active_ && g_trace != nullptr; }

private:
    bool active_;
};

// "\nLABEL name\n": the frame that opens an entry point's trace.
void WriteCallFrame(const char *label, const char *name)
{
    TraceLine line;
    if (!line)
        return;
    DrmTraceWrite("\n");
    DrmTraceWrite(label);
    DrmTracePrintf(true, "%s\n", name);
}

} // namespace

void DrmTraceWrite(const char *text, bool flush)
{
    TraceLine line;
    if (!line)
        return;
    std::fputs(text, g_trace);
    if (flush)
        std::fflush(g_trace);
}

void DrmTracePrintf(bool flush, const char *format, ...)
{
    TraceLine line;
    if (!line)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace, format, args);
    va_end(args);
    if (flush)
        std::fflush(g_trace);
}

void DrmTraceCall(const char *name) { WriteCallFrame("CALL: ", name); }

void DrmTraceUnimplemented(const char *name) { WriteCallFrame("UNIMPLEMENTED CALL: ", name); }

void DrmTraceSessionID(uint32_t session)
{
    TraceLine line;
    if (!line)
        return;
    DrmTraceWrite("PARAM: ");
    // The all-ones session is written as the driver-info marker, the rest as a number.
    if (session == 0xFFFFFFFFu) {
        DrmTraceWrite("SessionID -> 0xFFFFFFFF (Driver Info)\n");
    } else {
        DrmTracePrintf(true, "SessionID -> %u", session);
        DrmTraceWrite("\n");
    }
}

void DrmTraceParam(const char *text)
{
    TraceLine line;
    if (!line)
        return;
    DrmTraceWrite("PARAM: ");
    DrmTraceWrite(text);
}

// Unlike DrmTraceWrite and DrmTracePrintf, this always flushes.
void DrmTraceParamf(const char *format, ...)
{
    TraceLine line;
    if (!line)
        return;
    DrmTraceWrite("PARAM: ");
    va_list args;
    va_start(args, format);
    std::vfprintf(g_trace, format, args);
    va_end(args);
    std::fflush(g_trace);
}

void DrmTraceQxCall(const char *name)
{
    TraceLine line;
    if (!line)
        return;
    DrmTraceWrite("QX CALL: ");
    DrmTracePrintf(true, "%s\n", name);
}

// Takes its text and writes nothing.
void DrmLogWrite(const char *) {}

const char *DrmTypeName(uint32_t typeId)
{
    switch (typeId) {
    case kDrmTypeNull: return "(null)";
    case kDrmTypeBit: return "(bit)";
    case kDrmTypeUByte: return "(unsigned byte)";
    case kDrmTypeShort: return "(short)";
    case kDrmTypeLong: return "(long)";
    case kDrmTypeCurrency: return "(currency)";
    case kDrmTypeSingle: return "(IEEE Single)";
    case kDrmTypeDouble: return "(IEEE Double)";
    case kDrmTypeDateTime: return "(date time)";
    case kDrmTypeText: return "(text)";
    case kDrmTypeLongBinary: return "(long binary)";
    case kDrmTypeLongText: return "(long text)";
    case kDrmTypeDate: return "(date)";
    case kDrmTypeTime: return "(time)";
    case kDrmTypeNumeric: return "(numeric)";
    case kDrmTypeVarText: return "(var text)";
    // Any id not listed gets this fallback label.
    default: return "(unkown)";
    }
}

// Ignores all six arguments and answers 0.
int32_t DrmNoOp(void *, void *, void *, void *, void *, void *) { return 0; }
