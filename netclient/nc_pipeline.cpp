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
//   answer the link's status and their replies are never read.
// - Any other failure to read a reply (a reply too long, no memory for its
//   body) is that request's, as it is for a request alone; the next replies
//   are still read.
#include "netclient/nc_connection.h"
#include "netclient/nc_values.h"

#include <cstring>

namespace nc {

namespace {

// One request of a group: its body, where its reply handle goes (codes whose
// reply is handed over), and its decoded numbers as SubmitRequest gives them.
struct PipedRequest {
    NcRequest code = {};
    const uint8_t *body = nullptr;
    int32_t length = 0;
    QXHandle *replyOut = nullptr;
    int16_t status = 0;      // once the group ran
    int16_t replyStatus = 0; // the server's status (a field read's -4444 kept)
};

// Frames the requests one after another into conn->pipeFrames (each header
// in the server's byte order, each body XORed with the login key), sends
// them in one send and reads the replies in order into each request's
// status. False when they could not be framed (no memory, too large): then
// nothing was sent.
bool SubmitPiped(QXConnection *c, PipedRequest *requests, int count)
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
    int16_t status = StartFramedSend(c, requests[0].code, c->pipeFrames.data(), int32_t(total),
                                     requests[0].replyOut);
    if (status == 0)
        status = RunToEnd(c);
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
        r.status = AwaitNextReply(c, r.code, r.replyOut);
        r.replyStatus = c->replyStatus;
    }
    return true;
}

// What a go to and the field read after it gave.
struct GotoRead {
    int16_t go = 0;   // the go to
    int16_t read = 0; // the field read (a reply that does not hold together included)
    uint8_t locked = 0;
};

// Sends the go to `record` and a field read of `fields` together and reads
// both replies. The read's values go to `result` only when the go to
// succeeded; otherwise they are those of whatever record was current before,
// and a lock the read took on it (a read in read-write mode takes a free
// one) is given back with an unlock request, so that the record stays as
// the go to alone leaves it, or freer.
GotoRead SubmitGotoRead(RequestCall &r, int16_t table, int32_t record, const QXFieldList *fields,
                        QXFieldsResult *result)
{
    GotoRead out;
    // Both bodies in the send buffer when they fit (a field list of up to
    // about 5,000 fields), else in the connection's own copy.
    constexpr size_t kGotoBody = 10;
    const size_t readBody = 4 + 2 * size_t(fields->count);
    if (!r.LargeBody(kGotoBody + readBody)) {
        out.go = out.read = QX_ERR_NO_MEMORY;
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
    PipedRequest group[2];
    group[0].code = kNcReqGotoRecord;
    group[0].body = w.At(0);
    group[0].length = int32_t(kGotoBody);
    group[1].code = kNcReqGetFields;
    group[1].body = w.At(kGotoBody);
    group[1].length = int32_t(readBody);
    group[1].replyOut = &reply;
    bool sent = !w.Failed() && SubmitPiped(r.get(), group, 2);
    r->bodyCopy.clear();
    r->bodyCopy.shrink_to_fit();
    if (!sent) {
        out.go = out.read = QX_ERR_NO_MEMORY;
        return out;
    }
    out.go = group[0].status;
    out.read = group[1].status;
    if (out.go != 0) {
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
        out.read = ConvertFieldsResult(data, size_t(SizeOfQXHandle(reply)), fields->count,
                                       r->swap);
        UnlockQXHandle(reply);
    }
    if (out.read != 0) {
        FreeQXHandle(reply);
        return out;
    }
    out.locked = group[1].replyStatus == QX_ERR_RECORD_LOCKED ? 1 : 0;
    GiveHandle(reply, result);
    return out;
}

} // namespace

} // namespace nc

extern "C" {

int16_t _QX_GotoRecordGetFields(QXHandle connection, int16_t table, int32_t recordNumber,
                                const QXFieldList *fields, QXFieldsResult *result,
                                uint8_t *locked, int16_t *readStatus)
{
    if (result)
        *result = nullptr;
    if (locked)
        *locked = 0;
    if (readStatus)
        *readStatus = 0;
    if (!fields)
        return QX_ERR_BAD_CONNECTION;
    nc::RequestCall r(connection);
    if (int16_t s = r.Open(nc::CallMode::SyncOnly))
        return s;
    if (fields->count < 0 || (fields->count > 0 && !fields->fields))
        return QX_ERR_BAD_CONNECTION;
    nc::GotoRead g = nc::SubmitGotoRead(r, table, recordNumber, fields, result);
    if (readStatus)
        *readStatus = g.read;
    if (locked)
        *locked = g.locked;
    return g.go != 0 ? g.go : g.read;
}

} // extern "C"
