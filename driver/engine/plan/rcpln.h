// Query plans: the plan record of a prepared query and its tree of plan
// nodes, the statement context that planning and execution share, and the
// node operations.
//
// Interface and legal order (one rcPlnStmt per statement; the executor
// makes it and frees it, exec/rcexestmt.h):
//   rcPlnStmtInit(stmt, errors, session)     once; the owner then sets
//                                            fnCode, engineOptions, param,
//                                            tmpOwner and the run-time
//                                            hooks the executor answers
//                                            (env.rt.subquery)
//   rcPlnBuild(stmt, root)                   plans a checked query tree
//                                            (rcplnbuild.h; the tree and its
//                                            tables stay alive until
//                                            rcPlnStmtFree)
//   rcExeOpenQuery / rcExeFetch / rcExeGetColumn / rcExeCloseQuery
//                                            (exec/rcexe.h); the executor
//                                            frees its run-time state of the
//                                            nodes before
//   rcPlnStmtFree(stmt)                      frees the plan, the programs,
//                                            the planner's records and every
//                                            temporary table left
// Node operations (rcPlnNewNode .. rcPlnNextOfKind) work on any tree.
//
// Nodes come zero-filled from the statement's plan pool and are never freed
// one by one. A node has a kind (PLN_JOIN .. PLN_UNION) that decides its
// child links: two-child kinds (join, aggregate) use `first` and `second`,
// one-child kinds `first`; the table node is a leaf. Every node but the root
// points at its parent.
//
// Column values: every base column the query reads gets one rcPlnColumn,
// whose source (expr/rcevlsrc.h) is the table's data-module cursor, or,
// once a temporary table above the scan holds the rows, that table's current
// row, bound by the node that fills the table. Set functions' values are
// bound the same way. So the expressions of the select
// list, HAVING and ORDER BY are compiled once and read the right row
// whatever temporary tables stand below them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <vector>

#include "driver/engine/expr/rcevl.h"
#include "driver/engine/expr/rcexp.h"
#include "driver/engine/tree/rcmempool.h"
#include "driver/engine/temp/rcsrtfile.h"
#include "driver/engine/temp/rctmp.h"

struct rcErrorQueue;
struct rcStmt;
struct rcParseNode;
struct rcTblEntry;
struct rcTblColumn;
struct TamSession;
struct TamTableHandle;
struct TempTable;

enum rcPlnKind : uint8_t {
    PLN_JOIN = 1,
    PLN_RESTRICT = 2,
    PLN_TABLE = 3,
    PLN_DISTINCT = 4,
    PLN_SETFUNC = 5,
    PLN_AGGREGATE = 6,
    PLN_GROUPRESULT = 7,
    PLN_GROUP = 8,
    PLN_TEMPTABLE = 9,
    PLN_SUBQUERY = 10,
    PLN_UNION = 11,
    PLN_HASHGROUP = 12, // grouping or DISTINCT without a sort of the rows (rcplngroup.h)
    PLN_TEMPSCAN = 13,  // the rows of a finished temporary table (exec/rcexeresult.h)
};

// Join subtypes.
enum : uint8_t {
    PLN_JOIN_INNER = 1,
    PLN_JOIN_OUTER_INDEX = 2,
    PLN_JOIN_OUTER = 3,
    PLN_JOIN_INNER_INDEX = 4,
};
// Restriction subtypes.
enum : uint8_t { PLN_RESTRICT_KEYS = 1, PLN_RESTRICT_FILTER = 2 };
// Table access modes.
enum : uint8_t { PLN_ACCESS_INDEX = 1, PLN_ACCESS_SCAN = 2 };
// Set-function codes.
enum : uint8_t { PLN_FN_MIN = 1, PLN_FN_MAX = 2, PLN_FN_SUM = 3, PLN_FN_COUNT = 4, PLN_FN_AVG = 5 };

// Longest key list an IN list or an OR of equalities makes, and the most
// terms of an OR group an index serves.
constexpr uint16_t PLN_MAX_KEY_LIST = 256;
constexpr uint16_t PLN_MAX_OR_TERMS = 32;

// Start of an index range (none: the index's first key).
enum : uint8_t {
    PLN_KEY_GT = 1,
    PLN_KEY_GE = 2,
    PLN_KEY_EQ = 4,
    PLN_KEY_NOTNULL = 5, // the first key that is not NULL
    PLN_KEY_LIKE = 7,    // a LIKE pattern's prefix (keyBuffer)
};
// End of an index range: its last key is equal to, at most or below a
// value, has a LIKE pattern's prefix, or is the last NULL key.
enum : uint8_t {
    PLN_END_NONE = 0,
    PLN_END_EQ = 1,
    PLN_END_LE = 2,
    PLN_END_LT = 3,
    PLN_END_LIKE = 4,
    PLN_END_NULL = 5,
};
// A range over the NULL keys, which lie first in the index: those keys
// alone (IS NULL), or the keys after them (IS NOT NULL).
enum : uint8_t { PLN_NULLKEYS_ONLY = 1, PLN_NULLKEYS_SKIP = 2 };

// Results of next-row routines.
enum : int16_t {
    PLN_ROW = 0,
    PLN_ROW_WARNING = 1,
    PLN_END = 100,
    PLN_GROUP_END = 101,
    PLN_RANGE_END = 102,
    PLN_ERROR = -1,
};

struct rcPlnStmt;
struct PlanNode;
struct rcPlnPushDown;
struct QueryPlan;
struct rcPlnBlock;
using rcPlnNextFn = int16_t (*)(rcPlnStmt *stmt, PlanNode *node, int flag);

// A column of a temporary table as the plan fills it.
enum : uint8_t {
    PLN_TTCOL_KEY = 1,      // a sort key: the value of an expression slot
    PLN_TTCOL_COLUMN = 2,   // a base column (rcPlnColumn) read through
    PLN_TTCOL_SETFN = 3,    // the result of a set function
    PLN_TTCOL_BOOKMARK = 4, // a base table's bookmark (its long values are
                            // read from the table again, positioned there)
    PLN_TTCOL_LONG = 5,     // a long value (`column`) kept whole in the
                            // table's sort file; the column holds its offset
};
// An ordering ("ORD_TT") carries its long values (LONGVARCHAR, LONGVARBINARY)
// itself, whole up to RC_SRT_MAX_VALUE bytes, in PLN_TTCOL_LONG columns, so
// that its rows need no base table again; the other tables keep them by a
// bookmark or, over a union, in key pieces.
bool rcPlnKeepsLongValues(const PlanNode *temp);
// Longest text key a temporary table compares whole: a longer key value is
// split over pieces of PLN_KEY_PIECE bytes, each a key column of its own,
// so that sorting, DISTINCT and GROUP BY see the whole value; beyond this
// length the key is compared on its first PLN_KEY_MAX_VALUE bytes.
constexpr uint32_t PLN_KEY_MAX_VALUE = 16 * RC_TMP_MAX_VALUE;
// Bytes of a long value one piece holds: a temporary table keeps a text in
// RC_TMP_MAX_VALUE bytes with its terminator.
constexpr uint32_t PLN_KEY_PIECE = RC_TMP_MAX_VALUE - 1;
// Widest bookmark a temporary table keeps.
constexpr uint32_t PLN_BOOKMARK_MAX = 64;
struct rcPlnTempColumn {
    uint8_t kind;
    bool descending;
    int16_t sqlType;
    int32_t length;
    uint32_t precScale;
    rcExpSlot slot;          // PLN_TTCOL_KEY
    const rcParseNode *expr; // PLN_TTCOL_KEY: the key's expression
    // A long text key: pieces (on the key's first column) counts the piece
    // columns that follow it; a piece column has part 1, 2, ... and reads
    // its bytes from the key's value, which is kept whole in the first
    // column's buffer (valueLength bytes, valueNull). A union's long column
    // is kept the same way (a key or a stored column with pieces, `column`
    // naming the union column), and read back whole from its pieces.
    uint16_t pieces;
    uint16_t part;
    int32_t valueLength;
    bool valueNull;
    struct rcPlnColumn *column; // PLN_TTCOL_COLUMN
    PlanNode *setFunction;      // PLN_TTCOL_SETFN
    PlanNode *table;            // PLN_TTCOL_BOOKMARK
    char *buffer;               // the value while a row is stored
    uint32_t bufferSize;
    // PLN_TTCOL_KEY: the key's lone column when it is read straight into
    // the buffer, as its run would leave it there (set when the table is
    // made; none: the key's slot is run).
    const struct rcEvlColumnRef *keyColumn;
};
// The buffer a PLN_TTCOL_LONG column reads its value into: the longest value
// kept, a byte that tells a longer one, and a text's terminator.
constexpr uint32_t PLN_LONG_BUFFER = RC_SRT_MAX_VALUE + 2;
// The PLN_TTCOL_LONG entry of a long column: in the table, the value's
// 8-byte offset in the sort file (its buffer is the planner's to make).
inline rcPlnTempColumn rcPlnLongColumn(struct rcPlnColumn *column)
{
    rcPlnTempColumn c{};
    c.kind = PLN_TTCOL_LONG;
    c.column = column;
    c.sqlType = SQL_BINARY;
    c.length = sizeof(uint64_t);
    return c;
}

// Set-function accumulator (PLN_SETFUNC).
struct rcPlnAccumulator {
    int16_t resultType; // the function's SQL type (COUNT: INTEGER)
    uint32_t resultLength;
    uint16_t precision;
    int16_t scale;
    uint32_t count;
    bool noValue;    // no non-NULL value folded in yet
    bool groupEnded; // the last row passed was a group end
    double sum;
    MultiPrecisionNumber exact;
    rcExpValue value; // MIN and MAX; texts point into text[]
    char text[RC_TMP_MAX_VALUE + 1];
    // A chain of set functions reads a column once a row: the argument of
    // the row last folded, and the node below in the chain that reads the
    // same column, whose argument is taken (none: the node reads its own).
    rcExpValue arg;
    PlanNode *argFrom;
    // The argument when it is a lone column of a type other than a text or
    // binary one: read without running its slot.
    const rcEvlColumnRef *argColumn;
};

struct PlanNode {
    uint8_t kind;
    uint8_t subtype;
    uint16_t block;  // the query block (0 the statement's, then subqueries)
    PlanNode *first; // the child of one-child kinds
    PlanNode *second;
    PlanNode *parent;
    // Executor state.
    rcPlnNextFn firstNext;
    rcPlnNextFn secondNext;
    uint8_t firstFlag;
    uint8_t secondFlag;
    uint8_t state;
    bool opened;
    // PLN_TABLE.
    rcTblEntry *table;
    uint32_t nullRow; // every column reads as NULL (outer-join null row)
    uint8_t access;
    uint32_t rows;        // estimate after the table's own conditions
    uint32_t tableRows;   // the table's row count, once rowsAsked
    bool rowsAsked;       // tableRows and rows are known
    bool countAsked;      // its rows' count was asked of its search (rcJnCountRows)
    bool rowsCounted;     // and rows holds it
    bool filterOffered;   // its own conditions were offered to the data module
    uint8_t pushedFilter; // the data module took its filter: 1 in part, 2 whole
    // A correlated subquery's table whose filter the data module took, read
    // row by row: its index is sought by the outer values all the same.
    bool seekEnclosing;
    // Index access (access PLN_ACCESS_INDEX): the index, the start of the
    // range (kind and value) and the end test that holds once the scan has
    // left the range (0: none).
    const struct rcPlnIndex *index;
    uint8_t keyKind; // PLN_KEY_*
    rcExpSlot keySlot;
    rcFltId endTest;
    bool singleRow; // a unique index fully bound by equality
    bool indexSet;  // the index was given to the data module
    bool keyEmpty;  // the current range is empty
    char *keyBuffer;
    uint32_t keyBufferSize;
    // A key list (IN or ORed equalities): one equality range per entry, read
    // one after the other; an entry equal to an earlier one is skipped.
    rcExpSlot *keyList;
    rcFltId *keyEnds;
    uint16_t keyListCount;
    uint16_t keyListAt;
    char *keySeen; // the started keys, keyBufferSize bytes each
    uint32_t *keySeenLength;
    // IS NULL and IS NOT NULL ranges (PLN_NULLKEYS_*) and the key column's
    // value they test.
    uint8_t nullKeys;
    rcExpSlot keyColumnSlot;
    // What the query-plan file tells of the range: the values its start and
    // end come from (none: the first key, or a LIKE prefix), the kind of its
    // end (PLN_END_*), and the values of a key list.
    const rcParseNode *keyValue;
    uint8_t endKind;
    const rcParseNode *endValue;
    const rcParseNode **keyListValues;
    // A composite index: the key parts after the first key column
    // (rcPlnKeyPart), those of the current entry for a key list; how many
    // of them the current key took (their end tests run then). A key list
    // of such keys keeps each started key whole (keySeenSize bytes, keyWhole
    // the one being made).
    const struct rcPlnKeyPart *keyParts;
    uint16_t keyPartCount;
    uint16_t keyPartsMade;
    const struct rcPlnKeyPart *const *keyListParts;
    const uint16_t *keyListPartCounts;
    uint32_t keySeenSize;
    char *keyWhole;
    // The IN subquery whose values are the keys this table is sought by
    // (rcplnsub.h); none for any other table.
    PlanNode *keySource;
    // The uncorrelated single-row subqueries whose values this table's
    // range or pushed filter compares with (rcplnrange.h): read at the
    // table's first read of an open, before its key is made or its search
    // given to the data module.
    PlanNode **valueSubqueries;
    uint16_t valueSubqueryCount;
    bool valueScan; // an index range read whole by this open: a value failed
    bool changed;   // the table of an UPDATE or DELETE: rows change as it reads them
    // PLN_SUBQUERY: an uncorrelated subquery of one row of a number, date
    // or time, whose value the executor keeps for the execution: the slot
    // of that value (rcplnsubq.cpp), which a table's key or pushed search
    // may take as a parameter's; 0 for any other.
    rcExpSlot keptValue;
    // PLN_RESTRICT (filter) and HAVING.
    const rcParseNode *cond;
    rcFltId filter;
    // The rows below are what the data module found for these conditions,
    // taken whole, and no longer records (a column's distinct values): they
    // pass untested. Set at each open (rcExeServerDistinct).
    bool serverTaken;
    // The filter right above an inner nested loop is one equality of integer
    // columns that the loop's inner table seeks by: while that table reads
    // its index range, each of its rows met it (rcJnRangeTestsFilters).
    bool rangeTests;
    // PLN_SETFUNC.
    uint8_t function;
    uint16_t number;             // counted from 1 in the statement
    const rcParseNode *argument; // none for COUNT(*)
    rcExpSlot argSlot;
    rcPlnAccumulator *acc;
    // Where the set function's value comes from: unbound (RC_SRC_NULL) its
    // accumulator; a temporary table's row once a table above holds it
    // (bound by the node that fills the table).
    rcSrc value;
    // PLN_TEMPTABLE.
    TempTable *temp;
    rcPlnTempColumn *columns;
    uint16_t columnCount;
    uint16_t keyCount;
    uint16_t tempNumber;
    char name[7];   // "GRP_TT", "ORD_TT", "DST_TT"
    bool presorted; // the rows arrive in key order: no sort
    // An ordering the server's sort of its driving table may give
    // (rcplnsort.h): that table and the keys; passThrough while an open
    // passes the rows on as they come, sorted by the server.
    PlanNode *sortTable;
    const struct rcPlnSortKey *sortKeys;
    uint16_t sortKeyCount;
    bool passThrough;
    // PLN_DISTINCT, PLN_GROUP: the temporary table below and its last row.
    PlanNode *sorted;
    int64_t savedRow;
    // PLN_AGGREGATE.
    bool oneRow;
    // What the data module may answer from the server (rcplnserver.cpp):
    // an aggregate's set functions over the rows of serverTable; a table's
    // rows as the distinct values of its column distinctColumn (0: none).
    // serverFiltered: conditions stand between, which the data module must
    // have taken whole.
    PlanNode *serverTable;
    uint32_t distinctColumn;
    bool serverFiltered;
    // PLN_SUBQUERY: the subquery's own plan and how its rows answer the
    // predicate (form 1 IN/ANY, 2 ALL, 3 EXISTS, 4 a single-row comparison).
    QueryPlan *subPlan;
    uint8_t form;
    uint16_t subBlock; // the subquery's block
    bool negated;      // NOT IN
    bool correlated;   // reads columns of enclosing blocks
    bool cached;       // an uncorrelated EXISTS answered in this open
    int16_t cachedResult;
    rcFltId compare; // correlated: outer value <op> the subquery's row (forms 1, 2, 4)
    struct rcSubPlanInfo *subInfo; // forms 1, 2, 4: values and strategy (rcplnsub.h)
    struct rcSubJoin *subJoin;     // correlated: answered as a join (rcplnsubjoin.h)
    // Correlated: the outer values its answer depends on (the enclosing
    // blocks' columns it reads), when its answer may be kept by them:
    // it calls no function whose value varies (CURDATE, CURTIME, RAND), no
    // vendor predicate, and no set function of an enclosing block's
    // column. memoKeyCount 0: answered anew for every outer row.
    rcExpSlot *memoKeys;
    uint16_t memoKeyCount;
    struct rcSubMemo *memo; // the answers kept (exec/rcexesub.h)
    // PLN_UNION: its inputs and the values of its current row (rcplnunion.h).
    struct rcPlnUnion *unionState;
    // PLN_JOIN read through a hash table (rcplnhash.h); none: nested loop.
    struct rcPlnHashJoin *hashJoin;
    // PLN_JOIN, a nested loop whose inner table is sought by an index
    // equality: the keys of the outer rows are named to the data module
    // first, so that it sends their searches together (rcplnhash.h).
    bool probeAhead;
    // PLN_RESTRICT: the tables of its correlated subqueries, each sought by
    // one key of the outer row's values per row, whose keys the filter names
    // ahead from its rows (rcplnsubjoin.h).
    PlanNode **probeTables;
    uint16_t probeTableCount;
    // PLN_HASHGROUP: how it groups (rcplngroup.h), and its run-time state
    // (exec/rcexegroup.h).
    struct rcGrpPlan *grouping;
    struct rcGrpNode *groupRun;
};

// An index of a table, as the data module's index catalog gives it.
struct rcPlnKeyColumn {
    const rcTblColumn *column;
    bool ascending;
};
// A key part after the first key column of a composite index: how it
// starts the key (PLN_KEY_EQ, PLN_KEY_GE, PLN_KEY_GT), its value, and the
// end test of its column (0: none), which holds once the scan has left the
// range. The key ends after the first part that is not an equality.
struct rcPlnKeyPart {
    uint8_t kind;
    rcExpSlot slot;
    rcFltId endTest;
    const struct rcTblColumn *column;
    const rcParseNode *value;
};
struct rcPlnIndex {
    char name[65];
    std::vector<rcPlnKeyColumn> keys;
    bool unique;
    uint32_t flags;     // the catalog's flags
    uint16_t orderKind; // 1 mixed, 2 ascending, 3 descending, 4 not orderable
};
struct rcPlnIndexList {
    const rcTblEntry *table;
    std::vector<rcPlnIndex> indexes;
};

// A column read by the query: a base column, or a union node's column.
struct rcPlnColumn {
    rcEvlColumnRef ref; // what the programs read; ref.src is bound by the node whose rows it reads
    uint16_t block;     // the block of its table
    // Its own row's source: the table's cursor column (a union node's
    // values for a union column). A node above that holds the rows in a
    // temporary table binds ref.src to that table's row while its rows are
    // read, and back to this before the rows below are read again.
    rcSrc home;
    const rcTblColumn *column;
    PlanNode *tableNode;
};

// A column the plan reads through the table-access layer (rcplnretr.h).
struct rcPlnRetrieveColumn {
    TamTableHandle *handle;
    uint32_t column;      // the data module's column number
    uint32_t cacheLength; // bytes its column-cache entry holds (0: never cached)
};

struct QueryPlan {
    uint8_t flags; // bit 0: GROUP BY
    PlanNode *firstTemp;
    const rcParseNode *residual; // WHERE predicates over several tables
    PlanNode *aggregate;
    PlanNode *distinct;
    PlanNode *orderBy;
    PlanNode *groupBy;
    PlanNode *root;
    uint8_t rootFlag; // first-or-next flag of the root's routine
    rcPlnNextFn rootNext;
};

constexpr uint8_t PLN_PLAN_GROUPED = 0x1;

// Engine options the planner reads (the statement's option mask).
enum : uint32_t {
    PLN_OPT_NOINDEXES = 0x4000,
    PLN_OPT_SAFEOPT = 0x40,
    PLN_OPT_NOJOINOPT = 0x200,
    PLN_OPT_NOHASHOPT = 0x200000, // no hash joins or hash grouping
};

struct rcPlnStmt {
    rcErrorQueue *errors = nullptr;
    TamSession *session = nullptr;
    rcExpEnv env{};
    // Scalar-function code of a checked ScalarFn (the front end's table).
    int (*fnCode)(const rcParseNode *scalarFn) = nullptr;
    uint32_t engineOptions = 0;
    // Values of dynamic parameters (numbered from 0) for the current
    // execution: the owner's reader; none refuses parameters (5160).
    int16_t (*param)(void *ctx, uint32_t number, rcExpValue *out) = nullptr;
    void *paramCtx = nullptr;
    // The reader of the value an IN subquery's values key a table by, the
    // executor's (rcExeInitPlanner); none plans no such keyed reading.
    rcEvlColumnReader subKeyReader = nullptr;
    // The owner block of the statement's temporary tables: the statement
    // record's (rcTmpOwnerOf) when the executor made the planner
    // (rcExeMakePlanner); rcPlnStmtInit gives only the error queue.
    rcTmpOwner tmpOwner{};
    // The statement record (rcExeMakePlanner): the value pool of its record
    // holds the value buffers the run keeps (rcvalpool.h); none without one.
    rcStmt *record = nullptr;
    rcMemPool pool = nullptr; // the plan pool
    QueryPlan *plan = nullptr;
    // Planning results.
    std::vector<PlanNode *> tables;                          // table nodes in FROM order
    std::vector<rcPlnColumn *> columns;                      // every base column read
    std::vector<PlanNode *> setFunctions;                    // in statement order
    std::vector<PlanNode *> temps;                           // temporary-table nodes, bottom up
    std::vector<std::unique_ptr<rcPlnIndexList>> indexLists; // read once per table
    std::vector<rcExpSlot> results;                          // one slot per select-list item
    std::vector<const rcParseNode *> items;
    // A result column is a plain column stored as fixed-width CHAR: text
    // read from it is finished to its length (rcExeChooseFinish).
    bool fixedChar = false;
    std::vector<PlanNode *> subqueries; // in the order they were planned
    std::vector<PlanNode *> hashJoins;  // joins with a hash table (rcplnhash.h)
    std::vector<PlanNode *> probeJoins; // joins (and keyed tables) naming keys ahead (rcplnhash.h)
    uint16_t blocks = 0;                // query blocks planned so far
    uint16_t currentBlock = 0;          // the block being planned
    rcPlnBlock *building = nullptr;     // that block (rcplnblock.h)
    bool rowWarning = false;
    bool open = false;
    // A query that changes no data: its correlated subqueries may keep
    // their answers by outer values for an execution (exec/rcexesub.h).
    // Off for data changes, whose subqueries may read rows they change.
    bool subqueryMemo = false;
    // SQL_MAX_ROWS of the open query (0: none): the fetch gives no more
    // rows, so an ordering at the plan's root keeps only that many.
    uint32_t rowLimit = 0;
    uint16_t tempCounter = 0;
    // What the data module offers (the statement's copy of the source
    // information; rcplnpush.h): filter operators (0: no filter push-down),
    // joins (0: none), and seeks to an index's first and last entries.
    uint32_t filterMask = 0;
    uint32_t joinMask = 0;
    bool seekFirstLast = false;
    // Filters the data module took may use the server's indexes: a table
    // whose filter it took in part keeps its index candidates in the join
    // order (without it only a table whose filter it took whole loses them).
    bool filterIndex = false;
    // An UPDATE's columns that it both changes and searches: no index over
    // them is read (rcIdxNextIndex).
    std::vector<const rcTblColumn *> updatedColumns;
    rcPlnPushDown *pushDown = nullptr;
    // Names the plan from its first opening on (rcExeOpenQuery): readers
    // chosen for its columns (exec/rcexegdo.h) hold while it stands.
    uint32_t openSerial = 0;
    // The retrieve list (rcplnretr.h): table by table, and how many of
    // `columns` it was made from.
    std::vector<rcPlnRetrieveColumn> retrieve;
    size_t retrieveMadeFrom = 0;
};

void rcPlnStmtInit(rcPlnStmt *stmt, rcErrorQueue *errors, TamSession *session);
void rcPlnStmtFree(rcPlnStmt *stmt);

// The indexes of a table (read from the data module on first use; none
// with the NoIndexes option or when the data module has no index catalog).
// 0, or -1 after posting.
int16_t rcIdxGetInfo(rcPlnStmt *stmt, const rcTblEntry *table, const rcPlnIndexList **out);
// The table's next index from *cursor on (start at 0), skipping for an
// UPDATE the indexes over its updated-and-searched columns; none at the end,
// or after posting when the catalog cannot be read (*cursor UINT16_MAX).
const rcPlnIndex *rcIdxNextIndex(rcPlnStmt *stmt, const rcTblEntry *table, uint16_t *cursor);
// Types whose index order is the engine's order (text is ordered by the
// driver's collation, the server's differs) and whose NULLs, if the data
// module has any (the empty date), come first in the index: an index of such
// a column can be sought and read in order for MIN, MAX and subqueries.
inline bool rcPlnSeekableType(int16_t sqlType)
{
    switch (sqlType) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DATE:
    case SQL_TIME: return true;
    default: return false;
    }
}

// The row count of a table as the data module gives it; PLN_ROWS_UNKNOWN
// when it cannot tell (never an error: the join order then guesses).
constexpr uint32_t PLN_ROWS_UNKNOWN = 1000000;
uint32_t rcIdxTableRows(rcPlnStmt *stmt, const rcTblEntry *table);

// Posts a data-module code as its mapped message; answers PLN_ERROR.
int16_t rcPlnPostDrm(rcPlnStmt *stmt, int32_t code);

// Node operations.
PlanNode *rcPlnNewNode(rcPlnStmt *stmt, uint8_t kind);
// Another table node of the statement reads the table node's cursor (two
// references of one table sharing it): what one gives the cursor (a
// filter, a sort, a seek's selection) the other would read.
bool rcPlnSharesCursor(const rcPlnStmt *stmt, const PlanNode *table);
// A new node of kind with a record of size bytes of its own from the
// statement's pool (in *record); null after posting when memory runs out.
PlanNode *rcPlnNewNodeRecord(rcPlnStmt *stmt, uint8_t kind, size_t size, void **record);
// A new node of kind whose field record points at a new T of its own.
template <typename T>
PlanNode *rcPlnNewNodeWith(rcPlnStmt *stmt, uint8_t kind, T *PlanNode::*record)
{
    void *p = nullptr;
    PlanNode *node = rcPlnNewNodeRecord(stmt, kind, sizeof(T), &p);
    if (node != nullptr)
        node->*record = new (p) T{};
    return node;
}
// A new node of kind whose children are first and (when not null) second;
// they take it as their parent. Null after posting when memory runs out.
PlanNode *rcPlnNewParent(rcPlnStmt *stmt, uint8_t kind, PlanNode *first,
                         PlanNode *second = nullptr);
// A new temporary-table node named name (7 characters) with the statement's
// next temporary-table number; the caller gives it its columns and files it.
PlanNode *rcPlnNewTemp(rcPlnStmt *stmt, const char *name);
// which 1: the first child; 0: the second (two-child kinds); none for tables.
PlanNode **rcPlnChildLink(PlanNode *node, int which);
// The link that points at node: its parent's, or the plan's root field.
PlanNode **rcPlnLinkTo(QueryPlan *plan, PlanNode *node);
void rcPlnSetParent(PlanNode *parent, PlanNode **link, PlanNode *child);
// Puts newNode where link pointed; the old node becomes its child (which as
// for rcPlnChildLink).
void rcPlnReplace(PlanNode *parent, PlanNode *newNode, int which, PlanNode **link);
// Removes a node and splices its first child into its place.
void rcPlnDetach(QueryPlan *plan, PlanNode *node);
// The empty link at the bottom of a chain (mask as the planner uses it:
// 0x1 through an aggregate's first child, 0x2 then its second, 0x4 or 0x10
// joins through their first child); none when the chain ends in a table.
PlanNode **rcPlnFind(PlanNode **link, uint32_t mask, PlanNode **parent);
void rcPlnLink(PlanNode **rootLink, PlanNode *parent, PlanNode *node, uint32_t mask);
// Pre-order walk; the callback answers 0 to stop, 2 to skip the children.
using rcPlnVisitFn = int (*)(void *ctx, uint8_t kind, PlanNode *node);
int rcPlnVisit(void *ctx, PlanNode *node, rcPlnVisitFn callback);
// Sets (1) or clears (0) the null-row mark of every table under node.
void rcPlnMarkNullRows(PlanNode *node, uint32_t value);
// An outer join (with or without an index on its inner side).
inline bool rcPlnIsOuterJoin(const PlanNode *join)
{
    return join->subtype == PLN_JOIN_OUTER || join->subtype == PLN_JOIN_OUTER_INDEX;
}
PlanNode *rcPlnFirstOfKind(PlanNode *tree, uint8_t kind);
PlanNode *rcPlnWalkNext(PlanNode *tree, PlanNode *node);
PlanNode *rcPlnNextOfKind(PlanNode *tree, PlanNode *node, uint8_t kind);
// SQL type of a set function's result.
int16_t rcPlnSetFuncType(const PlanNode *node);
