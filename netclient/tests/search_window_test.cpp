// A search and the first window of its selection sent together
// (_QX_SearchThenSubSelectionToArray) against qxserver with the demo
// fixture: the pair answers what _QX_Search then _QX_SubSelectionToArray
// answer, both requests in one read of the server; a search the server
// refuses gives no window and leaves the connection in step; an empty
// selection; a window that cannot be asked for lets the search go alone; a
// link lost inside either reply ends the pair as a call alone ends. The
// same for a select-all, its count and a window.
#include "netclient/qxnetclient.h"
#include "netclient/tests/live_demo.h"
#include "tests/server_log.h"
#include "tests/support/qxserver_process.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using nctest::Alpha;
using nctest::Bytes;
using nctest::Long;
using nctest::Take;
enum { kCustomers = 1 };
enum { kId = 1, kName = 2, kCountry = 4, kCredit = 6, kNotes = 8 };

const QXFieldPair kPairs[] = {{kCustomers, 0},
                              {kCustomers, kId},
                              {kCustomers, kName},
                              {kCustomers, kCredit},
                              {kCustomers, kNotes}};
const QXArrayDescription kWindow{5, kCustomers, kPairs};

QXSearchLine Line(int16_t field, uint8_t op, QXValue value)
{
    QXSearchLine l{};
    l.field = field;
    l.op = op;
    l.value = value;
    return l;
}

// What a search and its window gave.
struct Answer {
    int16_t status = 0;
    int32_t found = -1;
    int16_t windowStatus = 12345;
    Bytes window;
};

class SearchWindow : public ::testing::Test {
protected:
    void TearDown() override { live_.Close(); }
    void Start(std::vector<std::string> args)
    {
        live_.Close();
        live_.Server().Stop();
        log_ = live_.Server().LogPath();
        args.insert(args.end(), {"--log", log_});
        live_.Start(args);
        live_.Open(&conn_);
        seen_ = 0;
        size_t reads = 0;
        Logged(&reads); // the login's
    }
    Answer Pair(QXSearchLine line, int32_t first, int32_t last,
                const QXArrayDescription &window = kWindow)
    {
        QXSearchArray search{1, kCustomers, &line};
        Answer a;
        QXHandle h = nullptr;
        a.status = _QX_SearchThenSubSelectionToArray(conn_, &search, &a.found, &window, first, last,
                                                     &h, &a.windowStatus);
        a.window = Take(h);
        return a;
    }
    Answer Alone(QXSearchLine line, int32_t first, int32_t last)
    {
        QXSearchArray search{1, kCustomers, &line};
        Answer a;
        a.status = _QX_Search(conn_, &search, &a.found);
        if (a.status != 0)
            return a;
        QXHandle h = nullptr;
        a.windowStatus = _QX_SubSelectionToArray(conn_, &kWindow, first, last, &h);
        a.window = Take(h);
        return a;
    }
    // The requests since the last look, by code, and the reads they came in;
    // the table's definition, read once per connection for the first
    // window's column types, left out.
    std::map<int, int> Logged(size_t *reads)
    {
        std::map<int, int> codes =
            QxLogRequestCounts(QxServerProcess::ReadFile(log_), &seen_, reads);
        codes.erase(50);
        return codes;
    }

    nctest::LiveDemo live_;
    std::string log_;
    size_t seen_ = 0;
    QXHandle conn_ = nullptr;
};

TEST_F(SearchWindow, ThePairAnswersAsTheTwoCallsInOneRead)
{
    const struct {
        const char *what;
        QXSearchLine line;
        int32_t first, last;
    } cases[] = {
        {"one record", Line(kId, 1, Long(42)), 0, 99},
        {"several, a window of some", Line(kCountry, 1, Alpha("Italy")), 0, 2},
        {"several, the whole selection", Line(kCountry, 1, Alpha("Italy")), 0, 199},
        {"a window past the first", Line(kId, 3, Long(100)), 5, 20},
        {"nothing found", Line(kId, 1, Long(987654)), 0, 99},
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            Answer alone = Alone(c.line, c.first, c.last);
            ASSERT_EQ(alone.status, 0);
            size_t reads = 0;
            Logged(&reads);
            Answer pair = Pair(c.line, c.first, c.last);
            std::map<int, int> codes = Logged(&reads);
            EXPECT_EQ(pair.status, 0);
            EXPECT_EQ(pair.found, alone.found);
            EXPECT_EQ(pair.windowStatus, alone.windowStatus);
            EXPECT_EQ(pair.window, alone.window);
            EXPECT_EQ(codes, (std::map<int, int>{{35, 1}, {91, 1}}));
            EXPECT_EQ(reads, 1u) << "both requests in one send";
        }
    }
}

// The server refuses the search: its status, no window (its reply read and
// dropped), and the next requests are answered in step.
TEST_F(SearchWindow, ARefusedSearchGivesNoWindowAndKeepsTheConnectionInStep)
{
    Start({"--fail", "35:-9999"});
    Answer refused = Pair(Line(kId, 1, Long(42)), 0, 99);
    EXPECT_EQ(refused.status, -9999);
    EXPECT_EQ(refused.found, 0);
    EXPECT_EQ(refused.windowStatus, -9999);
    EXPECT_TRUE(refused.window.empty());
    size_t reads = 0;
    EXPECT_EQ(Logged(&reads), (std::map<int, int>{{35, 1}, {91, 1}}));
    ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
    int32_t count = 0;
    ASSERT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), 0);
    EXPECT_EQ(count, 150) << "the replies after it are their own";
    QXHandle h = nullptr;
    ASSERT_EQ(_QX_SubSelectionToArray(conn_, &kWindow, 0, 0, &h), 0);
    EXPECT_FALSE(Take(h).empty());
}

// A window the call cannot ask for: the search goes alone and is answered;
// a search refused before sending sends nothing.
TEST_F(SearchWindow, ARequestThatCannotBeMadeIsNotSent)
{
    Start({});
    const QXFieldPair none{kCustomers, kId};
    Answer alone = Pair(Line(kCountry, 1, Alpha("Italy")), 0, 9, {0, kCustomers, &none});
    EXPECT_EQ(alone.status, 0);
    EXPECT_GT(alone.found, 1);
    EXPECT_EQ(alone.windowStatus, QX_ERR_BAD_CONNECTION);
    EXPECT_TRUE(alone.window.empty());
    size_t reads = 0;
    EXPECT_EQ(Logged(&reads), (std::map<int, int>{{35, 1}}));
    QXSearchLine text = Line(kNotes, 1, QXValue{});
    text.value.type = QX_TYPE_TEXT;
    Answer refused = Pair(text, 0, 9);
    EXPECT_EQ(refused.status, QX_ERR_TEXT_IN_SEARCH);
    EXPECT_EQ(refused.windowStatus, QX_ERR_TEXT_IN_SEARCH);
    EXPECT_TRUE(Logged(&reads).empty());
}

// The link breaks inside either reply: the pair fails with the link's
// status and the connection answers so from then on.
TEST_F(SearchWindow, ALostLinkEndsThePair)
{
    for (const char *code : {"35", "91"}) {
        SCOPED_TRACE(code);
        Start({"--drop-mid-reply", code});
        Answer a = Pair(Line(kId, 1, Long(42)), 0, 99);
        if (std::string(code) == "35") {
            EXPECT_EQ(a.status, QX_ERR_LINK);
        } else {
            EXPECT_EQ(a.status, 0);
            EXPECT_EQ(a.found, 1);
        }
        EXPECT_EQ(a.windowStatus, QX_ERR_LINK);
        EXPECT_TRUE(a.window.empty());
        int32_t count = 0;
        EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), QX_ERR_LINK);
    }
}

// Time limits are each reply's, as for the calls alone: replies held back
// 300 ms each fit a limit of 500 ms; a server that answers too late breaks
// the connection.
TEST_F(SearchWindow, EachReplyHasTheReplyTimeLimit)
{
    Start({"--delay", "300"});
    ASSERT_EQ(_QX_SetConnectionTimeouts(conn_, 500, 0), 0);
    Answer slow = Pair(Line(kId, 1, Long(42)), 0, 99);
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.found, 1);
    EXPECT_EQ(slow.windowStatus, 0);
    EXPECT_FALSE(slow.window.empty());
    ASSERT_EQ(_QX_SetConnectionTimeouts(conn_, 100, 0), 0);
    Answer late = Pair(Line(kId, 1, Long(42)), 0, 99);
    EXPECT_EQ(late.status, QX_ERR_TIMED_OUT);
    EXPECT_NE(late.windowStatus, 0);
    EXPECT_TRUE(late.window.empty());
    int32_t count = 0;
    EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), QX_ERR_LINK);
}

// The column types of a window come from the table's definition: read once
// per connection, and not at all when the caller read the definition first
// (the driver does, at connection), in either byte order.
TEST_F(SearchWindow, AWindowAsksForTheDefinitionOnlyWhenNoneWasRead)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        for (bool readFirst : {false, true}) {
            SCOPED_TRACE(readFirst ? "definition read first" : "no definition read");
            Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
            if (readFirst) {
                QXHandle def = nullptr;
                ASSERT_EQ(_QX_GetFileDefinition(conn_, kCustomers, &def), 0);
                EXPECT_FALSE(Take(def).empty());
            }
            QxLogRequestCounts(QxServerProcess::ReadFile(log_), &seen_);
            Answer first = Alone(Line(kCountry, 1, Alpha("Italy")), 0, 199);
            Answer again = Alone(Line(kCountry, 1, Alpha("Italy")), 0, 199);
            ASSERT_EQ(first.status, 0);
            EXPECT_EQ(first.windowStatus, 0);
            EXPECT_EQ(first.window, again.window);
            std::map<int, int> codes = QxLogRequestCounts(QxServerProcess::ReadFile(log_), &seen_);
            EXPECT_EQ(codes[50], readFirst ? 0 : 1);
            EXPECT_EQ(codes[91], 2);
        }
    }
}

// A select-all, the count of its selection and a window of it sent together
// (_QX_SelectAllThenSubSelectionToArray): what the three calls alone answer,
// in one read of the server, in either byte order; a refused select-all or
// count gives no window and leaves the connection in step; a link lost
// inside a reply ends the call as a call alone ends.
TEST_F(SearchWindow, ASelectAllAndItsCountComeWithAWindowInOneRead)
{
    auto all = [&](int32_t first, int32_t last) {
        Answer a;
        QXHandle h = nullptr;
        a.status = _QX_SelectAllThenSubSelectionToArray(conn_, kCustomers, &a.found, &kWindow,
                                                        first, last, &h, &a.windowStatus);
        a.window = Take(h);
        return a;
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        for (const auto &[first, last] :
             {std::pair{0, 99}, std::pair{0, 199}, std::pair{140, 160}}) {
            SCOPED_TRACE(first);
            Answer alone;
            ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
            ASSERT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &alone.found), 0);
            QXHandle h = nullptr;
            alone.windowStatus = _QX_SubSelectionToArray(conn_, &kWindow, first, last, &h);
            alone.window = Take(h);
            size_t reads = 0;
            Logged(&reads);
            Answer together = all(first, last);
            std::map<int, int> codes = Logged(&reads);
            EXPECT_EQ(together.status, 0);
            EXPECT_EQ(together.found, 150);
            EXPECT_EQ(together.found, alone.found);
            EXPECT_EQ(together.windowStatus, alone.windowStatus);
            EXPECT_EQ(together.window, alone.window);
            EXPECT_EQ(codes, (std::map<int, int>{{17, 1}, {23, 1}, {91, 1}}));
            EXPECT_EQ(reads, 1u) << "the three requests in one send";
        }
    }
    for (const char *refused : {"17:-9999", "23:-9999"}) {
        SCOPED_TRACE(refused);
        Start({"--fail", refused});
        Answer a = all(0, 99);
        EXPECT_EQ(a.status, -9999);
        EXPECT_EQ(a.found, 0);
        EXPECT_EQ(a.windowStatus, -9999);
        EXPECT_TRUE(a.window.empty());
        QXSearchLine one = Line(kId, 1, Long(42));
        QXSearchArray search{1, kCustomers, &one};
        int32_t found = 0;
        EXPECT_EQ(_QX_Search(conn_, &search, &found), 0);
        EXPECT_EQ(found, 1) << "the replies after it are their own";
    }
    for (const char *code : {"17", "23", "91"}) {
        SCOPED_TRACE(code);
        Start({"--drop-mid-reply", code});
        Answer a = all(0, 99);
        EXPECT_EQ(a.status, std::string(code) == "91" ? 0 : QX_ERR_LINK);
        EXPECT_EQ(a.windowStatus, QX_ERR_LINK);
        EXPECT_TRUE(a.window.empty());
        int32_t count = 0;
        EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), QX_ERR_LINK);
    }
}

} // namespace
