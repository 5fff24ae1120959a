// Which strategy the planner gives an uncorrelated subquery compared with
// values, planned over a connection to the QX Server emulator: the smallest
// or largest value from an index only where the data module seeks first
// and last keys, an equality seek only for few outer rows (with NoHashOpt
// for any number), none for a text column, a condition, grouping, DISTINCT,
// a set function, several tables, other operators or with NoIndexes; the
// rows are those of the kept values without an index.
#include "tests/engine_server_fixture.h"
#include "tests/engine_planned.h"
#include "driver/core/rcerror.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnbuild.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/odbc/rcstmt_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kNoIndexes = 0x4000;

struct Planned {
    std::string strategy; // of the statement's first subquery
    std::vector<std::string> rows;
};

class SubStrategy : public EngineServerFixture {
protected:
    static void SetUpTestSuite() { StartServer("qxsubq", QX_PUSH_FIXTURE); }
    static void TearDownTestSuite() { StopServer(); }

    Planned Plan(const std::string &sql, uint32_t options = 0, bool seekFirstLast = true)
    {
        Planned out;
        PlannedQuery q(conn_);
        bool ok = q.Plan(sql, {options, 0, 0, seekFirstLast});
        rcPlnStmt *stmt = q.Planner();
        ok = ok && !stmt->subqueries.empty();
        if (ok) {
            const rcSubPlanInfo *info = stmt->subqueries.front()->subInfo;
            static const char *const kNames[] = {"none", "smallest", "largest", "equal"};
            out.strategy = info != nullptr ? kNames[info->strategy] : "none";
            ok = rcExeOpenQuery(stmt) == 0;
        }
        int16_t rc = 0;
        while (ok && (rc = rcExeFetch(stmt)) >= 0 && rc != PLN_END) {
            char buf[64] = {};
            int32_t len = 0;
            bool isNull = false;
            ok = rcExeGetColumn(stmt, 0, SQL_C_CHAR, buf, sizeof buf, &len, 0, &isNull) >= 0;
            out.rows.push_back(isNull ? "NULL" : buf);
        }
        if (!ok || rc < 0)
            out.rows = {"ERROR " + FirstMessage(q.Errors())};
        std::sort(out.rows.begin(), out.rows.end());
        return out;
    }
};

// Items: Id (unique), Name (text), Qty, Price, Born indexed; At not.
// Kinds: Id 1, 4, 9.
TEST_F(SubStrategy, OnlyWhereTheIndexGivesTheRows)
{
    struct Case {
        const char *where; // or the whole query
        const char *strategy;
        const char *noHash = nullptr; // with NoHashOpt, when not the same
    };
    const Case cases[] = {
        {"Id > ANY (SELECT Qty FROM Items)", "smallest"},
        {"Id >= ALL (SELECT Qty FROM Items)", "largest"},
        {"Id <= ANY (SELECT Price FROM Items)", "largest"},
        {"Id < ALL (SELECT Id FROM Items)", "smallest"},
        {"{d '2020-01-01'} > ANY (SELECT Born FROM Items)", "smallest"},
        {"Id = 4 AND Id IN (SELECT Qty FROM Items)", "equal"},
        {"Id = 4 AND Id NOT IN (SELECT Qty FROM Items)", "equal"},
        {"Id = 4 AND Id = ANY (SELECT Price FROM Items)", "equal"},
        {"SELECT Id FROM Items WHERE Id = 2 AND Price IN (SELECT Id FROM Kinds)", "equal"},
        // Three outer rows cost more than reading Items once; NoHashOpt
        // seeks wherever it can.
        {"Id IN (SELECT Qty FROM Items)", "none", "equal"},
        {"Id = ANY (SELECT Price FROM Items)", "none", "equal"},
        {"SELECT Id FROM Items WHERE Price IN (SELECT Id FROM Kinds)", "none", "equal"},
        {"Id = 4 AND Label IN (SELECT Name FROM Items)", "none"}, // text
        {"Label > ANY (SELECT Name FROM Items)", "none"},
        {"Id > ANY (SELECT Qty FROM Items WHERE Ok = 1)", "none"},
        {"Id > ANY (SELECT DISTINCT Qty FROM Items)", "none"},
        {"Id > ANY (SELECT MAX(Qty) FROM Items)", "none"},
        {"Id > ANY (SELECT Qty FROM Items GROUP BY Qty)", "none"},
        {"Id > ANY (SELECT i.Qty FROM Items i, Kinds k)", "none"},
        {"Id > ANY (SELECT Qty + 0 FROM Items)", "none"},
        {"{t '09:00:00'} > ANY (SELECT At FROM Items)", "none"}, // no index
        {"Id <> ANY (SELECT Qty FROM Items)", "none"},
        {"Id = ALL (SELECT Qty FROM Items)", "none"},
        {"Id <> ALL (SELECT Qty FROM Items)", "none"},
        {"Id = (SELECT MIN(Qty) FROM Items)", "none"},
        {"Id > ANY (SELECT Qty FROM Items WHERE Items.Id = Kinds.Id)", "none"},
    };
    for (const Case &c : cases) {
        std::string where = c.where;
        std::string sql =
            where.rfind("SELECT", 0) == 0 ? where : "SELECT Id FROM Kinds WHERE " + where;
        SCOPED_TRACE(sql);
        Planned p = Plan(sql);
        EXPECT_EQ(p.strategy, c.strategy);
        EXPECT_TRUE(p.rows.empty() || p.rows[0].rfind("ERROR", 0) != 0) << p.rows[0];
        // No index: the same rows. NoHashOpt: the same rows.
        Planned noIndexes = Plan(sql, kNoIndexes);
        Planned noHash = Plan(sql, PLN_OPT_NOHASHOPT);
        EXPECT_EQ(noIndexes.strategy, "none");
        EXPECT_EQ(noHash.strategy, c.noHash != nullptr ? c.noHash : c.strategy);
        EXPECT_EQ(noIndexes.rows, p.rows);
        EXPECT_EQ(noHash.rows, p.rows);
        // The first and last keys need the data module's seeks to them.
        if (std::string(c.strategy) == "smallest" || std::string(c.strategy) == "largest") {
            EXPECT_EQ(Plan(sql, 0, false).strategy, "none");
        }
    }
}

} // namespace

namespace {

// With NoHashOpt the equality seek goes on for every outer row (Kinds: 1,
// 4, 9), where the cost choice reads Items once: one search of Qty a row.
TEST_F(SubStrategy, NoHashOptSeeksForEveryOuterRow)
{
    const char *sql = "SELECT Id FROM Kinds WHERE Id IN (SELECT Qty FROM Items)";
    auto searches = [] {
        std::vector<std::string> out;
        for (const std::string &l : NewLogLines("search table "))
            out.push_back(l.substr(l.find("search table ")));
        return out;
    };
    NewLogLines("");
    Planned hashed = Plan(sql);
    std::vector<std::string> hashedSearches = searches();
    Planned p = Plan(sql, PLN_OPT_NOHASHOPT);
    EXPECT_EQ(hashed.strategy, "none");
    EXPECT_EQ(p.strategy, "equal");
    EXPECT_TRUE(hashedSearches.empty()) << hashedSearches.front();
    EXPECT_EQ(searches(), (std::vector<std::string>{"search table 1: 3=1", "search table 1: 3=4",
                                                    "search table 1: 3=9"}));
    EXPECT_EQ(p.rows, std::vector<std::string>{"1"});
    EXPECT_EQ(hashed.rows, p.rows);
}

} // namespace
