// Index choice and row estimates (see rcplnchoose.h).
#include "driver/engine/plan/rcplnchoose.h"

#include <utility>

#include "driver/engine/plan/rcplnkey.h"
#include "driver/engine/plan/rcplnrange.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// What one table's conditions offer its indexes.
struct Chooser {
    rcPlnStmt *stmt;
    const rcTblEntry *table;
    // Held by reference, as is outer: the caller's vectors must outlive the Chooser.
    // rcIdxEstimateRows passes a local empty vector for outer.
    const std::vector<const rcParseNode *> &conds;
    const std::vector<const rcTblEntry *> &outer;
    // Bounds from every conjunct that is not an OR group. They are gathered once here, reused by
    // AndCandidate for each index, and handed to rcKeyBuildRange at the end.
    std::vector<rcRngBound> bounds;
    std::vector<const rcParseNode *> orGroups;
    // An OR group's terms hold equalities on the key's columns and nothing
    // else (a change's rows: those sought one key at a time are changed one
    // at a time, where those of one search go together).
    bool exactOrTerms = false;

    Chooser(rcPlnStmt *s, const rcTblEntry *t, const std::vector<const rcParseNode *> &c,
            const std::vector<const rcTblEntry *> &o)
        : stmt(s), table(t), conds(c), outer(o)
    {
        // OR groups are kept whole and tried per index by OrCandidate; every other conjunct is
        // broken into bounds on this table's columns.
        for (const rcParseNode *cond : conds) {
            if (rcRngIsOrGroup(cond))
                orGroups.push_back(cond);
            else
                rcRngBounds(stmt, cond, table, outer, &bounds);
        }
    }

    // An IN list binds only the first key column. An index that finds only equal keys takes only =
    // bounds.
    static bool Bindable(const rcPlnIndex &ix, size_t key, const rcRngBound &b)
    {
        if (b.op == RNG_IN)
            return key == 0;
        if (rcKeyEqualityOnly(ix))
            return b.op == RNG_EQ;
        return true;
    }

    // The AND candidate of an index over the bounds whose values read the
    // outer row (join) or not (own).
    rcKeyCandidate AndCandidate(const rcPlnIndex &ix, bool join) const
    {
        rcKeyCandidate c;
        c.kind = KEY_CAND_AND;
        c.index = &ix;
        // Walks the key columns in key order. A column is bound only while every earlier column is
        // bound, since a seek needs the leading key values.
        for (size_t k = 0; k < ix.keys.size(); ++k) {
            std::vector<const rcRngBound *> usable;
            bool open = false;
            for (const rcRngBound &b : bounds)
                if (b.column == ix.keys[k].column && b.readsOuter == join && Bindable(ix, k, b)) {
                    // In join mode a range binds only the first key column.
                    if (join && k > 0 && b.op != RNG_EQ)
                        continue;
                    usable.push_back(&b);
                    open = open || b.op != RNG_EQ;
                }
            if (usable.empty())
                break;
            // Each bound column adds its usable bounds plus 10. Example: key (a,b) with a=1 and
            // b>2 gives 11 after a and 22 after b; b is a range, so the score drops to 21 and the
            // walk stops.
            c.score += static_cast<int>(usable.size()) + 10;
            c.columns.push_back(std::move(usable));
            // After a range, later key columns cannot narrow the read.
            if (open) {
                if (c.score > 1)
                    --c.score;
                break;
            }
        }
        // A not-orderable index finds keys only whole.
        if (ix.orderKind == 4 && c.columns.size() < ix.keys.size())
            c.columns.clear();
        if (c.columns.empty())
            c.score = 0;
        return c;
    }

    // The OR candidate of an index for an OR group, or none (score 0).
    rcKeyCandidate OrCandidate(const rcPlnIndex &ix, const rcParseNode *group) const
    {
        rcKeyCandidate c;
        std::vector<const rcParseNode *> terms;
        // A group whose terms cannot be read as an OR list yields score 0.
        if (!rcRngOrTerms(group, &terms))
            return c;
        size_t firstTermColumns = 0;
        for (size_t t = 0; t < terms.size(); ++t) {
            std::vector<const rcParseNode *> parts;
            rcPlnConjuncts(terms[t], &parts, true);
            // The term's equalities on the leading key columns, in key
            // order (its other conditions stay the filter's: the key reads
            // the rows they are tested on).
            std::vector<rcRngBound> equalities(parts.size());
            std::vector<bool> isEquality(parts.size(), false);
            for (size_t p = 0; p < parts.size(); ++p) {
                std::vector<rcRngBound> one;
                rcRngBounds(stmt, parts[p], table, outer, &one);
                // (A subquery's value is no entry of a key list.)
                isEquality[p] = one.size() == 1 && one[0].op == RNG_EQ && one[0].subquery == nullptr;
                if (isEquality[p])
                    equalities[p] = one[0];
            }
            const rcParseNode *firstValue = nullptr;
            std::vector<const rcParseNode *> values;
            // Takes the term's equality for each key column in order, stopping at the first column
            // it lacks.
            for (size_t k = 0; k < ix.keys.size(); ++k) {
                size_t p = 0;
                while (p < parts.size() &&
                       !(isEquality[p] && equalities[p].column == ix.keys[k].column))
                    ++p;
                if (p == parts.size())
                    break;
                // Only the first column's value enters orValues, and only it sets orReadsOuter.
                if (k == 0) {
                    firstValue = equalities[p].value;
                    c.orReadsOuter = c.orReadsOuter || equalities[p].readsOuter;
                }
                values.push_back(equalities[p].value);
            }
            // One term without an equality on the first key column rejects the whole group. With
            // exactOrTerms, so does a term holding anything besides key equalities: for key (a,b),
            // (a=1 AND c=3) gives 1 value for 2 parts.
            if (firstValue == nullptr || (exactOrTerms && values.size() != parts.size()))
                return rcKeyCandidate{};
            // Only the first term decides whether the group counts as binding several columns.
            if (t == 0)
                firstTermColumns = values.size();
            c.orValues.push_back(firstValue);
            c.orTerms.push_back(std::move(values));
        }
        // A key list needs at least two entries and at most PLN_MAX_KEY_LIST.
        if (c.orValues.size() < 2 || c.orValues.size() > PLN_MAX_KEY_LIST)
            return rcKeyCandidate{};
        c.index = &ix;
        c.kind = firstTermColumns >= 2 ? KEY_CAND_OR_COLUMNS : KEY_CAND_OR;
        // 1000 outranks AND candidates of usual width: three columns bound by one = each score 33.
        c.score = c.kind == KEY_CAND_OR_COLUMNS ? 1000 : 1;
        return c;
    }

    // The table's best candidate over its own conditions (none: score 0).
    int16_t Best(rcKeyCandidate *best)
    {
        *best = rcKeyCandidate{};
        // Cursor of rcIdxNextIndex. Left at UINT16_MAX, it marks a catalog error once the loop
        // ends.
        uint16_t at = 0;
        for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
            if (ix->keys.empty())
                continue;
            // OR candidates come before the index's AND candidate, and replacement needs a
            // strictly higher score, so on ties the first found stays. Groups reading the outer
            // row are left to JoinBest.
            for (const rcParseNode *group : orGroups) {
                rcKeyCandidate c = OrCandidate(*ix, group);
                if (c.score > best->score && !c.orReadsOuter)
                    *best = std::move(c);
            }
            rcKeyCandidate c = AndCandidate(*ix, false);
            if (c.score > best->score)
                *best = std::move(c);
        }
        return at == UINT16_MAX ? PLN_ERROR : 0;
    }

    // The candidate whose leading key columns the outer row's values bind
    // best (an OR group of such equalities binds the first), or none
    // (score 0).
    int16_t JoinBest(rcKeyCandidate *best)
    {
        *best = rcKeyCandidate{};
        size_t bestCount = 0;
        uint16_t at = 0;
        for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
            if (ix->keys.empty())
                continue;
            // count is the number of key columns bound by the outer row's values.
            rcKeyCandidate c = AndCandidate(*ix, true);
            size_t count = c.columns.size();
            for (const rcParseNode *group : orGroups) {
                rcKeyCandidate o = OrCandidate(*ix, group);
                // An OR group of outer-row equalities is taken only when no key column is
                // otherwise bound, and counts as one column.
                if (count == 0 && o.score > 0 && o.orReadsOuter) {
                    c = std::move(o);
                    count = 1;
                }
            }
            // More bound columns win. On equal counts a unique index replaces a non-unique one.
            if (count > bestCount || (count == bestCount && count > 0 && ix->unique &&
                                      best->index != nullptr && !best->index->unique)) {
                *best = std::move(c);
                // The score becomes the column count, so a positive score tells rcIdxChoose that
                // some column is bound.
                best->score = static_cast<int>(count);
                bestCount = count;
            }
        }
        return at == UINT16_MAX ? PLN_ERROR : 0;
    }

    // The conditions name one row of a unique index.
    static bool OneRow(const rcKeyCandidate &c)
    {
        if (c.kind == KEY_CAND_OR_COLUMNS)
            return false;
        // Every key column of a unique index must be bound, each only by =.
        if (c.kind != KEY_CAND_AND || !c.index->unique || c.columns.size() != c.index->keys.size())
            return false;
        for (const auto &col : c.columns)
            for (const rcRngBound *b : col)
                if (b->op != RNG_EQ)
                    return false;
        return true;
    }
};

double Estimate(const Chooser &ch, const rcKeyCandidate &best, uint32_t rows)
{
    double estimate = rows;
    // Each factor's product is cut to a whole number, never below 1: 7 rows × 0.05 = 0.35 becomes
    // 1.
    auto times = [&](double f) {
        double v = static_cast<double>(static_cast<uint32_t>(estimate * f));
        estimate = v < 1 ? 1 : v;
    };
    bool factors = true;
    if (best.kind == KEY_CAND_OR_COLUMNS)
        return 1;
    // The first bound on the first key column decides the factor.
    if (best.kind == KEY_CAND_AND && !best.columns.empty() && !best.columns[0].empty()) {
        const rcRngBound *first = best.columns[0][0];
        switch (first->form) {
        case RNG_EQ:
            if (Chooser::OneRow(best))
                return 1;
            // Indexed = and ranges turn off the per-conjunct factors below; IN and LIKE keep them.
            // Example: 1000 rows, IN on the key and x=5 gives 50, then 10.
            times(0.05);
            factors = false;
            break;
        case RNG_GT:
        case RNG_GE:
        case RNG_LT:
        case RNG_LE:
            times(0.5);
            factors = false;
            break;
        case RNG_IN:
        case RNG_LIKE: times(0.05); break;
        default: break;
        }
    }
    if (factors)
        for (const rcParseNode *c : ch.conds) {
            // The IN, LIKE or BETWEEN conjunct itself adds no factor, as only comparisons count.
            if (rcRngIsOrGroup(c))
                continue;
            bool negated = false;
            const rcParseNode *p = rcRngSimplePredicate(c, &negated);
            const rcParseNode *op = p != nullptr && p->id == RC_N_ComparePredicate && p->child
                                        ? p->child->next
                                        : nullptr;
            if (op == nullptr || op->id != RC_N_CompareOp || op->child == nullptr)
                continue;
            uint16_t token = op->child->id;
            // Negation swaps = and <>: NOT (a <> 1) counts as =, and NOT (a = 1) counts nothing.
            if (negated && token == RC_T_NE)
                token = RC_T_EQ;
            else if (negated && token == RC_T_EQ)
                token = RC_T_NE;
            switch (token) {
            case RC_T_EQ: times(0.2); break;
            case RC_T_LT:
            case RC_T_LE:
            case RC_T_GT:
            case RC_T_GE: times(0.5); break;
            default: break;
            }
        }
    return estimate;
}

} // namespace

int rcIdxUse(rcPlnStmt *stmt, const rcTblEntry *table,
             const std::vector<const rcParseNode *> &conds,
             const std::vector<const rcTblEntry *> &outer)
{
    const rcPlnIndexList *list = nullptr;
    // Errors reading the catalog count as no index here.
    if ((stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || rcIdxGetInfo(stmt, table, &list) != 0)
        return 0;
    Chooser ch(stmt, table, conds, outer);
    // With outer tables listed, only bounds reading the outer row count.
    bool join = !outer.empty();
    int use = 0;
    uint16_t at = 0;
    for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
        if (ix->keys.empty())
            continue;
        rcKeyCandidate c = ch.AndCandidate(*ix, join);
        if (!c.columns.empty()) {
            bool eq = false;
            for (const rcRngBound *b : c.columns[0])
                eq = eq || b->op == RNG_EQ || b->op == RNG_IN;
            // Each index rates 3 when it names one row, 2 when its first column is bound by = or
            // IN, else 1. The best rating over all indexes is kept.
            int u = Chooser::OneRow(c) ? 3 : eq ? 2 : 1;
            use = u > use ? u : use;
        }
        for (const rcParseNode *group : ch.orGroups) {
            rcKeyCandidate o = ch.OrCandidate(*ix, group);
            // An OR group rates as an equality only when it reads the outer row exactly when the
            // table is in join mode.
            if (o.score > 0 && o.orReadsOuter == join && use < 2)
                use = 2;
        }
    }
    return use;
}

uint32_t rcIdxEstimateRows(rcPlnStmt *stmt, const rcTblEntry *table, uint32_t rows,
                           const std::vector<const rcParseNode *> &conds)
{
    const std::vector<const rcTblEntry *> none;
    Chooser ch(stmt, table, conds, none);
    rcKeyCandidate best;
    const rcPlnIndexList *list = nullptr;
    // On a catalog error the candidate is dropped and the estimate is made as if no index existed.
    // With PLN_OPT_NOINDEXES, best stays empty.
    if ((stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 && rcIdxGetInfo(stmt, table, &list) == 0 &&
        ch.Best(&best) != 0)
        best = rcKeyCandidate{};
    double estimate = Estimate(ch, best, rows);
    uint32_t whole = static_cast<uint32_t>(estimate);
    // A table of 0 rows with no factor gives 0 here, which is answered as 1.
    return whole == 0 ? 1 : whole;
}

namespace {

// The candidate reads a list of keys: an OR group, or an IN list on the
// first key column (of two keys or more).
bool KeyList(const rcKeyCandidate &c)
{
    // An OR candidate is a key list once it holds two values or more.
    if (c.kind != KEY_CAND_AND)
        return c.orValues.size() >= 2;
    if (c.columns.empty())
        return false;
    for (const rcRngBound *b : c.columns[0])
        if (b->op == RNG_IN && b->values.size() >= 2)
            return true;
    return false;
}

} // namespace

int16_t rcIdxChoose(rcPlnStmt *stmt, PlanNode *table, const std::vector<const rcParseNode *> &conds,
                    const std::vector<const rcTblEntry *> &outer, rcIdxRoads roads)
{
    const rcPlnIndexList *list = nullptr;
    // Unlike rcIdxUse, a catalog error here is reported as -1.
    if (rcIdxGetInfo(stmt, table->table, &list) != 0)
        return PLN_ERROR;
    // Without indexes or conjuncts the table is scanned whole.
    if (list->indexes.empty() || conds.empty())
        return 0;
    Chooser ch(stmt, table->table, conds, outer);
    // The rows of an UPDATE or DELETE take OR groups only when their terms are pure key
    // equalities.
    ch.exactOrTerms = roads.changedRows;
    rcKeyCandidate best;
    if (ch.Best(&best) != 0)
        return PLN_ERROR;
    const rcPlnIndex *index = best.score > 0 ? best.index : nullptr;
    // keyListsOnly never seeks per outer row, and takes only IN lists or OR groups.
    if (roads.keyListsOnly && (!outer.empty() || !KeyList(best)))
        return 0;
    // Values of the outer row bind an index: it is sought per outer row,
    // unless the table's own conditions name one row.
    if (!outer.empty() && !Chooser::OneRow(best)) {
        rcKeyCandidate join;
        if (ch.JoinBest(&join) != 0)
            return PLN_ERROR;
        // The join candidate replaces the own choice only when it binds at least one key column.
        if (join.score > 0) {
            index = join.index;
            best = std::move(join);
        }
    }
    if (index == nullptr)
        return 0;
    // The range is built from the chosen candidate together with all the table's bounds.
    return rcKeyBuildRange(stmt, table, index, ch.bounds, best);
}
