// The rules the semantic checks share (see fe_rules.h).
#include "driver/frontend/fe_rules.h"

#include <sql.h>
#include <sqlext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstrings.h"
#include "platform/strings.h"

// Only these ODBC and engine numeric types count as numeric. Every other type answers false,
// including SQL_BIT, which rcSemCheckCompare handles separately.
bool rcSemIsNumeric(int16_t t)
{
    switch (t) {
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case RC_SQL_SCALED64:
    case RC_SQL_DECIMAL38:
    case RC_SQL_ENGINE_TINYINT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return true;
    default: return false;
    }
}

bool rcSemTypesCompatible(int16_t a, int16_t b)
{
    // Binary is tested before the equality check, so a binary type is never compatible with
    // anything, not even with itself.
    if (rcSqlIsBinary(a) || rcSqlIsBinary(b))
        return false;
    if (a == b || (rcSemIsNumeric(a) && rcSemIsNumeric(b)) ||
        (rcSqlIsCharacter(a) && rcSqlIsCharacter(b)))
        return true;
    // Across classes, only CHAR or VARCHAR against a member of the dateLike set passes, in either
    // order. For example, VARCHAR with SQL_DATE passes, but LONGVARCHAR with SQL_DATE fails.
    auto charLike = [](int16_t t) { return t == SQL_CHAR || t == SQL_VARCHAR; };
    auto dateLike = [](int16_t t) {
        return t == SQL_DATE || t == SQL_TIME || t == SQL_TIMESTAMP || t == RC_SQL_DECIMAL38;
    };
    return (charLike(a) && dateLike(b)) || (dateLike(a) && charLike(b));
}

uint32_t rcSemCheckCompare(rcSemTypeInfo *l, rcSemTypeInfo *r, const char *op)
{
    // Binary is checked first so it gets its own message instead of the general incompatible-types
    // one.
    if (rcSqlIsBinary(l->sqlType) || rcSqlIsBinary(r->sqlType))
        return RC_ENG_CANNOT_COMPARE_BINARY_DATA_TYPE;
    if (!rcSemTypesCompatible(l->sqlType, r->sqlType)) {
        bool eq =
            std::strcmp(op, "=") == 0 || std::strcmp(op, "<>") == 0 || std::strcmp(op, "IN") == 0;
        bool bitNum = (l->sqlType == SQL_BIT && rcSemIsNumeric(r->sqlType)) ||
                      (r->sqlType == SQL_BIT && rcSemIsNumeric(l->sqlType));
        bool dateTs = (l->sqlType == SQL_DATE && r->sqlType == SQL_TIMESTAMP) ||
                      (l->sqlType == SQL_TIMESTAMP && r->sqlType == SQL_DATE);
        // Two exceptions pass here. BIT against a numeric type passes only under "=", "<>" or
        // "IN", so BIT < INTEGER is refused. DATE against TIMESTAMP passes under any operator.
        if (!(bitNum && eq) && !dateTs)
            return RC_ENG_INCOMPATIBLE_TYPES_PREDICATE;
    }
    // Changes the caller's type info: only the CHAR side becomes VARCHAR when the other side is
    // LONGVARCHAR.
    if (l->sqlType == SQL_LONGVARCHAR && r->sqlType == SQL_CHAR)
        r->sqlType = SQL_VARCHAR;
    else if (r->sqlType == SQL_LONGVARCHAR && l->sqlType == SQL_CHAR)
        l->sqlType = SQL_VARCHAR;
    return 0;
}

bool rcSemIsReservedName(const char *name)
{
    static const char *const kNames[] = {"con",  "nul",  "prn",  "com1", "com2",
                                         "com3", "com4", "LPT1", "LPT2", "LPT3"};
    // The comparison ignores case, so "CON", "Nul" and "lpt1" all match.
    for (const char *n : kNames)
        if (PlatAsciiCaseCompare(n, name) == 0)
            return true;
    return false;
}

int rcFePostText(rcErrorQueue *errors, uint32_t msgId, uint32_t textId, const char *arg)
{
    const char *format = rcResFind(textId);
    std::string text;
    // When the resource text is missing, arg alone is posted, or an empty text when there is no
    // arg.
    if (format == nullptr) {
        text = arg != nullptr ? arg : "";
    } else if (arg == nullptr) {
        text = format;
    } else {
        // The first snprintf only measures. The second writes into the resized string, and its
        // size+1 covers the terminator. A negative n, which means a format error, leaves the text
        // empty.
        int n = std::snprintf(nullptr, 0, format, arg);
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::snprintf(text.data(), text.size() + 1, format, arg);
    }
    rcErrPost(errors, msgId, nullptr, 0, text.c_str());
    // Always -1, so callers can return the call directly.
    return -1;
}
