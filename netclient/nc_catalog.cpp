// Request calls on the server's catalog, users and processes, logging and
// backup, opaque data, the server clock, named sets and semaphores.
//
// Result handles are converted to host order before the caller sees them,
// and their sizes are checked against what the layouts need (-9800 when a
// reply is too short for the counts it gives).
#include "netclient/nc_connection.h"

#include <cstring>
#include <initializer_list>

using nc::CallMode;
using nc::HandleOf;
using nc::NcWriter;
using nc::RequestCall;
using nc::TakeBytes;

namespace {

// Sizes of the table definition's header and of each field row in the current layout, and in the
// layout of servers below 0x600 that ConvertDefinition widens into it; then a user entry in the
// current layout and in the older one that _QX_GetUsersAndGroups widens.
constexpr size_t kFileDefHeader = 30, kFileDefRow = 66;
constexpr size_t kOldDefHeader = 24, kOldDefRow = 46;
constexpr size_t kUserEntry = 112, kOldUserEntry = 96;

// Puts the 16-bit value at p through SwapShortForServer with the connection's flag, in place;
// memcpy lets p sit at any alignment inside a reply.
void Swap16At(uint8_t *p, bool swap)
{
    int16_t v;
    std::memcpy(&v, p, 2);
    v = nc::SwapShortForServer(swap, v);
    std::memcpy(p, &v, 2);
}

// The 32-bit counterpart of Swap16At, through SwapLongForServer.
void Swap32At(uint8_t *p, bool swap)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    v = nc::SwapLongForServer(swap, v);
    std::memcpy(p, &v, 4);
}

// A synchronous call without a body answered by a list: opens it and hands
// back the reply's bytes; the list reads null until it is made.
int16_t SyncExchange(RequestCall &r, nc::NcRequest code, std::vector<uint8_t> &reply,
                     QXHandle *list)
{
    // Cleared before the open, so every early return leaves the caller's list null.
    if (list)
        *list = nullptr;
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    return r.Exchange(code, reply);
}

// Opens a synchronous call that gives the caller a handle: the handle reads
// null until it is made, and the call is refused (-32003) without its input.
int16_t OpenForHandle(RequestCall &r, const void *input, QXHandle *out)
{
    if (out)
        *out = nullptr;
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    // The open's own status wins; only an opened call reports a missing input.
    return input ? 0 : QX_ERR_BAD_CONNECTION;
}

// A reply of a 16-bit count (at its head of `head` bytes) and that many
// entries of `entry` bytes, cut to them; the count in host order.
int16_t CountedReply(std::vector<uint8_t> &reply, size_t head, size_t entry, bool swap,
                     int16_t &count)
{
    // A reply shorter than its head has no count to read.
    if (reply.size() < head)
        return QX_ERR_NO_REPLY_BODY;
    // The count is the head's first 16 bits, read in host order; the reply's bytes stay as sent.
    count = nc::Get16(reply.data(), swap);
    // Example: head 4, entry 4, count 3 needs 16 bytes; 15 fails here, and 20 is cut to 16 below,
    // so the caller sees no trailing bytes.
    if (count < 0 || reply.size() < head + entry * size_t(count))
        return QX_ERR_BAD_REPLY_LENGTH;
    reply.resize(head + entry * size_t(count));
    return 0;
}

// A bodiless request answered by a count; the count reads 0 until it comes.
int16_t CountRequest(QXHandle connection, nc::NcRequest code, int16_t *count)
{
    // Zeroed first so a failed request leaves 0 rather than the caller's old value.
    if (count)
        *count = 0;
    return nc::BodylessRequest(connection, code, count);
}

} // namespace

// Converts a table definition reply to the current layout in host order.
int16_t nc::ConvertDefinition(QXConnection *c, std::vector<uint8_t> &def)
{
    // The version is compared as unsigned 16 bits; below 0x600 the reply has the narrower header
    // and rows.
    bool old = uint16_t(c->version) < 0x600;
    size_t header = old ? kOldDefHeader : kFileDefHeader;
    size_t row = old ? kOldDefRow : kFileDefRow;
    if (def.size() < header)
        return QX_ERR_BAD_REPLY_LENGTH;
    // Read in host order for the checks; the bytes themselves are swapped only further down.
    int16_t n = nc::Get16(def.data(), c->swap);
    if (n < 0 || def.size() < header + size_t(n) * row)
        return QX_ERR_BAD_REPLY_LENGTH;
    // Each old row is copied piecewise into a zero-filled current row: bytes 0–15 stay put, byte
    // 16 goes to 32, bytes 18–19 to 34–35 and bytes 22–45 to 40–63; the other bytes, and header
    // bytes 24–29, stay zero.
    if (old) {
        std::vector<uint8_t> wide(kFileDefHeader + size_t(n) * kFileDefRow, 0);
        std::memcpy(wide.data(), def.data(), kOldDefHeader);
        for (int i = 0; i < n; ++i) {
            const uint8_t *o = def.data() + kOldDefHeader + size_t(i) * kOldDefRow;
            uint8_t *r = wide.data() + kFileDefHeader + size_t(i) * kFileDefRow;
            std::memcpy(r, o, 16);
            r[32] = o[16];
            std::memcpy(r + 34, o + 18, 2);
            std::memcpy(r + 40, o + 22, 24);
        }
        def.swap(wide);
    } else {
        // A current-layout reply is cut to exactly its rows, dropping any trailing bytes.
        def.resize(kFileDefHeader + size_t(n) * kFileDefRow);
    }
    uint8_t *h = def.data();
    // Only after the layout is current are its numbers swapped, so the offsets below hold for both
    // kinds of server: the count at 0, four 16-bit values at 2, a 32-bit value at 10, five 16-bit
    // values at 14 and one at 28; bytes 24–27 are left as they are.
    Swap16At(h, c->swap);
    for (int i = 0; i < 4; ++i)
        Swap16At(h + 2 + 2 * i, c->swap);
    Swap32At(h + 10, c->swap);
    for (int i = 0; i < 5; ++i)
        Swap16At(h + 14 + 2 * i, c->swap);
    Swap16At(h + 28, c->swap);
    // In each row the byte at 32 is a single byte and needs no swap; the 16-bit value at 34 and
    // the twelve at 40–63 do.
    for (int i = 0; i < n; ++i) {
        uint8_t *r = h + kFileDefHeader + size_t(i) * kFileDefRow;
        // The first byte of a row is kept at 31 or less.
        if (r[0] > 31)
            r[0] = 31;
        Swap16At(r + 34, c->swap);
        for (int k = 0; k < 12; ++k)
            Swap16At(r + 40 + 2 * k, c->swap);
    }
    return 0;
}

namespace {

// Reads a table's definition (in the current layout, host order) and keeps
// the type of each field for the windows of the table: a client that reads
// the definitions of its tables first (the driver does, at connection) asks
// the server for none again when it reads their values.
int16_t Definition(QXConnection *c, int16_t table, std::vector<uint8_t> &def,
                   const std::vector<uint8_t> **types = nullptr)
{
    nc::BeginRequest(c);
    uint8_t body[2];
    // The table number goes out in the server's byte order.
    nc::Put16(body, table, c->swap);
    QXHandle h = nullptr;
    int16_t status = nc::SubmitRequest(c, nc::kNcReqGetFileDefinition, body, 2, &h);
    // The reply's bytes are taken out of h before the status is looked at, whatever that status
    // is.
    def = TakeBytes(h);
    if (status != 0)
        return status;
    if (def.empty())
        return nc::RefuseReply(c, QX_ERR_NO_REPLY_BODY);
    if (int16_t s = nc::ConvertDefinition(c, def))
        return nc::RefuseReply(c, s);
    int16_t n;
    // Plain memcpy is right here: ConvertDefinition has already put the count in host order.
    std::memcpy(&n, def.data(), 2);
    // The byte at offset 32 of row i is the type of field i + 1, so t is indexed from field number
    // minus one, as WriteArrayRequest reads it.
    std::vector<uint8_t> t(static_cast<size_t>(n), uint8_t(0));
    for (int i = 0; i < n; ++i)
        t[size_t(i)] = def[kFileDefHeader + size_t(i) * kFileDefRow + 32];
    // Replaces any types kept earlier for this table; *types points into c->fieldTypes itself, the
    // same entry FieldTypes hands out later.
    auto &kept = c->fieldTypes[table];
    kept = std::move(t);
    if (types)
        *types = &kept;
    return 0;
}

// Writes a length-prefixed name (length byte + characters).
void PutName(NcWriter &w, const unsigned char *name) { w.PString(name); }

// A synchronous request on named objects (server at least `minimum`;
// -32003 while a name is missing) whose body fill(w, r) writes; `reply`
// gets the reply's bytes and `swap` the connection's byte order.
template <class Fill>
int16_t NamedExchange(QXHandle connection, nc::NcRequest code, int minimum,
                      std::initializer_list<const unsigned char *> names,
                      std::vector<uint8_t> &reply, bool &swap, Fill fill)
{
    RequestCall r(connection);
    // The version check comes first, so a server below `minimum` is refused even when a name is
    // missing.
    if (int16_t s = r.Open(CallMode::SyncOnly, minimum))
        return s;
    for (const unsigned char *name : names)
        if (!name)
            return QX_ERR_BAD_CONNECTION;
    // The body is written only after every name has been checked.
    fill(r.Body(), r);
    // Kept for the caller, which reads the reply's numbers after the call has ended.
    swap = r->swap;
    return r.Exchange(code, reply);
}

// As NamedExchange, for a reply that is not read.
template <class Fill>
int16_t NamedRequest(QXHandle connection, nc::NcRequest code,
                     std::initializer_list<const unsigned char *> names, Fill fill)
{
    std::vector<uint8_t> reply;
    bool swap = false;
    // Every request without a read reply needs a server of at least 0x600.
    return NamedExchange(connection, code, 0x600, names, reply, swap, fill);
}

// As NamedExchange, for a reply that is one number (T: 16 or 32 bits),
// given to `out`; it reads 0 until the number comes.
template <class T, class Fill>
int16_t NamedNumber(QXHandle connection, nc::NcRequest code, int minimum, const unsigned char *name,
                    T *out, Fill fill)
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    if (out)
        *out = 0;
    std::vector<uint8_t> reply;
    bool swap = false;
    int16_t status = NamedExchange(connection, code, minimum, {name}, reply, swap, fill);
    // A reply shorter than T leaves *out at 0 while the status stays 0.
    if (status == 0 && reply.size() >= sizeof(T) && out) {
        if constexpr (sizeof(T) == 2)
            *out = nc::Get16(reply.data(), swap);
        else
            *out = nc::Get32(reply.data(), swap);
    }
    return status;
}

int16_t SetBodyRequest(QXHandle connection, nc::NcRequest code, const unsigned char *name,
                       int16_t table, bool withRecord, int32_t op)
{
    {
        // A call opened only to check the version and the name; its scope ends it before
        // _QX_CurrentRecordNumber and SendRequest open calls of their own on the same connection.
        RequestCall check(connection);
        if (int16_t s = check.Open(CallMode::SyncOnly, 0x600))
            return s;
        if (!name)
            return QX_ERR_BAD_CONNECTION;
    }
    int32_t record = 0;
    // With a record, the table's current record number is asked of the server first and its
    // position is dropped; without one the record goes out as 0.
    if (withRecord) {
        int32_t position = 0;
        if (int16_t s = _QX_CurrentRecordNumber(connection, table, &record, &position))
            return s;
    }
    return nc::SendRequest(
        connection, code,
        [&](NcWriter &w, RequestCall &) {
            w.PStringField(name, 82);
            w.I32(table);
            w.I32(record);
            w.I32(op);
        },
        CallMode::SyncOnly);
}

int16_t NameRequest(QXHandle connection, nc::NcRequest code, const unsigned char *name, int minimum)
{
    // The name is checked inside the body writer, so a null name fails only once the call is open;
    // any call mode, with the server version given by the caller (0 for no minimum).
    return nc::SendRequest(
        connection, code,
        [&](NcWriter &w, RequestCall &) -> int16_t {
            if (!name)
                return QX_ERR_BAD_CONNECTION;
            PutName(w, name);
            return 0;
        },
        CallMode::Any, minimum);
}

int16_t CombineSets(QXHandle connection, int16_t op, const unsigned char *a, const unsigned char *b,
                    const unsigned char *result)
{
    // Body: op as 16 bits, then the three names in order; the callers give 1 for intersection, 2
    // for union and 3 for difference.
    return NamedRequest(connection, nc::kNcReqCombineSets, {a, b, result},
                        [&](NcWriter &w, RequestCall &) {
                            w.I16(op);
                            PutName(w, a);
                            PutName(w, b);
                            PutName(w, result);
                        });
}

int16_t Semaphore(QXHandle connection, nc::NcRequest code, const unsigned char *name, int16_t op,
                  int minimum, std::vector<uint8_t> &reply)
{
    bool swap = false;
    int16_t status = NamedExchange(connection, code, minimum, {name}, reply, swap,
                                   [&](NcWriter &w, RequestCall &r) {
                                       // From 0x650 the body is a 32-byte name field, a 32-bit
                                       // zero and op; older servers get the name alone, so op
                                       // never reaches them.
                                       if (uint16_t(r->version) >= 0x650) {
                                           w.PStringField(name, 32);
                                           w.I32(0);
                                           w.I16(op);
                                       } else {
                                           PutName(w, name);
                                       }
                                   });
    // Only the reply's first 16 bits are swapped to host order, in place; the rest stays as sent.
    if (status == 0 && reply.size() >= 2)
        Swap16At(reply.data(), swap);
    return status;
}

} // namespace

namespace nc {

int16_t FieldTypes(QXConnection *c, int16_t table, const std::vector<uint8_t> *&types)
{
    // A table read once on this connection is not asked for again.
    auto it = c->fieldTypes.find(table);
    if (it != c->fieldTypes.end()) {
        types = &it->second;
        return 0;
    }
    std::vector<uint8_t> def;
    // On a miss Definition fetches, stores and points types at the new entry; on failure types is
    // left unchanged.
    return Definition(c, table, def, &types);
}

} // namespace nc

extern "C" {

int16_t _QX_CountFiles(QXHandle connection, int16_t *count)
{
    return CountRequest(connection, nc::kNcReqCountFiles, count);
}

int16_t _QX_GetFileList(QXHandle connection, QXHandle *list)
{
    RequestCall r(connection);
    std::vector<uint8_t> reply;
    if (int16_t s = SyncExchange(r, nc::kNcReqGetFileList, reply, list))
        return s;
    // Servers from 0x600 send 32-byte entries, older ones 16-byte entries; the handle always has
    // 32-byte slots.
    size_t width = uint16_t(r->version) >= 0x600 ? 32 : 16;
    // Example: an old server's 50-byte reply gives 3 entries, and the last 2 bytes are dropped;
    // the count is capped at 32767 so it fits the 16-bit head.
    size_t n = std::min<size_t>(reply.size() / width, 32767);
    std::vector<uint8_t> out(2 + 32 * n, 0);
    int16_t count = int16_t(n);
    std::memcpy(out.data(), &count, 2);
    for (size_t i = 0; i < n; ++i) {
        uint8_t *slot = out.data() + 2 + 32 * i;
        std::memcpy(slot, reply.data() + width * i, width);
        // The slot's first byte is kept below the entry width, at 15 or 31; the bytes of a 16-byte
        // entry past its copy stay zero.
        if (slot[0] > width - 1)
            slot[0] = uint8_t(width - 1);
    }
    return nc::GiveBytes(out, list);
}

int16_t _QX_GetFileDefinition(QXHandle connection, int16_t table, QXHandle *definition)
{
    if (definition)
        *definition = nullptr;
    RequestCall r(connection);
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    std::vector<uint8_t> def;
    // Also refreshes the field types kept for the table.
    if (int16_t s = Definition(r.get(), table, def))
        return s;
    return nc::GiveBytes(def, definition);
}

int16_t _QX_GetFieldNumbers(QXHandle connection, uint8_t *names, QXHandle *numbers)
{
    RequestCall r(connection);
    if (int16_t s = OpenForHandle(r, names, numbers))
        return s;
    int16_t n;
    // The names hold a host-order 16-bit count and that many 64-byte entries; the caller's buffer
    // must hold all 2 + 64 × n bytes, which are copied as they stand.
    std::memcpy(&n, names, 2);
    if (n < 0)
        return QX_ERR_BAD_CONNECTION;
    std::vector<uint8_t> body(names, names + 2 + 64 * size_t(n));
    // Only the count is rewritten in server order; the entries go out unchanged.
    nc::Put16(body.data(), n, r->swap);
    QXHandle h = nullptr;
    int16_t status = nc::SubmitRequest(r.get(), nc::kNcReqGetFieldNumbers, body.data(),
                                       int32_t(body.size()), &h);
    std::vector<uint8_t> reply = TakeBytes(h);
    if (status != 0)
        return status;
    int16_t count = 0;
    if (int16_t s = CountedReply(reply, 4, 4, r->swap, count))
        return nc::RefuseReply(r.get(), s);
    // The whole kept reply is taken as 16-bit words, the head included: for count 3 that is 16
    // bytes, 8 words.
    for (size_t i = 0; i < reply.size(); i += 2)
        Swap16At(reply.data() + i, r->swap);
    return nc::GiveBytes(reply, numbers);
}

int16_t _QX_GetListProcess(QXHandle connection, QXHandle *list)
{
    RequestCall r(connection);
    std::vector<uint8_t> reply;
    if (int16_t s = SyncExchange(r, nc::kNcReqGetListProcess, reply, list))
        return s;
    int16_t n = 0;
    if (int16_t s = CountedReply(reply, 2, 102, r->swap, n))
        return nc::RefuseReply(r.get(), s);
    // The count goes back in host order; the first 96 bytes of each 102-byte entry are left as
    // sent, only the 32-bit value at 96 and the 16-bit value at 100 are swapped.
    std::memcpy(reply.data(), &n, 2);
    for (int i = 0; i < n; ++i) {
        uint8_t *e = reply.data() + 2 + 102 * size_t(i);
        Swap32At(e + 96, r->swap);
        Swap16At(e + 100, r->swap);
    }
    return nc::GiveBytes(reply, list);
}

int16_t _QX_GetNbUsers(QXHandle connection, int16_t *count)
{
    return CountRequest(connection, nc::kNcReqGetNbUsers, count);
}

int16_t _QX_GetNbUserProcesses(QXHandle connection, int16_t *count)
{
    return CountRequest(connection, nc::kNcReqGetNbUserProcesses, count);
}

int16_t _QX_GetUsersAndGroups(QXHandle connection, int16_t selector, QXHandle *list, int16_t *users,
                              int16_t *groups)
{
    // All three outputs are cleared up front, so each failure below leaves them empty and zero.
    if (list)
        *list = nullptr;
    if (users)
        *users = 0;
    if (groups)
        *groups = 0;
    RequestCall r(connection);
    if (int16_t s = r.Open(CallMode::SyncOnly))
        return s;
    NcWriter &w = r.Body();
    w.I16(selector);
    std::vector<uint8_t> reply;
    if (int16_t s = r.Exchange(nc::kNcReqGetUsersAndGroups, reply))
        return s;
    bool newer = uint16_t(r->version) >= 0x600;
    size_t pos = 0;
    if (newer) {
        // Replies from 0x600 open with two 0xA0 bytes, refused when absent; older replies start
        // with the counts.
        if (reply.size() < 2 || reply[0] != 0xA0 || reply[1] != 0xA0)
            return nc::RefuseReply(r.get(), QX_ERR_BAD_REPLY_LENGTH);
        pos = 2;
    }
    if (reply.size() < pos + 4)
        return nc::RefuseReply(r.get(), QX_ERR_NO_REPLY_BODY);
    int16_t u = nc::Get16(reply.data() + pos, r->swap),
            g = nc::Get16(reply.data() + pos + 2, r->swap);
    size_t inEntry = newer ? kUserEntry : kOldUserEntry;
    // Only the user entries are measured here; each group's length is checked as it is read.
    if (u < 0 || g < 0 || reply.size() < pos + 4 + size_t(u) * inEntry)
        return nc::RefuseReply(r.get(), QX_ERR_BAD_REPLY_LENGTH);
    std::vector<uint8_t> out(4 + size_t(u) * kUserEntry, 0);
    std::memcpy(out.data(), &u, 2);
    std::memcpy(out.data() + 2, &g, 2);
    const uint8_t *in = reply.data() + pos + 4;
    for (int i = 0; i < u; ++i, in += inEntry) {
        uint8_t *e = out.data() + 4 + size_t(i) * kUserEntry;
        if (newer) {
            std::memcpy(e, in, kUserEntry);
        } else {
            // An old 96-byte entry is widened: bytes 4–35 and 52–67 keep their places, 84–85 move
            // to 100, 86–91 to 102 and 92–95 to 108; bytes 0–3, 36–51 and 68–99 stay zero.
            std::memcpy(e + 4, in + 4, 32);
            std::memcpy(e + 52, in + 52, 16);
            std::memcpy(e + 100, in + 84, 2);
            std::memcpy(e + 102, in + 86, 6);
            std::memcpy(e + 108, in + 92, 4);
        }
        // Both layouts end with four 16-bit values at 100 and a 32-bit value at 108, swapped after
        // the copy.
        for (int k = 0; k < 4; ++k)
            Swap16At(e + 100 + 2 * k, r->swap);
        Swap32At(e + 108, r->swap);
    }
    size_t gpos = size_t(in - reply.data());
    for (int i = 0; i < g; ++i) {
        if (reply.size() < gpos + 38)
            return nc::RefuseReply(r.get(), QX_ERR_BAD_REPLY_LENGTH);
        int16_t members = nc::Get16(reply.data() + gpos, r->swap);
        // A group entry is 38 bytes plus 2 per member; the max keeps a negative count from
        // wrapping the size before the check below refuses it.
        size_t entry = 38 + 2 * size_t(std::max<int16_t>(members, 0));
        if (members < 0 || reply.size() < gpos + entry)
            return nc::RefuseReply(r.get(), QX_ERR_BAD_REPLY_LENGTH);
        size_t at = out.size();
        out.insert(out.end(), reply.begin() + long(gpos), reply.begin() + long(gpos + entry));
        std::memcpy(out.data() + at, &members, 2);
        // Swaps members + 2 words from offset 34: example, 3 members give a 44-byte entry and 5
        // words at 34–43; the member count itself was rewritten in host order just above.
        for (int k = 0; k < members + 2; ++k)
            Swap16At(out.data() + at + 34 + 2 * size_t(k), r->swap);
        gpos += entry;
    }
    QXHandle h = HandleOf(out);
    if (!h)
        return QX_ERR_NO_MEMORY;
    // The counts are given only once the handle exists, so a failed allocation leaves them 0.
    if (users)
        *users = u;
    if (groups)
        *groups = g;
    nc::GiveHandle(h, list);
    return 0;
}

int16_t _QX_GetNthUser(QXHandle list, int16_t index, uint8_t *user112)
{
    int32_t size = SizeOfQXHandle(list);
    auto *p = static_cast<const uint8_t *>(LockQXHandle(list));
    if (!p)
        return QX_ERR_BAD_CONNECTION;
    int16_t u = 0;
    if (size >= 4)
        std::memcpy(&u, p, 2);
    int16_t status = 0;
    // The index is 1-based; a handle under 4 bytes reads as no users, so every index fails.
    if (index < 1 || index > u || size_t(size) < 4 + size_t(u) * kUserEntry)
        status = QX_ERR_BAD_REPLY_LENGTH;
    else if (user112)
        std::memcpy(user112, p + 4 + size_t(index - 1) * kUserEntry, kUserEntry);
    UnlockQXHandle(list);
    return status;
}

int16_t _QX_GetNthGroup(QXHandle list, int16_t index, QXHandle *group)
{
    if (group)
        *group = nullptr;
    int32_t size = SizeOfQXHandle(list);
    auto *p = static_cast<const uint8_t *>(LockQXHandle(list));
    if (!p)
        return QX_ERR_BAD_CONNECTION;
    std::vector<uint8_t> entry;
    int16_t u = 0, g = 0;
    if (size >= 4) {
        std::memcpy(&u, p, 2);
        std::memcpy(&g, p + 2, 2);
    }
    // Groups start after the user entries, as _QX_GetUsersAndGroups lays them out, and are walked
    // one by one because each entry's length comes from its own member count.
    size_t pos = 4 + size_t(std::max<int16_t>(u, 0)) * kUserEntry;
    int16_t status = QX_ERR_BAD_REPLY_LENGTH;
    for (int i = 1; i <= g && pos + 38 <= size_t(size); ++i) {
        int16_t members;
        std::memcpy(&members, p + pos, 2);
        size_t len = 38 + 2 * size_t(std::max<int16_t>(members, 0));
        // A group that would run past the handle ends the walk, and the index then reads as not
        // found.
        if (pos + len > size_t(size))
            break;
        if (i == index) {
            // The group handed back leaves out its 2-byte member count: example, index 2 after
            // groups of 1 and 0 members starts 40 bytes in and gives 36 bytes.
            entry.assign(p + pos + 2, p + pos + len);
            status = 0;
            break;
        }
        pos += len;
    }
    UnlockQXHandle(list);
    if (status != 0)
        return status;
    return nc::GiveBytes(entry, group);
}

int16_t _QX_SetLogFile(QXHandle connection, const unsigned char *fileName)
{
    return NameRequest(connection, nc::kNcReqSetLogFile, fileName, 0);
}

int16_t _QX_StartFullBackup(QXHandle connection)
{
    return nc::BodylessRequest(connection, nc::kNcReqStartFullBackup);
}
int16_t _QX_StartIncBackup(QXHandle connection)
{
    return nc::BodylessRequest(connection, nc::kNcReqStartIncBackup);
}

namespace {

int16_t HandleBody(QXHandle connection, nc::NcRequest code, QXHandle data, QXHandle *reply)
{
    if (reply)
        *reply = nullptr;
    RequestCall r(connection);
    // A wanted reply forces a synchronous call; without one any call mode will do.
    if (int16_t s = r.Open(reply ? CallMode::SyncOnly : CallMode::Any))
        return s;
    if (!data)
        return QX_ERR_NO_MEMORY;
    nc::LockedHandle held(data);
    if (!held.data())
        return QX_ERR_NO_MEMORY;
    // The handle's bytes are sent as they stand, with no conversion.
    return nc::SubmitRequest(r.get(), code, held.data(), held.size(), reply);
}

} // namespace

int16_t _QX_SendToBackupModule(QXHandle connection, QXHandle data, QXHandle *reply)
{
    QXHandle ignored = nullptr;
    // Without the caller's pointer a local one is passed, so the call is always synchronous and
    // waits for its reply.
    return HandleBody(connection, nc::kNcReqSendToBackupModule, data, reply ? reply : &ignored);
}

int16_t _QX_WriteData(QXHandle connection, QXHandle data)
{
    return HandleBody(connection, nc::kNcReqWriteData, data, nullptr);
}

int16_t _QX_ReadData(QXHandle connection, const uint8_t *key10, QXHandle *data)
{
    RequestCall r(connection);
    if (int16_t s = OpenForHandle(r, key10, data))
        return s;
    // The 10 key bytes go out as given.
    r.Body().Bytes(key10, 10);
    QXHandle h = nullptr;
    int16_t status = r.Send(nc::kNcReqReadData, &h);
    // The reply handle is handed over before the status is returned.
    nc::GiveHandle(h, data);
    return status;
}

int16_t _QX_Server_CurrentTime(QXHandle connection, int32_t *time)
{
    if (time)
        *time = 0;
    return nc::BodylessRequest(connection, nc::kNcReqServerCurrentTime, time);
}

int16_t _QX_Server_CurrentDate(QXHandle connection, int16_t *date3)
{
    // Three 16-bit values, 6 bytes, zeroed so a failed request leaves no stale date.
    if (date3)
        std::memset(date3, 0, 6);
    return nc::BodylessRequest(connection, nc::kNcReqServerCurrentDate, date3);
}

int16_t _QX_ProcessNumber(QXHandle connection, const unsigned char *processName, int16_t *number)
{
    // Needs no minimum server version.
    return NamedNumber(connection, nc::kNcReqProcessNumber, 0, processName, number,
                       [&](NcWriter &w, RequestCall &) { PutName(w, processName); });
}

namespace {

// Procedure calls and process variables travel in records whose layout the
// callers of this library never build; these calls check the version and
// refuse (-32002) rather than send bytes of an unknown shape.
int16_t RefuseUnknownLayout(QXHandle connection)
{
    RequestCall r(connection);
    if (int16_t s = r.Open(CallMode::SyncOnly, 0x600))
        return s;
    return QX_ERR_UNEXPECTED_DATA;
}

} // namespace

int16_t _QX_ExecuteOnServer(QXHandle connection, QXHandle, int32_t *result)
{
    // Cleared so the refusal leaves no stale result.
    if (result)
        *result = 0;
    return RefuseUnknownLayout(connection);
}

int16_t _QX_GetProcessVar(QXHandle connection, QXHandle) { return RefuseUnknownLayout(connection); }
int16_t _QX_SetProcessVar(QXHandle connection, QXHandle) { return RefuseUnknownLayout(connection); }

int16_t _QX_CreateEmptySet(QXHandle connection, const unsigned char *setName, int16_t table)
{
    // No record is looked up: record and op both go out as 0.
    return SetBodyRequest(connection, nc::kNcReqCreateEmptySet, setName, table, false, 0);
}

int16_t _QX_CreateSet(QXHandle connection, const unsigned char *setName, int16_t table)
{
    return SetBodyRequest(connection, nc::kNcReqCreateSet, setName, table, true, 0);
}

int16_t _QX_AddToSet(QXHandle connection, const unsigned char *setName, int16_t table)
{
    // Adding and removing share a request code and differ only by op, 1 to add, 0 to remove, both
    // on the table's current record.
    return SetBodyRequest(connection, nc::kNcReqChangeSet, setName, table, true, 1);
}

int16_t _QX_RemoveFromSet(QXHandle connection, const unsigned char *setName, int16_t table)
{
    return SetBodyRequest(connection, nc::kNcReqChangeSet, setName, table, true, 0);
}

int16_t _QX_UseSet(QXHandle connection, const unsigned char *setName)
{
    // Any call mode, but a server of at least 0x600.
    return NameRequest(connection, nc::kNcReqUseSet, setName, 0x600);
}

int16_t _QX_ClearSet(QXHandle connection, const unsigned char *setName)
{
    return NameRequest(connection, nc::kNcReqClearSet, setName, 0x600);
}

int16_t _QX_IsInSet(QXHandle connection, const unsigned char *setName, int32_t recordNumber,
                    int16_t *isIn)
{
    return NamedNumber(connection, nc::kNcReqIsInSet, 0x600, setName, isIn,
                       [&](NcWriter &w, RequestCall &) {
                           w.I32(recordNumber);
                           // Here the record comes first and the name goes in an 83-byte field;
                           // the reply is a 16-bit number.
                           w.PStringField(setName, 83);
                       });
}

int16_t _QX_RecordsInSet(QXHandle connection, const unsigned char *setName, int32_t *count)
{
    // The reply is read as a 32-bit count.
    return NamedNumber(connection, nc::kNcReqRecordsInSet, 0x600, setName, count,
                       [&](NcWriter &w, RequestCall &) { PutName(w, setName); });
}

int16_t _QX_CopySet(QXHandle connection, const unsigned char *source, const unsigned char *target)
{
    return NamedRequest(connection, nc::kNcReqCopySet, {source, target},
                        [&](NcWriter &w, RequestCall &) {
                            PutName(w, source);
                            PutName(w, target);
                        });
}

int16_t _QX_UnionSet(QXHandle connection, const unsigned char *a, const unsigned char *b,
                     const unsigned char *result)
{
    return CombineSets(connection, 2, a, b, result);
}

int16_t _QX_DifferenceSet(QXHandle connection, const unsigned char *a, const unsigned char *b,
                          const unsigned char *result)
{
    return CombineSets(connection, 3, a, b, result);
}

int16_t _QX_IntersectionSet(QXHandle connection, const unsigned char *a, const unsigned char *b,
                            const unsigned char *result)
{
    return CombineSets(connection, 1, a, b, result);
}

int16_t _QX_SetSemaphore(QXHandle connection, const unsigned char *name, uint8_t *taken)
{
    if (taken)
        *taken = 0;
    std::vector<uint8_t> reply;
    int16_t status = Semaphore(connection, nc::kNcReqSemaphore, name, 1, 0x600, reply);
    // Any reply bytes with status 0 count as taken; their value is not read.
    if (status == 0 && !reply.empty() && taken)
        *taken = 1;
    return status;
}

int16_t _QX_CheckSemaphore(QXHandle connection, const unsigned char *name, uint8_t *isSet)
{
    if (isSet)
        *isSet = 0;
    std::vector<uint8_t> reply;
    // Needs a server of at least 0x650, the one that sends op.
    int16_t status = Semaphore(connection, nc::kNcReqSemaphore, name, 0, 0x650, reply);
    if (status == 0 && reply.size() >= 2 && isSet) {
        int16_t v;
        std::memcpy(&v, reply.data(), 2);
        *isSet = uint8_t(v);
    }
    return status;
}

int16_t _QX_ClearSemaphore(QXHandle connection, const unsigned char *name)
{
    std::vector<uint8_t> reply;
    // Its own request code, with op 2 for the servers that receive it.
    return Semaphore(connection, nc::kNcReqClearSemaphore, name, 2, 0x600, reply);
}

} // extern "C"
