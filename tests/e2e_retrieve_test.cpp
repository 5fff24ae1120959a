// What a query's read windows carry, through the Driver Manager against
// qxserver: each window request (_QX_SubSelectionToArray, code 91) names
// only the fields the plan reads of its table (its select list, the
// conditions the engine tests, join, sort and group keys, set-function
// arguments, the values an UPDATE reads), so a narrow query moves fewer
// bytes than SELECT *, and the rows are what they would be with every
// field (test builds fail a read of a field left out of the list).
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

class E2eRetrieve : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_PUSH_FIXTURE;
        E2eConnected::SetUp();
    }
    struct Windows {
        size_t count = 0;
        long maxFields = 0; // the most fields one window request names
        long replyBytes = 0;
    };
    // The window requests logged since the last call.
    Windows NewWindows()
    {
        Windows w;
        for (const std::string &line : QxLogRequestsSince(ReadFile("server.log"), &seen, "code=")) {
            if (line.find("code=91 ") == std::string::npos)
                continue;
            ++w.count;
            // The request: selection, table, count, then a (table, field)
            // pair of 16-bit numbers per field; the first pair asks for the
            // record numbers (field 0), which the table cursor reads with
            // every window.
            long length = std::stol(line.substr(line.find("length=") + 7));
            w.maxFields = std::max(w.maxFields, (length - 12) / 4 - 1);
            w.replyBytes += std::stol(line.substr(line.find("reply=") + 6));
        }
        return w;
    }
    size_t seen = 0;
};

TEST_F(E2eRetrieve, WindowsCarryTheFieldsThePlanReads)
{
    struct Case {
        const char *sql;
        long fields; // the widest window's fields
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT * FROM Items WHERE Id < 3",
         8,
         {"1|apple|5|1.5|2020-01-31|08:30:00|1|red",
          "2|Banana|-2|0.25|2019-12-01|12:00:00|0|NULL"}},
        {"SELECT Name FROM Items WHERE Id < 3", 2, {"apple", "Banana"}},
        // A condition the engine tests, and the sort key.
        {"SELECT Name FROM Items WHERE Qty * 2 > 4 ORDER BY Id", 3, {"apple", "cherry", "_under"}},
        // Group key and set-function argument.
        {"SELECT Ok, COUNT(*), MIN(Qty) FROM Items GROUP BY Ok", 2, {"0|2|-2", "1|4|0"}},
        // Join keys and the columns of both tables.
        {"SELECT Kinds.Label, Items.Name FROM Items, Kinds WHERE Items.Id = Kinds.Id "
         "ORDER BY Kinds.Id",
         2,
         {"one|apple", "four|cherry"}},
        // Tables whose values are never read still give their rows.
        {"SELECT COUNT(*) FROM Items, Kinds", 1, {"18"}},
        {"SELECT COUNT(*) FROM Items WHERE Qty + 0 > 0", 1, {"4"}},
    };
    for (const Case &c : cases) {
        NewWindows();
        EXPECT_EQ(Query(c.sql), c.rows) << c.sql;
        Windows w = NewWindows();
        EXPECT_GT(w.count, 0u) << c.sql;
        EXPECT_EQ(w.maxFields, c.fields) << c.sql;
    }
}

TEST_F(E2eRetrieve, ANarrowQueryMovesFewerBytes)
{
    NewWindows();
    ASSERT_EQ(Query("SELECT * FROM Items").size(), 6u);
    Windows all = NewWindows();
    ASSERT_EQ(Query("SELECT Id FROM Items").size(), 6u);
    Windows one = NewWindows();
    EXPECT_EQ(one.count, all.count);
    EXPECT_EQ(one.maxFields, 1);
    EXPECT_LT(one.replyBytes * 3, all.replyBytes);
}

// An UPDATE reads the values of its SET and of the conditions it tests.
TEST_F(E2eRetrieve, UpdateReadsWhatItsValuesAndConditionsRead)
{
    NewWindows();
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLExecDirect(stmt, Text("UPDATE Items SET Qty = Qty + 100 WHERE Price * 1 > 2"), SQL_NTS)))
        << Diag();
    SQLLEN n = 0;
    EXPECT_EQ(SQLRowCount(stmt, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 3);
    ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    Windows w = NewWindows();
    EXPECT_GT(w.count, 0u);
    EXPECT_EQ(w.maxFields, 2);
    EXPECT_EQ(Query("SELECT Id, Qty FROM Items WHERE Qty > 50 ORDER BY Id"),
              (std::vector<std::string>{"3|100", "4|112", "6|101"}));
}

// Windows larger than 100 records, and a server that takes none: a scan
// reading on asks for each window twice as large as the last (up to 1600
// records); a server that refuses a larger one (--refuse-window) is asked
// again for 100 records, one that cuts it (--cut-window) gets windows of 100
// from then on. The rows are the same every way.
TEST_F(E2eRetrieve, LargerWindowsGiveTheSameRows)
{
    constexpr int kMany = 5000;
    std::string json = "{\"users\": [{\"name\": \"demo\", \"password\": \"demo\"}], "
                       "\"tables\": [{\"name\": \"Many\", \"fields\": ["
                       "{\"name\": \"Id\", \"type\": \"longint\", \"indexed\": true}, "
                       "{\"name\": \"Name\", \"type\": \"alpha\", \"length\": 12}, "
                       "{\"name\": \"G\", \"type\": \"integer\"}], \"records\": [";
    // Stored in another order than Id's, so that the index order is a sort.
    for (int i = 0; i < kMany; ++i) {
        const int id = (i * 7919) % kMany + 1;
        json += (i ? ", " : "") + std::string("{\"Id\": ") + std::to_string(id) +
                ", \"Name\": \"n" + std::to_string(id) + "\", \"G\": " + std::to_string(id % 7) +
                "}";
    }
    json += "]}]}";
    {
        std::ofstream out(dir + "/many.json");
        out << json;
    }
    struct Mode {
        const char *what;
        std::vector<std::string> args;
        size_t refused; // windows refused, one per scan that reads past its first
        long largest;   // the most records a window the server served held
    };
    const Mode modes[] = {
        {"any window", {}, 0, 1601},
        {"refused past 101", {"--refuse-window", "101"}, 2, 101},
        {"cut at 101", {"--cut-window", "101"}, 0, 101},
    };
    const std::string all = "SELECT Id, Name, G FROM Many";
    const std::string ordered = "SELECT Id FROM Many WHERE Id > 1234 ORDER BY Id";
    std::vector<std::string> expectAll, expectOrdered;
    for (int id = 1; id <= kMany; ++id) {
        expectAll.push_back(std::to_string(id) + "|n" + std::to_string(id) + "|" +
                            std::to_string(id % 7));
        if (id > 1234)
            expectOrdered.push_back(std::to_string(id));
    }
    std::sort(expectAll.begin(), expectAll.end());
    for (const Mode &m : modes) {
        SCOPED_TRACE(m.what);
        Disconnect();
        server.Stop();
        const std::string log = dir + "/many-" + std::to_string(&m - modes) + ".log";
        std::vector<std::string> args = {"--fixture", dir + "/many.json", "--log", log};
        args.insert(args.end(), m.args.begin(), m.args.end());
        std::string error;
        ASSERT_TRUE(server.Start(args, &error)) << error;
        WriteDsn("");
        ConnectDemo();
        std::vector<std::string> rows = Query(all);
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(rows, expectAll);
        EXPECT_EQ(Query(ordered), expectOrdered);
        size_t seen = 0, refused = 0, windows = 0;
        long largest = 0;
        for (const std::string &line :
             QxLogRequestsSince(qxtest::ReadFile(log), &seen, "code=91 ")) {
            if (line.find("window refused") != std::string::npos) {
                ++refused;
                continue;
            }
            const size_t at = line.find(" window ");
            if (at == std::string::npos)
                continue;
            ++windows;
            const long first = std::stol(line.substr(at + 8));
            const long last = std::stol(line.substr(line.find("..", at) + 2));
            largest = std::max(largest, last - first + 1);
        }
        EXPECT_EQ(refused, m.refused);
        EXPECT_EQ(largest, m.largest);
        // 5000 records in windows of 100 and their growth, or of 100.
        if (m.largest > 101) {
            EXPECT_LE(windows, 20u);
        } else {
            EXPECT_GE(windows, 80u);
        }
    }
}

} // namespace
