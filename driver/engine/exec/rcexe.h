// Execution of a query plan: the plan's nodes run as pull iterators, and
// the statement fetches result rows from the root.
//
// Interface and legal order (after rcPlnBuild succeeded, rcpln.h):
//   rcExeOpenQuery(stmt)        opens every node (temporary tables are filled
//                               and sorted here); 0, or -1 after posting.
//                               Opening an open query closes it first.
//   rcExeReadAhead(stmt)        after the open of a result the application
//                               will fetch: the request of the first read
//                               goes out now, to be taken by the first fetch
//                               (a hint: nothing else changes)
//   rcExeFetch(stmt)            0 a row is current, 1 the same with a warning
//                               posted, 100 no more rows, -1 error posted
//   rcExeGetColumn(stmt, k ...) any number of times per current row, k from 0
//   rcExeCloseQuery(stmt)       frees the temporary tables; the query may be
//                               opened again (the plan stays)
//   rcExeFreeRunState(stmt)     closes an open query and frees what the
//                               executor keeps on the plan's nodes (hash
//                               tables, kept subquery rows); then
//                               rcPlnStmtFree frees the plan
//
// The plan's nodes and their routines: rcexeiter.h.
#pragma once

#include <cstdint>

#include "driver/engine/exec/rcexeiter.h"

int16_t rcExeOpenQuery(rcPlnStmt *stmt);
void rcExeReadAhead(rcPlnStmt *stmt);
int16_t rcExeFetch(rcPlnStmt *stmt);
// The current row's value of result column k converted to wantedType (an
// SQL type or a C type), as rcExpEvaluate gives it: 0, 1 cut, -1 error. A
// result read from a finished table (rcexeresult.h) reads the same way: its
// columns' sources are the table's current row.
int16_t rcExeGetColumn(rcPlnStmt *stmt, uint16_t column, int16_t wantedType, void *buffer,
                       int32_t bufferLength, int32_t *outLength, uint32_t pieceOffset,
                       bool *isNull);
// How a value of result column k leaves the conversion on its way to the
// application, chosen once for a reader (rcExeChooseFinish): a lone long
// column wanted as text or bytes is read in pieces straight from its source
// (rcExpLongColumn); a plain table
// column stored as fixed CHAR (wanted as text) or BINARY (wanted as bytes)
// is padded to its stored length by the one padding rule (rcFmtPadFixed,
// whole values and pieces alike); a plain DECIMAL38 column's text, read
// whole, is padded to its scale while the driver-wide decimal-text option
// (1010) is on. rcExeReadColumn reads as rcExeGetColumn with the finish
// given; rcExeGetColumn chooses it at every call.
struct rcEvlColumnRef;
struct rcExeFinish {
    const rcEvlColumnRef *longColumn = nullptr; // read in pieces
    int16_t padType = 0;                        // SQL_CHAR, SQL_BINARY, or 0: no padding
    uint32_t padLength = 0;
    int16_t decimalScale = -1; // -1: no decimal text
    bool any() const { return longColumn != nullptr || padType != 0 || decimalScale >= 0; }
};
rcExeFinish rcExeChooseFinish(const rcPlnStmt *stmt, uint16_t column, int16_t wantedType);
int16_t rcExeReadColumn(rcPlnStmt *stmt, const rcExeFinish &finish, uint16_t column,
                        int16_t wantedType, void *buffer, int32_t bufferLength,
                        int32_t *outLength, uint32_t pieceOffset, bool *isNull);
void rcExeCloseQuery(rcPlnStmt *stmt);
void rcExeFreeRunState(rcPlnStmt *stmt);
