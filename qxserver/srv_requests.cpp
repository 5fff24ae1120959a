/*
 * Routes each decoded request by its code to a handler. Login (44) and flush (38) are transport
 * handlers, and every other code the database layer serves goes to the session's connection.
 * HandleRequest refuses unknown codes, and any code but login until the session has logged in and
 * holds a connection; a successful login is what creates that connection. Handlers append their
 * reply body to out and return a status plus a note; the note is filled for the request log.
 */
#include "qxserver/srv_requests.h"

#include "qxserver/db/db_fixture.h"
#include "qxserver/db/db_codec.h"
#include "qxserver/db/db_requests.h"

#include <cstring>

namespace qxs {

// A code outside the table is ignored, and registering a code twice keeps the later handler.
void HandlerTable::Register(int16_t code, RequestHandler handler)
{
    if (code >= 0 && size_t(code) < handlers_.size())
        handlers_[size_t(code)] = handler;
}

RequestHandler HandlerTable::Find(int16_t code) const
{
    if (code < 0 || size_t(code) >= handlers_.size())
        return nullptr;
    return handlers_[size_t(code)];
}

namespace {

constexpr size_t kLoginSize = 130;

// Reads a length-prefixed string whose length is clamped to width - 1, so a length byte of 200 in
// a 32-byte field reads 31 characters.
std::string PString(const uint8_t *field, size_t width)
{
    size_t n = std::min<size_t>(field[0], width - 1);
    return std::string(reinterpret_cast<const char *>(field + 1), n);
}

Reply Login(ServerContext &ctx, Session &s, const Request &r, std::vector<uint8_t> &out)
{
    Reply reply;
    // The user field is at offset 32 and the password at 64, each 32 bytes wide, inside a body of
    // exactly 130 bytes.
    if (r.body.size() != kLoginSize) {
        reply.status = kStatusBadRequest;
        reply.note = "bad login length";
        return reply;
    }
    const uint8_t *user = r.body.data() + 32;
    if (std::memcmp(user, kProbeUser, sizeof kProbeUser) == 0) {
        // Probe: byte-order word (0: the client must swap), version, a
        // second number, the key as it is.
        qxdb::Writer w(s.bigEndian);
        // The writer takes over out's buffer so the probe bytes are appended after whatever out
        // already holds, and the buffer is swapped back at the end. The body is 14 bytes: the word
        // 0,1 (or 0,0 for big-endian), the version, a zero, and the key.
        w.bytes().swap(out);
        w.Put8(0);
        w.Put8(s.bigEndian ? 0 : 1);
        w.Put32(ctx.options.version);
        w.Put32(0);
        w.PutBytes(ctx.options.key, 4);
        w.bytes().swap(out);
        reply.keyAfter = true;
        reply.note = "probe";
        return reply;
    }
    std::string name = PString(user, 32);
    std::string password = PString(r.body.data() + 64, 32);
    // Any nonzero status other than a bad password is logged as an unknown user.
    reply.status = ctx.db.CheckLogin(name, password);
    if (reply.status == kStatusBadPassword) {
        reply.note = "login " + name + " bad password";
    } else if (reply.status != 0) {
        reply.note = "login " + name + " unknown";
    } else {
        // The connection is made only on success, and it replaces any connection the session held
        // before.
        s.db = ctx.db.Connect(name);
        s.loggedIn = true;
        s.user = name;
        reply.note = "login " + name;
    }
    return reply;
}

// The lines of a search request (35, 97) for the log:
// "search table 1: 1>200 AND 3=3 OR 2='N003'".
std::string DescribeSearch(bool bigEndian, const std::vector<uint8_t> &body)
{
    // kOps is indexed modulo 7 and kConj is masked with 3, so any byte gives a valid entry.
    static const char *const kOps[] = {"?", "=", "<>", ">", ">=", "<", "<="};
    static const char *const kConj[] = {"", " AND ", " OR ", " AND NOT "};
    if (body.size() < 4)
        return "search";
    int16_t count = qxdb::QxdbLoad16(body.data(), bigEndian);
    std::string text =
        "search table " + std::to_string(qxdb::QxdbLoad16(body.data() + 2, bigEndian)) + ":";
    // After a 4-byte header, each condition line is 96 bytes: field at 0, operator at 4, value
    // type at 6, value at 8 and conjunction at 92. Only whole lines are described, so with count 2
    // both lines show only if the body has at least 196 bytes.
    for (int16_t i = 0; i < count && body.size() >= 4 + size_t(i + 1) * 96; ++i) {
        const uint8_t *line = body.data() + 4 + size_t(i) * 96;
        const uint8_t *value = line + 8;
        std::string shown;
        switch (line[6]) {
        // Type 0 is shown as a quoted length-prefixed string of up to 84 bytes; types 6 and 8 are
        // read as 16-bit numbers and types 9 and 11 as 32-bit numbers.
        case 0: shown.assign(1, '\'').append(PString(value, 84)).push_back('\''); break;
        case 6:
        case 8: shown = std::to_string(qxdb::QxdbLoad16(value, bigEndian)); break;
        case 9:
        case 11: shown = std::to_string(qxdb::QxdbLoad32(value, bigEndian)); break;
        default: shown = "(type " + std::to_string(line[6]) + ")"; break;
        }
        // On the first line, a conjunction byte of 3 prints NOT; later lines take their joining
        // word from kConj.
        text += (i == 0 ? std::string(line[92] == 3 ? " NOT " : " ")
                        : std::string(kConj[line[92] & 3])) +
                std::to_string(qxdb::QxdbLoad16(line, bigEndian)) + kOps[line[4] % 7] + shown;
    }
    return text;
}

} // namespace

// A window request is code 91 whose second word is negative. It has n pairs of 4 bytes, with a
// negative n counted as none, followed by first and last. With n = 2, first is at 12 and last at
// 16, the body needs at least 20 bytes, and lastAt is 16.
bool WindowOfRequest(const Request &r, bool bigEndian, int32_t *first, int32_t *last,
                     size_t *lastAt)
{
    if (r.code != 91 || r.body.size() < 4)
        return false;
    const int16_t n = qxdb::QxdbLoad16(r.body.data(), bigEndian);
    const int16_t table = qxdb::QxdbLoad16(r.body.data() + 2, bigEndian);
    const size_t at = 4 + 4 * size_t(n < 0 ? 0 : n);
    if (table >= 0 || r.body.size() < at + 8)
        return false;
    *first = qxdb::QxdbLoad32(r.body.data() + at, bigEndian);
    *last = qxdb::QxdbLoad32(r.body.data() + at + 4, bigEndian);
    *lastAt = at + 4;
    return true;
}

namespace {

// The status comes from QxdbServeRequestInto, which writes the reply body into out. The note is
// worked out only when a request log is kept.
Reply Database(ServerContext &ctx, Session &s, const Request &r, std::vector<uint8_t> &out)
{
    qxdb::WireOptions wire;
    wire.bigEndian = s.bigEndian;
    wire.version = uint16_t(ctx.options.version);
    Reply reply;
    reply.status =
        qxdb::QxdbServeRequestInto(*s.db, r.code, r.body.data(), r.body.size(), wire, out);
    if (ctx.options.logFile.empty())
        return reply;
    // For the request log.
    int32_t first = 0, last = 0;
    size_t lastAt = 0;
    if (r.code == 35 || r.code == 97)
        reply.note = DescribeSearch(s.bigEndian, r.body);
    else if (WindowOfRequest(r, s.bigEndian, &first, &last, &lastAt))
        reply.note = "window " + std::to_string(first) + ".." + std::to_string(last);
    return reply;
}

// Answers status 0 with no body.
Reply Flush(ServerContext &, Session &, const Request &, std::vector<uint8_t> &)
{
    Reply reply;
    reply.note = "flush";
    return reply;
}

} // namespace

void RegisterTransportHandlers(HandlerTable &table)
{
    table.Register(44, Login);
    table.Register(38, Flush);
}

// Codes 44 and 38 are skipped so this registration cannot replace the transport handlers.
void RegisterDatabaseHandlers(HandlerTable &table)
{
    for (int code = 0; code < 512; ++code)
        if (code != 44 && code != 38 && qxdb::QxdbServesCode(int16_t(code)))
            table.Register(int16_t(code), Database);
}

Reply HandleRequest(ServerContext &ctx, const HandlerTable &table, Session &s, const Request &r,
                    std::vector<uint8_t> &out)
{
    RequestHandler h = table.Find(r.code);
    if (!h) {
        Reply reply;
        reply.status = kStatusNotSupported;
        reply.note = "not supported";
        return reply;
    }
    // Only login passes before login. A session marked logged in but holding no connection is
    // refused too.
    if (r.code != 44 && (!s.loggedIn || !s.db)) {
        Reply reply;
        reply.status = kStatusNotLoggedIn;
        reply.note = "not logged in";
        return reply;
    }
    return h(ctx, s, r, out);
}

bool LoadFixture(ServerContext &ctx, std::string &error)
{
    // With no fixture the server starts with an empty database.
    if (ctx.options.fixture.empty())
        return true;
    return qxdb::QxdbLoadFixture(ctx.options.fixture, ctx.db, error);
}

} // namespace qxs
