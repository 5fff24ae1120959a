// A go to and a field read sent together (_QX_GotoRecordGetFields, and
// after a change, _QX_ModifyThenGotoRecordGetFields) against
// qxserver with the demo fixture, a second connection playing the other
// client: the pair answers what _QX_GotoRecord then _QX_GetFields answer,
// in one read of the server; a record another connection holds is read
// with the locked flag; a go to that fails leaves no lock behind that the
// read took on the record current before; a failed read or a lost link is
// told as the calls alone tell it. New records sent together
// (_QX_NewRecords) answer as _QX_NewRecord alone, each with its number.
#include "netclient/qxnetclient.h"
#include "netclient/tests/live_demo.h"
#include "tests/support/qxserver_process.h"

#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using nctest::Bytes;
using nctest::Take;
enum { kCustomers = 1 };
enum { kNoCurrentRecord = -9954, kNoSuchField = -9969 };

// A number, a string, a real and a text.
const int16_t kFields[] = {1, 2, 6, 8};
const QXFieldList kList{4, kCustomers, kFields};

// What one call of the pair gave.
struct Read {
    int16_t status = 0;
    int16_t readStatus = 0;
    uint8_t locked = 0;
    Bytes values;
};

class GotoAndRead : public ::testing::Test {
protected:
    void TearDown() override { live_.Close(); }
    void Start(std::vector<std::string> args)
    {
        live_.Close();
        live_.Server().Stop();
        log_ = live_.Server().LogPath();
        args.insert(args.end(), {"--log", log_});
        live_.Start(args);
        for (QXHandle *conn : {&a_, &b_}) {
            live_.Open(conn);
            ASSERT_EQ(_QX_SetReadWriteMode(*conn, kCustomers, 1), 0);
        }
    }
    static Read Pair(QXHandle conn, int32_t record, const QXFieldList &list = kList)
    {
        Read r;
        QXFieldsResult values = nullptr;
        r.readStatus = 12345;
        r.status = _QX_GotoRecordGetFields(conn, kCustomers, record, &list, &values, &r.locked,
                                           &r.readStatus);
        r.values = Take(values);
        return r;
    }
    static Read Alone(QXHandle conn, int32_t record)
    {
        Read r;
        r.status = _QX_GotoRecord(conn, kCustomers, record);
        if (r.status != 0)
            return r;
        QXFieldsResult values = nullptr;
        r.status = _QX_GetFields(conn, &kList, &values, &r.locked);
        r.values = Take(values);
        return r;
    }
    // Whether `conn`'s read of its current record finds it held by another.
    static bool HeldByAnother(QXHandle conn)
    {
        const int16_t first = 1;
        const QXFieldList one{1, kCustomers, &first};
        QXFieldsResult values = nullptr;
        uint8_t locked = 0;
        EXPECT_EQ(_QX_GetFields(conn, &one, &values, &locked), 0);
        FreeQXHandle(values);
        return locked != 0;
    }
    int32_t Current(QXHandle conn)
    {
        int32_t record = -2, position = 0;
        EXPECT_EQ(_QX_CurrentRecordNumber(conn, kCustomers, &record, &position), 0);
        return record;
    }
    // The server's read number of each logged request of these codes, in order.
    std::vector<std::pair<int, int>> Logged(std::initializer_list<int> codes)
    {
        std::vector<std::pair<int, int>> out;
        std::string text = QxServerProcess::ReadFile(log_);
        size_t pos = 0;
        while ((pos = text.find("read=", pos)) != std::string::npos) {
            int read = std::stoi(text.substr(pos + 5));
            size_t at = text.find("code=", pos);
            if (at == std::string::npos)
                break;
            int code = std::stoi(text.substr(at + 5));
            for (int c : codes)
                if (c == code)
                    out.emplace_back(code, read);
            pos = at;
        }
        return out;
    }

    nctest::LiveDemo live_;
    std::string log_;
    QXHandle a_ = nullptr;
    QXHandle b_ = nullptr;
};

TEST_F(GotoAndRead, ThePairAnswersAsTheTwoCallsInOneRead)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        for (int32_t record : {0, 1, 77, 149}) {
            SCOPED_TRACE(record);
            Read alone = Alone(b_, record);
            ASSERT_EQ(alone.status, 0);
            ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
            Read pair = Pair(a_, record);
            EXPECT_EQ(pair.status, 0);
            EXPECT_EQ(pair.readStatus, 0);
            EXPECT_EQ(pair.locked, 0);
            EXPECT_EQ(pair.values, alone.values);
            EXPECT_EQ(Current(a_), record);
            // Gone to in read-write mode and read: held by this connection.
            ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, record), 0);
            EXPECT_TRUE(HeldByAnother(b_));
            ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
        }
        // Each pair came in one read of the server, each call alone in its own.
        std::vector<std::pair<int, int>> logged = Logged({22, 52});
        int together = 0, apart = 0;
        for (size_t i = 0; i + 1 < logged.size(); ++i)
            if (logged[i].first == 22 && logged[i + 1].first == 52)
                ++(logged[i].second == logged[i + 1].second ? together : apart);
        EXPECT_EQ(together, 4);
        EXPECT_GE(apart, 4); // the calls alone, each awaiting its reply
    }
}

// The other connection holds the record: the values come with the locked
// flag, as a field read tells it; once let go the pair takes the lock.
TEST_F(GotoAndRead, ARecordAnotherHoldsIsReadAsLocked)
{
    Start({});
    ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 5), 0); // b holds 5
    Read held = Pair(a_, 5);
    EXPECT_EQ(held.status, 0);
    EXPECT_EQ(held.readStatus, 0);
    EXPECT_EQ(held.locked, 1);
    Read alone = Alone(a_, 5);
    EXPECT_EQ(alone.locked, 1);
    EXPECT_EQ(held.values, alone.values);
    ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
    Read free = Pair(a_, 5);
    EXPECT_EQ(free.status, 0);
    EXPECT_EQ(free.locked, 0);
    EXPECT_EQ(free.values, alone.values);
    EXPECT_TRUE(HeldByAnother(b_)) << "a holds 5 now";
}

// The record went (the other connection deleted it): the go to's status,
// no values, and the record current before is as the go to alone leaves
// it: not held by this connection, even where the read went on to it.
TEST_F(GotoAndRead, AFailedGoToLeavesNoLockOfTheRead)
{
    Start({});
    ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 9), 0);
    ASSERT_EQ(_QX_DeleteCurrentRecord(b_, kCustomers), 0);
    struct Case {
        const char *what;
        bool currentHeld; // a holds its current record (7) before the pair
    };
    for (const Case &c : {Case{"current record free", false}, Case{"current record held", true}}) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(_QX_GotoRecord(a_, kCustomers, 7), 0);
        if (!c.currentHeld) {
            ASSERT_EQ(_QX_UnlockCurrentRecord(a_, kCustomers), 0);
        }
        Read gone = Pair(a_, 9);
        EXPECT_EQ(gone.status, kNoCurrentRecord);
        EXPECT_EQ(gone.readStatus, 0) << "the read was served, on record 7";
        EXPECT_EQ(gone.locked, 0);
        EXPECT_TRUE(gone.values.empty());
        EXPECT_EQ(Current(a_), 7);
        ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 7), 0);
        EXPECT_FALSE(HeldByAnother(b_)) << "a lock on 7 left behind";
        ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
    }
    // With no current record at all the read fails too.
    ASSERT_EQ(_QX_GotoRecord(a_, kCustomers, 8), 0);
    ASSERT_EQ(_QX_DeleteCurrentRecord(a_, kCustomers), 0);
    Read none = Pair(a_, 9);
    EXPECT_EQ(none.status, kNoCurrentRecord);
    EXPECT_EQ(none.readStatus, kNoCurrentRecord);
}

// A read the server refuses after a go to that worked: the read's status,
// and the record is current (the go to was served).
TEST_F(GotoAndRead, AFailedReadGivesItsStatus)
{
    Start({});
    const int16_t bad[] = {1, 99};
    Read r = Pair(a_, 12, QXFieldList{2, kCustomers, bad});
    EXPECT_EQ(r.status, kNoSuchField);
    EXPECT_EQ(r.readStatus, kNoSuchField);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(Current(a_), 12);
    Read next = Pair(a_, 13);
    EXPECT_EQ(next.status, 0) << "the connection is still in step";
    EXPECT_EQ(next.values, Alone(b_, 13).values);
}

// The link breaks inside either reply: the pair fails with the link's
// status and the connection answers so from then on.
TEST_F(GotoAndRead, ALostLinkEndsThePair)
{
    for (const char *code : {"22", "52"}) {
        SCOPED_TRACE(code);
        Start({"--drop-mid-reply", code});
        Read r = Pair(a_, 3);
        EXPECT_EQ(r.status, QX_ERR_LINK);
        EXPECT_EQ(r.readStatus, QX_ERR_LINK);
        EXPECT_TRUE(r.values.empty());
        EXPECT_EQ(_QX_GotoRecord(a_, kCustomers, 3), QX_ERR_LINK);
    }
}

// A change of the current record sent with the go to and read of the next:
// the change is made and the next record is read and held; a change the
// server refuses (an ID another record holds) leaves the next record current
// but not held, and nothing of the read is given.
TEST_F(GotoAndRead, AChangeGoesWithTheNextRecordsGoToAndRead)
{
    Start({});
    auto modifyId = [&](int32_t current, int32_t id, int32_t next, Read *r, int16_t *go) {
        EXPECT_EQ(_QX_GotoRecord(a_, kCustomers, current), 0);
        QXRecordBuffer b = _QX_CreateBuffer(a_, kCustomers);
        QXValue v{};
        v.type = QX_TYPE_LONGINT;
        v.longValue = id;
        EXPECT_EQ(_QX_AddToBuffer(a_, b, 1, &v), 0);
        QXFieldsResult values = nullptr;
        r->status = _QX_ModifyThenGotoRecordGetFields(a_, b, next, &kList, &values, &r->locked, go,
                                                      &r->readStatus);
        r->values = Take(values);
        FreeQXHandle(b);
    };
    const Bytes before = Alone(b_, 20).values;
    ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
    Read r;
    int16_t go = 1;
    modifyId(20, 5000, 21, &r, &go);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(go, 0);
    EXPECT_EQ(r.readStatus, 0);
    EXPECT_EQ(r.locked, 0);
    EXPECT_EQ(r.values, Alone(b_, 21).values);
    ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
    EXPECT_EQ(Current(a_), 21);
    ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 21), 0);
    EXPECT_TRUE(HeldByAnother(b_)) << "a holds 21 now";
    EXPECT_NE(Alone(b_, 20).values, before) << "the change was made";
    ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);

    // ID 1 is record 0's: refused.
    modifyId(30, 1, 31, &r, &go);
    EXPECT_EQ(r.status, -9998);
    EXPECT_EQ(go, 0);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(Current(a_), 31);
    ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 31), 0);
    EXPECT_FALSE(HeldByAnother(b_)) << "31 left held";
}

// A delete of the current record sent with the go to and read of the next,
// the three in one read of the server: the record is gone and the next is
// read and held; a delete refused (another connection holds the record)
// deletes nothing and leaves the next record current but not held.
TEST_F(GotoAndRead, ADeleteGoesWithTheNextRecordsGoToAndRead)
{
    Start({});
    auto deleteThen = [&](int32_t current, int32_t next, Read *r, int16_t *go) {
        EXPECT_EQ(_QX_GotoRecord(a_, kCustomers, current), 0);
        QXFieldsResult values = nullptr;
        r->status = _QX_DeleteThenGotoRecordGetFields(a_, next, &kList, &values, &r->locked, go,
                                                      &r->readStatus);
        r->values = Take(values);
    };
    Read r;
    int16_t go = 1;
    deleteThen(40, 41, &r, &go);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(go, 0);
    EXPECT_EQ(r.readStatus, 0);
    EXPECT_EQ(r.locked, 0);
    EXPECT_EQ(r.values, Alone(b_, 41).values);
    ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
    EXPECT_EQ(Current(a_), 41);
    EXPECT_TRUE(HeldByAnother(b_)) << "a holds 41 now";
    EXPECT_EQ(_QX_GotoRecord(b_, kCustomers, 40), kNoCurrentRecord) << "40 was deleted";
    std::vector<std::pair<int, int>> sent = Logged({9, 22, 52});
    ASSERT_GE(sent.size(), 3u);
    const auto trio = std::find_if(sent.begin(), sent.end(), [](auto &p) { return p.first == 9; });
    ASSERT_NE(trio, sent.end());
    ASSERT_LE(trio + 3, sent.end());
    EXPECT_EQ(trio[1], std::make_pair(22, trio->second)) << "one read for the three";
    EXPECT_EQ(trio[2], std::make_pair(52, trio->second));

    ASSERT_TRUE(Pair(b_, 50).locked == 0); // b holds 50
    deleteThen(50, 51, &r, &go);
    EXPECT_EQ(r.status, -9967);
    EXPECT_EQ(go, 0);
    EXPECT_TRUE(r.values.empty());
    EXPECT_EQ(Current(a_), 51);
    EXPECT_EQ(Alone(a_, 50).status, 0) << "50 is still there";
    ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 51), 0);
    EXPECT_FALSE(HeldByAnother(b_)) << "51 left held";
}

// New records sent together: each answers as _QX_NewRecord would, with its
// record number; a refused one stops nothing after it; all of them, and
// their numbers, come in one read of the server; a bad buffer sends nothing.
TEST_F(GotoAndRead, NewRecordsGoTogetherWithTheirNumbers)
{
    Start({});
    const int32_t ids[] = {9001, 9002, 1, 9003, 9002};
    std::vector<QXRecordBuffer> buffers;
    for (int32_t id : ids) {
        QXRecordBuffer b = _QX_CreateBuffer(a_, kCustomers);
        QXValue v{};
        v.type = QX_TYPE_LONGINT;
        v.longValue = id;
        ASSERT_EQ(_QX_AddToBuffer(a_, b, 1, &v), 0);
        QXValue name{};
        name.type = QX_TYPE_ALPHA;
        name.alpha[0] = 1;
        name.alpha[1] = 'N';
        ASSERT_EQ(_QX_AddToBuffer(a_, b, 2, &name), 0); // mandatory
        buffers.push_back(b);
    }
    int16_t statuses[5] = {};
    int32_t records[5] = {};
    ASSERT_EQ(_QX_NewRecords(a_, buffers.data(), 5, kCustomers, statuses, records), 0);
    EXPECT_EQ(std::vector<int16_t>(statuses, statuses + 5),
              (std::vector<int16_t>{0, 0, -9998, 0, -9998}));
    EXPECT_EQ(records[0], 150);
    EXPECT_EQ(records[1], 151);
    EXPECT_EQ(records[2], -1);
    EXPECT_EQ(records[3], 152);
    EXPECT_EQ(records[4], -1);
    std::vector<std::pair<int, int>> logged = Logged({55, 23});
    ASSERT_EQ(logged.size(), 10u);
    for (const auto &[code, read] : logged)
        EXPECT_EQ(read, logged.front().second) << "request " << code;
    EXPECT_EQ(Current(a_), 152);
    int32_t count = 0;
    ASSERT_EQ(_QX_RecordsInFile(b_, kCustomers, &count), 0);
    EXPECT_EQ(count, 153);

    // A buffer that does not hold together: nothing is sent.
    QXRecordBuffer bad = AllocQXHandle(3), good = buffers[1];
    buffers[1] = bad;
    EXPECT_EQ(_QX_NewRecords(a_, buffers.data(), 2, kCustomers, statuses, records),
              QX_ERR_BAD_CONNECTION);
    EXPECT_EQ(statuses[0], QX_ERR_BAD_CONNECTION);
    EXPECT_EQ(Logged({55}).size(), 5u);
    buffers[1] = good;
    FreeQXHandle(bad);
    for (QXRecordBuffer b : buffers)
        FreeQXHandle(b);
}

// A polled connection and a bad field list are refused before anything is sent.
TEST_F(GotoAndRead, RefusedCallsSendNothing)
{
    Start({});
    QXFieldsResult values = nullptr;
    uint8_t locked = 0;
    int16_t readStatus = 0;
    const QXFieldList noFields{2, kCustomers, nullptr};
    EXPECT_EQ(_QX_GotoRecordGetFields(a_, kCustomers, 3, &noFields, &values, &locked, &readStatus),
              QX_ERR_BAD_CONNECTION);
    EXPECT_EQ(_QX_GotoRecordGetFields(a_, kCustomers, 3, nullptr, &values, &locked, &readStatus),
              QX_ERR_BAD_CONNECTION);
    ASSERT_EQ(_QX_SetConnectionAsync(a_), 0);
    EXPECT_EQ(_QX_GotoRecordGetFields(a_, kCustomers, 3, &kList, &values, &locked, &readStatus),
              QX_ERR_PENDING);
    ASSERT_EQ(_QX_SetConnectionSync(a_), 0);
    EXPECT_TRUE(Logged({22, 52}).empty());
}

// Steps on records sent together (_QX_RecordSteps) inside a transaction,
// little- and big-endian: a go to, a change with no field and a read per
// record, then changes and a deletion, each group in one read of the
// server, each step answering as it does alone: a record the other
// connection holds refuses the change (-9967) and is read as locked with
// its values; a record gone refuses the go to; the change with no field
// changes nothing and holds the record to the transaction's end.
TEST_F(GotoAndRead, RecordStepsAnswerAsEachStepAlone)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        ASSERT_EQ(_QX_GotoRecord(a_, kCustomers, 9), 0);
        ASSERT_EQ(_QX_DeleteCurrentRecord(a_, kCustomers), 0); // 9 is gone
        Read before = Alone(b_, 3);
        ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
        ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 7), 0); // b holds 7
        Read held = Alone(a_, 7);
        ASSERT_EQ(_QX_GotoRecord(a_, kCustomers, 1), 0); // a lets 7 go
        ASSERT_EQ(_QX_StartQXTransaction(a_), 0);
        const size_t firstAt = Logged({22, 52, 54, 9}).size();
        std::vector<QXRecordStep> steps;
        for (int32_t record : {3, 7}) {
            steps.push_back({QX_STEP_GOTO, record, nullptr});
            steps.push_back({QX_STEP_MODIFY, 0, nullptr});
            steps.push_back({QX_STEP_READ, 0, nullptr});
        }
        steps.push_back({QX_STEP_GOTO, 9, nullptr});
        std::vector<int16_t> statuses(steps.size(), 1);
        std::vector<QXFieldsResult> results(steps.size(), nullptr);
        ASSERT_EQ(_QX_RecordSteps(a_, kCustomers, steps.data(), int32_t(steps.size()), &kList,
                                  statuses.data(), results.data()),
                  0);
        EXPECT_EQ(statuses, (std::vector<int16_t>{0, 0, 0, 0, -9967, QX_ERR_RECORD_LOCKED,
                                                  kNoCurrentRecord}));
        EXPECT_EQ(Take(results[2]), before.values);
        EXPECT_EQ(Take(results[5]), held.values);
        EXPECT_EQ(results[6], nullptr);
        for (QXFieldsResult r : results)
            FreeQXHandle(r);
        // 3 is held by a's transaction now, and unchanged.
        ASSERT_EQ(_QX_GotoRecord(b_, kCustomers, 3), 0);
        EXPECT_TRUE(HeldByAnother(b_));
        EXPECT_EQ(Alone(b_, 3).values, before.values);

        // A change and a deletion.
        QXRecordBuffer change = _QX_CreateBuffer(a_, kCustomers);
        QXValue name{};
        name.type = QX_TYPE_ALPHA;
        name.alpha[0] = 1;
        name.alpha[1] = 'Z';
        ASSERT_EQ(_QX_AddToBuffer(a_, change, 2, &name), 0);
        const QXRecordStep more[] = {{QX_STEP_GOTO, 3, nullptr},
                                     {QX_STEP_MODIFY, 0, change},
                                     {QX_STEP_GOTO, 4, nullptr},
                                     {QX_STEP_DELETE, 0, nullptr}};
        int16_t moreStatuses[4] = {1, 1, 1, 1};
        const size_t secondAt = Logged({22, 52, 54, 9}).size();
        QXFieldsResult none[4] = {};
        ASSERT_EQ(_QX_RecordSteps(a_, kCustomers, more, 4, &kList, moreStatuses, none), 0);
        EXPECT_EQ(std::vector<int16_t>(moreStatuses, moreStatuses + 4),
                  (std::vector<int16_t>{0, 0, 0, 0}));
        FreeQXHandle(change);
        ASSERT_EQ(_QX_Commit(a_), 0);
        ASSERT_EQ(_QX_UnlockCurrentRecord(b_, kCustomers), 0);
        EXPECT_EQ(_QX_GotoRecord(b_, kCustomers, 4), kNoCurrentRecord);
        const int16_t second = 2;
        const QXFieldList nameOnly{1, kCustomers, &second};
        EXPECT_EQ(Pair(b_, 3, nameOnly).status, 0);
        QXFieldsResult got = nullptr;
        uint8_t locked = 0;
        ASSERT_EQ(_QX_GetFields(b_, &nameOnly, &got, &locked), 0);
        QXValue value{};
        ASSERT_EQ(_QX_GetNthField(got, 1, &value), 0);
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(value.alpha + 1), value.alpha[0]),
                  "Z");
        FreeQXHandle(got);
        // Each group in one read of the server.
        std::vector<std::pair<int, int>> logged = Logged({22, 52, 54, 9});
        ASSERT_GE(logged.size(), secondAt + 4);
        for (size_t i = firstAt; i < firstAt + 7; ++i)
            EXPECT_EQ(logged[i].second, logged[firstAt].second) << i;
        for (size_t i = secondAt; i < secondAt + 4; ++i)
            EXPECT_EQ(logged[i].second, logged[secondAt].second) << i;
        EXPECT_NE(logged[firstAt].second, logged[secondAt].second);
    }
}

} // namespace
