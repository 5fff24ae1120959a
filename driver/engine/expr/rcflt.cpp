// Filter programs: search conditions compiled into truth-value programs.
//
// A condition becomes postfix records: each predicate pushes TRUE, FALSE or
// UNKNOWN; AND, OR and NOT combine the top values by standard three-valued
// logic. Between the operands of AND and OR a jump record ends the connective
// early when its left value decides it (FALSE for AND, TRUE for OR), from the
// first row on, so `b <> 0 AND a / b > 1` never divides by zero. Values are
// expression slots of the statement's expression program.
#include <algorithm>
#include <cstring>
#include <string>

#include "driver/core/rccompare.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/expr/rcexpimpl.h"
#include "driver/engine/expr/rcexpnode.h"

namespace {

// A limit on the predicate text kept for error messages. LeafText stops once the text reaches it,
// but the last leaf can overshoot, so rcFltCompile also cuts the text to this size.
constexpr size_t kPredicateTextMax = 128;
// A node id that CompileCondBody compiles as a subquery, in the same way as EXISTS and quantified
// predicates.
constexpr uint16_t kSubqueryPseudoTable = 11350;

// Records are gathered apart and appended whole when the condition is done,
// since conditions nested in IF values complete while this one is compiled.
struct FltCompiler {
    rcExpEnv *env;
    FilterProgram *f;
    // Pending records for this condition, with jump targets counted from the first of them; Finish
    // turns them into positions in the program.
    std::vector<rcFltInstr> code = {};
    // The current and highest truth-stack height these records reach; the highest is stored as the
    // filter's depth to size its stack slice at run time.
    uint32_t depthNow = 0;
    uint32_t depthMax = 0;
};

bool Emit(FltCompiler &c, const rcFltInstr &ins, int pushes, int pops)
{
    // The limit covers the records of every filter already in the program plus this condition's
    // pending ones; going past it is reported as an allocation error.
    if (c.f->code.size() + c.code.size() >= c.env->maxFilterCode) {
        rcExpPost(c.env, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return false;
    }
    c.code.push_back(ins);
    c.depthNow = c.depthNow - static_cast<uint32_t>(pops) + static_cast<uint32_t>(pushes);
    if (c.depthNow > c.depthMax)
        c.depthMax = c.depthNow;
    return true;
}

// Walks the tree depth first and joins the non-empty leaf texts with single spaces, giving a
// readable copy of the condition.
void LeafText(const rcParseNode *node, std::string &out)
{
    for (; node && out.size() < kPredicateTextMax; node = node->next) {
        if (node->child)
            LeafText(node->child, out);
        else if (node->text && *node->text) {
            if (!out.empty())
                out += ' ';
            out += node->text;
        }
    }
}

int16_t TypeOf(rcExpEnv *env, const rcParseNode *node)
{
    rcExpType t;
    // Gives 0 when the tree has no type callback or the callback cannot type the node; 0 then
    // counts as no type in rcExpResultType.
    if (env->tree.typeOf && env->tree.typeOf(env->treeCtx, node, &t))
        return t.sqlType;
    return 0;
}

bool Slot(FltCompiler &c, const rcParseNode *node, int16_t wanted, rcExpSlot *slot)
{
    // Compiles the expression into an expression slot converted to the wanted type, or left as it
    // is when wanted is 0.
    return rcExpCompile(c.env, node, slot, wanted) >= 0;
}

uint8_t CompareOf(uint16_t token)
{
    switch (token) {
    case RC_T_EQ: return RC_CMP_EQ;
    case RC_T_GT: return RC_CMP_GT;
    case RC_T_GE: return RC_CMP_GE;
    case RC_T_LT: return RC_CMP_LT;
    case RC_T_LE: return RC_CMP_LE;
    case RC_T_NE: return RC_CMP_NE;
    // 0 marks a token that is not a comparison, and callers reject it.
    default: return 0;
    }
}

bool EmitCompare(FltCompiler &c, rcExpSlot l, rcExpSlot r, uint8_t cmp)
{
    rcFltInstr ins;
    ins.op = RC_FLT_COMPARE;
    ins.a = l;
    ins.b = r;
    ins.cmp = cmp;
    return Emit(c, ins, 1, 0);
}

bool EmitSimple(FltCompiler &c, uint8_t op)
{
    rcFltInstr ins;
    ins.op = op;
    // AND and OR take two values and leave one; NOT replaces the top value.
    return Emit(c, ins, op == RC_FLT_NOT ? 1 : 1, op == RC_FLT_NOT ? 1 : 2);
}

bool CompileCond(FltCompiler &c, const rcParseNode *node);

bool CompileSubquery(FltCompiler &c, const rcParseNode *node)
{
    // The subquery is compiled by the tree's callback into a handle; at run time env->rt.subquery
    // gives its truth. Without the callback or a handle, compiling fails.
    void *h = c.env->tree.subqueryOf ? c.env->tree.subqueryOf(c.env->treeCtx, node) : nullptr;
    if (!h)
        return false;
    rcFltInstr ins;
    ins.op = RC_FLT_SUBQUERY;
    ins.ptr = h;
    return Emit(c, ins, 1, 0);
}

bool HasSubquery(const rcParseNode *node)
{
    // Only descendants are searched, not the node itself.
    for (const rcParseNode *k = node ? node->child : nullptr; k; k = k->next)
        if (k->id == RC_N_SubQuery || HasSubquery(k))
            return true;
    return false;
}

bool CompileCompare(FltCompiler &c, const rcParseNode *node)
{
    const rcParseNode *left = node->child;
    const rcParseNode *op = left ? left->next : nullptr;
    const rcParseNode *right = op ? op->next : nullptr;
    if (!left || !op || !right)
        return false;
    // The operator's token may sit on the operator node itself or on its child.
    uint8_t cmp = CompareOf(op->child ? op->child->id : op->id);
    if (!cmp)
        return false;
    // Both sides are compiled to one common type, so the conversion happens in the slots. For
    // example, INTEGER against DATE makes both slots DATE.
    int16_t wanted = rcExpResultType(TypeOf(c.env, right), TypeOf(c.env, left));
    rcExpSlot l, r;
    return Slot(c, left, wanted, &l) && Slot(c, right, wanted, &r) && EmitCompare(c, l, r, cmp);
}

// x BETWEEN a AND b becomes x >= a, x <= b and an AND, plus a NOT when negated. There must be
// exactly three expression children, and x's slot is run once for each comparison.
bool CompileBetween(FltCompiler &c, const rcParseNode *node)
{
    const rcParseNode *x = node->child;
    bool negated = false;
    std::vector<const rcParseNode *> operands;
    for (const rcParseNode *k = x; k; k = k->next) {
        if (k->id == RC_N_NOT_Opt)
            negated = true;
        else if (k->id == RC_N_Expression)
            operands.push_back(k);
    }
    if (operands.size() != 3)
        return false;
    int16_t wanted =
        rcExpResultType(rcExpResultType(TypeOf(c.env, operands[1]), TypeOf(c.env, operands[2])),
                        TypeOf(c.env, operands[0]));
    rcExpSlot sx, sa, sb;
    if (!Slot(c, operands[0], wanted, &sx) || !Slot(c, operands[1], wanted, &sa) ||
        !Slot(c, operands[2], wanted, &sb))
        return false;
    if (!EmitCompare(c, sx, sa, RC_CMP_GE) || !EmitCompare(c, sx, sb, RC_CMP_LE) ||
        !EmitSimple(c, RC_FLT_AND))
        return false;
    return !negated || EmitSimple(c, RC_FLT_NOT);
}

// Only value lists are handled here; IN with a subquery went to CompileSubquery. The entry slots
// are stored one after another in inLists, and the record keeps the first index in b and the count
// in c.
bool CompileIn(FltCompiler &c, const rcParseNode *node)
{
    const rcParseNode *x = node->child;
    bool negated = rcExpChildOf(node, RC_N_NOT_Opt) != nullptr;
    const rcParseNode *source = rcExpChildOf(node, RC_N_ValueListORSubQuery);
    const rcParseNode *list = rcExpChildOf(source, RC_N_ValueList);
    if (!x || !list)
        return false;
    // The common type comes from the tested value alone; every entry is converted to it.
    int16_t wanted = rcExpResultType(TypeOf(c.env, x), 0);
    rcExpSlot sx;
    if (!Slot(c, x, wanted, &sx))
        return false;
    std::vector<rcExpSlot> entries;
    for (const rcParseNode *v = list->child; v; v = v->next) {
        if (v->id == ',')
            continue;
        rcExpSlot s;
        if (!Slot(c, v, wanted, &s))
            return false;
        entries.push_back(s);
    }
    rcFltInstr ins;
    ins.op = RC_FLT_IN;
    ins.a = sx;
    ins.b = static_cast<uint32_t>(c.f->inLists.size());
    ins.c = static_cast<uint32_t>(entries.size());
    c.f->inLists.insert(c.f->inLists.end(), entries.begin(), entries.end());
    if (!Emit(c, ins, 1, 0))
        return false;
    return !negated || EmitSimple(c, RC_FLT_NOT);
}

// The text of a slot that is a lone text constant (a literal pattern),
// kept by the program for its life; none for anything else.
const char *ConstantText(const rcExpEnv *env, rcExpSlot slot)
{
    const ExprProgram *p = env->expr;
    // Slot numbers start at 1, and 0 means no slot.
    if (p == nullptr || slot == 0 || slot > p->slots.size())
        return nullptr;
    // The slot's code is the push and its end: the run gives the constant.
    const rcExpSlotInfo &info = p->slots[slot - 1];
    if (info.start + 1 >= p->code.size() || p->code[info.start + 1].op != RC_OP_END)
        return nullptr;
    const rcExpInstr &first = p->code[info.start];
    if (first.op != RC_OP_PUSH_CONST || first.a >= p->consts.size())
        return nullptr;
    const rcExpValue &v = p->consts[first.a];
    return v.isNull || !rcSqlIsCharacter(v.type) ? nullptr : v.text;
}

// The instruction's place for its prepared pattern; a literal pattern is
// kept in ptr and prepared now, so that a run reads neither it nor its text.
bool AddLike(FltCompiler &c, rcFltInstr *ins)
{
    std::unique_ptr<rcLikePattern> like(new (std::nothrow) rcLikePattern());
    if (!like) {
        rcExpPost(c.env, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return false;
    }
    const char *literal = ConstantText(c.env, ins->b);
    if (literal != nullptr) {
        rcLikePrepare(like.get(), literal, c.env->textCaseSensitive ? 1 : 0);
        ins->ptr = literal;
    }
    FilterProgram::LikeColumn column;
    const ExprProgram *p = c.env->expr;
    if (p != nullptr && ins->a != 0 && ins->a <= p->slots.size() && p->slots[ins->a - 1].direct) {
        const rcExpInstr &first = p->code[p->slots[ins->a - 1].start];
        const auto *ref = static_cast<const rcEvlColumnRef *>(first.ptr);
        if (first.op == RC_OP_PUSH_COLUMN && first.b != 0 && ref != nullptr &&
            rcSqlIsCharacter(ref->sqlType))
            column = {ref, first.b};
    }
    // Entry n of each list belongs to the same LIKE, even after a failed add.
    c.f->likeColumns.resize(c.f->likes.size());
    c.f->likeColumns.push_back(column);
    ins->c = static_cast<uint32_t>(c.f->likes.size());
    c.f->likes.push_back(std::move(like));
    return true;
}

bool CompileLike(FltCompiler &c, const rcParseNode *node)
{
    const rcParseNode *x = node->child;
    const rcParseNode *kind = x ? x->next : nullptr;
    const rcParseNode *pattern = kind ? kind->next : nullptr;
    // The children come in this order: the value, the LIKE or NOT LIKE keyword (possibly on its
    // child), and the pattern.
    if (!x || !kind || !pattern)
        return false;
    uint16_t word = kind->child ? kind->child->id : kind->id;
    rcExpSlot sx, sp;
    if (!Slot(c, x, 0, &sx) || !Slot(c, pattern, 0, &sp))
        return false;
    rcFltInstr ins;
    ins.op = RC_FLT_LIKE;
    ins.a = sx;
    ins.b = sp;
    // Flag 1 inverts the match at run time.
    ins.flag = word == RC_T_NOTLIKE ? 1 : 0;
    return AddLike(c, &ins) && Emit(c, ins, 1, 0);
}

bool CompileNullTest(FltCompiler &c, const rcParseNode *node)
{
    rcExpSlot s;
    if (!node->child || !Slot(c, node->child, 0, &s))
        return false;
    rcFltInstr ins;
    ins.op = RC_FLT_NULLTEST;
    ins.a = s;
    // Flag 2 asks IS NULL and flag 1 asks IS NOT NULL; Step gives TRUE when (flag == 2) equals the
    // value's nullness.
    ins.flag = rcExpChildOf(node, RC_N_NOT_Opt) ? 1 : 2;
    return Emit(c, ins, 1, 0);
}

// The layout is left, JUMP, right, AND or OR. An AND jumps when its left value is FALSE (flag 1),
// and an OR jumps when its left value is TRUE (flag 2). The target is the record after the
// combining one, so a taken jump leaves the left value alone on the stack as the result.
bool CompileConnective(FltCompiler &c, const rcParseNode *left, uint16_t word,
                       const rcParseNode *right)
{
    if (!CompileCond(c, left))
        return false;
    rcFltInstr jump;
    jump.op = RC_FLT_JUMP;
    jump.flag = word == RC_T_AND ? 1 : 2;
    if (!Emit(c, jump, 0, 0))
        return false;
    size_t at = c.code.size() - 1;
    if (!CompileCond(c, right) || !EmitSimple(c, word == RC_T_AND ? RC_FLT_AND : RC_FLT_OR))
        return false;
    // The target is known only once the right side and the combining record have been emitted;
    // Finish later adds the filter's start offset to it.
    c.code[at].a = static_cast<uint32_t>(c.code.size());
    return true;
}

bool CompileCondBody(FltCompiler &c, const rcParseNode *node)
{
    if (!node)
        return false;
    // Wrapper nodes (search conditions, parentheses, NOT, WHERE and HAVING) unwrap into their
    // inner condition, and predicates go to their compilers. Any other node id fails the compile.
    switch (node->id) {
    case RC_N_SearchCond:
    case RC_N_BooleanPrimary:
    case RC_N_WhereSearchCond_Opt:
    case RC_N_Having_Opt: {
        const rcParseNode *first = node->child;
        if (!first)
            return false;
        if (first->id == RC_T_NOT && first->next)
            return CompileCond(c, first->next) && EmitSimple(c, RC_FLT_NOT);
        if (first->id == '(' && first->next)
            return CompileCond(c, first->next);
        if (first->next && (first->next->id == RC_T_AND || first->next->id == RC_T_OR) &&
            first->next->next)
            return CompileConnective(c, first, first->next->id, first->next->next);
        // WHERE and HAVING lead with their keyword.
        if ((first->id == RC_T_WHERE || first->id == RC_T_HAVING) && first->next)
            return CompileCond(c, first->next);
        return CompileCond(c, first);
    }
    case RC_N_Predicate: return CompileCond(c, node->child);
    case RC_N_ComparePredicate:
        if (HasSubquery(node))
            return CompileSubquery(c, node);
        return CompileCompare(c, node);
    case RC_N_BetweenPredicate: return CompileBetween(c, node);
    case RC_N_InPredicate:
        if (HasSubquery(node))
            return CompileSubquery(c, node);
        return CompileIn(c, node);
    case RC_N_LikePredicate: return CompileLike(c, node);
    case RC_N_NullPredicate: return CompileNullTest(c, node);
    case RC_N_VendorStringPredicate: {
        rcFltInstr ins;
        return rcFltCompileVendor(c.env, c.f, node, &ins) && Emit(c, ins, 1, 0);
    }
    case RC_N_ExistsPredicate:
    case RC_N_QuantifiedPredicate:
    case kSubqueryPseudoTable: return CompileSubquery(c, node);
    default: return false;
    }
}

bool CompileCond(FltCompiler &c, const rcParseNode *node)
{
    // Every compiled level counts against the environment's nesting limit, and each enter is
    // paired with a leave even when compiling fails.
    if (!rcExpEnterNesting(c.env))
        return false;
    bool ok = CompileCondBody(c, node);
    rcExpLeaveNesting(c.env);
    return ok;
}

// Closes the records with END, moves them into the program after any earlier filters while
// shifting each jump target by the new start, and records the stack depth. The returned id is the
// 1-based index into filters.
int16_t Finish(FltCompiler &c, rcFltInfo info, rcFltId *filter)
{
    rcFltInstr end;
    end.op = RC_FLT_END;
    if (!Emit(c, end, 0, 0))
        return RC_EXP_ERROR;
    info.start = static_cast<uint32_t>(c.f->code.size());
    for (rcFltInstr &ins : c.code) {
        if (ins.op == RC_FLT_JUMP)
            ins.a += info.start;
        c.f->code.push_back(ins);
    }
    info.depth = c.depthMax;
    c.f->filters.push_back(info);
    *filter = static_cast<rcFltId>(c.f->filters.size());
    return RC_EXP_OK;
}

rcTruth FromOrder(uint8_t cmp, int order)
{
    bool r = false;
    switch (cmp) {
    case RC_CMP_EQ: r = order == 0; break;
    case RC_CMP_GT: r = order > 0; break;
    case RC_CMP_GE: r = order >= 0; break;
    case RC_CMP_LT: r = order < 0; break;
    case RC_CMP_LE: r = order <= 0; break;
    // Any other comparison code, meaning NE, is true when the order is not 0.
    default: r = order != 0; break;
    }
    return r ? RC_TRUE : RC_FALSE;
}

// Three-valued AND: FALSE wins, TRUE needs both sides TRUE, and everything else is UNKNOWN. It is
// still needed after a jump not taken, for example TRUE AND UNKNOWN.
rcTruth And(uint8_t a, uint8_t b)
{
    if (a == RC_FALSE || b == RC_FALSE)
        return RC_FALSE;
    return a == RC_TRUE && b == RC_TRUE ? RC_TRUE : RC_UNKNOWN;
}

// Three-valued OR: TRUE wins, FALSE needs both sides FALSE, and everything else is UNKNOWN.
rcTruth Or(uint8_t a, uint8_t b)
{
    if (a == RC_TRUE || b == RC_TRUE)
        return RC_TRUE;
    return a == RC_FALSE && b == RC_FALSE ? RC_FALSE : RC_UNKNOWN;
}

// The value of a LIKE's lone character column of a cursor, where the
// column cache holds it ready: the bytes a read into the slot's buffer would
// give (one byte of the buffer kept for the terminator, the text ending at a
// NUL), without the copy. False when the value must be read.
bool PeekText(const FilterProgram::LikeColumn &column, const char **text, uint32_t *n, bool *isNull)
{
    const rcEvlColumnRef *col = column.ref;
    if (col == nullptr || (col->nullRow != nullptr && *col->nullRow))
        return false;
    uint32_t length = 0;
    const unsigned char *held = rcSrcPeekText(col->src, &length, isNull);
    if (held == nullptr)
        return false;
    // Cut to the slot buffer's size less one byte, then ended at the first NUL, so the text
    // matches what a full read would give.
    length = rcSrcTextEnd(held, std::min<uint32_t>(length, column.size - 1));
    *text = reinterpret_cast<const char *>(held);
    *n = length;
    return true;
}

// LIKE with its value read into its slot (and its pattern from its slot
// when it is no literal).
int16_t LikeRead(rcExpEnv *env, FilterProgram *f, const rcFltInstr &ins, bool peeked,
                 const char *vt, uint32_t vn, rcTruth *t)
{
    rcLikePattern &like = *f->likes[ins.c];
    int mode = env->textCaseSensitive ? 1 : 0;
    rcExpValue v;
    if (!peeked) {
        if (rcExpRunSlot(env, ins.a, &v) < 0)
            return RC_EXP_ERROR;
        if (v.isNull) {
            *t = RC_UNKNOWN;
            return RC_EXP_OK;
        }
        vt = v.text;
        vn = v.length;
        if (!rcSqlIsCharacter(v.type) && rcExpAsText(env, v, &vt, &vn) < 0)
            return RC_EXP_ERROR;
    }
    // A literal prepared at compile time is prepared again only when the case mode has changed
    // since.
    if (ins.ptr != nullptr) { // a literal, prepared when compiled
        if (like.mode != mode)
            rcLikePrepare(&like, static_cast<const char *>(ins.ptr), mode);
    } else {
        rcExpValue p;
        if (rcExpRunSlot(env, ins.b, &p) < 0)
            return RC_EXP_ERROR;
        if (p.isNull) {
            *t = RC_UNKNOWN;
            return RC_EXP_OK;
        }
        const char *pt;
        uint32_t pn;
        if (rcExpAsText(env, p, &pt, &pn) < 0)
            return RC_EXP_ERROR;
        // A pattern from an expression is prepared again only when its text or the mode differs
        // from the last one, so a row-invariant pattern is prepared once.
        if (like.mode != mode || std::strcmp(like.pattern.c_str(), pt) != 0)
            rcLikePrepare(&like, pt, mode);
    }
    // rcLikeMatchN is tried only on a peeked value, bounded by its length; a negative result means
    // it could not decide without a terminated value.
    int match = peeked ? rcLikeMatchN(like, vt, vn) : -1;
    if (match < 0) {
        // A walked pattern wants the value terminated: read into its slot.
        if (peeked) {
            if (rcExpRunSlot(env, ins.a, &v) < 0)
                return RC_EXP_ERROR;
            vt = v.text;
        }
        match = rcLikeMatch(like, vt);
    }
    *t = (match != 0) != (ins.flag == 1) ? RC_TRUE : RC_FALSE;
    return RC_EXP_OK;
}

// LIKE: a literal pattern over a column the cache holds ready is matched
// where the value lies; everything else goes through LikeRead.
int16_t Like(rcExpEnv *env, FilterProgram *f, const rcFltInstr &ins, rcTruth *t)
{
    const char *vt = nullptr;
    uint32_t vn = 0;
    bool isNull = false;
    // Peeking needs the LIKE's column entry; without one, or when the column cache cannot give the
    // value, PeekText returns false and the value is read.
    const bool peeked = PeekText(f->likeColumns[ins.c], &vt, &vn, &isNull);
    if (peeked && isNull) {
        *t = RC_UNKNOWN;
        return RC_EXP_OK;
    }
    const rcLikePattern &like = *f->likes[ins.c];
    // The fast path needs a literal pattern that was prepared with the current case mode, so the
    // value is matched in place and nothing is run.
    if (peeked && ins.ptr != nullptr && like.mode == (env->textCaseSensitive ? 1 : 0)) {
        const int match = rcLikeMatchN(like, vt, vn);
        if (match >= 0) {
            *t = (match != 0) != (ins.flag == 1) ? RC_TRUE : RC_FALSE;
            return RC_EXP_OK;
        }
    }
    return LikeRead(env, f, ins, peeked, vt, vn, t);
}

int16_t Step(rcExpEnv *env, FilterProgram *f, const rcFltInstr &ins, rcTruth *t)
{
    switch (ins.op) {
    // A NULL left side gives UNKNOWN without running the right slot.
    case RC_FLT_COMPARE: {
        rcExpValue l, r;
        if (rcExpRunSlot(env, ins.a, &l) < 0)
            return RC_EXP_ERROR;
        if (l.isNull) {
            *t = RC_UNKNOWN;
            return RC_EXP_OK;
        }
        if (rcExpRunSlot(env, ins.b, &r) < 0)
            return RC_EXP_ERROR;
        if (r.isNull) {
            *t = RC_UNKNOWN;
            return RC_EXP_OK;
        }
        int order = 0;
        if (rcExpCompareValues(env, l, r, &order) < 0)
            return RC_EXP_ERROR;
        *t = FromOrder(ins.cmp, order);
        return RC_EXP_OK;
    }
    case RC_FLT_NULLTEST: {
        rcExpValue v;
        if (rcExpRunSlot(env, ins.a, &v) < 0)
            return RC_EXP_ERROR;
        bool isNull = v.isNull != 0;
        *t = (ins.flag == 2) == isNull ? RC_TRUE : RC_FALSE;
        return RC_EXP_OK;
    }
    case RC_FLT_LIKE: return Like(env, f, ins, t);
    // TRUE on the first equal entry. Without a match, any NULL entry makes the result UNKNOWN
    // rather than FALSE: 3 IN (1, NULL) is UNKNOWN, while 1 IN (NULL, 1) is TRUE.
    case RC_FLT_IN: {
        rcExpValue x;
        if (rcExpRunSlot(env, ins.a, &x) < 0)
            return RC_EXP_ERROR;
        if (x.isNull) {
            *t = RC_UNKNOWN;
            return RC_EXP_OK;
        }
        bool sawNull = false;
        for (uint32_t i = 0; i < ins.c; ++i) {
            rcExpValue e;
            if (rcExpRunSlot(env, f->inLists[ins.b + i], &e) < 0)
                return RC_EXP_ERROR;
            if (e.isNull) { // the list keeps being scanned after a NULL
                sawNull = true;
                continue;
            }
            int order = 0;
            if (rcExpCompareValues(env, x, e, &order) < 0)
                return RC_EXP_ERROR;
            if (order == 0) {
                *t = RC_TRUE;
                return RC_EXP_OK;
            }
        }
        *t = sawNull ? RC_UNKNOWN : RC_FALSE;
        return RC_EXP_OK;
    }
    case RC_FLT_SUBQUERY: {
        if (!env->rt.subquery)
            return rcExpPost(env, RC_MSG_GENERAL_ERROR);
        int16_t rc = env->rt.subquery(env->rtCtx, const_cast<void *>(ins.ptr));
        if (rc < 0)
            return RC_EXP_ERROR;
        *t = rc == 0 ? RC_TRUE : rc == RC_EXP_SUBQUERY_UNKNOWN ? RC_UNKNOWN : RC_FALSE;
        return RC_EXP_OK;
    }
    case RC_FLT_VENDOR: return rcFltRunVendor(env, f, ins, t);
    default: return RC_EXP_ERROR;
    }
}

// Evaluates the filter's records on its slice of the shared truth stack starting at base; sp is
// the height within that slice, and END returns the bottom value.
int16_t Run(rcExpEnv *env, FilterProgram *f, const rcFltInfo &info, uint32_t base, rcTruth *result)
{
    uint8_t *s = f->stack.data() + base;
    uint32_t sp = 0;
    for (uint32_t pc = info.start;; ++pc) {
        const rcFltInstr &ins = f->code[pc];
        switch (ins.op) {
        case RC_FLT_AND:
            --sp;
            s[sp - 1] = And(s[sp - 1], s[sp]);
            continue;
        case RC_FLT_OR:
            --sp;
            s[sp - 1] = Or(s[sp - 1], s[sp]);
            continue;
        case RC_FLT_NOT:
            s[sp - 1] = s[sp - 1] == RC_TRUE    ? RC_FALSE
                        : s[sp - 1] == RC_FALSE ? RC_TRUE
                                                : RC_UNKNOWN;
            continue;
        case RC_FLT_JUMP:
            if ((ins.flag == 1 && s[sp - 1] == RC_FALSE) || (ins.flag == 2 && s[sp - 1] == RC_TRUE))
                pc = ins.a - 1; // the left value decides the connective
            continue;
        case RC_FLT_END: *result = static_cast<rcTruth>(s[0]); return RC_EXP_OK;
        default: {
            rcTruth t = RC_UNKNOWN;
            if (Step(env, f, ins, &t) < 0)
                return RC_EXP_ERROR;
            s = f->stack.data() + base; // a nested run may have grown the stack
            s[sp++] = t;
            continue;
        }
        }
    }
}

} // namespace

// An existing program is kept, so later filters append to it. A failed allocation returns the
// message id, which callers treat as non-zero.
int16_t rcFltNewProgram(rcExpEnv *env)
{
    if (env->filter)
        return 0;
    env->filter = new (std::nothrow) FilterProgram();
    if (!env->filter) {
        rcExpPost(env, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return RC_MSG_MEMORY_ALLOCATION_ERROR;
    }
    return 0;
}

// Drops every filter at once, so any rcFltId handed out before is no longer valid.
void rcFltFreeProgram(rcExpEnv *env)
{
    delete env->filter;
    env->filter = nullptr;
}

int16_t rcFltCompile(rcExpEnv *env, const rcParseNode *cond, rcFltId *filter)
{
    *filter = 0;
    if (!cond || rcFltNewProgram(env) != 0 || rcExpNewProgram(env) != 0)
        return RC_EXP_ERROR;
    FltCompiler c{env, env->filter, {}};
    rcFltInfo info;
    bool ok;
    // std::bad_alloc from the growing vectors or from the text copy is turned into a posted
    // allocation error instead of leaving the function.
    try {
        ok = CompileCond(c, cond);
        if (ok) {
            std::string text;
            // The text kept for error messages is built only for a condition that compiled; the
            // filters' texts vector owns the copy.
            LeafText(cond->child ? cond->child : cond, text);
            if (text.size() > kPredicateTextMax)
                text.resize(kPredicateTextMax);
            std::unique_ptr<char[]> copy(new char[text.size() + 1]);
            std::memcpy(copy.get(), text.c_str(), text.size() + 1);
            info.text = copy.get();
            env->filter->texts.push_back(std::move(copy));
        }
    } catch (const std::bad_alloc &) {
        rcExpPost(env, RC_MSG_MEMORY_ALLOCATION_ERROR);
        ok = false;
    }
    if (!ok)
        return RC_EXP_ERROR;
    return Finish(c, info, filter);
}

// Builds a one-record filter over slots that are already compiled: right slot 0 makes an IS NOT
// NULL test of left (flag 1), and otherwise it makes a comparison by the token. No expression
// program is created here.
int16_t rcFltCompileColumn(rcExpEnv *env, rcExpSlot left, rcExpSlot right, uint16_t tokenOp,
                           rcFltId *filter)
{
    *filter = 0;
    if (rcFltNewProgram(env) != 0)
        return RC_EXP_ERROR;
    FltCompiler c{env, env->filter, {}};
    rcFltInfo info;
    if (right == 0) {
        rcFltInstr ins;
        ins.op = RC_FLT_NULLTEST;
        ins.a = left;
        ins.flag = 1;
        if (!Emit(c, ins, 1, 0))
            return RC_EXP_ERROR;
    } else {
        uint8_t cmp = CompareOf(tokenOp);
        if (!cmp || !EmitCompare(c, left, right, cmp))
            return RC_EXP_ERROR;
    }
    return Finish(c, info, filter);
}

int16_t rcFltCompileLiteral(rcExpEnv *env, rcExpSlot slot, const char *pattern, rcFltId *filter)
{
    *filter = 0;
    if (rcFltNewProgram(env) != 0 || rcExpNewProgram(env) != 0)
        return RC_EXP_ERROR;
    // The pattern becomes a constant slot of its own.
    ExprProgram *p = env->expr;
    size_t n = std::strlen(pattern);
    char *copy = p->buffers.add(n + 1);
    if (copy == nullptr) {
        rcExpPost(env, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return RC_EXP_ERROR;
    }
    std::memcpy(copy, pattern, n + 1);
    rcExpValue v;
    v.type = SQL_CHAR;
    v.text = copy;
    v.length = static_cast<uint32_t>(n);
    p->consts.push_back(v);
    rcExpSlotInfo si;
    si.start = static_cast<uint32_t>(p->code.size());
    si.type = {SQL_CHAR, static_cast<uint32_t>(n ? n : 1), 0, 0};
    si.depth = 1;
    rcExpInstr push;
    push.op = RC_OP_PUSH_CONST;
    push.type = SQL_CHAR;
    push.a = static_cast<uint32_t>(p->consts.size() - 1);
    rcExpInstr end;
    end.op = RC_OP_END;
    p->code.push_back(push);
    p->code.push_back(end);
    p->slots.push_back(si);
    rcExpSlot patternSlot = static_cast<rcExpSlot>(p->slots.size());

    FltCompiler c{env, env->filter, {}};
    rcFltInfo info;
    rcFltInstr ins;
    ins.op = RC_FLT_LIKE;
    ins.a = slot;
    ins.b = patternSlot;
    ins.flag = 1;
    if (!AddLike(c, &ins) || !Emit(c, ins, 1, 0))
        return RC_EXP_ERROR;
    return Finish(c, info, filter);
}

int16_t rcFltRunTruth(rcExpEnv *env, rcFltId filter, rcTruth *truth)
{
    *truth = RC_UNKNOWN;
    FilterProgram *f = env->filter;
    if (!f || filter == 0 || filter > f->filters.size() ||
        (env->expr == nullptr && rcExpNewProgram(env) != 0))
        return rcExpPost(env, RC_MSG_GENERAL_ERROR);
    ExprProgram *p = env->expr;
    const rcFltInfo &info = f->filters[filter - 1];
    // Only the outermost run (runDepth 0) resets the arena, both stack tops and the floating-point
    // guard; nested runs from subqueries or IF values work above their caller's data.
    if (p->runDepth == 0) {
        p->arena.reset();
        p->top = 0;
        f->top = 0;
        rcEvlFpGuardOn();
    }
    // Nested runs count against env->maxDepth, and exceeding it fails this run with its own
    // message.
    if (p->runDepth >= env->maxDepth)
        return rcExpPost(env, RC_ENG_MAXIMUM_FILTER_EXPRESSION_DEPTH_REACHED);
    int16_t rc;
    const rcFltInstr &lead = f->code[info.start];
    // A filter of a single predicate followed by END is stepped directly, with no stack slice.
    if (f->code[info.start + 1].op == RC_FLT_END && lead.op != RC_FLT_AND && lead.op != RC_FLT_OR &&
        lead.op != RC_FLT_NOT && lead.op != RC_FLT_JUMP) {
        // One predicate: its truth is the filter's, without the stack.
        rcTruth t = RC_UNKNOWN;
        ++p->runDepth;
        rc = Step(env, f, lead, &t) < 0 ? RC_EXP_ERROR : RC_EXP_OK;
        --p->runDepth;
        if (rc >= 0)
            *truth = t;
    } else {
        // A slice of depth + 1 entries above the current top is reserved and the top raised past
        // it, so a nested run started by a Step claims space above this one; the top is restored
        // afterwards.
        uint32_t base = f->top;
        if (f->stack.size() < base + info.depth + 1)
            f->stack.resize(base + info.depth + 1);
        f->top = base + info.depth + 1;
        ++p->runDepth;
        rc = Run(env, f, info, base, truth);
        --p->runDepth;
        f->top = base;
    }
    // A failure also posts a filter evaluation error that names the predicate's text, in addition
    // to whatever error was posted first.
    if (rc < 0) {
        std::string text = rcUtlLoadString(RC_TXT_ERROR_IN_PREDICATE);
        text += info.text;
        if (env->errors)
            rcErrPost(env->errors, RC_ENG_FILTER_EVALUATION_ERROR, nullptr, 0, text.c_str());
    }
    return rc;
}

int16_t rcFltRun(rcExpEnv *env, rcFltId filter, int *passed)
{
    rcTruth t;
    int16_t rc = rcFltRunTruth(env, filter, &t);
    *passed = rc == 0 && t == RC_TRUE ? 1 : 0;
    return rc;
}

const char *rcFltText(const rcExpEnv *env, rcFltId filter)
{
    // An id that is 0, too large, or given with no program yields an empty text.
    if (!env->filter || filter == 0 || filter > env->filter->filters.size())
        return "";
    return env->filter->filters[filter - 1].text;
}
