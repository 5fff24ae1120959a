// The semantic checks: the typing of expressions: literals, set functions, scalar functions, primaries and arithmetic (the checker is fe_checkimpl.h).
#include "driver/frontend/fe_check.h"

#include "driver/core/rcsqltype.h"
#include "driver/frontend/fe_checkimpl.h"

namespace fechk {

namespace {

// Whether an argument's type suits the kind its function gives its
// position: 1 a text, 2 and 6 a number, 5 a date, a timestamp or a short
// text read as one; 0 anything.
bool SuitsKind(uint8_t kind, int16_t t)
{
    // Any kind other than 1, 2, 5 and 6 falls to the default and accepts every type. This includes
    // 0 and unlisted kinds such as 3 or 4.
    switch (kind) {
    case 1: return rcSqlIsCharacter(t);
    case 2:
    case 6: return rcSemIsNumeric(t);
    case 5: return t == SQL_DATE || t == SQL_TIMESTAMP || t == SQL_CHAR || t == SQL_VARCHAR;
    default: return true;
    }
}

} // namespace

// Types a literal without reading its value. Numbers are judged by their digit count. Strings are
// judged by their length once quotes are undone. Every literal is known not to be null.
int Checker::TypeLiteral(rcParseNode *lit, rcSemTypeInfo *t)
{
    rcParseNode *c = lit->child;
    if (c != nullptr && c->id == RC_N_NumericLiteral) {
        rcParseNode *v = c->child;
        bool exact = v != nullptr && v->id == RC_N_ExactNumLit;
        // An exact literal keeps its text in a child token; an approximate literal carries the
        // text itself.
        const char *text = exact ? v->child->text : v->text;
        int digits = 0;
        // Counting stops at the exponent marker, so only the mantissa digits of an approximate
        // literal count. For example, "1.5E300" counts 2.
        for (const char *p = text; *p != '\0' && *p != 'E' && *p != 'e'; ++p)
            digits += (*p >= '0' && *p <= '9') ? 1 : 0;
        // Example: "000123456789012345.67" counts 20 digits, so it takes this branch.
        if (exact && digits > 16) {
            // Described by its own digits: leading zeros of the integer
            // part count for nothing, every fraction digit is scale.
            uint32_t precision = 0, scale = 0;
            bool significant = false, fraction = false;
            for (const char *p = text; *p != '\0'; ++p) {
                if (*p == '.') {
                    fraction = true;
                } else if (*p >= '0' && *p <= '9') {
                    // A digit becomes significant at the first nonzero digit or at any digit after
                    // the point. For "000123456789012345.67", the three leading zeros are skipped.
                    // That gives precision 17 and scale 2.
                    significant = significant || *p != '0' || fraction;
                    precision += significant ? 1 : 0;
                    scale += fraction ? 1 : 0;
                }
            }
            // The exact type holds 38 digits; more cannot be delivered.
            if (precision > kExactDigits)
                return Fail(RC_MSG_NUMERIC_VALUE_OUT_RANGE);
            *t = rcSemTypeInfo{RC_SQL_DECIMAL38, 38,
                               static_cast<uint16_t>(precision < 1 ? 1 : precision),
                               static_cast<int16_t>(scale)};
        } else if (digits < 8 && src->HasType(SQL_REAL)) {
            *t = rcSemTypeInfo{SQL_REAL, 4};
        } else {
            *t = rcSemTypeInfo{SQL_DOUBLE, 8};
        }
        t->flags = RC_SEM_NULLABILITY_KNOWN;
        return 0;
    }
    // A string literal: the text with its quotes, inner quotes doubled.
    const char *text = c != nullptr ? c->text : "";
    // The text includes its surrounding quotes, so the loop runs from 1 to n-2. At a doubled
    // quote, it skips the second quote and counts the pair once. For "'it''s'" (n = 7), the length
    // is 4. A missing child gives "", and the length is 0.
    size_t n = std::strlen(text);
    uint32_t len = 0;
    for (size_t i = 1; i + 1 < n; ++i, ++len)
        if (text[i] == '\'' && text[i + 1] == '\'')
            ++i;
    *t = rcSemTypeInfo{kChar, len};
    t->flags = RC_SEM_NULLABILITY_KNOWN;
    return 0;
}

// The argument is typed before COUNT is checked, so errors inside the argument surface even under
// COUNT. If several argument nodes appear, the last one typed decides the type.
int Checker::TypeSetFunction(rcParseNode *fn, const Scope *scope, rcSemTypeInfo *t)
{
    rcParseNode *c = fn->child;
    // A bare COUNT token is COUNT(*): it counts rows and is never null.
    if (c != nullptr && c->id == RC_T_COUNT) {
        *t = rcSemTypeInfo{SQL_INTEGER, 4};
        t->flags = RC_SEM_NULLABILITY_KNOWN;
        return 0;
    }
    // AllFn(DistAllFnOp(op) ( [ALL] Expression )) or
    // DistinctFn(DistAllFnOp(op) DistinctFnOpParen(( DISTINCT) ColName ))
    rcParseNode *opNode = c != nullptr ? rcPrsChildOf(c, RC_N_DistAllFnOp) : nullptr;
    uint16_t op = opNode != nullptr && opNode->child != nullptr ? opNode->child->id : 0;
    rcSemTypeInfo arg;
    bool have = false;
    for (rcParseNode *a = c != nullptr ? c->child : nullptr; a != nullptr; a = a->next) {
        if (a->id == RC_N_Expression) {
            if (TypeExpr(a, scope) != 0)
                return -1;
            arg = *rcSemTypeOf(a);
            have = true;
        } else if (a->id == RC_N_ColName) {
            if (ColumnType(a, scope, &arg) != 0)
                return -1;
            have = true;
        }
    }
    if (!have)
        return Fail(RC_MSG_SYNTAX_ERROR);
    // COUNT of an expression or of a DISTINCT column is an INTEGER whatever the argument. A lone
    // parameter is accepted here because the untyped check comes later.
    if (op == RC_T_COUNT) {
        *t = rcSemTypeInfo{SQL_INTEGER, 4};
        t->flags = RC_SEM_NULLABILITY_KNOWN;
        return 0;
    }
    // Example: MAX(?) has nothing the parameter could borrow a type from.
    if (arg.sqlType == RC_SEM_UNTYPED)
        return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
    // MIN and MAX take any value that compares (BIT included); SUM and
    // AVG need numbers.
    if (rcSqlIsBinary(arg.sqlType))
        return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
    // SUM and AVG of the exact type keep the exact 38-digit description. Every other number gives
    // DOUBLE.
    if (op == RC_T_SUM || op == RC_T_AVG) {
        if (!rcSemIsNumeric(arg.sqlType))
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        *t = arg.sqlType == RC_SQL_DECIMAL38 ? rcSemTypeInfo{RC_SQL_DECIMAL38, 38, 74, 37}
                                             : rcSemTypeInfo{SQL_DOUBLE, 8};
    } else {
        *t = arg;
        t->flags &= ~RC_SEM_PLAIN_COLUMN;
        // The long-data message is posted without returning, so typing still succeeds.
        if (arg.sqlType == kLongvarchar)
            rcErrRaise(errors, RC_ENG_LONG_SET_FUNCTION_DATA_WILL);
    }
    // The flags are assigned whole, so every set function other than COUNT is nullable whatever
    // its argument, as a set function over no rows gives null.
    t->flags = RC_SEM_NULLABLE | RC_SEM_NULLABILITY_KNOWN;
    return 0;
}

// Types each argument, recording the first three, and gives an untyped parameter the type the
// function declares for its position. It checks each argument against its position's kind. The
// result comes from the CONVERT target type or from the function's result rule.
int Checker::TypeScalarFn(rcParseNode *fn, const Scope *scope, rcSemTypeInfo *t)
{
    const rcScalarFnEntry *entry = rcPrsScalarFnOf(fn);
    rcParseNode *list = rcPrsChildOf(fn, RC_N_SFParmList);
    // The first slot starts as VARCHAR(254) and the others start empty. Slots past the arguments
    // typed are passed as they are.
    rcScalarFnType args[3] = {{SQL_VARCHAR, 254}, {}, {}};
    const rcParseNode *argNodes[3] = {};
    int position = 0;
    bool nullable = false;
    int16_t convertTo = 0;
    for (rcParseNode *a = list != nullptr ? list->child : nullptr; a != nullptr; a = a->next) {
        if (a->id != RC_N_Expression)
            continue;
        // Only CONVERT's second argument is looked at as a possible type name, and only when it is
        // a lone primary.
        rcParseNode *target = entry != nullptr && entry->code == RC_FN_CONVERT && position == 1
                                  ? BareChild(a)
                                  : nullptr;
        if (target != nullptr && target->id == RC_N_ConvertType) {
            // The target type code travels in the node's attribute. The type-name argument gets
            // INTEGER(4) and skips typing, nullability and the kind check, but it still uses up a
            // position.
            convertTo = static_cast<int16_t>(static_cast<int32_t>(target->attr));
            Attach(a, rcSemTypeInfo{SQL_INTEGER, 4});
            ++position;
            continue;
        }
        if (TypeExpr(a, scope) != 0)
            return -1;
        rcSemTypeInfo *at = const_cast<rcSemTypeInfo *>(rcSemTypeOf(a));
        // Example: in LEFT(?, 3), the parameter at position 0 takes the type the entry declares
        // for that position. An unknown function gives it none.
        if (at->sqlType == RC_SEM_UNTYPED) {
            rcScalarFnType pt{};
            if (entry == nullptr || !rcPrsScalarFnParamType(entry, position, &pt))
                return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
            TypeParam(a, rcSemTypeInfo{pt.sqlType, pt.length});
            at = const_cast<rcSemTypeInfo *>(rcSemTypeOf(a));
        }
        nullable = nullable || (at->flags & RC_SEM_NULLABLE) != 0;
        // A text function of a number, a date function of a number or a
        // number function of a text is refused here, not when a row is read.
        if (entry != nullptr && position < 3 && !SuitsKind(entry->argKind[position], at->sqlType))
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        if (position < 3) {
            args[position] = rcScalarFnType{at->sqlType, at->length};
            argNodes[position] = a;
        }
        ++position;
    }
    if (convertTo != 0) {
        // A character target is 254 long. Other targets take the source's fixed length for that
        // type, and 254 when the source reports 0.
        uint32_t len = rcSqlIsCharacter(convertTo) ? 254 : src->FixedLength(convertTo);
        if (len == 0)
            len = 254;
        *t = rcSemTypeInfo{convertTo, len};
        if (convertTo == SQL_BIGINT) // 19 digits, 20 characters with the sign
            *t = rcSemTypeInfo{convertTo, 20, 19, 0};
        // An exact decimal or numeric is the engine's exact number: described
        // as the exact results of arithmetic are, not with no digits at all.
        if (convertTo == SQL_DECIMAL || convertTo == SQL_NUMERIC)
            *t = rcSemTypeInfo{RC_SQL_DECIMAL38, 38, 74, 37};
    } else if (entry != nullptr) {
        // The count is capped at 3 to match the three recorded slots.
        rcScalarFnType r = rcPrsScalarFnResultType(entry, args, position < 3 ? position : 3);
        // LEFT, RIGHT and SUBSTRING with a literal length give at most
        // that many characters.
        const rcParseNode *count = nullptr;
        if (entry->code == 14 || entry->code == 34) // LEFT, RIGHT
            count = argNodes[1];
        else if (entry->code == 36) // SUBSTRING with a length
            count = argNodes[2];
        if (count != nullptr && IsIntegerLiteral(count)) {
            // IsIntegerLiteral admits at most 9 digits, so the value fits in 32 bits. For
            // LEFT(name, 5) with a result length of 254, the length becomes 5. A count above the
            // rule's length leaves it unchanged.
            unsigned long n = std::strtoul(IntegerLiteralText(count), nullptr, 10);
            if (n < r.length)
                r.length = static_cast<uint32_t>(n);
        }
        *t = rcSemTypeInfo{r.sqlType, r.length};
    } else {
        *t = rcSemTypeInfo{SQL_VARCHAR, 254};
    }
    // The result is nullable only if some typed argument was nullable.
    t->flags = RC_SEM_NULLABILITY_KNOWN | (nullable ? uint32_t{RC_SEM_NULLABLE} : 0u);
    return 0;
}

// Returns the primary's child only when the expression is exactly one primary with nothing after
// it. Any expression with an operator or sign gives null.
rcParseNode *Checker::BareChild(rcParseNode *expr)
{
    rcParseNode *p = expr->child;
    if (p == nullptr || p->id != RC_N_Primary || p->next != nullptr)
        return nullptr;
    return p->child;
}

int Checker::TypePrimary(rcParseNode *primary, const Scope *scope, rcSemTypeInfo *t)
{
    rcParseNode *c = primary->child;
    if (c == nullptr)
        return Fail(RC_MSG_SYNTAX_ERROR);
    switch (c->id) {
    case RC_N_ColName: return ColumnType(c, scope, t);
    case RC_N_Literal: return TypeLiteral(c, t);
    // A parameter is untyped unless the declared list holds a nonzero type at its number. The type
    // is also kept on the parameter node.
    case RC_N_DynamicParm:
        *t = rcSemTypeInfo{RC_SEM_UNTYPED, RC_SEM_UNTYPED_LENGTH};
        if (c->attr2 < declared.size() && declared[c->attr2].sqlType != 0) {
            *t = declared[c->attr2];
            DescribeParam(c, *t);
        }
        c->sem = New(*t);
        ParamOf(c);
        return 0;
    case RC_T_USER:
        *t = rcSemTypeInfo{kVarchar, 128};
        t->flags = RC_SEM_NULLABILITY_KNOWN;
        return 0;
    // Parentheses clear the plain-column flag. As a result, "(col)" is not refused by the
    // character-operand check in TypeExpr, while a bare "col" is.
    case '(':
        if (c->next == nullptr || c->next->id != RC_N_Expression || TypeExpr(c->next, scope) != 0)
            return c->next == nullptr ? Fail(RC_MSG_SYNTAX_ERROR) : -1;
        *t = *rcSemTypeOf(c->next);
        t->flags &= ~RC_SEM_PLAIN_COLUMN;
        return 0;
    case RC_N_SetFunctionRef: return TypeSetFunction(c, scope, t);
    case RC_N_ScalarFn: return TypeScalarFn(c, scope, t);
    // The type code comes from the node's attribute. The length is 16 for a timestamp and 6 for
    // any other typed literal.
    case RC_N_TypedLiteral:
        *t = rcSemTypeInfo{static_cast<int16_t>(c->attr),
                           c->attr == static_cast<uint32_t>(SQL_TIMESTAMP) ? 16u : 6u};
        t->flags = RC_SEM_NULLABILITY_KNOWN;
        return 0;
    // This matches the INTEGER(4) given to CONVERT's type argument in TypeScalarFn.
    case RC_N_ConvertType: *t = rcSemTypeInfo{SQL_INTEGER, 4}; return 0;
    // Walks the condition and types the first two expressions as the two branches. Example:
    // INTEGER(4) and DOUBLE(8) give DOUBLE(8). CHAR(10) and VARCHAR(30) give kVarchar(30).
    case RC_N_IFCondExpr: {
        rcSemTypeInfo a, b;
        int seen = 0;
        for (rcParseNode *x = c->child; x != nullptr; x = x->next) {
            if (x->id == RC_N_SearchCond && Walk(x, scope) != 0)
                return -1;
            if (x->id != RC_N_Expression)
                continue;
            if (TypeExpr(x, scope) != 0)
                return -1;
            (seen++ == 0 ? a : b) = *rcSemTypeOf(x);
        }
        if (a.sqlType == RC_SEM_UNTYPED || b.sqlType == RC_SEM_UNTYPED)
            return Fail(RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
        if (!rcSemTypesCompatible(a.sqlType, b.sqlType))
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        *t = a;
        if (b.sqlType != a.sqlType && rcSemIsNumeric(a.sqlType))
            *t = rcSemTypeInfo{SQL_DOUBLE, 8};
        else if (b.sqlType != a.sqlType && rcSqlIsCharacter(a.sqlType))
            t->sqlType = kVarchar;
        // The longer branch sets the length, and the result is always marked nullable.
        t->length = std::max(a.length, b.length);
        t->flags = RC_SEM_NULLABLE | RC_SEM_NULLABILITY_KNOWN;
        return 0;
    }
    default: return Fail(RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
    }
}

// Accepts an unsigned integer literal of at most 9 characters. For example, "123456789" is
// accepted and "1234567890" is not.
bool Checker::IsIntegerLiteral(const rcParseNode *expr)
{
    const char *text = IntegerLiteralText(expr);
    return text != nullptr && std::strlen(text) < 10;
}

// Follows the path Expression, Primary, Literal, NumericLiteral, ExactNumLit, then an
// unsigned-integer token. Any other shape, including a signed literal, gives null.
const char *Checker::IntegerLiteralText(const rcParseNode *expr)
{
    const rcParseNode *lit = BareChild(const_cast<rcParseNode *>(expr));
    const rcParseNode *num = lit != nullptr && lit->id == RC_N_Literal ? lit->child : nullptr;
    const rcParseNode *exact =
        num != nullptr && num->id == RC_N_NumericLiteral ? num->child : nullptr;
    return exact != nullptr && exact->id == RC_N_ExactNumLit && exact->child != nullptr &&
                   exact->child->id == RC_T_USINT_LIT
               ? exact->child->text
               : nullptr;
}

// These are the types accepted as a day count beside a date. BIGINT is not among them.
bool Checker::IsSmallInt(int16_t t)
{
    return t == SQL_INTEGER || t == SQL_SMALLINT || t == kTinyintUnsigned;
}

// Decides the operator's result type from both operand types. Binary, BIT and TIME operands are
// refused everywhere. Text plus text concatenates: for example, VARCHAR(200) + CHAR(100) gives
// length 300, which becomes kLongvarchar.
int Checker::Arithmetic(const rcSemTypeInfo &l, int op, const rcSemTypeInfo &r, rcSemTypeInfo *t)
{
    bool nullable = ((l.flags | r.flags) & RC_SEM_NULLABLE) != 0;
    int16_t a = l.sqlType, b = r.sqlType;
    if (rcSqlIsBinary(a) || rcSqlIsBinary(b) || a == SQL_BIT || b == SQL_BIT || a == SQL_TIME ||
        b == SQL_TIME)
        return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
    if (IsDateLike(a)) {
        if ((op == '+' || op == '-') && IsSmallInt(b)) {
            *t = rcSemTypeInfo{a, l.length};
        } else if (op == '-' && (IsDateLike(b) || rcSqlIsCharacter(b))) {
            *t = rcSemTypeInfo{SQL_DOUBLE, 8};
        } else {
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        }
    } else if (rcSemIsNumeric(a) && IsDateLike(b)) {
        // A number added to a date must be a small integer, REAL or the exact type, and only "+"
        // is allowed. The result keeps the date's type and length.
        if (op != '+' || !(IsSmallInt(a) || a == SQL_REAL || a == RC_SQL_DECIMAL38))
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        *t = rcSemTypeInfo{b, r.length};
    } else if (rcSemIsNumeric(a) && rcSemIsNumeric(b)) {
        // Any exact operand makes the result the 38-digit exact type. Otherwise the result is
        // DOUBLE.
        bool exact = a == RC_SQL_DECIMAL38 || b == RC_SQL_DECIMAL38 || a == SQL_DECIMAL ||
                     b == SQL_DECIMAL || a == SQL_NUMERIC || b == SQL_NUMERIC;
        *t = exact ? rcSemTypeInfo{RC_SQL_DECIMAL38, 38, 74, 37} : rcSemTypeInfo{SQL_DOUBLE, 8};
    } else if (rcSqlIsCharacter(a) && rcSqlIsCharacter(b)) {
        if (op != '+')
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
        if (l.collation != r.collation)
            return Fail(RC_ENG_COLLATE_SEQUENCE_MISMATCH);
        // The summed length is capped at the long length. The left operand's type and collation
        // are kept.
        uint32_t len = std::min<uint32_t>(l.length + r.length, RC_SEM_LONG_LENGTH);
        *t = rcSemTypeInfo{a, len};
        t->collation = l.collation;
        if (a != kLongvarchar && len > 254)
            t->sqlType = kLongvarchar;
    } else if (rcSqlIsCharacter(a) && op == '-' && IsDateLike(b)) {
        *t = rcSemTypeInfo{SQL_INTEGER, 4};
    } else {
        return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
    }
    t->flags = RC_SEM_NULLABILITY_KNOWN | (nullable ? uint32_t{RC_SEM_NULLABLE} : 0u);
    return 0;
}

// Types one of three shapes: a primary, a signed expression, or a binary operation. It stores the
// result on the node, where rcSemTypeOf reads it for the parent.
int Checker::TypeExpr(rcParseNode *e, const Scope *scope)
{
    rcParseNode *c = e->child;
    rcSemTypeInfo t;
    if (c == nullptr)
        return Fail(RC_MSG_SYNTAX_ERROR);
    if (c->id == RC_N_Primary) {
        if (TypePrimary(c, scope, &t) != 0)
            return -1;
    } else if ((c->id == '-' || c->id == '+') && c->next != nullptr &&
               c->next->id == RC_N_Expression) {
        if (TypeExpr(c->next, scope) != 0)
            return -1;
        t = *rcSemTypeOf(c->next);
        t.flags &= ~RC_SEM_PLAIN_COLUMN;
        // A sign applied to a parameter leaves it untyped, so the surrounding context can still
        // give it a type.
        if (t.sqlType != RC_SEM_UNTYPED && !rcSemIsNumeric(t.sqlType))
            return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
    } else if (c->id == RC_N_Expression && c->next != nullptr && c->next->next != nullptr) {
        rcParseNode *right = c->next->next;
        int op = c->next->id;
        if (TypeExpr(c, scope) != 0 || TypeExpr(right, scope) != 0)
            return -1;
        const rcSemTypeInfo *l = rcSemTypeOf(c), *r = rcSemTypeOf(right);
        bool lp = l->sqlType == RC_SEM_UNTYPED, rp = r->sqlType == RC_SEM_UNTYPED;
        // Example: "? + ?" leaves neither parameter a type to borrow.
        if (lp && rp)
            return Fail(RC_MSG_INVALID_VARIABLE_PARAMETER);
        if (lp || rp) {
            const rcSemTypeInfo *other = lp ? r : l;
            rcSemTypeInfo pt = *other;
            // Example: "hire_date + ?" types the parameter INTEGER(4), a day count. "price * ?"
            // gives the parameter price's type.
            if (IsDateLike(other->sqlType) && (op == '+' || op == '-'))
                pt = rcSemTypeInfo{SQL_INTEGER, 4};
            TypeParam(lp ? c : right, pt);
            l = rcSemTypeOf(c);
            r = rcSemTypeOf(right);
        }
        // A whole-number literal added to or taken from a date counts days.
        if (IsDateLike(l->sqlType) && IsIntegerLiteral(right))
            r = Attach(right, rcSemTypeInfo{SQL_INTEGER, 4, 0, 0, RC_SEM_NULLABILITY_KNOWN});
        if (IsDateLike(r->sqlType) && IsIntegerLiteral(c))
            l = Attach(c, rcSemTypeInfo{SQL_INTEGER, 4, 0, 0, RC_SEM_NULLABILITY_KNOWN});
        if (Arithmetic(*l, op, *r, &t) != 0)
            return -1;
        // A DATE, TIME, TIMESTAMP or DECIMAL38 operand against a character
        // operand: the character side is read as that type, so it must be
        // a literal, not a character column.
        int16_t work = 0;
        // When both sides qualify, the right side's type wins.
        for (const rcSemTypeInfo *side : {l, r}) {
            int16_t s = side->sqlType;
            if (s == SQL_DATE || s == SQL_TIME || s == SQL_TIMESTAMP || s == RC_SQL_DECIMAL38)
                work = s;
        }
        if (work != 0 && (rcSqlIsCharacter(l->sqlType) || rcSqlIsCharacter(r->sqlType))) {
            const rcSemTypeInfo *ch = rcSqlIsCharacter(l->sqlType) ? l : r;
            // The plain-column flag survives only on a bare column, because parentheses and signs
            // clear it. So a column is refused here while a literal passes.
            if ((ch->flags & RC_SEM_PLAIN_COLUMN) != 0)
                return Fail(RC_ENG_INCOMPATIBLE_TYPES_EXPRESSION);
            t.workType = work;
        }
    } else {
        return Fail(RC_MSG_SYNTAX_ERROR);
    }
    e->sem = New(t);
    return 0;
}

} // namespace fechk
