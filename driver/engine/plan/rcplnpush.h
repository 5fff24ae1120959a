// Push-down: the parts of a query that the data module may do itself.
//
// Filters. Each query block offers its tables their filters before it
// chooses their indexes (rcJnPushTable, rcplnhash.h): the index choice
// leaves out a table whose whole filter the data module took. After
// planning, rcFltPushDownAll offers every base table of every query block
// (the main query, each SELECT of a UNION, each subquery) the conditions
// the plan tests right above it again (WHERE conjuncts on that table alone,
// and the single-table conjuncts of an outer join's ON clause), leaving out
// the tables that share a cursor.
// A correlated subquery's conjuncts that read an outer query's columns are
// not on its table alone: they stay with the engine, and its search, made
// once per execution, serves every outer row. Each
// offer is converted from the parse tree into a filter tree, reduced to what
// the data module's capability mask allows and to what converts without
// loss, encoded into DrmFilterTree and DrmDataTree words and handed to the
// data module (TamSetFilter). The engine's own filters always stay in the
// plan: a pushed filter only narrows what crosses the network, so the server
// may find more rows than the engine keeps but never fewer. Therefore a
// condition is pushed only when the server finds at least every row the
// engine's test passes:
//   - values convert exactly to the column's type (intcol = 1.5, a text
//     longer than PLN_PUSH_TEXT_MAX, a date equal to a time of day are
//     kept); a bound on a date by a timestamp literal with a time of day is
//     a bound on its day (datecol >= {ts '2024-01-01 10:00:00'} is
//     datecol > 2024-01-01);
//   - text columns are compared with = and <> only (the server orders text
//     otherwise than the driver's collation);
//   - a comparison of a column with an uncorrelated subquery of one row
//     takes the subquery's value as a parameter's: read once per execution,
//     at the table's first read, which then gives the data module the
//     filter (rcFltBindLate); an open takes such a filter away till then;
//   - comparisons are column against value; NOT is moved onto the
//     comparisons (NOT a < 1 is a >= 1); BETWEEN and IN lists become the
//     comparisons they stand for;
//   - a part that cannot be pushed drops out of an AND (the rest is pushed
//     as a part); an OR with such a side is kept whole.
// At every open rcFltBindParams hands the filters to the data module again
// (so the selection is searched afresh) with the current values of the
// parameters they use, except the filter of a table read by index seeks
// only (each seek searches afresh by its key) that uses no parameter and
// that the last open gave to the same cursor: the data module holds it
// still; a value that does not convert exactly, or is longer
// than PLN_PUSH_PARAM_MAX, takes that table's filter away for the execution.
// Parameter ids come from the session's counter (TamSession::paramIds).
//
// Joins: rcJpdPushJoins offers the statement's equality joins to the data
// module as the three join arrays when the join capability mask is not 0,
// before the statement is planned. A data module that declines (-2002), or
// has no join operation (-1001), leaves the statement as it is; one that
// accepts names a virtual table for each group of joined tables, which the
// engine opens ("_PA_VJT" and the id) and plans instead of the tables, on a
// copy of the tree whose column references read the virtual table and
// whose pushed equalities are gone (rcplnjoinvt.cpp).
//
// Order of calls: rcPlnBuild runs rcJpdPushJoins, plans (offering each
// block's filters before its index choice) and then runs rcFltPushDownAll (a
// UNION only the latter, once its branches are planned);
// rcExeOpenQuery runs rcFltBindParams; rcPlnStmtFree runs rcFltPushDownFree.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "driver/engine/plan/rcpln.h"

// Value types of pushed values (the data module's type ids).
enum : uint16_t {
    PLN_PV_BIT = 1,
    PLN_PV_TINYINT = 2,
    PLN_PV_SMALLINT = 3,
    PLN_PV_INTEGER = 4,
    PLN_PV_SCALED64 = 5,
    PLN_PV_REAL = 6,
    PLN_PV_DOUBLE = 7,
    PLN_PV_TIMESTAMP = 8,
    PLN_PV_CHAR = 10,
    PLN_PV_LONGVARCHAR = 12,
    PLN_PV_DATE = 101,
    PLN_PV_TIME = 102,
    PLN_PV_DECIMAL38 = 103,
    PLN_PV_VARCHAR = 104,
    PLN_PV_UNTYPED = 501,
};

// Filter tree codes.
enum : uint16_t {
    PLN_FO_COLUMN = 500,
    PLN_FO_NONE = 1000,
    PLN_FO_AND = 1001,
    PLN_FO_OR = 1002,
    PLN_FO_NOT = 1003,
    PLN_FO_EQ = 1004,
    PLN_FO_LE = 1005,
    PLN_FO_GE = 1006,
    PLN_FO_LT = 1007,
    PLN_FO_GT = 1008,
    PLN_FO_NE = 1009,
    PLN_FO_ADD = 1010,
    PLN_FO_NEGATIVE = 1015,
    PLN_FO_LIKE = 1018,
    PLN_FO_ISNULL = 1021,
};

// The engine option NoFiltOpt: no filter push-down.
constexpr uint32_t PLN_OPT_NOFILTOPT = 0x800;

// Answers of the data module.
constexpr int32_t PLN_DRM_FILTER_REFUSED = -2003;
constexpr int32_t PLN_DRM_FILTER_PARTIAL = -2004;
constexpr int32_t PLN_DRM_JOIN_DECLINED = -2002;
constexpr int32_t PLN_DRM_NOT_IMPLEMENTED = -1001; // the data module has no such operation

// Longest text value a filter carries, and the longest parameter value.
constexpr uint32_t PLN_PUSH_TEXT_MAX = 256;
constexpr uint32_t PLN_PUSH_PARAM_MAX = 1024;
// Most values of one IN list pushed.
constexpr uint32_t PLN_PUSH_IN_MAX = 32;

// A parameter a pushed filter uses: a parameter marker's, or the value of
// an uncorrelated single-row subquery, read through `slot` once the table's
// first read of an open took it (rcFltBindLate).
struct rcPlnPushedParam {
    uint32_t index; // in the statement's parameter list, from 0
    uint32_t id;    // the data module's parameter id
    uint16_t type;  // value type (PLN_PV_*)
    PlanNode *subquery = nullptr;
    rcExpSlot slot = 0;
};

// A table whose filter the data module took (whole or in part).
struct rcPlnPushedTable {
    PlanNode *table = nullptr;
    std::vector<uint32_t> filter;
    std::vector<uint32_t> data; // empty: no DrmDataTree
    bool partial = false;       // the data module took a part only
    bool installed = false;     // the filter is with the data module now
    // A subquery's value is among its parameters: an open takes the filter
    // away, the table's first read gives it with the values (late: bound).
    bool late = false;
    bool bound = false;
    std::vector<rcPlnPushedParam> params;
    // The last open gave this filter, as it stands, to this cursor (see
    // rcFltBindParams); keptCursor is the cursor's number.
    bool kept = false;
    uint32_t keptCursor = 0;
    // The planning counted the table's rows by this filter's search
    // (rcJnCountRows), which stands with the cursor, made: the first open,
    // when it follows the planning in one call, reads its rows (see
    // rcFltBindParams).
    bool fresh = false;
};

struct rcPlnPushDown {
    std::vector<rcPlnPushedTable> tables;
    // Value type each parameter was pushed under (0: not pushed).
    std::vector<uint16_t> marks;
    // Join arrays of the last offer (for the trace and tests).
    bool joinOffered = false;
    int32_t joinAnswer = 0;
    // The virtual tables of an accepted join, opened for the plan (their
    // handles closed by rcFltPushDownFree).
    std::vector<rcTblEntry *> joinTables;
    // A parameter's value as given to the data module at an open (kept, so
    // that an execution again makes no new buffer).
    std::vector<uint8_t> paramBytes;
    // The filters (with no parameter) whose search counted a table's rows
    // at planning: given again word for word, they stand as made.
    std::vector<rcPlnPushedTable> counted;
    // The next open follows the planning in one call (an SQLExecDirect):
    // what the planning counted is read as it was found.
    bool openTakesCounts = false;
};

int16_t rcFltPushDownAll(rcPlnStmt *stmt);
// Offers the conditions (conjuncts) to the table's cursor: 0 (pushed or
// not), -1 after posting.
int16_t rcFltPushDownTable(rcPlnStmt *stmt, const std::vector<const rcParseNode *> &conds,
                           PlanNode *table);
// At each open (rcplnbind.cpp): binds the parameters' current values and
// gives every table its filter again. 0, or -1 after posting.
int16_t rcFltBindParams(rcPlnStmt *stmt);
// At a table's first read of an open, once the values of the subqueries its
// filter compares with are kept (rcSubTakeValues): the filter that waits
// for them goes to the data module with every value. 0, or -1 after posting.
int16_t rcFltBindLate(rcPlnStmt *stmt, const PlanNode *table);
// Adds to own the conjuncts of conds that compare a column of table with a
// single-row subquery whose value a search may take (rcRngValueSubquery).
void rcFltAddValueSubqueries(rcPlnStmt *stmt, const std::vector<const rcParseNode *> &conds,
                             const rcTblEntry *table, std::vector<const rcParseNode *> *own);
void rcFltPushDownFree(rcPlnStmt *stmt);
// The table's whole filter is with the data module for this open: its
// selection holds exactly the rows the filter lets through.
bool rcFltWholeFilterInstalled(const rcPlnStmt *stmt, const PlanNode *table);

// Values as a search compares them, shared by the making of a filter and
// its binding (rcplnpushval.cpp): each converts exactly into the value type
// (PLN_PV_*) or answers false.
inline bool rcFltIsTextValue(uint16_t type)
{
    return type == PLN_PV_CHAR || type == PLN_PV_VARCHAR;
}
template <typename T>
void rcFltPut(std::vector<uint8_t> *out, const T &v)
{
    out->resize(sizeof v);
    std::memcpy(out->data(), &v, sizeof v);
}
bool rcFltIntegerValue(uint16_t type, int64_t i, std::vector<uint8_t> *out);
bool rcFltDoubleValue(uint16_t type, double d, std::vector<uint8_t> *out);
// A number written as text.
bool rcFltNumberValue(uint16_t type, const std::string &text, std::vector<uint8_t> *out);
// Date or time text (or a timestamp whose other part is zero).
bool rcFltDateTimeValue(uint16_t type, const std::string &text, std::vector<uint8_t> *out);
// The date of a timestamp text with a time of day (false without one).
bool rcFltDateOfTimestamp(const std::string &text, std::vector<uint8_t> *out);
// Text without its trailing blanks, at most `limit` bytes, no NUL.
bool rcFltTextValue(const char *text, size_t length, size_t limit, std::vector<uint8_t> *out);
// The pattern a LIKE offers the data module for a literal pattern (its text
// between the quotes, quotes still doubled): the leading ASCII characters
// before the first wildcard, escape or other character, without trailing
// blanks, followed by "%". Every value the LIKE matches, in either case
// mode, starts with those characters as the server folds them. False when
// no such prefix is left.
bool rcFltLikePrefixPattern(const std::string &pattern, std::vector<uint8_t> *out);

// Offers the statement's equality joins before it is planned; *planRoot
// receives the tree to plan: root, or a copy of it (in the plan pool)
// rewritten to read the virtual tables of an accepted join. 0, or -1 after
// posting.
int16_t rcJpdPushJoins(rcPlnStmt *stmt, const rcParseNode *root, const rcParseNode **planRoot);
// Closes the virtual tables of an accepted join (rcFltPushDownFree).
void rcJpdFreeJoinTables(rcPlnStmt *stmt);

// A filter's words in readable form, column numbers as "c<n>":
// "(c1 = 3 AND c2 <> 'x')", parameters as "?<id>".
std::string rcFltTreeText(const uint32_t *filter, const uint32_t *data);

// A plan whose rows are needed only for the values of one column of its
// table (a DISTINCT of that column; a joined EXISTS, which keeps only its
// key): where its rows are that table's selection, they become the
// column's distinct values (rcExeServerDistinct). Never fails.
void rcPlnServerKeyValues(rcPlnStmt *stmt, PlanNode *root, const rcTblColumn *column);

// Set functions and DISTINCT answered from the server (rcplnserver.cpp):
// marks the ungrouped aggregates (of the statement and of its uncorrelated
// subqueries) and the DISTINCT of one column (`items`: the select list)
// whose rows are one table's selection, for the executor to ask the data
// module (rcExeServerAggregate, rcExeServerDistinct). Never fails.
void rcPlnServerAnswers(rcPlnStmt *stmt, const rcParseNode *root,
                        const std::vector<const rcParseNode *> &items);

// MIN and MAX answered by index seeks (rcplnseek.cpp): marks the set-function
// nodes of an ungrouped single-table query without WHERE whose arguments are
// the first key columns of indexes (not of text, which the server orders
// otherwise than the driver), and those of such uncorrelated subqueries of a
// date or time (whose MIN and MAX the server's set functions do not
// answer). Never fails.
void rcPlnMinMaxByIndex(rcPlnStmt *stmt, const rcParseNode *root);
