// Windows of a selection (request 91) as the server writes them: every
// value straight into the reply by its column's writer must give the bytes
// of the general encoder (Writer::PutValue in array form, the row count
// first) for every field type, in both byte orders, whatever the connection
// sees: its own pending changes, deletions by another connection, sorted
// selections read ahead, windows past the end.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "qxserver/db/db_array_writer.h"
#include "qxserver/db/db_codec.h"
#include "qxserver/db/db_fixture.h"
#include "qxserver/db/db_requests.h"

namespace qxdb {
namespace {

// Table 1 "All": one field of every type, records 0-5 (record 2 empty
// everywhere); pictures of 10 bytes and fewer are written as they are,
// longer ones with their first five words in the server's order.
const char *kAllTypes = R"({
  "users": [ {"name": "demo", "password": "demo"} ],
  "tables": [
    { "name": "All",
      "fields": [
        {"name": "A", "type": "alpha", "length": 12},
        {"name": "L", "type": "longint"},
        {"name": "I", "type": "integer"},
        {"name": "R", "type": "real"},
        {"name": "D", "type": "date"},
        {"name": "T", "type": "time"},
        {"name": "X", "type": "text"},
        {"name": "P", "type": "picture"},
        {"name": "B", "type": "boolean"},
        {"name": "O", "type": "blob"} ],
      "records": [
        {"A": "Émile", "L": -7, "I": -300, "R": 0.1, "D": "1999-12-31", "T": "23:59:59",
         "X": "long text", "P": "0102030405060708090a0b0c", "B": true, "O": "ff00"},
        {"A": "abcdefghijkl", "L": 2147483647, "I": 32767, "R": -1e300, "D": "2024-02-29",
         "T": 0, "X": "x", "P": "aabb", "B": false, "O": ""},
        {},
        {"A": "z", "L": -2147483648, "I": -32768, "R": "NaN", "D": "0001-01-01", "T": 3600,
         "X": "", "P": "00112233445566778899", "B": true, "O": "01"},
        {"A": "  ", "L": 0, "I": 1, "R": "-Infinity", "D": "2000-01-01", "T": 1,
         "X": "y", "P": "", "B": false, "O": "0203"},
        {"A": "q", "L": 5, "I": 5, "R": 5e-324, "D": "2001-01-01", "T": 2,
         "X": "w", "P": "0a", "B": true, "O": "04"} ] } ]
})";

std::vector<uint8_t> WindowBody(bool big, const std::vector<int16_t> &fields, int32_t first,
                                int32_t last)
{
    Writer w(big);
    w.Put16(static_cast<int32_t>(fields.size()));
    w.Put16(-1);
    for (int16_t f : fields) {
        w.Put16(1);
        w.Put16(f);
    }
    w.Put32(first);
    w.Put32(last);
    return w.bytes();
}

// The reply as the general encoder writes it, from the values the
// connection hands over for the same window.
std::vector<uint8_t> Expected(Connection &c, bool big, const std::vector<int16_t> &fields,
                              int32_t first, int32_t last, int32_t &rows)
{
    std::vector<FieldRef> refs;
    for (int16_t f : fields)
        refs.push_back({1, f});
    std::vector<Value> vals;
    EXPECT_EQ(c.SelectionToArray(1, refs, first, last, vals, rows), kOk);
    Writer w(big);
    w.Put32(rows);
    for (const Value &v : vals)
        w.PutValue(v, kFormArray);
    return w.bytes();
}

class DbWindow : public ::testing::Test {
protected:
    void SetUp() override { Load(); }

    // A fresh database and two connections to it.
    void Load()
    {
        a.reset();
        b.reset();
        db = std::make_unique<Database>();
        std::string err;
        ASSERT_TRUE(QxdbLoadFixtureText(kAllTypes, *db, err)) << err;
        a = db->Connect("demo");
        b = db->Connect("demo");
    }

    // Every window of `size` records from the start to past the end, read
    // ahead between two as the server does, against the general encoder;
    // returns the record numbers the windows gave.
    std::vector<int32_t> CheckWindows(bool big, const std::vector<int16_t> &fields, int32_t size)
    {
        WireOptions opt;
        opt.bigEndian = big;
        std::vector<int32_t> records;
        for (int32_t first = 0; first < 12; first += size) {
            SCOPED_TRACE("window from " + std::to_string(first));
            const std::vector<uint8_t> body = WindowBody(big, fields, first, first + size - 1);
            const Reply got = QxdbServeRequest(*a, 91, body.data(), body.size(), opt);
            a->ReadAhead();
            int32_t rows = 0;
            const std::vector<uint8_t> want =
                Expected(*a, big, fields, first, first + size - 1, rows);
            EXPECT_EQ(got.status, kOk);
            EXPECT_EQ(got.body, want);
            // The record numbers of the rows, from field 0 alone.
            std::vector<Value> numbers;
            EXPECT_EQ(a->SelectionToArray(1, {{1, 0}}, first, first + size - 1, numbers, rows),
                      kOk);
            for (const Value &v : numbers)
                records.push_back(v.num);
        }
        return records;
    }

    std::unique_ptr<Database> db;
    std::unique_ptr<Connection> a, b;
};

TEST_F(DbWindow, RepliesMatchTheGeneralEncoder)
{
    struct Case {
        const char *what;
        void (*setUp)(Database &db, Connection &a, Connection &b);
        std::vector<int32_t> records; // what the windows hold, in order
    };
    const Case cases[] = {
        {"committed rows in storage order",
         [](Database &, Connection &, Connection &) {},
         {0, 1, 2, 3, 4, 5}},
        {"sorted (rows read ahead and asked for early)",
         [](Database &, Connection &a, Connection &) {
             ASSERT_EQ(a.Sort({1, {{1, 0, false}, {2, 0, true}}}), kOk); // A desc, L
         },
         {0, 3, 5, 1, 2, 4}},
        {"pending changes of the connection",
         [](Database &, Connection &a, Connection &) {
             ASSERT_EQ(a.StartTransaction(), kOk);
             ASSERT_EQ(a.NewRecord({1, {{1, Value::Alpha("new")}, {4, Value::Real(-0.0)}}}), kOk);
             ASSERT_EQ(a.GotoRecord(1, 1), kOk);
             ASSERT_EQ(a.ModifyRecord({1, {{7, Value::Text(std::string(300, 't'))}}}), kOk);
             ASSERT_EQ(a.GotoRecord(1, 3), kOk);
             ASSERT_EQ(a.DeleteCurrentRecord(1), kOk);
             ASSERT_EQ(a.SelectAllRecords(1), kOk);
         },
         {0, 1, 2, 4, 5, 6}},
        {"rows deleted by another connection, one of them uncommitted",
         [](Database &, Connection &, Connection &b) {
             ASSERT_EQ(b.GotoRecord(1, 1), kOk);
             ASSERT_EQ(b.DeleteCurrentRecord(1), kOk);
             ASSERT_EQ(b.StartTransaction(), kOk);
             ASSERT_EQ(b.GotoRecord(1, 4), kOk);
             ASSERT_EQ(b.DeleteCurrentRecord(1), kOk);
         },
         {0, 2, 3, 4, 5}},
        {"values not of their field's type",
         [](Database &db, Connection &, Connection &) {
             std::vector<Value> row(db.tables[0].Find(5), db.tables[0].Find(5) + 10);
             row[0] = Value::Text(std::string(400, 'a')); // alpha field
             row[3] = Value::Int(12);                     // real field
             row[6] = Value::Alpha("short");              // text field
             db.tables[0].Put(5, row);
         },
         {0, 1, 2, 3, 4, 5}},
    };
    const std::vector<int16_t> all = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const std::vector<int16_t> numbered = {4, 0, 1, 0, 8, 10, 7};
    for (const Case &c : cases) {
        for (bool big : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (big ? ", big-endian" : ", little-endian"));
            Load();
            ASSERT_EQ(a->SelectAllRecords(1), kOk);
            c.setUp(*db, *a, *b);
            EXPECT_EQ(CheckWindows(big, all, 4), c.records);
            EXPECT_EQ(CheckWindows(big, numbered, 5), c.records);
            EXPECT_EQ(CheckWindows(big, {0}, 3), c.records);
        }
    }
}

// A window past the end, or before the start, of the selection; the
// record-number layout, and a failure, which leaves no body.
TEST_F(DbWindow, EdgesOfTheSelection)
{
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    WireOptions opt;
    struct Case {
        int32_t first, last;
        std::vector<uint8_t> body; // little-endian, fields 0 and 2
    };
    const Case cases[] = {
        {-5, 0, {1, 0, 0, 0, 0, 0, 0, 0, 0xF9, 0xFF, 0xFF, 0xFF}},
        {5, 9, {1, 0, 0, 0, 5, 0, 0, 0, 5, 0, 0, 0}},
        {6, 9, {0, 0, 0, 0}},
        {4, 2, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
        const std::vector<uint8_t> body = WindowBody(false, {0, 2}, c.first, c.last);
        const Reply r = QxdbServeRequest(*a, 91, body.data(), body.size(), opt);
        EXPECT_EQ(r.status, kOk);
        EXPECT_EQ(r.body, c.body);
    }
    const std::vector<uint8_t> bad = WindowBody(false, {0, 11}, 0, 3);
    const Reply r = QxdbServeRequest(*a, 91, bad.data(), bad.size(), opt);
    EXPECT_EQ(r.status, kStatusBadField);
    EXPECT_TRUE(r.body.empty());
}

// The real's own writer against the general conversion, for the doubles
// with a form of their own and random bit patterns of every kind.
TEST(DbArrayWriter, RealsAreWrittenAsTheGeneralConversionWritesThem)
{
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<double> values = {0.0,
                                  -0.0,
                                  1.0,
                                  -2.5,
                                  0.1,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  -std::numeric_limits<double>::denorm_min() * 12345,
                                  std::numeric_limits<double>::max(),
                                  -std::numeric_limits<double>::max(),
                                  inf,
                                  -inf,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::bit_cast<double>(uint64_t{0xFFF0000000000123})};
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i)
        values.push_back(std::bit_cast<double>(random()));
    for (double d : values) {
        uint8_t fast[10], general[10];
        QxdbPutReal(fast, d);
        QxdbRealToServer(d, general);
        ASSERT_EQ(std::memcmp(fast, general, 10), 0) << std::bit_cast<uint64_t>(d);
    }
}

} // namespace
} // namespace qxdb
