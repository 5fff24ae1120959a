// Direct column retrieval: a result column of a plain query, bound or read
// with SQLGetData, read straight from its row into the application's
// buffer.
//
// Interface:
//   rcGdoChoose(stmt, k, cType, bufferLength, maxLength)
//     once per binding and plan (the caller keeps the answer, an
//     rcGdoReader, with its binding, while rcGdoHolds): how result column k
//     goes to a buffer of that C type and length. RC_GDO_CONVERT when the
//     column does not qualify; the caller converts it (rcExeGetColumn).
//   rcGdoHolds(reader)   the reader's source still has the kind it was
//     chosen for (an opening may give a column's source another kind)
//   rcGdoRead(stmt, reader, k, cType, buffer, bufferLength, length, whole)
//     after rcExeFetch gave a row. RC_GDO_NOT_DIRECT: this value does not
//     fit the direct read; the caller converts it as usual. 0 read; 1 read
//     and cut (01004 posted); -1 error posted.
//   rcGdoNewOpening(stmt)   the plan opens (rcExeOpenQuery, a result read
//     from a finished table): at its first opening, a serial no other plan
//     had, kept while the plan stands
//   rcGdoOpenSerial(stmt)   names the plan: a reader chosen for another
//     plan is chosen again
//
// A result column qualifies when NoGetDataOpt is off, it is a column as it
// stands (no expression around it), the statement's SQL_MAX_LENGTH (if
// any) is no shorter than the column, and either
//   RC_GDO_COPY         the C type is CHAR, LONG, SHORT, FLOAT or DOUBLE
//                       and equals the column's SQL type (or CHAR for
//                       VARCHAR), in a buffer that holds the column's
//                       length (one more for CHAR), or
//   RC_GDO_NUMBER_TEXT  a number, a date or a time is read as text into a
//                       buffer that holds any number's text,
// and the column's source (bound by the plan node that produces the rows it
// reads, expr/rcevlsrc.h) is of a kind read directly: a cursor's column
// (both readers), a temporary table's row kept whole in one row column (a
// number, or a VARCHAR text that fits its declared length, checked each
// row), or a hash join's table of built rows (a text only). A source keeps
// its kind from the plan's first row to its close (a hash join's probe
// side read a block at a time is a block source for the join's whole run
// of it), so the read of the kind is chosen with the reader and a row's
// read does not look at the kind; an outer join's NULL row goes the usual
// road. So the direct read reads what the evaluator would read, from the
// same row, and finishes it by the same rules: a fixed CHAR is padded to
// its length (rcFmtPadFixed), a text kept in a table's row ends at its
// first NUL (rcSrcTextEnd). A character value never gets a terminator past
// the buffer, and one that does not fit is cut with 01004 (read from a
// join's table, or with SQLGetData, it goes the usual road instead).
#pragma once

#include <cstdint>
#include <sql.h>
#include <sqlext.h>

#include "driver/engine/plan/rcpln.h"

struct rcEvlColumnRef;

constexpr int16_t RC_GDO_NOT_DIRECT = -2;
// NoGetDataOpt: no direct column retrieval.
constexpr uint32_t RC_GDO_OPT_NOGETDATAOPT = 0x80000;

enum rcGdoHow : uint8_t {
    RC_GDO_CONVERT = 0, // the usual conversion
    RC_GDO_COPY,        // the value of the C type's own SQL type, copied
    RC_GDO_NUMBER_TEXT, // a number, a date or a time written as its text
};

// A direct reader: the column its slot reads, how, the read of the
// column's source kind (the kind it was chosen for), and the padding its
// value gets (SQL_CHAR: blanks to the column's length; 0 none).
struct rcGdoReader;
using rcGdoReadFn = int16_t (*)(rcPlnStmt *stmt, const rcGdoReader &reader, uint16_t column,
                                int16_t cType, void *buffer, int64_t bufferLength, SQLLEN *length,
                                bool whole);
struct rcGdoReader {
    const rcEvlColumnRef *ref = nullptr;
    rcGdoReadFn read = nullptr;
    uint8_t how = RC_GDO_CONVERT;
    uint8_t kind = 0; // the source kind read (rcSrcKind)
    int16_t padType = 0;
};

rcGdoReader rcGdoChoose(rcPlnStmt *stmt, uint16_t column, int16_t cType, int64_t bufferLength,
                        uint32_t maxLength);
// whole (SQLGetData, whose cut values go on in pieces): a value that does
// not fit is left to the caller's conversion (RC_GDO_NOT_DIRECT, nothing
// posted) instead of being cut.
int16_t rcGdoRead(rcPlnStmt *stmt, const rcGdoReader &reader, uint16_t column, int16_t cType,
                  void *buffer, int64_t bufferLength, SQLLEN *length, bool whole = false);
bool rcGdoHolds(const rcGdoReader &reader);
void rcGdoNewOpening(rcPlnStmt *stmt);
inline uint32_t rcGdoOpenSerial(const rcPlnStmt *stmt) { return stmt->openSerial; }
