// The semantic checks: the typing of predicates: operands, comparisons, the values a predicate tests and the predicates themselves (the checker is fe_checkimpl.h); the subqueries of HAVING.
#include "driver/frontend/fe_check.h"

#include "driver/core/rcsqltype.h"
#include "driver/frontend/fe_checkimpl.h"

namespace fechk {

// An Expression is typed by TypeExpr and returned as exprNode, so Compare can push a type into a
// parameter within it. A subquery, past an optional '(', is walked in the caller's scope and gives
// its first select item's type, with exprNode left null. Anything else is a syntax error.
int Checker::TypeOperand(rcParseNode *n, const Scope *scope, rcSemTypeInfo **out,
                         rcParseNode **exprNode)
{
    *exprNode = nullptr;
    if (n->id == RC_N_ExprOrSubQuery)
        n = n->child;
    if (n != nullptr && n->id == RC_N_Expression) {
        if (TypeExpr(n, scope) != 0)
            return -1;
        *out = const_cast<rcSemTypeInfo *>(rcSemTypeOf(n));
        *exprNode = n;
        return 0;
    }
    if (n != nullptr && n->id == '(')
        n = n->next;
    if (n != nullptr && n->id == RC_N_SubQuery) {
        if (Walk(n, scope) != 0)
            return -1;
        rcParseNode *item = FirstSelectItem(n);
        // A subquery without a typed first item Expression is refused as unsupported.
        if (item == nullptr || item->sem == nullptr)
            return Fail(RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
        *out = static_cast<rcSemTypeInfo *>(item->sem);
        return 0;
    }
    return Fail(RC_MSG_SYNTAX_ERROR);
}

// Follows the first QuerySpec, SelectList, SelSubList and SelSubListItem children down to the
// item's Expression, so only the first select item is ever seen.
rcParseNode *Checker::FirstSelectItem(rcParseNode *subquery)
{
    rcParseNode *spec = rcPrsChildOf(subquery, RC_N_QuerySpec);
    rcParseNode *list = rcPrsChildOf(spec, RC_N_SelectList);
    rcParseNode *sub = rcPrsChildOf(list, RC_N_SelSubList);
    rcParseNode *item = rcPrsChildOf(sub, RC_N_SelSubListItem);
    return rcPrsChildOf(item, RC_N_Expression);
}

// One untyped side takes the other's type, marked as compared, and is read back from its node;
// rcSemCheckCompare then decides, and a nonzero result is posted. '? < price' gives the parameter
// price's type; '? = ?' fails at once, and an untyped side without a node, such as a subquery,
// fails after.
int Checker::Compare(rcParseNode *leftNode, rcSemTypeInfo *l, rcParseNode *rightNode,
                     rcSemTypeInfo *r, const char *op)
{
    bool lp = l->sqlType == RC_SEM_UNTYPED, rp = r->sqlType == RC_SEM_UNTYPED;
    if (lp && rp)
        return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
    if (lp && leftNode != nullptr) {
        TypeParam(leftNode, *r, true);
        l = const_cast<rcSemTypeInfo *>(rcSemTypeOf(leftNode));
    } else if (rp && rightNode != nullptr) {
        TypeParam(rightNode, *l, true);
        r = const_cast<rcSemTypeInfo *>(rcSemTypeOf(rightNode));
    }
    if (l->sqlType == RC_SEM_UNTYPED || r->sqlType == RC_SEM_UNTYPED)
        return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
    uint32_t msg = rcSemCheckCompare(l, r, op);
    return msg != 0 ? Fail(msg) : 0;
}

// Leading signs are passed over, so '-5' is typed as 5; a lone sign stays as c and falls to the
// default case.
int Checker::TypeValue(rcParseNode *value, const Scope *scope, rcParseNode *tested,
                       rcSemTypeInfo *testedType)
{
    rcParseNode *c = value->child;
    rcSemTypeInfo t;
    bool negate = false;
    while (c != nullptr && (c->id == '-' || c->id == '+') && c->next != nullptr) {
        negate = true;
        c = c->next;
    }
    (void)negate;
    if (c == nullptr)
        return Fail(RC_MSG_SYNTAX_ERROR);
    switch (c->id) {
    case RC_N_DynamicParm:
        // TypeParam also gives the value node the tested type, which the check below reads.
        ParamOf(c);
        TypeParam(value, *testedType, true);
        break;
    case RC_N_Literal:
        // Unsigned integer literals are INTEGER of length 4, every other numeric form DOUBLE of
        // length 8: in 'x IN (3, 2.5)', 3 is INTEGER and 2.5 DOUBLE.
        if (c->child != nullptr && c->child->id == RC_N_NumericLiteral) {
            rcParseNode *v = c->child->child;
            bool usint = v != nullptr && v->id == RC_N_ExactNumLit && v->child != nullptr &&
                         v->child->id == RC_T_USINT_LIT;
            t = usint ? rcSemTypeInfo{SQL_INTEGER, 4} : rcSemTypeInfo{SQL_DOUBLE, 8};
        } else {
            TypeLiteral(c, &t);
        }
        value->sem = New(t);
        break;
    case RC_T_USER:
        t = rcSemTypeInfo{kChar, 128};
        value->sem = New(t);
        break;
    case RC_N_TypedLiteral:
        // The SQL type is the node's attr; the length is 16 for a timestamp, 6 otherwise.
        t = rcSemTypeInfo{static_cast<int16_t>(c->attr),
                          c->attr == static_cast<uint32_t>(SQL_TIMESTAMP) ? 16u : 6u};
        value->sem = New(t);
        break;
    case RC_N_Expression:
        if (TypeExpr(c, scope) != 0)
            return -1;
        value->sem = New(*rcSemTypeOf(c));
        break;
    default: return Fail(RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
    }
    (void)tested;
    uint32_t msg = rcSemCheckCompare(testedType, static_cast<rcSemTypeInfo *>(value->sem), "IN");
    return msg != 0 ? Fail(msg) : 0;
}

int Checker::TypePredicate(rcParseNode *p, const Scope *scope)
{
    rcParseNode *c = p->child;
    rcSemTypeInfo *l = nullptr, *r = nullptr;
    rcParseNode *le = nullptr, *re = nullptr;
    switch (p->id) {
    case RC_N_ComparePredicate:
    case RC_N_QuantifiedPredicate: {
        // In a quantified predicate a quantifier node sits between the operator and the subquery,
        // so 'x > ALL (SELECT ...)' takes its right operand two nodes on.
        rcParseNode *op = c->next;
        rcParseNode *right = p->id == RC_N_QuantifiedPredicate ? op->next->next : op->next;
        if (TypeOperand(c, scope, &l, &le) != 0 || TypeOperand(right, scope, &r, &re) != 0)
            return -1;
        // An operator node without a child compares as '='.
        const char *opText = op->child != nullptr ? op->child->text : "=";
        return Compare(le, l, re, r, opText);
    }
    case RC_N_BetweenPredicate: {
        std::vector<rcParseNode *> ex;
        for (rcParseNode *x = c; x != nullptr; x = x->next)
            if (x->id == RC_N_Expression)
                ex.push_back(x);
        if (ex.size() != 3)
            return Fail(RC_MSG_SYNTAX_ERROR);
        rcSemTypeInfo *t[3];
        for (int i = 0; i < 3; ++i) {
            if (TypeExpr(ex[i], scope) != 0)
                return -1;
            t[i] = const_cast<rcSemTypeInfo *>(rcSemTypeOf(ex[i]));
        }
        // A parameter tested against bounds takes a bound's type.
        if (t[0]->sqlType == RC_SEM_UNTYPED && t[1]->sqlType != RC_SEM_UNTYPED) {
            TypeParam(ex[0], *t[1], true);
            t[0] = const_cast<rcSemTypeInfo *>(rcSemTypeOf(ex[0]));
        }
        if (Compare(ex[0], t[0], ex[1], t[1], ">=") != 0)
            return -1;
        // Re-read so the upper-bound check sees the node's current type; in '5 BETWEEN 1 AND ?'
        // the second Compare types the parameter from 5.
        t[0] = const_cast<rcSemTypeInfo *>(rcSemTypeOf(ex[0]));
        return Compare(ex[0], t[0], ex[2], t[2], "<=");
    }
    case RC_N_LikePredicate: {
        rcParseNode *pattern = c->next != nullptr ? c->next->next : nullptr;
        if (pattern == nullptr || TypeOperand(c, scope, &l, &le) != 0 ||
            TypeOperand(pattern, scope, &r, &re) != 0)
            return -1;
        // Typing here omits the compared mark; a pattern parameter beside a non-character operand
        // becomes VARCHAR 254, though the character check below still refuses that predicate.
        if (l->sqlType == RC_SEM_UNTYPED && r->sqlType != RC_SEM_UNTYPED) {
            TypeParam(le, *r);
            l = const_cast<rcSemTypeInfo *>(rcSemTypeOf(le));
        } else if (r->sqlType == RC_SEM_UNTYPED && l->sqlType != RC_SEM_UNTYPED) {
            rcSemTypeInfo pt = *l;
            if (!rcSqlIsCharacter(pt.sqlType))
                pt = rcSemTypeInfo{kVarchar, 254};
            TypeParam(pattern, pt);
            r = const_cast<rcSemTypeInfo *>(rcSemTypeOf(pattern));
        }
        if (l->sqlType == RC_SEM_UNTYPED || r->sqlType == RC_SEM_UNTYPED)
            return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
        // Both sides must be character types; a binary side gets its own message.
        if (!rcSqlIsCharacter(l->sqlType) || !rcSqlIsCharacter(r->sqlType))
            return Fail(rcSqlIsBinary(l->sqlType) || rcSqlIsBinary(r->sqlType)
                            ? RC_ENG_CANNOT_COMPARE_BINARY_DATA_TYPE
                            : RC_ENG_INCOMPATIBLE_TYPES_PREDICATE);
        return 0;
    }
    case RC_N_NullPredicate:
        if (TypeOperand(c, scope, &l, &le) != 0)
            return -1;
        // '? IS NULL' gives the parameter no type and is refused.
        if (l->sqlType == RC_SEM_UNTYPED)
            return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
        return 0;
    case RC_N_InPredicate: {
        if (TypeOperand(c, scope, &l, &le) != 0)
            return -1;
        rcParseNode *list = rcPrsChildOf(p, RC_N_ValueListORSubQuery);
        rcParseNode *sub = rcPrsChildOf(list, RC_N_SubQuery);
        // rightNode is null, so only a tested parameter can be typed, from the subquery's first
        // item.
        if (sub != nullptr) {
            if (TypeOperand(sub, scope, &r, &re) != 0)
                return -1;
            return Compare(le, l, nullptr, r, "IN");
        }
        rcParseNode *values = rcPrsChildOf(list, RC_N_ValueList);
        // The first value that is not a bare parameter is typed against an untyped probe and lends
        // its type: in '? IN (?, 5)' the tested parameter takes 5's type. A list of parameters
        // alone is refused.
        if (l->sqlType == RC_SEM_UNTYPED) {
            // The tested parameter takes the type of the first typed value.
            for (rcParseNode *v = values != nullptr ? values->child : nullptr; v != nullptr;
                 v = v->next) {
                if (v->id != RC_N_Value || BareParam(v) != nullptr)
                    continue;
                rcSemTypeInfo probe{RC_SEM_UNTYPED, RC_SEM_UNTYPED_LENGTH};
                if (TypeValue(v, scope, le, &probe) != 0)
                    return -1;
                TypeParam(le, *static_cast<rcSemTypeInfo *>(v->sem), true);
                l = const_cast<rcSemTypeInfo *>(rcSemTypeOf(le));
                break;
            }
            if (l->sqlType == RC_SEM_UNTYPED)
                return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
        }
        // Each value is then checked against the tested type, and parameters in the list take that
        // type.
        for (rcParseNode *v = values != nullptr ? values->child : nullptr; v != nullptr;
             v = v->next)
            if (v->id == RC_N_Value && TypeValue(v, scope, le, l) != 0)
                return -1;
        return 0;
    }
    case RC_N_ExistsPredicate: return Walk(c, scope);
    default: return Walk(c, scope);
    }
}

} // namespace fechk

namespace {

// The tables a block's FROM list names (those of its outer joins included).
void FromTables(const rcParseNode *n, std::vector<const rcTblEntry *> *out)
{
    // Resolved entries of every TableName at any depth under the list; unresolved names are
    // skipped.
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_TableName && n->sem != nullptr)
            out->push_back(static_cast<const rcTblEntry *>(n->sem));
        FromTables(n->child, out);
    }
}

// A column of the subtree, subqueries within it included, that names one of
// the tables.
bool ReadsTable(const rcParseNode *n, const std::vector<const rcTblEntry *> &tables)
{
    // A resolved column matches when its owner is one of the tables.
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_ColName && n->sem != nullptr &&
            std::find(tables.begin(), tables.end(),
                      static_cast<const rcTblColumn *>(n->sem)->owner) != tables.end())
            return true;
        if (ReadsTable(n->child, tables))
            return true;
    }
    return false;
}

// A subquery under the HAVING clause n (the HAVING's own subtree) that
// reads a table of the block.
bool CorrelatedSubquery(const rcParseNode *n, const std::vector<const rcTblEntry *> &tables)
{
    // Only columns inside a subquery count, its whole subtree searched; a HAVING column outside
    // any subquery never matches.
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery ? ReadsTable(n->child, tables)
                                   : CorrelatedSubquery(n->child, tables))
            return true;
    }
    return false;
}

// Every block, nested ones too, is checked against the tables of its own FROM list.
bool CorrelatedHaving(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubSelectStmt || n->id == RC_N_QuerySpec) {
            const rcParseNode *having = rcPrsChildOf(n, RC_N_Having_Opt);
            if (having != nullptr) {
                std::vector<const rcTblEntry *> tables;
                const rcParseNode *from = rcPrsChildOf(n, RC_N_TableRefList);
                FromTables(from != nullptr ? from->child : nullptr, &tables);
                if (CorrelatedSubquery(having->child, tables))
                    return true;
            }
        }
        if (CorrelatedHaving(n->child))
            return true;
    }
    return false;
}

} // namespace

// Returns 0 unless some HAVING subquery reads its block's tables, then posts a syntax error with
// the correlated-HAVING text. Only resolved nodes are seen, so unresolved columns match nothing.
int rcSemCheckHavingSubqueries(const rcPrepared *prep, rcErrorQueue *errors)
{
    if (prep->root == nullptr || !CorrelatedHaving(prep->root))
        return 0;
    return rcFePostText(errors, RC_MSG_SYNTAX_ERROR,
                        RC_TXT_CORRELATED_PREDICATES_NOT_ALLOWED_HAVING, nullptr);
}
