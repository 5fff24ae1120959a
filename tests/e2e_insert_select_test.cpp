// INSERT ... SELECT through the Driver Manager against qxserver: inside a
// transaction (a manual one, or the statement's own under auto-commit) the
// new rows go to the server together, a few round trips for a thousand rows,
// and a statement that fails part way ends as sending its rows one by one
// ends: it fails as a whole and leaves nothing, whether the server refused a
// row (a value a unique field holds) or a row failed before it was sent (a
// number its column cannot hold), and a refusal of an earlier row is the one
// reported when a later row fails as well. A query reading the table it
// inserts into sees none of the new rows.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kSourceRows = 1500;

// A: ID 1..3 (unique, mandatory), Name alpha 10, Num integer. S: the source,
// ID 4..(3 + kSourceRows) in its record order, Name alpha 20, Num longint,
// Mark integer (0: a row as the fixture made it).
void WriteFixture(const std::string &path)
{
    std::ofstream out(path);
    out << R"({"users": [{"name": "demo", "password": "demo"}], "tables": [{"name": "A",
 "fields": [{"name": "ID", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
            {"name": "Name", "type": "alpha", "length": 10},
            {"name": "Num", "type": "integer"}],
 "records": [{"ID": 1, "Name": "one", "Num": 1}, {"ID": 2, "Name": "two", "Num": 2},
             {"ID": 3, "Name": "three", "Num": 3}]},
 {"name": "S",
 "fields": [{"name": "ID", "type": "longint"}, {"name": "Name", "type": "alpha", "length": 20},
            {"name": "Num", "type": "longint"}, {"name": "Mark", "type": "integer"}],
 "records": [)";
    for (int k = 1; k <= kSourceRows; ++k)
        out << (k > 1 ? ",\n" : "") << "{\"ID\": " << 3 + k << ", \"Name\": \"n" << k
            << "\", \"Num\": " << k % 100 << "}";
    out << "]}]}\n";
}

enum : int { kNewRecord = 55 };

class E2eInsertSelect : public E2eTwoConnected {
protected:
    void SetUp() override
    {
        fixture = tempDir.Str() + "/insert_select.json";
        WriteFixture(fixture);
        E2eTwoConnected::SetUp();
    }

    // "rc states count=N": SQLExecDirect's code, the SQLSTATEs of its
    // records (or "-") and SQLRowCount (-1 when refused).
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::vector<E2eDiagRecord> records = E2eDiagRecords(h->env, h->dbc, stmt);
        SQLLEN count = -1;
        SQLRowCount(stmt, &count);
        std::string states;
        texts.clear();
        for (const E2eDiagRecord &r : records) {
            states += (states.empty() ? "" : ",") + r.state;
            texts += r.text + "\n";
        }
        SQLFreeStmt(stmt, SQL_CLOSE);
        return std::to_string(rc) + " " + (states.empty() ? "-" : states) +
               " count=" + std::to_string(count);
    }
    // Changes the k-th source row (ID 3 + k) by `set`, marking it with
    // Mark = mark; Restore(k, mark) gives it its values back.
    void Spoil(int k, const std::string &set, int mark)
    {
        Change("UPDATE S SET " + set + ", Mark = " + std::to_string(mark) +
               " WHERE ID = " + std::to_string(3 + k));
    }
    void Restore(int k, int mark)
    {
        Change("UPDATE S SET ID = " + std::to_string(3 + k) + ", Name = 'n" + std::to_string(k) +
               "', Num = " + std::to_string(k % 100) +
               ", Mark = 0 WHERE Mark = " + std::to_string(mark));
    }
    void Change(const std::string &sql)
    {
        ASSERT_EQ(SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS), SQL_SUCCESS) << Diag();
        if (manual) {
            ASSERT_EQ(End(SQL_COMMIT), "");
        }
    }
    // The count of rows of A whose ID is above `id`, and their IDs' sum.
    static std::string Above(SQLHDBC dbc, long id)
    {
        SQLHSTMT s = SQL_NULL_HSTMT;
        SQLAllocStmt(dbc, &s);
        std::string sql = "SELECT COUNT(*), SUM(ID) FROM A WHERE ID > " + std::to_string(id);
        SQLINTEGER n = -1, sum = -1;
        SQLLEN ind = 0;
        std::string out = "ERROR";
        if (SQL_SUCCEEDED(SQLExecDirect(s, Text(sql.c_str()), SQL_NTS)) &&
            SQLFetch(s) == SQL_SUCCESS && SQL_SUCCEEDED(SQLGetData(s, 1, SQL_C_LONG, &n, 0, &ind)))
            out = std::to_string(n) +
                  (n > 0 && SQL_SUCCEEDED(SQLGetData(s, 2, SQL_C_LONG, &sum, 0, &ind))
                       ? " sum=" + std::to_string(sum)
                       : "");
        SQLFreeStmt(s, SQL_DROP);
        return out;
    }
    void Manual()
    {
        manual = true;
        ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    }
    std::string End(SQLUSMALLINT how)
    {
        return SQLTransact(SQL_NULL_HENV, h->dbc, how) == SQL_SUCCESS ? "" : "end failed";
    }
    void Clear()
    {
        ASSERT_EQ(SQLExecDirect(stmt, Text("DELETE FROM A WHERE ID > 3"), SQL_NTS), SQL_SUCCESS)
            << Diag();
        if (manual) {
            ASSERT_EQ(End(SQL_COMMIT), "");
        }
    }

    // The new-record requests logged since the last look; *reads: the reads
    // of the server they came in with the rest (requests sent together come
    // in one).
    int NewRecords(size_t *reads = nullptr)
    {
        return QxLogRequestCounts(ReadFile("server.log"), &seen, reads)[kNewRecord];
    }

    bool manual = false;
    size_t seen = 0;
    std::string texts; // the last Run's diagnostics' texts, a line each
};

// The sum of the IDs first..last.
long SumIds(long first, long last) { return (first + last) * (last - first + 1) / 2; }

// Every source row in, in a few round trips; in a manual transaction no
// other connection sees them before the commit.
TEST_F(E2eInsertSelect, TheRowsGoOutTogether)
{
    const std::string all =
        std::to_string(kSourceRows) + " sum=" + std::to_string(SumIds(4, 3 + kSourceRows));
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "manual transaction" : "auto-commit");
        if (inTransaction)
            Manual();
        NewRecords();
        EXPECT_EQ(Run("INSERT INTO A (ID, Name, Num) SELECT ID, Name, Num FROM S"),
                  "0 - count=" + std::to_string(kSourceRows));
        size_t reads = 0;
        EXPECT_EQ(NewRecords(&reads), kSourceRows);
        EXPECT_LE(reads, 16u) << "round trips of " << kSourceRows << " rows";
        if (inTransaction) {
            EXPECT_EQ(Above(other->dbc, 3), "0") << "seen before the commit";
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
        EXPECT_EQ(Above(other->dbc, 3), all);
        EXPECT_EQ(Run("SELECT ID FROM A WHERE ID = 1000 AND Name = 'n997' AND Num = 97"),
                  "0 - count=-1");
        Clear();
    }
}

struct FailCase {
    const char *what;
    int row;         // the source row spoiled (1-based)
    const char *set; // how
    int laterRow;    // 0, or a later row spoiled too
    const char *laterSet;
    const char *states;  // the statement's first diagnostics
    const char *putBack; // the rows put back ("" none)
};

const FailCase kFailCases[] = {
    {"a value a unique field holds", 500, "ID = 2", 0, nullptr, "23000", "499 row(s)"},
    {"the first row refused", 1, "ID = 3", 0, nullptr, "23000", ""},
    {"a refused row past the first batch", 1300, "ID = 1", 0, nullptr, "23000", "1299 row(s)"},
    {"a row the statement made before", 1100, "ID = 4", 0, nullptr, "23000", "1099 row(s)"},
    {"a number its column cannot hold", 700, "Num = 70000", 0, nullptr, "22003", "699 row(s)"},
    {"a number too big past the first batch", 1030, "Num = 70000", 0, nullptr, "22003",
     "1029 row(s)"},
    {"a refused row before a number too big", 20, "ID = 2", 30, "Num = 70000", "23000",
     "19 row(s)"},
};

// A statement with a failing row fails as a whole: nothing of it stays,
// under auto-commit (its own transaction rolled back) and in a manual
// transaction, where the rows before the failure are put back and the
// transaction goes on.
TEST_F(E2eInsertSelect, AFailingRowLeavesNothing)
{
    for (bool inTransaction : {false, true}) {
        if (inTransaction)
            Manual();
        for (const FailCase &c : kFailCases) {
            SCOPED_TRACE(std::string(c.what) +
                         (inTransaction ? ", manual transaction" : ", auto-commit"));
            Spoil(c.row, c.set, 555);
            if (c.laterRow > 0)
                Spoil(c.laterRow, c.laterSet, 556);
            std::string got = Run("INSERT INTO A (ID, Name, Num) SELECT ID, Name, Num FROM S");
            EXPECT_EQ(got.substr(0, 3 + std::strlen(c.states)), "-1 " + std::string(c.states));
            EXPECT_EQ(got.substr(got.size() - 9), " count=-1");
            // One error, the failing row's, and a warning telling how many
            // rows were put back.
            const std::string putBack =
                *c.putBack ? std::string(c.putBack) + " changed before the failure were put back"
                           : "";
            EXPECT_EQ(texts.find("row(s)") != std::string::npos, *c.putBack != 0) << texts;
            if (*c.putBack != 0) {
                EXPECT_NE(texts.find(putBack), std::string::npos) << texts;
            }
            EXPECT_EQ(std::count(got.begin(), got.end(), ','), *c.putBack != 0 ? 1 : 0) << got;
            EXPECT_EQ(Above(h->dbc, 3), "0");
            EXPECT_EQ(Above(other->dbc, 3), "0");
            if (inTransaction) {
                // The transaction goes on: a row inserted after the failure
                // is committed with it.
                EXPECT_EQ(Run("INSERT INTO A (ID) VALUES (9999)"), "0 - count=1");
                EXPECT_EQ(End(SQL_COMMIT), "");
                EXPECT_EQ(Above(other->dbc, 3), "1 sum=9999");
                Clear();
            }
            Restore(c.row, 555);
            if (c.laterRow > 0)
                Restore(c.laterRow, 556);
        }
    }
}

// A query reading the table it inserts into: its rows are all read before
// the first new one is written, so each existing row is copied once.
TEST_F(E2eInsertSelect, InsertingIntoTheTableRead)
{
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "manual transaction" : "auto-commit");
        if (inTransaction)
            Manual();
        EXPECT_EQ(Run("INSERT INTO A (ID, Name, Num) SELECT ID, Name, Num FROM S"),
                  "0 - count=" + std::to_string(kSourceRows));
        NewRecords();
        EXPECT_EQ(Run("INSERT INTO A (ID, Name, Num) SELECT ID + 10000, Name, Num FROM A "
                      "WHERE ID > 3"),
                  "0 - count=" + std::to_string(kSourceRows));
        size_t reads = 0;
        EXPECT_EQ(NewRecords(&reads), kSourceRows);
        EXPECT_LE(reads, 16u);
        if (inTransaction) {
            EXPECT_EQ(End(SQL_COMMIT), "");
        }
        EXPECT_EQ(Above(other->dbc, 10003), std::to_string(kSourceRows) + " sum=" +
                                                std::to_string(SumIds(10004, 10003 + kSourceRows)));
        // A copy that meets its own rows' IDs fails as a whole.
        EXPECT_EQ(Run("INSERT INTO A (ID) SELECT ID + 1 FROM A WHERE ID > 10000").substr(0, 8),
                  "-1 23000");
        EXPECT_EQ(Above(other->dbc, 10003).substr(0, 5), std::to_string(kSourceRows) + " ");
        Clear();
    }
}

} // namespace
