// Catalog result sets: the column tables of every result source, the result
// kept on the statement (a sorted temporary table, read through its plan)
// and its description (see rccat.h).
#include "driver/engine/catalog/rccat_impl.h"

#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/rccnv.h"
#include "driver/core/rccollate.h"
#include "driver/core/rccompare.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexeresult.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/engine/temp/rcswp.h"

namespace {

// Short aliases for the SQL types that fill the column tables below.
constexpr int16_t V = SQL_VARCHAR;
constexpr int16_t S = SQL_SMALLINT;
constexpr int16_t I = SQL_INTEGER;

// Names keep 128 characters, qualifiers 256, remarks 254.
constexpr rcCatColumnDef kTables[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256}, {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 1, 128},      {"TABLE_TYPE", V, 128, 1, 128},
    {"REMARKS", V, 254, 1, 254},
};
// Thirteen stored columns, the last hidden: its SourceDef passes one hidden column, so only twelve
// are described and read, while the ordinal is still stored with each row.
constexpr rcCatColumnDef kColumns[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256},
    {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 0, 128},
    {"COLUMN_NAME", V, 128, 0, 128},
    {"DATA_TYPE", S, 5, 0, 2},
    {"TYPE_NAME", V, 128, 0, 128},
    {"PRECISION", I, 10, 1, 4},
    {"LENGTH", I, 10, 1, 4},
    {"SCALE", S, 5, 1, 2},
    {"RADIX", S, 5, 1, 2},
    {"NULLABLE", S, 5, 0, 2},
    {"REMARKS", V, 254, 1, 254},
    {"", S, 5, 0, 2}, // hidden: the column's ordinal in its table
};
// Sort keys 3, 6, 4, 5, 7 order rows by NON_UNIQUE, TYPE, INDEX_QUALIFIER, INDEX_NAME and
// SEQ_IN_INDEX; the table's own row, with NULL in NON_UNIQUE, sorts first.
constexpr rcCatColumnDef kStatistics[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256},
    {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 0, 128},
    {"NON_UNIQUE", S, 5, 1, 2},
    {"INDEX_QUALIFIER", V, 128, 1, 128},
    {"INDEX_NAME", V, 128, 1, 128},
    {"TYPE", S, 5, 0, 2},
    {"SEQ_IN_INDEX", S, 5, 1, 2},
    {"COLUMN_NAME", V, 128, 1, 128},
    {"COLLATION", SQL_CHAR, 1, 1, 1},
    {"CARDINALITY", I, 10, 1, 4},
    {"PAGES", I, 10, 1, 4},
    {"FILTER_CONDITION", V, 128, 1, 128},
};
// Sorted by TABLE_NAME, then KEY_SEQ (keys 2 and 4).
constexpr rcCatColumnDef kPrimaryKeys[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256},
    {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 0, 128},
    {"COLUMN_NAME", V, 128, 0, 128},
    {"KEY_SEQ", S, 5, 0, 2},
    {"PK_NAME", V, 128, 1, 128},
};
constexpr rcCatColumnDef kTypeInfo[] = {
    {"TYPE_NAME", V, 128, 0, 128},
    {"DATA_TYPE", S, 5, 0, 2},
    {"PRECISION", I, 10, 1, 4},
    {"LITERAL_PREFIX", V, 128, 1, 128},
    {"LITERAL_SUFFIX", V, 128, 1, 128},
    {"CREATE_PARAMS", V, 128, 1, 128},
    {"NULLABLE", S, 5, 0, 2},
    {"CASE_SENSITIVE", S, 5, 0, 2},
    {"SEARCHABLE", S, 5, 0, 2},
    {"UNSIGNED_ATTRIBUTE", S, 5, 1, 2},
    {"MONEY", S, 5, 0, 2},
    {"AUTO_INCREMENT", S, 5, 1, 2},
    {"LOCAL_TYPE_NAME", V, 128, 1, 128},
    {"MINIMUM_SCALE", S, 5, 1, 2},
    {"MAXIMUM_SCALE", S, 5, 1, 2},
};
constexpr rcCatColumnDef kSpecialColumns[] = {
    {"SCOPE", S, 5, 1, 2},         {"COLUMN_NAME", V, 128, 0, 128}, {"DATA_TYPE", S, 5, 0, 2},
    {"TYPE_NAME", V, 128, 0, 128}, {"PRECISION", I, 10, 1, 4},      {"LENGTH", I, 10, 1, 4},
    {"SCALE", S, 5, 1, 2},         {"PSEUDO_COLUMN", S, 5, 1, 2},
};
constexpr rcCatColumnDef kProcedures[] = {
    {"PROCEDURE_QUALIFIER", V, 128, 1, 256},
    {"PROCEDURE_OWNER", V, 128, 1, 128},
    {"PROCEDURE_NAME", V, 128, 0, 128},
    {"NUM_INPUT_PARAMS", S, 5, 1, 2},
    {"NUM_OUTPUT_PARAMS", S, 5, 1, 2},
    {"NUM_RESULT_SETS", S, 5, 1, 2},
    {"REMARKS", V, 254, 1, 254},
    {"PROCEDURE_TYPE", S, 5, 1, 2},
};
// Fourteen stored columns, the last hidden; it is the second sort key, after PROCEDURE_NAME.
constexpr rcCatColumnDef kProcColumns[] = {
    {"PROCEDURE_QUALIFIER", V, 128, 1, 256},
    {"PROCEDURE_OWNER", V, 128, 1, 128},
    {"PROCEDURE_NAME", V, 128, 0, 128},
    {"COLUMN_NAME", V, 128, 0, 128},
    {"COLUMN_TYPE", S, 5, 0, 2},
    {"DATA_TYPE", S, 5, 0, 2},
    {"TYPE_NAME", V, 128, 0, 128},
    {"PRECISION", I, 10, 1, 4},
    {"LENGTH", I, 10, 1, 4},
    {"SCALE", S, 5, 1, 2},
    {"RADIX", S, 5, 1, 2},
    {"NULLABLE", S, 5, 0, 2},
    {"REMARKS", V, 254, 1, 254},
    {"", S, 5, 0, 2}, // hidden: the running number of the procedure's columns
};
// Sorted by FKTABLE_NAME, FKCOLUMN_NAME and KEY_SEQ (keys 6, 7, 8).
constexpr rcCatColumnDef kForeignKeys[] = {
    {"PKTABLE_QUALIFIER", V, 128, 1, 256},
    {"PKTABLE_OWNER", V, 128, 1, 128},
    {"PKTABLE_NAME", V, 128, 0, 128},
    {"PKCOLUMN_NAME", V, 128, 0, 128},
    {"FKTABLE_QUALIFIER", V, 128, 1, 256},
    {"FKTABLE_OWNER", V, 128, 1, 128},
    {"FKTABLE_NAME", V, 128, 0, 128},
    {"FKCOLUMN_NAME", V, 128, 0, 128},
    {"KEY_SEQ", S, 5, 0, 2},
    {"UPDATE_RULE", S, 5, 1, 2},
    {"DELETE_RULE", S, 5, 1, 2},
    {"FK_NAME", V, 128, 1, 128},
    {"PK_NAME", V, 128, 1, 128},
};
constexpr rcCatColumnDef kTablePrivileges[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256}, {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 0, 128},      {"GRANTOR", V, 128, 1, 128},
    {"GRANTEE", V, 128, 0, 128},         {"PRIVILEGE", V, 128, 0, 128},
    {"IS_GRANTABLE", V, 3, 1, 3},
};
// Sorted by COLUMN_NAME, then PRIVILEGE (keys 3 and 6).
constexpr rcCatColumnDef kColumnPrivileges[] = {
    {"TABLE_QUALIFIER", V, 128, 1, 256}, {"TABLE_OWNER", V, 128, 1, 128},
    {"TABLE_NAME", V, 128, 0, 128},      {"COLUMN_NAME", V, 128, 0, 128},
    {"GRANTOR", V, 128, 1, 128},         {"GRANTEE", V, 128, 0, 128},
    {"PRIVILEGE", V, 128, 0, 128},       {"IS_GRANTABLE", V, 3, 1, 3},
};

// Marks an unused sort-key slot; rcCatBegin stops at the first one and rcCatFinish skips the sort
// when the first key is unused.
constexpr uint16_t kNoKey = 0xFFFF;

// A source's columns (visible ones first, hidden after) and its sort keys,
// the ordering ODBC gives each function.
struct SourceDef {
    // One of the RC_CAT_* source codes that rcCatBegin and FindSource look up.
    uint16_t source;
    const rcCatColumnDef *defs;
    // Count of leading columns that are described and opened in the plan; the rest are stored
    // only.
    uint16_t visible;
    uint16_t total;
    // Column indexes in sort order, padded with kNoKey.
    uint16_t keys[5];
};

// Derives the counts from the array size: kColumns has 13 entries and one hidden, giving visible
// 12 and total 13.
template <size_t N>
constexpr SourceDef Def(uint16_t source, const rcCatColumnDef (&defs)[N], uint16_t hidden,
                        uint16_t k0 = kNoKey, uint16_t k1 = kNoKey, uint16_t k2 = kNoKey,
                        uint16_t k3 = kNoKey, uint16_t k4 = kNoKey)
{
    return SourceDef{source,
                     defs,
                     static_cast<uint16_t>(N - hidden),
                     static_cast<uint16_t>(N),
                     {k0, k1, k2, k3, k4}};
}

// Sources with no keys (qualifiers, owners, table types, type info, special columns) keep their
// rows in the order put.
const SourceDef kSources[] = {
    // Tables by type, then name (qualifier and owner are one for all rows).
    Def(RC_CAT_TABLES, kTables, 0, 3, 2),
    Def(RC_CAT_QUALIFIERS, kTables, 0),
    Def(RC_CAT_OWNERS, kTables, 0),
    Def(RC_CAT_TABLE_TYPES, kTables, 0),
    // Columns by table name; a table's columns are put in their order and the
    // sort keeps rows of equal keys in the order put, so each table keeps its
    // column order (also for two tables whose names differ only in case).
    Def(RC_CAT_COLUMNS, kColumns, 1, 2),
    Def(RC_CAT_STATISTICS, kStatistics, 0, 3, 6, 4, 5, 7),
    Def(RC_CAT_PRIMARY_KEYS, kPrimaryKeys, 0, 2, 4),
    Def(RC_CAT_TYPE_INFO, kTypeInfo, 0),
    Def(RC_CAT_SPECIAL_COLUMNS, kSpecialColumns, 0),
    Def(RC_CAT_PROCEDURES, kProcedures, 0, 2),
    // Procedure columns by procedure name, then their place in the procedure.
    Def(RC_CAT_PROC_COLUMNS, kProcColumns, 1, 2, 13),
    Def(RC_CAT_FOREIGN_KEYS, kForeignKeys, 0, 6, 7, 8),
    Def(RC_CAT_TABLE_PRIVILEGES, kTablePrivileges, 0, 2, 5),
    Def(RC_CAT_COLUMN_PRIVILEGES, kColumnPrivileges, 0, 3, 6),
};

// Linear search; an unknown source gives nullptr, which rcCatBegin reports as a general error and
// rcCatResultColumns as zero columns.
const SourceDef *FindSource(uint16_t source)
{
    for (const SourceDef &s : kSources)
        if (s.source == source)
            return &s;
    return nullptr;
}

// Only CHAR and VARCHAR count as text, so the one-character COLLATION column is described as text
// too.
bool IsText(int16_t sqlType) { return sqlType == SQL_CHAR || sqlType == SQL_VARCHAR; }

// The scale a described column has when it has none.
constexpr int16_t kNoScale = -9999;

// What SQLDescribeCol and SQLColAttributes report of a result column: text
// is unsigned, searchable and has no scale; numbers are signed and
// searchable except with LIKE.
rcResultColumn Described(const rcStmt *stmt, const rcCatColumnDef &d)
{
    rcResultColumn c;
    c.name = d.name;
    c.engineType = d.sqlType;
    c.sqlType = d.sqlType;
    c.precision = d.precision;
    c.nullable = d.nullable != 0 ? SQL_NULLABLE : SQL_NO_NULLS;
    bool text = IsText(d.sqlType);
    c.scale = text ? kNoScale : 0;
    // Text length is its precision; numbers take their binary size, 2 for SMALLINT and 4
    // otherwise.
    c.length = text ? d.precision : d.sqlType == SQL_SMALLINT ? 2 : 4;
    // Number display sizes leave room for a sign: 5 digits plus one is 6, 10 digits plus one is
    // 11.
    c.displaySize = text ? d.precision : d.sqlType == SQL_SMALLINT ? 6 : 11;
    // Without a connection, or when it knows no name for the type, the type name is empty.
    const char *typeName = stmt->conn != nullptr ? stmt->conn->typeName(d.sqlType) : nullptr;
    c.typeName = typeName != nullptr ? typeName : "";
    c.isUnsigned = text;
    c.searchable = text ? SQL_SEARCHABLE : SQL_ALL_EXCEPT_LIKE;
    return c;
}

// Raises msg on the statement and returns -1, the failure value the other producers return.
int16_t Post(rcStmt *stmt, uint32_t msg)
{
    rcErrRaise(stmt->errors, msg);
    return -1;
}

} // namespace

// Gives only the visible columns; count is 0 and the result nullptr for an unknown source.
const rcCatColumnDef *rcCatResultColumns(uint16_t source, uint16_t *count)
{
    const SourceDef *s = FindSource(source);
    *count = s ? s->visible : 0;
    return s ? s->defs : nullptr;
}

rcCatResult *rcCatResultOf(const rcStmt *stmt) { return stmt->catResult.get(); }

bool rcCatActive(const rcStmt *stmt) { return stmt->catResult != nullptr; }

namespace {

// The release of the statement's catalog result slot.
void FreeResult(rcCatResult *r)
{
    // The table is null once rcCatFinish has handed the rows to the plan.
    if (r->table)
        rcTmpFree(r->table);
    delete r;
}

} // namespace

// Must run before a new result is built; rcCatDefineColumns and rcCatBegin both call it first.
void rcCatRelease(rcStmt *stmt)
{
    // A finished result's rows are its plan's: the planner frees them.
    if (rcCatResult *r = rcCatResultOf(stmt); r != nullptr && r->planned)
        rcExeFreePlanner(stmt);
    stmt->catResult.release();
}

// The source argument is not used: every result is reset the same way.
void rcCatSetKind(rcStmt *stmt, uint16_t)
{
    // Clears the end-of-data mark so fetching can begin again.
    stmt->endOfData = 0;
    // Only a finished result has a plan to rewind; the next fetch then returns the first row
    // again.
    if (rcCatResult *r = rcCatResultOf(stmt); r != nullptr && r->planned)
        rcExeRewindResult(stmt->planner);
}

int16_t rcCatDefineColumns(rcStmt *stmt, uint16_t count, uint16_t visible,
                           const rcCatColumnDef *defs)
{
    rcCatRelease(stmt);
    // A failed allocation posts a memory error instead of throwing.
    auto *r = new (std::nothrow) rcCatResult;
    if (r == nullptr)
        return Post(stmt, RC_MSG_MEMORY_ALLOCATION_ERROR);
    r->defs = defs;
    r->count = count;
    r->visible = visible;
    // Creation failures return -1 without posting here.
    if (rcTmpCreate(rcTmpOwnerOf(stmt, nullptr), &r->table) != 0) {
        delete r;
        return -1;
    }
    // Every stored column, hidden ones included, goes into the temporary table with its store
    // length.
    for (uint16_t i = 0; i < count; ++i)
        if (rcTmpAddColumn(r->table, defs[i].sqlType, 0, defs[i].storeLength) != 0) {
            // The partly built table and result are freed, so the statement is left with no
            // result.
            rcTmpFree(r->table);
            delete r;
            return -1;
        }
    r->columns.reserve(visible);
    // The i < count guard keeps a visible count larger than count from reading past defs.
    for (uint16_t i = 0; i < visible && i < count; ++i)
        r->columns.push_back(Described(stmt, defs[i]));
    // FreeResult becomes the slot's release, freeing any table still held and then the result.
    stmt->catResult.hang(r, &FreeResult);
    return 0;
}

// Moves the description out: a second call yields an empty vector, and with no result out stays
// empty.
void rcCatTakeColumns(rcStmt *stmt, std::vector<rcResultColumn> *out)
{
    out->clear();
    if (rcCatResult *r = rcCatResultOf(stmt))
        out->swap(r->columns);
}

int16_t rcCatBegin(rcStmt *stmt, uint16_t source)
{
    rcCatRelease(stmt);
    const SourceDef *def = FindSource(source);
    if (def == nullptr)
        return Post(stmt, RC_MSG_GENERAL_ERROR);
    if (rcCatDefineColumns(stmt, def->total, def->visible, def->defs) != 0)
        return -1;
    rcCatResult *r = rcCatResultOf(stmt);
    r->source = source;
    // Key rank k sorts by column def->keys[k]; the loop ends at the first kNoKey or after five
    // keys.
    for (uint16_t k = 0; k < 5 && def->keys[k] != kNoKey; ++k)
        if (rcTmpSetSortKey(r->table, k, def->keys[k], false) != 0) {
            // A failed key drops the whole result rather than leaving one with partial ordering.
            rcCatRelease(stmt);
            return -1;
        }
    rcCatSetKind(stmt, source);
    return 0;
}

// Expects a result begun by rcCatBegin and one value for every stored column, hidden ones
// included: 13 for SQLColumns, 14 for procedure columns.
int16_t rcCatPutRow(rcStmt *stmt, const rcCatValue *row)
{
    rcCatResult *r = rcCatResultOf(stmt);
    for (uint16_t i = 0; i < r->count; ++i) {
        const rcCatValue &v = row[i];
        int16_t rc;
        if (v.kind == rcCatValue::Null) {
            rc = rcTmpPutColumn(r->table, nullptr, i, true);
        } else if (v.kind == rcCatValue::Text) {
            // A name longer than its column is cut to the column (the
            // server's names never are).
            size_t n = strnlen(v.text, r->defs[i].storeLength);
            rc = rcTmpPutColumnLen(r->table, v.text, static_cast<int32_t>(n), i, false);
        } else if (r->defs[i].sqlType == SQL_SMALLINT) {
            int16_t x = static_cast<int16_t>(v.number);
            rc = rcTmpPutColumn(r->table, &x, i, false);
        } else {
            int32_t x = v.number;
            rc = rcTmpPutColumn(r->table, &x, i, false);
        }
        // Only negative codes fail the row; other codes let the remaining columns be put.
        if (rc < 0)
            return -1;
    }
    return 0;
}

int16_t rcCatFinish(rcStmt *stmt)
{
    rcCatResult *r = rcCatResultOf(stmt);
    // The source was set by rcCatBegin, so the lookup finds it.
    const SourceDef *def = FindSource(r->source);
    // Sorting is skipped with no keys or fewer than two rows, where order cannot change.
    if (def->keys[0] != kNoKey && rcTmpRowCount(r->table) > 1 && rcSwpSortExec(r->table) != 0)
        return -1;
    // From here on the plan holds the rows.
    if (rcExeOpenTableResult(stmt, r->table, r->visible) != 0)
        return -1;
    // The plan now owns the rows; clearing the pointer keeps FreeResult from freeing them a second
    // time.
    r->table = nullptr;
    // Tells rcCatRelease to free the planner, which frees the rows.
    r->planned = true;
    rcCatSetKind(stmt, r->source);
    // Returns 1 when messages wait in the queue, 0 otherwise; failures above return -1.
    return rcErrQueueAny(stmt->errors) ? 1 : 0;
}

bool rcCatNameEquals(const char *a, const char *b, bool exact)
{
    if (exact)
        return std::strcmp(a, b) == 0;
    // Compares byte by byte after upper-casing through the 1252 table, so "emp" equals "EMP".
    for (; *a != 0 && *b != 0; ++a, ++b)
        if (rcCollateUpper1252(static_cast<unsigned char>(*a)) !=
            rcCollateUpper1252(static_cast<unsigned char>(*b)))
            return false;
    // Equal only when both end together: "Emp" against "Emps" stops on 0 against 's' and answers
    // false.
    return *a == *b;
}

bool rcCatNameMatches(const char *name, const char *pattern, bool exact)
{
    // A null pattern matches every name; an empty pattern matches only the empty name.
    if (pattern == nullptr)
        return true;
    return rcCmpLike(name, pattern, exact ? 1 : 0) != 0;
}
