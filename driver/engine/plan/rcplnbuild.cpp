// Plan building (see rcplnbuild.h).
#include "driver/engine/plan/rcplnbuild.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplngroup.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplnretr.h"
#include "driver/engine/plan/rcplnsort.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/plan/rcplnsubjoin.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/plan/rcplnunion.h"

namespace {

struct Builder {
    Builder(rcPlnStmt *s, QueryPlan *p) : stmt(s), plan(p) {}
    rcPlnStmt *stmt;
    QueryPlan *plan;
    std::vector<const rcParseNode *> residual;
    uint16_t blockId = 0;
    bool branch = false;                       // a SELECT block of a UNION
    std::vector<const rcTblEntry *> enclosing; // tables of the enclosing blocks
    std::vector<PlanNode *> myTables;
    std::vector<const rcParseNode *> items;
    std::vector<PlanNode *> setFns;
    // The block's WHERE conjuncts (known before they are placed, when its
    // subqueries are planned) and, for a subquery's block, the join that may
    // answer it (rcplnsubjoin.h).
    std::vector<const rcParseNode *> whereParts;
    rcSubJoin *subJoin = nullptr;
    // The HAVING conjuncts that filter the block's rows among the WHERE's
    // (HavingOnRows): each is tested after the WHERE's own conditions.
    std::vector<const rcParseNode *> havingOnRows;
    std::vector<const PlanNode *> whereAt; // where the WHERE's conjuncts were placed
    bool whereDetached = false;            // a subquery's join tests some WHERE conjuncts

    int16_t Fail(uint32_t msg) { return static_cast<int16_t>(rcErrRaise(stmt->errors, msg)); }

    PlanNode *NewTable(const rcParseNode *tableRef)
    {
        const rcParseNode *name = rcPlnChild(tableRef, RC_N_TableName);
        auto *entry = name != nullptr ? static_cast<rcTblEntry *>(name->sem) : nullptr;
        if (entry == nullptr || entry->handle == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
            return nullptr;
        }
        PlanNode *n = rcPlnNewNode(stmt, PLN_TABLE);
        if (n == nullptr)
            return nullptr;
        n->table = entry;
        n->access = PLN_ACCESS_SCAN;
        n->block = blockId;
        stmt->tables.push_back(n);
        myTables.push_back(n);
        return n;
    }

    // A filter node over child for cond; the node becomes the subtree's top.
    PlanNode *Filter(PlanNode *child, const rcParseNode *cond)
    {
        PlanNode *r = rcPlnNewNode(stmt, PLN_RESTRICT);
        if (r == nullptr)
            return nullptr;
        r->subtype = PLN_RESTRICT_FILTER;
        r->cond = cond;
        if (rcFltCompile(&stmt->env, cond, &r->filter) < 0)
            return nullptr;
        r->first = child;
        child->parent = r;
        return r;
    }

    PlanNode *Join(PlanNode *outer, PlanNode *inner, uint8_t subtype)
    {
        PlanNode *j = rcPlnNewParent(stmt, PLN_JOIN, outer, inner);
        if (j != nullptr)
            j->subtype = subtype;
        return j;
    }

    // LeftOuterJoin(left LEFT OUTER JOIN TableRef ON SearchCond). Tables of
    // inner sides are listed in nullable.
    PlanNode *FromItem(const rcParseNode *item, std::vector<rcTblEntry *> *nullable)
    {
        if (item->id == RC_N_TableRef)
            return NewTable(item);
        if (item->id != RC_N_LeftOuterJoin) {
            rcPlnNotCapable(stmt, "This FROM item is not supported.");
            return nullptr;
        }
        const rcParseNode *left = item->child;
        const rcParseNode *right = nullptr;
        const rcParseNode *on = nullptr;
        for (const rcParseNode *k = left != nullptr ? left->next : nullptr; k != nullptr;
             k = k->next) {
            if (k->id == RC_N_TableRef)
                right = k;
            else if (k->id == RC_N_SearchCond)
                on = k;
        }
        if (left == nullptr || right == nullptr || on == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
            return nullptr;
        }
        PlanNode *outer = FromItem(left, nullable);
        PlanNode *inner = outer != nullptr ? NewTable(right) : nullptr;
        if (inner == nullptr)
            return nullptr;
        nullable->push_back(inner->table);
        inner = Filter(inner, on);
        return inner != nullptr ? Join(outer, inner, PLN_JOIN_OUTER) : nullptr;
    }

    // Splits an AND tree into its conjuncts.
    void Conjuncts(const rcParseNode *cond, std::vector<const rcParseNode *> *out)
    {
        const rcParseNode *a = cond->child;
        if (a != nullptr && a->id == RC_N_SearchCond && a->next != nullptr &&
            a->next->id == RC_T_AND && a->next->next != nullptr) {
            Conjuncts(a, out);
            Conjuncts(a->next->next, out);
            return;
        }
        // ( SearchCond ) alone
        if (a != nullptr && a->id == RC_N_BooleanPrimary && a->next == nullptr &&
            a->child != nullptr && a->child->id == '(' && a->child->next != nullptr &&
            a->child->next->id == RC_N_SearchCond) {
            Conjuncts(a->child->next, out);
            return;
        }
        out->push_back(cond);
    }

    // Every node of a subtree, subqueries included.
    template <typename Fn>
    static void FullWalk(const rcParseNode *n, Fn &&fn)
    {
        for (; n != nullptr; n = nullptr) {
            fn(n);
            for (const rcParseNode *k = n->child; k != nullptr; k = k->next)
                FullWalk(k, fn);
        }
    }

    // The one table a condition reads, or none (several or no tables).
    rcTblEntry *SingleTable(const rcParseNode *cond, bool *several)
    {
        rcTblEntry *one = nullptr;
        *several = false;
        rcPlnWalkTree(cond, [&](const rcParseNode *n) {
            if (n->id != RC_N_ColName || n->sem == nullptr)
                return true;
            rcTblEntry *t = static_cast<const rcTblColumn *>(n->sem)->owner;
            if (one != nullptr && t != one)
                *several = true;
            one = t;
            return true;
        });
        return *several ? nullptr : one;
    }

    PlanNode *TableNodeOf(const rcTblEntry *entry)
    {
        for (PlanNode *t : myTables)
            if (t->table == entry)
                return t;
        return nullptr;
    }

    // The lowest join holding every table a condition reads, when they are
    // two or more tables of this block; none otherwise.
    PlanNode *LowestJoin(const rcParseNode *cond)
    {
        std::vector<const rcTblEntry *> reads;
        bool sub = false;
        rcJnTablesOf(cond, &reads, &sub);
        if (sub || reads.size() < 2)
            return nullptr;
        for (const rcTblEntry *t : reads)
            if (TableNodeOf(t) == nullptr)
                return nullptr;
        for (PlanNode *n = TableNodeOf(reads.front())->parent; n != nullptr; n = n->parent) {
            if (n->kind != PLN_JOIN)
                continue;
            std::vector<const rcTblEntry *> under;
            TablesUnder(n, &under);
            bool all = true;
            for (const rcTblEntry *t : reads)
                all = all && rcJnHas(under, t);
            if (all)
                return n;
        }
        return nullptr;
    }

    PlanNode *NewTemp(const char *name)
    {
        PlanNode *t = rcPlnNewTemp(stmt, name);
        if (t != nullptr)
            stmt->temps.push_back(t);
        return t;
    }

    // A new node of kind over *top that reads its rows from the sorted
    // temporary table tt; it becomes the top. Null after posting.
    PlanNode *OverSorted(uint8_t kind, PlanNode *tt, PlanNode **top)
    {
        PlanNode *n = rcPlnNewParent(stmt, kind, *top);
        if (n != nullptr) {
            n->sorted = tt;
            *top = n;
        }
        return n;
    }

    bool Above(PlanNode *node, PlanNode **top)
    {
        node->first = *top;
        (*top)->parent = node;
        *top = node;
        return true;
    }

    // A key column of a temporary table: the value of an expression.
    bool AddKey(std::vector<rcPlnTempColumn> *cols, const rcParseNode *expr, bool desc)
    {
        rcPlnTempColumn c{};
        c.kind = PLN_TTCOL_KEY;
        c.descending = desc;
        c.expr = expr;
        if (rcExpCompile(&stmt->env, expr, &c.slot, 0) < 0)
            return false;
        c.sqlType = rcExpSlotType(&stmt->env, c.slot);
        c.length = static_cast<int32_t>(rcExpSlotLength(&stmt->env, c.slot));
        c.precScale = (static_cast<uint32_t>(rcExpSlotPrecision(&stmt->env, c.slot)) << 16) |
                      rcExpSlotScale(&stmt->env, c.slot);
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

    // A grouping or duplicate removal that needs no sort of its rows: the
    // node with its column list (keys, every base column of the block, the
    // set functions), or none with NoHashOpt or for rows it cannot keep
    // (long values, kept through bookmarks). 0, or -1 after posting.
    int16_t HashGrouping(const std::vector<rcPlnTempColumn> &keys,
                         const std::vector<PlanNode *> &kept, PlanNode **out)
    {
        *out = nullptr;
        if ((stmt->engineOptions & PLN_OPT_NOHASHOPT) != 0)
            return 0;
        PlanNode *g = rcPlnNewNode(stmt, PLN_HASHGROUP);
        if (g == nullptr || !SetColumns(g, keys, kept))
            return PLN_ERROR;
        if (!rcGrpHashable(g))
            return 0;
        g->block = blockId;
        stmt->temps.push_back(g);
        *out = g;
        return 0;
    }

    // Two key expressions that give the same value for every row: the same
    // column, or the same operators over the same operands.
    static bool SameExpr(const rcParseNode *a, const rcParseNode *b)
    {
        if (a == b)
            return true;
        if (a == nullptr || b == nullptr || a->id != b->id || a->id == RC_N_SubQuery ||
            a->id == RC_N_DynamicParm)
            return false;
        if (a->id == RC_N_ColName)
            return a->sem != nullptr && a->sem == b->sem;
        if (std::strcmp(a->text, b->text) != 0 || a->attr != b->attr)
            return false;
        const rcParseNode *x = a->child, *y = b->child;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
            if (!SameExpr(x, y))
                return false;
        return x == nullptr && y == nullptr;
    }

    // The rows that come out of node (a grouping or duplicate removal) are
    // in the order of the keys: node's leading keys are these.
    static bool OrderedBy(const PlanNode *node, const std::vector<rcPlnTempColumn> &keys)
    {
        if (node == nullptr || keys.empty() || node->keyCount < keys.size())
            return false;
        for (size_t k = 0; k < keys.size(); ++k) {
            const rcPlnTempColumn &have = node->columns[k];
            const rcPlnTempColumn &want = keys[k];
            if (have.kind != PLN_TTCOL_KEY || want.kind != PLN_TTCOL_KEY ||
                have.descending != want.descending || have.part != want.part ||
                have.pieces != want.pieces || !SameExpr(have.expr, want.expr))
                return false;
        }
        return true;
    }

    // The select-list item an ORDER BY ordinal names, or none when the key is
    // not an unsigned integer literal. Out of range posts 11407.
    const rcParseNode *Ordinal(const rcParseNode *expr, bool *bad, bool post = true)
    {
        *bad = false;
        const rcParseNode *n = expr;
        while (n != nullptr && n->child != nullptr && n->child->next == nullptr &&
               (n->id == RC_N_Expression || n->id == RC_N_Primary || n->id == RC_N_Literal ||
                n->id == RC_N_NumericLiteral || n->id == RC_N_ExactNumLit))
            n = n->child;
        if (n == nullptr || n->id != RC_T_USINT_LIT)
            return nullptr;
        unsigned long k = std::strtoul(n->text, nullptr, 10);
        if (k < 1 || k > items.size()) {
            *bad = true;
            if (post)
                rcErrRaise(stmt->errors, RC_ENG_COLUMN_IDENTIFIER_OUT_RANGE);
            return nullptr;
        }
        return items[k - 1];
    }

    // An ordering, and the sorted tables of a block's GROUP BY and DISTINCT,
    // carry their long values in their sort file: the rows read back from
    // them need no base table again, where a bookmark would cost a server
    // request or more for every row (a union's tables keep their own rule).
    static bool CarriesLongValues(const PlanNode *t)
    {
        return rcPlnKeepsLongValues(t) ||
               (t->kind == PLN_TEMPTABLE && (std::strncmp(t->name, "GRP_TT", 7) == 0 ||
                                             std::strncmp(t->name, "DST_TT", 7) == 0));
    }

    // Stores the column list of a temporary table in the plan pool.
    bool SetColumns(PlanNode *t, const std::vector<rcPlnTempColumn> &keys,
                    const std::vector<PlanNode *> &below)
    {
        std::vector<rcPlnTempColumn> cols = keys;
        t->keyCount = static_cast<uint16_t>(keys.size());
        std::vector<PlanNode *> longTables;
        // Over the one row of an ungrouped aggregate no table stands on a
        // row (none at all when no row qualified): the row is its set
        // functions.
        bool aggregateRow = plan->aggregate != nullptr;
        for (rcPlnColumn *col : stmt->columns) {
            // An outer reference is the same for every row here.
            if (col->block != blockId || aggregateRow)
                continue;
            bool isLong =
                col->ref.sqlType == SQL_LONGVARCHAR || col->ref.sqlType == SQL_LONGVARBINARY;
            if (isLong && CarriesLongValues(t)) {
                cols.push_back(rcPlnLongColumn(col));
                continue;
            }
            if (isLong) {
                // Long values stay in their table; the row keeps its bookmark.
                if (std::find(longTables.begin(), longTables.end(), col->tableNode) ==
                    longTables.end())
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
        void *p = rcMemPoolAlloc(stmt->pool, sizeof(rcPlnTempColumn) * (cols.size() + 1));
        if (p == nullptr)
            return Fail(RC_MSG_MEMORY_ALLOCATION_ERROR), false;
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
            c.buffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, c.bufferSize));
            if (c.buffer == nullptr)
                return Fail(RC_MSG_MEMORY_ALLOCATION_ERROR), false;
        }
        t->columnCount = static_cast<uint16_t>(cols.size());
        return true;
    }

    // The tables of a subtree.
    static void TablesUnder(PlanNode *node, std::vector<const rcTblEntry *> *out)
    {
        rcPlnVisit(out, node, [](void *ctx, uint8_t kind, PlanNode *n) {
            if (kind == PLN_TABLE)
                static_cast<std::vector<const rcTblEntry *> *>(ctx)->push_back(n->table);
            return 1;
        });
    }

    // Key lists that an index may answer.
    enum { kKeysOrderBy, kKeysGroupBy, kKeysDistinct };

    // ORDER BY (or GROUP BY, or DISTINCT) answered by an index: every
    // key ascending and a plain column of the table that drives the
    // outermost loop, the keys a prefix of an ascending index of that table,
    // and the table not read through another index nor through a list of
    // keys. The table is then read in key order (its range, or the whole
    // index) and nested loops keep that order.
    // With force false the table is only tested: true when it is read in
    // that order anyway (through that index for its own restrictions).
    bool OrderByIndex(const rcParseNode *keys, PlanNode *top, int mode = kKeysOrderBy,
                      bool force = true)
    {
        // A hash join may give its rows partition by partition.
        if ((stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || rcPlnHashOnDrivingPath(top))
            return false;
        PlanNode *driver = top;
        while (driver != nullptr && driver->kind != PLN_TABLE)
            driver = driver->first;
        std::vector<const rcTblColumn *> cols;
        const rcPlnIndex *ix = driver != nullptr ? OrderIndex(keys, &cols, mode) : nullptr;
        // A table whose whole filter the data module took is read by the
        // server's search, which an index read would leave out.
        if (ix == nullptr || cols.front()->owner != driver->table || driver->pushedFilter == 2)
            return false;
        // A key list reads its keys' ranges in the order of the list, not
        // in key order: the rows go through the sort.
        if (driver->access == PLN_ACCESS_INDEX)
            return driver->index == ix && driver->keyListCount == 0;
        if (!force)
            return false;
        driver->access = PLN_ACCESS_INDEX;
        driver->index = ix;
        driver->keyKind = 0;
        return true;
    }

    // The ascending index whose leading keys are the ORDER BY keys (or the
    // GROUP BY list, or the select list of DISTINCT: keys is unused), when
    // every key is an ascending plain column of one table (cols: the keys).
    // Only keys whose order is exact (numbers, dates, times) are taken: the
    // server's order of text values is its own (the emulator's sorts fold
    // case but not accents), so an index would order texts otherwise than
    // the driver's collation, and need not keep together texts that the
    // driver finds equal (case, trailing blanks). Text keys are sorted by
    // the driver, whatever the plan.
    const rcPlnIndex *OrderIndex(const rcParseNode *keys, std::vector<const rcTblColumn *> *out,
                                 int mode = kKeysOrderBy)
    {
        bool group = mode != kKeysOrderBy;
        std::vector<const rcTblColumn *> &cols = *out;
        auto add = [&](const rcParseNode *n) {
            const rcTblColumn *c = rcPlnPlainColumn(n);
            if (c == nullptr)
                return false;
            if ((!cols.empty() && c->owner != cols.front()->owner) ||
                rcSqlIsCharacter(c->type.sqlType))
                return false;
            cols.push_back(c);
            return true;
        };
        if (mode == kKeysDistinct)
            for (const rcParseNode *e : items)
                if (!add(e))
                    return nullptr;
        const rcParseNode *list =
            mode == kKeysDistinct
                ? nullptr
                : rcPlnChild(keys, group ? RC_N_ExpressionList : RC_N_SortSpecList);
        for (const rcParseNode *s = list != nullptr ? list->child : nullptr; s != nullptr;
             s = s->next) {
            if (group) {
                if (s->id == RC_N_Expression && !add(s))
                    return nullptr;
                continue;
            }
            if (s->id != RC_N_SortSpec)
                continue;
            const rcParseNode *dir = rcPlnChild(s, RC_N_ASCDESC_Opt);
            if (dir != nullptr && dir->child != nullptr && dir->child->id == RC_T_DESC)
                return nullptr;
            bool bad = false;
            const rcParseNode *e = rcPlnChild(s, RC_N_Expression);
            const rcParseNode *item = Ordinal(e, &bad, false);
            if (bad)
                return nullptr; // reported when the sort is planned
            if (!add(item != nullptr ? item : e))
                return nullptr;
        }
        const rcPlnIndexList *indexes = nullptr;
        if (cols.empty() || rcIdxGetInfo(stmt, cols.front()->owner, &indexes) != 0)
            return nullptr;
        for (const rcPlnIndex &ix : indexes->indexes) {
            if (ix.orderKind != 2 || ix.keys.size() < cols.size())
                continue;
            bool match = true;
            for (size_t k = 0; k < cols.size(); ++k)
                match = match && ix.keys[k].column == cols[k];
            if (match)
                return &ix;
        }
        return nullptr;
    }

    // Offers every table of the block not offered yet (the join order
    // offers the tables it prices) the conjuncts of its filters that read it
    // alone, before any index is chosen: a table whose whole filter the data
    // module took is read by the server's search, through no index (an index
    // read would leave the search out).
    int16_t PushFilters()
    {
        for (PlanNode *t : myTables) {
            if (t->filterOffered)
                continue;
            std::vector<const rcParseNode *> conds;
            for (PlanNode *n = t->parent; n != nullptr && n->kind == PLN_RESTRICT; n = n->parent)
                if (n->subtype == PLN_RESTRICT_FILTER && n->cond != nullptr)
                    rcPlnConjuncts(n->cond, &conds, true);
            if (rcJnPushTable(stmt, t, rcJnOwnConjuncts(conds, t->table)) != 0)
                return PLN_ERROR;
        }
        return 0;
    }

    // An index range for every table that a filter above it, or the join
    // that reads it as inner input, can use.
    int16_t ChooseIndexes()
    {
        if ((stmt->engineOptions & PLN_OPT_NOINDEXES) != 0)
            return 0;
        for (PlanNode *t : myTables) {
            // The data module's search reads a table whose filter it took.
            if (t->pushedFilter == 2)
                continue;
            std::vector<const rcParseNode *> conds;
            PlanNode *n = t;
            while (n->parent != nullptr && n->parent->kind == PLN_RESTRICT) {
                n = n->parent;
                Conjuncts(n->cond, &conds);
            }
            std::vector<const rcTblEntry *> outer = enclosing;
            PlanNode *join = n->parent;
            // The inner table of a nested loop may be searched with values
            // of the outer row (the join conditions right above the join);
            // a hash join reads it once, and the data module's search reads
            // a table whose filter it took (rcOptSearchReads).
            if (join != nullptr && join->kind == PLN_JOIN && join->second == n &&
                join->hashJoin == nullptr && !rcOptSearchReads(stmt, t)) {
                TablesUnder(join->first, &outer);
                if (join->subtype == PLN_JOIN_INNER) {
                    for (PlanNode *f = join->parent; f != nullptr && f->kind == PLN_RESTRICT;
                         f = f->parent)
                        Conjuncts(f->cond, &conds);
                    conds.insert(conds.end(), residual.begin(), residual.end());
                }
            }
            // A key value is computed before any row is read: a HAVING
            // conjunct that may fail stays a test of the rows the WHERE
            // keeps.
            conds.erase(std::remove_if(conds.begin(), conds.end(),
                                       [&](const rcParseNode *c) {
                                           return std::find(havingOnRows.begin(),
                                                            havingOnRows.end(),
                                                            c) != havingOnRows.end() &&
                                                  !CannotFail(c);
                                       }),
                        conds.end());
            if (rcOptChooseIndex(stmt, t, conds, outer) != 0)
                return PLN_ERROR;
        }
        return 0;
    }

    // The columns an UPDATE both changes (its SET list) and searches (its
    // WHERE clause): the index choice reads no index over them.
    void UpdatedColumns(const rcParseNode *root)
    {
        const rcParseNode *where = rcPlnChild(root, RC_N_WhereSearchCond_Opt);
        const rcParseNode *assigns = rcPlnChild(root, RC_N_ColAssignList);
        if (where == nullptr || assigns == nullptr)
            return;
        std::vector<const rcTblColumn *> searched;
        rcPlnWalkTree(where, [&](const rcParseNode *n) {
            if (n->id == RC_N_ColName && n->sem != nullptr)
                searched.push_back(static_cast<const rcTblColumn *>(n->sem));
            return true;
        });
        for (const rcParseNode *a = assigns->child; a != nullptr; a = a->next) {
            const rcParseNode *name = rcPlnChild(a, RC_N_ColName);
            if (a->id != RC_N_ColAssign || name == nullptr)
                continue;
            const auto *set = static_cast<const rcTblColumn *>(name->sem);
            // The target by its name when the checks left it unresolved.
            const rcParseNode *id = rcPlnChild(name, RC_N_ColId);
            const rcParseNode *leaf = id != nullptr ? id->child : nullptr;
            for (const rcTblColumn *c : searched) {
                bool same = set != nullptr ? set == c
                                           : leaf != nullptr && leaf->text != nullptr &&
                                                 strcasecmp(leaf->text, c->name.c_str()) == 0;
                if (same && std::find(stmt->updatedColumns.begin(), stmt->updatedColumns.end(),
                                      c) == stmt->updatedColumns.end())
                    stmt->updatedColumns.push_back(c);
            }
        }
    }

    // The row source of an UPDATE or DELETE: its one table with the WHERE
    // conjuncts filtering right above it (an index range where one serves
    // them). No result columns.
    int16_t RunChange(const rcParseNode *root)
    {
        if (root->id == RC_N_UpdateStmt)
            UpdatedColumns(root);
        PlanNode *top = NewTable(root);
        if (top == nullptr)
            return PLN_ERROR;
        bool ok = rcPlnWalkTree(root, [&](const rcParseNode *n) {
            return n->id != RC_N_ColName || rcPlnColumnOf(stmt, n) != nullptr;
        });
        if (!ok)
            return PLN_ERROR;
        const rcParseNode *where = rcPlnChild(root, RC_N_WhereSearchCond_Opt);
        std::vector<const rcParseNode *> parts;
        if (where != nullptr && rcPlnChild(where, RC_N_SearchCond) != nullptr)
            Conjuncts(rcPlnChild(where, RC_N_SearchCond), &parts);
        for (const rcParseNode *c : parts) {
            top = Filter(top, c);
            if (top == nullptr)
                return PLN_ERROR;
        }
        // UPDATE and DELETE push their WHERE as a query does.
        if (PushFilters() != 0 || ChooseIndexes() != 0)
            return PLN_ERROR;
        plan->root = top;
        top->parent = nullptr;
        return 0;
    }

    // The parts of a SELECT block the steps below read.
    struct BlockParts {
        const rcParseNode *block = nullptr;
        const rcParseNode *orderBy = nullptr; // the statement's, for its outermost block
        const rcParseNode *selectList = nullptr;
        const rcParseNode *from = nullptr;
        const rcParseNode *where = nullptr;
        const rcParseNode *groupBy = nullptr;
        const rcParseNode *having = nullptr;
        bool isDistinct = false;
    };

    // Plans a statement's row source, in steps: the block's parts and its
    // select-list items, the join tree of its FROM items, its columns, a
    // subquery's join with its outer rows, the WHERE conjuncts placed over
    // the tables they read, push-down, hash
    // joins and index choice, then grouping (or the aggregate) with HAVING,
    // DISTINCT and ORDER BY above.
    int16_t Run(const rcParseNode *root)
    {
        if (root->id == RC_N_UpdateStmt || root->id == RC_N_DeleteStmt)
            return RunChange(root);
        if (root->id == RC_N_InsertStmt) {
            // INSERT ... SELECT reads its rows from the query's plan; an
            // INSERT of one row of values has no row source.
            const rcParseNode *spec =
                rcPlnChild(rcPlnChild(root, RC_N_QuerySpecOrValList), RC_N_QuerySpec);
            return spec != nullptr ? Run(spec) : 0;
        }
        BlockParts q;
        if (ReadBlock(root, &q) != 0)
            return PLN_ERROR;
        std::vector<rcTblEntry *> nullable;
        std::vector<const rcParseNode *> parts;
        PlanNode *top = nullptr;
        if (JoinFromItems(q, nullable, parts, top) != 0 || ReadColumns(q) != 0 ||
            JoinSubquery(parts) != 0 || PlaceWhere(parts, nullable, top) != 0)
            return PLN_ERROR;
        if (PushFilters() != 0 || rcPlnHashChoose(stmt, top, enclosing, RowOrderUnseen(q)) != 0)
            return PLN_ERROR;
        if (ChooseIndexes() != 0)
            return PLN_ERROR;
        // The nodes whose keys order the rows that come out of them.
        PlanNode *groupOrder = nullptr;
        PlanNode *distinctOrder = nullptr;
        if (PlanGrouping(q, top, groupOrder) != 0 ||
            PlanDistinct(q, groupOrder, top, distinctOrder) != 0 ||
            PlanOrderBy(q, groupOrder, distinctOrder, top) != 0)
            return PLN_ERROR;
        plan->root = top;
        top->parent = nullptr;
        return 0;
    }

    // The block's rows go to a grouping, to an aggregate without GROUP BY
    // (a set function of its own in the select list or a HAVING) or to the
    // sort of the statement's ORDER BY: the order they come in is not seen.
    static bool RowOrderUnseen(const BlockParts &q)
    {
        if (q.groupBy != nullptr || q.having != nullptr || q.orderBy != nullptr)
            return true;
        bool setFunction = false;
        rcPlnWalkTree(q.selectList, [&](const rcParseNode *n) {
            setFunction = setFunction || n->id == RC_N_SetFunctionRef;
            return !setFunction;
        });
        return setFunction;
    }

    // The block's parts and its select-list items (into items). 0, or -1
    // after posting.
    int16_t ReadBlock(const rcParseNode *root, BlockParts *q)
    {
        const rcParseNode *block = root;
        if (root->id == RC_N_FullSelectStmt && !branch)
            block = root->child;
        if (block == nullptr || (block->id != RC_N_SubSelectStmt && block->id != RC_N_QuerySpec) ||
            (block->id == RC_N_SubSelectStmt && block->next != nullptr && !branch))
            return Fail(RC_MSG_GENERAL_ERROR);
        const rcParseNode *orderBy =
            root->next != nullptr && root->next->id == RC_N_OrderBy_Opt && !branch ? root->next
                                                                                   : nullptr;

        const rcParseNode *distinct = rcPlnChild(block, RC_N_AllDistinct_Opt);
        bool isDistinct = distinct != nullptr && distinct->child != nullptr &&
                          distinct->child->id == RC_T_DISTINCT;
        const rcParseNode *selectList = rcPlnChild(block, RC_N_SelectList);
        const rcParseNode *from = rcPlnChild(block, RC_N_TableRefList);
        const rcParseNode *where = rcPlnChild(block, RC_N_WhereSearchCond_Opt);
        const rcParseNode *groupBy = rcPlnChild(block, RC_N_GroupBy_Opt);
        const rcParseNode *having = rcPlnChild(block, RC_N_Having_Opt);
        const rcParseNode *subList = rcPlnChild(selectList, RC_N_SelSubList);
        // The front end expands * of the outermost blocks only; what is left
        // is the * of an EXISTS subquery, whose rows count and columns do not.
        bool star = subList == nullptr && selectList != nullptr && selectList->child != nullptr &&
                    selectList->child->id == '*';
        if ((subList == nullptr && !star) || from == nullptr)
            return Fail(RC_MSG_GENERAL_ERROR);
        for (const rcParseNode *k = star ? nullptr : subList->child; k != nullptr; k = k->next)
            if (k->id == RC_N_SelSubListItem) {
                const rcParseNode *e = rcPlnChild(k, RC_N_Expression);
                if (e == nullptr)
                    return Fail(RC_MSG_GENERAL_ERROR);
                items.push_back(e);
            }
        *q = {block, orderBy, selectList, from, where, groupBy, having, isDistinct};
        return 0;
    }

    // The join tree of the FROM items (in the join order chosen unless the
    // engine options say otherwise), the tables outer joins may NULL-extend,
    // and the WHERE conjuncts.
    int16_t JoinFromItems(const BlockParts &q, std::vector<rcTblEntry *> &nullable,
                          std::vector<const rcParseNode *> &parts, PlanNode *&top)
    {
        const rcParseNode *orderBy = q.orderBy;
        const rcParseNode *selectList = q.selectList;
        const rcParseNode *from = q.from;
        const rcParseNode *where = q.where;
        const rcParseNode *groupBy = q.groupBy;
        const rcParseNode *having = q.having;
        const bool isDistinct = q.isDistinct;
        // FROM items (tables and LEFT OUTER JOIN subtrees).
        std::vector<PlanNode *> fromItems;
        for (const rcParseNode *k = from->child; k != nullptr; k = k->next) {
            if (k->id != RC_N_TableRef && k->id != RC_N_LeftOuterJoin)
                continue;
            PlanNode *item = FromItem(k, &nullable);
            if (item == nullptr)
                return PLN_ERROR;
            fromItems.push_back(item);
        }
        if (fromItems.empty())
            return Fail(RC_MSG_GENERAL_ERROR);
        if (where != nullptr && rcPlnChild(where, RC_N_SearchCond) != nullptr)
            Conjuncts(rcPlnChild(where, RC_N_SearchCond), &parts);
        for (const rcParseNode *c : HavingConjuncts(q))
            if (HavingOnRows(q, c)) {
                parts.push_back(c);
                havingOnRows.push_back(c);
            }
        if ((stmt->engineOptions & PLN_OPT_NOJOINOPT) == 0 && fromItems.size() > 1) {
            // The table whose index could give the ORDER BY's order.
            const rcTblEntry *orderTable = nullptr;
            bool setFunction = false;
            for (const rcParseNode *t : {selectList, having, orderBy})
                FullWalk(t, [&](const rcParseNode *x) {
                    setFunction = setFunction || x->id == RC_N_SetFunctionRef;
                });
            std::vector<const rcTblColumn *> cols;
            if ((stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 &&
                (groupBy != nullptr ? OrderIndex(groupBy, &cols, kKeysGroupBy) != nullptr
                 : isDistinct
                     ? OrderIndex(nullptr, &cols, kKeysDistinct) != nullptr
                     : orderBy != nullptr && !setFunction && OrderIndex(orderBy, &cols) != nullptr))
                orderTable = cols.front()->owner;
            if (rcJnBuildTree(stmt, fromItems, parts, orderTable, &top) != 0)
                return PLN_ERROR;
        } else {
            for (PlanNode *item : fromItems) {
                top = top == nullptr ? item : Join(top, item, PLN_JOIN_INNER);
                if (top == nullptr)
                    return PLN_ERROR;
            }
        }
        return 0;
    }

    int16_t ReadColumns(const BlockParts &q)
    {
        const rcParseNode *block = q.block;
        const rcParseNode *orderBy = q.orderBy;
        // Every column the query reads (ON conditions included).
        bool ok = rcPlnWalkTree(block, [&](const rcParseNode *n) {
            return n->id != RC_N_ColName || rcPlnColumnOf(stmt, n) != nullptr;
        });
        if (ok && orderBy != nullptr)
            ok = rcPlnWalkTree(orderBy, [&](const rcParseNode *n) {
                return n->id != RC_N_ColName || rcPlnColumnOf(stmt, n) != nullptr;
            });
        if (!ok)
            return PLN_ERROR;
        return 0;
    }

    // A subquery answered as a join tests the conjuncts that read the outer
    // rows itself: they leave the block's WHERE conjuncts, which the
    // subqueries planned later see (whereParts).
    int16_t JoinSubquery(std::vector<const rcParseNode *> &parts)
    {
        if (subJoin != nullptr) {
            if (rcSubJoinChoose(stmt, subJoin, myTables, parts,
                                items.empty() ? nullptr : items.front()) != 0)
                return PLN_ERROR;
            size_t before = parts.size();
            parts.erase(
                std::remove_if(parts.begin(), parts.end(),
                               [&](const rcParseNode *c) { return rcSubJoinDetached(subJoin, c); }),
                parts.end());
            whereDetached = parts.size() != before;
        }
        whereParts = parts;
        return 0;
    }

    // A condition that no row can make fail: columns, literals and
    // parameters compared, with no arithmetic (a division by zero, an
    // overflow) and no function or conversion (an argument refused).
    static bool CannotFail(const rcParseNode *cond)
    {
        auto literal = [](const rcParseNode *e) {
            const rcParseNode *p = e != nullptr && e->id == RC_N_Expression ? e->child : nullptr;
            const rcParseNode *v =
                p != nullptr && p->id == RC_N_Primary && p->next == nullptr ? p->child : nullptr;
            return v != nullptr && v->next == nullptr &&
                   (v->id == RC_N_Literal || v->id == RC_N_TypedLiteral);
        };
        bool ok = true;
        FullWalk(cond, [&](const rcParseNode *n) {
            switch (n->id) {
            case RC_N_ScalarFn:
            case RC_N_FunctionVT:
            case RC_N_IFCondExpr:
            case RC_N_ConvertType:
            case RC_N_SetFunctionRef:
            case RC_N_SubQuery:
            case RC_N_VendorStringPredicate: ok = false; break;
            case RC_N_Expression:
                // A sign before a literal is the literal's; any other
                // operator computes.
                for (const rcParseNode *k = n->child; k != nullptr; k = k->next)
                    if ((k->id == '+' || k->id == '-' || k->id == '*' || k->id == '/') &&
                        (k != n->child || !literal(k->next)))
                        ok = false;
                break;
            default: break;
            }
        });
        return ok;
    }

    // Every row that leaves node n, once the WHERE's filters placed so far
    // (whereAt) passed it, is a row the whole WHERE keeps: each of them is
    // at n or below it, none is left for above the joins (residual) or to a
    // subquery's join with its outer rows, and every join above n keeps
    // all of n's rows (an outer join whose preserved side n is).
    bool RowsKeptAt(const PlanNode *n) const
    {
        if (!residual.empty() || whereDetached)
            return false;
        for (const PlanNode *from = n, *p = n->parent; p != nullptr; from = p, p = p->parent)
            if (p->kind == PLN_JOIN && (!rcPlnIsOuterJoin(p) || p->first != from))
                return false;
        for (const PlanNode *w : whereAt) {
            const PlanNode *a = w;
            while (a != nullptr && a != n)
                a = a->parent;
            if (a == nullptr)
                return false;
        }
        return true;
    }

    int16_t PlaceWhere(const std::vector<const rcParseNode *> &parts,
                       const std::vector<rcTblEntry *> &nullable, PlanNode *&top)
    {
        // WHERE: a conjunct over one table filters right above it, unless
        // the table's rows may be NULL-extended by an outer join; one over
        // several tables of this block right above the lowest join that
        // holds them all (a WHERE condition holds after every join below it,
        // the outer joins' NULL rows included).
        for (const rcParseNode *c : parts) {
            bool several = false;
            rcTblEntry *t = SingleTable(c, &several);
            bool sub = false;
            FullWalk(c, [&](const rcParseNode *x) { sub = sub || x->id == RC_N_SubQuery; });
            if (sub)
                t = nullptr; // its subquery may read any table of the block
            bool null = false;
            for (rcTblEntry *n : nullable)
                null = null || n == t;
            PlanNode *tn = t != nullptr && !null ? TableNodeOf(t) : nullptr;
            if (tn == nullptr && !sub)
                tn = LowestJoin(c);
            if (tn == nullptr) {
                residual.push_back(c);
                continue;
            }
            if (std::find(havingOnRows.begin(), havingOnRows.end(), c) == havingOnRows.end()) {
                whereAt.push_back(tn);
            } else {
                // A HAVING conjunct sees only the rows the WHERE keeps (the
                // rows of the groups): it goes over the filters the WHERE
                // put over its node, which the push-down and the index
                // choice read from the table up, so they see it last too.
                // Where the WHERE (or a join) may drop rows above that node,
                // one that may fail on a row is tested after the whole
                // WHERE; one that cannot fail keeps the same groups tested
                // on rows that are dropped later. The WHERE's conjuncts come
                // first in parts.
                if (!CannotFail(c) && !RowsKeptAt(tn)) {
                    residual.push_back(c);
                    continue;
                }
                while (tn->parent != nullptr && tn->parent->kind == PLN_RESTRICT &&
                       tn->parent->subtype == PLN_RESTRICT_FILTER)
                    tn = tn->parent;
            }
            PlanNode *parent = tn->parent;
            PlanNode **link =
                parent == nullptr ? &top : (parent->first == tn ? &parent->first : &parent->second);
            PlanNode *f = Filter(tn, c);
            if (f == nullptr)
                return PLN_ERROR;
            *link = f;
            f->parent = parent;
        }
        for (const rcParseNode *c : residual) {
            top = Filter(top, c);
            if (top == nullptr)
                return PLN_ERROR;
        }
        if (!residual.empty())
            plan->residual = residual.front();
        return 0;
    }

    // Grouping (or the aggregate of an ungrouped query with set functions)
    // and HAVING above the rows; groupOrder: the node whose keys order the
    // groups.
    int16_t PlanGrouping(const BlockParts &q, PlanNode *&top, PlanNode *&groupOrder)
    {
        const rcParseNode *orderBy = q.orderBy;
        const rcParseNode *selectList = q.selectList;
        const rcParseNode *groupBy = q.groupBy;
        const rcParseNode *having = q.having;
        // Set functions of the select list, HAVING and ORDER BY.
        auto collect = [&](const rcParseNode *tree) {
            return rcPlnWalkTree(tree, [&](const rcParseNode *n) {
                return n->id != RC_N_SetFunctionRef || rcPlnSetFunctionOf(stmt, n) != nullptr;
            });
        };
        size_t known = stmt->setFunctions.size();
        if (!collect(selectList) || !collect(having) || !collect(orderBy))
            return PLN_ERROR;
        setFns.assign(stmt->setFunctions.begin() + static_cast<std::ptrdiff_t>(known),
                      stmt->setFunctions.end());
        if (groupBy != nullptr) {
            plan->flags |= PLN_PLAN_GROUPED;
            const rcParseNode *list = rcPlnChild(groupBy, RC_N_ExpressionList);
            std::vector<rcPlnTempColumn> keys;
            for (const rcParseNode *e = list != nullptr ? list->child : nullptr; e != nullptr;
                 e = e->next)
                if (e->id == RC_N_Expression && !AddKey(&keys, e, false))
                    return PLN_ERROR;
            PlanNode *g = nullptr;
            if (HashGrouping(keys, setFns, &g) != 0)
                return PLN_ERROR;
            if (g != nullptr) {
                // Rows read through an index on the grouping columns (for
                // their restrictions) arrive grouped: they stream.
                uint8_t method =
                    OrderByIndex(groupBy, top, kKeysGroupBy, false) ? RC_GRP_STREAM : RC_GRP_HASH;
                if (!rcGrpSetup(stmt, g, method, false, setFns))
                    return PLN_ERROR;
                Above(g, &top);
                plan->groupBy = g;
                plan->firstTemp = g;
                groupOrder = g;
            } else {
                PlanNode *tt = NewTemp("GRP_TT");
                if (tt == nullptr || !SetColumns(tt, keys, {}))
                    return PLN_ERROR;
                // Rows read in the order of an index on the grouping columns
                // arrive grouped: the table keeps them without sorting.
                tt->presorted = OrderByIndex(groupBy, top, kKeysGroupBy);
                Above(tt, &top);
                if (OverSorted(PLN_GROUP, tt, &top) == nullptr)
                    return PLN_ERROR;
                for (auto it = setFns.rbegin(); it != setFns.rend(); ++it)
                    Above(*it, &top);
                PlanNode *result = rcPlnNewNode(stmt, PLN_GROUPRESULT);
                if (result == nullptr)
                    return PLN_ERROR;
                Above(result, &top);
                plan->groupBy = result;
                plan->firstTemp = tt;
                groupOrder = tt;
            }
        } else if (!setFns.empty()) {
            PlanNode *agg = rcPlnNewNode(stmt, PLN_AGGREGATE);
            if (agg == nullptr)
                return PLN_ERROR;
            agg->oneRow = true;
            PlanNode *chain = top;
            for (auto it = setFns.rbegin(); it != setFns.rend(); ++it)
                Above(*it, &chain);
            agg->first = chain;
            chain->parent = agg;
            top = agg;
            plan->aggregate = agg;
        }
        if (having != nullptr) {
            // The conjuncts that filtered the rows (HavingOnRows) are not
            // tested again on the groups.
            std::vector<const rcParseNode *> rest;
            bool moved = false;
            for (const rcParseNode *c : HavingConjuncts(q)) {
                if (HavingOnRows(q, c))
                    moved = true;
                else
                    rest.push_back(c);
            }
            const rcParseNode *cond = rcPlnChild(having, RC_N_SearchCond);
            if (!moved && cond != nullptr)
                rest.assign(1, cond);
            for (const rcParseNode *c : rest) {
                top = Filter(top, c);
                if (top == nullptr)
                    return PLN_ERROR;
            }
        }
        return 0;
    }

    // The conjuncts of a grouped block's HAVING; none without GROUP BY.
    std::vector<const rcParseNode *> HavingConjuncts(const BlockParts &q)
    {
        std::vector<const rcParseNode *> out;
        const rcParseNode *cond =
            q.groupBy != nullptr && q.having != nullptr ? rcPlnChild(q.having, RC_N_SearchCond)
                                                        : nullptr;
        if (cond != nullptr)
            Conjuncts(cond, &out);
        return out;
    }

    // A HAVING conjunct that reads only columns the GROUP BY names plainly,
    // no set function and no subquery, holds for a group exactly when it
    // holds for each of the group's rows, as long as the values one group
    // puts together are the same value: columns of exact numeric and date
    // and time types (not text, whose equal values may differ in trailing
    // blanks or case, nor binary or floating values). Such a conjunct
    // filters the rows before they are grouped, where it may be pushed to
    // the server or read through an index, instead of the groups after
    // every row was read.
    bool HavingOnRows(const BlockParts &q, const rcParseNode *c)
    {
        const rcParseNode *list = rcPlnChild(q.groupBy, RC_N_ExpressionList);
        std::vector<const rcTblColumn *> keys;
        for (const rcParseNode *e = list != nullptr ? list->child : nullptr; e != nullptr;
             e = e->next)
            if (e->id == RC_N_Expression)
                if (const rcTblColumn *k = rcPlnPlainColumn(e); k != nullptr)
                    keys.push_back(k);
        bool ok = true;
        bool column = false;
        FullWalk(c, [&](const rcParseNode *n) {
            if (n->id == RC_N_SubQuery || n->id == RC_N_SetFunctionRef) {
                ok = false;
            } else if (n->id == RC_N_ColName) {
                const auto *col = static_cast<const rcTblColumn *>(n->sem);
                bool key = col != nullptr && col->owner != nullptr &&
                           TableNodeOf(col->owner) != nullptr &&
                           std::find(keys.begin(), keys.end(), col) != keys.end();
                ok = ok && key && ExactValueType(col->type.sqlType);
                column = true;
            }
        });
        return ok && column;
    }

    static bool ExactValueType(int16_t t)
    {
        switch (t) {
        case SQL_TINYINT:
        case SQL_SMALLINT:
        case SQL_INTEGER:
        case SQL_BIGINT:
        case SQL_NUMERIC:
        case SQL_DECIMAL:
        case SQL_DATE:
        case SQL_TIME:
        case SQL_TIMESTAMP:
            return true;
        default:
            return false;
        }
    }

    // DISTINCT above the rows; distinctOrder: the node whose keys order them.
    int16_t PlanDistinct(const BlockParts &q, PlanNode *groupOrder, PlanNode *&top,
                         PlanNode *&distinctOrder)
    {
        const rcParseNode *groupBy = q.groupBy;
        const bool isDistinct = q.isDistinct;
        if (isDistinct) {
            std::vector<rcPlnTempColumn> keys;
            for (const rcParseNode *e : items)
                if (!AddKey(&keys, e, false))
                    return PLN_ERROR;
            PlanNode *g = nullptr;
            // Groups on these very keys are distinct already.
            bool grouped = groupOrder != nullptr && groupOrder->keyCount == keys.size() &&
                           OrderedBy(groupOrder, keys);
            if (!grouped && HashGrouping(keys, setFns, &g) != 0)
                return PLN_ERROR;
            if (grouped) {
                distinctOrder = groupOrder;
            } else if (g != nullptr) {
                // Rows in the order of an index on the selected columns
                // arrive with their duplicates together: they stream.
                bool ordered = groupBy == nullptr && setFns.empty() &&
                               OrderByIndex(nullptr, top, kKeysDistinct, false);
                if (!rcGrpSetup(stmt, g, ordered ? RC_GRP_STREAM : RC_GRP_HASH, true, {}))
                    return PLN_ERROR;
                Above(g, &top);
                plan->distinct = g;
                distinctOrder = g;
            } else {
                PlanNode *tt = NewTemp("DST_TT");
                if (tt == nullptr || !SetColumns(tt, keys, setFns))
                    return PLN_ERROR;
                // Rows read in the order of an index on the selected columns
                // arrive with their duplicates together: no sort. (Not over
                // groups, whose rows come from the group table.)
                tt->presorted = groupBy == nullptr && setFns.empty() &&
                                OrderByIndex(nullptr, top, kKeysDistinct);
                Above(tt, &top);
                plan->distinct = OverSorted(PLN_DISTINCT, tt, &top);
                if (plan->distinct == nullptr)
                    return PLN_ERROR;
                distinctOrder = tt;
            }
            if (plan->firstTemp == nullptr)
                plan->firstTemp = distinctOrder;
        }
        return 0;
    }

    // ORDER BY: read in an index's order, given by the grouping or DISTINCT
    // below, or sorted (by the server where it may).
    int16_t PlanOrderBy(const BlockParts &q, PlanNode *groupOrder, PlanNode *distinctOrder,
                        PlanNode *&top)
    {
        const rcParseNode *orderBy = q.orderBy;
        const rcParseNode *groupBy = q.groupBy;
        const bool isDistinct = q.isDistinct;
        if (orderBy != nullptr && isDistinct == false && groupBy == nullptr && setFns.empty() &&
            OrderByIndex(orderBy, top)) {
            orderBy = nullptr; // the driving table is read in key order
        }
        if (orderBy != nullptr) {
            const rcParseNode *list = rcPlnChild(orderBy, RC_N_SortSpecList);
            std::vector<rcPlnTempColumn> keys;
            for (const rcParseNode *s = list != nullptr ? list->child : nullptr; s != nullptr;
                 s = s->next) {
                if (s->id != RC_N_SortSpec)
                    continue;
                const rcParseNode *e = rcPlnChild(s, RC_N_Expression);
                const rcParseNode *dir = rcPlnChild(s, RC_N_ASCDESC_Opt);
                bool desc = dir != nullptr && dir->child != nullptr && dir->child->id == RC_T_DESC;
                bool bad = false;
                const rcParseNode *item = Ordinal(e, &bad);
                if (bad || e == nullptr || !AddKey(&keys, item != nullptr ? item : e, desc))
                    return PLN_ERROR;
            }
            // The rows come in that order from the duplicate removal or the
            // grouping below already: one sort does.
            if (!OrderedBy(distinctOrder != nullptr ? distinctOrder : groupOrder, keys)) {
                PlanNode *tt = NewTemp("ORD_TT");
                if (tt == nullptr || !SetColumns(tt, keys, setFns))
                    return PLN_ERROR;
                Above(tt, &top);
                plan->orderBy = tt;
                // The rows of one table, in the order of its columns: the
                // server may sort them.
                if (!isDistinct && groupBy == nullptr && setFns.empty() &&
                    rcPlnChooseServerSort(stmt, tt) != 0)
                    return PLN_ERROR;
                if (plan->firstTemp == nullptr)
                    plan->firstTemp = tt;
            }
        }
        return 0;
    }

    // Plans a block with this builder as the statement's current planner.
    int16_t Plan(const rcParseNode *root)
    {
        void *outerBuilder = stmt->building;
        uint16_t outerBlock = stmt->currentBlock;
        stmt->building = this;
        stmt->currentBlock = blockId;
        int16_t rc = Run(root);
        stmt->building = outerBuilder;
        stmt->currentBlock = outerBlock;
        return rc;
    }
};

} // namespace

int16_t rcPlnBuild(rcPlnStmt *stmt, const rcParseNode *root)
{
    if (root == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
    if (stmt->pool == nullptr)
        stmt->pool = rcMemPoolCreate(2000);
    void *p = stmt->pool != nullptr ? rcMemPoolAlloc(stmt->pool, sizeof(QueryPlan)) : nullptr;
    if (p == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    stmt->plan = new (p) QueryPlan{};
    stmt->tempCounter = 0;
    stmt->blocks = 0;
    // A UNION: its tree stands alone or under the node that carries ORDER BY.
    const rcParseNode *query = root;
    if (root->id == RC_N_FullSelectStmt && rcPlnChild(root, RC_N_Union_Opt) == nullptr &&
        root->child != nullptr && root->child->id == RC_N_FullSelectStmt)
        query = root->child;
    if (query->id == RC_N_FullSelectStmt && rcPlnChild(query, RC_N_Union_Opt) != nullptr) {
        const rcParseNode *orderBy =
            root->next != nullptr && root->next->id == RC_N_OrderBy_Opt ? root->next : nullptr;
        // Every SELECT block's tables are given their filters, as a query's.
        if (rcUnBuildPlan(stmt, query, orderBy) != 0 || rcSubApplySeeks(stmt) != 0 ||
            rcFltPushDownAll(stmt) != 0)
            return PLN_ERROR;
        return rcPlnSetRetrieveList(stmt);
    }
    // Joins the data module may make itself: offered before planning, so
    // that an accepted join is planned as the virtual table it reads.
    if (rcJpdPushJoins(stmt, root, &root) != 0)
        return PLN_ERROR;
    Builder b(stmt, stmt->plan);
    if (b.Plan(root) != 0)
        return PLN_ERROR;
    // The result columns.
    stmt->items = b.items;
    for (const rcParseNode *e : stmt->items) {
        const rcTblColumn *plain = rcPlnPlainColumn(e);
        stmt->fixedChar = stmt->fixedChar || (plain != nullptr && plain->type.sqlType == SQL_CHAR);
        rcExpSlot slot = 0;
        if (rcExpCompile(&stmt->env, e, &slot, 0) < 0)
            return PLN_ERROR;
        stmt->results.push_back(slot);
    }
    // What the data module may do itself: MIN and MAX by seeks, subquery
    // seeks, joins, filters.
    rcOptMinMaxByIndex(stmt, root);
    // UPDATE and DELETE push their WHERE as a query does.
    if (rcSubApplySeeks(stmt) != 0 || rcFltPushDownAll(stmt) != 0)
        return PLN_ERROR;
    // Set functions and DISTINCT the server may answer.
    if (root->id == RC_N_FullSelectStmt || root->id == RC_N_SubSelectStmt)
        rcOptServerAnswers(stmt, root, stmt->items);
    // What the plan reads of each table, for the data module's windows.
    return rcPlnSetRetrieveList(stmt);
}

int16_t rcPlnBuildBranch(rcPlnStmt *stmt, const rcParseNode *block, QueryPlan *plan,
                         std::vector<const rcParseNode *> *items)
{
    Builder b(stmt, plan);
    b.blockId = ++stmt->blocks;
    b.branch = true;
    if (b.Plan(block) != 0)
        return PLN_ERROR;
    *items = b.items;
    return 0;
}

namespace {

const rcParseNode *SubqueryIn(const rcParseNode *predicate)
{
    for (const rcParseNode *k = predicate->child; k != nullptr; k = k->next) {
        if (k->id == RC_N_SubQuery)
            return k;
        if (k->id == RC_N_ValueListORSubQuery || k->id == RC_N_ExprOrSubQuery)
            for (const rcParseNode *j = k->child; j != nullptr; j = j->next)
                if (j->id == RC_N_SubQuery)
                    return j;
    }
    return nullptr;
}

bool Encloses(const std::vector<const rcTblEntry *> &enclosing, const rcParseNode *x)
{
    if (x->id != RC_N_ColName || x->sem == nullptr)
        return false;
    const rcTblEntry *owner = static_cast<const rcTblColumn *>(x->sem)->owner;
    return std::find(enclosing.begin(), enclosing.end(), owner) != enclosing.end();
}

// The outer values a correlated subquery's answer depends on: one slot per
// enclosing block's column it reads, read through the same column record
// as the subquery's own programs read it. None (its answer is found anew
// for every outer row) when it calls a function whose value varies from
// call to call (CURDATE 3, CURTIME 4, RAND 32, or any function when the
// codes are not known), a vendor predicate, or a set function of an
// enclosing block or over its column (the value of the outer group, not of
// the row). 0, or -1 after posting.
int16_t PlanMemoKeys(rcPlnStmt *stmt, PlanNode *node, const rcParseNode *spec,
                     const std::vector<const rcTblEntry *> &enclosing)
{
    bool keep = true;
    std::vector<const rcParseNode *> columns;
    Builder::FullWalk(spec, [&](const rcParseNode *x) {
        if (x->id == RC_N_ScalarFn) {
            int code = stmt->fnCode != nullptr ? stmt->fnCode(x) : 0;
            keep = keep && code != 0 && code != 3 && code != 4 && code != 32;
        } else if (x->id == RC_N_VendorPredName) {
            keep = false;
        } else if (x->id == RC_N_SetFunctionRef) {
            // Its own set functions were planned in its blocks (numbered
            // from subBlock on); one of an enclosing block is that group's.
            const PlanNode *fn = nullptr;
            for (const PlanNode *n : stmt->setFunctions)
                fn = n->cond == x ? n : fn;
            keep = keep && fn != nullptr && fn->block >= node->subBlock;
            Builder::FullWalk(x, [&](const rcParseNode *y) { keep = keep && !Encloses(enclosing, y); });
        } else if (Encloses(enclosing, x)) {
            bool seen = false;
            for (const rcParseNode *c : columns)
                seen = seen || c->sem == x->sem;
            if (!seen)
                columns.push_back(x);
        }
    });
    if (!keep || columns.empty() || columns.size() > 64)
        return 0;
    void *p = rcMemPoolAlloc(stmt->pool, sizeof(rcExpSlot) * columns.size());
    if (p == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    auto *slots = static_cast<rcExpSlot *>(p);
    for (size_t k = 0; k < columns.size(); ++k) {
        rcPlnColumn *c = rcPlnColumnOf(stmt, columns[k]);
        if (c == nullptr || rcExpCompileColumn(&stmt->env, &c->ref, &slots[k]) < 0)
            return -1;
    }
    node->memoKeys = slots;
    node->memoKeyCount = static_cast<uint16_t>(columns.size());
    return 0;
}

} // namespace

PlanNode *rcPlnSubqueryOf(rcPlnStmt *stmt, const rcParseNode *predicate)
{
    for (PlanNode *n : stmt->subqueries)
        if (n->cond == predicate)
            return n;
    auto *outer = static_cast<Builder *>(stmt->building);
    const rcParseNode *sub = SubqueryIn(predicate);
    const rcParseNode *spec = sub != nullptr ? rcPlnChild(sub, RC_N_QuerySpec) : nullptr;
    if (outer == nullptr || spec == nullptr) {
        rcPlnNotCapable(stmt, "This subquery is not supported.");
        return nullptr;
    }
    PlanNode *node = rcPlnNewNodeWith(stmt, PLN_SUBQUERY, &PlanNode::subPlan);
    if (node == nullptr)
        return nullptr;
    node->cond = predicate;
    node->block = outer->blockId;
    // The form and the comparison of the outer value with the subquery's row.
    const rcParseNode *left = predicate->child;
    uint16_t op = RC_T_EQ;
    switch (predicate->id) {
    case RC_N_ExistsPredicate: node->form = 3; break;
    case RC_N_InPredicate:
        node->form = 1;
        node->negated = rcPlnChild(predicate, RC_N_NOT_Opt) != nullptr;
        break;
    case RC_N_QuantifiedPredicate: {
        const rcParseNode *q = rcPlnChild(predicate, RC_N_ALLOrANY);
        node->form = q != nullptr && q->child != nullptr && q->child->id == RC_T_ALL ? 2 : 1;
        const rcParseNode *o = rcPlnChild(predicate, RC_N_CompareOp);
        op = o != nullptr && o->child != nullptr ? o->child->id : 0;
        break;
    }
    case RC_N_ComparePredicate: {
        node->form = 4;
        const rcParseNode *o = rcPlnChild(predicate, RC_N_CompareOp);
        op = o != nullptr && o->child != nullptr ? o->child->id : 0;
        break;
    }
    default: rcPlnNotCapable(stmt, "This subquery predicate is not supported."); return nullptr;
    }
    Builder b(stmt, node->subPlan);
    b.blockId = ++stmt->blocks;
    node->subBlock = b.blockId;
    b.enclosing = outer->enclosing;
    for (PlanNode *t : outer->myTables)
        b.enclosing.push_back(t->table);
    std::unique_ptr<rcSubJoin> join =
        rcSubJoinCandidate(stmt, node, spec, b.enclosing, outer->myTables, outer->whereParts);
    b.subJoin = join.get();
    if (b.Plan(spec) != 0)
        return nullptr;
    Builder::FullWalk(spec, [&](const rcParseNode *x) {
        if (x->id == RC_N_ColName && x->sem != nullptr)
            for (const rcTblEntry *t : b.enclosing)
                node->correlated =
                    node->correlated || static_cast<const rcTblColumn *>(x->sem)->owner == t;
    });
    if (node->correlated && PlanMemoKeys(stmt, node, spec, b.enclosing) != 0)
        return nullptr;
    // An uncorrelated subquery compared with values gives the same rows for
    // every outer row: the executor reads them once per execution and keeps
    // what the comparison needs (rcplnsub.h).
    if (node->form != 3) {
        void *q = rcMemPoolAlloc(stmt->pool, sizeof(rcSubPlanInfo));
        if (q == nullptr) {
            rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            return nullptr;
        }
        rcSubPlanInfo *info = node->subInfo = new (q) rcSubPlanInfo{};
        info->op = op;
        if (b.items.size() != 1 || left == nullptr || left->id != RC_N_Expression || op == 0) {
            rcPlnNotCapable(stmt, "A subquery compared with a value must select one column.");
            return nullptr;
        }
        if (rcExpCompile(&stmt->env, left, &info->outer, 0) < 0 ||
            rcExpCompile(&stmt->env, b.items[0], &info->value, 0) < 0 ||
            (node->correlated &&
             rcFltCompileColumn(&stmt->env, info->outer, info->value, op, &node->compare) < 0) ||
            rcSubStrategy(stmt, node, spec, b.myTables) != 0)
            return nullptr;
    }
    if (join != nullptr && join->chosen && rcSubJoinCompile(stmt, node, std::move(join)) != 0)
        return nullptr;
    stmt->subqueries.push_back(node);
    return node;
}
