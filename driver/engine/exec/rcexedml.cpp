// Execution of INSERT, UPDATE and DELETE (see rcexedml.h).
#include "driver/engine/exec/rcexedml.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexedml_int.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"
#include "platform/strings.h"

namespace {

// Data-module codes the execution tells apart.
constexpr int32_t kDrmCodeTruncated = 5003;     // a value was cut by the data module
constexpr int32_t kDrmCodeNotNullable = -1504;  // NULL for a column that takes none
constexpr int32_t kDrmCodeTooLong = -1047;      // a text longer than its field
constexpr int32_t kDrmCodeDuplicateKey = -1403; // a value a unique index holds already

// Results of one row's change.
constexpr int16_t ROW_DONE = 0;
constexpr int16_t ROW_WARNED = 1;
constexpr int16_t ROW_FAILED = -1;
constexpr int16_t ROW_FATAL = -2;

// New records of INSERT ... SELECT held before they are sent together.
constexpr size_t kRowsTogether = 1024;

// Posts msgId with the text textId formatted with arg; returns -1.
int16_t PostText(rcPlnStmt *stmt, uint32_t msgId, uint32_t textId, const char *arg,
                 int32_t native = 0)
{
    const char *format = rcResFind(textId);
    std::string text;
    if (format != nullptr) {
        int n = std::snprintf(nullptr, 0, format, arg);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::snprintf(text.data(), text.size() + 1, format, arg);
    }
    rcErrPost(stmt->errors, msgId, nullptr, native, text.empty() ? nullptr : text.c_str());
    return -1;
}

bool Grow(rcPlnStmt *stmt, rcExeDml *d, size_t size)
{
    if (d->buffer.size() >= size)
        return true;
    try {
        d->buffer.resize(std::max(size, d->buffer.size() * 2));
    } catch (const std::bad_alloc &) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return false;
    }
    return true;
}

// Maps a failed TamSetColumn or TamUpdateRecord code: ROW_FAILED or ROW_FATAL
// with the message posted, ROW_WARNED for the data module's truncation.
int16_t PostWriteCode(rcPlnStmt *stmt, const rcTblColumn *col, int32_t code)
{
    if (code == kDrmCodeTruncated) {
        rcErrPost(stmt->errors, RC_MSG_DATA_TRUNCATED, nullptr, code, nullptr);
        return ROW_WARNED;
    }
    if (code > 0)
        return ROW_DONE; // other positive codes are information only
    if (code == kDrmCodeNotNullable && col != nullptr)
        PostText(stmt, RC_MSG_INTEGRITY_CONSTRAINT_VIOLATION, RC_TXT_COLUMN_NOT_NULLABLE,
                 col->name.c_str(), code);
    else if (code == kDrmCodeNotNullable || code == kDrmCodeDuplicateKey)
        // Refused when the record was written: a constraint of the table.
        rcErrPost(stmt->errors, RC_MSG_INTEGRITY_CONSTRAINT_VIOLATION, nullptr, code, nullptr);
    else if (code == kDrmCodeTooLong && col != nullptr && rcCnvIsCharType(col->type.sqlType))
        PostText(stmt, RC_MSG_CHARACTER_DATA_RIGHT_TRUNCATION,
                 RC_TXT_STRING_EXCEEDS_COLUMN_LENGTH_DATA, nullptr, code);
    else
        rcPlnPostDrm(stmt, code);
    return rcExeDmlFatal(code) ? ROW_FATAL : ROW_FAILED;
}

// The value of slot for the current row (0: the keyword NULL); texts stay
// valid until the next evaluation.
int16_t EvalSlot(rcPlnStmt *stmt, rcExpSlot slot, rcExpValue *v)
{
    *v = rcExpValue();
    if (slot == 0) {
        v->isNull = 1;
        return ROW_DONE;
    }
    return rcExpEvalValue(&stmt->env, slot, v) < 0 ? ROW_FAILED : ROW_DONE;
}

// Writes v into column col of the record being built on handle h.
int16_t SetValue(rcPlnStmt *stmt, rcExeDml *d, TamTableHandle *h, const rcTblColumn *col,
                 const rcExpValue &v)
{
    int16_t type = col->type.sqlType;
    if (v.isNull) {
        if ((col->type.flags & RC_SEM_NULLABLE) == 0)
            return PostWriteCode(stmt, col, kDrmCodeNotNullable);
        int32_t rc = TamSetColumn(stmt->session, h, col->number, nullptr, 0, 0, type, 1);
        return rc == 0 ? ROW_DONE : PostWriteCode(stmt, col, rc);
    }
    int16_t result = ROW_DONE;
    bool charColumn = rcCnvIsCharType(type);
    bool binaryColumn = rcCnvIsBinaryType(type);
    bool longColumn = type == SQL_LONGVARCHAR || type == SQL_LONGVARBINARY;
    uint32_t length = 0;
    if ((charColumn && rcCnvIsCharType(v.type)) || (binaryColumn && rcCnvIsBinaryType(v.type))) {
        // Bytes as they are (one byte more: the translation works in place).
        length = v.length;
        if (!Grow(stmt, d, size_t{length} + 1))
            return ROW_FAILED;
        if (length > 0)
            std::memcpy(d->buffer.data(), v.text, length);
        d->buffer[length] = '\0';
    } else {
        // Converted to the column's type; a character value for a binary
        // column is read as hexadecimal digits.
        uint32_t room = std::max<uint32_t>(col->type.length, 64) + 1;
        if (binaryColumn && rcCnvIsCharType(v.type))
            room = std::max<uint32_t>(room, v.length / 2 + 1);
        if (!Grow(stmt, d, room))
            return ROW_FAILED;
        int32_t out = 0;
        int16_t rc = 0;
        if (binaryColumn && rcCnvIsCharType(v.type)) {
            int32_t msg = rcCnvConvert(v.text, SQL_CHAR, static_cast<int32_t>(v.length), 1,
                                       d->buffer.data(), static_cast<uint16_t>(SQL_C_BINARY),
                                       static_cast<int32_t>(room), 0, 0, &out);
            if (msg != kCnvMsgSuccess) {
                rcErrRaise(stmt->errors, static_cast<uint32_t>(msg));
                return ROW_FAILED;
            }
        } else {
            rc = rcExpConvertValue(&stmt->env, v, type, d->buffer.data(),
                                   static_cast<int32_t>(room), &out, 0);
            if (rc < 0)
                return ROW_FAILED;
        }
        if (rc == RC_EXP_WARNING) {
            if (longColumn)
                return static_cast<int16_t>(
                    rcErrRaise(stmt->errors, RC_ENG_MAXIMUM_COLUMN_UPDATE_SIZE_EXCEEDED));
            PostText(stmt, RC_MSG_DATA_TRUNCATED, RC_TXT_DATA_TRUNCATED_COLUMN_NAME,
                     col->name.c_str());
            result = ROW_WARNED;
            if (charColumn && out >= static_cast<int32_t>(room))
                out = static_cast<int32_t>(room) - 1;
        }
        length = out > 0 ? static_cast<uint32_t>(out) : 0;
    }
    // A value longer than a fixed-length column is cut, with a warning
    // unless only blanks go; long values go whole (the data module refuses
    // what its field cannot hold).
    if (!longColumn && (charColumn || binaryColumn) && col->type.length > 0 &&
        length > col->type.length) {
        char *cut = d->buffer.data() + col->type.length;
        bool blanks = charColumn &&
                      std::all_of(cut, d->buffer.data() + length, [](char c) { return c == ' '; });
        length = col->type.length;
        d->buffer[length] = '\0';
        if (!blanks) {
            PostText(stmt, RC_MSG_DATA_TRUNCATED, RC_TXT_DATA_TRUNCATED_COLUMN_NAME,
                     col->name.c_str());
            result = ROW_WARNED;
        }
    }
    int32_t rc = TamSetColumn(stmt->session, h, col->number, d->buffer.data(), length, 0, type, 0);
    if (rc == 0)
        return result;
    int16_t mapped = PostWriteCode(stmt, col, rc);
    return mapped == ROW_DONE ? result : mapped;
}

constexpr int16_t ROW_SKIPPED = 2; // no longer meets the statement's conditions

// The conditions of the statement's target row, run again on the row as it
// was read under its lock: every filter above the target's table node (the
// WHERE of UPDATE and DELETE, pushed-down parts included). ROW_DONE when
// the row still meets them, ROW_SKIPPED when not, ROW_FAILED on an error.
int16_t RecheckRow(rcPlnStmt *stmt)
{
    const PlanNode *table = stmt->tables.empty() ? nullptr : stmt->tables.front();
    for (const PlanNode *n = table != nullptr ? table->parent : nullptr;
         n != nullptr && n->kind == PLN_RESTRICT; n = n->parent) {
        int passed = 0;
        if (n->filter != 0 && rcFltRun(&stmt->env, n->filter, &passed) < 0)
            return ROW_FAILED;
        if (n->filter != 0 && !passed)
            return ROW_SKIPPED;
    }
    return ROW_DONE;
}

// Locks the current row of h for a change and reads it again (TamInitUpdate
// mode 2), then checks that it still meets the statement's conditions. A
// record gone since the row was read (another connection deleted it) no
// longer meets them.
int16_t LockRow(rcPlnStmt *stmt, TamTableHandle *h)
{
    int32_t rc = TamInitUpdate(stmt->session, h, 2);
    if (rc == kDrmErrNoCurrentRecord)
        return ROW_SKIPPED;
    if (rc != 0) {
        int16_t mapped = PostWriteCode(stmt, nullptr, rc);
        return mapped < 0 ? mapped : ROW_FAILED; // no record to change
    }
    return RecheckRow(stmt);
}

// Writes one record: a new one (mode 0) or the current row of h (mode 2).
// The values: one slot per target column, or (saved not null) the values of
// a row saved before. A row to change is locked and read again first and
// its values computed from that read.
int16_t WriteRow(rcPlnStmt *stmt, rcExeDml *d, TamTableHandle *h, uint32_t mode,
                 const std::vector<rcExpSlot> &values, const rcExpValue *saved = nullptr)
{
    int32_t rc = 0;
    if (mode == 2) {
        int16_t locked = LockRow(stmt, h);
        if (locked != ROW_DONE)
            return locked;
    } else if ((rc = TamInitUpdate(stmt->session, h, mode)) != 0) {
        return PostWriteCode(stmt, nullptr, rc);
    }
    int16_t result = ROW_DONE;
    for (size_t k = 0; k < d->columns.size(); ++k) {
        rcExpValue v;
        if (saved != nullptr)
            v = saved[k];
        else if (EvalSlot(stmt, values[k], &v) != ROW_DONE)
            return ROW_FAILED;
        int16_t r = SetValue(stmt, d, h, d->columns[k], v);
        if (r < 0)
            return r; // the record is abandoned: the next TamInitUpdate drops it
        if (r == ROW_WARNED)
            result = ROW_WARNED;
    }
    rc = TamUpdateRecord(stmt->session, h);
    if (rc != 0) {
        int16_t mapped = PostWriteCode(stmt, nullptr, rc);
        return mapped == ROW_DONE ? result : mapped;
    }
    return result;
}

int16_t SaveRow(rcPlnStmt *stmt, rcExeDml *d, const std::vector<rcExpSlot> &values);

// Keeps the bookmark of h's current row for a second pass.
int16_t CollectBookmark(rcPlnStmt *stmt, rcExeDml *d, TamTableHandle *h)
{
    uint32_t length = 0;
    size_t at = d->bookmarks.size();
    try {
        d->bookmarks.resize(at + PLN_BOOKMARK_MAX);
        d->bookmarkLengths.reserve(d->bookmarkLengths.size() + 1);
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    int32_t got =
        TamGetBookmark(stmt->session, h, d->bookmarks.data() + at, PLN_BOOKMARK_MAX, &length);
    if (got != 0)
        return rcPlnPostDrm(stmt, got);
    d->bookmarkLengths.push_back(length);
    return 0;
}

// Locks the current row of h, reads it again and deletes it when it still
// meets the statement's conditions.
int16_t DeleteRow(rcPlnStmt *stmt, TamTableHandle *h)
{
    int16_t r = LockRow(stmt, h);
    if (r != ROW_DONE)
        return r;
    int32_t code = TamDeleteRecord(stmt->session, h);
    return code == 0 ? ROW_DONE : PostWriteCode(stmt, nullptr, code);
}

// Counts one row's outcome: a changed row (with a warning or not) adds to
// the rows; a failed row fails the statement as a whole (no further row is
// tried), a fatal one as well and marks the change fatal: -1 then, else 0.
int16_t CountRow(rcExeDml *d, rcExeDmlResult *result, int16_t r, bool *warned)
{
    switch (r) {
    case ROW_SKIPPED: return 0;
    case ROW_FATAL: d->fatal = true; return -1;
    case ROW_FAILED: ++result->failedRows; return -1;
    case ROW_WARNED: *warned = true; break;
    default: break;
    }
    ++result->rows;
    return 0;
}

// Sends the rows held: 0 when every one is in the table (counted in
// result->rows), else -1 with the refused row's error posted. The rows held
// after a refused one, and whatever stopped the statement after it was made
// (a later row's error, the query's), never were: their diagnostics go.
int16_t SendHeld(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result)
{
    uint32_t created = 0;
    const int32_t code = TamSendInserts(stmt->session, d->target->handle, &created);
    result->rows += created;
    if (code == 0) {
        d->marks.clear();
        return 0;
    }
    if (created < d->marks.size())
        rcErrQueueKeep(stmt->errors, d->marks[created]);
    d->marks.clear();
    uint32_t before = rcErrQueueCount(stmt->errors);
    const int16_t r = PostWriteCode(stmt, nullptr, code);
    if (rcErrQueueCount(stmt->errors) == before || code > 0)
        rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
    if (r == ROW_FATAL)
        d->fatal = true;
    else
        ++result->failedRows;
    return -1;
}

// The statement stops before the end of its rows (-1 is returned): rows held
// go out first, so that a refused one among them fails the statement as it
// would have failed when its turn came, before the later failure.
int16_t StopHolding(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result)
{
    if (d->holding)
        SendHeld(stmt, d, result);
    return -1;
}

// Writes one new row (values: slots, or a row saved before). Held rows go
// out together once kRowsTogether are made. An INSERT stops at its first
// failed row: -1 then.
int16_t InsertRow(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, bool *warned,
                  const std::vector<rcExpSlot> &values, const rcExpValue *saved = nullptr)
{
    const int16_t r = WriteRow(stmt, d, d->target->handle, 0, values, saved);
    if (r < 0) {
        if (d->holding) {
            if (SendHeld(stmt, d, result) != 0)
                return -1; // an earlier row was refused: its failure stands
        }
        if (r == ROW_FATAL)
            d->fatal = true;
        else
            ++result->failedRows;
        return -1;
    }
    if (r == ROW_WARNED)
        *warned = true;
    if (!d->holding) {
        ++result->rows;
        return 0;
    }
    try {
        d->marks.push_back(rcErrQueueCount(stmt->errors));
    } catch (const std::bad_alloc &) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return StopHolding(stmt, d, result);
    }
    return d->marks.size() >= kRowsTogether ? SendHeld(stmt, d, result) : 0;
}

// Returned by RunRows: the statement is to run again without the batch.
constexpr int16_t RUN_AGAIN = 2;

// A row failed while the batch answered locks from the windows: the batch
// ends (the changes waiting go). Its own failure, or a change that rests on
// values another connection changed since, asks for the statement to run
// again the usual way (RUN_AGAIN): the row may have failed on the window's
// values. A change sent that failed on a row read as its window held it is
// the statement's failure then, being an earlier row's (-1).
int16_t EndBatchOnFailure(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, uint32_t mark,
                          bool *warned)
{
    TamTableHandle *h = d->target->handle;
    d->batching = false;
    const int32_t code = TamChangeLog(stmt->session, h, kDrmLogBatchEnd);
    if (code == 0 || code == kDrmErrBatchAgain)
        return RUN_AGAIN;
    rcErrQueueKeep(stmt->errors, mark);
    // The rows counted after the one whose change failed never were.
    result->rows = static_cast<uint32_t>(TamChangeLog(stmt->session, h, kDrmLogBatchMade));
    return CountRow(d, result, PostWriteCode(stmt, nullptr, code), warned);
}

// The row loop of INSERT ... SELECT, UPDATE and DELETE over the open plan.
int16_t RunRows(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, bool *warned)
{
    TamTableHandle *h = d->target->handle;
    const std::vector<rcExpSlot> &values = d->fromQuery ? stmt->results : d->values;
    for (;;) {
        int16_t rc = rcExeCallRowSource(stmt);
        if (rc == PLN_END || rc == PLN_RANGE_END || rc == PLN_GROUP_END)
            return d->holding ? SendHeld(stmt, d, result) : 0;
        if (rc < 0)
            return StopHolding(stmt, d, result);
        if (rc == PLN_ROW_WARNING)
            *warned = true;
        int16_t r = ROW_DONE;
        const uint32_t mark = rcErrQueueCount(stmt->errors);
        if (d->kind == DML_INSERT && d->bufferRows) {
            if (SaveRow(stmt, d, values) != 0)
                return -1;
            continue;
        } else if (d->kind == DML_INSERT) {
            if (InsertRow(stmt, d, result, warned, values) != 0)
                return -1;
            continue;
        } else if (d->kind == DML_UPDATE && d->collectBookmarks) {
            if (CollectBookmark(stmt, d, h) != 0)
                return -1;
            continue;
        } else if (d->kind == DML_UPDATE) {
            r = WriteRow(stmt, d, h, 2, values);
        } else if (d->lockFirst) {
            // A deleted record cannot be put back: the first pass only
            // takes each row's lock and checks it, so that a row another
            // connection holds fails the statement before anything is gone.
            r = LockRow(stmt, h);
            if (r == ROW_DONE) {
                if (CollectBookmark(stmt, d, h) != 0)
                    return -1;
                continue;
            }
        } else {
            r = DeleteRow(stmt, h);
        }
        if (r == ROW_FAILED && d->batching)
            return EndBatchOnFailure(stmt, d, result, mark, warned);
        if (CountRow(d, result, r, warned) != 0)
            return -1;
    }
}

// Keeps the current row's values (texts copied) for the second pass.
int16_t SaveRow(rcPlnStmt *stmt, rcExeDml *d, const std::vector<rcExpSlot> &values)
{
    try {
        for (rcExpSlot slot : values) {
            rcExpValue v;
            if (EvalSlot(stmt, slot, &v) != ROW_DONE)
                return -1;
            size_t at = d->savedText.size();
            if (!v.isNull && v.text != nullptr) {
                d->savedText.insert(d->savedText.end(), v.text, v.text + v.length);
                d->savedText.push_back('\0');
            }
            d->saved.push_back(v);
            d->savedOffsets.push_back(v.text != nullptr ? at : SIZE_MAX);
        }
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    return 0;
}

// The second pass of an INSERT that saved its query's rows first.
int16_t InsertSaved(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, bool *warned)
{
    size_t width = d->columns.size();
    for (size_t k = 0; k < d->saved.size(); ++k)
        if (d->savedOffsets[k] != SIZE_MAX)
            d->saved[k].text = d->savedText.data() + d->savedOffsets[k];
    for (size_t at = 0; width > 0 && at + width <= d->saved.size(); at += width) {
        if (rcExeCancelled(stmt) ||
            InsertRow(stmt, d, result, warned, d->values, &d->saved[at]) != 0)
            return -1;
    }
    return d->holding ? SendHeld(stmt, d, result) : 0;
}

// The second pass of an UPDATE or DELETE that collected bookmarks: each row
// is positioned on again and changed or deleted.
int16_t ChangeCollected(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, bool *warned)
{
    TamTableHandle *h = d->target->handle;
    if (d->kind == DML_DELETE && d->lockFirst && !d->bookmarkLengths.empty()) {
        // Every row was locked and checked by the first pass: the data
        // module deletes the records by number, many to a request, unless
        // it declines (then row by row below). Rows only collected, not
        // locked, go row by row: one gone meanwhile is passed over there.
        uint32_t deleted = 0;
        const int32_t rc = TamDeleteBookmarks(
            stmt->session, h, d->bookmarks.data(), PLN_BOOKMARK_MAX, d->bookmarkLengths.data(),
            static_cast<uint32_t>(d->bookmarkLengths.size()), &deleted);
        if (rc != PLN_DRM_FILTER_REFUSED) {
            result->rows += deleted;
            return rc == 0 ? 0 : CountRow(d, result, PostWriteCode(stmt, nullptr, rc), warned);
        }
    }
    for (size_t k = 0; k < d->bookmarkLengths.size(); ++k) {
        if (rcExeCancelled(stmt))
            return -1;
        int32_t rc = TamGotoBookmark(stmt->session, h, d->bookmarks.data() + k * PLN_BOOKMARK_MAX,
                                     d->bookmarkLengths[k]);
        if (rc == kDrmErrNoCurrentRecord)
            continue; // gone since it was read
        int16_t r = rc != 0                 ? PostWriteCode(stmt, nullptr, rc)
                    : d->kind == DML_DELETE ? DeleteRow(stmt, h)
                                            : WriteRow(stmt, d, h, 2, d->values);
        if (CountRow(d, result, r, warned) != 0)
            return -1;
    }
    return 0;
}

// The statement's one table meets every row its cursor gives with the
// WHERE: the WHERE went to the data module whole (its search finds exactly
// the rows), or there is none; no subquery.
bool ChangesEveryRow(const rcPlnStmt *stmt)
{
    if (stmt->tables.size() != 1 || !stmt->subqueries.empty())
        return false;
    const PlanNode *table = stmt->tables.front();
    if (table->parent == nullptr || table->parent->kind != PLN_RESTRICT)
        return true; // no WHERE: every record
    return rcFltWholeFilterInstalled(stmt, table);
}

// A DELETE the data module can do as a whole (ChangesEveryRow). Every row it
// deletes would be locked, read again and found to meet the WHERE, which the
// search tested: the server's delete of the selected records, which deletes
// none while another connection holds one of them, does the same in one
// request.
bool DeletesBySearch(const rcPlnStmt *stmt, const rcExeDml *d)
{
    return d->kind == DML_DELETE && ChangesEveryRow(stmt);
}

} // namespace

bool rcExeDmlFatal(int32_t code)
{
    if (code >= -4998 && code <= -3001)
        return true;
    switch (code) {
    case -1024:
    case -1032:
    case -1206:
    case -1207:
    case -1302:
    case -1309:
    case -1809:
    case -1907:
    case kDrmErrNoServerAtAddress:
    case kDrmErrServerNotAnswering:
    case kDrmErrTimedOut:
    case kDrmErrLinkBroken: return true;
    default: return false;
    }
}

int16_t rcExeDmlRun(rcPlnStmt *stmt, rcExeDml *d, rcExeDmlResult *result, bool undo, bool together)
{
    *result = rcExeDmlResult{};
    bool warned = false;
    int16_t rc = 0;
    if (d->kind == DML_INSERT && !d->fromQuery) {
        int16_t r = WriteRow(stmt, d, d->target->handle, 0, d->values);
        if (r < 0)
            return -1;
        result->rows = 1;
        warned = r == ROW_WARNED;
    } else {
        if (rcExeOpenQuery(stmt) != 0)
            return -1;
        TamTableHandle *h = d->target->handle;
        uint32_t count = 0;
        int32_t code = DeletesBySearch(stmt, d) ? TamDeleteSelection(stmt->session, h, &count)
                                                : PLN_DRM_FILTER_REFUSED;
        if (code != PLN_DRM_FILTER_REFUSED) { // else declined: row by row
            rcExeCloseQuery(stmt);
            if (code != 0) {
                PostWriteCode(stmt, nullptr, code);
                return -1;
            }
            result->rows = count;
            return rcErrQueueAny(stmt->errors) ? 1 : 0;
        }
        d->bookmarks.clear();
        d->bookmarkLengths.clear();
        d->saved.clear();
        d->savedOffsets.clear();
        d->savedText.clear();
        d->fatal = false;
        d->lockFirst = undo && d->kind == DML_DELETE;
        // Changes and added records are logged, to be put back (or deleted)
        // when a row fails.
        const bool logged =
            undo && d->kind != DML_DELETE && TamChangeLog(stmt->session, h, kDrmLogStart) == 0;
        // An UPDATE that changes every row its cursor gives, in the cursor's
        // order, says so: the data module then locks and reads each next row
        // with the change of the one before (one round trip a row), and lets
        // go of such a row when the statement stops before it.
        // Inside a transaction of its own (auto-commit), which holds every
        // record changed to its end and ends with the statement (a manual
        // one would keep the rows held after a failure, and could not roll
        // back the statement alone), an UPDATE or DELETE of one table
        // without subqueries, over a scan, lets the data module answer each
        // row's lock from the window the row was read from and send the
        // changes of many rows together: it checks each row under its lock,
        // and a row read with other values than its window's, held by
        // another connection or gone asks for the statement to run again
        // the usual way (RC_EXE_DML_AGAIN), its transaction rolled back.
        // Inside a manual transaction an UPDATE batches as well, its change
        // log keeping what the server made (the old values read under the
        // lock): a failure puts them back as row by row; a stale row puts
        // them back and runs the statement again.
        const bool batch = together && (!undo || logged) && !d->collectBookmarks && !d->lockFirst &&
                           (d->kind == DML_UPDATE || d->kind == DML_DELETE) &&
                           stmt->tables.size() == 1 && stmt->subqueries.empty() &&
                           stmt->tables.front()->access != PLN_ACCESS_INDEX &&
                           TamChangeLog(stmt->session, h, kDrmLogBatch) == 0;
        d->batching = batch;
        const bool inOrder =
            !batch && d->kind == DML_UPDATE && !d->collectBookmarks && ChangesEveryRow(stmt);
        // Any other UPDATE or DELETE that changes its rows as the cursor
        // gives them lets the data module hold each change back to leave
        // with the lock of the next row changed; the change that went last
        // may fail only at the loop's end, which then fails the statement.
        const bool someInOrder = !batch && !inOrder && !d->collectBookmarks && !d->lockFirst &&
                                 (d->kind == DML_UPDATE || d->kind == DML_DELETE);
        if (inOrder || someInOrder)
            TamChangeLog(stmt->session, h, inOrder ? kDrmLogInOrder : kDrmLogInOrderSome);
        // The new rows of a query inside a transaction, which hides them
        // from every other connection until they are settled, go to the
        // server together. The query never reads the target table while
        // they are held: one that does has all its rows read first.
        d->marks.clear();
        d->holding = together && d->kind == DML_INSERT &&
                     TamChangeLog(stmt->session, h, kDrmLogHoldInserts) == 0;
        rc = RunRows(stmt, d, result, &warned);
        if (inOrder || someInOrder) {
            int32_t code = TamChangeLog(stmt->session, h, kDrmLogInOrderEnd);
            if (code != 0 && rc == 0)
                rc = CountRow(d, result, PostWriteCode(stmt, nullptr, code), &warned);
            // A change held back that failed was that of the row counted
            // last, not of the row (if any) its failure came with.
            if (someInOrder && TamChangeLog(stmt->session, h, kDrmLogHeldFailed) == 1 &&
                result->rows > 0)
                --result->rows;
        }
        if (d->batching) {
            d->batching = false;
            const int32_t code = TamChangeLog(stmt->session, h, kDrmLogBatchEnd);
            if (code == kDrmErrBatchAgain && !d->fatal) {
                rc = RUN_AGAIN; // the changes made may rest on stale values
            } else if (code != 0 && rc == 0) {
                // The rows counted after the one whose change failed never were.
                result->rows =
                    static_cast<uint32_t>(TamChangeLog(stmt->session, h, kDrmLogBatchMade));
                rc = CountRow(d, result, PostWriteCode(stmt, nullptr, code), &warned);
            }
        }
        rcExeCloseQuery(stmt);
        if (rc == RUN_AGAIN && logged) {
            // The batch's changes go back before the statement runs again; a
            // record it held and the next run does not change stays held to
            // the transaction's end.
            const int32_t code = TamChangeLog(stmt->session, h, kDrmLogUndo);
            if (code != 0) {
                rcPlnPostDrm(stmt, code);
                return -1;
            }
        }
        if (rc == RUN_AGAIN)
            return RC_EXE_DML_AGAIN;
        if (rc == 0 && (d->collectBookmarks || d->lockFirst))
            rc = ChangeCollected(stmt, d, result, &warned);
        if (rc == 0 && d->bufferRows)
            rc = InsertSaved(stmt, d, result, &warned);
        if (d->holding) {
            TamChangeLog(stmt->session, h, kDrmLogHoldInsertsEnd);
            d->holding = false;
        }
        if (logged) {
            // Nothing is put back over a connection that is gone: the server
            // rolled its transaction back.
            const bool failed = (rc < 0 || result->failedRows > 0) && !d->fatal;
            int32_t code = TamChangeLog(stmt->session, h, failed ? kDrmLogUndo : kDrmLogStop);
            if (failed && code == 0) {
                result->undone = result->rows;
                result->rows = 0;
            } else if (failed) {
                rcPlnPostDrm(stmt, code);
            }
        }
        if (rc < 0 || result->failedRows > 0)
            return -1;
    }
    return warned || rcErrQueueAny(stmt->errors) ? 1 : 0;
}

int16_t rcExeDmlHoldStart(rcPlnStmt *stmt, rcExeDml *d)
{
    if (!rcExeDmlInsertsValues(d))
        return -1;
    return TamChangeLog(stmt->session, d->target->handle, kDrmLogHoldInserts) == 0 ? 0 : -1;
}

int16_t rcExeDmlHoldRow(rcPlnStmt *stmt, rcExeDml *d)
{
    int16_t r = WriteRow(stmt, d, d->target->handle, 0, d->values);
    if (r < 0) {
        if (!rcErrQueueAny(stmt->errors))
            rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
        return -1;
    }
    return r == ROW_WARNED ? 1 : 0;
}

int16_t rcExeDmlSendHeld(rcPlnStmt *stmt, rcExeDml *d, uint32_t *created, int32_t *code)
{
    *created = 0;
    *code = TamSendInserts(stmt->session, d->target->handle, created);
    return *code == 0 ? 0 : -1;
}

void rcExeDmlPostRefused(rcPlnStmt *stmt, int32_t code)
{
    uint32_t before = rcErrQueueCount(stmt->errors);
    PostWriteCode(stmt, nullptr, code);
    if (rcErrQueueCount(stmt->errors) == before || code > 0)
        rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
}

void rcExeDmlHoldEnd(rcPlnStmt *stmt, rcExeDml *d)
{
    if (rcExeDmlInsertsValues(d))
        TamChangeLog(stmt->session, d->target->handle, kDrmLogHoldInsertsEnd);
}
