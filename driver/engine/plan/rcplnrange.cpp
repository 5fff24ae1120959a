// Index choice and row estimates (see rcpln.h).
//
// Usable predicates. A conjunct that filters a table may bound a key column
// of one of its indexes:
//   - a comparison =, >=, >, <=, < of the column with a value that reads no
//     column of the table (a literal, a parameter, an expression over them,
//     or, for the inner table of a nested loop or a correlated subquery,
//     columns of the outer row); NOT before a comparison negates it (NOT
//     a >= 5 is a < 5, NOT a <> 5 is a = 5; NOT a = 5 bounds nothing);
//   - BETWEEN (not negated), IN with a list of values (the first key column
//     only, not negated);
//   - LIKE with a literal pattern that does not start with a wildcard (no
//     ESCAPE clause; the backslash escapes the next character): the text
//     before the first wildcard, escapes undone, is the key prefix;
//   - IS NULL, and IS NOT NULL (or NOT IS NULL) where the data module seeks
//     an index's first and last keys and the column is nullable, on columns
//     whose NULLs lie first in the index (rcPlnSeekableType).
// The server orders text its own way: a text column takes equality and LIKE
// only, and no key of blanks alone (a literal of blanks, a LIKE prefix of
// blanks): the server's index holds the texts of blanks as the empty text,
// that is as NULL. A descending or not-orderable first key takes equalities only.
//
// Candidates, per index in catalog order (rcIdxNextIndex: an UPDATE skips
// the indexes over the columns it changes and searches):
//   - an OR group of equalities on the first key column, each term perhaps
//     ANDed with equalities on the following key columns in key order, at
//     most PLN_MAX_OR_TERMS terms: score 1, or 1000 when its first term binds
//     two key columns or more;
//   - the ANDed predicates over the leading key columns: 1 for each usable
//     predicate, 10 for each key column with one; the scan stops at the first
//     key column without one, and after one bound otherwise than by = (the
//     score then loses 1 when above 1).
// The highest score wins; on equal scores the first found (OR before AND).
// For the inner table of a nested loop (or a correlated subquery) an index
// whose leading key columns values of the outer row bind (a range only on
// the first) wins over that choice (the most such key columns; a unique
// index on equal counts), unless the table's own conditions name one row.
//
// The range, on the chosen index's first key column (the one the data
// module seeks): an equality wins over open bounds; bounds on one side merge
// when both values are literals (the larger lower bound, the smaller upper
// bound, at equal values the exclusive one), otherwise the later written
// replaces the earlier; without an equality a list of keys (IN, or the
// candidate's OR group), else the merged bounds, else a LIKE prefix, else
// the NULL keys (IS NULL: from the first key to the first that is not NULL;
// IS NOT NULL: past the NULL keys). On an index over several columns an
// equality on the first key column takes the following key columns into
// the key while they are bound by equalities, then perhaps one lower bound
// (whose upper bound ends the range); an OR group whose terms all bind the
// same two key columns or more gives each term a key of that many parts.
// Every conjunct stays a filter: the range only narrows what is read.
//
// Row estimate (rcOptEstimateRows), from the row count, each product cut to
// a whole number, never below 1: the chosen candidate's first predicate
// decides: an OR group binding two key columns 1; = on a unique index that
// it binds whole 1, other = 5%; a range a half; BETWEEN, IN, LIKE 5% and then
// as without a candidate: every own conjunct that is a comparison multiplies
// by 0.2 for =, 0.5 for <, <=, >, >=.
#include <cstring>
#include <string>
#include <utility>

#include "driver/core/rcerror.h"
#include "driver/core/rclist.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplnstmt.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

enum : uint8_t { kEq, kGt, kGe, kLt, kLe, kLike, kIn, kNull, kNotNull };

// One bound a conjunct puts on a column.
struct Bound {
    const rcTblColumn *column = nullptr;
    uint8_t op = kEq;
    const rcParseNode *value = nullptr;      // comparisons
    std::vector<const rcParseNode *> values; // IN
    std::string prefix;                      // LIKE: the key, escapes undone
    std::string pattern;                     // LIKE: the pattern's fixed part as written
    bool readsOuter = false;
    bool literal = false; // the value is a constant (bounds merge by it)
    uint8_t form = 0;     // the predicate: kEq.. for a comparison, else kIn, kLike, kNull
};

// A value whose columns all belong to outer tables (none at all for a
// constant or a parameter) and that holds no set function.
bool UsableValue(const rcParseNode *expr, const rcTblEntry *table,
                 const std::vector<const rcTblEntry *> &outer, bool *readsOuter)
{
    bool ok = true;
    rcPlnWalkTree(expr, [&](const rcParseNode *n) {
        if (n->id == RC_N_SetFunctionRef || n->id == RC_N_SubQuery) {
            ok = false;
        } else if (n->id == RC_N_ColName) {
            const auto *c = static_cast<const rcTblColumn *>(n->sem);
            bool found = false;
            for (const rcTblEntry *o : outer)
                found = found || (c != nullptr && c->owner == o);
            ok = ok && found && c->owner != table;
            *readsOuter = true;
        }
        return ok;
    });
    return ok;
}

// A value made of literals alone: the same for every execution, known now.
bool Constant(const rcParseNode *expr)
{
    return rcPlnWalkTree(expr, [](const rcParseNode *n) {
        return n->id != RC_N_ColName && n->id != RC_N_DynamicParm && n->id != RC_N_ScalarFn &&
               n->id != RC_N_IFCondExpr && n->id != RC_N_SetFunctionRef && n->id != RC_N_SubQuery &&
               n->id != RC_T_USER;
    });
}

// A text of blanks alone (or nothing). The server's index keeps no text of
// blanks apart from the empty text, which it holds for NULL: a key of
// blanks finds none of the rows holding blanks.
bool BlankText(const std::string &text) { return text.find_first_not_of(' ') == std::string::npos; }

// A value holding a character literal of blanks alone: no key for a text
// index, the comparison stays a filter.
bool HoldsBlankLiteral(const rcParseNode *expr)
{
    bool blank = false;
    rcPlnWalkTree(expr, [&](const rcParseNode *n) {
        if (n->id == RC_T_CHAR_STR_LIT && n->text != nullptr && n->text[0] == '\'') {
            std::string body(n->text + 1);
            if (!body.empty() && body.back() == '\'')
                body.pop_back();
            blank = BlankText(body);
        }
        return !blank;
    });
    return blank;
}

uint8_t OpOf(uint16_t token)
{
    switch (token) {
    case RC_T_EQ: return kEq;
    case RC_T_GT: return kGt;
    case RC_T_GE: return kGe;
    case RC_T_LT: return kLt;
    case RC_T_LE: return kLe;
    default: return 0xFF;
    }
}

uint8_t Mirror(uint8_t op)
{
    switch (op) {
    case kGt: return kLt;
    case kGe: return kLe;
    case kLt: return kGt;
    case kLe: return kGe;
    default: return op;
    }
}

// A bound an index range can follow on the column: equality on any column;
// a range only on a column whose order is exact. The server orders text its
// own way (the emulator folds case but not accents), so a range over a text
// index would start or stop at other rows than the driver's collation does;
// such a comparison stays a filter.
bool RangeUsable(const rcTblColumn *c, uint8_t op)
{
    return op == kEq || !rcSqlIsCharacter(c->type.sqlType);
}

// The predicate of a conjunct under NOTs, BooleanPrimary wrappers and
// parentheses; none for an AND or an OR. *negated: an odd number of NOTs.
const rcParseNode *SimplePredicate(const rcParseNode *cond, bool *negated)
{
    *negated = false;
    const rcParseNode *n = cond;
    for (int depth = 0; n != nullptr && depth < 64; ++depth) {
        const rcParseNode *a = n->child;
        if (a == nullptr)
            return nullptr;
        if (n->id == RC_N_SearchCond) {
            if (a->id == RC_T_NOT) {
                *negated = !*negated;
                n = a->next;
            } else if (a->next == nullptr) {
                n = a;
            } else {
                return nullptr; // AND, OR
            }
        } else if (n->id == RC_N_BooleanPrimary) {
            if (a->id == '(')
                n = a->next;
            else
                return a->id == RC_N_Predicate && a->next == nullptr ? a->child : nullptr;
        } else {
            return nullptr;
        }
    }
    return nullptr;
}

void Compare(const rcParseNode *p, bool negated, const rcTblEntry *table,
             const std::vector<const rcTblEntry *> &outer, std::vector<Bound> *out)
{
    const rcParseNode *left = p->child;
    const rcParseNode *opNode = left != nullptr ? left->next : nullptr;
    const rcParseNode *right = opNode != nullptr ? opNode->next : nullptr;
    if (right == nullptr || opNode->id != RC_N_CompareOp || opNode->child == nullptr)
        return;
    uint16_t token = opNode->child->id;
    if (negated) {
        // NOT a >= 5 is a < 5, NOT a <> 5 is a = 5; NOT a = 5 bounds nothing.
        switch (token) {
        case RC_T_GE: token = RC_T_LT; break;
        case RC_T_GT: token = RC_T_LE; break;
        case RC_T_LE: token = RC_T_GT; break;
        case RC_T_LT: token = RC_T_GE; break;
        case RC_T_NE: token = RC_T_EQ; break;
        default: return;
        }
    }
    uint8_t op = OpOf(token);
    const rcParseNode *rightExpr = rcPlnChild(right, RC_N_Expression);
    if (op == 0xFF || rightExpr == nullptr)
        return;
    bool readsOuter = false;
    const rcTblColumn *c = rcJnBareColumn(left);
    const rcParseNode *value = rightExpr;
    if (c == nullptr || c->owner != table || !UsableValue(rightExpr, table, outer, &readsOuter)) {
        readsOuter = false;
        c = rcJnBareColumn(rightExpr);
        value = left;
        op = Mirror(op);
        if (c == nullptr || c->owner != table || !UsableValue(left, table, outer, &readsOuter))
            return;
    }
    if (!RangeUsable(c, op) || (rcSqlIsCharacter(c->type.sqlType) && HoldsBlankLiteral(value)))
        return;
    Bound b;
    b.column = c;
    b.op = b.form = op;
    b.value = value;
    b.readsOuter = readsOuter;
    b.literal = !readsOuter && Constant(value);
    out->push_back(std::move(b));
}

void Between(const rcParseNode *p, bool negated, const rcTblEntry *table,
             const std::vector<const rcTblEntry *> &outer, std::vector<Bound> *out)
{
    if (negated || rcPlnChild(p, RC_N_NOT_Opt) != nullptr)
        return;
    const rcParseNode *e[3] = {};
    int k = 0;
    for (const rcParseNode *x = p->child; x != nullptr && k < 3; x = x->next)
        if (x->id == RC_N_Expression)
            e[k++] = x;
    const rcTblColumn *c = k == 3 ? rcJnBareColumn(e[0]) : nullptr;
    bool r1 = false, r2 = false;
    if (c == nullptr || c->owner != table || !RangeUsable(c, kGe) ||
        !UsableValue(e[1], table, outer, &r1) || !UsableValue(e[2], table, outer, &r2))
        return;
    for (int i = 1; i <= 2; ++i) {
        Bound b;
        b.column = c;
        b.op = i == 1 ? kGe : kLe;
        b.form = kIn; // BETWEEN: estimated as IN and LIKE are
        b.value = e[i];
        b.readsOuter = i == 1 ? r1 : r2;
        b.literal = !b.readsOuter && Constant(e[i]);
        out->push_back(std::move(b));
    }
}

void In(const rcParseNode *p, bool negated, const rcTblEntry *table,
        const std::vector<const rcTblEntry *> &outer, std::vector<Bound> *out)
{
    if (negated || rcPlnChild(p, RC_N_NOT_Opt) != nullptr)
        return;
    const rcTblColumn *c = rcJnBareColumn(p->child);
    const rcParseNode *list = rcPlnChild(rcPlnChild(p, RC_N_ValueListORSubQuery), RC_N_ValueList);
    if (c == nullptr || c->owner != table || list == nullptr)
        return;
    Bound b;
    b.column = c;
    b.op = b.form = kIn;
    for (const rcParseNode *v = list->child; v != nullptr; v = v->next)
        if (v->id == RC_N_Value) {
            if (!UsableValue(v, table, outer, &b.readsOuter) ||
                (rcSqlIsCharacter(c->type.sqlType) && HoldsBlankLiteral(v)))
                return;
            b.values.push_back(v);
        }
    if (!b.values.empty() && b.values.size() <= PLN_MAX_KEY_LIST)
        out->push_back(std::move(b));
}

void Like(const rcParseNode *p, bool negated, const rcTblEntry *table, std::vector<Bound> *out)
{
    // The pattern: one character literal and no ESCAPE.
    std::string text;
    if (!rcPlnLikeLiteral(p, negated, &text))
        return;
    const rcTblColumn *c = rcJnBareColumn(p->child);
    if (c == nullptr || c->owner != table ||
        (c->type.sqlType != SQL_CHAR && c->type.sqlType != SQL_VARCHAR))
        return;
    // The key is the pattern's text up to its first wildcard, with the
    // escapes undone ("50\% off%" seeks "50% off"); the range's end test
    // keeps them (a LIKE of the pattern's fixed part and "%").
    Bound b;
    b.column = c;
    b.op = b.form = kLike;
    for (size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (ch == '%' || ch == '_')
            break;
        if (ch == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
            ++i;
        b.pattern += ch;
        if (ch == '\\' && i + 1 < text.size()) {
            ch = text[++i];
            if (ch == '\'' && i + 1 < text.size() && text[i + 1] == '\'')
                ++i;
            b.pattern += ch;
        }
        b.prefix += ch;
    }
    if (!BlankText(b.prefix) && b.prefix.size() < 255)
        out->push_back(std::move(b));
}

void Null(rcPlnStmt *stmt, const rcParseNode *p, bool negated, const rcTblEntry *table,
          std::vector<Bound> *out)
{
    const rcTblColumn *c = rcJnBareColumn(p->child);
    if (c == nullptr || c->owner != table || !rcPlnSeekableType(c->type.sqlType))
        return;
    bool notNull = (rcPlnChild(p, RC_N_NOT_Opt) != nullptr) != negated;
    if (notNull && (!stmt->seekFirstLast || (c->type.flags & RC_SEM_NULLABLE) == 0))
        return;
    Bound b;
    b.column = c;
    b.op = notNull ? kNotNull : kNull;
    b.form = kNull;
    out->push_back(std::move(b));
}

// The bounds one conjunct puts on the table's columns (rcOptPredicateRange).
void Bounds(rcPlnStmt *stmt, const rcParseNode *cond, const rcTblEntry *table,
            const std::vector<const rcTblEntry *> &outer, std::vector<Bound> *out)
{
    bool negated = false;
    const rcParseNode *p = SimplePredicate(cond, &negated);
    if (p == nullptr)
        return;
    switch (p->id) {
    case RC_N_ComparePredicate: Compare(p, negated, table, outer, out); break;
    case RC_N_BetweenPredicate: Between(p, negated, table, outer, out); break;
    case RC_N_InPredicate: In(p, negated, table, outer, out); break;
    case RC_N_LikePredicate: Like(p, negated, table, out); break;
    case RC_N_NullPredicate: Null(stmt, p, negated, table, out); break;
    default: break;
    }
}

// The terms of an OR group, through parentheses.
bool OrTerms(const rcParseNode *cond, std::vector<const rcParseNode *> *terms)
{
    const rcParseNode *a = cond->child;
    if (a != nullptr && a->id == RC_N_SearchCond && a->next != nullptr && a->next->id == RC_T_OR &&
        a->next->next != nullptr)
        return OrTerms(a, terms) && OrTerms(a->next->next, terms);
    if (a != nullptr && a->id == RC_N_BooleanPrimary && a->next == nullptr && a->child != nullptr &&
        a->child->id == '(' && a->child->next != nullptr && a->child->next->id == RC_N_SearchCond) {
        const rcParseNode *inner = a->child->next->child;
        if (inner != nullptr && inner->next != nullptr && inner->next->id == RC_T_OR)
            return OrTerms(a->child->next, terms);
    }
    terms->push_back(cond);
    return terms->size() <= PLN_MAX_OR_TERMS;
}

bool IsOrGroup(const rcParseNode *cond)
{
    std::vector<const rcParseNode *> terms;
    return OrTerms(cond, &terms) && terms.size() > 1;
}

enum : uint8_t { kAndCandidate = 1, kOrCandidate = 2, kOrManyColumns = 3 };

struct Candidate {
    uint8_t kind = 0;
    const rcPlnIndex *index = nullptr;
    int score = 0;
    // kAndCandidate: the bounds of each leading key column it uses.
    std::vector<std::vector<const Bound *>> columns;
    // OR candidates: the first key column's value of each term, and every
    // key column's value of each term, in key order.
    std::vector<const rcParseNode *> orValues;
    std::vector<std::vector<const rcParseNode *>> orTerms;
    bool orReadsOuter = false;
};

// What one table's conditions offer its indexes.
struct Chooser {
    rcPlnStmt *stmt;
    const rcTblEntry *table;
    const std::vector<const rcParseNode *> &conds;
    const std::vector<const rcTblEntry *> &outer;
    std::vector<Bound> bounds;
    std::vector<const rcParseNode *> orGroups;

    Chooser(rcPlnStmt *s, const rcTblEntry *t, const std::vector<const rcParseNode *> &c,
            const std::vector<const rcTblEntry *> &o)
        : stmt(s), table(t), conds(c), outer(o)
    {
        for (const rcParseNode *cond : conds) {
            if (IsOrGroup(cond))
                orGroups.push_back(cond);
            else
                Bounds(stmt, cond, table, outer, &bounds);
        }
    }

    // A key column serves only equalities: the index is not orderable, or
    // the first key runs descending.
    static bool EqualityOnly(const rcPlnIndex &ix)
    {
        return ix.orderKind == 4 || !ix.keys[0].ascending;
    }

    static bool Bindable(const rcPlnIndex &ix, size_t key, const Bound &b)
    {
        if (b.op == kIn)
            return key == 0;
        if (EqualityOnly(ix))
            return b.op == kEq;
        return true;
    }

    // The AND candidate of an index over the bounds whose values read the
    // outer row (join) or not (own).
    Candidate AndCandidate(const rcPlnIndex &ix, bool join) const
    {
        Candidate c;
        c.kind = kAndCandidate;
        c.index = &ix;
        for (size_t k = 0; k < ix.keys.size(); ++k) {
            std::vector<const Bound *> usable;
            bool open = false;
            for (const Bound &b : bounds)
                if (b.column == ix.keys[k].column && b.readsOuter == join && Bindable(ix, k, b)) {
                    // In join mode a range binds only the first key column.
                    if (join && k > 0 && b.op != kEq)
                        continue;
                    usable.push_back(&b);
                    open = open || b.op != kEq;
                }
            if (usable.empty())
                break;
            c.score += static_cast<int>(usable.size()) + 10;
            c.columns.push_back(std::move(usable));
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
    Candidate OrCandidate(const rcPlnIndex &ix, const rcParseNode *group) const
    {
        Candidate c;
        std::vector<const rcParseNode *> terms;
        if (!OrTerms(group, &terms))
            return c;
        size_t firstTermColumns = 0;
        for (size_t t = 0; t < terms.size(); ++t) {
            std::vector<const rcParseNode *> parts;
            rcPlnConjuncts(terms[t], &parts, true);
            if (parts.size() > ix.keys.size())
                return Candidate{};
            const rcParseNode *firstValue = nullptr;
            std::vector<const rcParseNode *> values;
            for (size_t k = 0; k < parts.size(); ++k) {
                std::vector<Bound> one;
                Bounds(stmt, parts[k], table, outer, &one);
                if (one.size() != 1 || one[0].op != kEq || one[0].column != ix.keys[k].column)
                    return Candidate{};
                if (k == 0) {
                    firstValue = one[0].value;
                    c.orReadsOuter = c.orReadsOuter || one[0].readsOuter;
                }
                values.push_back(one[0].value);
            }
            if (t == 0)
                firstTermColumns = parts.size();
            c.orValues.push_back(firstValue);
            c.orTerms.push_back(std::move(values));
        }
        if (c.orValues.size() < 2 || c.orValues.size() > PLN_MAX_KEY_LIST)
            return Candidate{};
        c.index = &ix;
        c.kind = firstTermColumns >= 2 ? kOrManyColumns : kOrCandidate;
        c.score = c.kind == kOrManyColumns ? 1000 : 1;
        return c;
    }

    // The table's best candidate over its own conditions (none: score 0).
    int16_t Best(Candidate *best)
    {
        *best = Candidate{};
        uint16_t at = 0;
        for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
            if (ix->keys.empty())
                continue;
            for (const rcParseNode *group : orGroups) {
                Candidate c = OrCandidate(*ix, group);
                if (c.score > best->score && !c.orReadsOuter)
                    *best = std::move(c);
            }
            Candidate c = AndCandidate(*ix, false);
            if (c.score > best->score)
                *best = std::move(c);
        }
        return at == UINT16_MAX ? PLN_ERROR : 0;
    }

    // The candidate whose leading key columns the outer row's values bind
    // best (an OR group of such equalities binds the first), or none
    // (score 0).
    int16_t JoinBest(Candidate *best)
    {
        *best = Candidate{};
        size_t bestCount = 0;
        uint16_t at = 0;
        for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
            if (ix->keys.empty())
                continue;
            Candidate c = AndCandidate(*ix, true);
            size_t count = c.columns.size();
            for (const rcParseNode *group : orGroups) {
                Candidate o = OrCandidate(*ix, group);
                if (count == 0 && o.score > 0 && o.orReadsOuter) {
                    c = std::move(o);
                    count = 1;
                }
            }
            if (count > bestCount || (count == bestCount && count > 0 && ix->unique &&
                                      best->index != nullptr && !best->index->unique)) {
                *best = std::move(c);
                best->score = static_cast<int>(count);
                bestCount = count;
            }
        }
        return at == UINT16_MAX ? PLN_ERROR : 0;
    }

    // The conditions name one row of a unique index.
    static bool OneRow(const Candidate &c)
    {
        if (c.kind == kOrManyColumns)
            return false;
        if (c.kind != kAndCandidate || !c.index->unique || c.columns.size() != c.index->keys.size())
            return false;
        for (const auto &col : c.columns)
            for (const Bound *b : col)
                if (b->op != kEq)
                    return false;
        return true;
    }
};

// Orders two literal values of bounds: -1, 0, 1, or 2 when they cannot be
// compared (text, or a value that does not evaluate).
int CompareLiterals(rcPlnStmt *stmt, const rcParseNode *a, const rcParseNode *b)
{
    uint32_t before = rcErrQueueCount(stmt->errors);
    rcExpSlot sa = 0, sb = 0;
    rcExpValue va, vb;
    int order = 0;
    bool ok =
        rcExpCompile(&stmt->env, a, &sa, 0) >= 0 && rcExpCompile(&stmt->env, b, &sb, 0) >= 0 &&
        !rcSqlIsCharacter(rcExpSlotType(&stmt->env, sa)) &&
        !rcSqlIsCharacter(rcExpSlotType(&stmt->env, sb)) &&
        rcExpEvalValue(&stmt->env, sa, &va) >= 0 && rcExpEvalValue(&stmt->env, sb, &vb) >= 0 &&
        !va.isNull && !vb.isNull && rcExpCompareValues(&stmt->env, va, vb, &order) >= 0;
    rcErrQueueKeep(stmt->errors, before); // what a value that does not evaluate posted
    return ok ? order : 2;
}

// Merges a bound into the kept one of its side: lower bounds keep the
// larger value, upper bounds the smaller; at equal values the exclusive
// bound wins; values that cannot be compared: the later replaces.
void Merge(rcPlnStmt *stmt, const Bound *b, const Bound **kept, bool lower)
{
    if (*kept == nullptr || !b->literal || !(*kept)->literal) {
        *kept = b;
        return;
    }
    int order = CompareLiterals(stmt, b->value, (*kept)->value);
    if (order == 2) {
        *kept = b;
        return;
    }
    bool exclusive = b->op == kGt || b->op == kLt;
    if ((lower ? order > 0 : order < 0) || (order == 0 && exclusive))
        *kept = b;
}

// A key read from the outer row makes the inner side of the join depend on
// it: the join goes on with the next outer row when it is empty.
void MarkJoinByIndex(PlanNode *table)
{
    PlanNode *n = table;
    while (n->parent != nullptr && n->parent->kind == PLN_RESTRICT)
        n = n->parent;
    PlanNode *join = n->parent;
    if (join != nullptr && join->kind == PLN_JOIN && join->second == n)
        join->subtype =
            join->subtype == PLN_JOIN_OUTER ? PLN_JOIN_OUTER_INDEX : PLN_JOIN_INNER_INDEX;
}

int16_t NoMemory(rcPlnStmt *stmt)
{
    return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
}

// The slot that reads the key column, or 0 when the query reads no such
// column (then no range is made).
int16_t KeyColumnSlot(rcPlnStmt *stmt, const rcTblColumn *col, rcExpSlot *slot)
{
    *slot = 0;
    for (rcPlnColumn *c : stmt->columns)
        if (c->column == col)
            return rcExpCompileColumn(&stmt->env, &c->ref, slot) < 0 ? PLN_ERROR : 0;
    return 0;
}

int16_t TermKeyParts(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index,
                     const std::vector<std::vector<const rcParseNode *>> &terms);

int16_t KeyListRange(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index, rcExpSlot colSlot,
                     const std::vector<const rcParseNode *> &values, bool readsOuter,
                     const std::vector<std::vector<const rcParseNode *>> *terms = nullptr)
{
    size_t n = values.size();
    table->keyBufferSize = RC_TMP_MAX_VALUE + 2;
    table->keyList = static_cast<rcExpSlot *>(rcMemPoolAlloc(stmt->pool, sizeof(rcExpSlot) * n));
    table->keyEnds = static_cast<rcFltId *>(rcMemPoolAlloc(stmt->pool, sizeof(rcFltId) * n));
    table->keySeen = static_cast<char *>(rcMemPoolAlloc(stmt->pool, table->keyBufferSize * n));
    table->keySeenLength =
        static_cast<uint32_t *>(rcMemPoolAlloc(stmt->pool, sizeof(uint32_t) * n));
    table->keyBuffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, table->keyBufferSize));
    table->keyListValues = static_cast<const rcParseNode **>(
        rcMemPoolAlloc(stmt->pool, sizeof(const rcParseNode *) * n));
    if (table->keyList == nullptr || table->keyEnds == nullptr || table->keySeen == nullptr ||
        table->keySeenLength == nullptr || table->keyBuffer == nullptr ||
        table->keyListValues == nullptr)
        return NoMemory(stmt);
    for (size_t k = 0; k < n; ++k) {
        if (rcExpCompile(&stmt->env, values[k], &table->keyList[k], 0) < 0 ||
            rcFltCompileColumn(&stmt->env, colSlot, table->keyList[k], RC_T_NE,
                               &table->keyEnds[k]) < 0)
            return PLN_ERROR;
        table->keyListValues[k] = values[k];
    }
    table->keyListCount = static_cast<uint16_t>(n);
    table->access = PLN_ACCESS_INDEX;
    table->index = index;
    table->keyKind = PLN_KEY_EQ;
    table->keySlot = table->keyList[0];
    table->keyValue = values[0];
    table->endTest = table->keyEnds[0];
    table->endKind = PLN_END_EQ;
    table->endValue = values[0];
    table->singleRow = index->unique && index->keys.size() == 1;
    if (readsOuter)
        MarkJoinByIndex(table);
    return terms != nullptr ? TermKeyParts(stmt, table, index, *terms) : 0;
}

// Compiles a key part of a composite index over key column `col`: its
// value, and the end test of the column: "<>" the value for an equality,
// else past the upper bound when there is one. *made is false when the
// query reads no such column (the key then ends before it).
int16_t CompilePart(rcPlnStmt *stmt, const rcTblColumn *col, uint8_t kind, const rcParseNode *value,
                    const Bound *upper, rcPlnKeyPart *part, bool *made)
{
    *made = false;
    rcExpSlot colSlot = 0;
    if (KeyColumnSlot(stmt, col, &colSlot) != 0)
        return PLN_ERROR;
    if (colSlot == 0)
        return 0;
    *part = rcPlnKeyPart{};
    part->kind = kind;
    part->column = col;
    part->value = value;
    if (rcExpCompile(&stmt->env, value, &part->slot, 0) < 0)
        return PLN_ERROR;
    if (kind == PLN_KEY_EQ) {
        if (rcFltCompileColumn(&stmt->env, colSlot, part->slot, RC_T_NE, &part->endTest) < 0)
            return PLN_ERROR;
    } else if (upper != nullptr) {
        rcExpSlot bound = 0;
        if (rcExpCompile(&stmt->env, upper->value, &bound, 0) < 0 ||
            rcFltCompileColumn(&stmt->env, colSlot, bound, upper->op == kLe ? RC_T_GT : RC_T_GE,
                               &part->endTest) < 0)
            return PLN_ERROR;
    }
    *made = true;
    return 0;
}

// The key parts of an AND candidate after its first key column: each
// column's equality, else its merged lower bound (with its upper bound as
// the end test), which ends the key; a column with neither, or descending
// under a lower bound, ends it before.
int16_t AndKeyParts(rcPlnStmt *stmt, PlanNode *table, const Candidate &c)
{
    size_t n = c.columns.size();
    if (n < 2)
        return 0;
    auto *parts =
        static_cast<rcPlnKeyPart *>(rcMemPoolAlloc(stmt->pool, sizeof(rcPlnKeyPart) * (n - 1)));
    if (parts == nullptr)
        return NoMemory(stmt);
    uint16_t count = 0;
    bool equalityOnly = Chooser::EqualityOnly(*c.index);
    for (size_t k = 1; k < n; ++k) {
        const Bound *eq = nullptr, *lower = nullptr, *upper = nullptr;
        for (const Bound *b : c.columns[k]) {
            if (b->op == kEq)
                eq = b;
            else if ((b->op == kGt || b->op == kGe) && !equalityOnly)
                Merge(stmt, b, &lower, true);
            else if ((b->op == kLt || b->op == kLe) && !equalityOnly)
                Merge(stmt, b, &upper, false);
        }
        if (eq == nullptr && (lower == nullptr || !c.index->keys[k].ascending))
            break;
        uint8_t kind = eq != nullptr ? PLN_KEY_EQ : lower->op == kGt ? PLN_KEY_GT : PLN_KEY_GE;
        bool made = false;
        if (CompilePart(stmt, c.index->keys[k].column, kind,
                        eq != nullptr ? eq->value : lower->value, eq != nullptr ? nullptr : upper,
                        &parts[count], &made) != 0)
            return PLN_ERROR;
        if (!made)
            break;
        ++count;
        if (kind != PLN_KEY_EQ)
            break;
    }
    table->keyParts = parts;
    table->keyPartCount = count;
    return 0;
}

// An OR group over two key columns or more whose terms all bind as many:
// its terms' keys are made whole. Terms of different lengths keep to the
// first key column (a shorter term's rows hold a longer one's).
bool SameLengthTerms(const Candidate &c)
{
    if (c.kind != kOrManyColumns)
        return false;
    for (const auto &t : c.orTerms)
        if (t.size() != c.orTerms.front().size())
            return false;
    return true;
}

// The key parts of each entry of a key list made of an OR group's terms
// over a composite index: the equalities after the first key column. Each
// started key is then kept whole, so that a term equal to an earlier one
// is read once.
int16_t TermKeyParts(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index,
                     const std::vector<std::vector<const rcParseNode *>> &terms)
{
    size_t n = terms.size();
    auto **lists =
        static_cast<const rcPlnKeyPart **>(rcMemPoolAlloc(stmt->pool, sizeof(rcPlnKeyPart *) * n));
    auto *counts = static_cast<uint16_t *>(rcMemPoolAlloc(stmt->pool, sizeof(uint16_t) * n));
    if (lists == nullptr || counts == nullptr)
        return NoMemory(stmt);
    size_t most = 0;
    for (size_t t = 0; t < n; ++t) {
        size_t m = terms[t].size() > 1 ? terms[t].size() - 1 : 0;
        auto *parts = static_cast<rcPlnKeyPart *>(
            rcMemPoolAlloc(stmt->pool, sizeof(rcPlnKeyPart) * (m > 0 ? m : 1)));
        if (parts == nullptr)
            return NoMemory(stmt);
        uint16_t count = 0;
        for (size_t k = 1; k < terms[t].size(); ++k) {
            bool made = false;
            if (CompilePart(stmt, index->keys[k].column, PLN_KEY_EQ, terms[t][k], nullptr,
                            &parts[count], &made) != 0)
                return PLN_ERROR;
            if (!made)
                break;
            ++count;
        }
        lists[t] = parts;
        counts[t] = count;
        most = count > most ? count : most;
    }
    table->keyListParts = lists;
    table->keyListPartCounts = counts;
    table->keySeenSize = static_cast<uint32_t>((most + 1) * (table->keyBufferSize + 4));
    table->keySeen = static_cast<char *>(rcMemPoolAlloc(stmt->pool, table->keySeenSize * n));
    table->keyWhole = static_cast<char *>(rcMemPoolAlloc(stmt->pool, table->keySeenSize));
    if (table->keySeen == nullptr || table->keyWhole == nullptr)
        return NoMemory(stmt);
    return 0;
}

// The range over the bounds of the index's first key column.
int16_t BuildRange(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index,
                   const std::vector<Bound> &bounds, const Candidate &best)
{
    const Candidate *orCandidate =
        best.kind == kOrCandidate || best.kind == kOrManyColumns ? &best : nullptr;
    const rcTblColumn *col = index->keys.front().column;
    rcExpSlot colSlot = 0;
    if (KeyColumnSlot(stmt, col, &colSlot) != 0)
        return PLN_ERROR;
    if (colSlot == 0)
        return 0;
    const Bound *eq = nullptr, *lower = nullptr, *upper = nullptr, *in = nullptr, *like = nullptr,
                *nulls = nullptr;
    bool equalityOnly = Chooser::EqualityOnly(*index);
    for (const Bound &b : bounds) {
        if (b.column != col)
            continue;
        switch (b.op) {
        case kEq: eq = &b; break;
        case kGt:
        case kGe:
            if (!equalityOnly)
                Merge(stmt, &b, &lower, true);
            break;
        case kLt:
        case kLe:
            if (!equalityOnly)
                Merge(stmt, &b, &upper, false);
            break;
        case kIn: in = &b; break;
        case kLike: like = equalityOnly ? like : &b; break;
        default: nulls = equalityOnly ? nulls : &b; break;
        }
    }
    table->keyKind = 0;
    table->keySlot = 0;
    table->endTest = 0;
    table->endKind = PLN_END_NONE;
    if (eq == nullptr && orCandidate != nullptr)
        return KeyListRange(stmt, table, index, colSlot, orCandidate->orValues,
                            orCandidate->orReadsOuter,
                            SameLengthTerms(*orCandidate) ? &orCandidate->orTerms : nullptr);
    if (eq == nullptr && in != nullptr)
        return KeyListRange(stmt, table, index, colSlot, in->values, in->readsOuter);
    if (eq != nullptr) {
        lower = upper = eq;
        like = nulls = nullptr;
    } else if (lower != nullptr || upper != nullptr) {
        like = nulls = nullptr;
    } else if (like != nullptr) {
        nulls = nullptr;
    } else if (nulls == nullptr) {
        return 0;
    }
    if (lower != nullptr) {
        table->keyKind = lower->op == kEq ? PLN_KEY_EQ : lower->op == kGt ? PLN_KEY_GT : PLN_KEY_GE;
        table->keyValue = lower->value;
        if (rcExpCompile(&stmt->env, lower->value, &table->keySlot, 0) < 0)
            return PLN_ERROR;
    }
    if (upper != nullptr) {
        rcExpSlot valueSlot = upper == lower ? table->keySlot : 0;
        if (valueSlot == 0 && rcExpCompile(&stmt->env, upper->value, &valueSlot, 0) < 0)
            return PLN_ERROR;
        uint16_t op = upper->op == kEq ? RC_T_NE : upper->op == kLe ? RC_T_GT : RC_T_GE;
        if (rcFltCompileColumn(&stmt->env, colSlot, valueSlot, op, &table->endTest) < 0)
            return PLN_ERROR;
        table->endKind = upper->op == kEq ? PLN_END_EQ : upper->op == kLe ? PLN_END_LE : PLN_END_LT;
        table->endValue = upper->value;
    }
    if (like != nullptr) {
        // The prefix as the key; the range ends where the pattern's fixed
        // part with "%" no longer matches.
        table->keyKind = PLN_KEY_LIKE;
        // Trailing blanks of the fixed part are left out of the end test:
        // the server's order does not count them, so the key "ab " finds
        // "ab" and "AB" first, and the range must go on past them.
        std::string pattern = like->pattern;
        while (!pattern.empty() && pattern.back() == ' ') {
            pattern.pop_back();
            size_t escapes = 0;
            while (escapes < pattern.size() && pattern[pattern.size() - 1 - escapes] == '\\')
                ++escapes;
            if (escapes % 2 == 1)
                pattern.pop_back(); // the escape of the blank
        }
        pattern += "%";
        if (rcFltCompileLiteral(&stmt->env, colSlot, pattern.c_str(), &table->endTest) < 0)
            return PLN_ERROR;
        table->keyBufferSize = static_cast<uint32_t>(like->prefix.size() + 1);
        table->keyBuffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, 258));
        if (table->keyBuffer == nullptr)
            return NoMemory(stmt);
        std::memcpy(table->keyBuffer, like->prefix.c_str(), like->prefix.size() + 1);
        table->endKind = PLN_END_LIKE;
    }
    if (nulls != nullptr) {
        // IS NULL: from the first key to the first that is not NULL; IS NOT
        // NULL: past the NULL keys.
        table->nullKeys = nulls->op == kNull ? PLN_NULLKEYS_ONLY : PLN_NULLKEYS_SKIP;
        table->keyColumnSlot = colSlot;
        if (nulls->op == kNull) {
            if (rcFltCompileColumn(&stmt->env, colSlot, 0, RC_T_NE, &table->endTest) < 0)
                return PLN_ERROR;
            table->endKind = PLN_END_NULL;
        } else {
            table->keyKind = PLN_KEY_NOTNULL;
        }
    }
    if (table->keyBuffer == nullptr) {
        table->keyBufferSize = RC_TMP_MAX_VALUE + 2;
        table->keyBuffer = static_cast<char *>(rcMemPoolAlloc(stmt->pool, table->keyBufferSize));
        if (table->keyBuffer == nullptr)
            return NoMemory(stmt);
    }
    table->access = PLN_ACCESS_INDEX;
    table->index = index;
    table->singleRow = eq != nullptr && index->unique && index->keys.size() == 1;
    // Equalities on the first key column and after it: a key of several parts.
    if (eq != nullptr && best.kind == kAndCandidate && best.index == index) {
        if (AndKeyParts(stmt, table, best) != 0)
            return PLN_ERROR;
        bool whole = index->unique && table->keyPartCount + 1u == index->keys.size();
        for (uint16_t p = 0; p < table->keyPartCount; ++p)
            whole = whole && table->keyParts[p].kind == PLN_KEY_EQ;
        table->singleRow = table->singleRow || whole;
    }
    if ((lower != nullptr && lower->readsOuter) || (upper != nullptr && upper->readsOuter))
        MarkJoinByIndex(table);
    return 0;
}

double Estimate(const Chooser &ch, const Candidate &best, uint32_t rows)
{
    double estimate = rows;
    auto times = [&](double f) {
        double v = static_cast<double>(static_cast<uint32_t>(estimate * f));
        estimate = v < 1 ? 1 : v;
    };
    bool factors = true;
    if (best.kind == kOrManyColumns)
        return 1;
    if (best.kind == kAndCandidate && !best.columns.empty() && !best.columns[0].empty()) {
        const Bound *first = best.columns[0][0];
        switch (first->form) {
        case kEq:
            if (Chooser::OneRow(best))
                return 1;
            times(0.05);
            factors = false;
            break;
        case kGt:
        case kGe:
        case kLt:
        case kLe:
            times(0.5);
            factors = false;
            break;
        case kIn:
        case kLike: times(0.05); break;
        default: break;
        }
    }
    if (factors)
        for (const rcParseNode *c : ch.conds) {
            if (IsOrGroup(c))
                continue;
            bool negated = false;
            const rcParseNode *p = SimplePredicate(c, &negated);
            const rcParseNode *op = p != nullptr && p->id == RC_N_ComparePredicate && p->child
                                        ? p->child->next
                                        : nullptr;
            if (op == nullptr || op->id != RC_N_CompareOp || op->child == nullptr)
                continue;
            uint16_t token = op->child->id;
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

int rcOptIndexUse(rcPlnStmt *stmt, const rcTblEntry *table,
                  const std::vector<const rcParseNode *> &conds,
                  const std::vector<const rcTblEntry *> &outer)
{
    const rcPlnIndexList *list = nullptr;
    if ((stmt->engineOptions & PLN_OPT_NOINDEXES) != 0 || rcIdxGetInfo(stmt, table, &list) != 0)
        return 0;
    Chooser ch(stmt, table, conds, outer);
    bool join = !outer.empty();
    int use = 0;
    uint16_t at = 0;
    for (const rcPlnIndex *ix = nullptr; (ix = rcIdxNextIndex(stmt, table, &at)) != nullptr;) {
        if (ix->keys.empty())
            continue;
        Candidate c = ch.AndCandidate(*ix, join);
        if (!c.columns.empty()) {
            bool eq = false;
            for (const Bound *b : c.columns[0])
                eq = eq || b->op == kEq || b->op == kIn;
            int u = Chooser::OneRow(c) ? 3 : eq ? 2 : 1;
            use = u > use ? u : use;
        }
        for (const rcParseNode *group : ch.orGroups) {
            Candidate o = ch.OrCandidate(*ix, group);
            if (o.score > 0 && o.orReadsOuter == join && use < 2)
                use = 2;
        }
    }
    return use;
}

uint32_t rcOptEstimateRows(rcPlnStmt *stmt, const rcTblEntry *table, uint32_t rows,
                           const std::vector<const rcParseNode *> &conds)
{
    const std::vector<const rcTblEntry *> none;
    Chooser ch(stmt, table, conds, none);
    Candidate best;
    const rcPlnIndexList *list = nullptr;
    if ((stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 && rcIdxGetInfo(stmt, table, &list) == 0 &&
        ch.Best(&best) != 0)
        best = Candidate{};
    double estimate = Estimate(ch, best, rows);
    uint32_t whole = static_cast<uint32_t>(estimate);
    return whole == 0 ? 1 : whole;
}

int16_t rcOptChooseIndex(rcPlnStmt *stmt, PlanNode *table,
                         const std::vector<const rcParseNode *> &conds,
                         const std::vector<const rcTblEntry *> &outer)
{
    const rcPlnIndexList *list = nullptr;
    if (rcIdxGetInfo(stmt, table->table, &list) != 0)
        return PLN_ERROR;
    if (list->indexes.empty() || conds.empty())
        return 0;
    Chooser ch(stmt, table->table, conds, outer);
    Candidate best;
    if (ch.Best(&best) != 0)
        return PLN_ERROR;
    const rcPlnIndex *index = best.score > 0 ? best.index : nullptr;
    // Values of the outer row bind an index: it is sought per outer row,
    // unless the table's own conditions name one row.
    if (!outer.empty() && !Chooser::OneRow(best)) {
        Candidate join;
        if (ch.JoinBest(&join) != 0)
            return PLN_ERROR;
        if (join.score > 0) {
            index = join.index;
            best = std::move(join);
        }
    }
    if (index == nullptr)
        return 0;
    return BuildRange(stmt, table, index, ch.bounds, best);
}
