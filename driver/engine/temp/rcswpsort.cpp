// Sort driver: in-memory sort and the external sort through the sort library.
#include "driver/engine/temp/rcswp.h"

#include "driver/core/rccnv.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/temp/rctmpdense.h"
#include "driver/engine/temp/rctmpkey.h"
#include "driver/engine/temp/rctmpsettle.h"
#include "driver/sort/srtsort.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

// The sort library keeps its state process-wide: one external sort at a
// time, also when no environment (and so no driver-wide lock) exists.
std::mutex gSortLibrary;

const char *keyTypeOf(int16_t storageType)
{
    switch (storageType) {
    case SQL_INTEGER: return "I";
    case SQL_DOUBLE: return "E";
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: return "C";
    case SQL_DATE: return "XDT";
    case SQL_TIME: return "XTM";
    case SQL_TIMESTAMP: return "XTS";
    case RC_SQL_SCALED64: return "XD";
    case RC_SQL_DECIMAL38: return "XBD";
    default: return nullptr;
    }
}

bool cancelled(const TempTable *t) { return rcTmpCancelled(t->owner); }

// The sort leaves out exact copies (rcTmpSetDropCopies), while the library's
// count can tell how many it kept.
bool dropsCopies(const TempTable *t) { return t->dropCopies && t->rowCount < int64_t(UINT32_MAX); }

// The library's XR key: two dense records of the table, by its keys.
int recordCompare(void *table, const unsigned char *a, size_t lenA, const unsigned char *b,
                  size_t lenB)
{
    return rcTmpCompareDense(static_cast<const TempTable *>(table), a, lenA, b, lenB);
}

uint64_t recordPrefix(void *table, const unsigned char *record, size_t length)
{
    return rcTmpDensePrefix(static_cast<const TempTable *>(table), record, length);
}

// Appends a quoted argument: the work directory may hold blanks or "+".
bool appendQuoted(std::string &text, const char *value)
{
    char quote = std::strchr(value, '"') == nullptr ? '"' : '\'';
    if (quote == '\'') {
        if (std::strchr(value, '\'') != nullptr)
            return false;
        text += " APOS";
    }
    text += " W(";
    text += quote;
    text += value;
    text += quote;
    text += ')';
    return true;
}

// A table in memory, sorted: its rows byte for byte the same as the row
// kept before them are left out (rcTmpSetDropCopies).
void dropCopiesInMemory(TempTable *t)
{
    const size_t len = uint32_t(t->rowLength);
    unsigned char *rows = t->rows;
    int64_t kept = t->rowCount > 0 ? 1 : 0;
    for (int64_t i = 1; i < t->rowCount; ++i) {
        const unsigned char *row = rows + size_t(i) * len;
        if (std::memcmp(row, rows + size_t(kept - 1) * len, len) == 0)
            continue;
        if (kept != i)
            std::memcpy(rows + size_t(kept) * len, row, len);
        ++kept;
    }
    if (kept < t->rowCount)
        rcTmpKeepFirst(t, kept);
}

int16_t failSort(TempTable *t)
{
    rcTmpDiscardFile(t);
    rcTrcWriteBlock(t->owner.trace, 2, "rcSwpSortExec", -1);
    return -1;
}

} // namespace

int rcSwpSortCancelled(void *table)
{
    return cancelled(static_cast<const TempTable *>(table)) ? -1 : 0;
}

int16_t rcSwpInternalSort(TempTable *t)
{
    if (t->rowCount < 2 || t->keyCount == 0)
        return 0;
    rcTmpRowsMoved(t);
    // Sort (prefix of the first key, row number) pairs: the prefix decides
    // most comparisons, the full key comparison the rest, and the row number
    // keeps equal keys in the order they were put.
    struct Entry {
        uint64_t prefix;
        uint32_t row;
    };
    const uint32_t len = uint32_t(t->rowLength);
    const unsigned char *rows = t->rows;
    const size_t count = size_t(t->rowCount);
    auto *order = static_cast<Entry *>(rcMemAlloc(sizeof(Entry) * count));
    auto *sorted = static_cast<unsigned char *>(rcMemAlloc(t->capacity));
    if (order == nullptr || sorted == nullptr) {
        rcMemFree(order);
        rcMemFree(sorted);
        return static_cast<int16_t>(rcErrRaise(t->owner.errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    for (size_t i = 0; i < count; ++i)
        order[i] = {rcTmpKeyPrefix(t, rows + i * len), uint32_t(i)};
    std::sort(order, order + count, [t, rows, len](const Entry &a, const Entry &b) {
        if (a.prefix != b.prefix)
            return a.prefix < b.prefix;
        int c = rcTmpCompareRowBytes(t, rows + size_t(a.row) * len, rows + size_t(b.row) * len);
        return c != 0 ? c < 0 : a.row < b.row;
    });
    for (size_t i = 0; i < count; ++i)
        std::memcpy(sorted + i * len, rows + size_t(order[i].row) * len, len);
    rcMemFree(order);
    rcMemFree(t->rows);
    t->rows = sorted;
    return 0;
}

int16_t rcSwpBuildControl(TempTable *t, std::string &text)
{
    if (t->rowLength > RC_SWP_MAX_ROW) {
        rcErrPost(t->owner.errors, RC_ENG_SORT_DATA_ROW_EXCEEDS_65500, nullptr, 0, nullptr);
        return -1;
    }
    for (uint16_t k = 0; k < t->keyCount; ++k)
        if (keyTypeOf(t->keys[k].storageType) == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(t->owner.errors, RC_ENG_UNABLE_SORT_COLUMN_TYPE));
    // One key over the whole dense record (after its length), compared by
    // the table's keys: the records' fields lie at no fixed position.
    text = "S(1,Z,XR,A)";
    // CORE in kilobytes: the owner's limit, raised so that the sort's record
    // buffer holds at least 40 rows.
    uint32_t core = t->owner.limits.sortCoreKb;
    uint32_t rowKb = (uint32_t(t->rowLength) + 1023) / 1024;
    if (core < 40 * (rowKb + 1))
        core = 40 * (rowKb + 1);
    text += " CORE(" + std::to_string(core) + ")";
    text += " F(VS)";
    // A table read for the first row of each run of equal keys: the output
    // keeps one of each group of records equal byte for byte (in a buffer
    // that holds the longest record).
    if (dropsCopies(t)) {
        text += " DUPO(B";
        text += std::to_string(RC_SWP_MAX_ROW + 64);
        text += ')';
    }
    // The work directory is the spill file's own.
    std::string dir = t->spillName;
    dir.erase(dir.rfind('/') + 1);
    if (!appendQuoted(text, dir.c_str())) {
        rcErrPost(t->owner.errors, RC_ENG_ERROR_SORTING_DATA, nullptr, 0, nullptr);
        return -1;
    }
    return 0;
}

void rcSwpMapError(TempTable *t, uint32_t sortError)
{
    uint32_t msg;
    const char *text = nullptr;
    switch (sortError) {
    case 206: msg = RC_ENG_MAXIMUM_NUMBER_SORT_COLUMNS_EXCEEDED; break;
    case 210:
    case 229:
    case 231:
    case 321: msg = RC_ENG_ERROR_WRITING_TEMPORARY_SORT_FILE; break;
    case 219:
    case 240: msg = RC_ENG_OUT_DISK_SPACE_WRITING_TEMPORARY; break;
    case 329: msg = RC_ENG_ERROR_CREATING_TEMPORARY_SORT_FILE; break;
    case 330: msg = RC_ENG_INSUFFICIENT_NUMBER_FILE_HANDLES_SORT; break;
    default:
        msg = RC_ENG_ERROR_SORTING_DATA;
        if (t->rowLength > 30000)
            text = rcUtlLoadString(RC_TXT_MAXIMUM_ROW_LENGTH_EXCEEDED_SORT);
        break;
    }
    rcErrPost(t->owner.errors, msg, nullptr, int32_t(sortError), text);
}

int16_t rcSwpSortExec(TempTable *t)
{
    rcTrcWrite(t->owner.trace, 2, "rcSwpSortExec(%p)", static_cast<void *>(t));
    if (t->failed)
        return -1;
    if (t->nextColumn != 0) {
        rcErrPost(t->owner.errors, RC_MSG_GENERAL_ERROR, nullptr, 0,
                  "The temporary table holds an incomplete row.");
        return -1;
    }
    if (rcTmpSettle(t) != 0 || rcTmpBuildKeys(t) != 0)
        return -1;
    t->reading = true;
    t->currentRow = -1;
    rcTmpRowsMoved(t);
    if (t->spillName == nullptr && !(t->owner.engineOptions & RC_TMP_OPT_NOOPTSORT)) {
        rcTrcPrintf(t->owner.trace, 2, "Performing internal sort...\n");
        if (rcSwpInternalSort(t) != 0)
            return -1;
        if (t->limit > 0 && t->rowCount > t->limit)
            rcTmpKeepFirst(t, t->limit); // a top-n table keeps its first rows
        if (t->dropCopies)
            dropCopiesInMemory(t);
        rcTrcPrintf(t->owner.trace, 2, "Internal sort complete.\n");
        rcTrcWriteBlock(t->owner.trace, 2, "rcSwpSortExec", 0);
        return 0;
    }
    if (t->keyCount == 0 || t->rowCount == 0) {
        // Nothing to order: the rows stay as they are.
        return 0;
    }
    // All rows to the file, which is then closed for the library.
    if (t->pending || t->spillName == nullptr) {
        if (rcTmpSpill(t) != 0)
            return failSort(t);
        t->pending = 0;
    }
    std::string control;
    if (rcSwpBuildControl(t, control) != 0 || rcTmpDenseSortReady(t) != 0)
        return failSort(t);
    // The library opens the file by its name; the table keeps only the name.
    rcFileClose(t->spill, false);
    t->spill = nullptr;
    // Copies left out make the output a file of its own, which then takes
    // the spill file's place.
    const bool copies = dropsCopies(t);
    std::string output = t->spillName;
    if (copies) {
        rcFile *f = nullptr;
        if (rcTmpSpillName(t->owner, rcTmpFileSet(t->owner, &t->ownFiles), &f) != 0)
            return failSort(t);
        output = f->name;
        rcFileClose(f, false);
    }
    rcTrcPrintf(t->owner.trace, 2, "Invoking Mervik sort...\n");
    uint32_t count = 0, err = 0;
    {
        rcDriverLockHold driverLock;
        std::lock_guard<std::mutex> library(gSortLibrary);
        SrtCallbacks cb;
        cb.cancelled = rcSwpSortCancelled;
        cb.recordCompare = recordCompare;
        cb.recordPrefix = recordPrefix;
        cb.context = t;
        srtSetCallbacks(&cb);
        // The spill file exists, so the library takes its whole name even
        // when it holds blanks or "+".
        srtSortFiles(t->spillName, output.c_str(), control.c_str(), &count, &err);
        srtSetCallbacks(nullptr);
    }
    if (copies && (err != 0 || cancelled(t) || rcFileRename(output.c_str(), t->spillName) != 0)) {
        rcFileDelete(output.c_str());
        if (err == 0 && !cancelled(t)) {
            rcErrPost(t->owner.errors, RC_ENG_ERROR_SORTING_DATA, nullptr, 0, nullptr);
            return failSort(t);
        }
    }
    if (cancelled(t) || err == SRT_ERR_CANCELLED) {
        rcTrcPrintf(t->owner.trace, 2, "Mervik sort cancelled (Async)\n");
        rcErrRaise(t->owner.errors, RC_MSG_OPERATION_CANCELLED);
        return failSort(t);
    }
    rcTrcPrintf(t->owner.trace, 2, "Mervik sort complete\n");
    if (err != 0) {
        rcSwpMapError(t, err);
        return failSort(t);
    }
    if (t->rowCount < int64_t(UINT32_MAX) &&
        (copies ? int64_t(count) > t->rowCount : int64_t(count) != t->rowCount)) {
        rcErrPost(t->owner.errors, RC_ENG_ERROR_SORTING_DATA, nullptr, 0, nullptr);
        return failSort(t);
    }
    if (rcFileOpen(rcTmpFileSet(t->owner, &t->ownFiles), &t->spill, t->spillName,
                   RC_FILE_PRIVATE) != RC_FILE_OK) {
        rcErrPost(t->owner.errors, RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE, nullptr, 0, nullptr);
        return failSort(t);
    }
    if (copies && int64_t(count) < t->rowCount) {
        // The copies left out: the file holds fewer, and shorter, records.
        int64_t length = 0;
        if (rcFileSeek(t->spill, 0, 2, &length) != RC_FILE_OK || length < 0) {
            rcErrPost(t->owner.errors, RC_ENG_ERROR_SORTING_DATA, nullptr, 0, nullptr);
            return failSort(t);
        }
        t->rowCount = int64_t(count);
        rcTmpDenseSorted(t, uint64_t(length));
    }
    if (rcTmpRewind(t) != 0)
        return failSort(t);
    rcTrcWriteBlock(t->owner.trace, 2, "rcSwpSortExec", 0);
    return 0;
}
