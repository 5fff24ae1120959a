/*
 * Keeps each handle's diagnostic records in an rcList of rcErrorRecord and hands them back as
 * SQLError and the diagnostic calls read them. Every posting routine ends in rcErrPost, which
 * copies the text, makes the list on first use in the queue's pool, applies the merge rule and
 * otherwise appends; an allocation failure sets the queue's overflow flag instead. Readers go
 * through CopyMessage, which builds the SQLSTATE and the prefixed text from the record and the
 * string table; rcErrPopMessage then removes the oldest record, while rcErrPeekMessage leaves it
 * in place. Each record's text belongs to the queue and is freed wherever a record is dropped,
 * cleared or popped.
 */
#include "driver/core/rcerror.h"

#include "driver/core/rcmem.h"
#include "driver/core/rcstr.h"
#include "driver/core/rcstrings.h"
#include "driver/core/rctrace.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

namespace {

// Initial slot count passed to rcListCreate when a queue's list is first made.
constexpr uint32_t kQueueSlots = 3;
constexpr int32_t kDrmLow = -4999;
constexpr int32_t kDrmHigh = -3000;
// The last byte of this room is forced to zero after the callback fills it, so the text always
// ends there.
constexpr size_t kDrmTextRoom = 257; // the data module's text: at most 256 characters

rcErrorRecord *RecordAt(const rcErrorQueue *queue, uint32_t index)
{
    return static_cast<rcErrorRecord *>(rcListAt(queue->list, index));
}

bool SameText(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The merge rule; answers true when the new record was absorbed.
bool Merge(rcErrorQueue *queue, const rcErrorRecord &rec)
{
    for (uint32_t i = 0; i < queue->list->count; ++i) {
        rcErrorRecord *old = RecordAt(queue, i);
        if (old->msgId != rec.msgId || old->native != rec.native ||
            std::strcmp(old->sqlState, rec.sqlState) != 0)
            continue;
        if (!rec.text)
            continue; // a record without text is always appended
        if (old->text && !SameText(old->text, rec.text))
            return false;
        // The new copy now belongs to the queued record, so after a true answer the caller must
        // not free rec.text.
        rcMemFree(old->text);
        old->text = rec.text;
        return true;
    }
    return false;
}

// Numeric and date/time SQL types, the engine's private exact types included.
bool IsNumericOrDateType(int16_t t)
{
    switch (t) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: // NUMERIC .. DOUBLE
    case 9:
    case 10:
    case 11: // DATE, TIME, TIMESTAMP
    case -5:
    case -6:
    case -7: // BIGINT, TINYINT, BIT
        return true;
    default: return t == 32020 || t == 32021;
    }
}

} // namespace

// Every post resets collected, so a later SQLGetDiagRec pass starts over. The text is copied
// before the list is made, and every failure path frees what it allocated and sets overflow.
int rcErrPost(rcErrorQueue *queue, uint32_t msgId, const char *sqlState, int32_t native,
              const char *text)
{
    if (!queue)
        return -1;
    queue->collected = 0;
    rcErrorRecord rec{};
    rec.msgId = msgId;
    rec.native = native;
    // Only the first five characters are kept; without a state, it is taken from the message text
    // when the record is read.
    if (sqlState) {
        std::strncpy(rec.sqlState, sqlState, 5);
        rec.sqlState[5] = '\0';
    }
    if (text) {
        size_t len = std::strlen(text);
        rec.text = static_cast<char *>(rcMemAlloc(len + 1));
        if (!rec.text) {
            queue->overflow = 1;
            return -1;
        }
        std::memcpy(rec.text, text, len + 1);
    }
    if (!queue->list) {
        queue->list = rcListCreate(kQueueSlots, sizeof(rcErrorRecord), false, queue->poolId);
        if (!queue->list) {
            rcMemFree(rec.text);
            queue->overflow = 1;
            return -1;
        }
    }
    if (Merge(queue, rec))
        return 0;
    // When the append fails the copy is freed here, since neither the list nor a merged record
    // took it.
    if (rcListAppend(queue->list, &rec) != 0) {
        rcMemFree(rec.text);
        queue->overflow = 1;
        return -1;
    }
    return 0;
}

int rcErrPostState(rcErrorQueue *queue, const char *sqlState, int32_t native, const char *text)
{
    return rcErrPost(queue, 0, sqlState, native, text);
}

int rcErrTxnState(int state, const char *sqlState)
{
    // Compares only five characters, so a longer state that starts with "40001" also gives 3.
    return (sqlState && std::strncmp(sqlState, "40001", 5) == 0) ? 3 : state;
}

int rcErrPostStmtDrm(rcErrorQueue *queue, uint32_t msgId, int32_t native, const char *text,
                     rcErrDrmTextFn drmText, void *context)
{
    // Example: native -3500 lies in -4999..-3000, so the record is posted as the general error
    // with the data module's text, and the caller's msgId and text are not used.
    if (native >= kDrmLow && native <= kDrmHigh) {
        char buffer[kDrmTextRoom] = {};
        if (drmText)
            drmText(context, native, buffer, sizeof buffer);
        buffer[kDrmTextRoom - 1] = '\0';
        // With no callback, or an empty text from it, no text is posted, and the general error's
        // own message text is used when the record is read.
        return rcErrPost(queue, RC_MSG_GENERAL_ERROR, nullptr, native,
                         buffer[0] ? buffer : nullptr);
    }
    return rcErrPost(queue, msgId, nullptr, native, text);
}

int rcErrRaise(rcErrorQueue *queue, uint32_t msgId)
{
    // The post's result is dropped: the answer is -1 even when the record was lost to overflow.
    rcErrPost(queue, msgId, nullptr, 0, nullptr);
    return -1;
}

int rcErrNotCapable(rcErrorQueue *queue) { return rcErrRaise(queue, RC_MSG_DRIVER_NOT_CAPABLE); }

int rcErrPost5171(rcErrorQueue *queue, const char *text)
{
    return rcErrPost(queue, RC_MSG_GENERAL_WARNING, nullptr, 0, text);
}

int rcErrPostTruncatedColumn(rcErrorQueue *queue, uint32_t column)
{
    const char *format = rcResFind(RC_TXT_DATA_TRUNCATED_COLUMN);
    // Without the format string the truncation is still posted, only without the column text.
    if (!format)
        return rcErrPost(queue, RC_MSG_DATA_TRUNCATED, nullptr, 0, nullptr);
    char text[64];
    // snprintf cuts the text to 63 characters and the terminator.
    std::snprintf(text, sizeof text, format, static_cast<int>(column));
    return rcErrPost(queue, RC_MSG_DATA_TRUNCATED, nullptr, 0, text);
}

int rcErrPostLong(rcErrorQueue *queue, uint32_t msgId, int16_t sqlType, const char *valueText)
{
    // The bit and date tests come first because -7 and 9 also pass IsNumericOrDateType. Example:
    // sqlType 10 gets the numeric conversion text, 12 the general conversion text.
    uint32_t textId = sqlType == -7                  ? RC_TXT_ERROR_CONVERTING_TO_BIT
                      : sqlType == 9                 ? RC_TXT_ERROR_CONVERTING_TO_DATE
                      : IsNumericOrDateType(sqlType) ? RC_TXT_ERROR_CONVERTING_TO_NUMERIC
                                                     : RC_TXT_DATA_CONVERSION_ERROR;
    const char *base = rcResFind(textId);
    // A missing base text leaves only ": " and the value, or ".", to post.
    std::string text = base ? base : "";
    if (valueText) {
        text += ": ";
        text += valueText;
    } else {
        text += ".";
    }
    return rcErrPost(queue, msgId, nullptr, 0, text.c_str());
}

void rcErrClearQueue(rcErrorQueue *queue)
{
    if (!queue)
        return;
    // Texts are freed before rcListClear, because the list holds the records, not the strings they
    // point at.
    if (queue->list) {
        for (uint32_t i = 0; i < queue->list->count; ++i) {
            rcErrorRecord *rec = RecordAt(queue, i);
            rcMemFree(rec->text);
            rec->text = nullptr;
        }
        rcListClear(queue->list);
    }
    queue->collected = 0;
    queue->overflow = 0;
}

bool rcErrQueueAny(const rcErrorQueue *queue)
{
    return queue && queue->list && queue->list->count > 0;
}

uint32_t rcErrQueueCount(const rcErrorQueue *queue)
{
    return queue && queue->list ? queue->list->count : 0;
}

void rcErrQueueKeep(rcErrorQueue *queue, uint32_t keep)
{
    // Removes from the end, so the earlier indexes stay valid: with keep 2 and 5 records, indexes
    // 4, 3 and 2 go in that order.
    while (rcErrQueueCount(queue) > keep) {
        uint32_t last = rcErrQueueCount(queue) - 1;
        auto *r = static_cast<rcErrorRecord *>(rcListAt(queue->list, last));
        if (r != nullptr && r->text != nullptr)
            rcMemFree(r->text);
        rcListRemoveAt(queue->list, last);
    }
}

void rcErrErrorsFirst(rcErrorQueue *queue)
{
    const uint32_t count = rcErrQueueCount(queue);
    // A record is a warning when its SQLSTATE, or else the first five characters of its message
    // text, starts with "01".
    auto warning = [](const rcErrorRecord &rec) {
        const char *state = rec.sqlState;
        if (!state[0]) {
            const char *msg = rcResFind(rec.msgId ? rec.msgId : RC_MSG_GENERAL_ERROR);
            state = msg && std::strlen(msg) >= 5 ? msg : "";
        }
        return state[0] == '0' && state[1] == '1';
    };
    // The records are copied shallowly; the texts stay owned by the queue because every copy is
    // written back to a slot.
    std::vector<rcErrorRecord> records;
    try {
        records.reserve(count);
    } catch (const std::bad_alloc &) {
        return; // left in the order posted
    }
    for (uint32_t i = 0; i < count; ++i)
        records.push_back(*RecordAt(queue, i));
    auto firstWarning = std::find_if(records.begin(), records.end(), warning);
    // Example: W, E, W has an error after the first warning and becomes E, W, W; E, W, W is
    // already in order and returns here.
    if (std::find_if_not(firstWarning, records.end(), warning) == records.end())
        return; // no error after a warning
    // stable_partition keeps the posting order among errors and among warnings.
    std::stable_partition(records.begin(), records.end(),
                          [&](const rcErrorRecord &rec) { return !warning(rec); });
    for (uint32_t i = 0; i < count; ++i)
        *RecordAt(queue, i) = records[i];
}

void rcErrQueueDestroy(rcErrorQueue *queue)
{
    if (!queue)
        return;
    rcErrClearQueue(queue);
    // Clearing first frees the texts; nulling the list afterwards lets a later post make a new
    // one.
    rcListDestroy(queue->list);
    queue->list = nullptr;
}

namespace {

// Copies record index (0 = oldest) out as SQLError hands it back: its
// SQLSTATE, native code and message text with the driver's prefixes.
SQLRETURN CopyMessage(const rcErrorQueue *queue, uint32_t index, SQLCHAR *sqlState,
                      SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size, SQLSMALLINT *length)
{
    // Building the text can throw bad_alloc; that answers SQL_ERROR before any output is written.
    const rcErrorRecord *rec = RecordAt(queue, index);
    std::string work;
    char state[6] = {};
    try {
        const char *z = rcResFind(RC_PREFIX_ZORVI);
        const char *driver = rcResFind(RC_PREFIX_ZORVI_ODBC_DRIVER);
        const char *library = rcResFind(RC_PREFIX_TABULA_FILE_LIBRARY);
        work = std::string(z ? z : "") + (driver ? driver : "");
        // The library prefix appears only for records with a nonzero native code.
        if (rec->native != 0 && library)
            work += library;
        // An id without a text gives an empty SQLSTATE and no message text.
        const char *msg = rcResFind(rec->msgId ? rec->msgId : RC_MSG_GENERAL_ERROR);
        // A message text shorter than five characters cannot hold a SQLSTATE and counts as
        // missing.
        if (!msg || std::strlen(msg) < 5)
            msg = nullptr;
        if (rec->sqlState[0])
            std::memcpy(state, rec->sqlState, 5);
        else if (msg)
            std::memcpy(state, msg, 5);
        // The record's own non-empty text wins; msg + 5 skips the SQLSTATE at the start of the
        // message text.
        if (rec->text && rec->text[0])
            work += rec->text;
        else if (msg)
            work += msg + 5;
    } catch (const std::bad_alloc &) {
        return SQL_ERROR;
    }

    bool cut = false;
    // Copies six bytes: the five state characters and the terminator that stays zero in state.
    if (sqlState)
        std::memcpy(sqlState, state, 6);
    int64_t full = 0;
    if (message)
        cut = rcCopyOutString(reinterpret_cast<char *>(message), work.c_str(), size, &full) != 0;
    else
        full = static_cast<int64_t>(work.size());
    if (length)
        *length = static_cast<SQLSMALLINT>(full > 32767 ? 32767 : full);
    if (native)
        *native = rec->native;
    return cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

} // namespace

SQLRETURN rcErrPopMessage(SQLCHAR *sqlState, SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                          SQLSMALLINT *length, rcErrorQueue *queue)
{
    if (!rcErrQueueAny(queue))
        return SQL_NO_DATA_FOUND;
    SQLRETURN rc = CopyMessage(queue, 0, sqlState, native, message, size, length);
    // On SQL_ERROR the record stays queued and can be read again.
    if (rc == SQL_ERROR)
        return rc;
    rcErrorRecord *rec = RecordAt(queue, 0);
    rcMemFree(rec->text);
    rec->text = nullptr;
    rcListRemoveAt(queue->list, 0);
    return rc;
}

SQLRETURN rcErrPeekMessage(const rcErrorQueue *queue, uint32_t record, SQLCHAR *sqlState,
                           SQLINTEGER *native, SQLCHAR *message, SQLSMALLINT size,
                           SQLSMALLINT *length)
{
    // record counts from 1; 0 and any number past the count give SQL_NO_DATA_FOUND.
    if (record == 0 || record > rcErrQueueCount(queue))
        return SQL_NO_DATA_FOUND;
    return CopyMessage(queue, record - 1, sqlState, native, message, size, length);
}

SQLRETURN rcErrSQLError(rcErrorQueue *queue, rcTraceChannel *trace, uint32_t traceLevel,
                        const void *henv, const void *hdbc, const void *hstmt, SQLCHAR *szSqlState,
                        SQLINTEGER *pfNativeError, SQLCHAR *szErrorMsg, SQLSMALLINT cbErrorMsgMax,
                        SQLSMALLINT *pcbErrorMsg)
{
    auto addr = [](const void *p) {
        return static_cast<unsigned long>(reinterpret_cast<uintptr_t>(p));
    };
    rcTraceCall(trace,
                "SQLError(0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx, 0x%08lx, %d, 0x%08lx)",
                addr(henv), addr(hdbc), addr(hstmt), addr(szSqlState), addr(pfNativeError),
                addr(szErrorMsg), static_cast<int>(cbErrorMsgMax), addr(pcbErrorMsg));
    SQLRETURN rc;
    // Overflow wins over any queued records, and none of the outputs is written.
    if (queue && queue->overflow) {
        rc = SQL_ERROR;
    } else if (!rcErrQueueAny(queue)) {
        rc = SQL_NO_DATA_FOUND;
        // Even with an empty queue the outputs get "00000", an empty message, native 0 and length
        // 0.
        if (szSqlState)
            std::memcpy(szSqlState, "00000", 6);
        if (szErrorMsg && cbErrorMsgMax > 0)
            szErrorMsg[0] = '\0';
        if (pfNativeError)
            *pfNativeError = 0;
        if (pcbErrorMsg)
            *pcbErrorMsg = 0;
    } else {
        rc = rcErrPopMessage(szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax, pcbErrorMsg,
                             queue);
    }
    // The record's details are traced only when a record was returned.
    if (traceLevel > 1 && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO)) {
        if (szSqlState)
            rcTracePrint(trace, " SqlState: \"%-.5s\"\n",
                         reinterpret_cast<const char *>(szSqlState));
        if (pfNativeError)
            rcTracePrint(trace, " NativeError: %ld\n", static_cast<long>(*pfNativeError));
        if (szErrorMsg && cbErrorMsgMax > 0)
            rcTracePrint(trace, " ErrorMsg: %-.256s\n", reinterpret_cast<const char *>(szErrorMsg));
    }
    rcTraceReturn(trace, "SQLError", rc);
    return rc;
}
