// Temporary tables: growing the row buffer, the spill file and read windows.
#include "driver/engine/temp/rctmpdense.h"

#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcregistry.h"
#include "driver/core/rcstrings.h"
#include "platform/file.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char *kSpillPrefix = "SWP";

} // namespace

void rcTmpWorkDirectory(const rcTmpOwner &owner, char *buffer, size_t size)
{
    if (size == 0)
        return;
    buffer[0] = '\0';
    if (owner.workDir != nullptr) {
        std::snprintf(buffer, size, "%s", owner.workDir);
    } else {
        char value[256] = "";
        std::string root = rcRegGetIniRoot();
        rcRegGetIniValue(root.c_str(), "ZorviEngineOptions", "TempFileDirectory", "", value,
                         static_cast<int>(sizeof value));
        std::snprintf(buffer, size, "%s", value);
    }
    if (buffer[0] == '\0')
        std::snprintf(buffer, size, "%s", PlatTempDirectory().c_str());
}

int rcTmpSweepOrphans()
{
    // The settings are read by the first call alone.
    static std::atomic<bool> done{false};
    if (done.exchange(true))
        return 0;
    char dir[4096];
    rcTmpWorkDirectory(rcTmpOwner{}, dir, sizeof dir);
    return rcFileSweepOwnedTemps(dir, kSpillPrefix);
}

rcListHolder *rcTmpFileSet(const rcTmpOwner &owner, rcListHolder **own)
{
    if (owner.files != nullptr)
        return owner.files;
    if (*own == nullptr && rcFileSetCreate(own) != 0)
        return nullptr;
    return *own;
}

int16_t rcTmpSpillName(const rcTmpOwner &owner, rcListHolder *set, rcFile **file)
{
    *file = nullptr;
    if (set == nullptr)
        return static_cast<int16_t>(rcErrRaise(owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    char dir[4096];
    rcTmpWorkDirectory(owner, dir, sizeof dir);
    int code = rcFileCreateOwnedTemp(set, file, dir, kSpillPrefix);
    if (code != RC_FILE_OK) {
        // The text first: posting may change the system's error number.
        char text[256];
        rcFileErrorText(code, text, sizeof text, rcUtlGetModule());
        rcErrPost(owner.errors, RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE, nullptr, 0, nullptr);
        rcErrPost(owner.errors, RC_MSG_GENERAL_ERROR, nullptr, 0, text);
        return -1;
    }
    return 0;
}

void rcTmpDiscardFile(TempTable *t)
{
    if (t->spill != nullptr)
        rcFileClose(t->spill, false);
    t->spill = nullptr;
    if (t->spillName != nullptr) {
        rcFileDelete(t->spillName);
        rcMemFree(t->spillName);
        t->spillName = nullptr;
    }
    t->failed = true;
}

// Makes room for the next value slot: grows the buffer up to memoryLimit
// (never below one row), then spills the buffer instead.
int16_t rcTmpGrow(TempTable *t)
{
    const uint32_t slotMax = RC_TMP_INDICATOR + RC_TMP_MAX_VALUE + 8;
    uint32_t limit = t->owner.limits.memoryLimit;
    if (limit < uint32_t(t->rowLength))
        limit = uint32_t(t->rowLength);
    if (t->capacity < limit) {
        // Steps of growStep up to 16 steps (the default limit), then
        // doubling, so that a large limit is reached without quadratic copying.
        uint32_t step = t->owner.limits.growStep;
        uint64_t want =
            t->capacity < 16ull * step ? uint64_t(t->capacity) + step : uint64_t(t->capacity) * 2;
        uint32_t grown = want > limit ? limit : uint32_t(want);
        if (grown > limit || limit - grown < slotMax)
            grown = limit;
        void *p = t->rows;
        if (rcMemRealloc(&p, grown) != 0)
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        t->rows = static_cast<unsigned char *>(p);
        t->capacity = grown;
        if (t->used + slotMax <= t->capacity)
            return 0;
    }
    return rcTmpSpill(t);
}

int16_t rcTmpSpill(TempTable *t)
{
    if (t->failed)
        return -1;
    if (t->spillName == nullptr) {
        rcFile *f;
        if (rcTmpSpillName(t->owner, rcTmpFileSet(t->owner, &t->ownFiles), &f) != 0)
            return -1;
        size_t n = std::strlen(f->name) + 1;
        t->spillName = static_cast<char *>(rcMemAlloc(n));
        if (t->spillName == nullptr) {
            rcFileClose(f, true);
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        }
        std::memcpy(t->spillName, f->name, n);
        t->spill = f;
    }
    if (t->spill == nullptr) {
        // The file was closed for the external sort: reopen it for writing.
        if (rcFileOpen(rcTmpFileSet(t->owner, &t->ownFiles), &t->spill, t->spillName,
                       RC_FILE_READWRITE | RC_FILE_PRIVATE) != RC_FILE_OK) {
            rcErrPost(t->owner.errors, RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE, nullptr, 0, nullptr);
            rcTmpDiscardFile(t);
            return -1;
        }
    }
    // The file takes the buffer's rows as dense records (rctmpdense.h).
    return rcTmpDenseSpill(t);
}

int16_t rcTmpRewind(TempTable *t)
{
    if (t->failed || t->spillName == nullptr)
        return -1;
    if (t->pending) {
        if (rcTmpSpill(t) != 0)
            return -1;
        t->pending = 0;
    }
    rcTmpDenseRestart(t);
    return t->rowCount == 0 || rcTmpDenseRow(t, 0) != nullptr ? 0 : -1;
}
