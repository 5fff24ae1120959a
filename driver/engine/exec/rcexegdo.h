// Direct column retrieval: a result column of a plain query, bound or read
// with SQLGetData, read straight from the data-module cursor into the
// application's buffer.
//
// Interface (after rcExeFetch gave a row):
//   rcGdoReadBound(stmt, k, cType, buffer, bufferLength, length)
//     RC_GDO_NOT_DIRECT: the column does not qualify (or this value does
//     not fit the direct read); the caller converts it as usual.
//     0 read; 1 read and cut (01004 posted); -1 error posted.
//   rcGdoFree(stmt)   when the plan is freed (rcExeDeletePlanner)
//
// A result column qualifies when NoGetDataOpt is off, it is a column as it
// stands (no expression around it), its source (bound by the plan node
// that produces the rows it reads, expr/rcevlsrc.h) is a cursor's column or
// a hash join's table of built rows, and the row is not an outer join's
// NULL row. A cursor's column is read when the C type is CHAR, LONG, SHORT,
// FLOAT or DOUBLE and equals the column's SQL type (or CHAR for VARCHAR),
// or a number is read as text into a buffer that holds any number's text; a
// built row's column only as CHAR. The buffer holds the column's length
// (one more for CHAR). So the direct read reads what the evaluator would
// read, from the same row. Text the translation library converts is never
// read directly; a character value never gets a terminator past the
// buffer, and one that does not fit is cut with 01004 (read from a join's
// table, or with SQLGetData, it goes the usual road instead).
#pragma once

#include <cstdint>
#include <sql.h>
#include <sqlext.h>

#include "driver/engine/plan/rcpln.h"

constexpr int16_t RC_GDO_NOT_DIRECT = -2;
// NoGetDataOpt: no direct column retrieval.
constexpr uint32_t RC_GDO_OPT_NOGETDATAOPT = 0x80000;

// maxLength: the statement's SQL_MAX_LENGTH (0 none); a column longer than
// it is not read directly. whole (SQLGetData, whose cut values go on in
// pieces): a value that does not fit is left to the caller's conversion
// (RC_GDO_NOT_DIRECT, nothing posted) instead of being cut.
int16_t rcGdoReadBound(rcPlnStmt *stmt, uint16_t column, int16_t cType, void *buffer,
                       int64_t bufferLength, SQLLEN *length, uint32_t maxLength,
                       bool whole = false);
void rcGdoFree(rcPlnStmt *stmt);
