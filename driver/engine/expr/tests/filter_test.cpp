// Filter programs: (condition, row) -> TRUE, FALSE or UNKNOWN.
#include <gtest/gtest.h>

#include "driver/core/rcmsgid.h"
#include "driver/engine/expr/tests/expr_test_util.h"

using namespace exptest;

namespace {

// Short names for the case tables.
constexpr rcTruth T = RC_TRUE, F = RC_FALSE, U = RC_UNKNOWN;

const char *Name(rcTruth t) { return t == RC_TRUE ? "TRUE" : t == RC_FALSE ? "FALSE" : "UNKNOWN"; }

// One case: the condition text, the row it runs against, and the truth it must give.
struct CondCase {
    const char *cond;
    Row row;
    rcTruth truth;
};

// Parses, compiles and runs once. Text that is not read fails the test and returns UNKNOWN, so the
// caller keeps going.
rcTruth Truth(World &w, const std::string &cond)
{
    const rcParseNode *node = w.ParseCond(cond);
    EXPECT_NE(node, nullptr) << cond << " not read";
    if (!node)
        return U;
    rcFltId f = 0;
    EXPECT_EQ(rcFltCompile(&w.env, node, &f), 0) << cond;
    rcTruth t = U;
    EXPECT_EQ(rcFltRunTruth(&w.env, f, &t), 0) << cond;
    return t;
}

// Each case gets a fresh World, so no program, row or queued message carries over. A right answer
// that queued a message still fails.
void RunCases(const std::vector<CondCase> &cases)
{
    for (const CondCase &c : cases) {
        World w;
        w.row = c.row;
        rcTruth t = Truth(w, c.cond);
        EXPECT_EQ(t, c.truth) << c.cond << " gave " << Name(t);
        EXPECT_EQ(w.TakeMessage(), 0u) << c.cond;
    }
}

TEST(FilterPrograms, ComparisonsOfEveryTypePair)
{
    // Columns missing from a case's row read as NULL: v = c with only v set is UNKNOWN.
    RunCases({
        {"i = 3", {{"i", "3"}}, T},
        {"i <> 3", {{"i", "3"}}, F},
        {"i < s", {{"i", "3"}, {"s", "4"}}, T},
        {"i >= d", {{"i", "3"}, {"d", "3.0"}}, T},
        {"i > d", {{"i", "3"}, {"d", "2.5"}}, T},
        {"i <= 2.5", {{"i", "3"}}, F},
        {"n = 2.5", {{"n", "2.50"}}, T},
        {"n > i", {{"n", "12345678901234567890"}, {"i", "5"}}, T},
        // REAL against DOUBLE in double precision: 0.1f lies above 0.1.
        {"r > d", {{"r", "0.1"}, {"d", "0.1"}}, T},
        {"r = 0.5", {{"r", "0.5"}}, T},
        // Text: case-insensitive Windows-1252, trailing blanks do not count.
        {"'ABC ' = 'ABC'", {}, T},
        {"c = 'ab'", {{"c", "ab        "}}, T},
        {"v = 'ABC'", {{"v", "abc"}}, T},
        {"v < 'b'", {{"v", "Abc"}}, T},
        {"v = '\xc9T\xc9'", {{"v", "\xe9t\xe9"}}, T},
        {"v = 'ete'", {{"v", "\xe9t\xe9"}}, F},
        {"v > c", {{"v", "b"}, {"c", "a"}}, T},
        // Dates and times, text read as a date-time.
        {"dt = {d '2000-01-01'}", {{"dt", "2000-01-01"}}, T},
        {"dt < '2000-02-01'", {{"dt", "2000-01-31"}}, T},
        {"ts > dt", {{"ts", "2000-01-01 00:00:01"}, {"dt", "2000-01-01"}}, T},
        {"ts = dt", {{"ts", "2000-01-01 00:00:00"}, {"dt", "2000-01-01"}}, T},
        {"tm < {t '12:00:00'}", {{"tm", "11:59:59"}}, T},
        {"ts = {ts '2000-01-01 10:00:00.5'}", {{"ts", "2000-01-01 10:00:00.5"}}, T},
        {"i = '3'", {{"i", "3"}}, T},
        {"b = 1", {{"b", "1"}}, T},
        {"b <> s", {{"b", "1"}, {"s", "0"}}, T},
        {"n = 0.1", {{"n", "0.1"}}, T},
        // NULL on either side.
        {"i = 3", {}, U},
        {"3 = i", {}, U},
        {"v = c", {{"v", "x"}}, U},
    });
}

TEST(FilterPrograms, BetweenInLikeAndNullTests)
{
    RunCases({
        {"i BETWEEN 1 AND 3", {{"i", "1"}}, T},
        {"i BETWEEN 1 AND 3", {{"i", "3"}}, T},
        {"i BETWEEN 1 AND 3", {{"i", "4"}}, F},
        {"i NOT BETWEEN 1 AND 3", {{"i", "4"}}, T},
        {"i BETWEEN 1 AND 3", {}, U},
        {"i NOT BETWEEN 1 AND 3", {}, U},
        {"i BETWEEN j AND 3", {{"i", "5"}}, F},
        {"i BETWEEN j AND 3", {{"i", "2"}}, U},
        {"dt BETWEEN '2000-01-01' AND '2000-12-31'", {{"dt", "2000-06-30"}}, T},
        {"i IN (1, 2)", {{"i", "2"}}, T},
        {"i IN (1, 2)", {{"i", "5"}}, F},
        {"i NOT IN (1, 2)", {{"i", "5"}}, T},
        {"i NOT IN (1, 2)", {}, U},
        {"i IN (-1, +2)", {{"i", "-1"}}, T},
        {"v IN ('a', 'B ')", {{"v", "b"}}, T},
        {"v IN (USER, 'x')", {{"v", "ALICE"}}, T},
        {"dt IN ('2000-01-01', {d '2000-01-02'})", {{"dt", "2000-01-02"}}, T},
        {"v LIKE 'a\\_b'", {{"v", "a_b"}}, T},
        {"v LIKE 'a\\_b'", {{"v", "axb"}}, F},
        {"v LIKE 'a_b'", {{"v", "axb"}}, T},
        {"v LIKE '%abc'", {{"v", "xxabc"}}, T},
        {"v LIKE '%abc'", {{"v", "abcx"}}, F},
        {"v LIKE '%'", {{"v", ""}}, T},
        {"v LIKE 'a%%c'", {{"v", "abbc"}}, T},
        {"v LIKE '100\\%'", {{"v", "100%"}}, T},
        {"v LIKE '100\\%'", {{"v", "1000"}}, F},
        {"'abc' LIKE 'A%'", {}, T},
        {"v NOT LIKE 'a%'", {{"v", "abc"}}, F},
        {"v NOT LIKE 'a%'", {{"v", "xbc"}}, T},
        {"v LIKE 'a%'", {}, U},
        {"v NOT LIKE 'a%'", {}, U},
        {"v IS NULL", {}, T},
        {"v IS NULL", {{"v", ""}}, F},
        {"v IS NOT NULL", {{"v", ""}}, T},
        {"i + j IS NULL", {{"i", "1"}}, T},
    });
}

TEST(FilterPrograms, TheNullRowOfAnOuterJoinReadsNothing)
{
    // With nullRow set, every column is NULL without calling Read, even though the row holds
    // matching texts: the IS NULL tests are TRUE, the OR is UNKNOWN and reads stays 0.
    World w;
    w.row = {{"i", "1"}, {"c", "abc"}};
    w.nullRow = 1;
    EXPECT_EQ(Truth(w, "c IS NULL AND i + 1 IS NULL"), RC_TRUE);
    EXPECT_EQ(Truth(w, "i = 1 OR c = 'abc'"), RC_UNKNOWN);
    EXPECT_EQ(w.reads, 0);
    // Cleared, the real row is read again.
    w.nullRow = 0;
    EXPECT_EQ(Truth(w, "i = 1 AND c = 'abc'"), RC_TRUE);
}

TEST(FilterPrograms, InWithNullParametersKeepsScanning)
{
    // The parameter starts NULL. For i = 2 the IN finds no match but does find one NULL member, so
    // it gives UNKNOWN rather than FALSE. Giving the parameter the text 2 turns the same compiled
    // program TRUE.
    World w;
    w.params = {{SQL_INTEGER, std::nullopt}};
    rcFltId f = 0;
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("i IN (?, 1)"), &f), 0);
    rcTruth t;
    w.row = {{"i", "1"}};
    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
    EXPECT_EQ(t, RC_TRUE);
    w.row = {{"i", "2"}};
    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
    EXPECT_EQ(t, RC_UNKNOWN);
    w.params[0].text = "2";
    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
    EXPECT_EQ(t, RC_TRUE);
}

TEST(FilterPrograms, LikeCaseFollowsTheConnection)
{
    World w;
    // The connection's case rule decides LIKE: case-sensitive, 'abc' no longer matches 'A%'.
    w.env.textCaseSensitive = true;
    EXPECT_EQ(Truth(w, "'abc' LIKE 'A%'"), RC_FALSE);
    EXPECT_EQ(Truth(w, "'abc' LIKE 'a%'"), RC_TRUE);
}

// A program keeps each LIKE's pattern prepared between runs: a parameter's
// new pattern, or the connection's case rule changed, must be seen at the
// next run, and two LIKEs of one program keep patterns of their own.
TEST(FilterPrograms, LikePatternPreparedAgainWhenItChanges)
{
    World w;
    w.params = {{SQL_VARCHAR, std::string("%rag%")}};
    rcFltId f = 0;
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("v LIKE ? OR lv LIKE 'x_'"), &f), 0);
    struct Step {
        const char *pattern;
        bool caseSensitive;
        const char *v;
        const char *c;
        rcTruth truth;
    };
    // Step 3: lv = xy matches 'x_', so the OR is TRUE even though v fails. The last two steps show
    // that an empty pattern matches only an empty value.
    const Step steps[] = {
        {"%rag%", false, "FRAGILE", "a", T},
        {"%rag%", false, "fraxile", "a", F},
        {"%rag%", false, "fraxile", "xy", T},
        {"%rag%", true, "FRAGILE", "a", F},
        {"%RAG%", true, "FRAGILE", "a", T},
        {"%RAG", true, "FRAGILE", "a", F},
        {"FRAG%", true, "FRAGILE", "a", T},
        {"FR_G%", false, "frog", "a", T},
        {"FR_G%", false, "frg", "a", F},
        {"", false, "", "XY", T},
        {"", false, "a", "a", F},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.v) + " LIKE " + s.pattern);
        // Pattern, case rule and row all change before each run of the same program f.
        w.params[0].text = s.pattern;
        w.env.textCaseSensitive = s.caseSensitive;
        w.row = {{"v", s.v}, {"lv", s.c}};
        rcTruth t = U;
        ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
        EXPECT_EQ(t, s.truth) << Name(t);
    }
    // A literal pattern is prepared when compiled, and again when the case
    // rule changes.
    w.env.textCaseSensitive = false;
    // f is overwritten with a new program. Under the case-sensitive runs, FRAGILE misses 'Rag' but
    // fRagile matches it.
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("v LIKE '%Rag%'"), &f), 0);
    const std::pair<bool, const char *> runs[] = {
        {false, "FRAGILE"}, {true, "FRAGILE"}, {true, "fRagile"}, {false, "fragile"}};
    const rcTruth expected[] = {T, F, T, T};
    for (size_t i = 0; i < 4; ++i) {
        w.env.textCaseSensitive = runs[i].first;
        w.row = {{"v", runs[i].second}};
        rcTruth t = U;
        ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
        EXPECT_EQ(t, expected[i]) << runs[i].second << " case-sensitive " << runs[i].first;
    }
}

// Three-valued logic over every combination, in both operand orders and
// under NOT, run on the same program row after row.
TEST(FilterPrograms, ThreeValuedLogicOverEveryCombination)
{
    // Indexed by the truth value itself, so atom[a] is a condition whose truth is a. i is never
    // set here, so i = 1 is UNKNOWN.
    const char *atom[] = {"", "1 = 1", "1 = 2", "i = 1"}; // TRUE, FALSE, UNKNOWN (i is NULL)
    // Reference tables: AND is FALSE if either side is FALSE and TRUE only when both are; OR is
    // the mirror image. Every other combination is UNKNOWN.
    auto andOf = [](rcTruth a, rcTruth b) {
        return a == F || b == F ? F : a == T && b == T ? T : U;
    };
    auto orOf = [](rcTruth a, rcTruth b) {
        return a == T || b == T ? T : a == F && b == F ? F : U;
    };
    auto notOf = [](rcTruth a) { return a == T ? F : a == F ? T : U; };
    for (rcTruth a : {T, F, U}) {
        for (rcTruth b : {T, F, U}) {
            std::string x = atom[a], y = atom[b];
            // NOT x AND y expects andOf(notOf(a), b), so NOT binds tighter than AND.
            struct {
                std::string cond;
                rcTruth want;
            } cases[] = {
                {x + " AND " + y, andOf(a, b)},
                {x + " OR " + y, orOf(a, b)},
                {"NOT (" + x + " AND " + y + ")", notOf(andOf(a, b))},
                {"NOT (" + x + " OR " + y + ")", notOf(orOf(a, b))},
                {"NOT " + x + " AND " + y, andOf(notOf(a), b)},
                {"(" + x + " OR " + y + ") AND (" + y + " OR " + x + ")",
                 andOf(orOf(a, b), orOf(b, a))},
                {"NOT (" + x + " AND (" + y + " OR " + x + "))", notOf(andOf(a, orOf(b, a)))},
            };
            for (const auto &c : cases) {
                World w;
                rcFltId f = 0;
                ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond(c.cond), &f), 0) << c.cond;
                // Three runs of one compiled program must agree.
                for (int run = 0; run < 3; ++run) { // the same answer on later rows
                    rcTruth t;
                    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0) << c.cond;
                    EXPECT_EQ(t, c.want) << c.cond << " run " << run << " gave " << Name(t);
                }
            }
        }
    }
}

TEST(FilterPrograms, ConditionsShortCircuitFromTheFirstRow)
{
    // Each guard decides before i / j runs with j = 0, so no division error is queued; RunCases
    // would catch one.
    RunCases({
        {"j <> 0 AND i / j > 1", {{"i", "5"}, {"j", "0"}}, F},
        {"j = 0 OR i / j > 1", {{"i", "5"}, {"j", "0"}}, T},
        {"NOT (j <> 0 AND i / j > 1)", {{"i", "5"}, {"j", "0"}}, T},
        {"j <> 0 AND i / j > 1", {{"i", "5"}, {"j", "2"}}, T},
    });
    // The right side is not even read when the left side decides.
    World w;
    w.row = {{"i", "1"}, {"v", "x"}};
    rcFltId f = 0;
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("i = 2 AND v = 'x'"), &f), 0);
    int passed = 1;
    // rcFltRun reports a pass flag. reads of 1 shows that only i was read and v never was.
    ASSERT_EQ(rcFltRun(&w.env, f, &passed), 0);
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(w.reads, 1);
}

TEST(FilterPrograms, AnEvaluationErrorFailsTheRunWithThePredicateText)
{
    World w;
    w.row = {{"i", "5"}, {"j", "0"}};
    rcFltId f = 0;
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("i / j > 1"), &f), 0);
    EXPECT_STREQ(rcFltText(&w.env, f), "i / j > 1");
    int passed = 1;
    // The division by zero fails the run with -1 and clears passed.
    EXPECT_EQ(rcFltRun(&w.env, f, &passed), -1);
    EXPECT_EQ(passed, 0);
    // The third record carries the filter's text behind its prefix; TakeMessage returns the first,
    // the division.
    ASSERT_EQ(rcErrQueueCount(&w.errors), 3u); // division, expression, filter
    rcErrorRecord rec;
    rcListGet(w.errors.list, &rec, 2);
    EXPECT_EQ(rec.msgId, RC_ENG_FILTER_EVALUATION_ERROR);
    EXPECT_STREQ(rec.text, "Error in predicate: i / j > 1");
    EXPECT_EQ(w.TakeMessage(), RC_ENG_DIVISION_BY_ZERO);
}

TEST(FilterPrograms, IfValuesRunTheirConditionInsideAnother)
{
    RunCases({
        {"IF(i > 1, v, c) = 'big'", {{"i", "2"}, {"v", "big"}, {"c", "small"}}, T},
        {"IF(i > 1, v, c) = 'big'", {{"i", "0"}, {"v", "big"}, {"c", "small"}}, F},
        {"j = 1 AND IF(i > 1 AND j = 1, 1, 0) = 1", {{"i", "2"}, {"j", "1"}}, T},
    });
    // An IF whose condition is false evaluates only the else branch.
    World w;
    // j = 0, so i / j would fail; a result of 7 shows the then branch was never run.
    w.row = {{"i", "0"}, {"j", "0"}};
    rcExpSlot slot = 0;
    ASSERT_EQ(rcExpCompile(&w.env, w.ParseExpr("IF(i > 1, i / j, 7)"), &slot, 0), 0);
    EXPECT_EQ(Show(w, slot), "7");
}

TEST(FilterPrograms, PlannerFiltersOverSlots)
{
    World w;
    w.row = {{"i", "3"}, {"j", "3"}, {"v", "abc"}};
    rcExpSlot si = 0, sj = 0, sv = 0;
    // One slot per column, compiled straight from the references; refs[7] is v.
    ASSERT_EQ(rcExpCompileColumn(&w.env, &w.refs[0], &si), 0);
    ASSERT_EQ(rcExpCompileColumn(&w.env, &w.refs[1], &sj), 0);
    ASSERT_EQ(rcExpCompileColumn(&w.env, &w.refs[7], &sv), 0);
    rcFltId eq = 0, notNull = 0, notLike = 0, bad = 0;
    // A second slot of 0 with operator 0 builds the filter held in notNull, which passes while i
    // has a value and fails once i is erased.
    ASSERT_EQ(rcFltCompileColumn(&w.env, si, sj, RC_T_EQ, &eq), 0);
    ASSERT_EQ(rcFltCompileColumn(&w.env, si, 0, 0, &notNull), 0);
    ASSERT_EQ(rcFltCompileLiteral(&w.env, sv, "x%", &notLike), 0);
    // RC_T_AND is refused as a column-to-column operator.
    EXPECT_EQ(rcFltCompileColumn(&w.env, si, sj, RC_T_AND, &bad), -1);
    int passed = 0;
    ASSERT_EQ(rcFltRun(&w.env, eq, &passed), 0);
    EXPECT_EQ(passed, 1);
    ASSERT_EQ(rcFltRun(&w.env, notNull, &passed), 0);
    EXPECT_EQ(passed, 1);
    ASSERT_EQ(rcFltRun(&w.env, notLike, &passed), 0);
    EXPECT_EQ(passed, 1);
    w.row.erase("i");
    ASSERT_EQ(rcFltRun(&w.env, notNull, &passed), 0);
    EXPECT_EQ(passed, 0);
}

TEST(FilterPrograms, SubqueryTestsComeThroughTheRuntimeHook)
{
    World w;
    // Static because the hooks are captureless lambdas converted to function pointers. The tree
    // hook returns the address as the subquery handle.
    static int answer = 0;
    w.env.tree.subqueryOf = [](void *, const rcParseNode *) -> void * { return &answer; };
    w.env.rt.subquery = [](void *, void *h) -> int16_t {
        return static_cast<int16_t>(*static_cast<int *>(h));
    };
    rcFltId f = 0;
    ASSERT_EQ(rcFltCompile(&w.env, w.ParseCond("EXISTS (SELECT i FROM t) OR i = 1"), &f), 0);
    rcTruth t;
    // The runtime hook's return is the subquery result: 0 makes the OR TRUE, 100 leaves the answer
    // to i = 1, and a negative value fails the run.
    answer = 0;
    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
    EXPECT_EQ(t, RC_TRUE);
    answer = 100;
    ASSERT_EQ(rcFltRunTruth(&w.env, f, &t), 0);
    EXPECT_EQ(t, RC_UNKNOWN); // i is NULL
    answer = -1;
    EXPECT_EQ(rcFltRunTruth(&w.env, f, &t), -1);
}

TEST(FilterPrograms, DeepConditionsGrowOrStopCleanly)
{
    World w;
    std::string deep = "i = 1";
    // Builds 300 nested ORs over i = 1 to i = 301; a row with i = 301 matches only the outermost.
    for (int k = 0; k < 300; ++k)
        deep = "(" + deep + " OR i = " + std::to_string(k + 2) + ")";
    w.row = {{"i", "301"}};
    EXPECT_EQ(Truth(w, deep), RC_TRUE);
    // With the limit lowered to 50, the same text fails to compile and queues the depth message.
    w.env.maxDepth = 50;
    rcFltId f = 0;
    EXPECT_EQ(rcFltCompile(&w.env, w.ParseCond(deep), &f), -1);
    EXPECT_EQ(w.TakeMessage(), RC_ENG_MAXIMUM_FILTER_EXPRESSION_DEPTH_REACHED);
}

} // namespace
