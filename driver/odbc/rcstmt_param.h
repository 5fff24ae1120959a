// Parameters of a statement handle: the rows of values an execution hands
// the engine, from the application's bindings (rcParamBinding,
// rcstmt_handle.h).
//
// Legal order on a handle:
//   SQLBindParameter / SQLSetParam (any time; rebinding replaces the record)
//   SQLParamOptions(crow, pirow)     optional: crow rows of values
//   SQLExecute / SQLExecDirect       -> rcStmtExecuteParams (rcstmt_exec.h):
//       for each row rcStmtParamCheckRow, rcStmtParamPrepareRow (a parameter
//       bound with SQL_DATA_AT_EXEC or SQL_LEN_DATA_AT_EXEC(n) stops the
//       execution with SQL_NEED_DATA), rcStmtParamSendRow, then the row runs
//   SQLParamData                     names the next such parameter (its
//                                    rgbValue as token, SQL_NEED_DATA) or,
//                                    after the last one, runs the row and
//                                    goes on with the next rows
//   SQLPutData (after each SQLParamData that asked for data) appends a piece
//   SQLCancel                        ends the dialogue (rcStmtParamCancel)
//   SQLFreeStmt(SQL_RESET_PARAMS)    forgets the bindings; SQL_DROP frees them
//
// Pieces are collected in a buffer of the binding (any length, up to the
// limit of the parameter's type); the value reaches the engine only when
// the row runs, so a cancelled dialogue leaves nothing behind. An INSERT's
// long value for a column of its type goes to the engine's parameter
// descriptor piece by piece instead (rcStmtParamEngineTakes), limited by
// the column rather than by the parameter's stated length; it too is
// written only when the row runs.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/odbc/rcstmt_handle.h"

struct rcConn;
struct rcTypeEntry;

// Longest total of SQLPutData pieces for one parameter.
constexpr int64_t kRcPutDataMax = 2000000000;

// The C type the engine is given for a binding: UTF-16 arrives as text.
inline int16_t rcParamEngineCType(const rcParamBinding &b)
{
    return b.cType == SQL_C_WCHAR ? int16_t{SQL_C_CHAR} : b.cType;
}
// True when the binding's text reaches the engine converted (UTF-16, or
// through the connection's translation library).
bool rcParamTranslated(const rcConn *conn, const rcParamBinding &b);
bool rcParamTranslatedTypes(const rcConn *conn, int16_t cType, int16_t sqlType);

// The rows of an execution (st->row is the current one; count the
// statement's markers). The engine's type check of every bound parameter:
// 0, or -1 posted.
int16_t rcStmtParamCheckRow(rcStmtHandle *s, rcParamState *st, uint16_t count);
// Checks the row's bindings and works out their lengths: -1 after posting,
// 99 when a parameter's value comes at execution, else 0.
int16_t rcStmtParamPrepareRow(rcStmtHandle *s, rcParamState *st, uint16_t count);
// Hands every bound value of the row to the engine: 0, 1 (a value was cut),
// -1 posted.
int16_t rcStmtParamSendRow(rcStmtHandle *s, rcParamState *st, uint16_t count);

// SQLParamData names parameter index (a binding whose value comes at
// execution): true when the engine takes its pieces itself (an INSERT's long
// text or binary value for a column of that type, rcExeNextDataParam), which
// marks the binding RC_PARAM_ENGINE; its value then never passes through the
// binding. Text through the translation library goes there too, each piece
// translated as it comes (rcStmtParamPutTranslated); UTF-16 text is
// collected by the binding and converted whole.
bool rcStmtParamEngineTakes(rcStmtHandle *s, rcParamState *st, uint32_t index);
// A piece of text through the translation library for the engine's
// descriptor of parameter index: the whole characters of the bytes held
// back and the piece are translated once and appended; the first bytes of
// a character the piece ends inside are held back for the next piece. With
// finish the held bytes go too (SQLParamData moving on), the piece being
// empty. 0, or -1 posted (a refused piece leaves the value as it was).
int16_t rcStmtParamPutTranslated(rcStmtHandle *s, rcParamBinding &b, uint16_t index,
                                 const char *piece, int64_t length, bool finish);

// The rows of a parameter array of an INSERT of values from st->row on, sent
// together a batch at a time (each row checked, converted and made into its
// record before anything of its batch goes out) inside the transaction that
// hides them from other connections until they are settled: a manual one,
// or under auto-commit one per batch, committed at its end. The execution
// ends as running the rows one by one would: at the first row that fails
// (pirow names it; the rows before it stay done; it and the rows after it
// leave nothing in the table, the data module deleting what the server made
// after a refused row), and a row whose value comes at execution stops it
// there. 0 every row ran; -1 a row failed (posted, st->row is it); 99 the
// row st->row waits for data (st->dataState set); 1 the rows from st->row
// run one by one instead (not such a statement, no transaction to hide
// them, or a data module that sends each record alone).
int rcStmtParamRunTogether(rcStmtHandle *s, rcParamState *st, uint16_t count, uint32_t rows);

// SQL_RESET_PARAMS: every binding is forgotten.
void rcStmtParamReset(rcStmtHandle *s);
// SQLCancel: ends a data-at-execution dialogue.
void rcStmtParamCancel(rcStmtHandle *s);
// True while SQLExecute waits for data at execution.
bool rcStmtParamNeedsData(const rcStmtHandle *s);
// The handle's state, made on first use; null after posting 5136.
rcParamState *rcStmtParamState(rcStmtHandle *s);
// The type-catalog entry a binding of the SQL type and precision stands
// for: the type's own, or for a longer text or binary value the long type
// of its family; null when no type holds that precision.
const rcTypeEntry *rcStmtParamEntry(rcConn *conn, int16_t sqlType, uint64_t precision);
// The SQL type a binding of sqlType is kept as: a Unicode text type is its
// character type (the engine's text is Windows-1252 either way), and a text
// or binary type that the data source's type catalog lacks is the long type
// of its family (clients bind bytes as SQL_VARBINARY, which the server has
// not; its pictures are LONGVARBINARY).
int16_t rcStmtParamSqlType(const rcConn *conn, int16_t sqlType);
// True for SQL_BIGINT when the type catalog has no entry of it: the engine
// takes the value as a 64-bit integer all the same.
bool rcStmtParamEngineBigInt(const rcConn *conn, int16_t sqlType);
// The most bytes a text or binary value of the SQL type takes: the
// precision of the long type of its family; 0 when the catalog has none.
uint64_t rcStmtParamCapacity(rcConn *conn, int16_t sqlType);
// Posts 5166 for a value longer than its parameter takes; -1.
int16_t rcStmtParamTooLong(rcStmtHandle *s, uint32_t number);
