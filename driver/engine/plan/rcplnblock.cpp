// The SELECT block's record and its node makers (see rcplnblock.h).
#include "driver/engine/plan/rcplnblock.h"

#include <algorithm>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// An ordering, and the sorted tables of a block's GROUP BY and DISTINCT,
// carry their long values in their sort file: the rows read back from
// them need no base table again, where a bookmark would cost a server
// request or more for every row (a union's tables keep their own rule).
bool CarriesLongValues(const PlanNode *t)
{
    return rcPlnKeepsLongValues(t) ||
           (t->kind == PLN_TEMPTABLE &&
            (std::strncmp(t->name, "GRP_TT", 7) == 0 || std::strncmp(t->name, "DST_TT", 7) == 0));
}

} // namespace

int16_t rcBlkFail(rcPlnBlock *b, uint32_t msg)
{
    return static_cast<int16_t>(rcErrRaise(b->stmt->errors, msg));
}

PlanNode *rcBlkNewTable(rcPlnBlock *b, const rcParseNode *tableRef)
{
    const rcParseNode *name = rcPlnChild(tableRef, RC_N_TableName);
    auto *entry = name != nullptr ? static_cast<rcTblEntry *>(name->sem) : nullptr;
    if (entry == nullptr || entry->handle == nullptr) {
        rcErrRaise(b->stmt->errors, RC_MSG_GENERAL_ERROR);
        return nullptr;
    }
    PlanNode *n = rcPlnNewNode(b->stmt, PLN_TABLE);
    if (n == nullptr)
        return nullptr;
    n->table = entry;
    n->access = PLN_ACCESS_SCAN;
    n->block = b->blockId;
    b->stmt->tables.push_back(n);
    b->tables.push_back(n);
    return n;
}

// A filter node over child for cond; the node becomes the subtree's top.
PlanNode *rcBlkFilter(rcPlnBlock *b, PlanNode *child, const rcParseNode *cond)
{
    PlanNode *r = rcPlnNewNode(b->stmt, PLN_RESTRICT);
    if (r == nullptr)
        return nullptr;
    r->subtype = PLN_RESTRICT_FILTER;
    r->cond = cond;
    if (rcFltCompile(&b->stmt->env, cond, &r->filter) < 0)
        return nullptr;
    r->first = child;
    child->parent = r;
    return r;
}

PlanNode *rcBlkJoin(rcPlnBlock *b, PlanNode *outer, PlanNode *inner, uint8_t subtype)
{
    PlanNode *j = rcPlnNewParent(b->stmt, PLN_JOIN, outer, inner);
    if (j != nullptr)
        j->subtype = subtype;
    return j;
}

// Splits an AND tree into its conjuncts.
void rcBlkConjuncts(const rcParseNode *cond, std::vector<const rcParseNode *> *out)
{
    const rcParseNode *a = cond->child;
    if (a != nullptr && a->id == RC_N_SearchCond && a->next != nullptr && a->next->id == RC_T_AND &&
        a->next->next != nullptr) {
        rcBlkConjuncts(a, out);
        rcBlkConjuncts(a->next->next, out);
        return;
    }
    // ( SearchCond ) alone
    if (a != nullptr && a->id == RC_N_BooleanPrimary && a->next == nullptr && a->child != nullptr &&
        a->child->id == '(' && a->child->next != nullptr && a->child->next->id == RC_N_SearchCond) {
        rcBlkConjuncts(a->child->next, out);
        return;
    }
    out->push_back(cond);
}

PlanNode *rcBlkTableNodeOf(const rcPlnBlock *b, const rcTblEntry *entry)
{
    for (PlanNode *t : b->tables)
        if (t->table == entry)
            return t;
    return nullptr;
}

// The tables of a subtree.
void rcBlkTablesUnder(PlanNode *node, std::vector<const rcTblEntry *> *out)
{
    rcPlnVisit(out, node, [](void *ctx, uint8_t kind, PlanNode *n) {
        if (kind == PLN_TABLE)
            static_cast<std::vector<const rcTblEntry *> *>(ctx)->push_back(n->table);
        return 1;
    });
}

PlanNode *rcBlkNewTemp(rcPlnBlock *b, const char *name)
{
    PlanNode *t = rcPlnNewTemp(b->stmt, name);
    if (t != nullptr)
        b->stmt->temps.push_back(t);
    return t;
}

// A new node of kind over *top that reads its rows from the sorted
// temporary table tt; it becomes the top. Null after posting.
PlanNode *rcBlkOverSorted(rcPlnBlock *b, uint8_t kind, PlanNode *tt, PlanNode **top)
{
    PlanNode *n = rcPlnNewParent(b->stmt, kind, *top);
    if (n != nullptr) {
        n->sorted = tt;
        *top = n;
    }
    return n;
}

bool rcBlkAbove(PlanNode *node, PlanNode **top)
{
    node->first = *top;
    (*top)->parent = node;
    *top = node;
    return true;
}

// A key column of a temporary table: the value of an expression.
bool rcBlkAddKey(rcPlnBlock *b, std::vector<rcPlnTempColumn> *cols, const rcParseNode *expr,
                 bool desc)
{
    rcPlnTempColumn c{};
    c.kind = PLN_TTCOL_KEY;
    c.descending = desc;
    c.expr = expr;
    if (rcExpCompile(&b->stmt->env, expr, &c.slot, 0) < 0)
        return false;
    c.sqlType = rcExpSlotType(&b->stmt->env, c.slot);
    c.length = static_cast<int32_t>(rcExpSlotLength(&b->stmt->env, c.slot));
    c.precScale = (static_cast<uint32_t>(rcExpSlotPrecision(&b->stmt->env, c.slot)) << 16) |
                  rcExpSlotScale(&b->stmt->env, c.slot);
    bool text = rcSqlIsCharacter(c.sqlType);
    uint32_t length = c.length > 0 ? static_cast<uint32_t>(c.length) : 0;
    if (text && length > PLN_KEY_PIECE) {
        uint32_t kept = length < PLN_KEY_MAX_VALUE ? length : PLN_KEY_MAX_VALUE;
        c.pieces = static_cast<uint16_t>((kept - 1) / PLN_KEY_PIECE);
    }
    cols->push_back(c);
    for (uint16_t k = 1; k <= c.pieces; ++k) {
        rcPlnTempColumn piece = c;
        piece.pieces = 0;
        piece.part = k;
        piece.length = static_cast<int32_t>(RC_TMP_MAX_VALUE);
        cols->push_back(piece);
    }
    return true;
}

// Stores the column list of a temporary table in the plan pool.
bool rcBlkSetColumns(rcPlnBlock *b, PlanNode *t, const std::vector<rcPlnTempColumn> &keys,
                     const std::vector<PlanNode *> &below)
{
    std::vector<rcPlnTempColumn> cols = keys;
    t->keyCount = static_cast<uint16_t>(keys.size());
    std::vector<PlanNode *> longTables;
    // Over the one row of an ungrouped aggregate no table stands on a
    // row (none at all when no row qualified): the row is its set
    // functions.
    bool aggregateRow = b->plan->aggregate != nullptr;
    for (rcPlnColumn *col : b->stmt->columns) {
        // An outer reference is the same for every row here.
        if (col->block != b->blockId || aggregateRow)
            continue;
        bool isLong = col->ref.sqlType == SQL_LONGVARCHAR || col->ref.sqlType == SQL_LONGVARBINARY;
        if (isLong && CarriesLongValues(t)) {
            cols.push_back(rcPlnLongColumn(col));
            continue;
        }
        if (isLong) {
            // Long values stay in their table; the row keeps its bookmark.
            if (std::find(longTables.begin(), longTables.end(), col->tableNode) == longTables.end())
                longTables.push_back(col->tableNode);
            continue;
        }
        rcPlnTempColumn c{};
        c.kind = PLN_TTCOL_COLUMN;
        c.column = col;
        c.sqlType = col->ref.sqlType;
        c.length = static_cast<int32_t>(col->ref.length);
        c.precScale = (static_cast<uint32_t>(col->ref.precision) << 16) | col->ref.scale;
        cols.push_back(c);
    }
    for (PlanNode *table : longTables) {
        rcPlnTempColumn c{};
        c.kind = PLN_TTCOL_BOOKMARK;
        c.table = table;
        c.sqlType = SQL_BINARY;
        c.length = static_cast<int32_t>(PLN_BOOKMARK_MAX);
        cols.push_back(c);
    }
    for (PlanNode *sf : below) {
        rcPlnTempColumn c{};
        c.kind = PLN_TTCOL_SETFN;
        c.setFunction = sf;
        c.sqlType = sf->acc->resultType;
        c.length = static_cast<int32_t>(sf->acc->resultLength);
        c.precScale = (static_cast<uint32_t>(sf->acc->precision) << 16) |
                      static_cast<uint16_t>(sf->acc->scale);
        cols.push_back(c);
    }
    void *p = rcMemPoolAlloc(b->stmt->pool, sizeof(rcPlnTempColumn) * (cols.size() + 1));
    if (p == nullptr)
        return rcBlkFail(b, RC_MSG_MEMORY_ALLOCATION_ERROR), false;
    t->columns = static_cast<rcPlnTempColumn *>(p);
    for (size_t k = 0; k < cols.size(); ++k) {
        rcPlnTempColumn &c = t->columns[k];
        c = cols[k];
        bool text = rcSqlIsCharacter(c.sqlType) || rcSqlIsBinary(c.sqlType);
        uint32_t len = c.length > 0 ? static_cast<uint32_t>(c.length) : 1;
        c.bufferSize = text ? (len > RC_TMP_MAX_VALUE ? RC_TMP_MAX_VALUE : len) + 1 : 48;
        if (c.pieces > 0) // the whole key value, its pieces read from here
            c.bufferSize = (len < PLN_KEY_MAX_VALUE ? len : PLN_KEY_MAX_VALUE) + 1;
        if (c.kind == PLN_TTCOL_LONG)
            c.bufferSize = PLN_LONG_BUFFER;
        if (text && c.length > static_cast<int32_t>(RC_TMP_MAX_VALUE))
            c.length = static_cast<int32_t>(RC_TMP_MAX_VALUE);
        c.buffer = static_cast<char *>(rcMemPoolAlloc(b->stmt->pool, c.bufferSize));
        if (c.buffer == nullptr)
            return rcBlkFail(b, RC_MSG_MEMORY_ALLOCATION_ERROR), false;
    }
    t->columnCount = static_cast<uint16_t>(cols.size());
    return true;
}
