// A search and the first window of its selection sent together
// (_QX_SearchThenSubSelectionToArray) against qxserver with the demo
// fixture: the pair answers what _QX_Search then _QX_SubSelectionToArray
// answer, both requests in one read of the server; a search the server
// refuses gives no window and leaves the connection in step; an empty
// selection; a window that cannot be asked for lets the search go alone; a
// link lost inside either reply ends the pair as a call alone ends. The
// same for a select-all, its count and a window. The pair sent in two
// halves (_QX_SendSearchThenSubSelectionToArray, then
// _QX_ReceiveSearchThenSubSelectionToArray) answers what the whole call
// answers; any other call between the halves drops the pair; a link lost
// between them, or a reply held back, ends the receive as the whole call.
#include "netclient/qxnetclient.h"
#include "netclient/tests/live_demo.h"
#include "tests/server_log.h"
#include "tests/support/qxserver_process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using nctest::Alpha;
using nctest::Bytes;
using nctest::Long;
using nctest::Real;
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
    // The pair in two halves: the send's status in *sent, the receive's
    // answer returned.
    Answer Halves(QXSearchLine line, int32_t first, int32_t last, int16_t *sent,
                  const QXArrayDescription &window = kWindow)
    {
        QXSearchArray search{1, kCustomers, &line};
        *sent = _QX_SendSearchThenSubSelectionToArray(conn_, &search, &window, first, last);
        return Receive();
    }
    Answer Receive()
    {
        Answer a;
        QXHandle h = nullptr;
        a.status = _QX_ReceiveSearchThenSubSelectionToArray(conn_, &a.found, &h, &a.windowStatus);
        a.window = Take(h);
        return a;
    }
    int16_t Send(QXSearchLine line, int32_t first, int32_t last)
    {
        QXSearchArray search{1, kCustomers, &line};
        return _QX_SendSearchThenSubSelectionToArray(conn_, &search, &kWindow, first, last);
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
    QXHandle second_ = nullptr; // a second connection, for the tests that use two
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

// A search, a search within its selection and the window of what is left
// (_QX_SearchNarrowThenSubSelectionToArray): what the whole search and the
// window answer alone, the three requests in one read; without a window,
// the two searches alone.
TEST_F(SearchWindow, ANarrowedSearchAnswersAsTheWholeSearchInOneRead)
{
    const struct {
        const char *what;
        double credit;
        int32_t first, last;
        bool window;
    } cases[] = {
        {"a window of all", 10000, 0, 99, true},
        {"a window of some", 10000, 2, 4, true},
        {"nothing left", 1e9, 0, 99, true},
        {"no window", 10000, 0, 99, false},
    };
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian server" : "little-endian server");
        Start(big ? std::vector<std::string>{"--big-endian"} : std::vector<std::string>{});
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            QXSearchLine whole[] = {Line(kCountry, 1, Alpha("Italy")),
                                    Line(kCredit, 3, Real(c.credit))};
            whole[1].conjunction = 1;
            QXSearchArray wholeSearch{2, kCustomers, whole};
            Answer alone;
            ASSERT_EQ(_QX_Search(conn_, &wholeSearch, &alone.found), 0);
            QXHandle h = nullptr;
            alone.windowStatus = _QX_SubSelectionToArray(conn_, &kWindow, c.first, c.last, &h);
            alone.window = Take(h);
            size_t reads = 0;
            Logged(&reads);

            QXSearchArray search{1, kCustomers, &whole[0]}, narrow{1, kCustomers, &whole[1]};
            Answer split;
            int16_t narrowStatus = 12345;
            h = nullptr;
            split.status = _QX_SearchNarrowThenSubSelectionToArray(
                conn_, &search, &narrow, &split.found, &narrowStatus, c.window ? &kWindow : nullptr,
                c.first, c.last, &h, &split.windowStatus);
            split.window = Take(h);
            std::map<int, int> codes = Logged(&reads);
            EXPECT_EQ(split.status, 0);
            EXPECT_EQ(narrowStatus, 0);
            EXPECT_EQ(split.found, alone.found);
            if (c.window) {
                EXPECT_EQ(split.windowStatus, alone.windowStatus);
                EXPECT_EQ(split.window, alone.window);
                EXPECT_EQ(codes, (std::map<int, int>{{35, 1}, {97, 1}, {91, 1}}));
            } else {
                EXPECT_EQ(split.windowStatus, 0);
                EXPECT_TRUE(split.window.empty());
                EXPECT_EQ(codes, (std::map<int, int>{{35, 1}, {97, 1}}));
            }
            EXPECT_EQ(reads, 1u) << "the requests in one send";

            // In two halves: the same answer.
            ASSERT_EQ(_QX_SendSearchNarrowThenSubSelectionToArray(
                          conn_, &search, &narrow, c.window ? &kWindow : nullptr, c.first, c.last),
                      0);
            Answer halves;
            narrowStatus = 12345;
            h = nullptr;
            halves.status = _QX_ReceiveSearchNarrowThenSubSelectionToArray(
                conn_, &halves.found, &narrowStatus, &h, &halves.windowStatus);
            halves.window = Take(h);
            EXPECT_EQ(halves.status, 0);
            EXPECT_EQ(narrowStatus, 0);
            EXPECT_EQ(halves.found, split.found);
            EXPECT_EQ(halves.windowStatus, split.windowStatus);
            EXPECT_EQ(halves.window, split.window);
            EXPECT_EQ(Logged(&reads), codes);
        }
    }
}

// A narrowed search sent ahead is dropped by any other call, and by the
// receive of a search and window pair; each receive then answers that
// nothing of its kind is out, and the connection stays in step.
TEST_F(SearchWindow, ANarrowedSearchSentAheadIsDroppedByAnyOtherCall)
{
    Start({});
    QXSearchLine first = Line(kCountry, 1, Alpha("Italy")), rest = Line(kCredit, 3, Real(1));
    QXSearchArray search{1, kCustomers, &first}, narrow{1, kCustomers, &rest};
    const std::function<int16_t()> others[] = {
        [&] {
            int32_t count = 0;
            return _QX_RecordsInSelection(conn_, kCustomers, &count);
        },
        [&] {
            Answer a = Receive();
            return a.status == QX_ERR_NOTHING_SENT ? int16_t{0} : a.status;
        },
    };
    for (const auto &other : others) {
        ASSERT_EQ(
            _QX_SendSearchNarrowThenSubSelectionToArray(conn_, &search, &narrow, &kWindow, 0, 9),
            0);
        EXPECT_EQ(other(), 0);
        int32_t found = -1;
        int16_t narrowStatus = 12345, windowStatus = 0;
        QXHandle h = nullptr;
        EXPECT_EQ(_QX_ReceiveSearchNarrowThenSubSelectionToArray(conn_, &found, &narrowStatus, &h,
                                                                 &windowStatus),
                  QX_ERR_NOTHING_SENT);
        EXPECT_TRUE(Take(h).empty());
        ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
        int32_t count = 0;
        ASSERT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), 0);
        EXPECT_EQ(count, 150) << "the replies after it are their own";
    }
}

// Either search refused: the first refusal's status, no window, the search
// within the selection's own status apart; the replies after are in step.
TEST_F(SearchWindow, ARefusedSearchOfTheNarrowedPairGivesNoWindow)
{
    const struct {
        const char *fail;
        int16_t status, narrowStatus;
    } cases[] = {{"35:-9999", -9999, 0}, {"97:-9950", -9950, -9950}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fail);
        Start({"--fail", c.fail});
        QXSearchLine first = Line(kCountry, 1, Alpha("Italy")), rest = Line(kCredit, 3, Real(1));
        QXSearchArray search{1, kCustomers, &first}, narrow{1, kCustomers, &rest};
        Answer a;
        int16_t narrowStatus = 12345;
        QXHandle h = nullptr;
        a.status = _QX_SearchNarrowThenSubSelectionToArray(
            conn_, &search, &narrow, &a.found, &narrowStatus, &kWindow, 0, 99, &h, &a.windowStatus);
        a.window = Take(h);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(narrowStatus, c.narrowStatus);
        EXPECT_EQ(a.found, 0);
        EXPECT_EQ(a.windowStatus, c.status);
        EXPECT_TRUE(a.window.empty());
        ASSERT_EQ(_QX_SelectAllRecords(conn_, kCustomers), 0);
        int32_t count = 0;
        ASSERT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), 0);
        EXPECT_EQ(count, 150) << "the replies after it are their own";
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

// Sent in two halves, the pair answers byte for byte what the whole call
// answers, in either byte order and when the server refuses the search; a
// refused window description lets the search go alone; both requests still
// leave in one send.
TEST_F(SearchWindow, InTwoHalvesThePairAnswersAsTheWholeCall)
{
    const QXFieldPair none{kCustomers, kId};
    const QXArrayDescription noColumns{0, kCustomers, &none};
    const struct {
        const char *what;
        QXSearchLine line;
        int32_t first, last;
        const QXArrayDescription &desc;
    } cases[] = {
        {"one record", Line(kId, 1, Long(42)), 0, 99, kWindow},
        {"several, a window of some", Line(kCountry, 1, Alpha("Italy")), 0, 2, kWindow},
        {"a window past the first", Line(kId, 3, Long(100)), 5, 20, kWindow},
        {"nothing found", Line(kId, 1, Long(987654)), 0, 99, kWindow},
        {"a refused window description", Line(kCountry, 1, Alpha("Italy")), 0, 9, noColumns},
    };
    const struct {
        const char *what;
        std::vector<std::string> args;
        int16_t searched;
    } servers[] = {
        {"little-endian server", {}, 0},
        {"big-endian server", {"--big-endian"}, 0},
        {"a server that refuses the search", {"--fail", "35:-9999"}, -9999},
    };
    for (const auto &server : servers) {
        SCOPED_TRACE(server.what);
        Start(server.args);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.what);
            QXSearchLine line = c.line;
            QXSearchArray search{1, kCustomers, &line};
            Answer whole;
            QXHandle h = nullptr;
            whole.status = _QX_SearchThenSubSelectionToArray(
                conn_, &search, &whole.found, &c.desc, c.first, c.last, &h, &whole.windowStatus);
            whole.window = Take(h);
            ASSERT_EQ(whole.status, server.searched);
            size_t reads = 0;
            std::map<int, int> wholeCodes = Logged(&reads);
            int16_t sent = 1;
            Answer halves = Halves(c.line, c.first, c.last, &sent, c.desc);
            EXPECT_EQ(sent, 0);
            EXPECT_EQ(halves.status, whole.status);
            EXPECT_EQ(halves.found, whole.found);
            EXPECT_EQ(halves.windowStatus, whole.windowStatus);
            EXPECT_EQ(halves.window, whole.window);
            EXPECT_EQ(Logged(&reads), wholeCodes);
            EXPECT_EQ(reads, 1u) << "the requests in one send";
            EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT) << "taken once";
        }
    }
    // What the whole call refuses before sending, the send refuses; nothing
    // is out then.
    QXSearchLine text = Line(kNotes, 1, QXValue{});
    text.value.type = QX_TYPE_TEXT;
    EXPECT_EQ(Send(text, 0, 9), QX_ERR_TEXT_IN_SEARCH);
    EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT);
    ASSERT_EQ(_QX_SetConnectionAsync(conn_), 0);
    EXPECT_EQ(Send(Line(kId, 1, Long(42)), 0, 9), QX_ERR_PENDING) << "a polled connection";
    ASSERT_EQ(_QX_SetConnectionSync(conn_), 0);
    EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT);
    size_t reads = 0;
    EXPECT_TRUE(Logged(&reads).empty());
}

// Connections on two threads at once, each sending its pairs in two halves
// with a window's handles made, read and released in between: each gets
// the answers it gets alone, whatever the other thread does meanwhile.
TEST_F(SearchWindow, ConnectionsOnTwoThreadsAtOnceGetTheirOwnAnswers)
{
    Start({});
    constexpr int kKeys = 30;
    std::vector<Answer> alone;
    for (int key = 1; key <= kKeys; ++key)
        alone.push_back(Pair(Line(kId, 1, Long(key)), 0, 9));
    live_.Open(&second_);
    const QXHandle conns[2] = {conn_, second_};
    int faults[2] = {};
    auto run = [&](int t) {
        QXHandle conn = conns[t];
        for (int i = 0; i < 400; ++i) {
            const int key = 1 + (i * 7 + t * 13) % kKeys;
            QXSearchLine line = Line(kId, 1, Long(key));
            QXSearchArray search{1, kCustomers, &line};
            if (_QX_SendSearchThenSubSelectionToArray(conn, &search, &kWindow, 0, 9) != 0) {
                ++faults[t];
                continue;
            }
            QXHandle scratch = AllocQXHandle(64 + i % 50); // handles of this thread meanwhile
            Answer a;
            QXHandle h = nullptr;
            a.status =
                _QX_ReceiveSearchThenSubSelectionToArray(conn, &a.found, &h, &a.windowStatus);
            a.window = Take(h);
            FreeQXHandle(scratch);
            const Answer &want = alone[size_t(key - 1)];
            if (a.status != want.status || a.found != want.found ||
                a.windowStatus != want.windowStatus || a.window != want.window)
                ++faults[t];
        }
    };
    std::thread first(run, 0), second(run, 1);
    first.join();
    second.join();
    EXPECT_EQ(faults[0], 0);
    EXPECT_EQ(faults[1], 0);
}

// One request or pair is out at a time: any other call between the halves
// reads both replies and drops them, and is answered as it would be; the
// receive then finds nothing sent. A window alone and the pair are not each
// other's: the other kind's receive drops what is out.
TEST_F(SearchWindow, AnotherCallBetweenTheHalvesDropsThePair)
{
    Start({});
    const QXSearchLine italy = Line(kCountry, 1, Alpha("Italy"));
    const Answer inItaly = Alone(italy, 0, 199);
    const Answer one = Alone(Line(kId, 1, Long(42)), 0, 99);
    ASSERT_GT(inItaly.found, 1);
    ASSERT_FALSE(inItaly.window.empty());
    ASSERT_NE(inItaly.window, one.window);
    struct Case {
        const char *what;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"a count of the selection the search made",
         [&] {
             int32_t n = -1;
             EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &n), 0);
             EXPECT_EQ(n, inItaly.found);
         }},
        {"the whole call of another pair",
         [&] {
             Answer a = Pair(Line(kId, 1, Long(42)), 0, 99);
             EXPECT_EQ(a.status, 0);
             EXPECT_EQ(a.window, one.window);
         }},
        {"a window alone",
         [&] {
             QXHandle h = nullptr;
             EXPECT_EQ(_QX_SubSelectionToArray(conn_, &kWindow, 0, 199, &h), 0);
             EXPECT_EQ(Take(h), inItaly.window);
         }},
        {"a call that answers an error",
         [&] { EXPECT_EQ(_QX_GotoSelectedRecord(conn_, kCustomers, 999), -9945); }},
        {"a change of time limits", [&] { EXPECT_EQ(_QX_SetConnectionTimeouts(conn_, 0, 0), 0); }},
        {"the receive of a window alone",
         [&] {
             QXHandle h = nullptr;
             EXPECT_EQ(_QX_ReceiveSubSelectionToArray(conn_, &h), QX_ERR_NOTHING_SENT);
             EXPECT_EQ(h, nullptr);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(Send(italy, 0, 199), 0);
        c.call();
        Answer after = Receive();
        EXPECT_EQ(after.status, QX_ERR_NOTHING_SENT);
        EXPECT_EQ(after.found, 0);
        EXPECT_EQ(after.windowStatus, QX_ERR_NOTHING_SENT);
        EXPECT_TRUE(after.window.empty());
        Answer again = Pair(italy, 0, 199);
        EXPECT_EQ(again.found, inItaly.found) << "in step";
        EXPECT_EQ(again.window, inItaly.window);
    }
    // A window alone out: this receive reads it and drops it.
    ASSERT_EQ(_QX_SendSubSelectionToArray(conn_, &kWindow, 0, 199), 0);
    EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT);
    QXHandle h = nullptr;
    EXPECT_EQ(_QX_ReceiveSubSelectionToArray(conn_, &h), QX_ERR_NOTHING_SENT);
    EXPECT_EQ(Pair(italy, 0, 199).window, inItaly.window) << "in step";
    // A second send replaces the first: its own answer comes back.
    ASSERT_EQ(Send(italy, 0, 199), 0);
    ASSERT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), 0);
    Answer second = Receive();
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.found, 1);
    EXPECT_EQ(second.window, one.window);
    // Without outputs the replies are read and dropped, and the status
    // still comes.
    ASSERT_EQ(Send(italy, 0, 199), 0);
    EXPECT_EQ(_QX_ReceiveSearchThenSubSelectionToArray(conn_, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT);
    EXPECT_EQ(Pair(Line(kId, 1, Long(42)), 0, 99).window, one.window) << "in step";
    // Closing with a pair out reads it first.
    ASSERT_EQ(Send(italy, 0, 199), 0);
    EXPECT_EQ(_QX_CloseQXConnection(conn_), 0);
    conn_ = nullptr;
}

// A link lost inside a reply, with the server gone between the halves, or a
// reply this side cannot take: the receive answers as the whole call, and
// every later call answers QX_ERR_LINK.
TEST_F(SearchWindow, ALinkLostAfterTheSendEndsTheReceive)
{
    const struct {
        const char *what;
        std::vector<std::string> args;
        bool killed;
        int16_t status;
        int32_t found;
    } cases[] = {
        {"lost inside the search's reply", {"--drop-mid-reply", "35"}, false, QX_ERR_LINK, 0},
        {"lost inside the window's reply", {"--drop-mid-reply", "91"}, false, 0, 1},
        {"the server gone before replying", {"--delay", "300"}, true, QX_ERR_LINK, 0},
        {"a window cut short", {"--short-body", "91"}, false, 0, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Start(c.args);
        ASSERT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), 0);
        if (c.killed) {
            ::kill(live_.Server().Pid(), SIGKILL);
            live_.Server().Stop();
        }
        Answer a = Receive();
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.found, c.found);
        EXPECT_EQ(a.windowStatus, QX_ERR_LINK);
        EXPECT_TRUE(a.window.empty());
        EXPECT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), QX_ERR_LINK);
        EXPECT_EQ(Receive().status, QX_ERR_NOTHING_SENT);
        int32_t count = 0;
        EXPECT_EQ(_QX_RecordsInSelection(conn_, kCustomers, &count), QX_ERR_LINK);
    }
}

// The reply time counts from the receive: replies held back 800 ms fit a
// limit of 500 ms when the caller spent 500 ms between the halves. A server
// that does not answer: the receive gives up in time and breaks the
// connection.
TEST_F(SearchWindow, InTwoHalvesTheReplyTimeCountsFromTheReceive)
{
    Start({"--delay", "800"});
    // The table's definition first, which the window's column types need:
    // its own request would meet the limit.
    QXHandle def = nullptr;
    ASSERT_EQ(_QX_GetFileDefinition(conn_, kCustomers, &def), 0);
    FreeQXHandle(def);
    ASSERT_EQ(_QX_SetConnectionTimeouts(conn_, 500, 0), 0);
    ASSERT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Answer slow = Receive();
    EXPECT_EQ(slow.status, 0);
    EXPECT_EQ(slow.found, 1);
    EXPECT_EQ(slow.windowStatus, 0);
    EXPECT_FALSE(slow.window.empty());
    ::kill(live_.Server().Pid(), SIGSTOP);
    ASSERT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), 0);
    auto start = std::chrono::steady_clock::now();
    Answer late = Receive();
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 1.5);
    ::kill(live_.Server().Pid(), SIGCONT);
    EXPECT_EQ(late.status, QX_ERR_TIMED_OUT);
    EXPECT_EQ(late.windowStatus, QX_ERR_TIMED_OUT);
    EXPECT_TRUE(late.window.empty());
    EXPECT_EQ(Send(Line(kId, 1, Long(42)), 0, 99), QX_ERR_LINK);
}

} // namespace
