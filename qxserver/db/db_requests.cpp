// Request handlers for selections, records, fields, arrays and transactions,
// and the table from request code to handler (see db_requests.h).
#include "qxserver/db/db_requests.h"

#include <algorithm>
#include <array>

#include "qxserver/db/db_requests_internal.h"

namespace qxdb {
namespace {

// Every search line takes this many bytes on the wire, whatever its value's encoding uses;
// ServeSearch skips to the next line's start after reading one.
constexpr size_t kSearchLineSize = 96;
// Largest reply buffer kept for the next request of the thread.
constexpr size_t kMaxKeptReplyBuffer = size_t(1) << 20;

// Reads a 16-bit table number; fails the request when the body is short.
bool Table16(RequestContext &c, int16_t &table)
{
    if (c.in.Get16(table))
        return true;
    c.Fail(kStatusBadRequest);
    return false;
}

void SelectAll(RequestContext &c)
{
    int16_t t = 0;
    if (Table16(c, t))
        c.status = c.conn.SelectAllRecords(t);
}

// The length check before the loop makes sure all n full lines are present, for example 288 bytes
// for n = 3. The fixed-size reads inside the loop therefore go unchecked, and only GetValue's
// result is tested.
void ServeSearch(RequestContext &c, bool inSelection)
{
    int16_t n = 0, table = 0;
    if (!c.in.Get16(n) || !c.in.Get16(table) || n < 1 ||
        c.in.left() < static_cast<size_t>(n) * kSearchLineSize)
        return c.Fail(kStatusBadRequest);
    SearchRequest req;
    req.table = table;
    req.lines.resize(static_cast<size_t>(n));
    for (SearchLine &l : req.lines) {
        // The line's start is recorded so that the Skip below lands on the next line, however many
        // bytes the value took.
        size_t start = c.in.offset();
        uint8_t spare = 0;
        c.in.Get16(l.field);
        c.in.Get16(l.table);
        c.in.Get8(l.op);
        c.in.Get8(spare);
        if (!c.in.GetValue(l.value, 0, kFormSearch))
            return c.Fail(kStatusBadValueType);
        c.in.Get8(l.conj);
        c.in.Skip(start + kSearchLineSize - c.in.offset());
    }
    int32_t found = 0;
    // The found count is written only on success.
    c.status = inSelection ? c.conn.SearchInSelection(req, found) : c.conn.Search(req, found);
    if (c.status == kOk)
        c.out.Put32(found);
}

void Search(RequestContext &c) { ServeSearch(c, false); }
void SearchInSelection(RequestContext &c) { ServeSearch(c, true); }

// Each key reads 5 bytes (field, table, direction) and skips the remaining 91 of its 96-byte line.
// Direction 3 is ascending, 5 is descending, and anything else fails the whole request before Sort
// runs.
void Sort(RequestContext &c)
{
    int16_t n = 0;
    SortRequest req;
    if (!c.in.Get16(n) || !c.in.Get16(req.table) || n < 1 ||
        c.in.left() < static_cast<size_t>(n) * kSearchLineSize)
        return c.Fail(kStatusBadRequest);
    for (int i = 0; i < n; ++i) {
        SortKey k;
        uint8_t dir = 0;
        c.in.Get16(k.field);
        c.in.Get16(k.table);
        c.in.Get8(dir);
        if (dir != 3 && dir != 5)
            return c.Fail(kStatusBadRequest);
        k.ascending = dir == 3;
        req.keys.push_back(k);
        c.in.Skip(kSearchLineSize - 5);
    }
    c.status = c.conn.Sort(req);
}

// Requests of a 32-bit number, then the table.
void NumberTable(RequestContext &c, int16_t (Connection::*op)(int, int32_t))
{
    // The number comes before the table on the wire, but op receives (table, number).
    int32_t n = 0;
    int16_t t = 0;
    if (!c.in.Get32(n) || !Table16(c, t))
        return c.Fail(kStatusBadRequest);
    c.status = (c.conn.*op)(t, n);
}

void GotoSelected(RequestContext &c) { NumberTable(c, &Connection::GotoSelectedRecord); }

void GotoRecord(RequestContext &c)
{
    // The leading 32-bit value is read and then ignored.
    int32_t zero = 0, rec = 0;
    int16_t t = 0;
    if (!c.in.Get32(zero) || !c.in.Get16(t) || !c.in.Get32(rec))
        return c.Fail(kStatusBadRequest);
    c.status = c.conn.GotoRecord(t, rec);
}

void SelectionInfoReq(RequestContext &c)
{
    int16_t t = 0;
    if (!Table16(c, t))
        return;
    SelectionInfo info;
    c.status = c.conn.GetSelectionInfo(t, info);
    if (c.status != kOk)
        return;
    // The four numbers go out in this order, each 32 bits.
    c.out.Put32(info.recordsInTable);
    c.out.Put32(info.recordsInSelection);
    c.out.Put32(info.position);
    c.out.Put32(info.record);
}

// Requests of the table alone answered by a 32-bit number.
void TableNumber(RequestContext &c, int16_t (Connection::*op)(int, int32_t &))
{
    int16_t t = 0;
    int32_t n = 0;
    if (!Table16(c, t))
        return;
    c.status = (c.conn.*op)(t, n);
    if (c.status == kOk)
        c.out.Put32(n);
}

void RecordsInFile(RequestContext &c) { TableNumber(c, &Connection::RecordsInFile); }

void AutoSequence(RequestContext &c) { TableNumber(c, &Connection::AutoSequenceNumber); }

// Field values of the current record: n 32-bit offsets from the start of the
// body, then per field its 16-bit type and value.
void ServeFields(RequestContext &c, bool related, bool formatted)
{
    // Related requests carry a table and a field per reference (4 bytes each); plain ones carry
    // only the field (2 bytes), and the header's table is used. n = 0 passes the check.
    int16_t n = 0, table = 0;
    if (!c.in.Get16(n) || !c.in.Get16(table) || n < 0 ||
        c.in.left() < static_cast<size_t>(n) * (related ? 4 : 2))
        return c.Fail(kStatusBadRequest);
    // Kept from request to request of the thread, as the reply buffer is.
    thread_local std::vector<FieldRef> refs;
    // assign resets every reference and keeps the vector's capacity from earlier requests.
    refs.assign(static_cast<size_t>(n), FieldRef{});
    for (FieldRef &r : refs) {
        if (related)
            c.in.Get16(r.table);
        else
            r.table = table;
        c.in.Get16(r.field);
    }
    (void)formatted; // format strings after the list are not applied
    // Each value written where it lies in the record, after the offsets.
    class Fields final : public ValueSink {
    public:
        // 4·n zero bytes are reserved at base_ for the offsets. Each Put fills the next offset
        // with where its type and value start, relative to base_. With n = 2 the offsets take
        // bytes 0–7, so the first value's offset is 8. Values must arrive in the order of refs.
        Fields(Writer &out, size_t n) : out_(out), base_(out.size()) { out_.PutZeros(4 * n); }
        void Rows(int32_t) override {}
        void Put(const Value &v) override
        {
            out_.Set32(base_ + 4 * at_++, static_cast<int64_t>(out_.size() - base_));
            out_.Put16(v.type);
            out_.PutValue(v, kFormFields);
        }

    private:
        Writer &out_;
        size_t base_;
        size_t at_ = 0;
    } fields(c.out, refs.size());
    int16_t st = c.conn.GetFields(table, refs, fields);
    // A record locked for reading still gets its fields; that status keeps the reply, as
    // QxdbServeRequestInto does too.
    if (st != kOk && st != kStatusRecordLockedRead)
        return c.Fail(st);
    c.status = st;
}

void GetFields(RequestContext &c) { ServeFields(c, false, false); }
void GetRelatedFields(RequestContext &c) { ServeFields(c, true, false); }
void GetFormattedFields(RequestContext &c) { ServeFields(c, true, true); }

void Unlock(RequestContext &c)
{
    int16_t t = 0;
    if (Table16(c, t))
        c.status = c.conn.UnlockCurrentRecord(t);
}

// The body is a table, then (field, type, value) triples until it ends. The table's definition is
// looked up before any value is parsed, so an unknown table fails first.
void ServeRecordBuffer(RequestContext &c, bool create)
{
    // Kept from request to request of the thread: its values keep their room.
    thread_local RecordChange ch;
    // clear keeps the vector's room and empties it of the previous request's values.
    ch.values.clear();
    if (!c.in.Get16(ch.table))
        return c.Fail(kStatusBadRequest);
    const TableDef *def = c.conn.db().Definition(ch.table);
    if (def == nullptr)
        return c.Fail(kStatusBadTable);
    while (c.in.left() > 0) {
        int16_t field = 0, type = 0;
        Value v;
        if (!c.in.Get16(field) || !c.in.Get16(type))
            return c.Fail(kStatusBadRequest);
        if (!QxdbIsKnownType(type))
            return c.Fail(kStatusBadValueType);
        if (!c.in.GetValue(v, type, kFormFields))
            return c.Fail(c.in.RealRefused() ? kStatusBadValueType : kStatusBadRequest);
        ch.values.emplace_back(field, std::move(v));
    }
    c.status = create ? c.conn.NewRecord(ch) : c.conn.ModifyRecord(ch);
}

void ModifyRecord(RequestContext &c) { ServeRecordBuffer(c, false); }
void NewRecord(RequestContext &c) { ServeRecordBuffer(c, true); }

void DeleteSelected(RequestContext &c)
{
    int16_t t = 0;
    if (Table16(c, t))
        c.status = c.conn.DeleteSelectedRecords(t);
}

void DeleteCurrent(RequestContext &c)
{
    // The leading 32-bit value is read and ignored.
    int32_t zero = 0;
    int16_t t = 0;
    if (!c.in.Get32(zero) || !Table16(c, t))
        return c.Fail(kStatusBadRequest);
    c.status = c.conn.DeleteCurrentRecord(t);
}

void ReadOnly(RequestContext &c)
{
    int16_t t = 0;
    if (Table16(c, t))
        c.status = c.conn.SetReadWriteMode(t, false);
}

void ReadWrite(RequestContext &c)
{
    int16_t t = 0;
    if (Table16(c, t))
        c.status = c.conn.SetReadWriteMode(t, true);
}

void Distinct(RequestContext &c)
{
    // The table arrives negated, so 5 comes as -5.
    int16_t minusTable = 0, field = 0;
    if (!c.in.Get16(minusTable) || !c.in.Get16(field))
        return c.Fail(kStatusBadRequest);
    std::vector<Value> vals;
    c.status = c.conn.DistinctValues(-minusTable, field, vals);
    if (c.status != kOk)
        return;
    // The values go first and their count comes after them.
    for (const Value &v : vals)
        c.out.PutValue(v, kFormArray);
    c.out.Put32(static_cast<int64_t>(vals.size()));
}

void Shrink(RequestContext &c) { NumberTable(c, &Connection::ShrinkSelection); }

// Selection array: the whole selection (table > 0) or the window first..last
// (minus the table number, then the two positions after the pairs).
void SelectionArray(RequestContext &c)
{
    int16_t n = 0, table = 0;
    if (!c.in.Get16(n) || !c.in.Get16(table) || n < 1 || c.in.left() < static_cast<size_t>(n) * 4)
        return c.Fail(kStatusBadRequest);
    std::vector<FieldRef> cols(static_cast<size_t>(n));
    for (FieldRef &r : cols) {
        c.in.Get16(r.table);
        c.in.Get16(r.field);
    }
    // These defaults ask for the whole selection when the table is positive.
    int32_t first = 0, last = INT32_MAX - 1;
    // A negative table selects the window form: -5 means table 5, with first and last read after
    // the column pairs.
    if (table < 0) {
        table = static_cast<int16_t>(-table);
        if (!c.in.Get32(first) || !c.in.Get32(last))
            return c.Fail(kStatusBadRequest);
    }
    int32_t rows = 0;
    c.status = c.conn.SelectionToArray(table, cols, first, last, c.out, rows);
    // A failed selection leaves nothing of a partly written array in the reply.
    if (c.status != kOk)
        c.out.Clear();
}

// Array to selection: only the record-number form {1 column of field 0,
// type 9} is taken.
void ArrayToSelection(RequestContext &c)
{
    int16_t n = 0, table = 0, t = 0, f = 0, type = 0;
    int32_t rows = 0;
    // Only n = 1, field 0 and type kTypeLongInt pass. The column's table t is read but not used,
    // and rows·4 bytes must remain before the record numbers are read.
    if (!c.in.Get16(n) || !c.in.Get16(table) || n != 1 || !c.in.Get16(t) || !c.in.Get16(f) ||
        !c.in.Get16(type) || f != 0 || type != kTypeLongInt || !c.in.Get32(rows) || rows < 0 ||
        c.in.left() < static_cast<size_t>(rows) * 4)
        return c.Fail(kStatusBadRequest);
    std::vector<int32_t> recs(static_cast<size_t>(rows));
    for (int32_t &r : recs)
        c.in.Get32(r);
    c.status = c.conn.ArrayToSelection(table, recs);
}

void StartTxn(RequestContext &c) { c.status = c.conn.StartTransaction(); }
void CommitTxn(RequestContext &c) { c.status = c.conn.Commit(); }
void RollBackTxn(RequestContext &c) { c.status = c.conn.RollBack(); }

void ServeAggregate(RequestContext &c, Aggregate kind)
{
    // The field comes before the table here, the reverse of most requests.
    int16_t field = 0, table = 0;
    if (!c.in.Get16(field) || !c.in.Get16(table))
        return c.Fail(kStatusBadRequest);
    long double r = 0;
    c.status = c.conn.AggregateField(kind, table, field, r);
    if (c.status == kOk)
        c.out.PutExtended(r);
}

void Sum(RequestContext &c) { ServeAggregate(c, kAggSum); }
void Average(RequestContext &c) { ServeAggregate(c, kAggAverage); }
void Min(RequestContext &c) { ServeAggregate(c, kAggMin); }
void Max(RequestContext &c) { ServeAggregate(c, kAggMax); }

struct Entry {
    int16_t code;
    RequestHandler handler;
};

// Sorted by code.
constexpr Entry kHandlers[] = {
    {9, DeleteCurrent},
    {11, StartTxn},
    {12, CommitTxn},
    {13, RollBackTxn},
    {14, QxdbServeSetSemaphore},
    {15, QxdbServeClearSemaphore},
    {16, DeleteSelected},
    {17, SelectAll},
    {18, RecordsInFile},
    {22, GotoRecord},
    {23, SelectionInfoReq},
    {35, Search},
    {36, Sort},
    {38, QxdbServeNothing},
    {49, GotoSelected},
    {50, QxdbServeFileDefinition},
    {51, QxdbServeCountFiles},
    {52, GetFields},
    {53, Unlock},
    {54, ModifyRecord},
    {55, NewRecord},
    {64, GetRelatedFields},
    {65, QxdbServeFieldNumbers},
    {69, QxdbServeProcessList},
    {74, QxdbServeUsersAndGroups},
    {83, QxdbServeCopySelection},
    {84, QxdbServeUseSelection},
    {85, QxdbServeKillSelection},
    {86, QxdbServeMoveSelection},
    {88, AutoSequence},
    {91, SelectionArray},
    {92, ArrayToSelection},
    {94, Distinct},
    {95, ReadOnly},
    {96, ReadWrite},
    {97, SearchInSelection},
    {99, QxdbServeFileList},
    {101, QxdbServeUserCount},
    {102, QxdbServeUserCount},
    {103, Sum},
    {104, Average},
    {105, Min},
    {106, Max},
    {109, QxdbServeReadData},
    {110, QxdbServeWriteData},
    {111, QxdbServeNothing},
    {112, QxdbServeNothing},
    {113, QxdbServeNothing},
    {116, QxdbServeNothing},
    {123, Shrink},
    {126, QxdbServeServerDate},
    {127, QxdbServeServerTime},
    {141, GetFormattedFields},
    {146, QxdbServeExecuteOnServer},
    {147, QxdbServeProcessNumber},
    {152, QxdbServeIsInSet},
    {153, QxdbServeRecordsInSet},
    {154, QxdbServeCreateSet},
    {155, QxdbServeCreateEmptySet},
    {156, QxdbServeAddRemoveSet},
    {159, QxdbServeClearSet},
    {160, QxdbServeUseSet},
    {161, QxdbServeCombineSets},
    {162, QxdbServeCopySet},
};

// The handlers by code, found with one look for every request.
constexpr size_t kCodes = 256;
// The table is built at compile time. Codes not listed stay null, and when a code appears twice
// the later entry wins. The order of kHandlers does not matter here.
constexpr std::array<RequestHandler, kCodes> ByCode()
{
    std::array<RequestHandler, kCodes> byCode{};
    for (const Entry &e : kHandlers)
        byCode[static_cast<size_t>(e.code)] = e.handler;
    return byCode;
}
constexpr std::array<RequestHandler, kCodes> kByCode = ByCode();

RequestHandler Find(int16_t code)
{
    // Negative codes and codes of 256 or more give null, the same as codes not listed.
    return code >= 0 && static_cast<size_t>(code) < kCodes ? kByCode[static_cast<size_t>(code)]
                                                           : nullptr;
}

} // namespace

bool QxdbServesCode(int16_t code) { return Find(code) != nullptr; }

int16_t QxdbServeRequestInto(Connection &conn, int16_t code, const uint8_t *body, size_t length,
                             const WireOptions &opt, std::vector<uint8_t> &out)
{
    // An unknown code, or a null body claiming bytes, returns at once and leaves out untouched.
    RequestHandler h = Find(code);
    if (h == nullptr || (body == nullptr && length > 0))
        return kStatusBadRequest;
    // The reply is written where the caller keeps it (the link's output, its
    // frame headers already in place): the buffer is lent to the writer, not
    // copied.
    RequestContext ctx{conn, Reader(body, length, opt.bigEndian), Writer(opt.bigEndian), opt};
    // The caller's buffer, with whatever it already holds, is swapped into the writer rather than
    // copied.
    ctx.out.bytes().swap(out);
    ctx.out.Begin();
    struct GiveBack {
        Writer &w;
        std::vector<uint8_t> &out;
        // The destructor swaps the buffer back on every way out of this function, so out always
        // ends up holding the writer's bytes.
        ~GiveBack() { w.bytes().swap(out); }
    } giveBack{ctx.out, out};
    h(ctx);
    // Any status other than kOk and kStatusRecordLockedRead has its output cleared, whatever the
    // handler wrote.
    if (ctx.status != kOk && ctx.status != kStatusRecordLockedRead)
        ctx.out.Clear();
    return ctx.status;
}

Reply QxdbServeRequest(Connection &conn, int16_t code, const uint8_t *body, size_t length,
                       const WireOptions &opt)
{
    // Replies are built in a buffer this thread keeps from request to request,
    // so a window of records grows no vector value by value; the reply takes
    // one copy of exactly its size.
    thread_local std::vector<uint8_t> scratch;
    // clear keeps the capacity earlier replies grew.
    scratch.clear();
    Reply reply;
    reply.status = QxdbServeRequestInto(conn, code, body, length, opt, scratch);
    // The reply gets its own copy of exactly the bytes written.
    reply.body.assign(scratch.begin(), scratch.end());
    // A buffer that grew past 1 MiB, for example to 3 MiB for one large array, is freed so that it
    // does not stay held by the thread.
    if (scratch.capacity() > kMaxKeptReplyBuffer)
        std::vector<uint8_t>().swap(scratch);
    return reply;
}

} // namespace qxdb
