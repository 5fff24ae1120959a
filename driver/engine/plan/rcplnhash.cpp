// Join methods: the nested loop or the hash join, by price (see rcplnhash.h).
//
// Prices count requests to the server, the machine's cost of a join:
//   nested loop  outer rows x (an index seek: 2 requests for a unique key,
//                3 when a sort of the hits follows, a range a window more;
//                without an index the inner side's windows read again)
//   hash join    1 search + the inner side's windows, once, and the work in
//                memory (a thousand rows of hashing and probing cost about
//                one request)
// Estimates come from the tables' own conditions (rcIdxEstimateRows); a join
// with an equality between its sides yields as many rows as its larger side,
// a join without one the product.
#include <cstdio>
#include <new>
#include <string>

#include "driver/core/rcsqltype.h"
#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rctrace.h"
#include "driver/engine/plan/rcplnchoose.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/temp/rctmp.h"

namespace {

constexpr double kWindowRows = 100;      // rows of one window read
constexpr double kRowsPerRequest = 1000; // rows hashed or probed for the price of a request
constexpr double kMaxEstimate = 1e9;

bool IsInteger(int16_t t)
{
    return t == SQL_BIT || t == SQL_TINYINT || t == SQL_SMALLINT || t == SQL_INTEGER ||
           t == SQL_BIGINT;
}
bool IsNumber(int16_t t)
{
    return IsInteger(t) || t == SQL_REAL || t == SQL_FLOAT || t == SQL_DOUBLE ||
           t == RC_SQL_SCALED64;
}
bool IsDateTime(int16_t t) { return t == SQL_DATE || t == SQL_TIMESTAMP || t == SQL_TIME; }

// The conjuncts of the filters right above node.
void FiltersAbove(const PlanNode *node, std::vector<const rcParseNode *> *out)
{
    for (const PlanNode *n = node->parent; n != nullptr && n->kind == PLN_RESTRICT; n = n->parent)
        if (n->subtype == PLN_RESTRICT_FILTER && n->cond != nullptr)
            rcPlnConjuncts(n->cond, out, true);
}

// The table node of an inner side that is one table under its filters.
PlanNode *SingleTable(PlanNode *n)
{
    while (n != nullptr && n->kind == PLN_RESTRICT)
        n = n->first;
    return n != nullptr && n->kind == PLN_TABLE ? n : nullptr;
}

struct Chooser {
    rcPlnStmt *stmt;
    const std::vector<const rcTblEntry *> &enclosing;
    bool anyOrder; // nothing above sees the order of the joins' rows

    // The conjuncts of a table's filters that read only the table.
    std::vector<const rcParseNode *> Own(PlanNode *table)
    {
        std::vector<const rcParseNode *> all;
        FiltersAbove(table, &all);
        return rcJnOwnConjuncts(all, table->table);
    }

    // The conditions the join's method decides on: those placed right above
    // an inner join, the ON condition of an outer join.
    std::vector<const rcParseNode *> JoinConds(PlanNode *join)
    {
        std::vector<const rcParseNode *> conds;
        if (rcPlnIsOuterJoin(join)) {
            if (join->second->kind == PLN_RESTRICT && join->second->cond != nullptr)
                rcPlnConjuncts(join->second->cond, &conds, true);
        } else {
            FiltersAbove(join, &conds);
        }
        return conds;
    }

    bool HasEquality(PlanNode *join)
    {
        std::vector<const rcTblEntry *> outer, inner;
        rcJnTablesUnder(join->first, &outer);
        rcJnTablesUnder(join->second, &inner);
        for (const rcParseNode *c : JoinConds(join)) {
            const rcTblColumn *l = nullptr, *r = nullptr;
            uint16_t op = 0;
            if (rcJnColumnCompare(c, &l, &r, &op) && op == RC_T_EQ &&
                ((rcJnHas(outer, l->owner) && rcJnHas(inner, r->owner)) ||
                 (rcJnHas(inner, l->owner) && rcJnHas(outer, r->owner))))
                return true;
        }
        return false;
    }

    int16_t Estimate(PlanNode *n, double *out)
    {
        switch (n->kind) {
        case PLN_TABLE:
            if (rcJnTableCost(stmt, n, Own(n), false) != 0)
                return PLN_ERROR;
            *out = n->rows;
            return 0;
        case PLN_JOIN: {
            double o = 0, i = 0;
            if (Estimate(n->first, &o) != 0 || Estimate(n->second, &i) != 0)
                return PLN_ERROR;
            double e = HasEquality(n) ? (o > i ? o : i) : o * i;
            *out = e > kMaxEstimate ? kMaxEstimate : e < 1 ? 1 : e;
            return 0;
        }
        default: return n->first != nullptr ? Estimate(n->first, out) : (*out = 1, 0);
        }
    }

    rcPlnColumn *ColumnOf(const rcTblColumn *tc)
    {
        for (rcPlnColumn *c : stmt->columns)
            if (c->column == tc)
                return c;
        return nullptr;
    }

    // Every column the query reads of the tables under node fits a
    // temporary table.
    bool Storable(PlanNode *node)
    {
        std::vector<const rcTblEntry *> tables;
        rcJnTablesUnder(node, &tables);
        for (const rcPlnColumn *c : stmt->columns)
            if (rcJnHas(tables, c->tableNode->table) && !rcPlnHashStorable(c))
                return false;
        return true;
    }

    int16_t Decide(PlanNode *join)
    {
        double outerRows = 0, innerRows = 0;
        if (Estimate(join->first, &outerRows) != 0 || Estimate(join->second, &innerRows) != 0)
            return PLN_ERROR;
        bool outer = rcPlnIsOuterJoin(join);
        PlanNode *build = join->second;
        if (outer) {
            if (build->kind != PLN_RESTRICT || build->cond == nullptr)
                return 0; // an outer join keeps its ON condition above the inner table
            build = build->first;
        }
        std::vector<const rcTblEntry *> outerTables, innerTables;
        rcJnTablesUnder(join->first, &outerTables);
        rcJnTablesUnder(build, &innerTables);
        std::vector<const rcParseNode *> conds = JoinConds(join);

        // The nested loop's price per outer row.
        double perRow = innerRows / kWindowRows < 1 ? 1 : innerRows / kWindowRows;
        PlanNode *table = SingleTable(build);
        if (table != nullptr && !rcIdxSearchReads(stmt, table) &&
            (stmt->engineOptions & PLN_OPT_NOINDEXES) == 0) {
            std::vector<const rcParseNode *> all = Own(table);
            all.insert(all.end(), conds.begin(), conds.end());
            std::vector<const rcTblEntry *> from = enclosing;
            from.insert(from.end(), outerTables.begin(), outerTables.end());
            switch (rcIdxUse(stmt, table->table, all, from)) {
            case 3: perRow = 2; break;
            case 2: perRow = 3; break;
            case 1: perRow = 3 + innerRows / (2 * kWindowRows); break;
            default: break;
            }
        }
        double loop = outerRows * perRow;
        double hash = 1 + innerRows / kWindowRows + (outerRows + innerRows) / kRowsPerRequest;
        if (hash >= loop || !Storable(build))
            return 0;
        // The table holds the smaller side, the larger one probes it. The
        // rows then come in the order of the other side: only where nothing
        // sees it, and for an inner join only (an outer join's preserved
        // side must stay the probing one).
        bool swapped = false;
        if (!outer && anyOrder && innerRows > outerRows && Storable(join->first)) {
            std::swap(join->first, join->second);
            std::swap(outerRows, innerRows);
            outerTables.swap(innerTables);
            build = join->second;
            swapped = true;
        }

        auto *h = new (std::nothrow) rcPlnHashJoin;
        if (h == nullptr)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
        stmt->hashJoins.push_back(join);
        join->hashJoin = h;
        h->join = join;
        h->build = build;
        h->match = outer ? join->second->filter : 0;
        h->outerRows = static_cast<uint32_t>(outerRows);
        h->innerRows = static_cast<uint32_t>(innerRows);
        for (const rcParseNode *c : conds) {
            const rcTblColumn *l = nullptr, *r = nullptr;
            uint16_t op = 0;
            if (!rcJnColumnCompare(c, &l, &r, &op) || op != RC_T_EQ)
                continue;
            if (rcJnHas(innerTables, l->owner) && rcJnHas(outerTables, r->owner))
                std::swap(l, r);
            if (!rcJnHas(outerTables, l->owner) || !rcJnHas(innerTables, r->owner))
                continue;
            rcPlnColumn *pl = ColumnOf(l), *pr = ColumnOf(r);
            uint8_t kind = rcPlnHashKeyKind(l->type.sqlType, r->type.sqlType);
            if (pl == nullptr || pr == nullptr || kind == 0)
                continue;
            rcPlnHashKey key{0, 0, kind, pr, pl};
            if (rcExpCompileColumn(&stmt->env, &pl->ref, &key.outer) < 0 ||
                rcExpCompileColumn(&stmt->env, &pr->ref, &key.inner) < 0)
                return PLN_ERROR;
            h->keys.push_back(key);
        }
        if (!outer)
            h->keyFilter = KeyFilter(join, outerTables, innerTables);
        std::string names;
        for (const rcTblEntry *t : innerTables)
            names += (names.empty() ? "" : ", ") + (t->alias.empty() ? t->name : t->alias);
        rcTrcPrintf(stmt->tmpOwner.trace, 2,
                    "Hash join: %s read once into a hash table on %u key(s), about %u outer "
                    "rows (nested loop: %.0f requests, hash: %.0f)%s\n",
                    names.c_str(), static_cast<unsigned>(h->keys.size()), h->outerRows, loop, hash,
                    swapped ? ", the smaller side built" : "");
        return 0;
    }

    // The filter right above an inner join when every conjunct of it is an
    // equality of an integer column of one side with one of the other (each
    // a key of the join, compared as integers), and every key is such.
    PlanNode *KeyFilter(PlanNode *join, const std::vector<const rcTblEntry *> &outerTables,
                        const std::vector<const rcTblEntry *> &innerTables)
    {
        PlanNode *f = join->parent;
        if (f == nullptr || f->kind != PLN_RESTRICT || f->subtype != PLN_RESTRICT_FILTER ||
            f->cond == nullptr || f->first != join || join->hashJoin->keys.empty())
            return nullptr;
        for (const rcPlnHashKey &k : join->hashJoin->keys)
            if (k.kind != PLN_HK_INT64)
                return nullptr;
        std::vector<const rcParseNode *> own;
        rcPlnConjuncts(f->cond, &own, true);
        for (const rcParseNode *c : own) {
            const rcTblColumn *l = nullptr, *r = nullptr;
            uint16_t op = 0;
            if (!rcJnColumnCompare(c, &l, &r, &op) || op != RC_T_EQ)
                return nullptr;
            bool across = (rcJnHas(outerTables, l->owner) && rcJnHas(innerTables, r->owner)) ||
                          (rcJnHas(innerTables, l->owner) && rcJnHas(outerTables, r->owner));
            if (!across || rcPlnHashKeyKind(l->type.sqlType, r->type.sqlType) != PLN_HK_INT64 ||
                ColumnOf(l) == nullptr || ColumnOf(r) == nullptr)
                return nullptr;
        }
        return own.empty() ? nullptr : f;
    }

    int16_t Walk(PlanNode *n)
    {
        if (n == nullptr || n->kind == PLN_TABLE)
            return 0;
        if (Walk(n->first) != 0)
            return PLN_ERROR;
        if (n->kind == PLN_JOIN && (Walk(n->second) != 0 || Decide(n) != 0))
            return PLN_ERROR;
        return 0;
    }
};

} // namespace

uint8_t rcPlnHashKeyKind(int16_t a, int16_t b)
{
    if (IsInteger(a) && IsInteger(b))
        return PLN_HK_INT64;
    if (IsNumber(a) && IsNumber(b))
        return PLN_HK_DOUBLE;
    if (rcSqlIsCharacter(a) && rcSqlIsCharacter(b))
        return PLN_HK_TEXT;
    if (rcSqlIsBinary(a) && rcSqlIsBinary(b))
        return PLN_HK_BYTES;
    if (IsDateTime(a) && IsDateTime(b))
        return a == SQL_TIME || b == SQL_TIME ? PLN_HK_TIME : PLN_HK_DATETIME;
    return 0;
}

bool rcPlnHashStorable(const rcPlnColumn *c)
{
    int16_t t = c->ref.sqlType;
    if (rcTmpStorageType(t) == 0)
        return false;
    if (rcSqlIsCharacter(t) || rcSqlIsBinary(t))
        return c->ref.length < RC_TMP_MAX_VALUE;
    return true;
}

bool rcPlnHashOnDrivingPath(const PlanNode *node)
{
    for (const PlanNode *n = node; n != nullptr && n->kind != PLN_TABLE; n = n->first)
        if (n->kind == PLN_JOIN && n->hashJoin != nullptr)
            return true;
    return false;
}

int16_t rcPlnHashChoose(rcPlnStmt *stmt, PlanNode *top,
                        const std::vector<const rcTblEntry *> &enclosing, bool anyOrder)
{
    if ((stmt->engineOptions & PLN_OPT_NOHASHOPT) != 0 || top == nullptr)
        return 0;
    Chooser c{stmt, enclosing, anyOrder};
    return c.Walk(top);
}
