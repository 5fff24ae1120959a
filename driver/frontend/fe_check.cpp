// Prepare-time semantic checks: scopes, column resolution, typing of
// expressions and predicates, parameter typing (see fe_check.h). The
// checker's record is fe_checkimpl.h; this file holds its scopes, column
// resolution, parameters and statement walks, fe_checkexpr.cpp and
// fe_checkpred.cpp the typing of expressions and predicates.
//
// One walk over the tree carries the scope of the select block it is in
// (the tables of that block's FROM list, or the target table of INSERT,
// UPDATE and DELETE, with a link to the enclosing scope). Expressions are
// typed bottom-up; an operand that is a bare parameter takes the type of the
// operand it meets, and the parameter's description records it.
#include "driver/frontend/fe_check.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/expr/rcchkunsup.h"
#include "driver/frontend/fe_selectlist.h"
#include "driver/frontend/fe_tablelist.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/frontend/rcprsunparse.h"
#include "platform/strings.h"
#include "driver/frontend/fe_checkimpl.h"

namespace fechk {

// Hangs the type info that New makes from t on the node's sem and returns it, so the caller can
// still adjust it. Later reads of the node's type through sem find this one.
rcSemTypeInfo *Checker::Attach(rcParseNode *n, const rcSemTypeInfo &t)
{
    rcSemTypeInfo *r = New(t);
    n->sem = r;
    return r;
}

// Case sensitivity is the data source's choice. When it says names are not case-sensitive, the
// comparison ignores ASCII case, so "Orders" equals "ORDERS"; otherwise the bytes must match
// exactly.
bool Checker::NamesEqual(const std::string &a, const char *b) const
{
    return src->CaseSensitiveNames() ? a == b : PlatAsciiCaseCompare(a.c_str(), b) == 0;
}

// Adds to the scope every opened table (a TableName node whose sem is set) found under the FROM
// list. It walks siblings and children but skips SubQuery subtrees, so an inner block's tables
// stay out of this scope; Walk gives the inner block its own scope when it gets there.
void Checker::CollectTables(rcParseNode *n, Scope *scope)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_TableName && n->sem != nullptr)
            scope->tables.push_back(static_cast<rcTblEntry *>(n->sem));
        CollectTables(n->child, scope);
    }
}

// Scopes are searched from the innermost outward. A qualified name binds to the first table whose
// alias matches, or whose name matches if it has no alias; the column must be in that table. An
// unqualified name is looked up in all tables of one scope level before moving out. Errors are
// posted, and their nonzero result is returned.
int Checker::ResolveColumn(rcParseNode *colName, const Scope *scope, rcTblColumn **out)
{
    rcParseNode *qual = rcPrsChildOf(colName, RC_N_TabNameOrCorName);
    rcParseNode *colId = rcPrsChildOf(colName, RC_N_ColId);
    const char *name = colId != nullptr && colId->child != nullptr ? colId->child->text : "";
    if (qual != nullptr) {
        const char *q = qual->child != nullptr ? qual->child->text : "";
        for (const Scope *s = scope; s != nullptr; s = s->outer) {
            for (rcTblEntry *t : s->tables) {
                // An alias hides the table's own name. With "FROM emp e", the reference "e.x"
                // matches but "emp.x" does not.
                const std::string &tn = t->alias.empty() ? t->name : t->alias;
                if (!NamesEqual(tn, q))
                    continue;
                for (rcTblColumn &c : t->columns)
                    if (NamesEqual(c.name, name)) {
                        *out = &c;
                        return 0;
                    }
                // The first table matching the qualifier decides. A missing column is reported as
                // "q.name" without trying later tables of the same name.
                return rcFePostText(errors, RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
                                    RC_TXT_INVALID_COLUMN_NAME,
                                    (std::string(q) + "." + name).c_str());
            }
        }
        return rcFePostText(errors, RC_ENG_INVALID_VIEW_TABLE_NAME, RC_TXT_INVALID_TABLE_NAME, q);
    }
    for (const Scope *s = scope; s != nullptr; s = s->outer) {
        rcTblColumn *found = nullptr;
        for (rcTblEntry *t : s->tables)
            for (rcTblColumn &c : t->columns)
                if (NamesEqual(c.name, name)) {
                    // Ambiguity is judged per scope level. Two tables of one block with the column
                    // fail; a match in an inner block shadows one in an outer block.
                    if (found != nullptr)
                        return rcFePostText(errors, RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
                                            RC_TXT_NON_UNIQUE_COLUMN_REFERENCE, name);
                    found = &c;
                }
        if (found != nullptr) {
            *out = found;
            return 0;
        }
    }
    return rcFePostText(errors, RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST, RC_TXT_INVALID_COLUMN_NAME,
                        name);
}

// Resolves the column unless sem already holds it, then caches it on sem so later walks skip the
// lookup. The column's type is copied out and marked as a plain column reference.
int Checker::ColumnType(rcParseNode *colName, const Scope *scope, rcSemTypeInfo *type)
{
    // A column item made by star expansion already points at its column.
    auto *col = static_cast<rcTblColumn *>(colName->sem);
    if (col == nullptr && ResolveColumn(colName, scope, &col) != 0)
        return -1;
    colName->sem = col;
    *type = col->type;
    type->flags |= RC_SEM_PLAIN_COLUMN;
    return 0;
}

// attr2 is the number NumberParams gave the "?". The description vector grows to make that index
// valid: attr2 = 3 with 2 entries resizes to 4.
rcParamDesc *Checker::ParamOf(const rcParseNode *parm)
{
    if (parm->attr2 >= prep->params.size())
        prep->params.resize(parm->attr2 + 1);
    return &prep->params[parm->attr2];
}

// Returns the parameter node when the operand is nothing but a "?", seen through single-child
// wrapper nodes and parentheses. "(?)" yields the parameter; "? + 1" yields null, because the
// wrapper's child has siblings.
rcParseNode *Checker::BareParam(rcParseNode *n)
{
    while (n != nullptr) {
        switch (n->id) {
        case RC_N_DynamicParm: return n;
        case RC_N_Expression:
        case RC_N_Primary:
        case RC_N_Value:
        case RC_N_ExprOrSubQuery:
        case RC_N_ExprOrNull:
        case RC_N_InsValue: {
            rcParseNode *c = n->child;
            // One pair of parentheses is stepped over only when the child list is exactly '(' X
            // ')'.
            if (c != nullptr && c->id == '(' && c->next != nullptr && c->next->next != nullptr &&
                c->next->next->id == ')' && c->next->next->next == nullptr)
                c = c->next;
            if (c == nullptr || c->next != nullptr)
                return nullptr;
            n = c;
            break;
        }
        default: return nullptr;
        }
    }
    return nullptr;
}

// ParamOf makes sure the description slot exists before the numbered overload indexes it.
void Checker::DescribeParam(rcParseNode *parm, const rcSemTypeInfo &t)
{
    ParamOf(parm);
    DescribeParam(parm->attr2, t);
}

// An untyped type resets the description to its default, whose sqlType of 0 makes
// rcSemCheckStatement fail at the end unless a declared type replaces it. Otherwise the data
// source fills the description from the type.
void Checker::DescribeParam(uint32_t number, const rcSemTypeInfo &t)
{
    rcParamDesc *d = &prep->params[number];
    if (t.sqlType == RC_SEM_UNTYPED) {
        *d = rcParamDesc{};
        return;
    }
    src->DescribeParam(t, d);
}

// The flags are replaced: a parameter is nullable with known nullability, plus the compared mark
// when asked for. The walk follows the first-child chain, skipping one leading '(' per level, and
// types each Expression, Value and DynamicParm node on the way. It describes the parameter when it
// reaches one; a chain ending elsewhere describes nothing.
void Checker::TypeParam(rcParseNode *operand, const rcSemTypeInfo &type, bool compared)
{
    rcSemTypeInfo t = type;
    t.flags = RC_SEM_NULLABLE | RC_SEM_NULLABILITY_KNOWN | (compared ? RC_PRM_SEM_COMPARED : 0u);
    for (rcParseNode *n = operand; n != nullptr;) {
        if (n->id == RC_N_Expression || n->id == RC_N_DynamicParm || n->id == RC_N_Value)
            n->sem = New(t);
        if (n->id == RC_N_DynamicParm) {
            DescribeParam(n, t);
            return;
        }
        rcParseNode *c = n->child;
        if (c != nullptr && c->id == '(')
            c = c->next;
        n = c;
    }
}

// The block's scope links to the enclosing one, so correlated references resolve outward. Its
// tables are those of this block's own FROM list.
int Checker::WalkBlock(rcParseNode *block, const Scope *outer)
{
    Scope scope;
    scope.outer = outer;
    CollectTables(rcPrsChildOf(block, RC_N_TableRefList), &scope);
    int r = Walk(block->child, &scope);
    return r;
}

// Types one SET target against its value. A value node without an Expression child (NULL) is
// accepted as is. A bare-parameter value takes the column's type; any other value must pass
// AssignableTo.
int Checker::TypeColumnTarget(rcParseNode *target, const Scope *scope, rcParseNode *valueNode)
{
    rcSemTypeInfo ct;
    if (ColumnType(target, scope, &ct) != 0)
        return -1;
    // The plain-column mark is dropped because this type now describes a value assigned to the
    // column, not a column reference.
    ct.flags &= ~RC_SEM_PLAIN_COLUMN;
    rcParseNode *expr = valueNode != nullptr ? rcPrsChildOf(valueNode, RC_N_Expression) : nullptr;
    if (expr == nullptr)
        return 0; // NULL
    if (TypeExpr(expr, scope) != 0)
        return -1;
    const rcSemTypeInfo *vt = rcSemTypeOf(expr);
    if (vt->sqlType == RC_SEM_UNTYPED) {
        TypeParam(expr, ct);
        return 0;
    }
    if (!AssignableTo(ct.sqlType, vt->sqlType))
        return RefuseAssignment(vt->sqlType, ct.sqlType);
    return 0;
}

// Numeric columns take only numeric values, character columns only character values, and binary
// columns take binary or character values. BIT also takes CHAR/VARCHAR and numbers. DATE and
// TIMESTAMP take CHAR/VARCHAR, DATE or TIMESTAMP; TIME takes CHAR/VARCHAR, TIME or TIMESTAMP. Any
// other column type takes anything.
bool Checker::AssignableTo(int16_t column, int16_t value)
{
    auto charLike = [](int16_t t) { return t == kChar || t == kVarchar; };
    if (rcSemIsNumeric(column))
        return rcSemIsNumeric(value);
    if (rcSqlIsCharacter(column))
        return rcSqlIsCharacter(value);
    if (rcSqlIsBinary(column))
        return rcSqlIsBinary(value) || rcSqlIsCharacter(value);
    switch (column) {
    case SQL_BIT: return value == SQL_BIT || charLike(value) || rcSemIsNumeric(value);
    case SQL_DATE: return charLike(value) || value == SQL_DATE || value == SQL_TIMESTAMP;
    case SQL_TIME: return charLike(value) || value == SQL_TIME || value == SQL_TIMESTAMP;
    case SQL_TIMESTAMP: return charLike(value) || value == SQL_DATE || value == SQL_TIMESTAMP;
    default: return true;
    }
}

// Puts the data source's type codes of the value and the column into the resource text, or into
// "%d %d" when the text is absent. It then posts the assignment error, followed by the general
// incompatible-types error whose result is returned.
int Checker::RefuseAssignment(int16_t value, int16_t column)
{
    const char *format = rcResFind(RC_TXT_EXPRESSION_COLUMN_NUMBERS);
    char text[96];
    std::snprintf(text, sizeof text, format != nullptr ? format : "%d %d",
                  static_cast<int>(src->SqlTypeOf(value)),
                  static_cast<int>(src->SqlTypeOf(column)));
    rcErrPost(errors, RC_MSG_ERROR_IN_ASSIGNMENT, nullptr, 0, text);
    return rcFePostText(errors, RC_MSG_GENERAL_ERROR,
                        RC_TXT_INCOMPATIBLE_TYPES_COLUMN_ASSIGNMENT_LIST, nullptr);
}

// Decides which INSERT literal classes a column type takes. An INTEGER column takes 5 or NULL, but
// neither 'abc' nor a typed literal. A NUMERIC column takes a number, NULL or a typed literal, but
// not a string or USER.
bool Checker::InsertClassFits(int16_t column, InsertClass c)
{
    switch (column) {
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT: return c == InsertClass::Number || c == InsertClass::Null;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
    case kLongvarchar:
    case kChar:
    case kVarchar: return c != InsertClass::Number;
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP: return c != InsertClass::Number && c != InsertClass::User;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case RC_SQL_SCALED64: return c != InsertClass::String && c != InsertClass::User;
    case SQL_BIT:
    case RC_SQL_DECIMAL38: return c != InsertClass::User;
    default: return true;
    }
}

// Leading sign tokens are skipped, so "-5" is classed by its literal. Anything else (an
// expression) answers false and is typed by WalkInsert through TypeExpr instead.
bool Checker::InsertClassOf(const rcParseNode *c, InsertClass *out)
{
    while (c != nullptr && (c->id == '-' || c->id == '+') && c->next != nullptr)
        c = c->next;
    if (c == nullptr)
        return false;
    switch (c->id) {
    case RC_T_NULL: *out = InsertClass::Null; return true;
    case RC_T_USER: *out = InsertClass::User; return true;
    case RC_N_TypedLiteral: *out = InsertClass::Typed; return true;
    case RC_N_Literal:
        *out = c->child != nullptr && c->child->id == RC_N_NumericLiteral ? InsertClass::Number
                                                                          : InsertClass::String;
        return true;
    default: return false;
    }
}

// Values are matched to target columns by position. The targets are the listed columns, or all the
// table's columns in table order when no list is given. Too many or too few values fail with the
// value-list error.
int Checker::WalkInsert(rcParseNode *stmt)
{
    rcParseNode *tableNode = rcPrsChildOf(stmt, RC_N_TableName);
    rcTblEntry *table = tableNode != nullptr ? static_cast<rcTblEntry *>(tableNode->sem) : nullptr;
    if (table == nullptr)
        return Fail(RC_ENG_INVALID_VIEW_TABLE_NAME);
    std::vector<rcTblColumn *> targets;
    rcParseNode *idList = rcPrsChildOf(rcPrsChildOf(stmt, RC_N_ColIdList_Opt), RC_N_ColIdList);
    if (idList != nullptr) {
        for (rcParseNode *id = idList->child; id != nullptr; id = id->next) {
            if (id->id != RC_N_ColId)
                continue;
            const char *name = id->child != nullptr ? id->child->text : "";
            rcTblColumn *found = nullptr;
            for (rcTblColumn &c : table->columns)
                if (NamesEqual(c.name, name))
                    found = &c;
            if (found == nullptr)
                return rcFePostText(errors, RC_ENG_INVALID_COLUMN_NAME_SELECT_LIST,
                                    RC_TXT_INVALID_COLUMN_NAME, name);
            id->sem = found;
            targets.push_back(found);
        }
    } else {
        for (rcTblColumn &c : table->columns)
            targets.push_back(&c);
    }
    rcParseNode *source = rcPrsChildOf(stmt, RC_N_QuerySpecOrValList);
    rcParseNode *values = rcPrsChildOf(source, RC_N_InsValList);
    if (values == nullptr) {
        rcParseNode *query = rcPrsChildOf(source, RC_N_QuerySpec);
        // INSERT ... SELECT is checked as a block of its own with no enclosing scope; its columns
        // are not matched against the targets here.
        return query != nullptr ? WalkBlock(query, nullptr) : 0;
    }
    // The empty scope means a column reference inside a VALUES expression cannot resolve and
    // fails.
    Scope none;
    size_t i = 0;
    for (rcParseNode *v = values->child; v != nullptr; v = v->next) {
        if (v->id != RC_N_InsValue)
            continue;
        if (i >= targets.size())
            return Fail(RC_MSG_INSERT_VALUE_LIST_DOES_NOT);
        rcTblColumn *col = targets[i++];
        rcParseNode *c = v->child;
        rcSemTypeInfo ct = col->type;
        ct.flags &= ~RC_SEM_PLAIN_COLUMN;
        // A value that is a "?" takes the target column's type, with the plain-column mark
        // removed.
        if (c != nullptr && c->id == RC_N_DynamicParm) {
            ParamOf(c);
            TypeParam(v, ct);
        } else if (InsertClass k; InsertClassOf(c, &k)) {
            if (!InsertClassFits(ct.sqlType, k))
                return Fail(RC_MSG_ERROR_IN_ASSIGNMENT);
            // A literal value has already passed InsertClassFits; the InsValue node gets the
            // literal's own type.
            if (c->id == RC_N_Literal) {
                rcSemTypeInfo lt;
                TypeLiteral(c, &lt);
                v->sem = New(lt);
            }
        } else if (c != nullptr && c->id == RC_N_Expression) {
            if (TypeExpr(c, &none) != 0)
                return -1;
            if (rcSemTypeOf(c)->sqlType == RC_SEM_UNTYPED)
                TypeParam(c, ct);
        }
    }
    if (i != targets.size())
        return Fail(RC_MSG_INSERT_VALUE_LIST_DOES_NOT);
    return 0;
}

// The scope holds only the target table. SET assignments are typed against its columns. Every
// other child except the table name, such as the WHERE condition, is walked in that scope.
int Checker::WalkUpdate(rcParseNode *stmt, const Scope *outer)
{
    Scope scope;
    scope.outer = outer;
    rcParseNode *tableNode = rcPrsChildOf(stmt, RC_N_TableName);
    if (tableNode != nullptr && tableNode->sem != nullptr)
        scope.tables.push_back(static_cast<rcTblEntry *>(tableNode->sem));
    for (rcParseNode *c = stmt->child; c != nullptr; c = c->next) {
        if (c->id == RC_N_ColAssignList) {
            for (rcParseNode *a = c->child; a != nullptr; a = a->next)
                if (a->id == RC_N_ColAssign &&
                    TypeColumnTarget(rcPrsChildOf(a, RC_N_ColName), &scope,
                                     rcPrsChildOf(a, RC_N_ExprOrNull)) != 0)
                    return -1;
        } else if (c->id != RC_N_TableName && Walk(c, &scope) != 0) {
            return -1;
        }
    }
    return 0;
}

// Dispatches over a sibling list. Select blocks open a new scope. A SubQuery wrapper walks its
// child in the current scope, where the inner block opens its own. Expressions and predicates are
// handed to TypeExpr and TypePredicate; anything else is searched recursively.
int Checker::Walk(rcParseNode *n, const Scope *scope)
{
    for (; n != nullptr; n = n->next) {
        switch (n->id) {
        case RC_N_SubSelectStmt:
        case RC_N_QuerySpec:
            if (WalkBlock(n, scope) != 0)
                return -1;
            continue;
        case RC_N_SubQuery:
            if (Walk(n->child, scope) != 0)
                return -1;
            continue;
        case RC_N_Expression:
            if (TypeExpr(n, scope) != 0)
                return -1;
            continue;
        case RC_N_ComparePredicate:
        case RC_N_QuantifiedPredicate:
        case RC_N_BetweenPredicate:
        case RC_N_LikePredicate:
        case RC_N_NullPredicate:
        case RC_N_InPredicate:
        case RC_N_ExistsPredicate:
            if (TypePredicate(n, scope) != 0)
                return -1;
            continue;
        // The FROM list is not searched generically, so its TableName nodes are left alone.
        case RC_N_TableRefList:
            // Only the ON conditions of outer joins hold expressions.
            if (WalkJoins(n->child, scope) != 0)
                return -1;
            continue;
        // A ColName with sem already set was resolved earlier (star expansion or a prior walk) and
        // is not looked up again.
        case RC_N_ColName:
            if (n->sem == nullptr) {
                rcSemTypeInfo t;
                if (ColumnType(n, scope, &t) != 0)
                    return -1;
            }
            continue;
        default:
            if (Walk(n->child, scope) != 0)
                return -1;
        }
    }
    return 0;
}

// Finds the LEFT OUTER JOIN nodes at any depth of nested TableRef nodes and checks each.
int Checker::WalkJoins(rcParseNode *n, const Scope *scope)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_LeftOuterJoin) {
            if (CheckOuterJoin(n, scope) != 0)
                return -1;
        } else if (n->id == RC_N_TableRef) {
            if (WalkJoins(n->child, scope) != 0)
                return -1;
        }
    }
    return 0;
}

// Lists the opened tables a join names, skipping its ON condition and subqueries, so only tables
// inside the join count.
void Checker::JoinTables(const rcParseNode *n, std::vector<const rcTblEntry *> *out)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SearchCond || n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_TableName && n->sem != nullptr)
            out->push_back(static_cast<const rcTblEntry *>(n->sem));
        JoinTables(n->child, out);
    }
}

// Depth-first search for the first node with the given id, not looking into subqueries.
const rcParseNode *Checker::FindId(const rcParseNode *n, uint16_t id)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery)
            continue;
        if (n->id == id)
            return n;
        if (const rcParseNode *f = FindId(n->child, id))
            return f;
    }
    return nullptr;
}

// Every resolved column in the ON condition must belong to one of the join's tables. In "a LEFT
// JOIN b ON a.x = c.y", with c outside the join, the check fails naming y.
int Checker::OuterColumns(const rcParseNode *n, const std::vector<const rcTblEntry *> &tables)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_ColName && n->sem != nullptr) {
            const rcTblColumn *c = static_cast<const rcTblColumn *>(n->sem);
            bool inside = false;
            for (const rcTblEntry *t : tables)
                inside = inside || t == c->owner;
            if (!inside)
                return rcFePostText(errors, RC_MSG_GENERAL_ERROR,
                                    RC_TXT_CONDITION_COLUMN_REFERENCE_MUST_WITHIN, c->name.c_str());
            continue;
        }
        if (OuterColumns(n->child, tables) != 0)
            return -1;
    }
    return 0;
}

// Joins nested inside are checked first. Then the join's table count is limited, literals are
// refused in ON, and the condition is typed in the block's scope. Columns resolved there may still
// name tables outside the join, which OuterColumns then refuses.
int Checker::CheckOuterJoin(rcParseNode *join, const Scope *scope)
{
    rcParseNode *cond = nullptr;
    for (rcParseNode *c = join->child; c != nullptr; c = c->next) {
        if (c->id == RC_N_LeftOuterJoin || c->id == RC_N_TableRef) {
            if (WalkJoins(c, scope) != 0)
                return -1;
            // WalkJoins visits the siblings too: the rest is done.
            break;
        }
    }
    // If several SearchCond children exist, the last one is checked.
    for (rcParseNode *c = join->child; c != nullptr; c = c->next)
        if (c->id == RC_N_SearchCond)
            cond = c;
    std::vector<const rcTblEntry *> tables;
    JoinTables(join->child, &tables);
    if (tables.size() > kRcOuterJoinTablesMax) {
        std::string text =
            "Outer join names more than " + std::to_string(kRcOuterJoinTablesMax) + " tables.";
        rcErrPost(errors, RC_MSG_GENERAL_ERROR, nullptr, 0, text.c_str());
        return -1;
    }
    if (cond == nullptr)
        return 0;
    if (FindId(cond->child, RC_N_Literal) != nullptr ||
        FindId(cond->child, RC_N_TypedLiteral) != nullptr)
        return rcFePostText(errors, RC_MSG_SYNTAX_ERROR, RC_TXT_LITERAL_NOT_ALLOWED_CONDITION,
                            nullptr);
    if (Walk(cond, scope) != 0)
        return -1;
    return OuterColumns(cond->child, tables);
}

// Reads the types that the walk attached to Expression nodes, so it gives a meaningful answer only
// after typing.
bool Checker::HasBinaryExpr(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        const rcSemTypeInfo *t = n->id == RC_N_Expression ? rcSemTypeOf(n) : nullptr;
        if ((t != nullptr && rcSqlIsBinary(t->sqlType)) || HasBinaryExpr(n->child))
            return true;
    }
    return false;
}

// GROUP BY and ORDER BY keys of a binary type are refused. Subqueries are not descended into from
// here.
int Checker::CheckKeyTypes(rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_GroupBy_Opt && HasBinaryExpr(n->child))
            return Fail(RC_ENG_UNSUPPORTED_TYPE_GROUP_BY_CLAUSE);
        if (n->id == RC_N_OrderBy_Opt && HasBinaryExpr(n->child))
            return Fail(RC_ENG_UNSUPPORTED_TYPE_ORDER_BY_CLAUSE);
        if (n->id != RC_N_SubQuery && CheckKeyTypes(n->child) != 0)
            return -1;
    }
    return 0;
}

} // namespace fechk

using fechk::Checker;
using fechk::Scope;

namespace {

// Numbers each "?" in depth-first order from 0, the order the tree holds them. A [? type] list is
// skipped, so its "?" marks do not count as statement parameters. The counter ends at the number
// of parameters.
void NumberParams(rcParseNode *n, uint32_t *counter)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_ParamTypeList)
            continue;
        if (n->id == RC_N_DynamicParm)
            n->attr2 = (*counter)++;
        NumberParams(n->child, counter);
    }
}

// True when a "?" appears anywhere in the list or its children.
bool HasParam(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next)
        if (n->id == RC_N_DynamicParm || HasParam(n->child))
            return true;
    return false;
}

// Reads a [? type, ...] list: the k-th "?" of the list declares the type of
// the statement's parameter k; each "?" of the list is numbered so.
int ReadDeclaredTypes(rcFeSource *src, rcParseNode *list, std::vector<rcSemTypeInfo> *declared,
                      rcErrorQueue *errors)
{
    // Counts the list's "?" marks. A type stored at position k describes parameter k - 1, the last
    // "?" met. In "[? CHAR(10), ? INTEGER]", CHAR length 10 goes to entry 0 and INTEGER goes to
    // entry 1 with FixedLength's length. A type before the first "?" is ignored.
    uint32_t position = 0;
    for (rcParseNode *n = list->child; n != nullptr; n = n->next) {
        if (n->id == RC_N_DynamicParm) {
            n->attr2 = position++;
            continue;
        }
        if (n->id != RC_N_DataType || position == 0 || n->child == nullptr)
            continue;
        int16_t type = rcPrsConvertTypeCode(n->child->text);
        // An unknown type name fails the statement as a syntax error.
        if (type == 0)
            return rcErrRaise(errors, RC_MSG_SYNTAX_ERROR);
        uint32_t len = 0;
        for (rcParseNode *c = n->child; c != nullptr; c = c->next)
            if (c->id == RC_N_Length && c->child != nullptr)
                len = static_cast<uint32_t>(std::strtoul(c->child->text, nullptr, 10));
        // A type written without a length gets the data source's fixed length for that type.
        if (len == 0)
            len = src->FixedLength(type);
        if (declared->size() < position)
            declared->resize(position);
        rcSemTypeInfo t{type, len};
        // DECIMAL and NUMERIC are also given len as their third field.
        if (type == SQL_DECIMAL || type == SQL_NUMERIC)
            t = rcSemTypeInfo{type, len, static_cast<uint16_t>(len)};
        (*declared)[position - 1] = t;
    }
    return 0;
}

} // namespace

// The type is appended to the prepared state's list, and the address of the stored element is
// returned.
rcSemTypeInfo *rcSemNewType(rcPrepared *prep, const rcSemTypeInfo &type)
{
    prep->types.push_back(type);
    return &prep->types.back();
}

// The order matters. Parameters are numbered before declared types are read. Tables are opened
// before the walks, because CollectTables and the statement walks take tables from the sem of
// TableName nodes. Only then is the statement walked by its kind.
int rcSemCheckStatement(rcPrepared *prep, rcErrorQueue *errors)
{
    Checker ck{prep, errors, prep->source, {}};
    rcParseNode *root = prep->root;
    // What the grammar accepts but the engine does not run (DISTINCT inside a
    // set function, privileges, ALTER ...) stops the statement first.
    if (rcChkUnsupported(errors, root) != 0)
        return -1;
    uint32_t counter = 0;
    NumberParams(root, &counter);
    // Clearing before resizing gives each parameter a fresh default description, with sqlType 0.
    prep->params.clear();
    prep->params.resize(counter);

    for (rcParseNode *s = root->next; s != nullptr; s = s->next)
        if (s->id == RC_N_ParamTypeList &&
            ReadDeclaredTypes(prep->source, s, &ck.declared, errors) != 0)
            return -1;

    if (rcTblOpenAll(prep, errors) != 0)
        return -1;
    // 9 is the value of RC_KIND_CREATE_TABLE in rcstmt.h, and 100 below is RC_KIND_QUERY.
    if (prep->kind == 9) // CREATE TABLE: nothing more to check
        return 0;
    if (rcSemExtPredicates(prep, errors) != 0)
        return -1;
    if (prep->kind == 100) {
        if (rcSelExpandStars(prep, errors) != 0 || rcSelCheckParams(root, errors) != 0)
            return -1;
    }

    int r = 0;
    switch (root->id) {
    case RC_N_InsertStmt: r = ck.WalkInsert(root); break;
    case RC_N_UpdateStmt: r = ck.WalkUpdate(root, nullptr); break;
    // A DELETE's condition is walked in a scope holding only its target table, with no enclosing
    // scope.
    case RC_N_DeleteStmt: {
        Scope scope;
        rcParseNode *t = rcPrsChildOf(root, RC_N_TableName);
        if (t != nullptr && t->sem != nullptr)
            scope.tables.push_back(static_cast<rcTblEntry *>(t->sem));
        r = ck.Walk(root->child, &scope);
        break;
    }
    case RC_N_SubSelectStmt: r = ck.WalkBlock(root, nullptr); break;
    default: r = ck.Walk(root->child, nullptr); break;
    }
    // ORDER BY of a query: in the scope of its first select block.
    if (r == 0 && prep->kind == 100 && root->next != nullptr &&
        root->next->id == RC_N_OrderBy_Opt) {
        rcParseNode *first = root;
        while (first != nullptr && first->id != RC_N_SubSelectStmt)
            first = first->child;
        Scope scope;
        if (first != nullptr)
            ck.CollectTables(rcPrsChildOf(first, RC_N_TableRefList), &scope);
        r = ck.Walk(root->next->child, &scope);
    }
    if (r != 0)
        return -1;
    // The key check covers the root's children and every sibling after the root, ORDER BY
    // included.
    if (ck.CheckKeyTypes(root->child) != 0 ||
        (root->next != nullptr && ck.CheckKeyTypes(root->next) != 0))
        return -1;
    // Declared types win over the types the parameters met.
    for (uint32_t i = 0; i < ck.declared.size() && i < prep->params.size(); ++i)
        if (ck.declared[i].sqlType != 0)
            ck.DescribeParam(i, ck.declared[i]);
    // Any parameter left without a type, neither met nor declared, fails the whole statement.
    for (const rcParamDesc &d : prep->params)
        if (d.sqlType == 0)
            return rcErrRaise(errors, RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
    return 0;
}
