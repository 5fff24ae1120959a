// The database behind the emulator's request table: login makes the
// session's connection, database codes reach it, and a session's end is its
// disconnect.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "qxserver/db/db_fixture.h"
#include "qxserver/srv_requests.h"

namespace {

// One user and a table of two records, so the count request below expects 2 in its reply.
const char *kFixture = R"({"users":[{"name":"demo","password":"demo"}],
 "tables":[{"name":"T","fields":[{"name":"A","type":"longint"}],"records":[{"A":1},{"A":2}]}]})";

// Builds a 130-byte login body, the only length Login accepts: the user as a length byte and
// characters at offset 32, the password the same way at 64, and zeros elsewhere.
qxs::Request Login(const char *user, const char *password)
{
    qxs::Request r;
    r.code = 44;
    r.body.assign(130, 0);
    r.body[32] = uint8_t(std::strlen(user));
    std::memcpy(&r.body[33], user, std::strlen(user));
    r.body[64] = uint8_t(std::strlen(password));
    std::memcpy(&r.body[65], password, std::strlen(password));
    return r;
}

TEST(DbWiring, RequestsReachTheSessionsConnection)
{
    qxs::ServerOptions options;
    qxs::ServerContext ctx(options);
    qxdb::Database &db = ctx.db;
    std::string err;
    ASSERT_TRUE(qxdb::QxdbLoadFixtureText(kFixture, db, err)) << err;
    qxs::HandlerTable table;
    qxs::RegisterTransportHandlers(table);
    qxs::RegisterDatabaseHandlers(table);

    for (bool big : {false, true}) {
        auto s = std::make_unique<qxs::Session>();
        s->bigEndian = big;
        qxs::Request count;
        count.code = 18;
        // The body is the 16-bit number 1 in the session's byte order.
        count.body = big ? std::vector<uint8_t>{0, 1} : std::vector<uint8_t>{1, 0};
        // A reply body is appended behind what the output already holds.
        std::vector<uint8_t> out{7, 7};
        // HandleRequest refuses any code but 44 before login, and it leaves out untouched.
        EXPECT_NE(qxs::HandleRequest(ctx, table, *s, count, out).status, 0); // not logged in
        EXPECT_EQ(qxs::HandleRequest(ctx, table, *s, Login("demo", "x"), out).status,
                  qxdb::kStatusBadPassword);
        ASSERT_EQ(qxs::HandleRequest(ctx, table, *s, Login("demo", "demo"), out).status, 0);
        // A successful login appends nothing, because Login writes to out only for the probe user.
        EXPECT_EQ(out, (std::vector<uint8_t>{7, 7}));
        ASSERT_TRUE(s->db);
        EXPECT_EQ(db.ConnectionCount(), 1);

        qxs::Reply r = qxs::HandleRequest(ctx, table, *s, count, out);
        ASSERT_EQ(r.status, 0);
        // The 32-bit count 2 is appended after the existing 7, 7, in the session's byte order.
        EXPECT_EQ(out, big ? (std::vector<uint8_t>{7, 7, 0, 0, 0, 2})
                           : (std::vector<uint8_t>{7, 7, 2, 0, 0, 0}));

        bool was = false;
        ASSERT_EQ(s->db->SetSemaphore("held", was), 0);
        // Destroying the session must disconnect its connection, which drops the count to zero and
        // lets a fresh connection see the semaphore as no longer set.
        s.reset(); // the channel closed
        EXPECT_EQ(db.ConnectionCount(), 0);
        auto probe = db.Connect("demo");
        bool set = true;
        ASSERT_EQ(probe->TestSemaphore("held", set), 0);
        EXPECT_FALSE(set);
    }
}

} // namespace
