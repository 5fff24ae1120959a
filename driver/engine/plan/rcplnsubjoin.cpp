// Correlated subqueries answered as joins: the candidate, the price of both
// roads and the compiled keys (see rcplnsubjoin.h).
#include "driver/engine/plan/rcplnsubjoin.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

constexpr double kWindowRows = 100;      // rows of one window read
constexpr double kRowsPerRequest = 1000; // rows hashed or probed for the price of a request
constexpr double kMaxEstimate = 1e9;

// Every node of a subtree, subqueries included.
template <typename Fn>
void FullWalk(const rcParseNode *n, Fn &&fn)
{
    if (n == nullptr)
        return;
    fn(n);
    for (const rcParseNode *k = n->child; k != nullptr; k = k->next)
        FullWalk(k, fn);
}

const rcTblEntry *OwnerOf(const rcParseNode *colName)
{
    const auto *c = static_cast<const rcTblColumn *>(colName->sem);
    return c != nullptr ? c->owner : nullptr;
}

// The tables a subtree reads, its subqueries included; *subquery tells
// whether it holds one.
void TablesRead(const rcParseNode *n, std::vector<const rcTblEntry *> *out, bool *subquery)
{
    *subquery = false;
    FullWalk(n, [&](const rcParseNode *x) {
        if (x->id == RC_N_SubQuery)
            *subquery = true;
        if (x->id == RC_N_ColName && OwnerOf(x) != nullptr && !rcJnHas(*out, OwnerOf(x)))
            out->push_back(OwnerOf(x));
    });
}

bool AllIn(const std::vector<const rcTblEntry *> &tables,
           const std::vector<const rcTblEntry *> &set)
{
    for (const rcTblEntry *t : tables)
        if (!rcJnHas(set, t))
            return false;
    return !tables.empty();
}

const rcParseNode *ParentOf(const rcParseNode *n)
{
    while (n->prev != nullptr)
        n = n->prev;
    return n->parent;
}

bool Within(const rcParseNode *n, const std::vector<const rcParseNode *> &roots)
{
    for (; n != nullptr; n = ParentOf(n))
        if (std::find(roots.begin(), roots.end(), n) != roots.end())
            return true;
    return false;
}

// A conjunct that is one equality "a = b" (no NOT, no subquery): its sides.
bool Equality(const rcParseNode *cond, const rcParseNode **left, const rcParseNode **right)
{
    const rcParseNode *l, *o, *r;
    if (!rcJnComparison(cond, &l, &o, &r) || l->id != RC_N_Expression || o->child->id != RC_T_EQ ||
        r->id != RC_N_ExprOrSubQuery)
        return false;
    *left = l;
    *right = rcPlnChild(r, RC_N_Expression);
    return *right != nullptr;
}

int16_t TypeOf(const rcParseNode *expr)
{
    const auto *t = static_cast<const rcSemTypeInfo *>(expr->sem);
    return t != nullptr ? t->sqlType : 0;
}

// The block's own tables (none when its FROM clause holds an outer join).
bool OwnTables(const rcParseNode *spec, std::vector<const rcTblEntry *> *out)
{
    const rcParseNode *from = rcPlnChild(spec, RC_N_TableRefList);
    for (const rcParseNode *k = from != nullptr ? from->child : nullptr; k != nullptr;
         k = k->next) {
        if (k->id == RC_N_LeftOuterJoin)
            return false;
        if (k->id != RC_N_TableRef)
            continue;
        const rcParseNode *name = rcPlnChild(k, RC_N_TableName);
        const auto *entry = name != nullptr ? static_cast<const rcTblEntry *>(name->sem) : nullptr;
        if (entry == nullptr)
            return false;
        out->push_back(entry);
    }
    return !out->empty();
}

bool Present(const rcParseNode *n) { return n != nullptr && n->child != nullptr; }

// A SMALLINT or INTEGER column: its equal values are the same value.
bool IntegerColumn(const rcTblColumn *c)
{
    return c != nullptr && (c->type.sqlType == SQL_INTEGER || c->type.sqlType == SQL_SMALLINT);
}

// The join asks whether some row has the outer row's one integer key, and
// nothing else of the outer rows (the shape rcSubJoinKeyValues answers by
// the key column's distinct values).
bool AsksKeyValues(const rcSubJoin *join)
{
    if (join->compares || join->keyExprs.size() != 1 || join->detached.size() != 1)
        return false;
    const rcSubJoinKeyExpr &k = join->keyExprs.front();
    return IntegerColumn(rcPlnPlainColumn(k.inner)) &&
           rcPlnHashKeyKind(TypeOf(k.inner), TypeOf(k.outer)) == PLN_HK_INT64;
}

std::string Names(const std::vector<PlanNode *> &tables)
{
    std::string names;
    for (const PlanNode *t : tables) {
        const rcTblEntry *e = t->table;
        names += (names.empty() ? "" : ", ") + (e->alias.empty() ? e->name : e->alias);
    }
    return names;
}

} // namespace

bool rcSubJoinDetached(const rcSubJoin *join, const rcParseNode *conjunct)
{
    return join->chosen && std::find(join->detached.begin(), join->detached.end(), conjunct) !=
                               join->detached.end();
}

std::unique_ptr<rcSubJoin> rcSubJoinCandidate(rcPlnStmt *stmt, const PlanNode *node,
                                              const rcParseNode *spec,
                                              const std::vector<const rcTblEntry *> &enclosing,
                                              const std::vector<PlanNode *> &outerTables,
                                              const std::vector<const rcParseNode *> &outerConds)
{
    if ((stmt->engineOptions & PLN_OPT_NOHASHOPT) != 0 || node->form < 1 || node->form > 4 ||
        enclosing.empty())
        return nullptr;
    // A block whose rows are its table rows as they are: no grouping, set
    // function or DISTINCT, which would make rows of all outer rows together.
    const rcParseNode *distinct = rcPlnChild(spec, RC_N_AllDistinct_Opt);
    if (Present(rcPlnChild(spec, RC_N_GroupBy_Opt)) || Present(rcPlnChild(spec, RC_N_Having_Opt)) ||
        (Present(distinct) && distinct->child->id == RC_T_DISTINCT))
        return nullptr;
    bool setFunction = false;
    FullWalk(rcPlnChild(spec, RC_N_SelectList), [&](const rcParseNode *x) {
        setFunction = setFunction || x->id == RC_N_SetFunctionRef || x->id == RC_N_SubQuery;
    });
    std::vector<const rcTblEntry *> own;
    if (setFunction || !OwnTables(spec, &own))
        return nullptr;
    const rcParseNode *where = rcPlnChild(spec, RC_N_WhereSearchCond_Opt);
    const rcParseNode *cond = rcPlnChild(where, RC_N_SearchCond);
    if (cond == nullptr)
        return nullptr;

    std::unique_ptr<rcSubJoin> join(new (std::nothrow) rcSubJoin);
    if (join == nullptr)
        return nullptr; // the per-row road needs no memory of its own
    std::vector<const rcParseNode *> conjuncts;
    rcPlnConjuncts(cond, &conjuncts, true);
    for (const rcParseNode *c : conjuncts) {
        std::vector<const rcTblEntry *> reads;
        bool sub = false;
        TablesRead(c, &reads, &sub);
        bool outer = false;
        for (const rcTblEntry *t : reads)
            outer = outer || rcJnHas(enclosing, t);
        if (!outer)
            continue;
        if (sub)
            return nullptr;
        join->detached.push_back(c);
        const rcParseNode *l = nullptr, *r = nullptr;
        if (!Equality(c, &l, &r))
            continue;
        std::vector<const rcTblEntry *> lt, rt;
        TablesRead(l, &lt, &sub);
        TablesRead(r, &rt, &sub);
        if (AllIn(rt, own) && AllIn(lt, enclosing))
            std::swap(l, r), std::swap(lt, rt);
        if (AllIn(lt, own) && AllIn(rt, enclosing) && rcPlnHashKeyKind(TypeOf(l), TypeOf(r)) != 0)
            join->keyExprs.push_back({l, r});
    }
    // Every column of an enclosing block the subquery reads, its nested
    // subqueries included, is read in a detached conjunct.
    bool elsewhere = false;
    FullWalk(spec, [&](const rcParseNode *x) {
        if (x->id == RC_N_ColName && rcJnHas(enclosing, OwnerOf(x)) && !Within(x, join->detached))
            elsewhere = true;
    });
    if (elsewhere || join->keyExprs.empty())
        return nullptr;
    join->outerTables = outerTables;
    join->outerConds = outerConds;
    join->enclosing = enclosing;
    join->compares = node->form != 3;
    return join;
}

int16_t rcSubJoinChoose(rcPlnStmt *stmt, rcSubJoin *join, const std::vector<PlanNode *> &tables,
                        const std::vector<const rcParseNode *> &conds, const rcParseNode *value,
                        bool narrowed)
{
    join->chosen = false;
    bool noIndexes = (stmt->engineOptions & PLN_OPT_NOINDEXES) != 0;
    // The columns the table keeps: those the detached conjuncts and the
    // compared value read of the subquery's rows.
    std::vector<const rcTblEntry *> own;
    for (const PlanNode *t : tables)
        own.push_back(t->table);
    std::vector<const rcParseNode *> readers = join->detached;
    if (join->compares && value != nullptr)
        readers.push_back(value);
    join->columns.clear();
    for (const rcParseNode *r : readers) {
        bool ok = rcPlnWalkTree(r, [&](const rcParseNode *n) {
            if (n->id != RC_N_ColName || !rcJnHas(own, OwnerOf(n)))
                return true;
            rcPlnColumn *c = rcPlnColumnOf(stmt, n);
            if (c == nullptr)
                return false;
            if (std::find(join->columns.begin(), join->columns.end(), c) == join->columns.end())
                join->columns.push_back(c);
            return true;
        });
        if (!ok)
            return PLN_ERROR;
    }
    for (const rcPlnColumn *c : join->columns)
        if (!rcPlnHashStorable(c))
            return 0;

    // One read of the subquery's tables: what their own conditions leave
    // where the server's search or an index applies them, else all rows (a
    // detached conjunct reads an enclosing table: it is never a table's own).
    double read = 0, inner = 0;
    bool searchedWhole = true; // every own condition with the server
    for (PlanNode *t : tables) {
        std::vector<const rcParseNode *> mine = rcJnOwnConjuncts(conds, t->table);
        if (rcJnTableCost(stmt, t, mine, true) != 0)
            return PLN_ERROR;
        bool fewer = t->pushedFilter != 0 || (!noIndexes && rcIdxUse(stmt, t->table, mine, {}) > 0);
        read += 1 + (fewer ? t->rows : t->tableRows) / kWindowRows;
        inner += t->rows;
        searchedWhole = searchedWhole && (mine.empty() || t->pushedFilter == 2);
    }
    // The outer rows, each table by its own conditions.
    double outer = 1;
    for (PlanNode *t : join->outerTables) {
        if (rcJnTableCost(stmt, t, rcJnOwnConjuncts(join->outerConds, t->table), false) != 0)
            return PLN_ERROR;
        outer = std::min(kMaxEstimate, outer * std::max(1.0, static_cast<double>(t->rows)));
    }
    // The per-row road: an index seek where one serves the keys, else the
    // same read again. A table whose own conditions the server's search
    // takes is sought by an equality on the outer values only (its
    // conditions tested on the rows found).
    double perRow = read;
    const bool searched = tables.size() == 1 && rcIdxSearchReads(stmt, tables.front());
    int use = 0;
    if (tables.size() == 1 && !noIndexes) {
        PlanNode *t = tables.front();
        std::vector<const rcParseNode *> all;
        if (!searched)
            all = rcJnOwnConjuncts(conds, t->table);
        for (const rcParseNode *c : join->detached)
            if (std::find(all.begin(), all.end(), c) == all.end())
                all.push_back(c);
        use = rcIdxUse(stmt, t->table, all, join->enclosing);
        if (searched && use < 2)
            use = 0;
        switch (use) {
        case 3: perRow = 2; break;
        case 2: perRow = 3; break;
        case 1: perRow = std::min(read, 3 + t->rows / (2 * kWindowRows)); break;
        default: break;
        }
    }
    // The hash road: the read, then every row hashed and every outer row
    // probed. Narrowed to the outer rows' keys and answered by the key's
    // distinct values, the read is a search and one request.
    join->keyValues = tables.size() == 1 && AsksKeyValues(join);
    const bool keyValues = narrowed && searchedWhole && join->keyValues;
    auto hashPrice = [&] {
        double price = read + (outer + inner) / kRowsPerRequest;
        return keyValues ? std::min(price, 2 + outer / kRowsPerRequest) : price;
    };
    double loop = outer * perRow;
    double hash = hashPrice();
    // An index the per-row road seeks loses only by the outer rows'
    // estimate: a single outer table the server searches whole counts its
    // rows by that search.
    if (hash < loop && perRow < read && join->outerTables.size() == 1 &&
        !join->outerTables.front()->countAsked) {
        PlanNode *t = join->outerTables.front();
        if (rcJnPushTable(stmt, t, rcJnOwnConjuncts(join->outerConds, t->table)) != 0)
            return PLN_ERROR;
        if (rcJnCountRows(stmt, t)) {
            outer = std::max(1.0, static_cast<double>(t->rows));
            loop = outer * perRow;
            hash = hashPrice();
        }
    }
    join->outerRows = outer;
    join->innerRows = inner;
    join->chosen = hash < loop;
    if (!join->chosen && searched && use >= 2)
        tables.front()->seekEnclosing = true;
    rcTrcPrintf(stmt->tmpOwner.trace, 2,
                "Subquery on %s: %s, about %.0f outer rows (per outer row: %.0f requests, "
                "hash: %.0f)\n",
                Names(tables).c_str(),
                join->chosen ? "read once into a hash table" : "read for each outer row", outer,
                loop, hash);
    return 0;
}

namespace {

// A conjunct of the outer rows that reads their column `col` and nothing
// else of any row, and gives the same answer for the same value each time:
// no subquery, set function, scalar function or CASE.
bool OnlyOfColumn(const rcParseNode *cond, const rcTblColumn *col)
{
    bool reads = false, other = false;
    FullWalk(cond, [&](const rcParseNode *x) {
        switch (x->id) {
        case RC_N_ColName:
            reads = reads || x->sem == col;
            other = other || x->sem != col;
            break;
        case RC_N_SubQuery:
        case RC_N_SetFunctionRef:
        case RC_N_ScalarFn:
        case RC_N_IFCondExpr:
        case RC_N_TempColumn: other = true; break;
        default: break;
        }
    });
    return reads && !other;
}

} // namespace

int16_t rcSubJoinImplied(rcPlnStmt *stmt, const rcSubJoin *join,
                         std::vector<const rcParseNode *> *implied)
{
    implied->clear();
    std::vector<const rcTblEntry *> outerOwn;
    for (const PlanNode *t : join->outerTables)
        outerOwn.push_back(t->table);
    for (const rcSubJoinKeyExpr &k : join->keyExprs) {
        const rcTblColumn *in = rcPlnPlainColumn(k.inner), *out = rcPlnPlainColumn(k.outer);
        if (!IntegerColumn(in) || !IntegerColumn(out) || in->type.sqlType != out->type.sqlType ||
            !rcJnHas(outerOwn, out->owner))
            continue;
        for (const rcParseNode *c : join->outerConds) {
            if (c == nullptr || !OnlyOfColumn(c, out))
                continue;
            // A copy with its semantic records, the outer column read as
            // the subquery's.
            std::map<const rcParseNode *, rcParseNode *> copies;
            rcParseNode *copy = rcPlnCopyTree(stmt->pool, c, false, &copies);
            if (copy == nullptr)
                return static_cast<int16_t>(
                    rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
            for (auto &[original, made] : copies)
                if (original->id == RC_N_ColName && original->sem == out)
                    made->sem = const_cast<rcTblColumn *>(in);
            rcPrsLinkTree(copy);
            implied->push_back(copy);
        }
    }
    return 0;
}

int16_t rcSubJoinCompile(rcPlnStmt *stmt, PlanNode *node, std::unique_ptr<rcSubJoin> join)
{
    for (const rcSubJoinKeyExpr &k : join->keyExprs) {
        rcPlnHashKey key{0, 0, 0};
        if (rcExpCompile(&stmt->env, k.outer, &key.outer, 0) < 0 ||
            rcExpCompile(&stmt->env, k.inner, &key.inner, 0) < 0)
            return PLN_ERROR;
        key.kind = rcPlnHashKeyKind(rcExpSlotType(&stmt->env, key.outer),
                                    rcExpSlotType(&stmt->env, key.inner));
        // A plain column of the subquery's rows: read from blocks of rows
        // where the executor can.
        if (const rcTblColumn *tc = rcPlnPlainColumn(k.inner))
            for (rcPlnColumn *c : join->columns)
                if (c->column == tc)
                    key.innerColumn = c;
        if (key.kind != 0)
            join->keys.push_back(key);
    }
    for (const rcParseNode *c : join->detached) {
        rcFltId id = 0;
        if (rcFltCompile(&stmt->env, c, &id) < 0)
            return PLN_ERROR;
        join->match.push_back(id);
    }
    node->subJoin = join.release();
    return 0;
}

namespace {

// The table a plan reads first: down the first side of its nodes; none
// through a hash join or a temporary table, which read ahead of it.
PlanNode *FirstTable(PlanNode *n)
{
    while (n != nullptr && n->kind != PLN_TABLE) {
        if (n->kind == PLN_TEMPTABLE || n->kind == PLN_TEMPSCAN || n->kind == PLN_UNION ||
            (n->kind == PLN_JOIN && n->hashJoin != nullptr))
            return nullptr;
        n = n->first;
    }
    return n;
}

// Only tables, filters and nested loops below: reading the rows twice
// costs their reads only.
bool ReadTwiceCheaply(PlanNode *n)
{
    bool plain = true;
    rcPlnVisit(&plain, n, [](void *ctx, uint8_t kind, PlanNode *node) {
        bool ok = kind == PLN_TABLE || kind == PLN_RESTRICT ||
                  (kind == PLN_JOIN && node->hashJoin == nullptr);
        if (!ok)
            *static_cast<bool *>(ctx) = false;
        return ok ? 1 : 0;
    });
    return plain;
}

// The filter of one of the plans whose condition holds the predicate.
PlanNode *FilterOf(rcPlnStmt *stmt, const rcParseNode *predicate)
{
    struct Ctx {
        const rcParseNode *predicate;
        PlanNode *found;
    } ctx{predicate, nullptr};
    auto visit = [](void *c, uint8_t kind, PlanNode *node) {
        auto *x = static_cast<Ctx *>(c);
        if (kind != PLN_RESTRICT || node->subtype != PLN_RESTRICT_FILTER || node->cond == nullptr)
            return 1;
        rcPlnWalkTree(node->cond, [&](const rcParseNode *p) {
            if (p == x->predicate)
                x->found = node;
            return x->found == nullptr;
        });
        return x->found == nullptr ? 1 : 0;
    };
    if (stmt->plan != nullptr)
        rcPlnVisit(&ctx, stmt->plan->root, visit);
    for (PlanNode *sub : stmt->subqueries)
        if (ctx.found == nullptr && sub->subPlan != nullptr)
            rcPlnVisit(&ctx, sub->subPlan->root, visit);
    return ctx.found;
}

} // namespace

int16_t rcSubProbeAhead(rcPlnStmt *stmt)
{
    if ((stmt->engineOptions & (PLN_OPT_NOHASHOPT | PLN_OPT_NOINDEXES)) != 0)
        return 0;
    for (PlanNode *sub : stmt->subqueries) {
        if (!sub->correlated || (sub->subJoin != nullptr && sub->subJoin->chosen) ||
            sub->subPlan == nullptr)
            continue;
        PlanNode *table = FirstTable(sub->subPlan->root);
        if (table == nullptr || table->access != PLN_ACCESS_INDEX || table->keyKind != PLN_KEY_EQ)
            continue;
        PlanNode *filter = FilterOf(stmt, sub->cond);
        if (filter == nullptr || filter->serverTaken || !ReadTwiceCheaply(filter->first))
            continue;
        auto **tables = static_cast<PlanNode **>(
            rcMemPoolAlloc(stmt->pool, sizeof(PlanNode *) * (filter->probeTableCount + 1u)));
        if (tables == nullptr)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        std::copy(filter->probeTables, filter->probeTables + filter->probeTableCount, tables);
        tables[filter->probeTableCount] = table;
        filter->probeTables = tables;
        ++filter->probeTableCount;
        rcTrcPrintf(stmt->tmpOwner.trace, 2, "Subquery on %s: its keys named ahead\n",
                    table->table->name.c_str());
    }
    return 0;
}

void rcSubJoinKeyValues(rcPlnStmt *stmt)
{
    for (PlanNode *sub : stmt->subqueries) {
        const rcSubJoin *join = sub->subJoin;
        if (join == nullptr || !join->chosen || !join->keyValues || join->keys.size() != 1 ||
            join->keys[0].innerColumn == nullptr || join->keys[0].innerColumn->column == nullptr ||
            sub->subPlan == nullptr)
            continue;
        rcPlnServerKeyValues(stmt, sub->subPlan->root, join->keys[0].innerColumn->column);
    }
}
