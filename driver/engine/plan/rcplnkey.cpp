// Keys: the index range of a table node (see rcplnkey.h).
#include "driver/engine/plan/rcplnkey.h"

#include <cstring>
#include <string>

#include "driver/core/rcerror.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/plan/rcplntree.h"

namespace {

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
void Merge(rcPlnStmt *stmt, const rcRngBound *b, const rcRngBound **kept, bool lower)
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
    bool exclusive = b->op == RNG_GT || b->op == RNG_LT;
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

// The slot of a bound's value: its expression, or its subquery's kept
// value (the subquery then read at the table's first read of an open).
int16_t CompileValue(rcPlnStmt *stmt, PlanNode *table, const rcRngBound *b, rcExpSlot *slot)
{
    if (b->subquery == nullptr)
        return rcExpCompile(&stmt->env, b->value, slot, 0) < 0 ? PLN_ERROR : 0;
    if (rcRngUseValueSubquery(stmt, table, b->subquery) != 0)
        return PLN_ERROR;
    return rcRngValueSlot(stmt, b->subquery, slot);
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
int16_t CompilePart(rcPlnStmt *stmt, PlanNode *table, const rcTblColumn *col, uint8_t kind,
                    const rcParseNode *value, const rcRngBound *from, const rcRngBound *upper,
                    rcPlnKeyPart *part, bool *made)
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
    if (from != nullptr ? CompileValue(stmt, table, from, &part->slot) != 0
                        : rcExpCompile(&stmt->env, value, &part->slot, 0) < 0)
        return PLN_ERROR;
    if (kind == PLN_KEY_EQ) {
        if (rcFltCompileColumn(&stmt->env, colSlot, part->slot, RC_T_NE, &part->endTest) < 0)
            return PLN_ERROR;
    } else if (upper != nullptr) {
        rcExpSlot bound = 0;
        if (CompileValue(stmt, table, upper, &bound) != 0 ||
            rcFltCompileColumn(&stmt->env, colSlot, bound, upper->op == RNG_LE ? RC_T_GT : RC_T_GE,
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
int16_t AndKeyParts(rcPlnStmt *stmt, PlanNode *table, const rcKeyCandidate &c)
{
    size_t n = c.columns.size();
    if (n < 2)
        return 0;
    auto *parts =
        static_cast<rcPlnKeyPart *>(rcMemPoolAlloc(stmt->pool, sizeof(rcPlnKeyPart) * (n - 1)));
    if (parts == nullptr)
        return NoMemory(stmt);
    uint16_t count = 0;
    bool equalityOnly = rcKeyEqualityOnly(*c.index);
    for (size_t k = 1; k < n; ++k) {
        const rcRngBound *eq = nullptr, *lower = nullptr, *upper = nullptr;
        for (const rcRngBound *b : c.columns[k]) {
            if (b->op == RNG_EQ)
                eq = b;
            else if ((b->op == RNG_GT || b->op == RNG_GE) && !equalityOnly)
                Merge(stmt, b, &lower, true);
            else if ((b->op == RNG_LT || b->op == RNG_LE) && !equalityOnly)
                Merge(stmt, b, &upper, false);
        }
        if (eq == nullptr && (lower == nullptr || !c.index->keys[k].ascending))
            break;
        uint8_t kind = eq != nullptr ? PLN_KEY_EQ : lower->op == RNG_GT ? PLN_KEY_GT : PLN_KEY_GE;
        bool made = false;
        const rcRngBound *from = eq != nullptr ? eq : lower;
        if (CompilePart(stmt, table, c.index->keys[k].column, kind, from->value, from,
                        eq != nullptr ? nullptr : upper, &parts[count], &made) != 0)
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
bool SameLengthTerms(const rcKeyCandidate &c)
{
    if (c.kind != KEY_CAND_OR_COLUMNS)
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
            if (CompilePart(stmt, table, index->keys[k].column, PLN_KEY_EQ, terms[t][k], nullptr,
                            nullptr, &parts[count], &made) != 0)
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

} // namespace

// The range over the bounds of the index's first key column.
int16_t rcKeyBuildRange(rcPlnStmt *stmt, PlanNode *table, const rcPlnIndex *index,
                        const std::vector<rcRngBound> &bounds, const rcKeyCandidate &best)
{
    const rcKeyCandidate *orCandidate =
        best.kind == KEY_CAND_OR || best.kind == KEY_CAND_OR_COLUMNS ? &best : nullptr;
    const rcTblColumn *col = index->keys.front().column;
    rcExpSlot colSlot = 0;
    if (KeyColumnSlot(stmt, col, &colSlot) != 0)
        return PLN_ERROR;
    if (colSlot == 0)
        return 0;
    const rcRngBound *eq = nullptr, *lower = nullptr, *upper = nullptr, *in = nullptr,
                     *like = nullptr, *nulls = nullptr;
    bool equalityOnly = rcKeyEqualityOnly(*index);
    for (const rcRngBound &b : bounds) {
        if (b.column != col)
            continue;
        switch (b.op) {
        case RNG_EQ: eq = &b; break;
        case RNG_GT:
        case RNG_GE:
            if (!equalityOnly)
                Merge(stmt, &b, &lower, true);
            break;
        case RNG_LT:
        case RNG_LE:
            if (!equalityOnly)
                Merge(stmt, &b, &upper, false);
            break;
        case RNG_IN: in = &b; break;
        case RNG_LIKE: like = equalityOnly ? like : &b; break;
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
        table->keyKind = lower->op == RNG_EQ   ? PLN_KEY_EQ
                         : lower->op == RNG_GT ? PLN_KEY_GT
                                               : PLN_KEY_GE;
        table->keyValue = lower->value;
        if (CompileValue(stmt, table, lower, &table->keySlot) != 0)
            return PLN_ERROR;
    }
    if (upper != nullptr) {
        rcExpSlot valueSlot = upper == lower ? table->keySlot : 0;
        if (valueSlot == 0 && CompileValue(stmt, table, upper, &valueSlot) != 0)
            return PLN_ERROR;
        uint16_t op = upper->op == RNG_EQ ? RC_T_NE : upper->op == RNG_LE ? RC_T_GT : RC_T_GE;
        if (rcFltCompileColumn(&stmt->env, colSlot, valueSlot, op, &table->endTest) < 0)
            return PLN_ERROR;
        table->endKind = upper->op == RNG_EQ   ? PLN_END_EQ
                         : upper->op == RNG_LE ? PLN_END_LE
                                               : PLN_END_LT;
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
        table->nullKeys = nulls->op == RNG_NULL ? PLN_NULLKEYS_ONLY : PLN_NULLKEYS_SKIP;
        table->keyColumnSlot = colSlot;
        if (nulls->op == RNG_NULL) {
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
    if (eq != nullptr && best.kind == KEY_CAND_AND && best.index == index) {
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
