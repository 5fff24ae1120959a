// Preparation in the front end on a data source of our own: tables,
// semantic checks, parameter types, result columns, SET statements and
// native SQL, from statement text.
#include <gtest/gtest.h>

#include <sql.h>
#include <sqlext.h>

#include <map>
#include <strings.h>
#include <string>
#include <vector>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/frontend/fe_check.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/frontend/tests/frontend_test_util.h"

namespace {

// Error queues need the driver's pools.
class Globals : public ::testing::Environment {
public:
    // Google Test calls this once, before the first test of the program runs.
    void SetUp() override { ASSERT_EQ(rcInitDriverGlobals(), 0); }
};
// AddGlobalTestEnvironment takes ownership of the new environment. Keeping its result in a
// namespace-scope constant forces the registration to run during static initialisation, before
// main starts the tests.
const ::testing::Environment *const kGlobals = ::testing::AddGlobalTestEnvironment(new Globals);

// One column of the fake catalog. Precision and scale are only read for the decimal type. Columns
// are nullable unless a row says false.
struct ColSpec {
    const char *name;
    int16_t type;
    uint32_t length;
    uint16_t precision = 0;
    int16_t scale = 0;
    bool nullable = true;
};

// Two tables sharing the columns ID and NAME, one of every type, and one
// with a name that needs quotes.
const std::map<std::string, std::vector<ColSpec>> kTables = {
    {"EMP",
     {{"ID", SQL_INTEGER, 4, 0, 0, false},
      {"NAME", SQL_VARCHAR, 30},
      {"SALARY", SQL_DOUBLE, 8},
      {"HIRED", SQL_DATE, 6},
      {"DEPT", SQL_SMALLINT, 2}}},
    {"DEPT", {{"ID", SQL_SMALLINT, 2, 0, 0, false}, {"NAME", SQL_VARCHAR, 20}}},
    {"ALLTYPES",
     {{"A", SQL_CHAR, 10},
      {"V", SQL_VARCHAR, 40},
      {"L", SQL_LONGVARCHAR, 65500},
      {"D", SQL_DOUBLE, 8},
      {"I", SQL_INTEGER, 4},
      {"S", SQL_SMALLINT, 2},
      {"DT", SQL_DATE, 6},
      {"TM", SQL_TIME, 6},
      {"TS", SQL_TIMESTAMP, 16},
      {"B", SQL_BIT, 1},
      {"BIN", SQL_LONGVARBINARY, 65500},
      {"N", RC_SQL_DECIMAL38, 38, 20, 4},
      {"T", -28, 1},
      {"BG", SQL_BIGINT, 8}}},
    {"Order Lines",
     {{"Line No", SQL_INTEGER, 4}, {"Qty", SQL_SMALLINT, 2}, {"Note", SQL_VARCHAR, 10}}},
};

// Stands in as the data source the preparer consults for table lookup, type mapping, and the
// description of result columns and parameters. The public fields at the end let a test change
// limits, allowed commands, read-only state and known predicates before it prepares. The open
// counter rises on each successful OpenTable and falls on each CloseTable, so a test can check
// that every table the preparer opened was closed again.
class FakeSource : public rcFeSource {
public:
    // Matches the name without regard to case, so "emp" finds EMP and a quoted "Order Lines" finds
    // its row. The columns are appended in their declared order. An unknown name posts the
    // table-name error with the name in its text and returns -1 without counting an open, which is
    // what the NOPE and LPT1 failure cases look for.
    int OpenTable(rcErrorQueue *errors, rcTblEntry *entry) override
    {
        for (const auto &[name, cols] : kTables) {
            if (strcasecmp(name.c_str(), entry->name.c_str()) != 0)
                continue;
            uint32_t n = 0;
            for (const ColSpec &c : cols) {
                rcTblColumn col;
                col.name = c.name;
                // Pre-increment numbers the columns from 1: ID is 1 and DEPT is 5 in EMP.
                col.number = ++n;
                col.type.sqlType = c.type;
                col.type.length = c.length;
                col.type.precision = c.precision;
                col.type.scale = c.scale;
                // Nullability is always marked as known, and it is marked nullable only when the
                // row allows it. That is why EMP.ID and DEPT.ID describe as SQL_NO_NULLS.
                col.type.flags =
                    RC_SEM_NULLABILITY_KNOWN | (c.nullable ? uint32_t{RC_SEM_NULLABLE} : 0u);
                entry->columns.push_back(col);
            }
            // Only a successful open is counted, so a failed lookup never needs a matching close.
            ++open;
            return 0;
        }
        rcErrPost(errors, RC_ENG_INVALID_VIEW_TABLE_NAME, nullptr, 0,
                  ("Unable to open table: " + entry->name).c_str());
        return -1;
    }
    void CloseTable(rcTblEntry *) override { --open; }
    // Every type except SQL_REAL is reported as available.
    bool HasType(int16_t type) override { return type != SQL_REAL; }
    // The fixed byte length of each fixed-width type. Variable types such as VARCHAR get 0.
    uint32_t FixedLength(int16_t type) override
    {
        switch (type) {
        case SQL_INTEGER: return 4;
        case SQL_SMALLINT: return 2;
        case SQL_DOUBLE: return 8;
        case SQL_DATE:
        case SQL_TIME: return 6;
        case SQL_TIMESTAMP: return 16;
        default: return 0;
        }
    }
    // Maps the source's own type codes to the SQL types reported outwards. RC_SQL_DECIMAL38
    // becomes SQL_DECIMAL and -28 becomes SQL_TINYINT; every other code passes through unchanged.
    int16_t SqlTypeOf(int16_t type) override
    {
        return type == RC_SQL_DECIMAL38 ? SQL_DECIMAL : type == -28 ? SQL_TINYINT : type;
    }
    // The column sizes of the driver's type rules, for the types used here.
    static uint32_t ColumnSize(int16_t type, uint32_t length, uint16_t precision)
    {
        // SQL_DECIMAL takes its precision, so N reports 20. Unlisted types take their stored
        // length, so NAME reports 30 and L reports 65500.
        switch (type) {
        case SQL_INTEGER: return 10;
        case SQL_SMALLINT: return 5;
        case SQL_TINYINT:
        // The unmapped -28 is listed beside SQL_TINYINT, so it gets 3 even when it reaches here
        // without going through SqlTypeOf.
        case -28: return 3;
        case SQL_BIT: return 1;
        case SQL_DOUBLE: return 15;
        case SQL_DATE: return 10;
        case SQL_TIME: return 8;
        case SQL_TIMESTAMP: return 23;
        case SQL_DECIMAL: return precision;
        default: return length;
        }
    }
    // Maps the type first and then derives everything else from the mapped type. Scale follows
    // three cases: decimal keeps its own scale, the five exact integer types get 0, and all other
    // types get -9999. For example, SALARY (DOUBLE) describes as precision 15 and scale -9999, and
    // N describes as DECIMAL with precision 20 and scale 4. The display size simply repeats the
    // precision.
    void DescribeResult(const rcSemTypeInfo &t, rcResultColumn *col) override
    {
        col->sqlType = SqlTypeOf(t.sqlType);
        // ColumnSize receives the mapped type, so RC_SQL_DECIMAL38 reaches the SQL_DECIMAL case
        // and reports its precision rather than its length.
        col->precision = ColumnSize(col->sqlType, t.length, t.precision);
        bool exact = col->sqlType == SQL_INTEGER || col->sqlType == SQL_SMALLINT ||
                     col->sqlType == SQL_BIT || col->sqlType == SQL_TINYINT ||
                     col->sqlType == SQL_BIGINT;
        col->scale = col->sqlType == SQL_DECIMAL ? t.scale : exact ? 0 : -9999;
        col->displaySize = col->precision;
        col->length = t.length;
        // The type name is made up from the number, for example "T12" for VARCHAR.
        col->typeName = "T" + std::to_string(col->sqlType);
        col->caseSensitive = col->sqlType == SQL_VARCHAR;
        col->searchable = SQL_SEARCHABLE;
    }
    // Uses the same mapping as DescribeResult. Decimal digits come only from a decimal's scale,
    // and every parameter is reported as nullable. NAME = ? therefore gives column size 30, and
    // SALARY = ? gives 15.
    void DescribeParam(const rcSemTypeInfo &t, rcParamDesc *d) override
    {
        d->sqlType = SqlTypeOf(t.sqlType);
        d->columnSize = ColumnSize(d->sqlType, t.length, t.precision);
        d->decimalDigits = d->sqlType == SQL_DECIMAL ? t.scale : 0;
        d->nullable = SQL_NULLABLE;
    }
    bool CaseSensitiveNames() override { return false; }
    uint16_t MaxColumns() override { return maxColumns; }
    uint32_t CommandMask() override { return mask; }
    bool ReadOnly() override { return readOnly; }
    // Accepts every qualifier.
    int UseQualifier(rcErrorQueue *, const char *) override { return 0; }
    // std::map compares keys exactly, so "Near" does not match "near". A known name also fails
    // unless it appears at the position that was registered for it.
    bool HasExtPredicate(const char *name, uint32_t position) override
    {
        auto it = predicates.find(name);
        return it != predicates.end() && it->second == position;
    }

    // Successful opens minus closes. It should be 0 after any failed prepare and after rcFeReset.
    int open = 0;
    std::map<std::string, uint32_t> predicates; // vendor predicates: name, naming row
    // The maximum number of columns. EMP has 5 columns and EMP with DEPT gives 7.
    uint16_t maxColumns = 256;
    // The commands the source accepts by default: insert, update and delete, with no table or
    // index changes.
    uint32_t mask = RC_CMD_INSERT | RC_CMD_UPDATE | RC_CMD_DELETE;
    bool readOnly = false;
};

// The prepare's return value, plus the id and text of the first queued error record. When nothing
// was queued, msgId stays 0 and text stays empty.
struct Outcome {
    int result = 0;
    uint32_t msgId = 0;
    std::string text;
};

// Gives each prepare its own error queue and destroys it before returning, so records never carry
// over between calls. Only the first record is kept.
Outcome Prepare(rcPrepared *prep, FakeSource *src, const std::string &text)
{
    rcErrorQueue errors{};
    Outcome out;
    out.result = rcDrsPrepare(prep, src, &errors, text.c_str(), true);
    // The list may still be null when nothing was posted, so it is checked before it is counted.
    if (errors.list != nullptr && rcListCount(errors.list) > 0) {
        auto *r = static_cast<rcErrorRecord *>(rcListAt(errors.list, 0));
        out.msgId = r->msgId;
        // A record without text is stored as an empty string.
        out.text = r->text != nullptr ? r->text : "";
    }
    rcErrQueueDestroy(&errors);
    return out;
}

// A statement that must fail, the id of its first error record, and a piece of text that record
// must contain.
struct FailCase {
    const char *sql;
    uint32_t msgId;
    const char *text; // part of the record's text, "" to skip
};

// Each case gets a fresh source and prepared statement, so knobs and open counts cannot leak from
// one case to the next.
TEST(FePrepare, FailuresGiveTheirMessages)
{
    const FailCase cases[] = {
        {"", RC_MSG_SYNTAX_ERROR, ""},
        {"SELECT FROM", RC_MSG_SYNTAX_ERROR, ""},
        {"SELECT * FROM NOPE", RC_ENG_INVALID_VIEW_TABLE_NAME, "NOPE"},
        {"SELECT X FROM EMP", RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST, "Invalid column name: 'X'."},
        {"SELECT ID FROM EMP, DEPT", RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
         "Non unique column reference: ID."},
        {"SELECT E.NOPE FROM EMP E", RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST, "NOPE"},
        {"SELECT Q.ID FROM EMP E", RC_MSG_SYNTAX_ERROR,
         "Unknown table or correlation name [Q] in select list."},
        {"SELECT ID FROM EMP WHERE Q.ID = 1", RC_MSG_SYNTAX_ERROR,
         "Unknown table or correlation name [Q]."},
        {"SELECT * FROM EMP, EMP", RC_MSG_SYNTAX_ERROR, "Table reference [EMP] must be unique."},
        {"SELECT * FROM EMP X, DEPT X", RC_MSG_SYNTAX_ERROR, "Table reference [X] must be unique."},
        {"SELECT ID FROM EMP WHERE NAME = 1", RC_ENG_INCOMPATIBLE_TYPES_PREDICATE, ""},
        {"SELECT ID FROM EMP WHERE HIRED > 3", RC_ENG_INCOMPATIBLE_TYPES_PREDICATE, ""},
        {"SELECT NAME * 2 FROM EMP", RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION, ""},
        {"SELECT HIRED * 2 FROM EMP", RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION, ""},
        {"SELECT TM + 1 FROM ALLTYPES", RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION, ""},
        {"SELECT A FROM ALLTYPES WHERE BIN = 'x'", RC_ENG_CANNOT_COMPARE_BINARY_DATA_TYPE, ""},
        {"SELECT A FROM ALLTYPES WHERE DT + A > {d '2020-01-01'}",
         RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION, ""},
        {"SELECT ID FROM EMP WHERE SUM(SALARY) > 1", RC_MSG_SYNTAX_ERROR,
         "Expression not row based in WHERE."},
        {"SELECT ID FROM EMP GROUP BY ID HAVING SALARY > 1", RC_MSG_SYNTAX_ERROR,
         "SALARY in HAVING"},
        {"SELECT ID FROM EMP HAVING ID > 1", RC_MSG_SYNTAX_ERROR, "ID in HAVING"},
        {"SELECT COUNT(*) FROM EMP HAVING COUNT(*) > 1", RC_MSG_SYNTAX_ERROR,
         "Having must be accompanied by group by."},
        // HAVING without GROUP BY is found when the statement is planned,
        // after the checks of its names and types.
        {"SELECT COUNT(NOPE) FROM EMP HAVING COUNT(*) > 1", RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
         "NOPE"},
        // A subquery in HAVING that reads the block's own rows, however
        // deep, in every block and in INSERT ... SELECT.
        {"SELECT DEPT FROM EMP E GROUP BY DEPT HAVING EXISTS (SELECT * FROM DEPT D WHERE D.ID = "
         "E.DEPT)",
         RC_MSG_SYNTAX_ERROR, "Correlated predicates not allowed in having clause."},
        {"SELECT DEPT FROM EMP E GROUP BY DEPT HAVING COUNT(*) > (SELECT COUNT(*) FROM DEPT WHERE "
         "ID IN (SELECT ID FROM DEPT D WHERE D.ID = E.DEPT))",
         RC_MSG_SYNTAX_ERROR, "Correlated predicates not allowed in having clause."},
        {"SELECT DEPT FROM EMP GROUP BY DEPT HAVING DEPT IN (SELECT ID FROM DEPT D WHERE D.ID = "
         "EMP.ID)",
         RC_MSG_SYNTAX_ERROR, "Correlated predicates not allowed in having clause."},
        {"SELECT ID FROM DEPT WHERE ID IN (SELECT DEPT FROM EMP E GROUP BY DEPT HAVING MAX(SALARY) "
         "> ALL (SELECT SALARY FROM EMP X WHERE X.DEPT = E.DEPT))",
         RC_MSG_SYNTAX_ERROR, "Correlated predicates not allowed in having clause."},
        {"INSERT INTO DEPT (ID) SELECT DEPT FROM EMP E GROUP BY DEPT HAVING EXISTS (SELECT * FROM "
         "DEPT D WHERE D.ID = E.DEPT)",
         RC_MSG_SYNTAX_ERROR, "Correlated predicates not allowed in having clause."},
        {"INSERT INTO EMP (ID, NAME) VALUES (1, {fn UCASE('x')})", RC_MSG_SYNTAX_ERROR,
         "Invalid value in value list."},
        {"INSERT INTO EMP (ID, NAME) VALUES (1 + 1, 'x')", RC_MSG_SYNTAX_ERROR, "Syntax error"},
        {"SELECT ID, NAME FROM EMP GROUP BY ID", RC_MSG_SYNTAX_ERROR, "NAME in SELECT LIST"},
        {"SELECT E.* FROM EMP E GROUP BY ID", RC_MSG_SYNTAX_ERROR, "NAME in SELECT LIST"},
        // Values their columns cannot take.
        {"INSERT INTO EMP (ID, NAME) VALUES (1, 2)", RC_MSG_ERROR_IN_ASSIGNMENT, ""},
        {"INSERT INTO EMP (ID, HIRED) VALUES (USER, NULL)", RC_MSG_ERROR_IN_ASSIGNMENT, ""},
        {"UPDATE EMP SET ID = NAME", RC_MSG_ERROR_IN_ASSIGNMENT, "Expression = 12; Column = 4."},
        {"UPDATE EMP SET NAME = HIRED", RC_MSG_ERROR_IN_ASSIGNMENT, "Expression = 9; Column = 12."},
        {"SELECT ID FROM EMP WHERE ID IN (SELECT ID, NAME FROM DEPT)", RC_MSG_SYNTAX_ERROR,
         "Multiple columns not allowed in subquery."},
        {"SELECT ID FROM EMP ORDER BY ?", RC_MSG_SYNTAX_ERROR,
         "Dynamic Parameter not allowed in ORDER BY."},
        {"SELECT ? FROM EMP", RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE, ""},
        {"SELECT ID + ? FROM EMP", RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT,
         "Parameters are not permitted in the SELECT list."},
        {"SELECT ID FROM EMP WHERE ? + ? > 3", RC_MSG_INVALID_VARIABLE_PARAMETER, ""},
        {"SELECT ID FROM EMP WHERE ? = ?", RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE, ""},
        {"SELECT A FROM LPT1", RC_ENG_INVALID_VIEW_TABLE_NAME, "LPT1"},
        {"SELECT A FROM ALLTYPES ORDER BY BIN", RC_ENG_UNSUPPORTED_TYPE_ORDER_BY_CLAUSE, ""},
        {"SELECT SUM(NAME) FROM EMP", RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION, ""},
        {"UPDATE EMP SET NAME = 'x' WHERE ID IN (SELECT ID FROM DEPT)",
         RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT, ""},
        {"UPDATE EMP SET NAME = 'a', NAME = 'b'", RC_MSG_SYNTAX_ERROR,
         "Column id [NAME] must be unique."},
        {"INSERT INTO EMP (ID, NAME) VALUES (1)", RC_MSG_INSERT_VALUE_LIST_DOES_NOT, ""},
        {"INSERT INTO EMP (ID, NOPE) VALUES (1, 2)", RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
         "NOPE"},
        {"CREATE TABLE X (A INTEGER)", RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT, ""},
        {"DROP TABLE EMP", RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT, ""},
        {"SELECT ID FROM EMP UNION SELECT ID, NAME FROM DEPT", RC_ENG_UNION_SELECT_LISTS_DO_NOT,
         ""},
        {"SELECT NAME FROM EMP UNION SELECT ID FROM DEPT", RC_ENG_UNION_SELECT_LISTS_DO_NOT, ""},
        {"SELECT BIN FROM ALLTYPES UNION SELECT BIN FROM ALLTYPES", RC_MSG_SYNTAX_ERROR,
         "SQL_LONGVARBINARY"},
        {"SELECT NAME FROM EMP UNION SELECT NAME FROM DEPT ORDER BY NAME", RC_MSG_SYNTAX_ERROR,
         "Reference to column name not allowed in ORDER BY with UNION."},
        {"SELECT * FROM {oj EMP E LEFT OUTER JOIN DEPT D ON E.DEPT = 1}", RC_MSG_SYNTAX_ERROR,
         "Literal not allowed in ON condition."},
        {"SELECT E.ID FROM ALLTYPES A, {oj EMP E LEFT OUTER JOIN DEPT D ON E.DEPT = A.S}",
         RC_MSG_GENERAL_ERROR, "On condition column reference must be within outer join scope: S."},
        {"SELECT E.ID FROM {oj EMP E LEFT OUTER JOIN DEPT D ON SUM(E.DEPT) = D.ID}",
         RC_MSG_SYNTAX_ERROR, "Expression not row based in OUTER JOIN."},
    };
    for (const FailCase &c : cases) {
        FakeSource src;
        rcPrepared prep;
        Outcome out = Prepare(&prep, &src, c.sql);
        EXPECT_EQ(out.result, -1) << c.sql;
        EXPECT_EQ(out.msgId, c.msgId) << c.sql << ": " << out.text;
        // find("") returns 0, so the cases with empty text check only the message id.
        EXPECT_NE(out.text.find(c.text), std::string::npos) << c.sql << ": " << out.text;
        // Failure must not leave a table open. If a failed prepare skipped its cleanup, this
        // counter would stay above 0.
        EXPECT_EQ(src.open, 0) << c.sql << ": a failed prepare leaves no table open";
    }
}

// An UPDATE value of a type its column does not take: 5117 names both
// types, 5135 follows it.
TEST(FePrepare, UpdateAssignmentOfAnotherTypeGivesBothMessages)
{
    FakeSource src;
    rcPrepared prep;
    rcErrorQueue errors{};
    EXPECT_EQ(rcDrsPrepare(&prep, &src, &errors, "UPDATE ALLTYPES SET DT = I, B = 'x'", true), -1);
    ASSERT_NE(errors.list, nullptr);
    // Exactly two records are expected: the assignment error, then the general error whose text
    // introduces it.
    ASSERT_EQ(rcListCount(errors.list), 2u);
    auto *first = static_cast<rcErrorRecord *>(rcListAt(errors.list, 0));
    auto *second = static_cast<rcErrorRecord *>(rcListAt(errors.list, 1));
    EXPECT_EQ(first->msgId, RC_MSG_ERROR_IN_ASSIGNMENT);
    EXPECT_STREQ(first->text, "Expression = 4; Column = 9.");
    EXPECT_EQ(second->msgId, RC_MSG_GENERAL_ERROR);
    EXPECT_STREQ(second->text, "Incompatible types in column assignment list:");
    rcErrQueueDestroy(&errors);
    // The counter is checked after the queue is gone, because the failed prepare must already have
    // closed ALLTYPES.
    EXPECT_EQ(src.open, 0);
    // What the columns do take: text and dates into a date, text and
    // numbers into BIT, text into a binary column.
    EXPECT_EQ(Prepare(&prep, &src, "UPDATE ALLTYPES SET DT = TS, TS = A, B = A, BIN = V").result,
              0);
    EXPECT_EQ(Prepare(&prep, &src,
                      "INSERT INTO ALLTYPES (A, DT, B, D, BIN) VALUES ({d '2020-01-01'}, "
                      "{ts '2020-01-01 10:00:00'}, '1', 2.5, 'ff')")
                  .result,
              0);
}

// The command mask is checked per statement kind, with a distinct id for DELETE and for UPDATE.
// Setting readOnly then refuses even INSERT, which the mask allows.
TEST(FePrepare, CommandMaskAndReadOnly)
{
    FakeSource src;
    src.mask = RC_CMD_INSERT;
    rcPrepared prep;
    // The mask holds only INSERT, so DELETE is refused with its own id before any read-only check.
    EXPECT_EQ(Prepare(&prep, &src, "DELETE FROM EMP").msgId, RC_ENG_DELETE_STATEMENT_NOT_SUPPORTED);
    EXPECT_EQ(Prepare(&prep, &src, "UPDATE EMP SET ID = 1").msgId,
              RC_ENG_UPDATE_STATEMENT_NOT_SUPPORTED);
    src.readOnly = true;
    EXPECT_EQ(Prepare(&prep, &src, "INSERT INTO EMP (ID) VALUES (1)").msgId,
              RC_MSG_ACCESS_VIOLATION);
    // Every change, whatever the command mask says of it.
    for (const char *sql : {"DELETE FROM EMP", "CREATE INDEX I1 ON EMP (ID)", "DROP TABLE EMP",
                            "CREATE TABLE T1 (A INTEGER)", "DROP INDEX EMP.I1"})
        EXPECT_EQ(Prepare(&prep, &src, sql).msgId, RC_MSG_ACCESS_VIOLATION) << sql;
    // A single source serves every call here, so the counter covers all of the refused statements
    // together.
    EXPECT_EQ(src.open, 0);
}

// Three tables are chained by two LEFT OUTER JOINs, and the second ON condition refers back to E
// in the first join. Each qualified column must resolve to its own table, giving three result
// columns.
TEST(FePrepare, OuterJoinsNestAndResolve)
{
    FakeSource src;
    rcPrepared prep;
    Outcome out =
        Prepare(&prep, &src,
                "SELECT E.NAME, D.NAME, A.V FROM {oj EMP E LEFT OUTER JOIN DEPT D ON E.DEPT = D.ID "
                "LEFT OUTER JOIN ALLTYPES A ON A.I = E.ID}");
    EXPECT_EQ(out.result, 0) << out.text;
    EXPECT_EQ(prep.columns.size(), 3u);
}

TEST(FePrepare, MoreColumnsThanMaxColSupportIsAnError)
{
    {
        // A table with more columns than the maximum is refused, not cut.
        FakeSource src;
        // Three is below EMP's 5 columns, so the table itself is refused even though only ID is
        // selected.
        src.maxColumns = 3;
        rcPrepared prep;
        Outcome out = Prepare(&prep, &src, "SELECT ID FROM EMP");
        EXPECT_EQ(out.result, -1);
        EXPECT_NE(out.msgId, 0u);
        EXPECT_EQ(src.open, 0);
    }
    FakeSource src;
    // Six fits EMP's 5 columns. EMP with DEPT gives 7, which exceeds the limit whether the columns
    // come from * or from E.* and D.*.
    src.maxColumns = 6;
    rcPrepared prep;
    EXPECT_EQ(Prepare(&prep, &src, "SELECT * FROM EMP").result, 0);
    Outcome out = Prepare(&prep, &src, "SELECT * FROM EMP, DEPT");
    EXPECT_EQ(out.msgId, RC_MSG_SYNTAX_ERROR);
    EXPECT_NE(out.text.find("Maximum number of 6 result columns exceeded."), std::string::npos)
        << out.text;
    out = Prepare(&prep, &src, "SELECT E.*, D.* FROM EMP E, DEPT D");
    EXPECT_EQ(out.msgId, RC_MSG_SYNTAX_ERROR) << out.text;
}

// The expected description of one result column. Table is the base table's name, or "" for a
// computed column.
struct ColExpect {
    const char *name;
    int16_t sqlType;
    uint32_t precision;
    int16_t scale;
    uint16_t nullable;
    const char *table;
};

// Prepares the statement on a fresh source and compares each described column with the expected
// one, in order. The ASSERT on the count stops the loop before it can index past either vector.
void ExpectColumns(const char *sql, const std::vector<ColExpect> &want)
{
    FakeSource src;
    rcPrepared prep;
    Outcome out = Prepare(&prep, &src, sql);
    ASSERT_EQ(out.result, 0) << sql << ": " << out.text;
    // The SELECT and UNION queries given here are expected to report kind 100.
    EXPECT_EQ(prep.kind, 100);
    ASSERT_EQ(prep.columns.size(), want.size()) << sql;
    for (size_t i = 0; i < want.size(); ++i) {
        const rcResultColumn &c = prep.columns[i];
        const ColExpect &w = want[i];
        EXPECT_EQ(c.name, w.name) << sql << " column " << i;
        EXPECT_EQ(c.sqlType, w.sqlType) << sql << " " << w.name;
        EXPECT_EQ(c.precision, w.precision) << sql << " " << w.name;
        EXPECT_EQ(c.scale, w.scale) << sql << " " << w.name;
        EXPECT_EQ(c.nullable, w.nullable) << sql << " " << w.name;
        EXPECT_EQ(c.tableName, w.table) << sql << " " << w.name;
    }
}

// The scale that the fake DescribeResult gives to every type that is neither decimal nor an exact
// integer type.
constexpr int16_t kNone = -9999;

// Unnamed expressions are numbered EXPR_1 onward in select-list order. An aliased expression keeps
// its alias and uses no number, which is why NEXT_ID sits between EXPR_1 and EXPR_2. Computed
// columns report an empty table name.
TEST(FePrepare, ResultColumns)
{
    ExpectColumns("SELECT * FROM EMP, DEPT",
                  {{"ID", SQL_INTEGER, 10, 0, SQL_NO_NULLS, "EMP"},
                   {"NAME", SQL_VARCHAR, 30, kNone, SQL_NULLABLE, "EMP"},
                   {"SALARY", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, "EMP"},
                   {"HIRED", SQL_DATE, 10, kNone, SQL_NULLABLE, "EMP"},
                   {"DEPT", SQL_SMALLINT, 5, 0, SQL_NULLABLE, "EMP"},
                   {"ID", SQL_SMALLINT, 5, 0, SQL_NO_NULLS, "DEPT"},
                   {"NAME", SQL_VARCHAR, 20, kNone, SQL_NULLABLE, "DEPT"}});
    ExpectColumns("SELECT d.*, e.NAME FROM EMP e, DEPT d WHERE e.DEPT = d.ID",
                  {{"ID", SQL_SMALLINT, 5, 0, SQL_NO_NULLS, "DEPT"},
                   {"NAME", SQL_VARCHAR, 20, kNone, SQL_NULLABLE, "DEPT"},
                   {"NAME", SQL_VARCHAR, 30, kNone, SQL_NULLABLE, "EMP"}});
    // Worked lengths: NAME + 'x' is 30 + 1 = 31, and the literal 'abc' is CHAR 3. USER is VARCHAR
    // 128, and COUNT(*) is a non-null INTEGER. ID + 1 is described as DOUBLE.
    ExpectColumns(
        "SELECT SALARY * 2, NAME, ID + 1 AS NEXT_ID, COUNT(*), 'abc', NAME + 'x', USER FROM EMP "
        "GROUP BY SALARY, NAME, ID",
        {{"EXPR_1", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, ""},
         {"NAME", SQL_VARCHAR, 30, kNone, SQL_NULLABLE, "EMP"},
         {"NEXT_ID", SQL_DOUBLE, 15, kNone, SQL_NO_NULLS, ""},
         {"EXPR_2", SQL_INTEGER, 10, 0, SQL_NO_NULLS, ""},
         {"EXPR_3", SQL_CHAR, 3, kNone, SQL_NO_NULLS, ""},
         {"EXPR_4", SQL_VARCHAR, 31, kNone, SQL_NULLABLE, ""},
         {"EXPR_5", SQL_VARCHAR, 128, kNone, SQL_NO_NULLS, ""}});
    // Arithmetic on every numeric type is typed; DECIMAL38 stays exact.
    ExpectColumns("SELECT T + 1, BG * 2, N + 1, I + S, HIRED + 1, HIRED - HIRED FROM ALLTYPES, EMP",
                  {{"EXPR_1", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, ""},
                   {"EXPR_2", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, ""},
                   {"EXPR_3", SQL_DECIMAL, 74, 37, SQL_NULLABLE, ""},
                   {"EXPR_4", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, ""},
                   {"EXPR_5", SQL_DATE, 10, kNone, SQL_NULLABLE, ""},
                   {"EXPR_6", SQL_DOUBLE, 15, kNone, SQL_NULLABLE, ""}});
    // CONCAT is as long as both its arguments, past 254 a long text.
    ExpectColumns("SELECT {fn CONCAT('x', NAME)}, CONCAT(V, NAME), CONCAT(L, A), CONCAT(V, V), "
                  "MIN(B) FROM ALLTYPES, EMP GROUP BY NAME, V, L, A",
                  {{"EXPR_1", SQL_CHAR, 31, kNone, SQL_NULLABLE, ""},
                   {"EXPR_2", SQL_VARCHAR, 70, kNone, SQL_NULLABLE, ""},
                   {"EXPR_3", SQL_LONGVARCHAR, 65500, kNone, SQL_NULLABLE, ""},
                   {"EXPR_4", SQL_VARCHAR, 80, kNone, SQL_NULLABLE, ""},
                   {"EXPR_5", SQL_BIT, 1, 0, SQL_NULLABLE, ""}});
    // LEFT, RIGHT and SUBSTRING with a literal length give at most that many.
    ExpectColumns("SELECT LEFT(NAME, 3), RIGHT(NAME, 99), SUBSTRING(L, 2, 10), SUBSTRING(V, 2) "
                  "FROM ALLTYPES, EMP",
                  {{"EXPR_1", SQL_VARCHAR, 3, kNone, SQL_NULLABLE, ""},
                   {"EXPR_2", SQL_VARCHAR, 30, kNone, SQL_NULLABLE, ""},
                   {"EXPR_3", SQL_VARCHAR, 10, kNone, SQL_NULLABLE, ""},
                   {"EXPR_4", SQL_VARCHAR, 40, kNone, SQL_NULLABLE, ""}});
    // The quoted table and column names contain a space and resolve through the case-insensitive
    // OpenTable. "Line No" is nullable because its row did not say otherwise.
    ExpectColumns("SELECT \"Line No\", MAX(Qty), {fn UCASE(Note)} FROM \"Order Lines\" "
                  "GROUP BY \"Line No\", Note",
                  {{"Line No", SQL_INTEGER, 10, 0, SQL_NULLABLE, "Order Lines"},
                   {"EXPR_1", SQL_SMALLINT, 5, 0, SQL_NULLABLE, ""},
                   {"EXPR_2", SQL_VARCHAR, 10, kNone, SQL_NULLABLE, ""}});
}

// NAME is 20 wide in DEPT and 30 wide in EMP, so the union column is 30 wide. Its name, table and
// nullability come from the first SELECT.
TEST(FePrepare, UnionTakesTheWidestCharacterColumn)
{
    ExpectColumns("SELECT NAME, ID FROM DEPT UNION ALL SELECT NAME, DEPT FROM EMP ORDER BY 1",
                  {{"NAME", SQL_VARCHAR, 30, kNone, SQL_NULLABLE, "DEPT"},
                   {"ID", SQL_SMALLINT, 5, 0, SQL_NO_NULLS, "DEPT"}});
}

// A correlated subquery must reach E from the outer block.
TEST(FePrepare, CorrelatedSubqueryResolvesOutwards)
{
    FakeSource src;
    rcPrepared prep;
    Outcome out =
        Prepare(&prep, &src,
                "SELECT NAME FROM EMP E WHERE EXISTS (SELECT * FROM DEPT WHERE DEPT.ID = E.DEPT) "
                "AND ID IN (SELECT ID FROM DEPT)");
    EXPECT_EQ(out.result, 0) << out.text;
    // Each table reference is opened on its own and stays open after a successful prepare: EMP,
    // the DEPT in EXISTS, and the DEPT in IN make 3.
    EXPECT_EQ(src.open, 3);
    // rcFeReset closes every table that the prepare left open.
    rcFeReset(&prep);
    EXPECT_EQ(src.open, 0);
}

// What HAVING may hold: subqueries that read none of its block's tables
// (their own correlated subqueries included); a grouped subquery that reads
// the enclosing block's row; a correlated subquery in a grouped WHERE.
TEST(FePrepare, HavingSubqueriesThatReadNoRowOfTheirBlock)
{
    // The second statement's inner EXISTS is correlated only to D inside its own subquery. The
    // third groups inside a subquery that is correlated to the outer D. The fourth has its
    // correlation in WHERE, not in HAVING.
    const char *const accepted[] = {
        "SELECT DEPT FROM EMP GROUP BY DEPT HAVING DEPT IN (SELECT ID FROM DEPT)",
        "SELECT DEPT FROM EMP GROUP BY DEPT HAVING COUNT(*) > (SELECT COUNT(*) FROM DEPT D WHERE "
        "D.ID > 1 AND EXISTS (SELECT * FROM EMP X WHERE X.DEPT = D.ID))",
        "SELECT NAME FROM DEPT D WHERE EXISTS (SELECT DEPT FROM EMP E WHERE E.DEPT = D.ID GROUP BY "
        "DEPT HAVING COUNT(*) > 1)",
        "SELECT DEPT FROM EMP E WHERE EXISTS (SELECT * FROM DEPT D WHERE D.ID = E.DEPT) GROUP BY "
        "DEPT",
    };
    for (const char *sql : accepted) {
        FakeSource src;
        rcPrepared prep;
        Outcome out = Prepare(&prep, &src, sql);
        EXPECT_EQ(out.result, 0) << sql << ": " << out.text;
    }
}

struct ParamCase {
    const char *sql;
    std::vector<int16_t> types;
};

// Each parameter takes the type of the operand or column it meets, in order of appearance. The
// trailing bracket list in the last case sets the types explicitly: ID = ? then reports SQL_DOUBLE
// rather than ID's INTEGER. An INSERT without a column list follows the table's column order.
TEST(FePrepare, ParameterTypes)
{
    const ParamCase cases[] = {
        {"SELECT ID FROM EMP WHERE ID = ? AND NAME > ?", {SQL_INTEGER, SQL_VARCHAR}},
        {"SELECT ID FROM EMP WHERE ? < SALARY", {SQL_DOUBLE}},
        {"SELECT ID FROM EMP WHERE DEPT IN (1, ?, ?)", {SQL_SMALLINT, SQL_SMALLINT}},
        {"SELECT ID FROM EMP WHERE NAME LIKE ?", {SQL_VARCHAR}},
        {"SELECT ID FROM EMP WHERE HIRED BETWEEN ? AND ?", {SQL_DATE, SQL_DATE}},
        {"SELECT ID FROM EMP WHERE HIRED + ? > {d '2020-01-01'}", {SQL_INTEGER}},
        {"SELECT ID FROM EMP WHERE SALARY * ? > 10", {SQL_DOUBLE}},
        {"SELECT ID FROM EMP WHERE ID = (SELECT ID FROM DEPT WHERE NAME = ?)", {SQL_VARCHAR}},
        {"SELECT ID FROM EMP WHERE {fn UCASE(?)} = NAME", {SQL_CHAR}},
        {"INSERT INTO EMP (NAME, ID, HIRED) VALUES (?, ?, ?)",
         {SQL_VARCHAR, SQL_INTEGER, SQL_DATE}},
        {"INSERT INTO DEPT VALUES (?, ?)", {SQL_SMALLINT, SQL_VARCHAR}},
        {"UPDATE EMP SET SALARY = ?, NAME = ? WHERE ID = ?",
         {SQL_DOUBLE, SQL_VARCHAR, SQL_INTEGER}},
        {"DELETE FROM EMP WHERE HIRED < ?", {SQL_DATE}},
        {"SELECT ID FROM EMP WHERE ID = ? AND NAME = ? [? SQL_DOUBLE, ? SQL_CHAR(5)]",
         {SQL_DOUBLE, SQL_CHAR}},
    };
    for (const ParamCase &c : cases) {
        FakeSource src;
        rcPrepared prep;
        Outcome out = Prepare(&prep, &src, c.sql);
        ASSERT_EQ(out.result, 0) << c.sql << ": " << out.text;
        ASSERT_EQ(prep.params.size(), c.types.size()) << c.sql;
        for (size_t i = 0; i < c.types.size(); ++i)
            EXPECT_EQ(prep.params[i].sqlType, c.types[i]) << c.sql << " parameter " << i + 1;
    }
    FakeSource src;
    rcPrepared prep;
    ASSERT_EQ(Prepare(&prep, &src, "SELECT ID FROM EMP WHERE NAME = ? AND SALARY = ?").result, 0);
    // The column size comes from ColumnSize: NAME VARCHAR gives 30, and SALARY DOUBLE gives the
    // fixed 15.
    EXPECT_EQ(prep.params[0].columnSize, 30u);
    EXPECT_EQ(prep.params[1].columnSize, 15u);
}

// Type information is attached to the tree nodes as well as to the described column. The sum is
// DOUBLE while its left operand keeps INTEGER. The path from that operand through its child to the
// ColName node shows the expected tree shape, and that node's sem points at the table's column
// entry.
TEST(FePrepare, ExpressionNodesCarryTypes)
{
    FakeSource src;
    rcPrepared prep;
    ASSERT_EQ(Prepare(&prep, &src, "SELECT ID + 1 FROM EMP").result, 0);
    const rcParseNode *expr = prep.columns[0].expression;
    ASSERT_NE(expr, nullptr);
    EXPECT_EQ(rcSemTypeOf(expr)->sqlType, SQL_DOUBLE);
    const rcParseNode *left = expr->child;
    ASSERT_EQ(left->id, RC_N_Expression);
    EXPECT_EQ(rcSemTypeOf(left)->sqlType, SQL_INTEGER);
    const rcParseNode *colName = left->child->child;
    ASSERT_EQ(colName->id, RC_N_ColName);
    EXPECT_EQ(static_cast<const rcTblColumn *>(colName->sem)->name, "ID");
}

// The first node of kind id in the tree (depth first), or null.
const rcParseNode *FindNode(const rcParseNode *n, uint16_t id)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == id)
            return n;
        if (const rcParseNode *f = FindNode(n->child, id))
            return f;
    }
    return nullptr;
}

// A {pred} escape names one of the data source's predicates by an item that
// is a bare name, at the position of the predicate's naming row; its other
// items are arguments and are checked as such. Anything else is refused
// with the last name tried.
TEST(FePrepare, VendorPredicatesResolveAgainstTheDataSource)
{
    struct Case {
        const char *cond;
        const char *name; // the resolved name, or null: refused with text
        uint32_t position;
        const char *text;
    };
    // NAME is a column, so it can only be an argument. E.near is qualified and so is not a bare
    // name. In {pred 1, 2} no name is tried at all, so the text ends in an empty name.
    const Case cases[] = {
        {"{pred near, NAME, 3}", "near", 0, ""},
        {"{pred NAME, within, ID}", "within", 1, ""},
        {"{pred NAME, near}", nullptr, 0, "Invalid extended predicate: near."},
        {"{pred Near, NAME}", nullptr, 0, "Invalid extended predicate: NAME."},
        {"{pred far, 3}", nullptr, 0, "Invalid extended predicate: far."},
        {"{pred 1, 2}", nullptr, 0, "Invalid extended predicate: ."},
        {"{pred E.near, NAME}", nullptr, 0, "Invalid extended predicate: NAME."},
        {"ID IN (SELECT ID FROM DEPT WHERE {pred far, ID + 1})", nullptr, 0,
         "Invalid extended predicate: far."},
        {"{pred near, NOPE}", nullptr, 0, "Invalid column name: 'NOPE'."},
    };
    for (const Case &c : cases) {
        FakeSource src;
        src.predicates = {{"near", 0}, {"within", 1}};
        rcPrepared prep;
        std::string sql = std::string("SELECT ID FROM EMP E WHERE ") + c.cond;
        Outcome out = Prepare(&prep, &src, sql);
        if (c.name == nullptr) {
            EXPECT_EQ(out.result, -1) << sql;
            EXPECT_EQ(out.text, c.text) << sql;
            // rfind with a start of 0 tests whether the text begins with the prefix. Only those
            // cases expect the extended-predicate id; NOPE must fail with the column error
            // instead.
            bool unknown = std::string(c.text).rfind("Invalid extended", 0) == 0;
            EXPECT_EQ(out.msgId == RC_ENG_INVALID_EXTENDED_PREDICATE, unknown) << sql;
            continue;
        }
        ASSERT_EQ(out.result, 0) << sql << ": " << out.text;
        const rcParseNode *name = FindNode(prep.root, RC_N_VendorPredName);
        ASSERT_NE(name, nullptr) << sql;
        EXPECT_STREQ(name->text, c.name) << sql;
        EXPECT_EQ(name->attr, c.position) << sql;
        // A resolved name node has no child; its text and attr carry the name and position.
        EXPECT_EQ(name->child, nullptr) << sql;
        // The other bare name is an argument: a column of the table.
        const rcParseNode *pred = FindNode(prep.root, RC_N_VendorStringPredicate);
        ASSERT_NE(pred, nullptr) << sql;
        const rcParseNode *arg = FindNode(pred->child, RC_N_ColName);
        ASSERT_NE(arg, nullptr) << sql;
        // The remaining bare name must be resolved to a table column, as shown by its non-null
        // sem.
        EXPECT_NE(arg->sem, nullptr) << sql;
    }
}

// The native-SQL text must be a fixed point: converting it a second time gives back the same text.
// It must also parse to the same tree as the input and prepare without error.
TEST(FeNativeSql, RegeneratedTextPreparesToTheSameTree)
{
    const char *texts[] = {
        "SELECT {fn UCASE(NAME)}, {fn CONVERT(ID, SQL_CHAR)} FROM EMP WHERE HIRED > {d "
        "'2020-01-02'}",
        "SELECT \"Line No\" FROM \"Order Lines\" WHERE Qty = 3",
        "SELECT E.NAME, D.NAME FROM {oj EMP E LEFT OUTER JOIN DEPT D ON E.DEPT = D.ID}",
        "SELECT NAME FROM EMP WHERE NAME LIKE 'a''b%' ORDER BY 1",
    };
    for (const char *text : texts) {
        rcErrorQueue errors{};
        std::string once, twice;
        // The same error queue serves both conversions and is destroyed once per statement.
        ASSERT_EQ(rcDrsNativeSql(nullptr, text, &once, &errors), 0) << text;
        ASSERT_EQ(rcDrsNativeSql(nullptr, once.c_str(), &twice, &errors), 0) << once;
        EXPECT_EQ(once, twice);
        // The regenerated text parses to the same tree as the original.
        ParsedTree original(text), regenerated(once);
        ASSERT_EQ(original.result, RC_PRS_OK);
        ASSERT_EQ(regenerated.result, RC_PRS_OK) << once;
        EXPECT_EQ(CompactDump(regenerated.root), CompactDump(original.root)) << once;
        FakeSource src;
        rcPrepared prep;
        EXPECT_EQ(Prepare(&prep, &src, once).result, 0) << once;
        rcErrQueueDestroy(&errors);
    }
}

} // namespace
