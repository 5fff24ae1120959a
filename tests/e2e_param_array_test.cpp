// Parameter arrays of a prepared INSERT through the Driver Manager against
// qxserver: the rows of an array go to the server together (a few round
// trips an array, not one a row), and an array that fails part way ends as
// running its rows one by one ends: SQLExecute fails at the first row that
// fails, pirow names it, the rows before it are in the table, it and the
// rows after it are not, whether it failed on the server (a value a unique
// field holds) or before anything of it was sent (a text longer than its
// parameter, a number that is no number, a number its column cannot hold);
// under auto-commit the rows before it are committed, in a manual
// transaction they wait for its end. Another connection never sees a row of
// the failed part, not even while the array runs.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

// A: ID 1..3 (unique, mandatory), Name alpha 10, Num integer, Note text.
void WriteFixture(const std::string &path)
{
    std::ofstream out(path);
    out << R"({"users": [{"name": "demo", "password": "demo"}], "tables": [{"name": "A",
 "fields": [{"name": "ID", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
            {"name": "Name", "type": "alpha", "length": 10},
            {"name": "Num", "type": "integer"},
            {"name": "Note", "type": "text"}],
 "records": [{"ID": 1, "Name": "one", "Num": 1}, {"ID": 2, "Name": "two", "Num": 2},
             {"ID": 3, "Name": "three", "Num": 3}]}]}
)";
}

enum : int { kNewRecord = 55, kStart = 11, kCommit = 12, kRollBack = 13 };

// One row of an array: the ID, the name (null pointer: NULL) and the number
// as text (bound as SQL_C_CHAR for an SQL_INTEGER).
struct Row {
    SQLINTEGER id;
    const char *name = "n";
    const char *num = "7";
};

class E2eParamArray : public E2eTwoConnected {
protected:
    void SetUp() override
    {
        fixture = tempDir.Str() + "/arrays.json";
        WriteFixture(fixture);
        E2eTwoConnected::SetUp();
    }

    // Prepares the INSERT and binds the rows' columns: ID as a long, Name as
    // text of `namePrecision` characters, Num as text for an integer, as
    // parameter arrays of rows.size() rows.
    void Bind(const std::vector<Row> &rows, SQLULEN namePrecision = 10)
    {
        ASSERT_EQ(SQLPrepare(stmt, Text("INSERT INTO A (ID, Name, Num) VALUES (?, ?, ?)"), SQL_NTS),
                  SQL_SUCCESS)
            << Diag();
        size_t n = rows.size();
        ids.assign(n, 0);
        names.assign(n * kText, '\0');
        nums.assign(n * kText, '\0');
        nameInd.assign(n, SQL_NTS);
        numInd.assign(n, SQL_NTS);
        for (size_t k = 0; k < n; ++k) {
            ids[k] = rows[k].id;
            if (rows[k].name == nullptr)
                nameInd[k] = SQL_NULL_DATA;
            else
                std::strncpy(&names[k * kText], rows[k].name, kText - 1);
            std::strncpy(&nums[k * kText], rows[k].num, kText - 1);
        }
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0,
                                   ids.data(), 0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, namePrecision,
                                   0, names.data(), kText, nameInd.data()),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0,
                                   nums.data(), kText, numInd.data()),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLParamOptions(stmt, static_cast<SQLUINTEGER>(n), &pirow), SQL_SUCCESS);
    }

    // "rc state pirow=N count=N": SQLExecute's code, the first record's
    // SQLSTATE (or "-"), pirow and SQLRowCount (-1 when refused).
    std::string Execute()
    {
        pirow = 0;
        SQLRETURN rc = SQLExecute(stmt);
        std::vector<E2eDiagRecord> records = E2eDiagRecords(h->env, h->dbc, stmt);
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        std::string states;
        for (const E2eDiagRecord &r : records)
            states += (states.empty() ? "" : ",") + r.state;
        return std::to_string(rc) + " " + (states.empty() ? "-" : states) +
               " pirow=" + std::to_string(pirow) + " count=" + std::to_string(count);
    }

    // The IDs above 3 as a connection sees them, in order, as "4,5,9".
    static std::string NewIds(SQLHDBC dbc)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc, &s);
        std::string out;
        if (SQL_SUCCEEDED(SQLExecDirect(s, Text("SELECT ID FROM A WHERE ID > 3 ORDER BY ID"),
                                        SQL_NTS))) {
            SQLINTEGER id = 0;
            SQLLEN ind = 0;
            while (SQLFetch(s) == SQL_SUCCESS &&
                   SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_LONG, &id, 0, &ind)))
                out += (out.empty() ? "" : ",") + std::to_string(id);
        } else {
            out = "ERROR";
        }
        SQLFreeStmt(s, SQL_DROP);
        return out;
    }
    // The count of rows of A whose ID is above `id`.
    static long CountAbove(SQLHDBC dbc, long id)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc, &s);
        std::string sql = "SELECT COUNT(*) FROM A WHERE ID > " + std::to_string(id);
        SQLINTEGER n = -1;
        SQLLEN ind = 0;
        if (!SQL_SUCCEEDED(SQLExecDirect(s, Text(sql.c_str()), SQL_NTS)) ||
            SQLFetch(s) != SQL_SUCCESS || !SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind)))
            n = -1;
        SQLFreeStmt(s, SQL_DROP);
        return n;
    }
    void Manual()
    {
        ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    }
    std::string End(SQLUSMALLINT how)
    {
        return SQLTransact(SQL_NULL_HENV, h->dbc, how) == SQL_SUCCESS ? "" : "end failed";
    }

    // The requests logged since the last look, by code; *reads: the reads
    // of the server they came in (requests sent together come in one).
    std::map<int, int> Requests(size_t *reads = nullptr)
    {
        return QxLogRequestCounts(ReadFile("server.log"), &seen, reads);
    }

    static constexpr size_t kText = 24;
    std::vector<SQLINTEGER> ids;
    std::vector<char> names, nums;
    std::vector<SQLLEN> nameInd, numInd;
    SQLULEN pirow = 0;
    size_t seen = 0;
};

// Rows 4..(3 + n), with row `bad` (1-based) changed by `spoil`.
std::vector<Row> Rows(int n, int bad = 0, void (*spoil)(Row &) = nullptr)
{
    std::vector<Row> rows;
    for (int k = 1; k <= n; ++k) {
        Row r{static_cast<SQLINTEGER>(3 + k)};
        if (k == bad && spoil)
            spoil(r);
        rows.push_back(r);
    }
    return rows;
}

// IDs first..last as "first,...,last" ("" when first > last).
std::string IdRange(int first, int last)
{
    std::string out;
    for (int k = first; k <= last; ++k)
        out += (out.empty() ? "" : ",") + std::to_string(k);
    return out;
}

void Duplicate(Row &r) { r.id = 2; }       // refused by the server
void RepeatFirst(Row &r) { r.id = 4; }     // the array's own first row again
void TooLong(Row &r) { r.name = "elevenchars"; } // longer than its parameter
void NoNumber(Row &r) { r.num = "seven"; } // no number for an integer
void TooBig(Row &r) { r.num = "70000"; }   // a number its 16-bit column cannot hold

struct FailCase {
    const char *what;
    int rows, bad;
    void (*spoil)(Row &);
    const char *state; // the failing row's SQLSTATE
};

const FailCase kFailCases[] = {
    {"a value a unique field holds", 6, 3, Duplicate, "23000"},
    {"the array's own first row again", 6, 5, RepeatFirst, "23000"},
    {"the first row refused", 6, 1, Duplicate, "23000"},
    {"the last row refused", 6, 6, Duplicate, "23000"},
    {"a text longer than its parameter", 6, 4, TooLong, "22001"},
    {"a number that is no number", 6, 2, NoNumber, "22005"},
    {"a number too big for its column", 6, 4, TooBig, "22003"},
    {"a refused row past the first batch", 3000, 2500, Duplicate, "23000"},
    {"a bad value past the first batch", 3000, 1100, TooLong, "22001"},
};

// Every row of an array in; the request log shows one new record a row,
// sent a few hundred at a time.
TEST_F(E2eParamArray, AnArrayGoesOutTogether)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual transaction" : "auto-commit");
        if (manual)
            Manual();
        int n = 1200;
        Bind(Rows(n));
        Requests();
        EXPECT_EQ(Execute(), "0 - pirow=1200 count=1200");
        size_t reads = 0;
        std::map<int, int> r = Requests(&reads);
        EXPECT_EQ(r[kNewRecord], n);
        EXPECT_LE(reads, 12u) << "round trips of " << n << " rows";
        if (manual) {
            EXPECT_EQ(CountAbove(other->dbc, 3), 0) << "seen before the commit";
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
        EXPECT_EQ(CountAbove(other->dbc, 3), n);
        EXPECT_EQ(NewIds(h->dbc), IdRange(4, 3 + n));
        ASSERT_EQ(SQLExecDirect(stmt, Text("DELETE FROM A WHERE ID > 3"), SQL_NTS), SQL_SUCCESS)
            << Diag();
        if (manual) {
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
    }
}

// An array that fails part way: the rows before the failing one stay, it
// and the rows after it leave nothing, and the execution says where.
TEST_F(E2eParamArray, AFailedRowEndsTheArrayThere)
{
    for (bool manual : {false, true}) {
        if (manual)
            Manual();
        for (const FailCase &c : kFailCases) {
            SCOPED_TRACE(std::string(c.what) + (manual ? ", manual transaction" : ", auto-commit"));
            Bind(Rows(c.rows, c.bad, c.spoil));
            std::string got = Execute();
            // One record, the row's; SQLRowCount refuses after a failure.
            EXPECT_EQ(got, "-1 " + std::string(c.state) + " pirow=" + std::to_string(c.bad) +
                               " count=-1");
            std::string before = IdRange(4, 2 + c.bad);
            EXPECT_EQ(NewIds(h->dbc), before);
            EXPECT_EQ(NewIds(other->dbc), manual ? "" : before);
            if (manual) {
                EXPECT_EQ(End(SQL_COMMIT), "");
                EXPECT_EQ(NewIds(other->dbc), before);
            }
            ASSERT_EQ(SQLExecDirect(stmt, Text("DELETE FROM A WHERE ID > 3"), SQL_NTS),
                      SQL_SUCCESS)
                << Diag();
            if (manual) {
                EXPECT_EQ(End(SQL_COMMIT), "");
            }
        }
    }
}

// A failed array in a manual transaction rolled back leaves nothing; the
// rows of an array that followed it in the same transaction stay whole.
TEST_F(E2eParamArray, AManualTransactionKeepsOrDropsTheRowsBeforeTheFailure)
{
    Manual();
    Bind(Rows(6, 4, Duplicate));
    EXPECT_EQ(Execute().substr(0, 15), "-1 23000 pirow=");
    EXPECT_EQ(NewIds(h->dbc), "4,5,6");
    EXPECT_EQ(End(SQL_ROLLBACK), "");
    EXPECT_EQ(NewIds(h->dbc), "");
    EXPECT_EQ(NewIds(other->dbc), "");

    Bind(Rows(6, 4, Duplicate));
    EXPECT_EQ(Execute().substr(0, 15), "-1 23000 pirow=");
    std::vector<Row> more = {{20}, {21}};
    Bind(more);
    EXPECT_EQ(Execute(), "0 - pirow=2 count=2");
    EXPECT_EQ(End(SQL_COMMIT), "");
    EXPECT_EQ(NewIds(other->dbc), "4,5,6,20,21");
}

// While an auto-commit array whose 2,500th row is refused runs, another
// connection never sees one of the rows after it.
TEST_F(E2eParamArray, RowsAfterARefusedOneAreNeverSeen)
{
    const int n = 3000, bad = 2500;
    Bind(Rows(n, bad, Duplicate));
    std::atomic<bool> done{false};
    std::atomic<long> seenAfter{0};
    std::atomic<int> looks{0};
    std::thread watcher([&] {
        while (!done.load()) {
            long k = CountAbove(other->dbc, 3 + bad);
            if (k != 0)
                seenAfter.store(k);
            looks.fetch_add(1);
        }
    });
    std::string got = Execute();
    done.store(true);
    watcher.join();
    EXPECT_EQ(got.substr(0, 20), "-1 23000 pirow=2500 ");
    EXPECT_EQ(seenAfter.load(), 0) << "rows after the refused one seen";
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(CountAbove(other->dbc, 3), bad - 1);
    EXPECT_EQ(CountAbove(h->dbc, 3), bad - 1);
}

// A row whose value comes at execution: the rows before it go, the row
// waits for its pieces, and the rows after it go once it ran.
TEST_F(E2eParamArray, AValueAtExecutionWaitsInTheArray)
{
    for (bool manual : {false, true}) {
        SCOPED_TRACE(manual ? "manual transaction" : "auto-commit");
        if (manual)
            Manual();
        ASSERT_EQ(SQLPrepare(stmt, Text("INSERT INTO A (ID, Note) VALUES (?, ?)"), SQL_NTS),
                  SQL_SUCCESS);
        SQLINTEGER rowIds[5] = {10, 11, 12, 13, 14};
        char notes[5][8] = {"a", "b", "", "d", "e"};
        SQLLEN noteInd[5] = {SQL_NTS, SQL_NTS, SQL_DATA_AT_EXEC, SQL_NTS, SQL_NTS};
        ASSERT_EQ(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, rowIds,
                                   0, nullptr),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0,
                                   notes, sizeof notes[0], noteInd),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLParamOptions(stmt, 5, &pirow), SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << Diag();
        EXPECT_EQ(pirow, 3u);
        EXPECT_EQ(NewIds(h->dbc), "10,11");
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA);
        ASSERT_EQ(SQLPutData(stmt, const_cast<char *>("piece"), SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << Diag();
        EXPECT_EQ(pirow, 5u);
        SQLLEN count = 0;
        EXPECT_EQ(SQLRowCount(stmt, &count), SQL_SUCCESS);
        EXPECT_EQ(count, 5);
        if (manual) {
            EXPECT_EQ(NewIds(other->dbc), "");
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
        EXPECT_EQ(NewIds(other->dbc), "10,11,12,13,14");
        ASSERT_EQ(SQLExecDirect(stmt, Text("SELECT Note FROM A WHERE ID = 12"), SQL_NTS),
                  SQL_SUCCESS);
        EXPECT_EQ(ReadRows(), std::vector<std::string>{"piece"});
        SQLFreeStmt(stmt, SQL_CLOSE);
        ASSERT_EQ(SQLExecDirect(stmt, Text("DELETE FROM A WHERE ID > 3"), SQL_NTS), SQL_SUCCESS)
            << Diag();
        if (manual) {
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
    }
}

// Warnings of the rows that ran stay; a row whose value was cut runs.
TEST_F(E2eParamArray, ACutValueWarnsAndTheRowsRun)
{
    std::vector<Row> rows = Rows(4);
    rows[1].name = "twelve chars";
    Bind(rows, 20);
    EXPECT_EQ(Execute(), "1 01004 pirow=4 count=4");
    EXPECT_EQ(NewIds(other->dbc), "4,5,6,7");
}

} // namespace
