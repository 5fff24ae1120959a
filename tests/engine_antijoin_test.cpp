// LEFT OUTER JOIN ... WHERE <inner column> IS NULL planned over a connection
// to the QX Server emulator: where no matched row can hold NULL in the
// column and nothing else reads the inner table, the join leaves the plan
// and a NOT EXISTS subquery over the inner table takes the conjunct's
// place, read as NOT EXISTS written so is read (the same requests and reply
// bytes, one hash anti-join); elsewhere the outer join stays.
#include "tests/engine_server_fixture.h"
#include "tests/engine_planned.h"
#include "tests/server_log.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/odbc/rcopt_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

struct Planned {
    size_t outerJoins = 0; // in the statement's plan
    size_t notExists = 0;  // NOT EXISTS subqueries
    size_t hashed = 0;     // subqueries answered by a hash join
    std::vector<std::string> rows;
    size_t windows = 0;
    size_t replyBytes = 0;
};

class AntiJoin : public EngineServerFixture {
protected:
    static void SetUpTestSuite() { StartServer("qxanti", QX_SQL_FIXTURE); }
    static void TearDownTestSuite() { StopServer(); }

    Planned Plan(const std::string &sql, uint32_t options = 0)
    {
        Planned out;
        PlannedQuery q(conn_);
        bool ok = q.Plan(sql, {options, 0, 0, false, false});
        rcPlnStmt *stmt = q.Planner();
        if (ok) {
            rcPlnVisit(&out.outerJoins, stmt->plan->root, [](void *ctx, uint8_t kind, PlanNode *n) {
                if (kind == PLN_JOIN && rcPlnIsOuterJoin(n))
                    ++*static_cast<size_t *>(ctx);
                return 1;
            });
            for (const PlanNode *s : stmt->subqueries) {
                out.notExists += s->form == 3 ? 1 : 0;
                out.hashed += s->subJoin != nullptr ? 1 : 0;
            }
        }
        NewLogLines("");
        ok = ok && rcExeOpenQuery(stmt) == 0 && ReadTextRows(stmt, 64, &out.rows);
        if (!ok)
            out.rows = {"ERROR " + FirstMessage(q.Errors())};
        std::sort(out.rows.begin(), out.rows.end());
        const Traffic t = NewTraffic();
        out.replyBytes = t.replyBytes;
        out.windows = t.windows;
        return out;
    }

};

// Which joins leave the plan: the rule's cases and the ones it leaves alone,
// under the default options and with every optimisation off (the rows of
// both the same).
TEST_F(AntiJoin, OnlyJoinsWhoseMatchesAllFailBecomeNotExists)
{
    struct Case {
        std::string sql;
        size_t outerJoins; // left in the plan
        size_t notExists;
    };
    const std::string j = "SELECT d.Title FROM Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id ";
    const std::string chain =
        "SELECT d.Title FROM Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id AND e.Lvl > e.Boss "
        "LEFT OUTER JOIN Proj p ON p.DeptId = d.Id ";
    const Case cases[] = {
        {"SELECT d.Title FROM {oj Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id} "
         "WHERE e.Id IS NULL",
         0, 1},
        {"SELECT d.Title FROM (Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id) "
         "WHERE d.Id > 0 AND (e.Id IS NULL)",
         0, 1},
        // A text column that may be NULL, compared with the outer row's in ON.
        {"SELECT e.Id FROM Emp e LEFT OUTER JOIN Emp b ON b.Nick = e.Nick AND b.Id <> e.Id "
         "WHERE b.Nick IS NULL",
         0, 1},
        {"SELECT p.Code FROM Proj p, Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id "
         "WHERE p.DeptId = d.Id AND e.Id IS NULL",
         0, 1},
        // Chains: the last join, the first, both.
        {"SELECT d.Title FROM Dept d LEFT OUTER JOIN Proj p ON p.DeptId = d.Id "
         "LEFT OUTER JOIN Emp e ON e.Dept = d.Id WHERE e.Id IS NULL",
         1, 1},
        {chain + "WHERE e.Id IS NULL", 1, 1},
        {chain + "WHERE e.Id IS NULL AND p.DeptId IS NULL", 0, 2},
        // The inner table read elsewhere.
        {"SELECT d.Title, e.Id FROM Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id "
         "WHERE e.Id IS NULL",
         1, 0},
        {j + "WHERE e.Id IS NULL ORDER BY e.Name", 1, 0},
        {"SELECT d.Title, COUNT(e.Name) FROM Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id "
         "WHERE e.Id IS NULL GROUP BY d.Title",
         1, 0},
        {"SELECT * FROM Dept d LEFT OUTER JOIN Emp e ON e.Dept = d.Id WHERE e.Id IS NULL", 1, 0},
        {j + "WHERE e.Id IS NULL AND e.Lvl < 5", 1, 0},
        {j + "WHERE e.Id IS NULL OR e.Salary > 4500", 1, 0},
        {j + "LEFT OUTER JOIN Proj p ON p.Lead = e.Id WHERE e.Id IS NULL", 2, 0},
        // A column a matched row may hold NULL in, and IS NOT NULL.
        {j + "WHERE e.Note IS NULL", 1, 0},
        {j + "WHERE e.Id IS NOT NULL", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Planned p = Plan(c.sql);
        EXPECT_EQ(p.outerJoins, c.outerJoins);
        EXPECT_EQ(p.notExists, c.notExists);
        for (const std::string &r : p.rows)
            EXPECT_NE(r.rfind("ERROR", 0), 0u) << r;
        Planned off = Plan(c.sql, RC_OPT_NOINDEXES | RC_OPT_NOFILTOPT | RC_OPT_NOJOINOPT |
                                      RC_OPT_NOOPTSORT | RC_OPT_NOHASHOPT);
        EXPECT_EQ(off.outerJoins, c.outerJoins);
        EXPECT_EQ(off.notExists, c.notExists);
        EXPECT_EQ(off.rows, p.rows);
    }
}

// Every outer row of Big against Big's G (0 to 6): the outer join that
// keeps the unmatched rows reads the inner table as NOT EXISTS does, once
// into a hash table, reading no inner column the WHERE clause tested.
TEST_F(AntiJoin, TheOuterJoinReadsWhatNotExistsReads)
{
    Planned join = Plan("SELECT COUNT(*) FROM Big a LEFT OUTER JOIN Big b ON b.G = a.N "
                        "WHERE b.N IS NULL");
    Planned sub = Plan("SELECT COUNT(*) FROM Big a WHERE NOT EXISTS "
                       "(SELECT * FROM Big b WHERE b.G = a.N)");
    EXPECT_EQ(join.rows, std::vector<std::string>{"294"});
    EXPECT_EQ(sub.rows, join.rows);
    EXPECT_EQ(join.outerJoins, 0u);
    EXPECT_EQ(join.hashed, 1u);
    EXPECT_EQ(join.windows, sub.windows);
    EXPECT_EQ(join.replyBytes, sub.replyBytes);
}

} // namespace
