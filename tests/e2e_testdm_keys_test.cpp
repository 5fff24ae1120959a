// Indexes over several columns, offered by the test data module
// (tests/support/testdm/testdm_keys.h) over the demo database's OrderLines,
// read through the Driver Manager: the key ranges over the leading key
// columns the conditions bind, the keys of an OR group's terms, the keys
// and seeks the data module is given (its log), the range the query-plan
// file shows, and rows equal to those of a run without indexes; queries
// that read few columns give the rows of a run without the module's
// indexes in each of the engine's modes.
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace {

using Lines = std::vector<std::string>;

// OrderLines: OrderID field 1, Line field 2, ProductID field 3. OL_KEY is
// unique over (OrderID, Line); OL_PRODUCT over ProductID alone.
const char *const kIndexes = "index OrderLines OL_KEY 1 1,2\n"
                             "index OrderLines OL_PRODUCT 0 3\n";

class E2eTestDmKeys : public E2eTestDm {
protected:
    void SetUp() override
    {
        E2eTestDm::SetUp();
        std::ofstream(dir + "/testdm.setup") << kIndexes << "log " << dir << "/testdm.log\n";
    }

    void Connect(const std::string &dsn)
    {
        WriteDsn(dsn);
        ConnectDemo();
    }

    // The key and seek calls the data module took since the last call.
    Lines NewCalls()
    {
        std::ifstream in(dir + "/testdm.log");
        Lines all;
        for (std::string line; std::getline(in, line);)
            if (line.rfind("DrmMakeKey", 0) == 0 || line.rfind("DrmSeek", 0) == 0)
                all.push_back(line);
        Lines fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())),
                    all.end());
        seen = all.size();
        return fresh;
    }

    // The dump of the first tree of every statement in the query-plan file.
    Lines PlanDumps()
    {
        std::ifstream in(dir + "/plan.qry", std::ios::binary);
        std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
        std::vector<PlnFileRecord> records;
        PlnFileReader reader;
        EXPECT_TRUE(reader.Read(file, &records)) << reader.error;
        Lines dumps;
        for (const PlnFileRecord &r : records)
            dumps.push_back(r.dumps.empty() ? "" : r.dumps[0]);
        return dumps;
    }

    size_t seen = 0;
};

struct Case {
    const char *where;
    Lines calls;       // the key parts and seek flags, in order
    const char *range; // the plan file's range text after "Seek Key "
    size_t rows;
};

const char *const kSelect = "SELECT OrderID, Line, ProductID, Quantity FROM OrderLines WHERE ";

// Seek flags: 1 equal, 8 at least, 16 above.
const Case kCases[] = {
    // An equality, then a lower bound: a key of two parts sought "at least"
    // (the ">" is the filter's), the range ending where OrderID changes.
    {"OrderID = 1004 AND Line > 2",
     {"DrmMakeKey 1004 first", "DrmMakeKey 2", "DrmSeek 8"},
     "1004, 2 GE \\r\\nEnd code Range 0.\\tHiValue: 1004, 2 GT",
     2},
    {"Line >= 2 AND OrderID = 1005 AND Line < 4",
     {"DrmMakeKey 1005 first", "DrmMakeKey 2", "DrmSeek 8"},
     "1005, 2 GE ",
     2},
    // Both key columns bound: one row of a unique key, sought equal.
    {"OrderID = 1004 AND Line = 3",
     {"DrmMakeKey 1004 first", "DrmMakeKey 3", "DrmSeek 1"},
     "1004, 3 GE ",
     1},
    // A range on the first key column ends the key there.
    {"OrderID > 1398 AND Line = 1", {"DrmMakeKey 1398 first", "DrmSeek 16"}, "1398 GT ", 2},
    // An upper bound alone starts nothing: the key is the equality.
    {"OrderID = 1004 AND Line < 3", {"DrmMakeKey 1004 first", "DrmSeek 1"}, "1004 GE ", 2},
    // No Line is that large: nothing is sought.
    {"OrderID = 1004 AND Line > 70000", {"DrmMakeKey 1004 first"}, "1004, 70000 GE ", 0},
    // Terms binding both key columns: a key of two parts per term, sought
    // equal; a term equal to an earlier one is not sought again.
    {"(OrderID = 1004 AND Line = 2) OR (OrderID = 1010 AND Line = 4) OR "
     "(OrderID = 1004 AND Line = 2)",
     {"DrmMakeKey 1004 first", "DrmMakeKey 2", "DrmSeek 1", "DrmMakeKey 1010 first", "DrmMakeKey 4",
      "DrmSeek 1", "DrmMakeKey 1004 first", "DrmMakeKey 2"},
     "1004, 2 GE ",
     2},
};

} // namespace

TEST_F(E2eTestDmKeys, KeyRangesOverSeveralColumns)
{
    Connect("NoFiltOpt=1\nQryPlan=1\nQryPlanOutput=" + dir + "/plan.qry\n");
    std::vector<Lines> indexed;
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.where);
        Lines rows = Query(std::string(kSelect) + c.where);
        EXPECT_EQ(rows.size(), c.rows);
        EXPECT_EQ(NewCalls(), c.calls);
        indexed.push_back(rows);
    }
    Lines dumps = PlanDumps();
    ASSERT_EQ(dumps.size(), std::size(kCases));
    for (size_t k = 0; k < dumps.size(); ++k) {
        SCOPED_TRACE(kCases[k].where);
        EXPECT_NE(dumps[k].find(std::string("Filter Range 0:Index Col: OrderID\\r\\nSeek Key ") +
                                kCases[k].range),
                  std::string::npos)
            << dumps[k];
    }
    Disconnect();

    // Without indexes: the same rows in the same order.
    Connect("NoIndexes=1\n");
    for (size_t k = 0; k < std::size(kCases); ++k) {
        SCOPED_TRACE(kCases[k].where);
        Lines rows = Query(std::string(kSelect) + kCases[k].where + " ORDER BY 1, 2");
        EXPECT_EQ(rows, indexed[k]);
    }
    EXPECT_EQ(NewCalls(), Lines{});
}

// The index the scores choose: two key columns bound (1 + 10 + 1 + 10 - 1)
// win over an equality on an index of its own (11); one bound key column
// of an index over two loses to that equality.
TEST_F(E2eTestDmKeys, TheScoresChooseTheIndex)
{
    Connect("NoFiltOpt=1\nQryPlan=1\nQryPlanOutput=" + dir + "/plan.qry\n");
    EXPECT_EQ(Query("SELECT Line FROM OrderLines WHERE ProductID = 18 AND OrderID = 1001 AND "
                    "Line > 0"),
              Lines{"1"});
    EXPECT_EQ(Query("SELECT OrderID, Line FROM OrderLines WHERE ProductID = 18 AND "
                    "OrderID > 1390"),
              Lines{"1398|1"});
    Lines dumps = PlanDumps();
    ASSERT_EQ(dumps.size(), 2u);
    EXPECT_NE(dumps[0].find("Index Col: OrderID\\r\\nSeek Key 1001, 0 GE "), std::string::npos)
        << dumps[0];
    EXPECT_NE(dumps[1].find("Index Col: ProductID\\r\\nSeek Key 18 GE "), std::string::npos)
        << dumps[1];
}

namespace {

// Queries that read few columns of OrderLines through its indexes: the
// engine installs a retrieve list of those columns before it seeks, and
// the key columns need not be among them.
const char *const kNarrow[] = {
    "SELECT OrderID FROM OrderLines WHERE OrderID IN (1004, 1010, 1398) ORDER BY 1",
    "SELECT MIN(OrderID), MAX(OrderID) FROM OrderLines",
    "SELECT Quantity FROM OrderLines WHERE OrderID = 1004 AND Line > 1 ORDER BY 1",
    "SELECT Line FROM OrderLines WHERE OrderID = 1005 AND Line = 2",
    "SELECT Quantity FROM OrderLines WHERE ProductID = 18 ORDER BY 1",
    "SELECT COUNT(*) FROM OrderLines WHERE ProductID IN (3, 18)",
    "SELECT MAX(Line) FROM OrderLines WHERE OrderID = 1010",
    // Grouped joins: the inner table sought by the outer row's key.
    "SELECT o.CustomerID, COUNT(*), SUM(l.Quantity) FROM Orders o, OrderLines l WHERE "
    "l.OrderID = o.ID AND o.ID < 1030 GROUP BY o.CustomerID ORDER BY 1",
    "SELECT p.Category, COUNT(*) FROM Products p, OrderLines l WHERE l.ProductID = p.ID "
    "AND p.ID < 20 GROUP BY p.Category ORDER BY 1",
};

// The engine's modes: as it is (the server filters the rows), its optimiser
// off (the indexes still used), its hash strategies off (the joins seek).
const struct {
    const char *options;
    bool seeksEqual;     // some key is sought equal
    bool seeksFirstLast; // MIN and MAX seek the first and last entries (the
                         // module's set functions answer them otherwise)
} kModes[] = {
    {"", false, false},
    {"NoFiltOpt=1\nNoJoinOpt=1\nNoOptSort=1\n", true, true},
    {"NoHashOpt=1\n", true, false},
};

} // namespace

TEST_F(E2eTestDmKeys, NarrowedSelectListsReadTheKeyColumnsToo)
{
    // The rows without the module's indexes.
    std::ofstream(dir + "/testdm.setup") << "log " << dir << "/testdm.log\n";
    Connect("");
    std::vector<Lines> plain;
    for (const char *q : kNarrow) {
        plain.push_back(Query(q));
        ASSERT_FALSE(plain.back().empty() || plain.back()[0].rfind("ERROR", 0) == 0)
            << q << ": " << ::testing::PrintToString(plain.back());
    }
    Disconnect();
    std::ofstream(dir + "/testdm.setup") << kIndexes << "log " << dir << "/testdm.log\n";
    NewCalls();
    for (const auto &mode : kModes) {
        SCOPED_TRACE(mode.options);
        Connect(mode.options);
        for (size_t k = 0; k < std::size(kNarrow); ++k)
            EXPECT_EQ(Query(kNarrow[k]), plain[k]) << kNarrow[k];
        Lines calls = NewCalls();
        auto seeks = [&](const char *call) {
            return std::find(calls.begin(), calls.end(), call) != calls.end();
        };
        EXPECT_EQ(seeks("DrmSeek 32") && seeks("DrmSeek 64"), mode.seeksFirstLast)
            << ::testing::PrintToString(calls);
        if (mode.seeksEqual) {
            EXPECT_TRUE(seeks("DrmSeek 1")) << ::testing::PrintToString(calls);
        }
        Disconnect();
    }
}
