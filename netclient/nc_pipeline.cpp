// Requests sent together: several requests whose order is fixed go out in
// one send, and their replies are read after, in the order they were sent.
// The server serves a connection's requests one after another in the order
// they arrive, so the replies come back in that order too; what is saved is
// the wait between them (one round trip where there were several).
//
// What happens on a failed reply inside a group:
// - A status from the server (the request refused) is that request's own:
//   the server went on with the requests after it, so their replies are
//   read and given as they come. Whether a later request's result still
//   means something is the caller's to judge (the call that groups them
//   says what it does with it).
// - A failure of the transfer (a time-out, a lost link) breaks the
//   connection, as it does for a request alone: the requests not read yet
//   answer QX_ERR_LINK, as every later call on the connection does, and
//   their replies are never read.
// - A reply this side cannot take (a header announcing too long a body, a
//   body of another length than announced, a body that does not hold
//   together) breaks the connection as a lost link does: the replies after
//   it could no longer be told apart, and are never read.
// - No memory for a reply's body is that request's, as it is for a request
//   alone: the body is read and dropped, and the next replies are still read.
//
// A group may also go in two halves, its replies read at a later call than
// the one that sent it (a search and its window sent ahead): SendPiped,
// then ReceivePiped, the two SubmitPiped runs in turn. The rules above hold
// for them alike; the first reply's time counts from the receive.
#include "netclient/nc_connection.h"
#include "netclient/nc_values.h"

#include <cstring>
#include <vector>

namespace nc {

bool SendPiped(QXConnection *c, const PipedRequest *requests, int count, int16_t *sent)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += 6 + size_t(requests[i].length);
    if (count <= 0 || total > kMaxFrameData)
        return false;
    try {
        c->pipeFrames.resize(total);
    } catch (...) {
        return false;
    }
    uint8_t *at = c->pipeFrames.data();
    for (int i = 0; i < count; ++i) {
        const PipedRequest &r = requests[i];
        Put16(at, r.code, c->swap);
        Put32(at + 2, r.length, c->swap);
        if (r.length > 0) {
            std::memcpy(at + 6, r.body, size_t(r.length));
            XorWithSessionKey(at + 6, size_t(r.length), c->key);
        }
        at += 6 + size_t(r.length);
    }
    BeginRequest(c);
    c->result[requests[0].slot] = requests[0].result;
    int16_t status = StartFramedSend(c, requests[0].code, c->pipeFrames.data(), int32_t(total),
                                     requests[0].replyOut);
    // The send is the exchange's state 2; from 3 on the first reply is awaited.
    if (status == 0)
        while (c->state != 0 && c->state < 3 && (status = ProcessRequest(c, true)) == 1) {}
    *sent = c->state != 0 ? int16_t{1} : status;
    return true;
}

void ReceivePiped(QXConnection *c, PipedRequest *requests, int count, int16_t sent)
{
    int16_t status = c->state != 0 ? RunToEnd(c) : sent;
    requests[0].status = status;
    requests[0].replyStatus = c->replyStatus;
    for (int i = 1; i < count; ++i) {
        PipedRequest &r = requests[i];
        if (c->broken) {
            r.status = QX_ERR_LINK;
            r.replyStatus = 0;
            continue;
        }
        BeginRequest(c);
        c->result[r.slot] = r.result;
        r.status = AwaitNextReply(c, r.code, r.replyOut);
        r.replyStatus = c->replyStatus;
    }
}

bool SubmitPiped(QXConnection *c, PipedRequest *requests, int count)
{
    int16_t sent = 0;
    if (!SendPiped(c, requests, count, &sent))
        return false;
    ReceivePiped(c, requests, count, sent);
    return true;
}

namespace {

// What a go to and the field read after it gave, with the change sent in
// front of them when there was one.
struct GotoRead {
    int16_t lead = 0; // the change in front
    int16_t go = 0;   // the go to
    int16_t read = 0; // the field read (a reply that does not hold together included)
    uint8_t locked = 0;
};

// Sends [lead,] the go to `record` and a field read of `fields` together and
// reads the replies. The read's values go to `result` only when the lead
// and the go to succeeded. Otherwise they are not the values asked for, and
// a lock the read took on the record it read (a read in read-write mode
// takes a free one) is given back with an unlock request: after a failed go
// to the record current before stays as the go to alone leaves it, or
// freer; after a failed lead the record gone to is current but not held.
GotoRead SubmitGotoRead(RequestCall &r, NcRequest leadCode, const uint8_t *lead, int32_t leadLength,
                        int16_t table, int32_t record, const QXFieldList *fields,
                        QXFieldsResult *result)
{
    GotoRead out;
    // The bodies in the send buffer when they fit (a field list of up to
    // about 5,000 fields), else in the connection's own copy; the lead's is
    // the caller's, copied when it is framed.
    constexpr size_t kGotoBody = 10;
    const size_t readBody = 4 + 2 * size_t(fields->count);
    if (!r.LargeBody(kGotoBody + readBody)) {
        out.lead = out.go = out.read = QX_ERR_NO_MEMORY;
        return out;
    }
    NcWriter &w = r.Body();
    w.I32(0);
    w.I16(table);
    w.I32(record);
    w.I16(fields->count);
    w.I16(fields->table);
    for (int i = 0; i < fields->count; ++i)
        w.I16(fields->fields[i]);
    QXHandle reply = nullptr;
    PipedRequest group[3];
    int n = 0;
    if (lead) {
        group[0].code = leadCode;
        group[0].body = lead;
        group[0].length = leadLength;
        n = 1;
    }
    group[n].code = kNcReqGotoRecord;
    group[n].body = w.At(0);
    group[n].length = int32_t(kGotoBody);
    group[n + 1].code = kNcReqGetFields;
    group[n + 1].body = w.At(kGotoBody);
    group[n + 1].length = int32_t(readBody);
    group[n + 1].replyOut = &reply;
    bool sent = !w.Failed() && SubmitPiped(r.get(), group, n + 2);
    r->bodyCopy.clear();
    r->bodyCopy.shrink_to_fit();
    if (!sent) {
        out.lead = out.go = out.read = QX_ERR_NO_MEMORY;
        return out;
    }
    out.lead = lead ? group[0].status : 0;
    out.go = group[n].status;
    out.read = group[n + 1].status;
    if (out.lead != 0 || out.go != 0) {
        FreeQXHandle(reply);
        if (out.read == 0 && !r->broken) {
            BeginRequest(r.get());
            Put16(r->sendBuffer, table, r->swap);
            SubmitRequest(r.get(), kNcReqUnlockCurrentRecord, r->sendBuffer, 2, nullptr);
        }
        return out;
    }
    if (out.read == 0 && reply) {
        auto *data = static_cast<uint8_t *>(LockQXHandle(reply));
        out.read = ConvertFieldsResult(data, size_t(SizeOfQXHandle(reply)), fields->count, r->swap);
        UnlockQXHandle(reply);
        if (out.read != 0)
            out.read = RefuseReply(r.get(), out.read);
    }
    if (out.read != 0) {
        FreeQXHandle(reply);
        return out;
    }
    out.locked = group[n + 1].replyStatus == QX_ERR_RECORD_LOCKED ? 1 : 0;
    GiveHandle(reply, result);
    return out;
}

// The opening checks of the calls below: 0 when they may go on.
int16_t OpenGotoRead(RequestCall &r, const QXFieldList *fields, QXFieldsResult *result,
                     uint8_t *locked)
{
    if (result)
        *result = nullptr;
    if (locked)
        *locked = 0;
    if (!fields)
        return QX_ERR_BAD_CONNECTION;
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    if (fields->count < 0 || (fields->count > 0 && !fields->fields))
        return QX_ERR_BAD_CONNECTION;
    return 0;
}

} // namespace

} // namespace nc

extern "C" {

int16_t _QX_GotoRecordGetFields(QXHandle connection, int16_t table, int32_t recordNumber,
                                const QXFieldList *fields, QXFieldsResult *result, uint8_t *locked,
                                int16_t *readStatus)
{
    if (readStatus)
        *readStatus = 0;
    nc::RequestCall r(connection);
    if (int16_t s = nc::OpenGotoRead(r, fields, result, locked))
        return s;
    nc::GotoRead g =
        nc::SubmitGotoRead(r, nc::NcRequest{}, nullptr, 0, table, recordNumber, fields, result);
    if (readStatus)
        *readStatus = g.read;
    if (locked)
        *locked = g.locked;
    return g.go != 0 ? g.go : g.read;
}

int16_t _QX_ModifyThenGotoRecordGetFields(QXHandle connection, QXRecordBuffer buffer,
                                          int32_t recordNumber, const QXFieldList *fields,
                                          QXFieldsResult *result, uint8_t *locked,
                                          int16_t *gotoStatus, int16_t *readStatus)
{
    if (gotoStatus)
        *gotoStatus = 0;
    if (readStatus)
        *readStatus = 0;
    nc::RequestCall r(connection);
    if (int16_t s = nc::OpenGotoRead(r, fields, result, locked))
        return s;
    // The change's body: the record buffer's bytes, their count in its last
    // four bytes (as _QX_ModifyRecord sends it).
    int32_t size = SizeOfQXHandle(buffer);
    auto *lead = static_cast<const uint8_t *>(LockQXHandle(buffer));
    if (!lead)
        return QX_ERR_NO_MEMORY;
    int32_t used = -1;
    if (size >= 6)
        std::memcpy(&used, lead + size - 4, 4);
    if (used < 2 || used != size - 4) {
        UnlockQXHandle(buffer);
        return QX_ERR_BAD_CONNECTION;
    }
    nc::GotoRead g = nc::SubmitGotoRead(r, nc::kNcReqModifyRecord, lead, used, fields->table,
                                        recordNumber, fields, result);
    UnlockQXHandle(buffer);
    if (gotoStatus)
        *gotoStatus = g.go;
    if (readStatus)
        *readStatus = g.read;
    if (locked)
        *locked = g.locked;
    return g.lead;
}

} // extern "C"

extern "C" {

// The delete of the current record in front of the go to and the read: as
// the change in front above, with the delete's body (no number, the table).
int16_t _QX_DeleteThenGotoRecordGetFields(QXHandle connection, int32_t recordNumber,
                                          const QXFieldList *fields, QXFieldsResult *result,
                                          uint8_t *locked, int16_t *gotoStatus, int16_t *readStatus)
{
    if (gotoStatus)
        *gotoStatus = 0;
    if (readStatus)
        *readStatus = 0;
    nc::RequestCall r(connection);
    if (int16_t s = nc::OpenGotoRead(r, fields, result, locked))
        return s;
    uint8_t lead[6];
    nc::Put32(lead, 0, r->swap);
    nc::Put16(lead + 4, fields->table, r->swap);
    nc::GotoRead g =
        nc::SubmitGotoRead(r, nc::kNcReqDeleteCurrentRecord, lead, int32_t(sizeof lead),
                           fields->table, recordNumber, fields, result);
    if (gotoStatus)
        *gotoStatus = g.go;
    if (readStatus)
        *readStatus = g.read;
    if (locked)
        *locked = g.locked;
    return g.lead;
}

} // extern "C"

// ---- New records sent together ----------------------------------------------

namespace nc {

namespace {

// The most new records one send carries, and the most bytes of their
// requests: each record's two replies take about 30 bytes, so the replies of
// one send stay far below what a socket holds and the server never waits for
// this side to read while this side still sends.
constexpr int32_t kPipedRecordsMax = 512;
constexpr size_t kPipedRecordBytesMax = size_t{1} << 20;
constexpr int32_t kNumberBody = 2; // the table of a record-number request

// The body of a record buffer (its bytes, their count in its last four);
// null when the buffer does not hold together.
const uint8_t *RecordBufferBody(QXRecordBuffer buffer, int32_t *used)
{
    int32_t size = SizeOfQXHandle(buffer);
    auto *data = static_cast<const uint8_t *>(LockQXHandle(buffer));
    if (!data)
        return nullptr;
    *used = -1;
    if (size >= 6)
        std::memcpy(used, data + size - 4, 4);
    if (*used < 2 || *used != size - 4) {
        UnlockQXHandle(buffer);
        return nullptr;
    }
    return data;
}

// Frames records [from, to) of `buffers` (their bodies locked in `bodies`),
// each followed by the number request of `table`, sends them in one send and
// reads the replies in order.
void SubmitNewRecords(QXConnection *c, const uint8_t *const *bodies, const int32_t *lengths,
                      int32_t from, int32_t to, int16_t table, int16_t *statuses, int32_t *records)
{
    size_t total = 0;
    for (int32_t i = from; i < to; ++i)
        total += 6 + size_t(lengths[i]) + 6 + size_t(kNumberBody);
    try {
        c->pipeFrames.resize(total);
    } catch (...) {
        for (int32_t i = from; i < to; ++i)
            statuses[i] = QX_ERR_NO_MEMORY;
        return;
    }
    uint8_t *at = c->pipeFrames.data();
    for (int32_t i = from; i < to; ++i) {
        Put16(at, kNcReqNewRecord, c->swap);
        Put32(at + 2, lengths[i], c->swap);
        std::memcpy(at + 6, bodies[i], size_t(lengths[i]));
        XorWithSessionKey(at + 6, size_t(lengths[i]), c->key);
        at += 6 + size_t(lengths[i]);
        Put16(at, kNcReqSelectionPosition, c->swap);
        Put32(at + 2, kNumberBody, c->swap);
        Put16(at + 6, table, c->swap);
        XorWithSessionKey(at + 6, size_t(kNumberBody), c->key);
        at += 6 + size_t(kNumberBody);
    }
    BeginRequest(c);
    int16_t status =
        StartFramedSend(c, kNcReqNewRecord, c->pipeFrames.data(), int32_t(total), nullptr);
    if (status == 0)
        status = RunToEnd(c);
    for (int32_t i = from; i < to; ++i) {
        if (i > from) {
            if (c->broken) {
                statuses[i] = QX_ERR_LINK;
                continue;
            }
            BeginRequest(c);
            status = AwaitNextReply(c, kNcReqNewRecord, nullptr);
        }
        statuses[i] = status;
        if (c->broken)
            continue;
        int32_t numbers[4] = {};
        BeginRequest(c);
        for (int k = 0; k < 4; ++k)
            c->result[k] = &numbers[k];
        c->decodedCount = 0;
        int16_t numbered = AwaitNextReply(c, kNcReqSelectionPosition, nullptr);
        if (status == 0 && numbered == 0 && c->decodedCount >= 4)
            records[i] = numbers[3];
        else if (status == 0 && c->broken)
            statuses[i] = QX_ERR_LINK; // created or not: the link went with its number
    }
}

} // namespace

} // namespace nc

extern "C" {

int16_t _QX_NewRecords(QXHandle connection, const QXRecordBuffer *buffers, int32_t count,
                       int16_t table, int16_t *statuses, int32_t *records)
{
    if (count < 0 || (count > 0 && (!buffers || !statuses || !records)))
        return QX_ERR_BAD_CONNECTION;
    nc::RequestCall r(connection);
    int16_t opened = r.Open(nc::CallMode::SyncOnly);
    for (int32_t i = 0; i < count; ++i) {
        statuses[i] = opened != 0 ? opened : int16_t{QX_ERR_LINK};
        records[i] = -1;
    }
    if (opened != 0)
        return opened;
    if (count == 0)
        return 0;
    std::vector<const uint8_t *> bodies(size_t(count), nullptr);
    std::vector<int32_t> lengths(size_t(count), 0);
    int16_t result = 0;
    for (int32_t i = 0; i < count && result == 0; ++i) {
        bodies[size_t(i)] = nc::RecordBufferBody(buffers[i], &lengths[size_t(i)]);
        if (!bodies[size_t(i)])
            result = QX_ERR_BAD_CONNECTION;
    }
    for (int32_t from = 0; result == 0 && from < count;) {
        int32_t to = from;
        size_t bytes = 0;
        while (to < count && to - from < nc::kPipedRecordsMax &&
               (to == from || bytes + size_t(lengths[size_t(to)]) <= nc::kPipedRecordBytesMax))
            bytes += size_t(lengths[size_t(to++)]);
        if (r->broken) {
            for (int32_t i = from; i < to; ++i)
                statuses[i] = QX_ERR_LINK;
        } else {
            nc::SubmitNewRecords(r.get(), bodies.data(), lengths.data(), from, to, table, statuses,
                                 records);
        }
        from = to;
    }
    for (int32_t i = 0; i < count; ++i)
        if (bodies[size_t(i)])
            UnlockQXHandle(buffers[i]);
    if (result != 0)
        for (int32_t i = 0; i < count; ++i)
            statuses[i] = result;
    return result;
}

} // extern "C"

// ---- Steps on records sent together -----------------------------------------

namespace nc {

namespace {

// The most steps one send carries, and the most bytes of their requests;
// the replies stay small beside them except the field reads', which the
// caller bounds by the rows it gives.
constexpr int32_t kPipedStepsMax = 1024;
constexpr size_t kPipedStepBytesMax = size_t{1} << 20;
constexpr size_t kGotoStepBody = 10;
constexpr size_t kDeleteStepBody = 6;
constexpr size_t kEmptyModifyBody = 2;

// The body length of a step; -1 for a step that does not hold together.
int32_t StepBodyLength(const QXRecordStep &step, const QXFieldList *fields, const uint8_t **body)
{
    *body = nullptr;
    switch (step.kind) {
    case QX_STEP_GOTO: return int32_t(kGotoStepBody);
    case QX_STEP_DELETE: return int32_t(kDeleteStepBody);
    case QX_STEP_READ: return fields ? 4 + 2 * int32_t(fields->count) : -1;
    case QX_STEP_MODIFY: {
        if (!step.buffer)
            return int32_t(kEmptyModifyBody);
        int32_t used = -1;
        *body = RecordBufferBody(step.buffer, &used);
        return *body ? used : -1;
    }
    default: return -1;
    }
}

// Steps [from, to) framed into one send; their replies read in order.
void SubmitSteps(QXConnection *c, int16_t table, const QXRecordStep *steps, int32_t from,
                 int32_t to, const QXFieldList *fields, const uint8_t *const *bodies,
                 const int32_t *lengths, int16_t *statuses, QXFieldsResult *results)
{
    // The bodies this side makes, in the server's byte order; a record
    // buffer's body is its own.
    std::vector<uint8_t> own;
    std::vector<PipedRequest> group;
    try {
        own.resize(size_t(to - from) * kGotoStepBody + 4 + 2 * size_t(fields ? fields->count : 0));
        group.resize(size_t(to - from));
    } catch (...) {
        for (int32_t i = from; i < to; ++i)
            statuses[i] = QX_ERR_NO_MEMORY;
        return;
    }
    // The read's body is the same for every read: made once, at the end.
    const size_t readAt = size_t(to - from) * kGotoStepBody;
    if (fields) {
        Put16(own.data() + readAt, fields->count, c->swap);
        Put16(own.data() + readAt + 2, fields->table, c->swap);
        for (int k = 0; k < fields->count; ++k)
            Put16(own.data() + readAt + 4 + 2 * size_t(k), fields->fields[k], c->swap);
    }
    for (int32_t i = from; i < to; ++i) {
        const QXRecordStep &s = steps[i];
        PipedRequest &r = group[size_t(i - from)];
        uint8_t *mine = own.data() + size_t(i - from) * kGotoStepBody;
        r.length = lengths[i];
        switch (s.kind) {
        case QX_STEP_GOTO:
            r.code = kNcReqGotoRecord;
            Put32(mine, 0, c->swap);
            Put16(mine + 4, table, c->swap);
            Put32(mine + 6, s.record, c->swap);
            r.body = mine;
            break;
        case QX_STEP_DELETE:
            r.code = kNcReqDeleteCurrentRecord;
            Put32(mine, 0, c->swap);
            Put16(mine + 4, table, c->swap);
            r.body = mine;
            break;
        case QX_STEP_READ:
            r.code = kNcReqGetFields;
            r.body = own.data() + readAt;
            r.replyOut = &results[i];
            break;
        default:
            r.code = kNcReqModifyRecord;
            if (bodies[i]) {
                r.body = bodies[i];
            } else {
                Put16(mine, table, c->swap);
                r.body = mine;
            }
            break;
        }
    }
    if (!SubmitPiped(c, group.data(), to - from)) {
        for (int32_t i = from; i < to; ++i)
            statuses[i] = QX_ERR_NO_MEMORY;
        return;
    }
    for (int32_t i = from; i < to; ++i) {
        const PipedRequest &r = group[size_t(i - from)];
        statuses[i] = r.status;
        if (steps[i].kind != QX_STEP_READ || !results[i])
            continue;
        if (r.status == 0) {
            auto *data = static_cast<uint8_t *>(LockQXHandle(results[i]));
            statuses[i] = data ? ConvertFieldsResult(data, size_t(SizeOfQXHandle(results[i])),
                                                     fields->count, c->swap)
                               : int16_t{QX_ERR_NO_MEMORY};
            UnlockQXHandle(results[i]);
            if (data && statuses[i] != 0)
                statuses[i] = RefuseReply(c, statuses[i]);
        }
        if (statuses[i] == 0 && r.replyStatus == QX_ERR_RECORD_LOCKED)
            statuses[i] = QX_ERR_RECORD_LOCKED;
        if (statuses[i] != 0 && statuses[i] != QX_ERR_RECORD_LOCKED) {
            FreeQXHandle(results[i]);
            results[i] = nullptr;
        }
    }
}

} // namespace

} // namespace nc

extern "C" {

int16_t _QX_RecordSteps(QXHandle connection, int16_t table, const QXRecordStep *steps,
                        int32_t count, const QXFieldList *fields, int16_t *statuses,
                        QXFieldsResult *results)
{
    if (count < 0 || (count > 0 && (!steps || !statuses || !results)))
        return QX_ERR_BAD_CONNECTION;
    nc::RequestCall r(connection);
    const int16_t opened = r.Open(nc::CallMode::SyncOnly);
    for (int32_t i = 0; i < count; ++i) {
        statuses[i] = opened != 0 ? opened : int16_t{QX_ERR_LINK};
        results[i] = nullptr;
    }
    if (opened != 0)
        return opened;
    if (fields && (fields->count < 0 || (fields->count > 0 && !fields->fields)))
        return QX_ERR_BAD_CONNECTION;
    std::vector<const uint8_t *> bodies;
    std::vector<int32_t> lengths;
    try {
        bodies.assign(size_t(count), nullptr);
        lengths.assign(size_t(count), 0);
    } catch (...) {
        return QX_ERR_NO_MEMORY;
    }
    int16_t result = 0;
    for (int32_t i = 0; i < count; ++i) {
        lengths[size_t(i)] = nc::StepBodyLength(steps[i], fields, &bodies[size_t(i)]);
        if (lengths[size_t(i)] < 0 && result == 0)
            result = QX_ERR_BAD_CONNECTION;
    }
    for (int32_t from = 0; result == 0 && from < count;) {
        int32_t to = from;
        size_t bytes = 0;
        while (to < count && to - from < nc::kPipedStepsMax &&
               (to == from || bytes + size_t(lengths[size_t(to)]) <= nc::kPipedStepBytesMax))
            bytes += 6 + size_t(lengths[size_t(to++)]);
        if (r->broken) {
            for (int32_t i = from; i < to; ++i)
                statuses[i] = QX_ERR_LINK;
        } else {
            nc::SubmitSteps(r.get(), table, steps, from, to, fields, bodies.data(), lengths.data(),
                            statuses, results);
        }
        from = to;
    }
    for (int32_t i = 0; i < count; ++i)
        if (bodies[size_t(i)])
            UnlockQXHandle(steps[i].buffer);
    if (result != 0)
        for (int32_t i = 0; i < count; ++i)
            statuses[i] = result;
    return result;
}

} // extern "C"
