// Index choice over a connection to the QX Server emulator, seen in the
// request log and the query-plan file: the data module is offered each
// table's filter before any index is chosen (a table whose whole filter it
// took is read by its search, through no index), an UPDATE reads no index
// over a column it changes and searches, the ranges IS NULL, IS NOT NULL,
// NOT and merged bounds make, which index the scores choose, the row
// estimates, the join order's costs, and the plan block of each kind of plan
// as a reader built to the file's layout reads it.
#include "tests/engine_server_fixture.h"
#include "tests/engine_planned.h"
#include "tests/server_log.h"
#include "driver/core/rcerror.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnbuild.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplnfile.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/tests/plnfile_reader.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/odbc/rcstmt_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFilterMask = 0x1001ff; // what the data module reports
constexpr uint32_t kNoFiltOpt = 0x800;
constexpr uint32_t kNoIndexes = 0x4000;

struct Planned {
    std::vector<std::string> rows;     // sorted; "ERROR ..." on failure
    std::string dump;                  // the plan file's dump of the statement's first tree
    std::vector<std::string> dumps;    // of every tree
    std::vector<std::string> searches; // searches the execution sent
    size_t windows = 0;                // windows it read
    size_t replyBytes = 0;
    uint32_t estimate = 0; // rcIdxEstimateRows of the first table from 1000 rows
};

class IndexChoice : public EngineServerFixture {
protected:
    static void SetUpTestSuite() { StartServer("qxidx", QX_SQL_FIXTURE); }
    static void TearDownTestSuite() { StopServer(); }

    // Plans the statement as the driver does (push-down, seeks to first and
    // last keys, pushed filters that use indexes), writes its plan record,
    // runs a query and reads its rows.
    Planned Plan(const std::string &sql, uint32_t options = 0, bool filterIndex = true)
    {
        Planned out;
        PlannedQuery q(conn_);
        bool ok = q.Plan(sql, {options, kFilterMask, 0, true, filterIndex});
        rcPlnStmt *stmt = q.Planner();
        if (ok) {
            std::string path = (dir_->Path() / "plan.qry").string();
            std::remove(path.c_str());
            ok = rcSpyQueryPlan(path.c_str(), sql.c_str(), stmt, q.Errors()) == 0;
            std::ifstream in(path, std::ios::binary);
            std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
            std::vector<PlnFileRecord> records;
            PlnFileReader reader;
            EXPECT_TRUE(reader.Read(file, &records)) << reader.error;
            if (!records.empty() && !records[0].dumps.empty()) {
                out.dump = records[0].dumps[0];
                out.dumps = records[0].dumps;
            }
            if (!stmt->tables.empty()) {
                std::vector<const rcParseNode *> conds;
                for (PlanNode *n = stmt->tables[0]->parent; n != nullptr && n->kind == PLN_RESTRICT;
                     n = n->parent)
                    conds.push_back(n->cond);
                out.estimate = rcIdxEstimateRows(stmt, stmt->tables[0]->table, 1000, conds);
            }
        }
        bool query = q.Prepared().root != nullptr && q.Prepared().root->id != RC_N_UpdateStmt;
        NewLogLines("");
        if (ok && query)
            ok = rcExeOpenQuery(stmt) == 0 && ReadTextRows(stmt, 256, &out.rows);
        if (!ok)
            out.rows = {"ERROR " + FirstMessage(q.Errors())};
        std::sort(out.rows.begin(), out.rows.end());
        Traffic t = NewTraffic();
        out.replyBytes = t.replyBytes;
        out.windows = t.windows;
        out.searches = std::move(t.searches);
        return out;
    }

};

// The filter goes to the data module before the index is chosen: a table
// whose whole filter it took is read by one search of every condition, not
// by an index range that the server's search would leave the rest out of.
TEST_F(IndexChoice, TheWholeFilterTakenReadsNoIndex)
{
    Planned p = Plan("SELECT T FROM Big WHERE N > 10 AND G = 3");
    Planned plain = Plan("SELECT T FROM Big WHERE N > 10 AND G = 3", kNoIndexes | kNoFiltOpt);
    EXPECT_EQ(p.rows, plain.rows);
    EXPECT_EQ(p.rows.size(), 41u);
    ASSERT_EQ(p.searches.size(), 1u);
    EXPECT_NE(p.searches[0].find("2=3"), std::string::npos) << p.searches[0];
    EXPECT_NE(p.searches[0].find("1>10"), std::string::npos) << p.searches[0];
    EXPECT_EQ(p.windows, 1u);
    EXPECT_EQ(p.dump.find("2/4"), std::string::npos) << p.dump;

    // The same with NoIndexes: the same requests (each run after a first,
    // which reads the table's fields too).
    p = Plan("SELECT T FROM Big WHERE N > 10 AND G = 3");
    Planned noIndex = Plan("SELECT T FROM Big WHERE N > 10 AND G = 3", kNoIndexes);
    EXPECT_EQ(noIndex.searches, p.searches);
    EXPECT_EQ(noIndex.windows, p.windows);
    EXPECT_EQ(noIndex.replyBytes, p.replyBytes);

    // Nor does an ordering on the index read the table through it.
    Planned ordered = Plan("SELECT N FROM Big WHERE G = 3 ORDER BY N");
    EXPECT_EQ(ordered.windows, 1u);
    EXPECT_NE(ordered.dump.find("ORD_TT"), std::string::npos) << ordered.dump;

    // A filter the data module took in part (LIKE has no search form), or
    // none of (a scalar function): the index range reads the table.
    for (const char *sql : {"SELECT T FROM Big WHERE N > 290 AND T LIKE 'r%'",
                            "SELECT T FROM Big WHERE N > 290 AND {fn MOD(G, 1000)} >= 0"}) {
        SCOPED_TRACE(sql);
        Planned r = Plan(sql);
        EXPECT_EQ(r.rows.size(), 10u) << r.rows[0];
        EXPECT_NE(r.dump.find("2/4 \"BIG\" \"Filter Range 0:Index Col: N\\r\\nSeek Key 290 GT "),
                  std::string::npos)
            << r.dump;
        EXPECT_EQ(r.windows, 1u);
    }
}

// An UPDATE's WHERE goes to the data module as the same query's does: taken
// whole, it is read by its search, through no index. Where the engine keeps
// part of it, an UPDATE reads no index over a column it both changes and
// searches.
TEST_F(IndexChoice, UpdatesReadNoIndexOverTheirSearchedColumns)
{
    Planned p = Plan("UPDATE Big SET N = N + 1000 WHERE N > 250");
    EXPECT_EQ(p.dump, "2/3 \"BIG\"\n"
                      "  3 BIG w17=\"No active Index Code.\"\n");
    p = Plan("UPDATE Big SET N = N + 1000 WHERE N > 250 AND {fn MOD(G, 1000)} >= 0");
    EXPECT_EQ(p.dump.find("2/4"), std::string::npos) << p.dump;
    // Another column changed: the index range.
    p = Plan("UPDATE Big SET T = 'x' WHERE N > 250 AND {fn MOD(G, 1000)} >= 0");
    EXPECT_NE(p.dump.find("2/4"), std::string::npos) << p.dump;
    // The column changed but not searched: no index serves the search anyway.
    p = Plan("UPDATE Big SET N = 5 WHERE G = 1 AND N < 0");
    EXPECT_EQ(p.dump.find("2/4"), std::string::npos) << p.dump;
}

// The range each form of predicate makes on an indexed column (the filter
// kept from the data module so that the index is chosen).
TEST_F(IndexChoice, RangesOfEachPredicateForm)
{
    struct Case {
        const char *where;
        const char *range; // the range record's text after "Filter Range 0:"
    };
    const Case cases[] = {
        // Bounds on one side merge: the larger lower, the smaller upper;
        // at equal values the exclusive one, written first or last.
        {"N > 5 AND N >= 5", "Index Col: N\\r\\nSeek Key 5 GT \\r\\nEnd code Range 0. None \\r\\n"},
        {"N >= 5 AND N > 5", "Index Col: N\\r\\nSeek Key 5 GT \\r\\nEnd code Range 0. None \\r\\n"},
        {"N >= 7 AND N > 5", "Index Col: N\\r\\nSeek Key 7 GE \\r\\nEnd code Range 0. None \\r\\n"},
        {"N < 8 AND N <= 8 AND N <= 9",
         "Index Col: N\\r\\nSeek Key  None \\r\\nEnd code Range 0.\\tHiValue: 8 GE \\r\\n"},
        {"N BETWEEN 3 AND 9 AND N < 6",
         "Index Col: N\\r\\nSeek Key 3 GE \\r\\nEnd code Range 0.\\tHiValue: 6 GE \\r\\n"},
        // An equality wins over open bounds.
        {"N > 1 AND N = 4",
         "Index Col: N\\r\\nSeek Key 4 GE \\r\\nEnd code Range 0.\\tHiValue: 4 GT \\r\\n"},
        // NOT negates a comparison.
        {"NOT N >= 290",
         "Index Col: N\\r\\nSeek Key  None \\r\\nEnd code Range 0.\\tHiValue: 290 GE \\r\\n"},
        {"NOT (N < 295)", "Index Col: N\\r\\nSeek Key 295 GE \\r\\nEnd code Range 0. None \\r\\n"},
        {"NOT N <> 7",
         "Index Col: N\\r\\nSeek Key 7 GE \\r\\nEnd code Range 0.\\tHiValue: 7 GT \\r\\n"},
        // The NULL keys, which lie first.
        {"N IS NULL",
         "Index Col: N\\r\\nSeek Key  None \\r\\nEnd code Range 0.\\tHiValue: NULL GT \\r\\n"},
        // A list of keys: one range per key.
        {"(N = 5 OR N = 7)",
         "Index Col: N\\r\\nSeek Key 5 GE \\r\\nEnd code Range 0.\\tHiValue: 5 GT "
         "\\r\\nFilter Range 1:Index Col: N\\r\\nSeek Key 7 GE \\r\\nEnd code "
         "Range 1.\\tHiValue: 7 GT \\r\\n"},
    };
    for (const Case &c : cases) {
        std::string sql = std::string("SELECT N FROM Big WHERE ") + c.where;
        SCOPED_TRACE(sql);
        Planned p = Plan(sql, kNoFiltOpt);
        std::string want = std::string("2/4 \"BIG\" \"Filter Range 0:") + c.range + "\"";
        EXPECT_NE(p.dump.find(want), std::string::npos) << p.dump;
        EXPECT_EQ(p.rows, Plan(sql, kNoFiltOpt | kNoIndexes).rows);
    }
    // NOT = bounds nothing; nor does IS NOT NULL on a column that holds no
    // NULL.
    const std::pair<const char *, size_t> none[] = {
        {"NOT N = 7", 299}, {"N IS NOT NULL", 300}, {"NOT N IS NULL", 300}};
    for (const auto &[where, rows] : none) {
        Planned p = Plan(std::string("SELECT N FROM Big WHERE ") + where, kNoFiltOpt);
        EXPECT_EQ(p.dump.find("2/4"), std::string::npos) << p.dump;
        EXPECT_EQ(p.rows.size(), rows) << where;
    }
}

// The index with the highest score: each usable predicate 1, each key
// column bound 10, 1 less after a range; an OR group 1. Emp: Id (unique),
// Name and Dept indexed.
TEST_F(IndexChoice, TheHighestScoreChoosesTheIndex)
{
    struct Case {
        const char *where;
        const char *column; // the index's key column, "" for none
        uint32_t estimate;  // of 1000 rows
    };
    const Case cases[] = {
        {"Dept = 10 AND Id > 2", "Dept", 50},               // 11 against 10
        {"Id > 2 AND Dept = 10", "Dept", 50},               // the same, written the other way
        {"Id = 2 AND Dept = 10", "Id", 1},                  // 11 each: the first in the catalog
        {"Id > 1 AND Id < 9 AND Dept >= 10", "Id", 500},    // 11 against 10
        {"(Dept = 10 OR Dept = 20) AND Id > 1", "Id", 500}, // an OR group scores 1
        {"(Dept = 10 OR Dept = 20)", "Dept", 1000},
        {"Dept IN (10, 20) AND Salary > 100", "Dept", 25},
        {"Name LIKE 'A%' AND Salary > 100", "Name", 25},
        {"Salary > 100 AND Lvl = 2", "", 100},
        {"(Salary > 100 OR Lvl = 2)", "", 1000},
    };
    for (const Case &c : cases) {
        std::string sql = std::string("SELECT Id FROM Emp WHERE ") + c.where;
        SCOPED_TRACE(sql);
        Planned p = Plan(sql, kNoFiltOpt);
        std::string col = c.column;
        if (col.empty()) {
            EXPECT_EQ(p.dump.find("2/4"), std::string::npos) << p.dump;
        } else {
            EXPECT_NE(p.dump.find("Index Col: " + col + "\\r\\n"), std::string::npos) << p.dump;
        }
        EXPECT_EQ(p.estimate, c.estimate);
        EXPECT_EQ(p.rows, Plan(sql, kNoFiltOpt | kNoIndexes).rows);
    }
}

// The join order costs a table by its estimated rows, the data module's
// search or not; a table whose filter the data module took in part keeps
// its join index where pushed filters may use the server's indexes.
TEST_F(IndexChoice, JoinOrderCostsEstimatedRows)
{
    // Emp drives (its filter taken whole: no join index); Dept, whose filter
    // was taken in part, is read through its index on Id per row, unless
    // pushed filters may not use the server's indexes.
    const char *sql = "SELECT e.Name FROM Emp e, Dept d WHERE e.Dept = d.Id AND "
                      "d.Title LIKE 'S%' AND d.Budget > 0 AND e.Lvl >= 0";
    Planned p = Plan(sql, PLN_OPT_NOHASHOPT);
    EXPECT_NE(p.dump.find("1/7"), std::string::npos) << p.dump;
    Planned noFilterIndex = Plan(sql, PLN_OPT_NOHASHOPT, false);
    EXPECT_NE(noFilterIndex.dump.find("1/5"), std::string::npos) << noFilterIndex.dump;
    EXPECT_EQ(p.rows, noFilterIndex.rows);
    EXPECT_EQ(p.rows, Plan(sql, kNoIndexes | kNoFiltOpt).rows);
}

// The plan block of each kind of plan, as the layout's reader reads it.
TEST_F(IndexChoice, PlanBlocks)
{
    struct Case {
        const char *sql;
        const char *dump;
    };
    const Case cases[] = {
        {"SELECT T FROM Big", "3 BIG w17=\"No active Index Code.\"\n"},
        {"SELECT T FROM Big WHERE N > 290 AND T LIKE 'r%'",
         "2/3 \"(FCalc) BIG\"\n"
         "  2/3 \"(FCalc) BIG\"\n"
         "    2/4 \"BIG\" \"Filter Range 0:Index Col: N\\r\\nSeek Key 290 GT \\r\\nEnd code Range "
         "0. None \\r\\n\"\n"
         "      3 BIG\n"},
        {"SELECT T FROM Big WHERE N = 7 AND {fn MOD(G, 1000)} >= 0",
         "2/3 \"(FCalc) BIG\"\n"
         "  2/3 \"(FCalc) BIG\"\n"
         "    2/4 \"BIG\" \"Filter Range 0:Index Col: N\\r\\nSeek Key 7 GE \\r\\nEnd code Range "
         "0.\\tHiValue: 7 GT \\r\\n\"\n"
         "      3 BIG\n"},
        // A hash join: the nested loop it replaces, its method a text of the
        // table it reads into its hash table.
        {"SELECT e.Name, d.Title FROM Emp e, Dept d WHERE e.Dept = d.Id",
         "2/3 \"(FCalc) \"\n"
         "  1/5\n"
         "    3 DEPT d w17=\"No active Index Code.\"\n"
         "    3 EMP e w17=\"No active Index Code.\" w19=\"Hash join on 1 key\"\n"},
        {"SELECT MIN(N), MAX(N) FROM Big",
         "6\n"
         "  5/9 \"Range:Index Col: N\\r\\nSeek Key  MIN \\r\\nEnd code Range 0. None \\r\\n\"\n"
         "    5/10 \"Range:Index Col: N\\r\\nSeek Key  MAX \\r\\nEnd code Range 0. None \\r\\n\"\n"
         "      3 BIG w17=\"No active Index Code.\"\n"},
        // A grouping without a sort: the records of the sorted one, its
        // method a text of its table.
        {"SELECT G, COUNT(*) FROM Big GROUP BY G",
         "7\n"
         "  5/12\n"
         "    8\n"
         "      9 [1:KEY1, 3:SETFN] w5=\"GRP_TT\" w6=\"HASH GROUP BY\"\n"
         "        3 BIG w17=\"No active Index Code.\"\n"},
        // An UPDATE whose WHERE the engine keeps (a scalar function): a
        // filter for each part, over the index range of the other.
        {"UPDATE Big SET T = 'x' WHERE N = 3 AND {fn MOD(G, 1000)} >= 0",
         "2/3 \"(FCalc) BIG\"\n"
         "  2/3 \"(FCalc) BIG\"\n"
         "    2/4 \"BIG\" \"Filter Range 0:Index Col: N\\r\\nSeek Key 3 GE \\r\\nEnd code Range "
         "0.\\tHiValue: 3 GT \\r\\n\"\n"
         "      3 BIG\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Planned p = Plan(c.sql);
        EXPECT_EQ(p.dump, c.dump);
    }
    // The nested loop reading its inner table by index, and the sorted
    // grouping.
    const Case noHash[] = {
        {"SELECT e.Name, d.Title FROM Emp e, Dept d WHERE e.Dept = d.Id",
         "2/3 \"(FCalc) \"\n"
         "  1/7\n"
         "    3 DEPT d w17=\"No active Index Code.\"\n"
         "    2/4 \"EMP\" \"Filter Range 0:Index Col: Dept\\r\\nSeek Key [DEPT->Id] GE "
         "\\r\\nEnd code Range 0.\\tHiValue: [DEPT->Id] GT \\r\\n\"\n"
         "      3 EMP e\n"},
        {"SELECT G, COUNT(*) FROM Big GROUP BY G",
         "7\n"
         "  5/12\n"
         "    8\n"
         "      9 [1:KEY1, 2:G] w5=\"GRP_TT\" w6=\"SORT GROUP BY\"\n"
         "        3 BIG w17=\"No active Index Code.\"\n"},
    };
    for (const Case &c : noHash) {
        SCOPED_TRACE(c.sql);
        Planned p = Plan(c.sql, PLN_OPT_NOHASHOPT);
        EXPECT_EQ(p.dump, c.dump);
    }
    // A subquery's tree follows the query's; its table tells how the
    // subquery is answered: the smallest value from the first key of an
    // index, the smallest of the kept values, read once into a hash table
    // (correlated: the condition on the outer row is the join's), or, under
    // NoHashOpt, every row again for each outer row.
    struct SubCase {
        const char *sql;
        uint32_t options;
        const char *dump;
    };
    const SubCase subqueries[] = {
        {"SELECT Id FROM Emp WHERE Id > ANY (SELECT N FROM Big)", 0,
         "3 BIG w17=\"No active Index Code.\" w18=\"Opt: Seek Min(N) [N]\"\n"},
        {"SELECT Id FROM Emp WHERE Id > ANY (SELECT G FROM Big)", 0,
         "3 BIG w17=\"No active Index Code.\" w18=\"Min(G)\"\n"},
        {"SELECT Id FROM Emp e WHERE EXISTS (SELECT G FROM Big WHERE G = e.Lvl)", 0,
         "3 BIG w17=\"No active Index Code.\" w18=\" *\" w19=\"Hash semi-join on 1 key\"\n"},
        {"SELECT Id FROM Emp e WHERE EXISTS (SELECT G FROM Big WHERE G = e.Lvl)", PLN_OPT_NOHASHOPT,
         "2/3 \"(FCalc) BIG\"\n"
         "  3 BIG w17=\"No active Index Code.\" w18=\" *\"\n"},
    };
    for (const SubCase &c : subqueries) {
        SCOPED_TRACE(c.sql);
        Planned p = Plan(c.sql, c.options);
        ASSERT_EQ(p.dumps.size(), 2u);
        EXPECT_EQ(p.dumps[1], c.dump);
    }
}

// IS NOT NULL on a date, whose NULL (the empty date) lies first in its
// index: the range starts past the NULL keys.
class IndexChoiceDates : public IndexChoice {
protected:
    static void SetUpTestSuite() { StartServer("qxidxd", QX_PUSH_FIXTURE); }
};

TEST_F(IndexChoiceDates, IsNotNullStartsPastTheNullKeys)
{
    for (const char *where : {"Born IS NOT NULL", "NOT Born IS NULL"}) {
        std::string sql = std::string("SELECT Id FROM Items WHERE ") + where;
        SCOPED_TRACE(sql);
        Planned p = Plan(sql, kNoFiltOpt);
        EXPECT_NE(p.dump.find("\"Filter Range 0:Index Col: Born\\r\\nSeek Key  MIN \\r\\nEnd "
                              "code Range 0. None \\r\\n\""),
                  std::string::npos)
            << p.dump;
        EXPECT_EQ(p.rows, Plan(sql, kNoFiltOpt | kNoIndexes).rows);
        EXPECT_FALSE(p.rows.empty());
    }
    Planned p = Plan("SELECT Id FROM Items WHERE Born IS NULL", kNoFiltOpt);
    EXPECT_NE(p.dump.find("HiValue: NULL GT"), std::string::npos) << p.dump;
    EXPECT_EQ(p.rows,
              Plan("SELECT Id FROM Items WHERE Born IS NULL", kNoFiltOpt | kNoIndexes).rows);
}

} // namespace
