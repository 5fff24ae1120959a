// The semantic checker's record and its routines, shared by the files of its
// passes (see fe_check.h): scopes, column resolution, parameters and the
// walk over statements (fe_check.cpp), the typing of expressions
// (fe_checkexpr.cpp) and of predicates (fe_checkpred.cpp).
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/exec/rcexeprm.h"
#include "driver/engine/expr/rcchkunsup.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/frontend/fe_prepared.h"
#include "driver/frontend/fe_rules.h"
#include "driver/frontend/fe_selectlist.h"
#include "driver/frontend/fe_tablelist.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/frontend/rcprsunparse.h"
#include "platform/strings.h"

namespace fechk {

constexpr int16_t kChar = SQL_CHAR, kVarchar = SQL_VARCHAR, kLongvarchar = SQL_LONGVARCHAR;
constexpr int16_t kTinyintUnsigned = -28;
constexpr uint32_t kExactDigits = 38; // digits of the private exact type
// The most tables one outer join may name.
constexpr size_t kRcOuterJoinTablesMax = 256;

struct Scope {
    const Scope *outer = nullptr;
    std::vector<rcTblEntry *> tables;
};

struct Checker {
    rcPrepared *prep;
    rcErrorQueue *errors;
    rcFeSource *src;
    // Types declared by a [? type, ...] list, by parameter number.
    std::vector<rcSemTypeInfo> declared;

    int Fail(uint32_t msgId) { return rcErrRaise(errors, msgId); }
    rcSemTypeInfo *New(const rcSemTypeInfo &t) { return rcSemNewType(prep, t); }
    rcSemTypeInfo *Attach(rcParseNode *n, const rcSemTypeInfo &t);

    bool NamesEqual(const std::string &a, const char *b) const;

    // Scopes ----------------------------------------------------------------
    void CollectTables(rcParseNode *n, Scope *scope);

    // Column resolution -----------------------------------------------------
    int ResolveColumn(rcParseNode *colName, const Scope *scope, rcTblColumn **out);

    int ColumnType(rcParseNode *colName, const Scope *scope, rcSemTypeInfo *type);

    // Parameters -------------------------------------------------------------
    rcParamDesc *ParamOf(const rcParseNode *parm);
    // The DynamicParm a bare parameter operand stands for (through
    // Expression, Primary, parentheses and Value), else null.
    static rcParseNode *BareParam(rcParseNode *n);
    void DescribeParam(rcParseNode *parm, const rcSemTypeInfo &t);
    void DescribeParam(uint32_t number, const rcSemTypeInfo &t);
    // Gives every node on the way from operand down to its parameter the type;
    // compared: the operand is compared with the value it takes its type
    // from (RC_PRM_SEM_COMPARED), not written into a column.
    void TypeParam(rcParseNode *operand, const rcSemTypeInfo &type, bool compared = false);

    // Expressions ------------------------------------------------------------
    int TypeLiteral(rcParseNode *lit, rcSemTypeInfo *t);

    int TypeSetFunction(rcParseNode *fn, const Scope *scope, rcSemTypeInfo *t);

    int TypeScalarFn(rcParseNode *fn, const Scope *scope, rcSemTypeInfo *t);

    static rcParseNode *BareChild(rcParseNode *expr);

    int TypePrimary(rcParseNode *primary, const Scope *scope, rcSemTypeInfo *t);

    static bool IsIntegerLiteral(const rcParseNode *expr);
    // The digits of an expression that is a whole-number literal, else null.
    static const char *IntegerLiteralText(const rcParseNode *expr);
    static bool IsDateLike(int16_t t) { return t == SQL_DATE || t == SQL_TIMESTAMP; }
    static bool IsSmallInt(int16_t t);

    // The result of left op right; 0 with *t set, or -1 posted.
    int Arithmetic(const rcSemTypeInfo &l, int op, const rcSemTypeInfo &r, rcSemTypeInfo *t);

    int TypeExpr(rcParseNode *e, const Scope *scope);

    // Predicates ------------------------------------------------------------
    // Types the operand (an Expression, an ExprOrSubQuery or a subquery in
    // parentheses); a subquery gives the type of its one select item.
    int TypeOperand(rcParseNode *n, const Scope *scope, rcSemTypeInfo **out,
                    rcParseNode **exprNode);
    static rcParseNode *FirstSelectItem(rcParseNode *subquery);

    int Compare(rcParseNode *leftNode, rcSemTypeInfo *l, rcParseNode *rightNode, rcSemTypeInfo *r,
                const char *op);

    int TypeValue(rcParseNode *value, const Scope *scope, rcParseNode *tested,
                  rcSemTypeInfo *testedType);

    int TypePredicate(rcParseNode *p, const Scope *scope);

    // Statements ------------------------------------------------------------
    int WalkBlock(rcParseNode *block, const Scope *outer);

    int TypeColumnTarget(rcParseNode *target, const Scope *scope, rcParseNode *valueNode);

    // A value of type value can be written into a column of type column by
    // UPDATE: a numeric column takes numbers, a character column text; BIT
    // takes BIT, text and numbers; DATE, TIME and TIMESTAMP take text and
    // the date and time types that hold them; a binary column takes text,
    // read as hex, or binary values; any other column takes any value.
    static bool AssignableTo(int16_t column, int16_t value);
    // An UPDATE value that does not go into its column: 5117 with the SQL
    // types of both, then 5135 naming the assignment list.
    int RefuseAssignment(int16_t value, int16_t column);

    // The kinds of value an INSERT's VALUES list holds.
    enum class InsertClass { Number, String, Typed, Null, User };
    // Whether a column of the type takes a value of the class; the value
    // itself is converted when the row is written.
    static bool InsertClassFits(int16_t column, InsertClass c);
    // The class of an InsValue's content (a sign before a literal is the
    // literal's); false for a parameter or anything else.
    static bool InsertClassOf(const rcParseNode *c, InsertClass *out);

    int WalkInsert(rcParseNode *stmt);

    int WalkUpdate(rcParseNode *stmt, const Scope *outer);

    // The general walk over a sibling chain.
    int Walk(rcParseNode *n, const Scope *scope);
    int WalkJoins(rcParseNode *n, const Scope *scope);

    // An outer join: its nested joins first, then its ON condition, whose
    // column references must stay within the tables the join names and
    // which may hold no literal.
    static void JoinTables(const rcParseNode *n, std::vector<const rcTblEntry *> *out);
    static const rcParseNode *FindId(const rcParseNode *n, uint16_t id);
    int OuterColumns(const rcParseNode *n, const std::vector<const rcTblEntry *> &tables);
    int CheckOuterJoin(rcParseNode *join, const Scope *scope);

    // GROUP BY and ORDER BY keys of a binary type are refused.
    static bool HasBinaryExpr(const rcParseNode *n);
    int CheckKeyTypes(rcParseNode *n);
};

} // namespace fechk
