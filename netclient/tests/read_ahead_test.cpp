// A window sent ahead (_QX_SendSubSelectionToArray, taken by
// _QX_ReceiveSubSelectionToArray) against qxserver with the demo fixture: it
// answers what the whole call answers, in both byte orders; any other call
// on the connection reads its reply and drops it first, so that one request
// is out at a time and the stream stays in step; statuses and time limits
// are the whole call's.
#include "netclient/qxnetclient.h"
#include "netclient/tests/live_demo.h"
#include "tests/support/qxserver_process.h"

#include <chrono>
#include <csignal>
#include <functional>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using nctest::Bytes;
using nctest::Take;
enum { kCustomers = 1 };
enum { kId = 1, kName = 2, kCredit = 6, kNotes = 8 };

// Record numbers, a string, a real and a text: every size class of value.
const QXFieldPair kPairs[] = {{kCustomers, 0},
                              {kCustomers, kId},
                              {kCustomers, kName},
                              {kCustomers, kCredit},
                              {kCustomers, kNotes}};
const QXArrayDescription kWindow{5, kCustomers, kPairs};

// The places of a window read out of their handle, which is then freed.
struct Places {
    uint32_t rows = 0;
    std::vector<uint32_t> starts, ends;
    std::vector<int16_t> types;
};

Places TakePlaces(const QXArrayPlaces &placed)
{
    Places p;
    // The handle comes locked, its data where `starts` says.
    EXPECT_EQ(placed.starts, LockQXHandle(placed.memory));
    UnlockQXHandle(placed.memory);
    const Bytes memory = Take(placed.memory);
    const size_t values = size_t(placed.rows) * placed.typeCount;
    EXPECT_EQ(memory.size(), (values + placed.rows) * 4 + size_t(placed.typeCount) * 2);
    if (memory.size() < (values + placed.rows) * 4 + size_t(placed.typeCount) * 2)
        return p;
    p.rows = placed.rows;
    p.starts.resize(values);
    p.ends.resize(placed.rows);
    p.types.resize(placed.typeCount);
    std::memcpy(p.starts.data(), memory.data(), values * 4);
    std::memcpy(p.ends.data(), memory.data() + values * 4, size_t(placed.rows) * 4);
    std::memcpy(p.types.data(), memory.data() + (values + placed.rows) * 4,
                size_t(placed.typeCount) * 2);
    return p;
}

class ReadAhead : public ::testing::Test {
protected:
    void TearDown() override { live_.Close(); }
    void Start(std::vector<std::string> args)
    {
        live_.Start(args);
        live_.Open(&conn_);
        ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    }
    // The whole call's status and array.
    int16_t Whole(int32_t first, int32_t last, Bytes *out)
    {
        QXHandle h = nullptr;
        int16_t status = _QX_SubSelectionToArray(conn_, &kWindow, first, last, &h);
        *out = Take(h);
        return status;
    }
    int16_t Receive(Bytes *out)
    {
        QXHandle h = nullptr;
        int16_t status = _QX_ReceiveSubSelectionToArray(conn_, &h);
        *out = Take(h);
        return status;
    }

    nctest::LiveDemo live_;
    QXHandle conn_ = nullptr;
};

TEST_F(ReadAhead, SentAheadTheWindowIsTheWholeCallsWindow)
{
    const struct {
        int32_t first, last;
    } windows[] = {{0, 99}, {99, 149}, {140, 260}, {0, 0}};
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        Bytes got;
        EXPECT_EQ(Receive(&got), QX_ERR_NOTHING_SENT) << "nothing sent yet";
        for (const auto &w : windows) {
            SCOPED_TRACE(std::to_string(w.first) + ".." + std::to_string(w.last));
            Bytes whole;
            ASSERT_EQ(Whole(w.first, w.last, &whole), 0);
            ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, w.first, w.last), 0);
            ASSERT_EQ(Receive(&got), 0);
            EXPECT_EQ(got, whole);
            EXPECT_EQ(Receive(&got), QX_ERR_NOTHING_SENT) << "taken once";
            EXPECT_TRUE(got.empty());
        }
        // Taken with no array: read and dropped.
        ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
        EXPECT_EQ(_QX_ReceiveSubSelectionToArray(conn_, nullptr), 0);
        EXPECT_EQ(Receive(&got), QX_ERR_NOTHING_SENT);
    }
}

// Whatever comes after the send on the connection finds the reply read and
// dropped; the call itself answers as usual, and so do the calls after it.
TEST_F(ReadAhead, AnyOtherCallDropsTheWindowSentAhead)
{
    Start({});
    Bytes first, second;
    ASSERT_EQ(Whole(0, 99, &first), 0);
    ASSERT_EQ(Whole(100, 149, &second), 0);
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"a count",
         [&] {
             int32_t n = -1;
             EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &n), 0);
             EXPECT_EQ(n, 150);
         }},
        {"the whole call of another window",
         [&] {
             Bytes got;
             EXPECT_EQ(Whole(100, 149, &got), 0);
             EXPECT_EQ(got, second);
         }},
        {"a call that answers an error",
         [&] { EXPECT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 151), -9945); }},
        {"a new selection", [&] { EXPECT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0); }},
        {"a change of time limits", [&] { EXPECT_EQ(_QX_SetConnectionTimeouts(conn_, 0, 0), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
        c.call();
        Bytes got;
        EXPECT_EQ(Receive(&got), QX_ERR_NOTHING_SENT);
        EXPECT_EQ(Whole(0, 99, &got), 0) << "in step";
        EXPECT_EQ(got, first);
    }
    // A second send replaces the first: its own window comes back.
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 100, 149), 0);
    Bytes got;
    ASSERT_EQ(Receive(&got), 0);
    EXPECT_EQ(got, second);
    // Closing with a window out reads it first; the server serves on.
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
    EXPECT_EQ(_QX_CloseQXConnection(conn_), 0);
    conn_ = nullptr;
    live_.Close();
    Start({});
    EXPECT_EQ(Whole(0, 99, &got), 0);
    EXPECT_EQ(got, first);
}

TEST_F(ReadAhead, StatusesAndTimeLimitsAreTheWholeCalls)
{
    Bytes got;
    // The server's status for the window, at the receive.
    Start({"--fail", "91:-9963"});
    EXPECT_EQ(Whole(0, 99, &got), -9963);
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
    EXPECT_EQ(Receive(&got), -9963);
    EXPECT_TRUE(got.empty());
    // What the call refuses before sending, the send refuses.
    Start({});
    QXArrayDescription empty{0, kCustomers, kPairs};
    EXPECT_EQ(_QX_SendSubSelectionToArray(conn_, &empty, 0, 99), QX_ERR_BAD_CONNECTION);
    ASSERT_EQ(_QX_SetConnectionAsync(conn_), 0);
    EXPECT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), QX_ERR_PENDING)
        << "a polled connection";
    ASSERT_EQ(_QX_SetConnectionSync(conn_), 0);
    // The reply time counts from the receive: time the caller spends before
    // it is not the server's.
    ASSERT_EQ(_QX_SetConnectionTimeouts(conn_, 300, 0), 0);
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Receive(&got), 0);
    // A server that does not answer: the receive gives up in time and the
    // connection is broken, as with the whole call.
    ::kill(live_.Server().Pid(), SIGSTOP);
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Receive(&got), QX_ERR_TIMED_OUT);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    EXPECT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 99), QX_ERR_LINK);
    EXPECT_EQ(Whole(0, 99, &got), QX_ERR_LINK);
    ::kill(live_.Server().Pid(), SIGCONT);
}

// The places given with a window, whole or sent ahead, are where its values
// lie, measured here from the layout of each value; a window that does not
// hold together gives neither array nor places.
TEST_F(ReadAhead, PlacesGivenWithAWindowAreWhereItsValuesLie)
{
    auto size = [](int16_t type, const uint8_t *p) -> size_t {
        switch (type) {
        case QX_TYPE_ALPHA: return 1 + size_t{p[0]};
        case QX_TYPE_REAL: return 10;
        case QX_TYPE_TEXT: return 2 + size_t{uint16_t(p[0] | p[1] << 8)};
        case QX_TYPE_INTEGER:
        case QX_TYPE_BOOLEAN: return 2;
        case QX_TYPE_DATE: return 6;
        case QX_TYPE_LONGINT:
        case QX_TYPE_TIME: return 4;
        default: ADD_FAILURE() << "type " << type; return 1;
        }
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        for (bool ahead : {false, true}) {
            SCOPED_TRACE(ahead ? "sent ahead" : "whole");
            QXHandle h = nullptr;
            QXArrayPlaces placed{};
            if (ahead) {
                ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 10, 130), 0);
                ASSERT_EQ(_QX_ReceiveSubSelectionToArrayPlaced(conn_, &h, &placed), 0);
            } else {
                ASSERT_EQ(_QX_SubSelectionToArrayPlaced(conn_, &kWindow, 10, 130, &h, &placed), 0);
            }
            const Bytes array = Take(h);
            const Places places = TakePlaces(placed);
            ASSERT_GE(array.size(), 4u);
            uint32_t count = 0;
            std::memcpy(&count, array.data(), 4);
            ASSERT_GT(count, 0u);
            ASSERT_EQ(places.types.size(), 5u);
            EXPECT_EQ(places.types[0], QX_TYPE_LONGINT) << "the record number";
            ASSERT_EQ(places.rows, count);
            size_t at = 4;
            for (uint32_t r = 0; r < count; ++r) {
                for (size_t k = 0; k < 5; ++k) {
                    ASSERT_EQ(places.starts[r * 5 + k], at) << "record " << r << " value " << k;
                    at += size(places.types[k], array.data() + at);
                }
                ASSERT_EQ(places.ends[r], at) << "record " << r;
            }
            EXPECT_EQ(at, array.size());
        }
    }
    Start({"--short-body", "91"});
    QXHandle h = nullptr;
    QXArrayPlaces places{};
    EXPECT_EQ(_QX_SubSelectionToArrayPlaced(conn_, &kWindow, 0, 99, &h, &places), QX_ERR_LINK)
        << "a window it cannot take breaks the connection";
    EXPECT_EQ(h, nullptr);
    EXPECT_TRUE(places.memory == nullptr && places.rows == 0 && places.typeCount == 0);
}

} // namespace
