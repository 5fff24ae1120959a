// Ranges: predicates to column bounds (see rcplnrange.h).
#include "driver/engine/plan/rcplnrange.h"

#include <new>
#include <string>
#include <utility>

#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplnjoinutil.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

// A value whose columns all belong to outer tables (none at all for a
// constant or a parameter) and that holds no set function.
bool UsableValue(const rcParseNode *expr, const rcTblEntry *table,
                 const std::vector<const rcTblEntry *> &outer, bool *readsOuter)
{
    // Starts true and turns false on a set function, a subquery, or a column that is not an outer
    // table's or that is the bound table's own. A value with no column at all (a literal or a
    // parameter) stays usable.
    bool ok = true;
    rcPlnWalkTree(expr, [&](const rcParseNode *n) {
        if (n->id == RC_N_SetFunctionRef || n->id == RC_N_SubQuery) {
            ok = false;
        } else if (n->id == RC_N_ColName) {
            const auto *c = static_cast<const rcTblColumn *>(n->sem);
            bool found = false;
            for (const rcTblEntry *o : outer)
                found = found || (c != nullptr && c->owner == o);
            // A column of no outer table, or of the bound's own table, makes the value unusable.
            // readsOuter is set for every column met, usable or not, so a caller that tries again
            // must clear it first (Compare does).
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
    // True only when no node is a column, parameter, scalar function, IF expression, set function,
    // subquery or USER; Compare, Between and In use it to mark a bound's value as literal.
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
        // Only quoted character literals are examined, with their quotes cut off, so both '' and '
        // ' count as blank.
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

// Maps a comparison token to its range operator. <> and any other token answer 0xFF, which Compare
// treats as no bound.
uint8_t OpOf(uint16_t token)
{
    switch (token) {
    case RC_T_EQ: return RNG_EQ;
    case RC_T_GT: return RNG_GT;
    case RC_T_GE: return RNG_GE;
    case RC_T_LT: return RNG_LT;
    case RC_T_LE: return RNG_LE;
    default: return 0xFF;
    }
}

// The operator seen from the other side, used when the column stands on the right: 5 < a becomes a
// > 5. = and the other operators are returned as they are.
uint8_t Mirror(uint8_t op)
{
    switch (op) {
    case RNG_GT: return RNG_LT;
    case RNG_GE: return RNG_LE;
    case RNG_LT: return RNG_GT;
    case RNG_LE: return RNG_GE;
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
    return op == RNG_EQ || !rcSqlIsCharacter(c->type.sqlType);
}

} // namespace

// Peels NOT, single-child search conditions and parentheses off cond down to one predicate,
// flipping *negated at each NOT: NOT (NOT a < 1) gives a < 1 with negated false. An AND or OR, a
// primary that is not a single predicate, or more than 64 levels answer nullptr.
const rcParseNode *rcRngSimplePredicate(const rcParseNode *cond, bool *negated)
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

namespace {

// The bound of comparison `op` of column c with value.
rcRngBound Comparison(const rcTblColumn *c, uint8_t op, const rcParseNode *value)
{
    // form starts equal to op; Between sets it to RNG_IN for estimating while op keeps the real
    // comparison.
    rcRngBound b;
    b.column = c;
    b.op = b.form = op;
    b.value = value;
    return b;
}

void Compare(rcPlnStmt *stmt, const rcParseNode *p, bool negated, const rcTblEntry *table,
             const std::vector<const rcTblEntry *> &outer, std::vector<rcRngBound> *out)
{
    // The predicate's children are the left operand, the comparison operator and the right
    // operand; if any is missing, no bound is made.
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
    if (op == 0xFF)
        return;
    // A comparison with a single-row subquery whose value is kept for the execution bounds the
    // column by that value, known only at run time, so the bound carries the subquery node and the
    // right operand. rcRngValueSubquery has already checked that the left column belongs to this
    // table.
    if (PlanNode *sub = rcRngValueSubquery(stmt, p, table); sub != nullptr) {
        const rcTblColumn *c = rcJnBareColumn(left);
        if (!RangeUsable(c, op))
            return;
        out->push_back(Comparison(c, op, right));
        out->back().subquery = sub;
        return;
    }
    const rcParseNode *rightExpr = rcPlnChild(right, RC_N_Expression);
    if (rightExpr == nullptr)
        return;
    bool readsOuter = false;
    const rcTblColumn *c = rcJnBareColumn(left);
    const rcParseNode *value = rightExpr;
    // The column on the left with the value on the right is tried first; failing that, the sides
    // are swapped and op is mirrored, so 5 < t.a gives t.a > 5.
    if (c == nullptr || c->owner != table || !UsableValue(rightExpr, table, outer, &readsOuter)) {
        // Cleared because the first UsableValue may have set it before failing.
        readsOuter = false;
        c = rcJnBareColumn(rightExpr);
        value = left;
        op = Mirror(op);
        if (c == nullptr || c->owner != table || !UsableValue(left, table, outer, &readsOuter))
            return;
    }
    // A blank literal against a text column is refused, since such a key would find none of the
    // rows holding blanks.
    if (!RangeUsable(c, op) || (rcSqlIsCharacter(c->type.sqlType) && HoldsBlankLiteral(value)))
        return;
    out->push_back(Comparison(c, op, value));
    out->back().readsOuter = readsOuter;
    // A value that reads an outer column is never marked literal, even when it has no other kind
    // of node.
    out->back().literal = !readsOuter && Constant(value);
}

void Between(const rcParseNode *p, bool negated, const rcTblEntry *table,
             const std::vector<const rcTblEntry *> &outer, std::vector<rcRngBound> *out)
{
    // NOT BETWEEN, whether written or coming from an outer NOT, bounds the column from two sides
    // apart and gives no bound.
    if (negated || rcPlnChild(p, RC_N_NOT_Opt) != nullptr)
        return;
    const rcParseNode *e[3] = {};
    int k = 0;
    // Collects the column and its two limits; with fewer than three expressions c stays null and
    // no bound is made.
    for (const rcParseNode *x = p->child; x != nullptr && k < 3; x = x->next)
        if (x->id == RC_N_Expression)
            e[k++] = x;
    const rcTblColumn *c = k == 3 ? rcJnBareColumn(e[0]) : nullptr;
    bool r1 = false, r2 = false;
    // RangeUsable with RNG_GE turns away text columns, as it does for any range.
    if (c == nullptr || c->owner != table || !RangeUsable(c, RNG_GE) ||
        !UsableValue(e[1], table, outer, &r1) || !UsableValue(e[2], table, outer, &r2))
        return;
    // Two bounds come out: a BETWEEN 1 AND 5 gives a >= 1 and a <= 5, each with its own readsOuter
    // and literal marks.
    for (int i = 1; i <= 2; ++i) {
        rcRngBound b = Comparison(c, i == 1 ? RNG_GE : RNG_LE, e[i]);
        b.form = RNG_IN; // BETWEEN: estimated as IN and LIKE are
        b.readsOuter = i == 1 ? r1 : r2;
        b.literal = !b.readsOuter && Constant(e[i]);
        out->push_back(std::move(b));
    }
}

void In(const rcParseNode *p, bool negated, const rcTblEntry *table,
        const std::vector<const rcTblEntry *> &outer, std::vector<rcRngBound> *out)
{
    if (negated || rcPlnChild(p, RC_N_NOT_Opt) != nullptr)
        return;
    // The column must be the IN's left operand, and the list must be a list of values; list stays
    // null otherwise.
    const rcTblColumn *c = rcJnBareColumn(p->child);
    const rcParseNode *list = rcPlnChild(rcPlnChild(p, RC_N_ValueListORSubQuery), RC_N_ValueList);
    if (c == nullptr || c->owner != table || list == nullptr)
        return;
    rcRngBound b;
    b.column = c;
    b.op = b.form = RNG_IN;
    // readsOuter builds up over the values: one outer column in any value marks the whole list. A
    // single unusable or blank value drops the whole IN, and so does a list longer than
    // PLN_MAX_KEY_LIST.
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

void Like(const rcParseNode *p, bool negated, const rcTblEntry *table, std::vector<rcRngBound> *out)
{
    // The pattern: one character literal and no ESCAPE.
    std::string text;
    if (!rcPlnLikeLiteral(p, negated, &text))
        return;
    const rcTblColumn *c = rcJnBareColumn(p->child);
    // Only CHAR and VARCHAR columns take a LIKE prefix as their key.
    if (c == nullptr || c->owner != table ||
        (c->type.sqlType != SQL_CHAR && c->type.sqlType != SQL_VARCHAR))
        return;
    // The key is the pattern's text up to its first wildcard, with the
    // escapes undone ("50\% off%" seeks "50% off"); the range's end test
    // keeps them (a LIKE of the pattern's fixed part and "%").
    rcRngBound b;
    b.column = c;
    b.op = b.form = RNG_LIKE;
    // pattern keeps the escapes as written and folds doubled quotes into one, while prefix keeps
    // only the characters they stand for. Both stop at the first unescaped % or _.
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
    // An empty prefix (a pattern that starts with a wildcard) or one of blanks alone gives no key,
    // and neither does a prefix of 255 characters or more.
    if (!BlankText(b.prefix) && b.prefix.size() < 255)
        out->push_back(std::move(b));
}

void Null(rcPlnStmt *stmt, const rcParseNode *p, bool negated, const rcTblEntry *table,
          std::vector<rcRngBound> *out)
{
    const rcTblColumn *c = rcJnBareColumn(p->child);
    if (c == nullptr || c->owner != table || !rcPlnSeekableType(c->type.sqlType))
        return;
    // Combines the written NOT with an outer one: NOT (a IS NOT NULL) gives notNull false, a bound
    // for a IS NULL.
    bool notNull = (rcPlnChild(p, RC_N_NOT_Opt) != nullptr) != negated;
    // IS NOT NULL becomes a bound only when the statement allows seekFirstLast, and only on a
    // column flagged nullable.
    if (notNull && (!stmt->seekFirstLast || (c->type.flags & RC_SEM_NULLABLE) == 0))
        return;
    rcRngBound b;
    b.column = c;
    b.op = notNull ? RNG_NOTNULL : RNG_NULL;
    // Both kinds share RNG_NULL as form; op tells them apart.
    b.form = RNG_NULL;
    out->push_back(std::move(b));
}

} // namespace

// Appends to out the bounds that one condition puts on table's columns, whose values may read only
// the tables in outer. A condition that is not a simple predicate, or a predicate of another kind,
// adds nothing.
void rcRngBounds(rcPlnStmt *stmt, const rcParseNode *cond, const rcTblEntry *table,
                 const std::vector<const rcTblEntry *> &outer, std::vector<rcRngBound> *out)
{
    bool negated = false;
    const rcParseNode *p = rcRngSimplePredicate(cond, &negated);
    if (p == nullptr)
        return;
    switch (p->id) {
    case RC_N_ComparePredicate: Compare(stmt, p, negated, table, outer, out); break;
    case RC_N_BetweenPredicate: Between(p, negated, table, outer, out); break;
    case RC_N_InPredicate: In(p, negated, table, outer, out); break;
    case RC_N_LikePredicate: Like(p, negated, table, out); break;
    case RC_N_NullPredicate: Null(stmt, p, negated, table, out); break;
    default: break;
    }
}

// The terms of an OR group, through parentheses.
bool rcRngOrTerms(const rcParseNode *cond, std::vector<const rcParseNode *> *terms)
{
    // Flattens an OR chain by recursing into both sides, and descends into a parenthesized
    // condition only when that condition is itself an OR. So (a = 1 OR b = 2) OR c = 3 gives three
    // terms.
    const rcParseNode *a = cond->child;
    if (a != nullptr && a->id == RC_N_SearchCond && a->next != nullptr && a->next->id == RC_T_OR &&
        a->next->next != nullptr)
        return rcRngOrTerms(a, terms) && rcRngOrTerms(a->next->next, terms);
    if (a != nullptr && a->id == RC_N_BooleanPrimary && a->next == nullptr && a->child != nullptr &&
        a->child->id == '(' && a->child->next != nullptr && a->child->next->id == RC_N_SearchCond) {
        const rcParseNode *inner = a->child->next->child;
        if (inner != nullptr && inner->next != nullptr && inner->next->id == RC_T_OR)
            return rcRngOrTerms(a->child->next, terms);
    }
    // Any other condition counts as one term. The answer turns false once the count passes
    // PLN_MAX_OR_TERMS, and the && above then stops collecting.
    terms->push_back(cond);
    return terms->size() <= PLN_MAX_OR_TERMS;
}

bool rcRngIsOrGroup(const rcParseNode *cond)
{
    std::vector<const rcParseNode *> terms;
    // A condition that is not an OR is a single term and so is no group; neither is an OR with too
    // many terms.
    return rcRngOrTerms(cond, &terms) && terms.size() > 1;
}

PlanNode *rcRngValueSubquery(rcPlnStmt *stmt, const rcParseNode *predicate,
                             const rcTblEntry *table)
{
    // Needs stmt->subKeyReader, through which rcRngValueSlot reads the kept subquery values.
    if (predicate == nullptr || predicate->id != RC_N_ComparePredicate ||
        stmt->subKeyReader == nullptr)
        return nullptr;
    const rcParseNode *left = predicate->child;
    const rcParseNode *op = left != nullptr ? left->next : nullptr;
    const rcParseNode *right = op != nullptr ? op->next : nullptr;
    if (right == nullptr || right->id != RC_N_ExprOrSubQuery ||
        rcPlnChild(right, RC_N_SubQuery) == nullptr)
        return nullptr;
    const rcTblColumn *c = rcJnBareColumn(left);
    // Only a column of this table on the left, and not one of text or binary type, takes a
    // subquery's value.
    if (c == nullptr || c->owner != table || rcSqlIsCharacterOrBinary(c->type.sqlType))
        return nullptr;
    // The filters read it as one value kept for the execution (rcexesubkeep.cpp).
    for (PlanNode *n : stmt->subqueries)
        if (n->cond == predicate)
            return n->keptValue != 0 ? n : nullptr;
    return nullptr;
}

// Records subquery among the subqueries whose values the table reads, once only: a second use
// leaves the list as it is.
int16_t rcRngUseValueSubquery(rcPlnStmt *stmt, PlanNode *table, PlanNode *subquery)
{
    for (uint16_t k = 0; k < table->valueSubqueryCount; ++k)
        if (table->valueSubqueries[k] == subquery)
            return 0;
    // The list is replaced by a pool array one entry longer that holds the old entries and
    // subquery. If the allocation fails, the error is posted and the list is left unchanged.
    uint16_t n = table->valueSubqueryCount;
    auto *list =
        static_cast<PlanNode **>(rcMemPoolAlloc(stmt->pool, sizeof(PlanNode *) * (n + 1u)));
    if (list == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    for (uint16_t k = 0; k < n; ++k)
        list[k] = table->valueSubqueries[k];
    list[n] = subquery;
    table->valueSubqueries = list;
    table->valueSubqueryCount = static_cast<uint16_t>(n + 1);
    return 0;
}

// Compiles into *slot a column reference that reads the subquery's kept value through
// stmt->subKeyReader. It takes the type, length, precision and scale of the kept slot, so a filter
// or key can evaluate it as it would a column.
int16_t rcRngValueSlot(rcPlnStmt *stmt, PlanNode *subquery, rcExpSlot *slot)
{
    auto *ref = static_cast<rcEvlColumnRef *>(rcMemPoolAlloc(stmt->pool, sizeof(rcEvlColumnRef)));
    if (ref == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    const rcExpSlot value = subquery->keptValue;
    // Value-initializes the pool memory with placement new before the fields are set.
    new (ref) rcEvlColumnRef{};
    ref->sqlType = rcExpSlotType(&stmt->env, value);
    ref->length = rcExpSlotLength(&stmt->env, value);
    ref->precision = rcExpSlotPrecision(&stmt->env, value);
    ref->scale = rcExpSlotScale(&stmt->env, value);
    ref->src = rcSrcEvaluated(stmt->subKeyReader, subquery, 0);
    return rcExpCompileColumn(&stmt->env, ref, slot) < 0 ? PLN_ERROR : 0;
}
