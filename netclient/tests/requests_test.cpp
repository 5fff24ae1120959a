// Request calls end to end against qxserver with the demo fixture, in both
// byte orders: catalog, selections, searches, sorts, field reads, arrays,
// record buffers, transactions, named selections, aggregates, sets and
// semaphores. Both codecs (the library's and the emulator's) must agree.
#include "netclient/qxnetclient.h"
#include "netclient/tests/live_demo.h"
#include "tests/support/qxserver_process.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <cstring>
#include <gtest/gtest.h>

namespace {

using nctest::Alpha;
using nctest::Long;
using nctest::Real;

using Bytes = std::vector<uint8_t>;

// Builds a length-prefixed string: the first byte holds the character count and the characters
// follow. For example, "door" gives five bytes: 4, then d, o, o, r. The login names in Connect and
// the selection, set and semaphore names below are all passed this way.
Bytes PStr(const std::string &s)
{
    // Sized once and copied into (see PString in connection_test.cpp for why).
    Bytes p(s.size() + 1);
    p[0] = uint8_t(s.size());
    std::copy(s.begin(), s.end(), p.begin() + 1);
    return p;
}

// Reads a length-prefixed string back: pstr[0] bytes starting just after the count byte. The
// pointer must cover the count byte and every character it counts.
std::string Text(const uint8_t *pstr)
{
    return std::string(reinterpret_cast<const char *>(pstr + 1), pstr[0]);
}

// Table numbers of the demo fixture, as the tests pass them to every call that names a table.
enum { kCustomers = 1, kProducts = 2 };
// Field numbers of Customers, counted from 1. Catalog uses them to find a field's row in the
// definition, at 30 + 66 * (field - 1).
enum {
    kId = 1,
    kName = 2,
    kCity = 3,
    kCountry = 4,
    kSince = 5,
    kCredit = 6,
    kActive = 7,
    kNotes = 8
};

// One server setup per test instance: `big` adds --big-endian, and `version` is passed to
// --version. NamedSelectionsAggregatesSetsAndSemaphores parses the version as a number.
struct Server {
    bool big;
    const char *version;
};

// Each test starts its own server process, makes one network component and opens one connection
// logged in as demo. TearDown closes every connection Connect opened, then frees every location,
// and only then deinitialises the component they belong to.
class RequestTest : public ::testing::TestWithParam<Server> {
protected:
    void SetUp() override
    {
        // The server runs the demo fixture and reports the version this instance is given. A
        // big-endian server checks that the client's codec converts each value in both directions.
        std::vector<std::string> args{"--fixture", QX_DEMO_FIXTURE, "--version",
                                      GetParam().version};
        if (GetParam().big)
            args.push_back("--big-endian");
        std::string error;
        // A fatal failure here skips the test body. TearDown still runs, so the vectors it walks
        // must hold only what was really opened.
        ASSERT_TRUE(server_.Start(args, &error)) << error;
        // One component for all connections of the test. TearDown frees locations and
        // deinitialises with this same component.
        comp_ = _QX_InitNetworkComponent(0);
        conn_ = Connect();
        ASSERT_NE(conn_, nullptr);
    }
    void TearDown() override
    {
        for (QXHandle c : conns_)
            _QX_CloseQXConnection(c);
        for (QXNetworkLocation l : locs_)
            _QX_FreeNetworkLocation(l, 0, comp_);
        _QX_DeInitNetworkComponent(0, comp_);
    }
    QXHandle Connect()
    {
        Bytes addr = PStr("127.0.0.1:" + std::to_string(server_.Port()));
        QXNetworkLocation loc = nullptr;
        EXPECT_EQ(_QX_FindQXServer(addr.data(), &loc, 0, comp_), 0);
        locs_.push_back(loc);
        QXLoginRecord login{};
        login.userName[0] = 4, std::memcpy(login.userName + 1, "demo", 4);
        login.password[0] = 4, std::memcpy(login.password + 1, "demo", 4);
        QXHandle c = nullptr;
        EXPECT_EQ(_QX_OpenQXConnection(&login, loc, &c, 0, comp_), 0);
        // Only a connection that was opened is recorded, so TearDown never closes a null handle.
        if (c)
            conns_.push_back(c);
        return c;
    }
    // Values of `fields` of table 1's current record.
    std::vector<QXValue> Read(QXHandle c, std::vector<int16_t> fields, uint8_t *locked = nullptr)
    {
        // The list points into the `fields` vector, which lives until the function returns. That
        // is long enough, because GetFields is done with the list before then.
        QXFieldList list{int16_t(fields.size()), kCustomers, fields.data()};
        QXFieldsResult result = nullptr;
        // Starts at 9, neither 0 nor 1, so a read that never writes the flag shows up when a
        // caller checks it.
        uint8_t lockedByte = 9;
        EXPECT_EQ(_QX_GetFields(c, &list, &result, &lockedByte), 0);
        if (locked)
            *locked = lockedByte;
        // Values are fetched by 1-based index, one per requested field and in the same order. The
        // result is freed afterwards, but text values keep their own data handles, which the
        // callers free.
        std::vector<QXValue> out(fields.size());
        for (size_t i = 0; i < fields.size(); ++i)
            EXPECT_EQ(_QX_GetNthField(result, int16_t(i + 1), &out[i]), 0);
        FreeQXHandle(result);
        return out;
    }
    // Starts at -1 so a count that is never written cannot pass as a real one.
    int32_t Count(QXHandle c, int16_t table = kCustomers)
    {
        int32_t n = -1;
        EXPECT_EQ(_QX_RecordsInSelection(c, table, &n), 0);
        return n;
    }

    QxServerProcess server_;
    QXComponent comp_ = nullptr;
    QXHandle conn_ = nullptr;
    std::vector<QXHandle> conns_;
    std::vector<QXNetworkLocation> locs_;
};

// The file list is a 16-bit count followed by one 32-byte slot per table, each slot a
// length-prefixed name. With 4 tables that is 2 + 128 = 130 bytes, and the fourth name starts at 2
// + 3 * 32.
TEST_P(RequestTest, Catalog)
{
    int16_t files = 0;
    EXPECT_EQ(_QX_CountFiles(conn_, &files), 0);
    EXPECT_EQ(files, 4);
    QXHandle list = nullptr;
    ASSERT_EQ(_QX_GetFileList(conn_, &list), 0);
    auto *p = static_cast<const uint8_t *>(LockQXHandle(list));
    int16_t n;
    std::memcpy(&n, p, 2);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(SizeOfQXHandle(list), 2 + 4 * 32);
    EXPECT_EQ(Text(p + 2), "Customers");
    EXPECT_EQ(Text(p + 2 + 3 * 32), "OrderLines");
    UnlockQXHandle(list);
    FreeQXHandle(list);

    QXHandle def = nullptr;
    ASSERT_EQ(_QX_GetFileDefinition(conn_, kCustomers, &def), 0);
    // A file definition is a 30-byte head followed by 66 bytes per field. Eight fields give 30 +
    // 528 = 558 bytes, and the head starts with the 16-bit field count.
    ASSERT_EQ(SizeOfQXHandle(def), 30 + 8 * 66);
    p = static_cast<const uint8_t *>(LockQXHandle(def));
    std::memcpy(&n, p, 2);
    EXPECT_EQ(n, 8);
    struct Row {
        int field;
        const char *name;
        uint8_t type;
    } rows[] = {{kId, "ID", 9},         {kName, "Name", 0},     {kSince, "Since", 4},
                {kCredit, "Credit", 1}, {kActive, "Active", 6}, {kNotes, "Notes", 2}};
    for (const Row &r : rows) {
        // Each row starts with the field's length-prefixed name. The byte at offset 32 within the
        // row is the type code the row table expects.
        const uint8_t *row = p + 30 + 66 * (r.field - 1);
        EXPECT_EQ(Text(row), r.name);
        EXPECT_EQ(row[32], r.type) << r.name;
    }
    UnlockQXHandle(def);
    FreeQXHandle(def);
    // An unknown table number gives a negative status and leaves the out handle null.
    EXPECT_LT(_QX_GetFileDefinition(conn_, 99, &def), 0);
    EXPECT_EQ(def, nullptr);
}

TEST_P(RequestTest, SelectGotoAndReadFields)
{
    ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    // The fixture holds 150 customers, and selecting them all makes the selection and the file the
    // same size.
    EXPECT_EQ(Count(conn_), 150);
    int32_t inFile = 0;
    EXPECT_EQ(_QX_RecordsInFile(conn_, kCustomers, &inFile), 0);
    EXPECT_EQ(inFile, 150);
    // Positions in a selection count from 1 while record numbers count from 0. So position 2 of
    // the full, unsorted selection is record 1, and its ID field reads 2.
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 2), 0);
    int32_t record = -1, position = -1;
    ASSERT_EQ(_QX_CurrentRecordNumber(conn_, kCustomers, &record, &position), 0);
    EXPECT_EQ(position, 2);
    EXPECT_EQ(record, 1);

    std::vector<QXValue> v = Read(conn_, {kId, kName, kSince, kCredit, kActive, kNotes});
    EXPECT_EQ(v[0].type, QX_TYPE_LONGINT);
    EXPECT_EQ(v[0].longValue, 2);
    EXPECT_EQ(Text(v[1].alpha), "Zo\x91 M\x9Fller") << "Mac Roman text";
    EXPECT_EQ(v[2].type, QX_TYPE_DATE);
    // Dates come as three 16-bit values in the order day, month, year.
    EXPECT_EQ(v[2].date[0], 15);
    EXPECT_EQ(v[2].date[1], 8);
    EXPECT_EQ(v[2].date[2], 2009);
    EXPECT_DOUBLE_EQ(v[3].real, 10941.86);
    EXPECT_EQ(v[4].shortValue, 1);
    EXPECT_EQ(v[5].type, QX_TYPE_TEXT);
    // A text value arrives in its own handle, which the caller must free.
    FreeQXHandle(v[5].data);

    QXValue out;
    QXFieldList one{1, kCustomers, nullptr};
    int16_t idField = kId;
    one.fields = &idField;
    QXFieldsResult r = nullptr;
    ASSERT_EQ(_QX_GetFields(conn_, &one, &r, nullptr), 0);
    // Indexes are 1-based and bounded by the fields asked for, so 0 and 2 are both out of range
    // for a one-field result.
    EXPECT_EQ(_QX_GetNthField(r, 0, &out), QX_ERR_BAD_REPLY_LENGTH);
    EXPECT_EQ(_QX_GetNthField(r, 2, &out), QX_ERR_BAD_REPLY_LENGTH);
    FreeQXHandle(r);
    // A result that has been freed is refused rather than read.
    EXPECT_EQ(_QX_GetNthField(r, 1, &out), QX_ERR_BAD_CONNECTION) << "released result";
    // Position 151 is one past the 150 selected records, and the server's error status is passed
    // through to the caller.
    EXPECT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 151), -9945);
}

// The search runs with op 1 (equal) on Country. The selection count afterwards must equal the
// number found, because the search replaces the selection.
TEST_P(RequestTest, SearchAndSort)
{
    QXSearchLine line{};
    line.field = kCountry;
    line.op = 1; // equal
    line.value = Alpha("Italy");
    QXSearchArray search{1, kCustomers, &line};
    int32_t found = -1;
    ASSERT_EQ(_QX_Search(conn_, &search, &found), 0);
    EXPECT_GT(found, 0);
    EXPECT_EQ(Count(conn_), found);
    // The client fills in the table for each line on its own copy; the caller's line is not
    // written.
    EXPECT_EQ(line.table, 0) << "the caller's array is left as it was";

    // The second line is a zeroed line given Credit, the table, op 3 and conjunction 1. Joined to
    // the first line, it can only narrow the result, so `richer` must be below `found`.
    QXSearchLine two[2] = {line, {}};
    two[1].field = kCredit;
    two[1].table = kCustomers;
    two[1].op = 3; // greater
    two[1].value = Real(10000.0);
    two[1].conjunction = 1; // and
    QXSearchArray narrowed{2, kCustomers, two};
    int32_t richer = -1;
    ASSERT_EQ(_QX_Search(conn_, &narrowed, &richer), 0);
    EXPECT_LT(richer, found);

    // Sort the selection by credit, descending, then read it as an array.
    QXSortKey key{kCredit, kCustomers, 0, 0};
    // The third member of the key is 0 here, and credits must come out non-increasing.
    // TextsAsLongAsTheir16BitLengthCarries uses 1 to get ascending order.
    QXSortSpec sort{1, kCustomers, &key};
    ASSERT_EQ(_QX_Sort(conn_, &sort), 0);
    QXFieldPair cols[2] = {{kCustomers, kId}, {kCustomers, kCredit}};
    QXArrayDescription desc{2, kCustomers, cols};
    QXHandle array = nullptr;
    ASSERT_EQ(_QX_SelectionToArray(conn_, &desc, &array), 0);
    auto *p = static_cast<const uint8_t *>(LockQXHandle(array));
    int32_t rows;
    std::memcpy(&rows, p, 4);
    ASSERT_EQ(rows, richer);
    // Each row is a 4-byte ID followed by a 10-byte real, 14 bytes in all. For example, 3 rows
    // make 4 + 42 = 46 bytes. The credit is read from the first 8 bytes of the real, at offset 4
    // within the row.
    ASSERT_EQ(SizeOfQXHandle(array), 4 + rows * 14);
    // Starting at infinity lets the first row pass the non-increasing check.
    double previous = INFINITY;
    for (int i = 0; i < rows; ++i) {
        double credit;
        std::memcpy(&credit, p + 4 + 14 * i + 4, 8);
        EXPECT_GT(credit, 10000.0);
        EXPECT_LE(credit, previous);
        previous = credit;
    }
    UnlockQXHandle(array);
    FreeQXHandle(array);

    // A window of the selection, record numbers only.
    QXFieldPair numbers{kCustomers, 0};
    QXArrayDescription numbersOnly{1, kCustomers, &numbers};
    // The window bounds are inclusive: positions 1 to 2 are two rows of one 4-byte record number
    // each, 4 + 8 = 12 bytes.
    ASSERT_EQ(_QX_SubSelectionToArray(conn_, &numbersOnly, 1, 2, &array), 0);
    EXPECT_EQ(SizeOfQXHandle(array), 4 + 2 * 4);
    FreeQXHandle(array);

    // Refused before sending.
    QXSearchLine text{};
    text.field = kNotes;
    text.value.type = QX_TYPE_TEXT;
    QXSearchArray bad{1, kCustomers, &text};
    // A text value cannot be searched on. The call refuses it with its own status and sets `found`
    // to 0.
    EXPECT_EQ(_QX_Search(conn_, &bad, &found), QX_ERR_TEXT_IN_SEARCH);
    EXPECT_EQ(found, 0);
}

TEST_P(RequestTest, RecordBuffersAndTransactions)
{
    // A buffer after one 16-bit value: table, field, type, value = 8 bytes used.
    QXRecordBuffer small = _QX_CreateBuffer(conn_, kProducts);
    ASSERT_NE(small, nullptr);
    // A new buffer holds 6 bytes before any field is added, and one 16-bit value grows it to 12.
    EXPECT_EQ(SizeOfQXHandle(small), 6);
    QXValue stock{};
    stock.type = QX_TYPE_INTEGER;
    stock.shortValue = 5;
    ASSERT_EQ(_QX_AddToBuffer(conn_, small, 5, &stock), 0);
    EXPECT_EQ(SizeOfQXHandle(small), 12);
    FreeQXHandle(small);

    QXRecordBuffer b = _QX_CreateBuffer(conn_, kCustomers);
    QXValue id = Long(9001), name = Alpha("N\x8Aw Customer"), credit = Real(-12.5);
    QXValue notes{};
    notes.type = QX_TYPE_TEXT;
    notes.length = 5000;
    // The 5000-byte text is freed right after it is added. A value of length 5000 still comes back
    // from the stored record, so AddToBuffer must have taken the text's bytes into the buffer.
    notes.data = AllocQXHandle(5000);
    std::memset(LockQXHandle(notes.data), 'n', 5000);
    UnlockQXHandle(notes.data);
    ASSERT_EQ(_QX_AddToBuffer(conn_, b, kId, &id), 0);
    ASSERT_EQ(_QX_AddToBuffer(conn_, b, kName, &name), 0);
    ASSERT_EQ(_QX_AddToBuffer(conn_, b, kCredit, &credit), 0);
    ASSERT_EQ(_QX_AddToBuffer(conn_, b, kNotes, &notes), 0);
    FreeQXHandle(notes.data);

    // Inside the transaction the new record counts at once (151), and rolling back removes it
    // again (150). The RecordsInFile statuses are not checked; only the counts are.
    ASSERT_EQ(_QX_StartQXTransaction(conn_), 0);
    ASSERT_EQ(_QX_NewRecord(conn_, b), 0);
    int32_t inFile = 0;
    _QX_RecordsInFile(conn_, kCustomers, &inFile);
    EXPECT_EQ(inFile, 151);
    ASSERT_EQ(_QX_RollBack(conn_), 0);
    _QX_RecordsInFile(conn_, kCustomers, &inFile);
    EXPECT_EQ(inFile, 150);

    // The same buffer is stored again, now outside any transaction, so the record stays. Its ID
    // 9001 is what the search below finds.
    ASSERT_EQ(_QX_NewRecord(conn_, b), 0);
    FreeQXHandle(b);
    QXSearchLine line{};
    line.field = kId;
    line.op = 1;
    line.value = Long(9001);
    QXSearchArray search{1, kCustomers, &line};
    int32_t found = 0;
    ASSERT_EQ(_QX_Search(conn_, &search, &found), 0);
    ASSERT_EQ(found, 1);
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 1), 0);
    std::vector<QXValue> v = Read(conn_, {kName, kCredit, kNotes});
    EXPECT_EQ(Text(v[0].alpha), "N\x8Aw Customer");
    EXPECT_EQ(v[1].real, -12.5);
    ASSERT_EQ(v[2].length, 5000);
    EXPECT_EQ(static_cast<const char *>(LockQXHandle(v[2].data))[4999], 'n');
    UnlockQXHandle(v[2].data);
    FreeQXHandle(v[2].data);

    // Change it, then delete it.
    QXRecordBuffer change = _QX_CreateBuffer(conn_, kCustomers);
    QXValue city = Alpha("Bern");
    ASSERT_EQ(_QX_AddToBuffer(conn_, change, kCity, &city), 0);
    ASSERT_EQ(_QX_ModifyRecord(conn_, change), 0);
    FreeQXHandle(change);
    EXPECT_EQ(Text(Read(conn_, {kCity})[0].alpha), "Bern");
    ASSERT_EQ(_QX_DeleteCurrentRecord(conn_, kCustomers), 0);
    _QX_RecordsInFile(conn_, kCustomers, &inFile);
    EXPECT_EQ(inFile, 150);
}

// A text as long as a 16-bit length carries (65,535 bytes) is stored and
// read back whole, as a field value (32-bit length) and in a selection array
// (16-bit length); one byte more is refused by the server.
TEST_P(RequestTest, TextsAsLongAsTheir16BitLengthCarries)
{
    // Fills a text with the alphabet repeated, so the byte at index i is 'a' + i % 26. For n =
    // 65535 the last byte is 'a' + 65534 % 26 = 'a' + 14; for 32768 it is 'a' + 7.
    auto textOf = [](int32_t n) {
        QXValue v{};
        v.type = QX_TYPE_TEXT;
        v.length = n;
        v.data = AllocQXHandle(n);
        auto *p = static_cast<uint8_t *>(LockQXHandle(v.data));
        for (int32_t i = 0; i < n; ++i)
            p[i] = uint8_t('a' + i % 26);
        UnlockQXHandle(v.data);
        return v;
    };
    const int32_t sizes[] = {32768, 65535};
    for (int32_t i = 0; i < 2; ++i) {
        QXRecordBuffer b = _QX_CreateBuffer(conn_, kCustomers);
        // Records 9100 and 9101 get the 32768-byte and the 65535-byte text, in that order.
        QXValue id = Long(9100 + i), name = Alpha("Long"), notes = textOf(sizes[i]);
        ASSERT_EQ(_QX_AddToBuffer(conn_, b, kId, &id), 0);
        ASSERT_EQ(_QX_AddToBuffer(conn_, b, kName, &name), 0);
        ASSERT_EQ(_QX_AddToBuffer(conn_, b, kNotes, &notes), 0);
        FreeQXHandle(notes.data);
        ASSERT_EQ(_QX_NewRecord(conn_, b), 0) << sizes[i];
        FreeQXHandle(b);
    }
    QXRecordBuffer over = _QX_CreateBuffer(conn_, kCustomers);
    QXValue id = Long(9102), name = Alpha("Longer"), notes = textOf(65536);
    ASSERT_EQ(_QX_AddToBuffer(conn_, over, kId, &id), 0);
    ASSERT_EQ(_QX_AddToBuffer(conn_, over, kName, &name), 0);
    ASSERT_EQ(_QX_AddToBuffer(conn_, over, kNotes, &notes), 0);
    FreeQXHandle(notes.data);
    // The client accepts the 65536-byte text into the buffer, and the refusal comes from the
    // server when the record is stored.
    EXPECT_EQ(_QX_NewRecord(conn_, over), -9966);
    FreeQXHandle(over);

    QXSearchLine line{};
    line.field = kId;
    line.op = 3; // greater
    line.value = Long(9099);
    QXSearchArray search{1, kCustomers, &line};
    int32_t found = 0;
    ASSERT_EQ(_QX_Search(conn_, &search, &found), 0);
    ASSERT_EQ(found, 2);
    // Ascending by ID, so position 1 is record 9100 with the 32768-byte text and position 2 is
    // 9101 with the 65535-byte text.
    QXSortKey key{kId, kCustomers, 1, 0};
    QXSortSpec order{1, kCustomers, &key};
    ASSERT_EQ(_QX_Sort(conn_, &order), 0);
    for (int32_t i = 0; i < 2; ++i) {
        ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, i + 1), 0);
        std::vector<QXValue> v = Read(conn_, {kNotes});
        ASSERT_EQ(v[0].length, sizes[i]);
        EXPECT_EQ(static_cast<const char *>(LockQXHandle(v[0].data))[sizes[i] - 1],
                  'a' + (sizes[i] - 1) % 26);
        UnlockQXHandle(v[0].data);
        FreeQXHandle(v[0].data);
    }
    QXFieldPair pair{kCustomers, kNotes};
    QXArrayDescription desc{1, kCustomers, &pair};
    QXHandle array = nullptr;
    ASSERT_EQ(_QX_SubSelectionToArray(conn_, &desc, 0, 1, &array), 0);
    // In an array each text carries a 16-bit length. So the size is the 4-byte count plus 2 +
    // 32768 plus 2 + 65535, which is 98311 bytes.
    ASSERT_EQ(SizeOfQXHandle(array), 4 + 2 + 32768 + 2 + 65535);
    auto *a = static_cast<const uint8_t *>(LockQXHandle(array));
    uint16_t first = 0, second = 0;
    std::memcpy(&first, a + 4, 2);
    std::memcpy(&second, a + 4 + 2 + 32768, 2);
    EXPECT_EQ(first, 32768);
    EXPECT_EQ(second, 65535);
    EXPECT_EQ(a[4 + 2 + 32768 + 2 + 65534], 'a' + 65534 % 26);
    UnlockQXHandle(array);
    FreeQXHandle(array);
}

// Several fields added in one call make the same bytes as one call a field
// (short values on the stack, a long text, enough fields to grow the buffer
// more than once), and the record they make is stored as the server decodes
// it. A call that cannot encode one of its fields adds none of them.
TEST_P(RequestTest, SeveralFieldsAtOnceMakeTheBytesOfOneCallAField)
{
    // Copies every byte the buffer holds, so two buffers can be compared as a whole.
    auto bytesOf = [](QXRecordBuffer b) {
        const auto *p = static_cast<const uint8_t *>(LockQXHandle(b));
        Bytes out(p, p + SizeOfQXHandle(b));
        UnlockQXHandle(b);
        return out;
    };
    QXValue notes{};
    notes.type = QX_TYPE_TEXT;
    notes.length = 3000;
    notes.data = AllocQXHandle(3000);
    std::memset(LockQXHandle(notes.data), 'q', 3000);
    UnlockQXHandle(notes.data);
    QXValue active{};
    active.type = QX_TYPE_BOOLEAN;
    active.shortValue = 1;
    QXValue since{};
    since.type = QX_TYPE_DATE;
    since.date[0] = 29, since.date[1] = 2, since.date[2] = 2024; // day, month, year

    // A record of every kind of field, then one of many short fields.
    const std::vector<int16_t> recordFields{kId, kName, kCity, kCredit, kActive, kSince, kNotes};
    const std::vector<QXValue> recordValues{
        Long(9200), Alpha("Several"), Alpha("Chur"), Real(77.25), active, since, notes};
    std::vector<int16_t> manyFields;
    std::vector<QXValue> manyValues;
    // Forty alpha fields alternate Name and City, with lengths 0 to 29, including empty strings.
    // That many fields makes the buffer grow more than once.
    for (int i = 0; i < 40; ++i) {
        manyFields.push_back(int16_t(i % 2 ? kCity : kName));
        manyValues.push_back(Alpha(std::string(size_t(i % 30), char('a' + i % 26))));
    }
    // Each pair is built twice: one field per AddToBuffer call, and all fields in one
    // AddFieldsToBuffer call. Both buffers must hold the same bytes.
    for (const auto &[fields, values] :
         {std::pair{recordFields, recordValues}, std::pair{manyFields, manyValues}}) {
        QXRecordBuffer one = _QX_CreateBuffer(conn_, kCustomers);
        QXRecordBuffer all = _QX_CreateBuffer(conn_, kCustomers);
        for (size_t i = 0; i < fields.size(); ++i)
            ASSERT_EQ(_QX_AddToBuffer(conn_, one, fields[i], &values[i]), 0);
        ASSERT_EQ(
            _QX_AddFieldsToBuffer(conn_, all, int16_t(fields.size()), fields.data(), values.data()),
            0);
        EXPECT_EQ(bytesOf(all), bytesOf(one)) << fields.size() << " fields";
        FreeQXHandle(one);
        FreeQXHandle(all);
    }

    // Stored and read back: the emulator's own decoding of the bytes.
    QXRecordBuffer b = _QX_CreateBuffer(conn_, kCustomers);
    ASSERT_EQ(_QX_AddToBuffer(conn_, b, recordFields[0], &recordValues[0]), 0);
    ASSERT_EQ(_QX_AddFieldsToBuffer(conn_, b, int16_t(recordFields.size() - 1),
                                    recordFields.data() + 1, recordValues.data() + 1),
              0);
    ASSERT_EQ(_QX_NewRecord(conn_, b), 0);
    FreeQXHandle(b);
    QXSearchLine line{};
    line.field = kId;
    line.op = 1;
    line.value = Long(9200);
    QXSearchArray search{1, kCustomers, &line};
    int32_t found = 0;
    ASSERT_EQ(_QX_Search(conn_, &search, &found), 0);
    ASSERT_EQ(found, 1);
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 1), 0);
    std::vector<QXValue> v = Read(conn_, {kName, kCity, kCredit, kActive, kSince, kNotes});
    EXPECT_EQ(Text(v[0].alpha), "Several");
    EXPECT_EQ(Text(v[1].alpha), "Chur");
    EXPECT_EQ(v[2].real, 77.25);
    EXPECT_EQ(v[3].shortValue, 1);
    EXPECT_EQ(v[4].date[0], 29);
    EXPECT_EQ(v[4].date[2], 2024);
    ASSERT_EQ(v[5].length, 3000);
    EXPECT_EQ(static_cast<const char *>(LockQXHandle(v[5].data))[2999], 'q');
    UnlockQXHandle(v[5].data);
    FreeQXHandle(v[5].data);
    FreeQXHandle(notes.data);

    // Refusals: an unknown type among the fields, a dead buffer, a buffer
    // its caller holds locked that would have to move.
    QXRecordBuffer kept = _QX_CreateBuffer(conn_, kCustomers);
    QXValue unknown{};
    unknown.type = 77;
    const int16_t twoFields[] = {kId, kName};
    const QXValue badSecond[] = {Long(1), unknown};
    // An unknown type in the second field fails the whole call. The buffer stays at its empty 6
    // bytes, so the valid first field was not added either.
    EXPECT_EQ(_QX_AddFieldsToBuffer(conn_, kept, 2, twoFields, badSecond), QX_ERR_NO_MEMORY);
    EXPECT_EQ(SizeOfQXHandle(kept), 6);
    // Zero fields with null arrays is accepted and changes nothing.
    EXPECT_EQ(_QX_AddFieldsToBuffer(conn_, kept, 0, nullptr, nullptr), 0);
    EXPECT_EQ(SizeOfQXHandle(kept), 6);
    const QXValue good[] = {Long(1), Alpha("x")};
    // While the caller holds the buffer locked it cannot grow, so the call is refused and the size
    // is unchanged. After unlocking, the same call adds both fields: 6 + 8 + 6 = 20 bytes.
    ASSERT_NE(LockQXHandle(kept), nullptr);
    EXPECT_EQ(_QX_AddFieldsToBuffer(conn_, kept, 2, twoFields, good), QX_ERR_NO_MEMORY);
    EXPECT_EQ(SizeOfQXHandle(kept), 6);
    UnlockQXHandle(kept);
    EXPECT_EQ(_QX_AddFieldsToBuffer(conn_, kept, 2, twoFields, good), 0);
    EXPECT_EQ(SizeOfQXHandle(kept), 6 + 8 + 6);
    FreeQXHandle(kept);
    // Once the buffer is freed, both ways of adding refuse it with the same status.
    EXPECT_EQ(_QX_AddFieldsToBuffer(conn_, kept, 2, twoFields, good), QX_ERR_BAD_CONNECTION);
    EXPECT_EQ(_QX_AddToBuffer(conn_, kept, kId, &good[0]), QX_ERR_BAD_CONNECTION);
}

TEST_P(RequestTest, LockedRecordReadsGiveTheFlag)
{
    // A second connection, in mode 1 on Customers, goes to position 1. The comment on that call
    // says it locks the record.
    QXHandle other = Connect();
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(_QX_SelectAllRecords(other, kCustomers), 0);
    ASSERT_EQ(_QX_SetReadWriteMode(other, kCustomers, 1), 0);
    ASSERT_EQ(_QX_GotoSelectedRecord(other, kCustomers, 1), 0); // locks record 0

    ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 1), 0);
    uint8_t locked = 0;
    // The flag reports another connection's lock, and the values are still returned with it.
    std::vector<QXValue> v = Read(conn_, {kId}, &locked);
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(v[0].longValue, 1) << "values come with the flag";
    ASSERT_EQ(_QX_UnlockCurrentRecord(other, kCustomers), 0);
    // The values are not needed here; only the flag is checked, and it must clear once the other
    // connection unlocks.
    Read(conn_, {kId}, &locked);
    EXPECT_EQ(locked, 0);
}

TEST_P(RequestTest, NamedSelectionsAggregatesSetsAndSemaphores)
{
    ASSERT_EQ(_QX_SelectAllRecords(conn_, kProducts), 0);
    Bytes name = PStr("all products");
    // The saved copy keeps all 60 products. Narrowing the live selection to one record by search
    // does not change it, and UseSelection brings the 60 back and reports their table.
    ASSERT_EQ(_QX_CopySelection(conn_, name.data(), kProducts), 0);
    QXSearchLine line{};
    line.field = 1;
    line.op = 1;
    line.value = Long(3);
    QXSearchArray search{1, kProducts, &line};
    int32_t found = 0;
    ASSERT_EQ(_QX_Search(conn_, &search, &found), 0);
    EXPECT_EQ(Count(conn_, kProducts), 1);
    int16_t table = 0;
    ASSERT_EQ(_QX_UseSelection(conn_, name.data(), &table), 0);
    EXPECT_EQ(table, kProducts);
    EXPECT_EQ(Count(conn_, kProducts), 60);
    ASSERT_EQ(_QX_KillSelection(conn_, name.data()), 0);
    // After KillSelection the name is unknown, and using it gives a negative status.
    EXPECT_LT(_QX_UseSelection(conn_, name.data(), &table), 0);

    // Aggregates agree with the values read as an array.
    QXFieldPair price{kProducts, 4};
    // Price is field 4 of Products, a real. Each array row is 10 bytes, and the loop reads the
    // first 8 of each.
    QXArrayDescription desc{1, kProducts, &price};
    QXHandle array = nullptr;
    ASSERT_EQ(_QX_SelectionToArray(conn_, &desc, &array), 0);
    auto *p = static_cast<const uint8_t *>(LockQXHandle(array));
    double sum = 0, max = -INFINITY;
    for (int i = 0; i < 60; ++i) {
        double d;
        std::memcpy(&d, p + 4 + 10 * i, 8);
        sum += d;
        max = std::max(max, d);
    }
    UnlockQXHandle(array);
    FreeQXHandle(array);
    uint8_t result[10];
    ASSERT_EQ(_QX_SumField(conn_, kProducts, 4, result), 0);
    double got;
    std::memcpy(&got, result, 8);
    // The sum is compared within a relative 1e-6, because adding in another order can change the
    // last bits. The maximum is one of the values, so it must match exactly.
    EXPECT_NEAR(got, sum, 1e-6 * std::fabs(sum));
    ASSERT_EQ(_QX_MaxField(conn_, kProducts, 4, result), 0);
    std::memcpy(&got, result, 8);
    EXPECT_EQ(got, max);

    // Sets and semaphores need newer servers.
    Bytes set = PStr("picked");
    Bytes sem = PStr("door");
    uint8_t flag = 9;
    // The version is parsed with base 0, so "0x5FF" is read as hexadecimal and falls below 0x650.
    // On such a server the semaphore check answers QX_ERR_SERVER_TOO_OLD and the rest is skipped.
    if (uint16_t(std::stoi(GetParam().version, nullptr, 0)) < 0x650) {
        EXPECT_EQ(_QX_CheckSemaphore(conn_, sem.data(), &flag), QX_ERR_SERVER_TOO_OLD);
        return;
    }
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kProducts, 5), 0);
    ASSERT_EQ(_QX_CreateEmptySet(conn_, set.data(), kProducts), 0);
    ASSERT_EQ(_QX_AddToSet(conn_, set.data(), kProducts), 0);
    int32_t inSet = 0;
    ASSERT_EQ(_QX_RecordsInSet(conn_, set.data(), &inSet), 0);
    EXPECT_EQ(inSet, 1);
    int32_t record = 0, position = 0;
    ASSERT_EQ(_QX_CurrentRecordNumber(conn_, kProducts, &record, &position), 0);
    int16_t isIn = 0;
    // The record number from CurrentRecordNumber, not the position, is what IsInSet tests.
    ASSERT_EQ(_QX_IsInSet(conn_, set.data(), record, &isIn), 0);
    EXPECT_EQ(isIn, 1);
    ASSERT_EQ(_QX_SetSemaphore(conn_, sem.data(), &flag), 0);
    ASSERT_EQ(_QX_CheckSemaphore(conn_, sem.data(), &flag), 0);
    EXPECT_EQ(flag, 1);
    ASSERT_EQ(_QX_ClearSemaphore(conn_, sem.data()), 0);
    ASSERT_EQ(_QX_CheckSemaphore(conn_, sem.data(), &flag), 0);
    EXPECT_EQ(flag, 0);
}

TEST_P(RequestTest, PolledModeRefusesCallsThatAnswerSynchronously)
{
    ASSERT_EQ(_QX_SetConnectionAsync(conn_), 0);
    int16_t field = kId;
    QXFieldList list{1, kCustomers, &field};
    QXFieldsResult r = nullptr;
    // In polled mode, calls whose results come back in handles are refused with QX_ERR_PENDING.
    EXPECT_EQ(_QX_GetFields(conn_, &list, &r, nullptr), QX_ERR_PENDING);
    QXHandle h = nullptr;
    EXPECT_EQ(_QX_GetFileList(conn_, &h), QX_ERR_PENDING);
    // A call with a plain result works polled.
    int32_t count = -1;
    ASSERT_EQ(_QX_RecordsInFile(conn_, kCustomers, &count), 0);
    int16_t s;
    // RecordsInFile returns at once in polled mode. The count is only filled once ProcessQXRequest
    // stops answering 1 and answers 0.
    while ((s = _QX_ProcessQXRequest(conn_)) == 1) {}
    EXPECT_EQ(s, 0);
    EXPECT_EQ(count, 150);
    EXPECT_EQ(_QX_SetConnectionSync(conn_), 0);
}

TEST_P(RequestTest, ArraysBackToSelectionsAndTextConversion)
{
    ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    // Record numbers of positions 2 to 4 (0-based window), then a selection of them.
    QXFieldPair numbers{kCustomers, 0};
    QXArrayDescription desc{1, kCustomers, &numbers};
    QXHandle window = nullptr;
    // The window 2 to 4 is 0-based and inclusive, three rows. On the unsorted full selection its
    // record numbers are 2, 3 and 4.
    ASSERT_EQ(_QX_SubSelectionToArray(conn_, &desc, 2, 4, &window), 0);
    ASSERT_EQ(SizeOfQXHandle(window), 4 + 3 * 4);
    auto *w = static_cast<const uint8_t *>(LockQXHandle(window));
    int32_t rows, recs[3];
    std::memcpy(&rows, w, 4);
    std::memcpy(recs, w + 4, 12);
    UnlockQXHandle(window);
    FreeQXHandle(window);
    ASSERT_EQ(rows, 3);
    EXPECT_EQ(recs[0], 2);
    EXPECT_EQ(recs[2], 4);

    // A hand-built array: a 10-byte head of five 16-bit values, then the 4-byte row count, then
    // the three record numbers, 10 + 4 + 12 = 26 bytes. The server then selects those three
    // records.
    QXHandle array = AllocQXHandle(4 + 6 + 4 + 12);
    auto *a = static_cast<uint8_t *>(LockQXHandle(array));
    int16_t head[5] = {1, kCustomers, kCustomers, 0, QX_TYPE_LONGINT};
    std::memcpy(a, head, 10);
    std::memcpy(a + 10, &rows, 4);
    std::memcpy(a + 14, recs, 12);
    Bytes before(a, a + 26);
    UnlockQXHandle(array);
    ASSERT_EQ(_QX_ArrayToSelection(conn_, array), 0);
    EXPECT_EQ(Count(conn_), 3);
    // Both locks taken here are matched by the two unlocks below. The bytes must equal the copy
    // taken before the call.
    EXPECT_EQ(Bytes(static_cast<uint8_t *>(LockQXHandle(array)),
                    static_cast<uint8_t *>(LockQXHandle(array)) + 26),
              before)
        << "the caller's array stays in host order";
    UnlockQXHandle(array);
    UnlockQXHandle(array);
    FreeQXHandle(array);

    // Names read as an array, then converted from Mac Roman to Windows text.
    ASSERT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 1), 0);
    QXFieldPair name{kCustomers, kName};
    QXArrayDescription names{1, kCustomers, &name};
    ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    ASSERT_EQ(_QX_SubSelectionToArray(conn_, &names, 1, 1, &array), 0);
    int16_t types[2] = {1, QX_TYPE_ALPHA};
    // One alpha column, per `types`. The return value is the array's size: the 4-byte count plus a
    // length byte plus 10 characters, 15 bytes. The second call, with flag 1, must restore the
    // original bytes.
    EXPECT_EQ(_QX_ConvertArray(conn_, types, array, int16_t(0x8000), 0), 4 + 1 + 10);
    a = static_cast<uint8_t *>(LockQXHandle(array));
    EXPECT_EQ(Text(a + 4), "Zo\xEB M\xFCller") << "Windows text";
    UnlockQXHandle(array);
    EXPECT_EQ(_QX_ConvertArray(conn_, types, array, 1, 0), 4 + 1 + 10);
    a = static_cast<uint8_t *>(LockQXHandle(array));
    EXPECT_EQ(Text(a + 4), "Zo\x91 M\x9Fller") << "back to Mac Roman";
    UnlockQXHandle(array);
    FreeQXHandle(array);
    Bytes text = PStr("Caf\xE9");
    // Converts the 4 characters after the length byte in place. Only the last one changes value,
    // and the reverse call must restore it.
    EXPECT_EQ(_QX_StrPCToMac(conn_, text.data(), 4), 0);
    EXPECT_EQ(text[4], 0x8E);
    EXPECT_EQ(_QX_StrMacToPC(conn_, text.data(), 4), 0);
    EXPECT_EQ(text[4], 0xE9);
}

TEST_P(RequestTest, AdministrationAndSmallerCalls)
{
    // Users: the demo account, widened to 112 bytes for older servers too.
    QXHandle list = nullptr;
    int16_t users = -1, groups = -1;
    ASSERT_EQ(_QX_GetUsersAndGroups(conn_, 0, &list, &users, &groups), 0);
    EXPECT_EQ(users, 1);
    EXPECT_EQ(groups, 0);
    uint8_t user[112];
    // A user entry is 112 bytes: a length-prefixed name at offset 4 and a 32-bit number at offset
    // 108.
    ASSERT_EQ(_QX_GetNthUser(list, 1, user), 0);
    EXPECT_EQ(Text(user + 4), "demo");
    int32_t number;
    std::memcpy(&number, user + 108, 4);
    EXPECT_EQ(number, 1);
    // Only one user and no groups exist, so user 2 and group 1 are both out of range.
    EXPECT_EQ(_QX_GetNthUser(list, 2, user), QX_ERR_BAD_REPLY_LENGTH);
    QXHandle group = nullptr;
    EXPECT_EQ(_QX_GetNthGroup(list, 1, &group), QX_ERR_BAD_REPLY_LENGTH);
    FreeQXHandle(list);
    int16_t count = 0;
    EXPECT_EQ(_QX_GetNbUsers(conn_, &count), 0);
    EXPECT_EQ(count, 1);

    // Field numbers by name: table name and field name, 32 bytes each.
    Bytes names(2 + 2 * 64, 0);
    names[0] = 2;
    auto put = [&](size_t at, const std::string &s) {
        names[at] = uint8_t(s.size());
        std::memcpy(names.data() + at + 1, s.data(), s.size());
    };
    put(2, "Products"), put(2 + 32, "Price");
    put(2 + 64, "Products"), put(2 + 96, "Nothing");
    QXHandle numbers = nullptr;
    ASSERT_EQ(_QX_GetFieldNumbers(conn_, names.data(), &numbers), 0);
    EXPECT_EQ(names[0], 2) << "the caller's count is left in host order";
    ASSERT_EQ(SizeOfQXHandle(numbers), 4 + 2 * 4);
    int16_t got[6];
    std::memcpy(got, LockQXHandle(numbers), 12);
    UnlockQXHandle(numbers);
    FreeQXHandle(numbers);
    // Products/Price comes back as table 2, field 4. The pair with the unknown field comes back as
    // zeros.
    EXPECT_EQ((std::vector<int16_t>(got, got + 6)),
              (std::vector<int16_t>{2, 1, kProducts, 4, 0, 0}));

    // Clock, sequence numbers, distinct values, shrinking, moves.
    int16_t date[3] = {};
    // Day, month, year, as in field values.
    ASSERT_EQ(_QX_Server_CurrentDate(conn_, date), 0);
    EXPECT_GE(date[2], 2000);
    EXPECT_TRUE(date[1] >= 1 && date[1] <= 12);
    int32_t seconds = -1;
    ASSERT_EQ(_QX_Server_CurrentTime(conn_, &seconds), 0);
    // The time is seconds since midnight, so it stays below 86400.
    EXPECT_TRUE(seconds >= 0 && seconds < 86400);
    int32_t seq1 = 0, seq2 = 0;
    ASSERT_EQ(_QX_AutoSequenceNumber(conn_, kProducts, &seq1), 0);
    ASSERT_EQ(_QX_AutoSequenceNumber(conn_, kProducts, &seq2), 0);
    // Two calls in a row on the same table give consecutive numbers.
    EXPECT_EQ(seq2, seq1 + 1);

    ASSERT_EQ(_QX_SelectAllRecords(conn_, kProducts), 0);
    QXHandle distinct = nullptr;
    ASSERT_EQ(_QX_BuildDistinctValues(conn_, kProducts, 3, &distinct), 0);
    int32_t size = SizeOfQXHandle(distinct);
    ASSERT_GE(size, 4);
    int32_t categories;
    // The count of distinct values is read from the last 4 bytes of the handle.
    std::memcpy(&categories, static_cast<uint8_t *>(LockQXHandle(distinct)) + size - 4, 4);
    UnlockQXHandle(distinct);
    FreeQXHandle(distinct);
    EXPECT_GT(categories, 1);
    EXPECT_LT(categories, 60);

    ASSERT_EQ(_QX_ShrinkSelection(conn_, kProducts, 10), 0);
    EXPECT_EQ(Count(conn_, kProducts), 10);
    // GotoRecord takes a record number, not a position, so the current record then reads back as
    // 7.
    ASSERT_EQ(_QX_GotoRecord(conn_, kProducts, 7), 0);
    int32_t record = 0, position = 0;
    ASSERT_EQ(_QX_CurrentRecordNumber(conn_, kProducts, &record, &position), 0);
    EXPECT_EQ(record, 7);
    Bytes moved = PStr("ten");
    // The 10-record selection is saved under a name, and using it again restores 10 records.
    ASSERT_EQ(_QX_MoveSelection(conn_, moved.data(), kProducts), 0);
    int16_t table = 0;
    ASSERT_EQ(_QX_UseSelection(conn_, moved.data(), &table), 0);
    EXPECT_EQ(Count(conn_, kProducts), 10);

    // Searching within the selection narrows it further.
    QXSearchLine line{};
    line.field = 1;
    line.table = kProducts;
    line.op = 5; // less than
    line.value = Long(4);
    QXSearchArray within{1, kProducts, &line};
    int32_t found = -1;
    // Among the 10 remaining products, 3 have field 1 below 4. Deleting them leaves 60 - 3 = 57 in
    // the file.
    ASSERT_EQ(_QX_SearchInSelection(conn_, &within, &found), 0);
    EXPECT_EQ(found, 3);
    ASSERT_EQ(_QX_DeleteSelectedRecords(conn_, kProducts), 0);
    int32_t inFile = 0;
    ASSERT_EQ(_QX_RecordsInFile(conn_, kProducts, &inFile), 0);
    EXPECT_EQ(inFile, 57);
}

TEST_P(RequestTest, LargeBodiesRoundTrip)
{
    // Around the 10240-byte send buffer, a body split over several frames
    // buffers, and lengths that are not multiples of the key's four bytes.
    for (int32_t size : {13, 3000, 10240, 10241, 100003}) {
        SCOPED_TRACE(size);
        QXHandle data = AllocQXHandle(size);
        auto *p = static_cast<uint8_t *>(LockQXHandle(data));
        // The first 10 bytes of each written body act as its key: "key", three size bytes, then
        // zeros. Each size therefore gets its own key, and ReadData returns only what follows it.
        // For example, a 13-byte write reads back 3 bytes.
        const uint8_t key[10] = {
            'k', 'e', 'y', uint8_t(size), uint8_t(size >> 8), uint8_t(size >> 16)};
        std::memcpy(p, key, 10);
        for (int32_t i = 10; i < size; ++i)
            p[i] = uint8_t(i * 31 + 7);
        Bytes written(p, p + size);
        UnlockQXHandle(data);
        ASSERT_EQ(_QX_WriteData(conn_, data), 0);
        // Each lock taken here is matched by an unlock below. The bytes must equal what was
        // written, so sending must not convert the caller's data in place.
        Bytes after(static_cast<uint8_t *>(LockQXHandle(data)),
                    static_cast<uint8_t *>(LockQXHandle(data)) + size);
        UnlockQXHandle(data);
        UnlockQXHandle(data);
        EXPECT_EQ(after, written) << "the caller's bytes are left as they were";
        FreeQXHandle(data);

        QXHandle back = nullptr;
        ASSERT_EQ(_QX_ReadData(conn_, key, &back), 0);
        ASSERT_EQ(SizeOfQXHandle(back), size - 10);
        auto *q = static_cast<const uint8_t *>(LockQXHandle(back));
        EXPECT_TRUE(std::equal(q, q + size - 10, written.begin() + 10));
        UnlockQXHandle(back);
        FreeQXHandle(back);
    }
}

TEST_P(RequestTest, ConnectionsOfOneComponentFromSeveralThreads)
{
    // The three connections share one component but each thread uses only its own connection. Each
    // thread asks about its own table, with known counts of 150, 60 and 400.
    QXHandle conns[3] = {conn_, Connect(), Connect()};
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            int16_t table = int16_t(1 + t);
            for (int i = 0; i < 100; ++i) {
                int32_t n = -1;
                // A failure is any nonzero status or a wrong count. They are only counted here,
                // and checked once after every thread has joined.
                if (_QX_RecordsInFile(conns[t], table, &n) != 0 || n != (t == 0   ? 150
                                                                         : t == 1 ? 60
                                                                                  : 400))
                    ++failures;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// A body larger than a link frame carries is refused, and the connection
// stays usable for the next request.
TEST_P(RequestTest, OversizedBodyIsRefusedAndTheConnectionGoesOn)
{
    const int32_t size = 64 * 1024 * 1024 + 1;
    QXHandle data = AllocQXHandle(size);
    ASSERT_NE(data, nullptr);
    // A body over 64 MiB gives a negative status. The next request on the same connection must
    // still answer normally.
    EXPECT_LT(_QX_WriteData(conn_, data), 0);
    FreeQXHandle(data);
    int32_t n = -1;
    EXPECT_EQ(_QX_RecordsInFile(conn_, kCustomers, &n), 0);
    EXPECT_EQ(n, 150);
}

// One connection shared by several threads: each call runs as a whole, so
// no reply lands in another thread's call.
TEST_P(RequestTest, OneConnectionFromSeveralThreads)
{
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            int16_t table = int16_t(1 + t);
            for (int i = 0; i < 60; ++i) {
                int32_t n = -1;
                // All three threads use the same connection. A count that matches another thread's
                // table would mean a reply reached the wrong call.
                if (_QX_RecordsInFile(conn_, table, &n) != 0 || n != (t == 0   ? 150
                                                                      : t == 1 ? 60
                                                                               : 400))
                    ++failures;
            }
        });
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.load(), 0);
}

// A server before 0x554 takes at most 30 search lines or sort keys: 31 are
// refused with -9965 before anything is sent, and the caller's array is
// left as it was; a server of 0x554 takes them.
class LineLimitTest : public RequestTest {};

TEST_P(LineLimitTest, ThirtyLinesOrKeysForServersBefore0x554)
{
    // Only the 0x553 instances are old; the Big and Little runs of 0x553 share the limit.
    bool old = std::string(GetParam().version) == "0x553";
    for (int16_t n : {30, 31}) {
        SCOPED_TRACE(n);
        std::vector<QXSearchLine> lines(static_cast<size_t>(n));
        for (int16_t i = 0; i < n; ++i) {
            lines[size_t(i)].field = kId;
            lines[size_t(i)].op = 1; // equal
            lines[size_t(i)].value = Long(i + 1);
            // Each line matches one ID from 1 to n, joined by or, so a search that runs finds
            // exactly n records.
            lines[size_t(i)].conjunction = i == 0 ? 0 : 2; // or
        }
        std::vector<QXSearchLine> before = lines;
        QXSearchArray search{n, kCustomers, lines.data()};
        // Only an old server given 31 lines refuses, and then `found` is set to 0.
        bool refused = old && n > 30;
        int32_t found = -1;
        EXPECT_EQ(_QX_Search(conn_, &search, &found), refused ? QX_ERR_TOO_MANY_LINES : 0);
        EXPECT_EQ(found, refused ? 0 : n);
        // A byte comparison with the copy shows the client did not write into the caller's lines,
        // whether it refused or sent them.
        EXPECT_EQ(std::memcmp(lines.data(), before.data(), lines.size() * sizeof lines[0]), 0);
        found = -1;
        EXPECT_EQ(_QX_SearchInSelection(conn_, &search, &found),
                  refused ? QX_ERR_TOO_MANY_LINES : 0);
        EXPECT_EQ(found, refused ? 0 : n);
        // n copies of one key. The limit applies to the count of keys, whatever they hold.
        std::vector<QXSortKey> keys(size_t(n), QXSortKey{kId, kCustomers, 1, 0});
        QXSortSpec sort{n, kCustomers, keys.data()};
        EXPECT_EQ(_QX_Sort(conn_, &sort), refused ? QX_ERR_TOO_MANY_LINES : 0);
    }
}

// Test names join byte order and version, for example "Little0x553". Only 0x553 runs in both byte
// orders.
INSTANTIATE_TEST_SUITE_P(Versions, LineLimitTest,
                         ::testing::Values(Server{false, "0x553"}, Server{true, "0x553"},
                                           Server{false, "0x554"}),
                         [](const auto &info) {
                             return std::string(info.param.big ? "Big" : "Little") +
                                    info.param.version;
                         });

// Two current servers, one per byte order, and one older big-endian server. The older one takes
// the SERVER_TOO_OLD branch of NamedSelectionsAggregatesSetsAndSemaphores.
INSTANTIATE_TEST_SUITE_P(Servers, RequestTest,
                         ::testing::Values(Server{false, "0x650"}, Server{true, "0x650"},
                                           Server{true, "0x5FF"}),
                         [](const auto &info) {
                             return std::string(info.param.big ? "Big" : "Little") +
                                    (std::string(info.param.version) == "0x650" ? "Current"
                                                                                : "Old");
                         });

} // namespace
