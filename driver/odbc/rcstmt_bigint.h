// The 64-bit integer C types (SQL_C_SBIGINT, SQL_C_UBIGINT): result
// columns read as them and parameters bound with them.
#pragma once

#include <sqltypes.h>

#include <cstdint>

struct rcStmtHandle;
struct rcExeFinish;

// Column k (from 0) of the current row as a 64-bit integer (cType
// SQL_C_SBIGINT or SQL_C_UBIGINT): the fraction is cut toward zero (1, 01004
// posted), a value outside the C type's range is 22003, a text that is no
// number 22005, a date, time or binary column 07006 (-1 after posting).
// 0 when delivered whole, a NULL included. The column's text is read with
// textFinish, the finish chosen once for its reader (rcExeChooseFinish of
// the column as SQL_C_CHAR).
int16_t rcStmtDeliverBigInt(rcStmtHandle *s, uint16_t k, int16_t cType,
                            const rcExeFinish &textFinish, void *value, SQLLEN *length);

bool rcStmtIsBigIntCType(int16_t cType);
// Longest text of a 64-bit integer: a sign, 20 digits and a NUL.
constexpr int kRcBigIntTextSize = 22;
// A parameter value of C type SQL_C_SBIGINT or SQL_C_UBIGINT (8 bytes at
// value) as its decimal text in text; the text's length. The engine takes
// the text and converts it to the type the statement expects, as it does a
// text bound for any numeric type (22003 when it does not fit).
int rcStmtBigIntParamText(int16_t cType, const void *value, char (&text)[kRcBigIntTextSize]);
