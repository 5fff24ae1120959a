// Push-down against the QX Server emulator: which conditions a table's
// filter takes and which stay with the engine, the searches the server is
// sent (one per query block: each SELECT of a UNION, each subquery), the
// rows (always those of NoFiltOpt), parameters bound at each open, MIN and
// MAX by index seeks and the join offer.
#include "tests/engine_server_fixture.h"
#include "tests/engine_planned.h"
#include "tests/server_log.h"
#include "driver/core/rcerror.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/plan/rcengopt.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnbuild.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcodbc_impl.h"
#include "driver/odbc/rcstmt_source.h"
#include "driver/odbc/rctxn.h"
#include "driver/Sources/drm_session.h"
#include "driver/engine/tam/tam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr uint32_t kFilterMask = 0x1201ff; // what the data module reports
constexpr uint32_t kNoFiltOpt = 0x800;
constexpr uint32_t kNoIndexes = 0x4000;

// A parameter value for a run: an integer, a double or a text.
struct Value {
    int16_t type;
    int32_t i = 0;
    double d = 0;
    std::string text;
};
Value Int(int32_t v) { return {SQL_INTEGER, v, 0, ""}; }
Value Dbl(double v) { return {SQL_DOUBLE, 0, v, ""}; }
Value Txt(std::string v) { return {SQL_VARCHAR, 0, 0, std::move(v)}; }

// The binding SQLBindParameter makes of a value (which must outlive it): a
// text is bound with its marker's type, to be converted to it.
rcPrmBinding BindingOf(const Value &v)
{
    if (v.type == SQL_INTEGER)
        return IntBinding(v.i);
    if (v.type == SQL_DOUBLE)
        return DoubleBinding(v.d);
    return TextBinding(v.text, 0);
}

// Parameter ids differ from run to run: "?<id>" reads "?".
std::string WithoutIds(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '?')
            while (i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9')
                ++i;
    }
    return out;
}

struct Result {
    std::vector<std::string> rows; // sorted; "ERROR ..." on failure
    std::string filter;            // "Items: c1 = 3; Kinds: ..." with "part" marks
    std::string access;            // how the tables are read
    std::string subqueries;        // per subquery: M when its set functions seek, else -
    bool joinOffered = false;
    int32_t joinAnswer = 0;
};

// What the runs since the last look sent the server: their searches
// (sorted, from "search table") and the bytes of every reply.
class PushDown : public EngineServerFixture {
protected:
    static void SetUpTestSuite() { StartServer("qxpush", QX_PUSH_FIXTURE); }
    static void TearDownTestSuite() { StopServer(); }

    // Plans and runs a query (opened once per parameter set).
    Result Run(const std::string &sql, uint32_t options = 0,
               std::vector<std::vector<Value>> runs = {{}}, uint32_t joinMask = 0)
    {
        Result result;
        PlannedQuery q(conn_);
        bool ok = q.Plan(sql, {options, kFilterMask, joinMask, true});
        rcPlnStmt *stmt = q.Planner();
        if (ok && stmt->pushDown != nullptr) {
            for (const rcPlnPushedTable &t : stmt->pushDown->tables) {
                if (!result.filter.empty())
                    result.filter += "; ";
                result.filter +=
                    t.table->table->name + ": " +
                    rcFltTreeText(t.filter.data(), t.data.empty() ? nullptr : t.data.data());
                if (t.partial)
                    result.filter += " (part)";
            }
            result.filter = WithoutIds(result.filter);
            result.joinOffered = stmt->pushDown->joinOffered;
            result.joinAnswer = stmt->pushDown->joinAnswer;
        }
        if (ok)
            rcPlnVisit(&result.access, stmt->plan->root, [](void *ctx, uint8_t kind, PlanNode *n) {
                auto *out = static_cast<std::string *>(ctx);
                if (kind == PLN_TABLE)
                    *out += n->access == PLN_ACCESS_INDEX ? "I" : "S";
                if (kind == PLN_SETFUNC && n->index != nullptr)
                    *out += "M";
                if (kind == PLN_TEMPTABLE)
                    *out += "T";
                return 1;
            });
        for (const PlanNode *sub : ok ? stmt->subqueries : std::vector<PlanNode *>{}) {
            const PlanNode *agg = sub->subPlan != nullptr ? sub->subPlan->aggregate : nullptr;
            const bool seeks = agg != nullptr && agg->first != nullptr &&
                               agg->first->kind == PLN_SETFUNC && agg->first->index != nullptr;
            result.subqueries += seeks ? "M" : "-";
        }
        for (size_t r = 0; ok && r < runs.size(); ++r) {
            std::vector<rcPrmBinding> values;
            for (const Value &v : runs[r])
                values.push_back(BindingOf(v));
            result.rows.clear();
            ok = q.Bind(values) && rcExeOpenQuery(stmt) == 0 &&
                 ReadTextRows(stmt, 400, &result.rows);
            if (r + 1 < runs.size())
                std::sort(result.rows.begin(), result.rows.end());
        }
        if (!ok)
            result.rows = {"ERROR " + FirstMessage(q.Errors())};
        std::sort(result.rows.begin(), result.rows.end());
        return result;
    }

};

// Items: c1 Id, c2 Name, c3 Qty (SMALLINT), c4 Price (DOUBLE), c5 Born
// (DATE), c6 At (TIME), c7 Ok (BIT), c8 Note (LONGVARCHAR).
TEST_F(PushDown, WhichConditionsArePushedAndWhichStay)
{
    struct Case {
        const char *where;
        const char *filter; // "" when the table's filter is not pushed
    };
    const std::string longText(300, 'x');
    const std::string longLiteral = "Name = '" + longText + "'";
    const Case cases[] = {
        {"Id = 3", "c1 = 3"},
        {"3 < Id", "3 < c1"},
        {"Id = -3", "c1 = -3"},
        {"Qty = 1.5", ""},           // no SMALLINT is 1.5
        {"Qty < 2.0", "c3 < 2"},     // exactly 2
        {"Qty = 70000", ""},         // beyond SMALLINT
        {"Price > 1.5", "c4 > 1.5"}, // exactly a double
        {"Price = 0.1", ""},         // no double is 0.1
        {"Price >= 2.5E1", "c4 >= 25"},
        {"Ok = 1", "c7 = 1"},
        {"Ok = 2", ""},
        {"Name = 'apple'", "c2 = 'apple'"},
        {"Name = 'apple   '", "c2 = 'apple'"}, // trailing blanks do not count
        {"Name <> 'apple'", ""},               // the data module compares text with = only
        {"Name < 'b'", ""},                    // the server orders text otherwise
        {longLiteral.c_str(), ""},
        {"Name = 'it''s'", "c2 = 'it's'"},
        {"Born = {d '2020-01-31'}", "c5 = 2020-01-31"},
        {"Born > '2020-01-01'", "c5 > 2020-01-01"},
        {"Born = {ts '2020-01-31 00:00:00'}", "c5 = 2020-01-31"},
        // Date ranges, both bounds and each alone; the data module keeps
        // the empty date (NULL) out of < and <=.
        {"Born <= {d '2020-01-31'}", "c5 <= 2020-01-31"},
        {"Born < '2020-01-31'", "c5 < 2020-01-31"},
        {"Born BETWEEN {d '2019-01-01'} AND {d '2020-12-31'}",
         "(c5 >= 2019-01-01 AND c5 <= 2020-12-31)"},
        {"Born NOT BETWEEN {d '2019-01-01'} AND {d '2020-12-31'}",
         "(c5 < 2019-01-01 OR c5 > 2020-12-31)"},
        {"Born <> {d '2020-01-31'}", ""}, // the empty date is not NULL to the server
        // A timestamp with a time of day bounds the day before or after it.
        {"Born < {ts '2020-01-31 10:00:00'}", "c5 <= 2020-01-31"},
        {"Born >= {ts '2020-01-31 10:00:00'}", "c5 > 2020-01-31"},
        {"{ts '2020-01-31 10:00:00'} > Born", "2020-01-31 >= c5"},
        {"Born BETWEEN {ts '2019-12-01 00:00:00'} AND {ts '2020-01-31 23:59:59'}",
         "(c5 >= 2019-12-01 AND c5 <= 2020-01-31)"},
        {"Born = {ts '2020-01-31 10:00:00'}", ""},
        {"At >= {t '08:30:00'}", "c6 >= 08:30:00"},
        {"Note = 'red'", ""},
        // IS NULL of a text offers the empty text and stays with the
        // engine; IS NOT NULL, which the blank texts would not meet, stays.
        {"Name IS NULL", "c2 IS NULL (part)"},
        {"Name IS NOT NULL", ""},
        {"NOT (Name IS NULL)", ""},
        {"Note IS NULL", ""},
        {"Born IS NULL", ""},
        {"Id = 3 AND Name IS NULL", "(c2 IS NULL AND c1 = 3) (part)"},
        {"Id = 3 OR Name IS NULL", ""},
        // LIKE offers its fixed ASCII prefix and stays with the engine.
        {"Name LIKE 'a%'", "c2 LIKE 'a%' (part)"},
        {"Name LIKE 'ban%'", "c2 LIKE 'ban%' (part)"},
        {"Name LIKE 'ap_le%'", "c2 LIKE 'ap%' (part)"},
        {"Name LIKE 'it''s%'", "c2 LIKE 'it's%' (part)"},
        {"Name LIKE 'a\\%b%'", "c2 LIKE 'a%' (part)"},
        {"Name LIKE 'apple'", "c2 LIKE 'apple%' (part)"},
        {"Name LIKE 'a  %'", "c2 LIKE 'a%' (part)"},
        {"Name LIKE 'ab\xe9%'", "c2 LIKE 'ab%' (part)"},
        {"Name LIKE '\xe9%'", ""},
        {"Name LIKE '%a'", ""},
        {"Name LIKE '_a%'", ""},
        {"Name LIKE ' %'", ""},
        {"Name LIKE ?", ""},
        {"Name LIKE 'a!%%' {escape '!'}", "c2 LIKE 'a%' (part)"}, // written as 'a\\%%'
        {"Name NOT LIKE 'a%'", ""},
        {"NOT (Name LIKE 'a%')", ""},
        {"Note LIKE 'r%'", ""},
        {"Id = Qty", ""},
        {"Id + 1 = 4", ""},
        {"NOT (Id = 3)", "c1 <> 3"},
        {"NOT (Id < 3 OR Qty = 5)", "(c1 >= 3 AND c3 <> 5)"},
        {"Id BETWEEN 2 AND 4", "(c1 >= 2 AND c1 <= 4)"},
        {"Id NOT BETWEEN 2 AND 4", "(c1 < 2 OR c1 > 4)"},
        {"Id IN (1, 3, 5)", "((c1 = 1 OR c1 = 3) OR c1 = 5)"},
        {"Id NOT IN (1, 3)", "(c1 <> 1 AND c1 <> 3)"},
        {"Id = 3 AND Name LIKE 'c%'", "(c2 LIKE 'c%' AND c1 = 3) (part)"},
        {"Id = 3 AND Name LIKE '%c'", "c1 = 3 (part)"},
        {"Id = 3 AND Qty = 1.5", "c1 = 3 (part)"},
        {"Id = 3 OR Name LIKE 'c%'", ""},
        {"Id > 1 AND {fn UCASE(Name)} = 'APPLE'", ""}, // a scalar function: nothing
        {"Qty = 5 AND (Id = 1 OR Id = 4)", "((c1 = 1 OR c1 = 4) AND c3 = 5)"},
        {"Name = ? OR Id = 4", "(c2 = ? OR c1 = 4)"},
        {"Name = ? AND Qty > ?", "(c3 > ? AND c2 = ?)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        std::string sql = std::string("SELECT Id FROM Items WHERE ") + c.where;
        Result r = Run(sql, kNoIndexes, {{Txt("apple"), Int(0)}});
        std::string want = *c.filter ? std::string("ITEMS: ") + c.filter : "";
        EXPECT_EQ(r.filter, want);
        Result plain = Run(sql, kNoIndexes | kNoFiltOpt, {{Txt("apple"), Int(0)}});
        EXPECT_EQ(plain.filter, "");
        EXPECT_EQ(r.rows, plain.rows);
        EXPECT_TRUE(r.rows.empty() || r.rows[0].rfind("ERROR", 0) != 0) << r.rows[0];
    }
}

TEST_F(PushDown, TheServerIsSentTheSearch)
{
    NewLogLines("");
    Result r = Run("SELECT Id FROM Items WHERE Qty >= 5 AND Name LIKE '%e%'", kNoIndexes);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1", "4", "5"}));
    EXPECT_EQ(NewLogLines("code=35"),
              (std::vector<std::string>{
                  "request code=35 length=100 -> status=0 reply=4 search table 1: 3>=5"}));
    // Without push-down the table is read whole.
    Run("SELECT Id FROM Items WHERE Qty >= 5 AND Name LIKE '%e%'", kNoIndexes | kNoFiltOpt);
    std::vector<std::string> all = NewLogLines("code=");
    EXPECT_TRUE(std::none_of(all.begin(), all.end(),
                             [](const std::string &l) { return l.find("code=35") != l.npos; }));
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [](const std::string &l) { return l.find("code=17") != l.npos; }));
}

// An OR of groups goes to the server as one search. A union of ranges of
// one field: the ranges in the order of their upper bounds, each "OR lo AND
// hi" (the server joins each line to all before it), so that no AND cuts a
// range written before it. An OR of ANDs: the range of one field that each
// operand holds, or a comparison of each, a search that finds more (the
// engine tests every row). The rows are those the engine finds alone.
TEST_F(PushDown, AnOrOfGroupsIsOneSearch)
{
    const struct {
        const char *where;
        const char *search; // the server's search; "" none
    } cases[] = {
        {"Id BETWEEN 5 AND 6 OR Id BETWEEN 1 AND 2", "1>=1 AND 1<=2 OR 1>=5 AND 1<=6"},
        {"Qty BETWEEN 0 AND 100 OR Qty BETWEEN 5 AND 6 OR Qty = -2",
         "3=-2 OR 3>=5 AND 3<=6 OR 3>=0 AND 3<=100"},
        {"Id = 3 OR Id > 1 AND Id < 3 OR Id >= 6 OR Id BETWEEN 4 AND 4",
         "1>1 AND 1<3 OR 1=3 OR 1>=4 AND 1<=4 OR 1>=6"},
        // (The log shows reals and dates by their type; the order shows in
        // the rows: written in another, the later ANDs would cut them.)
        {"Price BETWEEN 2.5 AND 3 OR Price BETWEEN 0 AND 0.25",
         "4>=(type 1) AND 4<=(type 1) OR 4>=(type 1) AND 4<=(type 1)"},
        {"Born BETWEEN {d '2021-01-01'} AND {d '2021-12-31'} OR "
         "Born BETWEEN {d '2018-01-01'} AND {d '2018-12-31'}",
         "5>=(type 4) AND 5<=(type 4) OR 5>=(type 4) AND 5<=(type 4)"},
        // Ranges of two fields: a bound of each (a search that finds more:
        // the engine tests); a date without a lower bound (its guard line
        // would cut the ranges before it): not pushed; a parameter's bound
        // left out (a wider range).
        {"Id BETWEEN 1 AND 2 OR Qty BETWEEN 5 AND 7", "1>=1 OR 3>=5"},
        {"Born < {d '2019-01-01'} OR Born BETWEEN {d '2021-01-01'} AND {d '2021-12-31'}", ""},
        {"Id BETWEEN ? AND 2 OR Id BETWEEN 5 AND 6", "1<=2 OR 1>=5 AND 1<=6"},
        // ORs of ANDs: the range of one field each operand holds, else an
        // equality of each (a search that finds more: the engine tests).
        {"(Id = 4 AND Qty > 0) OR (Id = 1 AND Qty > 0)", "1=1 OR 1=4"},
        {"(Qty = 5 AND Name = 'apple') OR (Name = 'cherry' AND Qty > 10)", "3=5 OR 2='cherry'"},
        {"(Qty = 5 AND Name = 'apple') OR (Id < 0 AND Qty BETWEEN 10 AND 12)",
         "3=5 OR 3>=10 AND 3<=12"},
        {"(Id > 0 AND Name = 'apple') OR (Name = 'cherry' AND Id > 0)",
         "2='apple' OR 2='cherry'"},
        // (What the engine cannot offer leaves its AND: one group, whole.)
        {"(Id > 3 AND Qty = 5) OR (Name = 'x' AND Qty + 1 = 3)", "1>3 AND 3=5 OR 2='x'"},
        {"(Id = 1 AND Qty > 0) OR Qty + 1 = 3", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const std::string sql = std::string("SELECT Id FROM Items WHERE ") + c.where;
        NewLogLines("");
        Result r = Run(sql, kNoIndexes, {{Int(1)}});
        std::vector<std::string> searches = NewLogLines("code=35");
        if (*c.search) {
            ASSERT_EQ(searches.size(), 1u);
            EXPECT_NE(searches[0].find(std::string("search table 1: ") + c.search),
                      std::string::npos)
                << searches[0];
        } else {
            EXPECT_TRUE(searches.empty()) << searches[0];
        }
        EXPECT_EQ(r.rows, Run(sql, kNoIndexes | kNoFiltOpt, {{Int(1)}}).rows);
    }
}

// A table the data module searches whole is read by its index when the
// conditions name a list of keys of it (an IN list, an OR whose terms each
// hold an equality on the key): one seek a key, where the server would answer the search of an OR by reading
// the table. One key stays one search.
TEST_F(PushDown, AFewKeysAreSoughtOneByOne)
{
    const struct {
        std::string where;
        size_t searches;
    } cases[] = {
        {"Qty IN (5, 12)", 2},
        {"Qty = 5 OR Qty = 7", 2},
        {"Qty IN (5, 12, 7) AND Price > 2", 3},
        {"Qty = 5", 1},
        {"Name = 'apple' OR Name = 'cherry'", 2},
        // Each term's other conditions stay the filter's.
        {"(Qty = 5 AND Price > 1) OR (Qty = 12 AND Price > 2) OR (Qty = 7 AND Price > 9)", 3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const std::string sql = "SELECT Id FROM Items WHERE " + c.where;
        NewLogLines("");
        Result r = Run(sql);
        EXPECT_EQ(NewLogLines("code=35").size(), c.searches);
        EXPECT_EQ(r.rows, Run(sql, kNoFiltOpt).rows);
        EXPECT_FALSE(r.rows.empty());
    }
}

TEST_F(PushDown, APointQueryIsOneSeek)
{
    for (uint32_t options : {0u, kNoIndexes}) {
        SCOPED_TRACE(options);
        NewLogLines("");
        Result r = Run("SELECT * FROM Items WHERE Id = 4", options);
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].substr(0, 9), "4|cherry|");
        std::vector<std::string> all = NewLogLines("code=");
        std::vector<std::string> searches, scans;
        for (const std::string &l : all) {
            if (l.find("code=35") != l.npos)
                searches.push_back(l.substr(l.find("search")));
            if (l.find("code=17") != l.npos)
                scans.push_back(l);
        }
        EXPECT_EQ(searches, (std::vector<std::string>{"search table 1: 1=4"}));
        EXPECT_TRUE(scans.empty());
    }
}

TEST_F(PushDown, ParametersAreSentAtEveryOpen)
{
    // Each open sends the current values; the rows follow them.
    Result r =
        Run("SELECT Id FROM Items WHERE Qty > ?", kNoIndexes, {{Int(6)}, {Int(0)}, {Int(100)}});
    EXPECT_EQ(r.filter, "ITEMS: c3 > ?");
    EXPECT_TRUE(r.rows.empty()); // the last run
    NewLogLines("");
    r = Run("SELECT Id FROM Items WHERE Qty > ?", kNoIndexes, {{Int(6)}, {Int(0)}});
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1", "4", "5", "6"}));
    std::vector<std::string> searches = NewLogLines("code=35");
    EXPECT_EQ(searches.size(), 2u);

    struct Case {
        const char *where;
        Value value;
    };
    // Values of another type or out of the column's range: each execution
    // converts them to the marker's type (or refuses them) before the
    // filter is sent; the rows stay those of the engine.
    const Case cases[] = {
        {"Qty > ?", Dbl(1.5)},
        {"Qty = ?", Dbl(5)},
        {"Qty = ?", Int(70000)},
        {"Price = ?", Dbl(0.1)},
        {"Name = ?", Txt("apple")},
        {"Name = ?", Txt(std::string(2000, 'a'))},
        {"Name <> ?", Txt("BANANA  ")},
        {"Born = ?", Txt("2020-01-31")},
        {"Born = ?", Txt("2020-01-31 10:00:00")},
        {"Qty = ?", Txt("5")},
        {"Qty = ?", Txt("5.5")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where + std::string(" ") + c.value.text + std::to_string(c.value.d));
        std::string sql = std::string("SELECT Id FROM Items WHERE ") + c.where;
        Result pushed = Run(sql, kNoIndexes, {{c.value}});
        Result plain = Run(sql, kNoIndexes | kNoFiltOpt, {{c.value}});
        EXPECT_EQ(pushed.rows, plain.rows);
    }
}

// This data module has no join operation: DrmSetJoin answers -1001, which
// leaves the engine's own joins as a decline (-2002) does.
TEST_F(PushDown, JoinsGetAFilterPerTableAndAreOfferedAndLeftToTheEngine)
{
    const char *sql = "SELECT Items.Id, Label FROM Items, Kinds WHERE Items.Id = Kinds.Id AND "
                      "Kinds.Id > 1 AND Items.Qty >= 0";
    Result r = Run(sql, kNoIndexes, {{}}, 0x1);
    EXPECT_EQ(r.filter, "ITEMS: c3 >= 0; KINDS: c1 > 1");
    EXPECT_TRUE(r.joinOffered);
    EXPECT_EQ(r.joinAnswer, PLN_DRM_NOT_IMPLEMENTED);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"4|four"}));
    Result plain = Run(sql, kNoIndexes | kNoFiltOpt);
    EXPECT_FALSE(plain.joinOffered);
    EXPECT_EQ(plain.rows, r.rows);

    // Never offered: a join under OR, a comparison other than =, a subquery.
    for (const char *q : {"SELECT Items.Id FROM Items, Kinds WHERE Items.Id = Kinds.Id OR "
                          "Items.Qty = 1",
                          "SELECT Items.Id FROM Items, Kinds WHERE Items.Id > Kinds.Id",
                          "SELECT Id FROM Items WHERE Id IN (SELECT Id FROM Kinds)"}) {
        SCOPED_TRACE(q);
        EXPECT_FALSE(Run(q, 0, {{}}, 0x3).joinOffered);
    }
    // An outer join's ON equality is offered (with mask bit 2 only).
    const char *oj = "SELECT Kinds.Id, Items.Name FROM {oj Kinds LEFT OUTER JOIN Items ON "
                     "Kinds.Id = Items.Id} WHERE Kinds.Id > 1";
    r = Run(oj, kNoIndexes, {{}}, 0x2);
    EXPECT_TRUE(r.joinOffered);
    EXPECT_EQ(r.filter, "KINDS: c1 > 1");
    EXPECT_EQ(r.rows, (std::vector<std::string>{"4|cherry", "9|NULL"}));
    EXPECT_FALSE(Run(oj, kNoIndexes, {{}}, 0x1).joinOffered);
}

TEST_F(PushDown, MinAndMaxByIndexSeekOnce)
{
    struct Case {
        const char *sql;
        std::vector<std::string> rows;
        const char *access; // M: a set function answered by a seek
    };
    const Case cases[] = {
        {"SELECT MIN(Id), MAX(Id) FROM Items", {"1|6"}, "MMS"},
        {"SELECT MIN(Qty), MAX(Qty) FROM Items", {"-2|12"}, "MMS"},
        {"SELECT MAX(Price), MIN(Price) FROM Items", {"100|0.1"}, "MMS"},
        // The empty date is NULL: MIN steps over it.
        {"SELECT MIN(Born), MAX(Born) FROM Items", {"2018-03-03|2021-06-15"}, "MMS"},
        {"SELECT MIN(N), MAX(D) FROM Empty", {"NULL|NULL"}, "MMS"},
        // Text is ordered by the driver's collation: no seek.
        {"SELECT MIN(Name), MAX(Name) FROM Items", {"_under|cherry"}, "S"},
        // (The data module's search reads a table whose filter it takes.)
        {"SELECT MIN(Id) FROM Items WHERE Qty > 0", {"1"}, "S"},
        // COUNT(*) beside them is the table's count of records; a count of
        // a column's values reads the rows.
        {"SELECT MIN(Id), COUNT(*) FROM Items", {"1|6"}, "MS"},
        {"SELECT COUNT(*), MIN(Born), MAX(Born) FROM Items", {"6|2018-03-03|2021-06-15"}, "MMS"},
        {"SELECT COUNT(*), MAX(D) FROM Empty", {"0|NULL"}, "MS"},
        {"SELECT COUNT(Born), MAX(Born) FROM Items", {"5|2021-06-15"}, "S"},
        {"SELECT COUNT(*) FROM Items", {"6"}, "S"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        NewLogLines("");
        Result r = Run(c.sql);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.access.substr(r.access.size() - std::string(c.access).size()), c.access);
        EXPECT_EQ(Run(c.sql, kNoIndexes).rows, c.rows);
    }
    // A seek reads one window; the server's set functions, where they
    // answer (numbers), none.
    for (const char *sql : {"SELECT MAX(Born) FROM Items", "SELECT MAX(Id) FROM Items"}) {
        SCOPED_TRACE(sql);
        NewLogLines("");
        Run(sql);
        std::vector<std::string> all = NewLogLines("code=");
        auto count = [&](const char *code) {
            return std::count_if(all.begin(), all.end(),
                                 [&](const std::string &l) { return l.find(code) != l.npos; });
        };
        const bool number = std::string(sql).find("Id") != std::string::npos;
        EXPECT_EQ(count("code=91 "), number ? 0 : 1);
        EXPECT_EQ(count("code=106 "), number ? 1 : 0);
    }
}

// A comparison with an uncorrelated MIN or MAX subquery of an indexed date
// (which the server's set functions do not answer) seeks the subquery's
// value in the index, where it read every row of the table; the outer table
// is then searched by that value. Numbers stay with the server's set
// functions (one request); a WHERE or a correlation keeps the rows read.
// Items: c5 Born (indexed, one NULL); Empty: D.
TEST_F(PushDown, MinOrMaxSubqueryOfADateSeeksItsIndex)
{
    struct Case {
        const char *sql;
        std::vector<std::string> rows;
        const char *subqueries; // M: a seek answers it
        const char *search;     // Items searched by the value (a date's is not shown); none
    };
    const Case cases[] = {
        {"SELECT Id FROM Items WHERE Born = (SELECT MAX(Born) FROM Items)",
         {"4"},
         "M",
         "search table 1: 5=(type 4)"},
        {"SELECT Id FROM Items WHERE Born = (SELECT MIN(Born) FROM Items)",
         {"6"},
         "M",
         "search table 1: 5=(type 4)"},
        {"SELECT Id FROM Items WHERE Born < (SELECT MAX(Born) FROM Items)",
         {"1", "2", "5", "6"},
         "M",
         "search table 1: 5<(type 4) AND 5>(type 4)"},
        // NULL: nothing is searched.
        {"SELECT Id FROM Items WHERE Born > (SELECT MIN(D) FROM Empty)", {}, "M", nullptr},
        {"SELECT Id FROM Items WHERE Id = (SELECT MAX(Id) FROM Items)",
         {"6"},
         "-",
         "search table 1: 1=6"},
        {"SELECT Id FROM Items WHERE Born = (SELECT MAX(Born) FROM Items WHERE Qty < 6)",
         {"1", "5"},
         "-",
         "search table 1: 5=(type 4)"},
        {"SELECT Id FROM Items i WHERE Born = (SELECT MAX(Born) FROM Items j WHERE j.Qty = "
         "i.Qty)",
         {"1", "2", "4", "5", "6"},
         "-",
         nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        NewTraffic();
        Result r = Run(c.sql);
        Traffic t = NewTraffic();
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(r.subqueries, c.subqueries);
        std::vector<std::string> byBornOrId;
        for (const std::string &l : t.searches)
            if (l.rfind("search table 1: 5", 0) == 0 || l.rfind("search table 1: 1", 0) == 0)
                byBornOrId.push_back(l);
        EXPECT_EQ(byBornOrId, c.search != nullptr ? std::vector<std::string>{c.search}
                                                  : std::vector<std::string>{});
        EXPECT_EQ(Run(c.sql, kNoIndexes).rows, c.rows);
        EXPECT_EQ(Run(c.sql, kNoIndexes | kNoFiltOpt).rows, c.rows);
    }
}

// MIN of a date reads the index's order from its start and steps over the
// NULL keys (the empty date) that lead it, where a search for the keys
// above the empty date cost the server a walk of every key. NULL keys that
// fill many windows are read in windows that grow, not row by row. Empty
// (N, D indexed) gets its rows here and loses them at the end.
TEST_F(PushDown, MinOfADateStepsOverNullKeysWithoutASearch)
{
    auto minOfD = [this](const char *value, size_t searches, size_t mostWindows) {
        SCOPED_TRACE(value);
        NewTraffic();
        Result r = Run("SELECT MIN(D), MAX(D) FROM Empty");
        Traffic t = NewTraffic();
        EXPECT_EQ(r.access, "MMS");
        ASSERT_EQ(r.rows.size(), 1u);
        EXPECT_EQ(r.rows[0].substr(0, r.rows[0].find('|')), value);
        EXPECT_EQ(t.searches.size(), searches) << ::testing::PrintToString(t.searches);
        EXPECT_LE(t.windows, mostWindows);
        EXPECT_EQ(Run("SELECT MIN(D), MAX(D) FROM Empty", kNoIndexes).rows, r.rows);
    };
    SQLHSTMT changer = nullptr;
    ASSERT_EQ(SQLAllocStmtImpl(conn_, &changer), SQL_SUCCESS);
    auto change = [changer](const std::string &sql) {
        auto *s = static_cast<rcStmtHandle *>(changer);
        EXPECT_EQ(SQLExecDirectImpl(s, reinterpret_cast<const SQLCHAR *>(sql.c_str()), SQL_NTS),
                  SQL_SUCCESS)
            << sql;
        SQLFreeStmtImpl(s, SQL_CLOSE);
    };
    change("INSERT INTO Empty (N) VALUES (1)");
    minOfD("NULL", 0, 2); // a key NULL: MAX sees every key is
    change("INSERT INTO Empty (N, D) VALUES (2, {d '2001-02-03'})");
    change("INSERT INTO Empty (N, D) VALUES (3, {d '1999-12-31'})");
    minOfD("1999-12-31", 0, 2); // one window each
    // 4,094 NULL keys: MIN's windows of 100, 200, ... 1,600 rows, MAX's one.
    for (int n = 4; n < 4096; n *= 2)
        change("INSERT INTO Empty (N) SELECT N + " + std::to_string(n) + " FROM Empty");
    minOfD("1999-12-31", 0, 6);
    change("DELETE FROM Empty");
    minOfD("NULL", 0, 2);
    SQLFreeStmtImpl(static_cast<rcStmtHandle *>(changer), SQL_DROP);
}

// ORDER BY is answered by an index (the server sorts the selection on the
// index's field) only for keys whose order is exact; text keys are sorted by
// the driver's collation above the scan, so that the order does not depend
// on the plan. (A LIKE prefix still reads its range through the index.) A
// table whose whole filter the data module took is read by its search and
// sorted above it: by the server (request 36) when the key is a number or a
// date, whose order is exact too, by the driver for text.
TEST_F(PushDown, OnlyExactKeysAreOrderedByTheServer)
{
    struct Case {
        const char *sql;
        const char *access; // T: a sort above the table, I/S: index or scan
        bool serverSorts;   // request 36 sent
    };
    const Case cases[] = {
        {"SELECT Id FROM Items ORDER BY Id", "I", true},
        {"SELECT Id FROM Items WHERE Qty > 0 ORDER BY Qty", "TS", true},
        {"SELECT Id FROM Items WHERE Qty > 0 AND Name LIKE '%' ORDER BY Qty", "I", true},
        {"SELECT Id, Name FROM Items ORDER BY Price", "I", true},
        {"SELECT Id FROM Items WHERE Born > {d '2000-01-01'} ORDER BY Born", "TS", true},
        {"SELECT Id FROM Items ORDER BY Name", "TS", false},
        {"SELECT Name FROM Items ORDER BY 1", "TS", false},
        {"SELECT Id FROM Items WHERE Name > 'b' ORDER BY Name", "TS", false},
        {"SELECT Id FROM Items WHERE Name LIKE 'b%' ORDER BY Name", "TI", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        NewLogLines("");
        Result r = Run(c.sql);
        EXPECT_EQ(!NewLogLines("code=36").empty(), c.serverSorts);
        EXPECT_EQ(r.access, c.access);
        EXPECT_EQ(Run(c.sql, kNoIndexes).rows, r.rows);
    }
}

// An UPDATE's and a DELETE's search goes to the data module as the same
// query's does, whatever engine option 1011 says (stored, no longer read);
// NoFiltOpt keeps it with the engine for all three. Option 1010 is a stored
// word; other options change nothing.
TEST_F(PushDown, UpdatesAndDeletesPushTheirFilterAsAQueryDoes)
{
    const std::string update = "UPDATE Items SET Name = 'x' WHERE Qty = 5";
    const std::string remove = "DELETE FROM Items WHERE Qty = 5";
    const std::string query = "SELECT Id FROM Items WHERE Qty = 5";
    const uint32_t on = 1, off = 0, word = 0x1234;
    for (const uint32_t *option : {&off, &on}) {
        SCOPED_TRACE(*option);
        EXPECT_EQ(rcDrsSetEngineOption(RC_ENGOPT_PUSHDOWN_UPDATE, option), 0);
        for (const std::string *sql : {&query, &update, &remove}) {
            SCOPED_TRACE(*sql);
            EXPECT_EQ(Run(*sql, kNoIndexes, {}).filter, "ITEMS: c3 = 5");
            EXPECT_EQ(Run(*sql, kNoIndexes | kNoFiltOpt, {}).filter, "");
        }
    }
    EXPECT_EQ(rcDrsSetEngineOption(RC_ENGOPT_PUSHDOWN_UPDATE, &off), 0);

    EXPECT_EQ(rcDrsSetEngineOption(RC_ENGOPT_DECIMAL_TEXT, &word), 0);
    EXPECT_EQ(rcDrsEngineOption(RC_ENGOPT_DECIMAL_TEXT), 0x1234u);
    EXPECT_EQ(rcDrsSetEngineOption(RC_ENGOPT_DECIMAL_TEXT, nullptr), 0);
    EXPECT_EQ(rcDrsEngineOption(RC_ENGOPT_DECIMAL_TEXT), 0x1234u);
    EXPECT_EQ(rcDrsSetEngineOption(1012, &on), 0);
    EXPECT_EQ(rcDrsEngineOption(1012), 0u);
    EXPECT_EQ(rcDrsSetEngineOption(RC_ENGOPT_DECIMAL_TEXT, &off), 0);
}

} // namespace

namespace {

// A statement's pushed-down parameters hold records in the data-module
// session while it lives; resetting or dropping it gives them back, so that
// preparing over and over keeps their number where it was.
TEST_F(PushDown, ParameterRecordsGoWithTheirStatement)
{
    VDRMSession *drm = DrmDriver().oGetSession(conn_->session->drmSession);
    const size_t before = drm->params.size();
    {
        // While the statement lives, its parameter has its record.
        auto q = std::make_unique<PlannedQuery>(conn_);
        ASSERT_TRUE(q->Plan("SELECT Id FROM Items WHERE Qty > ?", {kNoIndexes, kFilterMask}))
            << FirstMessage(q->Errors());
        rcPlnStmt *stmt = q->Planner();
        const int32_t three = 3;
        ASSERT_TRUE(q->Bind({IntBinding(three)})) << FirstMessage(q->Errors());
        ASSERT_EQ(rcExeOpenQuery(stmt), 0);
        EXPECT_EQ(drm->params.size(), before + 1);
        // Built again (a statement prepared anew), it does not keep the old one.
        rcExeCloseQuery(stmt);
        ASSERT_EQ(rcFltPushDownAll(stmt), 0);
        ASSERT_EQ(rcExeOpenQuery(stmt), 0);
        EXPECT_EQ(drm->params.size(), before + 1);
        q.reset();
        EXPECT_EQ(drm->params.size(), before);
    }
    for (int k = 0; k < 300; ++k)
        Run("SELECT Id FROM Items WHERE Qty > ? AND Price < ?", kNoIndexes, {{Int(k), Dbl(100)}});
    EXPECT_EQ(drm->params.size(), before);
}

} // namespace

namespace {

// Items: c1 Id, c3 Qty, c7 Ok (table 1); Kinds: c1 Id, c2 Label (table 2).
// Each SELECT of a UNION and each subquery sends its own search, once per
// execution (a correlated subquery too, whatever the number of outer rows);
// conditions that read an outer query's columns stay with the engine (an
// outer bound of a joined key is carried over: k.Id > 1 gives i.Id > 1). The
// rows are those of NoFiltOpt, which sends no search and reads more bytes.
TEST_F(PushDown, EveryQueryBlockSendsItsOwnSearch)
{
    struct Case {
        const char *sql;
        std::vector<std::string> searches;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"SELECT Id FROM Items WHERE Qty = 5 UNION SELECT Id FROM Kinds WHERE Id = 9",
         {"search table 1: 3=5", "search table 2: 1=9"},
         {"1", "9"}},
        {"SELECT Id FROM Items WHERE Ok = 1 AND Qty > 1 UNION ALL SELECT Id FROM Kinds WHERE "
         "Label = 'four' UNION SELECT Id FROM Items WHERE Qty = 12",
         {"search table 1: 3=12", "search table 1: 3>1 | 7=1", "search table 2: 2='four'"},
         {"1", "4", "5"}},
        // The LIKE stays with the engine; the rest is the search.
        {"SELECT Id FROM Items WHERE Qty >= 5 AND Name LIKE '%e%' UNION ALL SELECT Id FROM "
         "Kinds WHERE Label = 'nine'",
         {"search table 1: 3>=5", "search table 2: 2='nine'"},
         {"1", "4", "5", "9"}},
        {"SELECT Label FROM Kinds WHERE Id IN (SELECT Id FROM Items WHERE Qty = 12)",
         {"search table 1: 3=12"},
         {"four"}},
        {"SELECT Label FROM Kinds k WHERE EXISTS (SELECT * FROM Items i WHERE i.Ok = 1 AND "
         "i.Id = k.Id)",
         {"search table 1: 7=1"},
         {"one"}},
        {"SELECT Label FROM Kinds k WHERE k.Id > 1 AND NOT EXISTS (SELECT * FROM Items i "
         "WHERE i.Qty > 10 AND i.Id = k.Id)",
         {"search table 1: 1>1 | 3>10", "search table 2: 1>1"},
         {"nine"}},
        // Under OR with an outer column nothing is the subquery's own.
        {"SELECT Label FROM Kinds k WHERE EXISTS (SELECT * FROM Items i WHERE i.Qty = 12 OR "
         "i.Id = k.Id)",
         {},
         {"four", "nine", "one"}},
        {"SELECT Id FROM Kinds WHERE Id IN (SELECT Id FROM Items WHERE Qty > 1) UNION SELECT "
         "Id FROM Items WHERE Ok = 0",
         {"search table 1: 3>1", "search table 1: 7=0"},
         {"1", "2", "4"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sql);
        Run(c.sql, kNoIndexes | kNoFiltOpt); // the tables described once
        NewTraffic();
        Result pushed = Run(c.sql, kNoIndexes);
        Traffic sent = NewTraffic();
        Result plain = Run(c.sql, kNoIndexes | kNoFiltOpt);
        Traffic whole = NewTraffic();
        EXPECT_EQ(pushed.rows, c.rows);
        EXPECT_EQ(plain.rows, c.rows);
        EXPECT_EQ(sent.searches, c.searches);
        EXPECT_TRUE(whole.searches.empty());
        if (!c.searches.empty()) {
            EXPECT_LT(sent.replyBytes, whole.replyBytes);
        }
    }
}

// Every open sends each block's search again with the parameters' current
// values (the subquery's once per open, not per outer row).
TEST_F(PushDown, ParametersOfEveryBlockAreSentAtEachOpen)
{
    const char *sql = "SELECT Id FROM Items WHERE Qty > ? UNION SELECT Id FROM Kinds k WHERE "
                      "EXISTS (SELECT * FROM Items i WHERE i.Qty = ? AND i.Id = k.Id)";
    NewTraffic();
    Result r = Run(sql, kNoIndexes, {{Int(6), Int(12)}, {Int(10), Int(5)}});
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1", "4"}));
    EXPECT_EQ(r.filter, "ITEMS: c3 > ?; ITEMS: c3 = ?");
    EXPECT_EQ(NewTraffic().searches,
              (std::vector<std::string>{"search table 1: 3=12", "search table 1: 3=5",
                                        "search table 1: 3>10", "search table 1: 3>6"}));
    EXPECT_EQ(Run(sql, kNoIndexes | kNoFiltOpt, {{Int(10), Int(5)}}).rows, r.rows);
    // A NULL value finds nothing in its block; the other block's search stays.
    EXPECT_EQ(Run(sql, kNoIndexes, {{Int(6)}}).rows, (std::vector<std::string>{"4", "5"}));
    EXPECT_EQ(NewTraffic().searches.size(), 2u);
}

} // namespace
