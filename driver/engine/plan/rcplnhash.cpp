// Join methods: the nested loop or the hash join, by price (see rcplnhash.h).
//
// Prices count what a join costs the machine, in microseconds of a loopback
// link: the round trips to the server, the rows that cross the wire (each
// decoded, its bytes carried) and the work in memory:
//   nested loop  per outer row an index seek: a search and its window, one
//                round trip, or, with the keys named ahead (probeAhead), a
//                share of a send of a few hundred searches and the server's
//                search, plus the rows it finds; a range a window more;
//                without an index the inner side read again
//   hash join    the inner side read once (its windows, its rows and
//                bytes), and every row of both sides hashed or probed
// Estimates come from the tables' own conditions (rcIdxEstimateRows); a join
// with an equality between its sides yields as many rows as its larger side,
// a join without one the product. An index equality finds the inner rows
// for one key of the outer column's table: the inner rows over that table's
// rows (one row for a unique key).
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <utility>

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

constexpr double kWindowRows = 100; // rows of one window read
constexpr double kMaxEstimate = 1e9;
// The machine's costs, in microseconds (measured on a loopback link).
constexpr double kRoundTrip = 60;   // a request and its reply on the link
constexpr double kRowRead = 0.15;   // a row crossing the wire, decoded
constexpr double kByteRead = 0.002; // a byte of it
constexpr double kRowHashed = 0.05; // a row hashed into or probed against a table
constexpr double kSearch = 12;      // a key sought with others: the server's search, its
                                    // window and the cursor's seek
constexpr double kReadRows = 1000;  // rows of a window when a table is read whole
constexpr double kLikeShare = 0.05; // rows a LIKE with a fixed start keeps
// The most outer rows read ahead to choose between a join's index probes
// and its hash join at open.
constexpr uint32_t kMostProbedRows = 65536;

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

// Round trips of n keys named ahead: the data module sends 8, then 32,
// 128 and 256 a time.
double ProbeSends(double n)
{
    double sends = 0;
    for (double batch = 8; n > 0; batch = batch < 256 ? batch * 4 : 256) {
        n -= batch;
        ++sends;
    }
    return sends;
}

// A conjunct that is a LIKE whose pattern starts with a fixed text.
bool LikeWithPrefix(const rcParseNode *c)
{
    while (c != nullptr && (c->id == RC_N_SearchCond || c->id == RC_N_BooleanPrimary) &&
           c->child != nullptr && c->child->next == nullptr)
        c = c->child;
    if (c == nullptr || c->id != RC_N_Predicate || c->child == nullptr ||
        c->child->id != RC_N_LikePredicate)
        return false;
    std::string pattern;
    return rcPlnLikeLiteral(c->child, false, &pattern) && !pattern.empty() && pattern[0] != '%' &&
           pattern[0] != '_';
}

// A parameter's value is in a conjunct: its share of rows is a guess.
bool HoldsParam(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next)
        if (n->id == RC_N_DynamicParm || HoldsParam(n->child))
            return true;
    return false;
}
bool HoldsParam(const std::vector<const rcParseNode *> &conjuncts)
{
    return std::any_of(conjuncts.begin(), conjuncts.end(),
                       [](const rcParseNode *c) { return c != nullptr && HoldsParam(c->child); });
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
        case PLN_TABLE: {
            std::vector<const rcParseNode *> own = Own(n);
            if (rcJnTableCost(stmt, n, own, false) != 0)
                return PLN_ERROR;
            // A LIKE with a fixed start keeps few rows, as it does through
            // an index (the estimate counts it only there; a count holds
            // it).
            double rows = n->rows;
            if (!n->rowsCounted && std::any_of(own.begin(), own.end(), LikeWithPrefix) &&
                rcIdxUse(stmt, n->table, own, {}) == 0)
                rows *= kLikeShare;
            *out = rows < 1 ? 1 : rows;
            return 0;
        }
        case PLN_JOIN: {
            double o = 0, i = 0;
            if (Estimate(n->first, &o) != 0 || Estimate(n->second, &i) != 0)
                return PLN_ERROR;
            double e = o * i;
            if (HasEquality(n)) {
                // A unique key of one side met by the other's value: each
                // row of the other side finds one row at most.
                if (UniqueFrom(n, n->second, n->first))
                    e = o;
                else if (!rcPlnIsOuterJoin(n) && UniqueFrom(n, n->first, n->second))
                    e = i;
                else
                    e = o > i ? o : i;
            }
            *out = e > kMaxEstimate ? kMaxEstimate : e < 1 ? 1 : e;
            return 0;
        }
        default: return n->first != nullptr ? Estimate(n->first, out) : (*out = 1, 0);
        }
    }

    // A join under node names its keys ahead.
    static bool HasProbes(const PlanNode *node)
    {
        if (node == nullptr || node->kind == PLN_TABLE)
            return false;
        if (node->kind == PLN_JOIN && node->probeAhead)
            return true;
        return HasProbes(node->first) || (node->kind == PLN_JOIN && HasProbes(node->second));
    }

    // The join's conditions meet a unique key of the single table of `side`
    // by an equality with the tables of `other`.
    bool UniqueFrom(PlanNode *join, PlanNode *side, PlanNode *other)
    {
        PlanNode *table = SingleTable(side);
        if (table == nullptr || (stmt->engineOptions & PLN_OPT_NOINDEXES) != 0)
            return false;
        std::vector<const rcTblEntry *> from = enclosing;
        rcJnTablesUnder(other, &from);
        std::vector<const rcParseNode *> all = Own(table);
        std::vector<const rcParseNode *> conds = JoinConds(join);
        all.insert(all.end(), conds.begin(), conds.end());
        return rcIdxUse(stmt, table->table, all, from) == 3;
    }

    static std::string Names(const std::vector<const rcTblEntry *> &tables)
    {
        std::string names;
        for (const rcTblEntry *t : tables)
            names += (names.empty() ? "" : ", ") + (t->alias.empty() ? t->name : t->alias);
        return names;
    }

    // The bytes of a row the query reads of the tables under node: its
    // columns (long ones as far as a window carries them) and its record
    // number.
    double RowBytes(PlanNode *node)
    {
        std::vector<const rcTblEntry *> tables;
        rcJnTablesUnder(node, &tables);
        double bytes = 4;
        for (const rcPlnColumn *c : stmt->columns)
            if (rcJnHas(tables, c->tableNode->table))
                bytes += 2 + (c->ref.length < 256 ? c->ref.length : 256);
        return bytes;
    }

    // The inner rows one key of an index equality finds: the inner rows
    // over the rows of the outer column's table (its keys, when the join
    // goes from a key of it).
    double KeyRows(const std::vector<const rcParseNode *> &conds,
                   const std::vector<const rcTblEntry *> &outerTables, double innerRows)
    {
        for (const rcParseNode *c : conds) {
            const rcTblColumn *l = nullptr, *r = nullptr;
            uint16_t op = 0;
            if (!rcJnColumnCompare(c, &l, &r, &op) || op != RC_T_EQ)
                continue;
            const rcTblEntry *owner = rcJnHas(outerTables, l->owner)   ? l->owner
                                      : rcJnHas(outerTables, r->owner) ? r->owner
                                                                       : nullptr;
            for (const PlanNode *t : stmt->tables)
                if (owner != nullptr && t->table == owner && t->rowsAsked && t->tableRows > 0)
                    return std::max(1.0, innerRows / t->tableRows);
        }
        return std::max(1.0, innerRows * 0.05); // as an indexed equality of its own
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

        // The nested loop's price: the inner side read again per outer row,
        // or its index sought.
        const double rowCost = kRowRead + kByteRead * RowBytes(build);
        PlanNode *table = SingleTable(build);
        const bool chain = HasProbes(join->first);
        // A table the data module searches whole is sought by the join's
        // keys named ahead only: each key's rows then come whole from the
        // index and the engine tests the table's own conditions on them.
        const bool searched = table != nullptr && rcIdxSearchReads(stmt, table);
        int use = 0;
        if (table != nullptr && (stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 &&
            !(searched && (outer || chain))) {
            std::vector<const rcParseNode *> all = searched ? conds : Own(table);
            if (!searched)
                all.insert(all.end(), conds.begin(), conds.end());
            std::vector<const rcTblEntry *> from = enclosing;
            from.insert(from.end(), outerTables.begin(), outerTables.end());
            use = rcIdxUse(stmt, table->table, all, from);
            if (searched && use < 2)
                use = 0;
        }
        // One key: one row of a unique key, else the inner rows over the
        // rows of the outer column's table (the whole table's, read before
        // the own conditions where the search took them).
        const double keyed = searched && table->tableRows > 0 ? table->tableRows : innerRows;
        const double found = use == 3 ? 1 : use == 2 ? KeyRows(conds, outerTables, keyed) : 0;
        double loop = 0, hash = 0;
        bool probes = false;
        auto price = [&] {
            const double readOnce = kRoundTrip * (1 + innerRows / kReadRows) + innerRows * rowCost;
            loop = outerRows * readOnce;
            probes = false;
            if (use >= 2 && chain) {
                // Naming the keys ahead reads the outer side twice, and its
                // own probes read their outer sides twice again: a chain of
                // them doubles with every join. One search a row here.
                loop = outerRows * (kRoundTrip + kSearch + found * rowCost);
            } else if (use >= 2) {
                // The outer rows are read twice: to name their keys, then
                // to join.
                loop = kRoundTrip * (1 + ProbeSends(outerRows)) +
                       outerRows * (kRowRead + kSearch + found * rowCost);
                probes = true;
            } else if (use == 1) {
                double half = innerRows / 2;
                loop = outerRows * (kRoundTrip * (1 + half / kWindowRows) + half * rowCost);
            }
            hash = readOnce + (outerRows + innerRows) * kRowHashed;
        };
        price();
        // An index the loop seeks loses to the hash join only by the outer
        // side's estimate: a table the server searches whole counts its
        // rows by that search, and the join is priced again.
        PlanNode *outerTable = SingleTable(join->first);
        if (hash < loop && use > 0 && outerTable != nullptr && !outerTable->countAsked &&
            Storable(build)) {
            if (rcJnCountRows(stmt, outerTable)) {
                if (Estimate(join->first, &outerRows) != 0)
                    return PLN_ERROR;
                price();
            }
        }
        if (hash >= loop || !Storable(build)) {
            if (probes) {
                join->probeAhead = true;
                stmt->probeJoins.push_back(join);
                rcTrcPrintf(stmt->tmpOwner.trace, 2,
                            "Index probes: %s sought by keys named ahead, about %.0f outer rows "
                            "(nested loop: %.0f us, hash: %.0f us)\n",
                            Names(innerTables).c_str(), outerRows, loop, hash);
            }
            return 0;
        }
        // An outer side whose rows a parameter's value decides (its search
        // could not count them) makes the hash join the cheaper by a guess:
        // the plan keeps the index probes too, for an open whose outer side
        // has no more rows than where the two cost the same.
        uint32_t probeUpTo = 0;
        if (probes && outerTable != nullptr && !outerTable->rowsCounted &&
            HoldsParam(Own(outerTable))) {
            const double estimate = outerRows;
            auto probesWin = [&](uint32_t n) {
                outerRows = n;
                price();
                return loop <= hash;
            };
            if (probesWin(1)) {
                uint32_t lo = 1, hi = kMostProbedRows;
                while (lo < hi) {
                    const uint32_t mid = lo + (hi - lo + 1) / 2;
                    if (probesWin(mid))
                        lo = mid;
                    else
                        hi = mid - 1;
                }
                probeUpTo = lo;
            }
            outerRows = estimate;
            price();
        }
        // The table holds the smaller side, the larger one probes it. The
        // rows then come in the order of the other side: only where nothing
        // sees it, and for an inner join only (an outer join's preserved
        // side must stay the probing one), not where the join may turn to
        // probes of its inner table.
        bool swapped = false;
        if (!outer && anyOrder && probeUpTo == 0 && innerRows > outerRows &&
            Storable(join->first)) {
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
        rcTrcPrintf(stmt->tmpOwner.trace, 2,
                    "Hash join: %s read once into a hash table on %u key(s), about %u outer "
                    "rows (nested loop: %.0f us, hash: %.0f us)%s\n",
                    Names(innerTables).c_str(), static_cast<unsigned>(h->keys.size()), h->outerRows,
                    loop, hash, swapped ? ", the smaller side built" : "");
        if (probeUpTo > 0 && !h->keys.empty()) {
            h->probeUpTo = probeUpTo;
            h->probed = table;
            join->probeAhead = true;
            stmt->probeJoins.push_back(join);
            rcTrcPrintf(stmt->tmpOwner.trace, 2,
                        "  or index probes: %s sought by keys named ahead when the outer side "
                        "has at most %u rows\n",
                        Names(innerTables).c_str(), probeUpTo);
        }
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

void rcJnRangeTestsFilters(rcPlnStmt *stmt)
{
    if ((stmt->engineOptions & PLN_OPT_SAFEOPT) != 0)
        return;
    for (PlanNode *t : stmt->tables) {
        PlanNode *join = t->parent;
        if (t->access != PLN_ACCESS_INDEX || t->index == nullptr || t->index->keys.empty() ||
            t->keyKind != PLN_KEY_EQ || t->endTest == 0 || t->keyList != nullptr ||
            t->keyPartCount != 0 || t->nullKeys != 0 || t->keySource != nullptr ||
            t->valueSubqueryCount != 0 || join == nullptr || join->kind != PLN_JOIN ||
            join->second != t || join->hashJoin != nullptr ||
            (join->subtype != PLN_JOIN_INNER && join->subtype != PLN_JOIN_INNER_INDEX))
            continue;
        PlanNode *f = join->parent;
        if (f == nullptr || f->kind != PLN_RESTRICT || f->subtype != PLN_RESTRICT_FILTER ||
            f->first != join || f->cond == nullptr)
            continue;
        std::vector<const rcParseNode *> conjuncts;
        rcPlnConjuncts(f->cond, &conjuncts, true);
        const rcTblColumn *value = rcPlnPlainColumn(t->keyValue);
        const rcTblColumn *key = t->index->keys.front().column;
        const rcTblColumn *l = nullptr, *r = nullptr;
        uint16_t op = 0;
        if (conjuncts.size() != 1 || value == nullptr || key == nullptr ||
            !rcJnColumnCompare(conjuncts.front(), &l, &r, &op) || op != RC_T_EQ)
            continue;
        if (l != key)
            std::swap(l, r);
        if (l != key || r != value || key->owner != t->table || value->owner == t->table ||
            rcPlnHashKeyKind(key->type.sqlType, value->type.sqlType) != PLN_HK_INT64)
            continue;
        f->rangeTests = true;
        rcTrcPrintf(stmt->tmpOwner.trace, 2,
                    "Join with %s: its index range tests the filter above the join\n",
                    t->table->name.c_str());
    }
}
