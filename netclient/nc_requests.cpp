// Request calls on selections, records and fields.
//
// Every call: lock the connection (-32003), check that it is free (-32001),
// zero the caller's results, build the body in the send buffer, record the
// result pointers, submit, return the status. Calls whose result must be
// converted after the reply (field values, arrays) answer in synchronous
// mode only and refuse a polled connection with -32001.
#include "netclient/nc_connection.h"
#include "netclient/nc_record_buffer.h"
#include "netclient/nc_values.h"

#include <algorithm>
#include <cstring>

using nc::CallMode;
using nc::ConnRef;
using nc::NcWriter;
using nc::RequestCall;

namespace {

constexpr int kSearchLine = 96;
constexpr int kValueField = 86;

// Table-only requests: a 16-bit table number as the body; the reply's
// numbers, when the caller wants one, from number `slot` on.
int16_t TableRequest(QXHandle connection, nc::NcRequest code, int16_t table,
                     int32_t *result = nullptr, int slot = 0)
{
    return nc::SendRequest(connection, code, [&](NcWriter &w, RequestCall &r) {
        w.I16(table);
        r->result[slot] = result;
    });
}

// Requests whose body is a 32-bit number, then the 16-bit table number.
int16_t NumberTableRequest(QXHandle connection, nc::NcRequest code, int32_t number, int16_t table)
{
    return nc::SendRequest(connection, code, [&](NcWriter &w, RequestCall &) {
        w.I32(number);
        w.I16(table);
    });
}

// Servers before 0x554 take at most 30 search or sort lines.
bool TooManyLines(RequestCall &r, int count) { return uint16_t(r->version) < 0x554 && count > 30; }

// Starts a search or sort body: room for `count` lines, then the line count
// and the table. False when memory is short.
bool StartLines(RequestCall &r, int16_t count, int16_t table)
{
    // Reserves room for the whole body before anything is written: 4 bytes for count and table,
    // then 96 per line. For example, 30 lines take 4 + 30 * 96 = 2884 bytes. Callers reject a
    // negative count before this point, so the size cannot wrap.
    if (!r.LargeBody(4 + size_t(count) * kSearchLine))
        return false;
    // The header is the line count, then the table number; the lines follow directly after it.
    r.Body().I16(count);
    r.Body().I16(table);
    return true;
}

} // namespace

namespace nc {

// Validates a search array before any call is opened. The checks run in order: the array's shape,
// then each line's value type, then the line limit for the server version. Returns 0 when all
// pass.
int16_t CheckSearch(RequestCall &r, const QXSearchArray *search)
{
    // A zero count with null lines is accepted. A positive count needs a lines array.
    if (!search || search->count < 0 || (search->count > 0 && !search->lines))
        return QX_ERR_BAD_CONNECTION;
    for (int i = 0; i < search->count; ++i) {
        uint8_t t = search->lines[i].value.type;
        // Long value types are refused in any line, whatever its position.
        if (t == QX_TYPE_TEXT || t == QX_TYPE_PICTURE || t == QX_TYPE_BLOB)
            return QX_ERR_TEXT_IN_SEARCH;
    }
    if (TooManyLines(r, search->count))
        return QX_ERR_TOO_MANY_LINES;
    return 0;
}

// Expects CheckSearch to have passed and the call to be open, as SearchRequest arranges. Each line
// it writes takes exactly kSearchLine bytes.
int16_t WriteSearchBody(RequestCall &r, const QXSearchArray *search, bool inSelection)
{
    if (!StartLines(r, search->count, search->defaultTable))
        return QX_ERR_NO_MEMORY;
    NcWriter &w = r.Body();
    for (int i = 0; i < search->count; ++i) {
        const QXSearchLine &l = search->lines[i];
        size_t start = w.Size();
        w.I16(l.field);
        // In a plain search, a line with table 0 takes the array's default table. In a search in
        // selection the 0 is kept.
        w.I16(l.table == 0 && !inSelection ? search->defaultTable : l.table);
        w.U8(l.op);
        w.U8(l.callerByte);
        w.U8(l.value.type);
        w.U8(0);
        size_t valueStart = w.Size();
        // Values the wire encoder rejects are reported as a text-in-search error.
        if (!nc::PutWireValue(w, l.value))
            return QX_ERR_TEXT_IN_SEARCH;
        // Caps the value at 84 bytes, so the value ends no later than 92 bytes from the line
        // start. The padding size computed on the next lines is then never negative.
        if (w.Size() - valueStart > size_t(kValueField - 2))
            return QX_ERR_BAD_REPLY_LENGTH;
        // Pads with zeros to offset 92 of the line. For example, a 4-byte value written from
        // offset 8 ends at 12, so 80 zeros follow.
        w.Zeros(start + 92 - w.Size());
        // The conjunction byte and the three caller bytes bring the line to 96 bytes.
        w.U8(l.conjunction);
        w.Bytes(l.callerBytes, 3);
    }
    return 0;
}

} // namespace nc

namespace {

int16_t SearchRequest(QXHandle connection, QXSearchArray *search, int32_t *found, bool inSelection)
{
    // The count is cleared before any check, so every early return leaves it at 0.
    if (found)
        *found = 0;
    RequestCall r(connection);
    if (!r.get() || !search)
        return QX_ERR_BAD_CONNECTION;
    // A search in selection on a polled connection whose state is nonzero gets QX_ERR_PENDING.
    // This only happens when the array's shape is valid; malformed arrays still fall through to
    // CheckSearch's error.
    if (inSelection && r->polled && r->state != 0 && search->count >= 0 &&
        (search->count == 0 || search->lines))
        return QX_ERR_PENDING;
    // Checking the array before Open means a rejected array never opens the call.
    if (int16_t s = nc::CheckSearch(r, search))
        return s;
    if (int16_t s = r.Open())
        return s;
    if (int16_t s = nc::WriteSearchBody(r, search, inSelection))
        return s;
    // The found pointer is recorded only once the body is complete. The reply's first number is
    // written through it.
    r->result[0] = found;
    return r.Send(inSelection ? nc::kNcReqSearchInSelection : nc::kNcReqSearch);
}

// Field reads: codes 52 (one table), 64 (related), 141 (related, formatted).
int16_t FieldsRequest(QXHandle connection, nc::NcRequest code, int16_t count, int16_t table,
                      const int16_t *fields, const QXFieldPair *pairs, QXHandle formats,
                      QXFieldsResult *result, uint8_t *locked)
{
    if (result)
        *result = nullptr;
    if (locked)
        *locked = 0;
    RequestCall r(connection);
    // Opened in synchronous mode only, because the reply is converted here after Send. Open runs
    // before the argument checks, so a polled connection reports its refusal even when the count
    // is also bad.
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    // When both arrays are given, pairs win: the loop below reads pairs whenever they are
    // non-null.
    if (count < 0 || (count > 0 && !fields && !pairs))
        return QX_ERR_BAD_CONNECTION;
    std::vector<uint8_t> formatBytes;
    // The format bytes are copied out, so the formats handle is unlocked again before the request
    // is sent. Only the formatted call passes a handle.
    if (formats) {
        int32_t n = SizeOfQXHandle(formats);
        auto *p = static_cast<const uint8_t *>(LockQXHandle(formats));
        if (!p)
            return QX_ERR_NO_MEMORY;
        formatBytes.assign(p, p + n);
        UnlockQXHandle(formats);
    }
    // Size check by example: 3 pairs and 10 format bytes need 4 + 3 * 4 + 10 = 26 bytes.
    if (!r.LargeBody(4 + size_t(count) * (pairs ? 4 : 2) + formatBytes.size()))
        return QX_ERR_NO_MEMORY;
    NcWriter &w = r.Body();
    w.I16(count);
    w.I16(table);
    for (int i = 0; i < count; ++i) {
        if (pairs) {
            w.I16(pairs[i].table);
            w.I16(pairs[i].field);
        } else {
            w.I16(fields[i]);
        }
    }
    // The format bytes are appended after the field entries. With no formats this adds nothing.
    w.Bytes(formatBytes.data(), formatBytes.size());
    QXHandle reply = nullptr;
    int16_t status = r.Send(code, &reply);
    // On a failed send, any reply handle is freed, and result stays null.
    if (status != 0) {
        FreeQXHandle(reply);
        return status;
    }
    // A record-locked reply status still returns 0 along with the data. The caller learns of the
    // lock only through this flag.
    if (locked)
        *locked = r->replyStatus == QX_ERR_RECORD_LOCKED ? 1 : 0;
    if (reply) {
        auto *data = static_cast<uint8_t *>(LockQXHandle(reply));
        // The reply is converted in place, using the requested count and the connection's swap
        // flag.
        status = nc::ConvertFieldsResult(data, size_t(SizeOfQXHandle(reply)), count, r->swap);
        UnlockQXHandle(reply);
        if (status != 0) {
            FreeQXHandle(reply);
            return nc::RefuseReply(r.get(), status);
        }
    }
    // The reply handle, or null when there was none, is passed to the caller's result.
    nc::GiveHandle(reply, result);
    return 0;
}

int16_t AggregateRequest(QXHandle connection, nc::NcRequest code, int16_t table, int16_t field,
                         uint8_t *out)
{
    // The caller's 10-byte result area is cleared before sending.
    if (out)
        std::memset(out, 0, 10);
    return nc::SendRequest(connection, code, [&](NcWriter &w, RequestCall &r) {
        // The body is 18 bytes: field first, then table, 10 zero bytes and a 32-bit -1.
        w.I16(field);
        w.I16(table);
        w.Zeros(10);
        w.I32(-1);
        r->result[0] = out;
    });
}

// Named selections: 88 bytes, 16-bit table (or 0) at 0, the name at 2, 32-bit 0 at 84.
int16_t SelectionNameRequest(QXHandle connection, nc::NcRequest code, const unsigned char *name,
                             int16_t table, int16_t *out)
{
    if (out)
        *out = 0;
    // A null name is refused from inside the body builder, which returns QX_ERR_BAD_CONNECTION.
    return nc::SendRequest(connection, code, [&](NcWriter &w, RequestCall &r) -> int16_t {
        if (!name)
            return QX_ERR_BAD_CONNECTION;
        w.I16(table);
        // The name fills offsets 2 to 83. The 32-bit zero after it ends the body at 88 bytes.
        w.PStringField(name, 82);
        w.I32(0);
        r->result[0] = out;
        return 0;
    });
}

} // namespace

extern "C" {

int16_t _QX_SelectAllRecords(QXHandle connection, int16_t table)
{
    return TableRequest(connection, nc::kNcReqSelectAllRecords, table);
}

int16_t _QX_Search(QXHandle connection, QXSearchArray *search, int32_t *found)
{
    return SearchRequest(connection, search, found, false);
}

int16_t _QX_SearchInSelection(QXHandle connection, QXSearchArray *search, int32_t *found)
{
    return SearchRequest(connection, search, found, true);
}

int16_t _QX_Sort(QXHandle connection, const QXSortSpec *sort)
{
    return nc::SendRequest(connection, nc::kNcReqSort, [&](NcWriter &w, RequestCall &r) -> int16_t {
        // Unlike the search calls, the sort spec is checked inside the body builder, after
        // SendRequest has started the call.
        if (!sort || sort->count < 0 || (sort->count > 0 && !sort->keys))
            return QX_ERR_BAD_CONNECTION;
        if (TooManyLines(r, sort->count))
            return QX_ERR_TOO_MANY_LINES;
        if (!StartLines(r, sort->count, sort->table))
            return QX_ERR_NO_MEMORY;
        for (int i = 0; i < sort->count; ++i) {
            w.I16(sort->keys[i].field);
            w.I16(sort->keys[i].table);
            // Ascending keys write 3 and the others 5. The 91 zeros that follow fill the 96-byte
            // line.
            w.U8(sort->keys[i].ascending ? 3 : 5);
            w.Zeros(kSearchLine - 5);
        }
        return 0;
    });
}

int16_t _QX_GotoSelectedRecord(QXHandle connection, int16_t table, int32_t position)
{
    // The caller counts positions from 1 and the body from 0: position 1 is sent as 0.
    // _QX_CurrentRecordNumber adds the 1 back.
    return NumberTableRequest(connection, nc::kNcReqGotoSelectedRecord, position - 1, table);
}

int16_t _QX_GotoRecord(QXHandle connection, int16_t table, int32_t recordNumber)
{
    return nc::SendRequest(connection, nc::kNcReqGotoRecord, [&](NcWriter &w, RequestCall &) {
        // The body is 10 bytes: a 32-bit zero, the table, then the record number.
        w.I32(0);
        w.I16(table);
        w.I32(recordNumber);
    });
}

int16_t _QX_RecordsInSelection(QXHandle connection, int16_t table, int32_t *count)
{
    if (count)
        *count = 0;
    // Reuses the selection-position request. The count is the reply's second number, slot 1.
    return TableRequest(connection, nc::kNcReqSelectionPosition, table, count, 1);
}

int16_t _QX_CurrentRecordNumber(QXHandle connection, int16_t table, int32_t *recordNumber,
                                int32_t *position)
{
    if (recordNumber)
        *recordNumber = 0;
    if (position)
        *position = 0;
    RequestCall r(connection);
    // Synchronous only, because the four result pointers point into this function's own array,
    // which must outlive the reply.
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    int32_t numbers[4] = {};
    for (int i = 0; i < 4; ++i)
        r->result[i] = &numbers[i];
    r.Body().I16(table);
    // Reset so the check below counts only the numbers decoded from this reply.
    r->decodedCount = 0;
    int16_t status = r.Send(nc::kNcReqSelectionPosition);
    if (status != 0)
        return status;
    // A reply with fewer than four numbers carries no position or record number.
    if (r->decodedCount < 4)
        return QX_ERR_SERVER_TOO_OLD;
    // The reply's third number is a zero-based position; adding 1 makes it one-based.
    if (position)
        *position = numbers[2] + 1;
    if (recordNumber)
        *recordNumber = numbers[3];
    return 0;
}

int16_t _QX_RecordsInFile(QXHandle connection, int16_t table, int32_t *count)
{
    if (count)
        *count = 0;
    return TableRequest(connection, nc::kNcReqRecordsInFile, table, count);
}

int16_t _QX_AutoSequenceNumber(QXHandle connection, int16_t table, int32_t *number)
{
    // Preset to -1 rather than 0, so the early returns leave -1.
    if (number)
        *number = -1;
    return TableRequest(connection, nc::kNcReqAutoSequenceNumber, table, number);
}

int16_t _QX_GetFields(QXHandle connection, const QXFieldList *fields, QXFieldsResult *result,
                      uint8_t *locked)
{
    if (!fields)
        return QX_ERR_BAD_CONNECTION;
    return FieldsRequest(connection, nc::kNcReqGetFields, fields->count, fields->table,
                         fields->fields, nullptr, nullptr, result, locked);
}

int16_t _QX_GetRelatedFields(QXHandle connection, const QXRelatedFieldList *fields,
                             QXFieldsResult *result, uint8_t *locked)
{
    if (!fields)
        return QX_ERR_BAD_CONNECTION;
    return FieldsRequest(connection, nc::kNcReqGetRelatedFields, fields->count, fields->table,
                         nullptr, fields->pairs, nullptr, result, locked);
}

int16_t _QX_GetRelatedFormattedFields(QXHandle connection, const QXRelatedFieldList *fields,
                                      QXHandle formats, QXFieldsResult *result, uint8_t *locked)
{
    // The formatted variant requires a formats handle; the other two pass none.
    if (!fields || !formats)
        return QX_ERR_BAD_CONNECTION;
    return FieldsRequest(connection, nc::kNcReqGetRelatedFormattedFields, fields->count,
                         fields->table, nullptr, fields->pairs, formats, result, locked);
}

// The result starts with a table of 32-bit offsets, one per field. The first offset also marks
// where the table ends, so the count is first / 4. For example, first = 12 means 3 fields, with
// values starting at byte 12. Each value is a 16-bit type followed by its bytes.
int16_t _QX_GetNthField(QXFieldsResult result, int16_t index, QXValue *value)
{
    if (!value)
        return QX_ERR_BAD_CONNECTION;
    *value = QXValue{};
    // The handle stays locked while `held` lives, which covers every return below.
    nc::LockedHandle held(result);
    const uint8_t *data = held.data();
    int32_t size = held.size();
    if (!data)
        return QX_ERR_BAD_CONNECTION;
    if (size < 4)
        return QX_ERR_BAD_REPLY_LENGTH;
    int32_t first;
    std::memcpy(&first, data, 4);
    int32_t count = first / 4;
    // Index is 1-based and must not exceed the count. The table's end must lie within the handle.
    if (index < 1 || index > count || first < 4 || first > size)
        return QX_ERR_BAD_REPLY_LENGTH;
    int32_t off;
    std::memcpy(&off, data + 4 * (index - 1), 4);
    // The offset must point past the table and leave room for the 2-byte type.
    if (off < first || int64_t(off) + 2 > size)
        return QX_ERR_BAD_REPLY_LENGTH;
    int16_t type;
    std::memcpy(&type, data + off, 2);
    const uint8_t *p = data + off + 2;
    // Safe to compute because the check above guarantees off + 2 <= size.
    size_t left = size_t(size - off - 2);
    value->type = uint8_t(type);
    // A value of fixed width: `need` bytes left (a real takes 10), `width`
    // of them kept.
    auto fixed = [&](void *dst, size_t width, size_t need) -> int16_t {
        if (left < need)
            return QX_ERR_BAD_REPLY_LENGTH;
        std::memcpy(dst, p, width);
        return 0;
    };
    switch (type) {
    case QX_TYPE_ALPHA: {
        // A length byte followed by that many bytes. A length of 5 needs 6 bytes left. Longer
        // strings are cut to fit alpha, with alpha[0] holding the kept length.
        if (left < 1 || size_t(p[0]) + 1 > left)
            return QX_ERR_BAD_REPLY_LENGTH;
        size_t n = std::min<size_t>(p[0], sizeof value->alpha - 1);
        value->alpha[0] = uint8_t(n);
        std::memcpy(value->alpha + 1, p + 1, n);
        return 0;
    }
    case QX_TYPE_REAL: return fixed(&value->real, 8, 10);
    case QX_TYPE_TEXT:
    case QX_TYPE_PICTURE:
    case QX_TYPE_BLOB: {
        // A 32-bit length, then the bytes. The bytes are copied into a new handle placed in
        // value->data. A zero length leaves data as it was reset at the top.
        if (left < 4)
            return QX_ERR_BAD_REPLY_LENGTH;
        int32_t n;
        std::memcpy(&n, p, 4);
        if (n < 0 || size_t(n) > left - 4)
            return QX_ERR_BAD_REPLY_LENGTH;
        value->length = n;
        if (n > 0) {
            QXHandle h = AllocQXHandle(n);
            void *dst = h ? LockQXHandle(h) : nullptr;
            if (!dst) {
                FreeQXHandle(h);
                return QX_ERR_NO_MEMORY;
            }
            std::memcpy(dst, p + 4, size_t(n));
            UnlockQXHandle(h);
            value->data = h;
        }
        return 0;
    }
    case QX_TYPE_DATE: return fixed(value->date, 6, 6);
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER: return fixed(&value->shortValue, 2, 2);
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return fixed(&value->longValue, 4, 4);
    // Unknown types succeed with only value->type set.
    default: return 0; // types not read here: the type byte alone
    }
}

int16_t _QX_UnlockCurrentRecord(QXHandle connection, int16_t table)
{
    return TableRequest(connection, nc::kNcReqUnlockCurrentRecord, table);
}

QXRecordBuffer _QX_CreateBuffer(QXHandle connection, int16_t table)
{
    // Built on this side: a window sent ahead stays out.
    ConnRef c(connection, ConnRef::kKeepAhead);
    if (!c)
        return nullptr;
    // A fresh buffer is 6 bytes: the table number, then a closing count of 2, the bytes before it.
    QXHandle h = AllocQXHandle(6);
    auto *p = h ? static_cast<uint8_t *>(LockQXHandle(h)) : nullptr;
    if (!p) {
        FreeQXHandle(h);
        return nullptr;
    }
    // The table is written in the connection's byte order. The count is written in native order,
    // which RecordBufferRequest reads back the same way.
    nc::Put16(p, table, c->swap);
    int32_t used = 2;
    std::memcpy(p + 2, &used, 4);
    UnlockQXHandle(h);
    return h;
}

namespace {

// The most bytes one field's entry can take: field number, type, and the
// value (a long value's bytes after its length).
size_t EntryRoom(const QXValue &v)
{
    // Each short field may take up to 4 + 4 + 10 + 256 = 274 bytes. A 1000-byte text value needs
    // 1274.
    size_t need = 4 + 4 + 10 + 256;
    if (v.type == QX_TYPE_TEXT || v.type == QX_TYPE_PICTURE || v.type == QX_TYPE_BLOB)
        need += size_t(std::max(0, v.length));
    return need;
}

// Encodes the fields' entries (on the stack unless they need more) and
// appends them to the buffer at once: one hold of the connection and one of
// the handle table for all of them. Nothing is added when one fails.
int16_t AddEntries(QXHandle connection, QXRecordBuffer buffer, int32_t count, const int16_t *fields,
                   const QXValue *values)
{
    ConnRef c(connection, ConnRef::kKeepAhead); // no request: a window sent ahead stays out
    if (!c)
        return QX_ERR_BAD_CONNECTION;
    if (count < 0 || (count > 0 && (!fields || !values)))
        return QX_ERR_BAD_CONNECTION;
    size_t need = 0;
    for (int32_t i = 0; i < count; ++i)
        need += EntryRoom(values[i]);
    // 8192 bytes hold 29 fields of 274 bytes each.
    uint8_t small[8192]; // a record of some thirty short fields
    std::vector<uint8_t> large;
    uint8_t *entries = small;
    if (need > sizeof small) {
        // Larger needs go to the heap. An allocation failure returns QX_ERR_NO_MEMORY before
        // anything is written.
        try {
            large.resize(need);
        } catch (...) {
            return QX_ERR_NO_MEMORY;
        }
        entries = large.data();
    }
    // The writer is bounded by `need`, the room computed above.
    NcWriter w(entries, need, c->swap);
    bool encoded = true;
    for (int32_t i = 0; i < count && encoded; ++i) {
        w.I16(fields[i]);
        w.I16(values[i].type);
        // Encoding stops at the first field the encoder rejects or the writer fails on.
        encoded = nc::PutWireValue(w, values[i]) && !w.Failed();
    }
    if (!encoded) {
        // A buffer that is no record buffer is named as such first.
        int32_t size = SizeOfQXHandle(buffer);
        // The buffer itself is never touched on this path. Its size only picks which error to
        // return.
        return size < 6 ? QX_ERR_BAD_CONNECTION : QX_ERR_NO_MEMORY;
    }
    // All encoded fields are appended in a single call.
    return nc::AppendRecordEntries(buffer, entries, w.Size());
}

} // namespace

int16_t _QX_AddToBuffer(QXHandle connection, QXRecordBuffer buffer, int16_t field,
                        const QXValue *value)
{
    if (!value)
        return QX_ERR_BAD_CONNECTION;
    return AddEntries(connection, buffer, 1, &field, value);
}

int16_t _QX_AddFieldsToBuffer(QXHandle connection, QXRecordBuffer buffer, int16_t count,
                              const int16_t *fields, const QXValue *values)
{
    return AddEntries(connection, buffer, count, fields, values);
}

namespace {

int16_t RecordBufferRequest(QXHandle connection, nc::NcRequest code, QXRecordBuffer buffer)
{
    RequestCall r(connection);
    if (int16_t s = r.Open())
        return s;
    nc::LockedHandle held(buffer);
    const uint8_t *p = held.data();
    if (!p)
        return QX_ERR_NO_MEMORY;
    // A handle shorter than 6 bytes leaves used at -1, which the next check rejects.
    int32_t size = held.size(), used = -1;
    if (size >= 6)
        std::memcpy(&used, p + size - 4, 4);
    // The closing count must equal size - 4. A fresh buffer of 6 bytes has used = 2.
    if (used < 2 || used != size - 4)
        return QX_ERR_BAD_CONNECTION;
    // Only the first `used` bytes are sent, the table and the entries, without the closing count.
    // The lock is held through the submit.
    return nc::SubmitRequest(r.get(), code, p, used,
                             nullptr); // copied: the buffer stays the caller's
}

} // namespace

int16_t _QX_ModifyRecord(QXHandle connection, QXRecordBuffer buffer)
{
    return RecordBufferRequest(connection, nc::kNcReqModifyRecord, buffer);
}

int16_t _QX_NewRecord(QXHandle connection, QXRecordBuffer buffer)
{
    return RecordBufferRequest(connection, nc::kNcReqNewRecord, buffer);
}

int16_t _QX_DeleteSelectedRecords(QXHandle connection, int16_t table)
{
    return TableRequest(connection, nc::kNcReqDeleteSelectedRecords, table);
}

int16_t _QX_DeleteCurrentRecord(QXHandle connection, int16_t table)
{
    // The number field of the body is always 0 for this request.
    return NumberTableRequest(connection, nc::kNcReqDeleteCurrentRecord, 0, table);
}

int16_t _QX_SetReadWriteMode(QXHandle connection, int16_t table, uint8_t readWrite)
{
    // Any nonzero readWrite picks read-write; zero picks read-only.
    return TableRequest(connection, readWrite ? nc::kNcReqSetReadWrite : nc::kNcReqSetReadOnly,
                        table);
}

int16_t _QX_OneToMany_Join(QXHandle connection, int16_t a, int16_t b)
{
    return nc::SendRequest(connection, nc::kNcReqOneToManyJoin, [&](NcWriter &w, RequestCall &) {
        // The body is a 16-bit zero, then b before a. The many-to-one join writes a before b, with
        // no leading zero.
        w.I16(0);
        w.I16(b);
        w.I16(a);
    });
}

int16_t _QX_ManyToOne_Join(QXHandle connection, int16_t a, int16_t b)
{
    return nc::SendRequest(connection, nc::kNcReqManyToOneJoin, [&](NcWriter &w, RequestCall &) {
        w.I16(a);
        w.I16(b);
    });
}

int16_t _QX_BuildDistinctValues(QXHandle connection, int16_t table, int16_t field, QXHandle *values)
{
    if (values)
        *values = nullptr;
    RequestCall r(connection);
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    NcWriter &w = r.Body();
    // The table is sent negated: table 3 is sent as -3. Field and 4 zero bytes follow.
    w.I16(int16_t(-table));
    w.I16(field);
    w.Zeros(4);
    QXHandle reply = nullptr;
    int16_t status = r.Send(nc::kNcReqBuildDistinctValues, &reply);
    if (status == 0 && reply) {
        int32_t size = SizeOfQXHandle(reply);
        auto *p = static_cast<uint8_t *>(LockQXHandle(reply));
        if (size >= 4) {
            // Only the closing 32-bit count is converted from the connection's byte order to
            // native; the other bytes stay as received.
            int32_t last = nc::Get32(p + size - 4, r->swap);
            std::memcpy(p + size - 4, &last, 4);
        }
        UnlockQXHandle(reply);
        // A reply shorter than 4 bytes has no closing count and is refused.
        if (size < 4) { // no room for the count that ends it
            FreeQXHandle(reply);
            return nc::RefuseReply(r.get(), QX_ERR_BAD_REPLY_LENGTH);
        }
    }
    // The reply handle, or null, goes to the caller, and Send's status is returned.
    nc::GiveHandle(reply, values);
    return status;
}

int16_t _QX_ShrinkSelection(QXHandle connection, int16_t table, int32_t count)
{
    return NumberTableRequest(connection, nc::kNcReqShrinkSelection, count, table);
}

int16_t _QX_GetFirst_Nth_Values(QXHandle connection, int16_t a, int16_t b, int32_t cValue)
{
    return nc::SendRequest(connection, nc::kNcReqGetFirstNthValues,
                           [&](NcWriter &w, RequestCall &) {
                               // The body is the 32-bit value first, then a and b.
                               w.I32(cValue);
                               w.I16(a);
                               w.I16(b);
                           });
}

int16_t _QX_StartQXTransaction(QXHandle connection)
{
    // The body is a single 16-bit zero.
    return nc::SendRequest(connection, nc::kNcReqStartTransaction,
                           [&](NcWriter &w, RequestCall &) { w.I16(0); });
}

int16_t _QX_Commit(QXHandle connection)
{
    return nc::BodylessRequest(connection, nc::kNcReqCommit);
}
int16_t _QX_RollBack(QXHandle connection)
{
    return nc::BodylessRequest(connection, nc::kNcReqRollBack);
}

int16_t _QX_CopySelection(QXHandle connection, const unsigned char *name, int16_t table)
{
    // Copy and move send the caller's table. Use sends 0 and returns a table through its output;
    // kill sends 0 and returns nothing.
    return SelectionNameRequest(connection, nc::kNcReqCopySelection, name, table, nullptr);
}

int16_t _QX_MoveSelection(QXHandle connection, const unsigned char *name, int16_t table)
{
    return SelectionNameRequest(connection, nc::kNcReqMoveSelection, name, table, nullptr);
}

int16_t _QX_UseSelection(QXHandle connection, const unsigned char *name, int16_t *table)
{
    return SelectionNameRequest(connection, nc::kNcReqUseSelection, name, 0, table);
}

int16_t _QX_KillSelection(QXHandle connection, const unsigned char *name)
{
    return SelectionNameRequest(connection, nc::kNcReqKillSelection, name, 0, nullptr);
}

int16_t _QX_SumField(QXHandle connection, int16_t table, int16_t field, uint8_t *result)
{
    // Each aggregate differs only by request code. All fill a 10-byte result area.
    return AggregateRequest(connection, nc::kNcReqSumField, table, field, result);
}
int16_t _QX_AverageField(QXHandle connection, int16_t table, int16_t field, uint8_t *result)
{
    return AggregateRequest(connection, nc::kNcReqAverageField, table, field, result);
}
int16_t _QX_MaxField(QXHandle connection, int16_t table, int16_t field, uint8_t *result)
{
    return AggregateRequest(connection, nc::kNcReqMaxField, table, field, result);
}
int16_t _QX_MinField(QXHandle connection, int16_t table, int16_t field, uint8_t *result)
{
    return AggregateRequest(connection, nc::kNcReqMinField, table, field, result);
}

} // extern "C"
