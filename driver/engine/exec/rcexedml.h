// Execution of data changes: INSERT (one row of values, or the rows of a
// query), searched UPDATE and searched DELETE.
//
// Interface and legal order (after rcPlnBuild planned the statement's tree,
// rcpln.h; the planner plans the row source of UPDATE and DELETE and the
// query of INSERT ... SELECT):
//   rcExeDmlPrepare(stmt, root, &dml)   once per plan: target table, target
//                                       columns and the value programs
//   rcExeDmlRun(stmt, dml, &result)     any number of times (new parameter
//                                       values each time); opens and closes
//                                       the plan itself
//   rcExeDmlFree(dml)                   when the statement is reset (the
//                                       release of rcStmt::dataChange)
//
// Each row is written by TamInitUpdate (0 a new record, 2 the current one),
// TamSetColumn per target column and TamUpdateRecord; a deletion by
// TamDeleteRecord on the row the plan stands on. A value is evaluated as a
// typed value and converted to the column's type into one work buffer that
// grows to the longest value (no allocation per row once it has).
//
// Each row to change or delete is locked and read again first, and the
// statement's conditions are tested on that read (a row that no longer
// meets them, or is gone, is left alone). An UPDATE that changes every row
// its cursor gives says so to the data module around its row loop
// (TamChangeLog kDrmLogInOrder, kDrmLogInOrderEnd), which then locks and
// reads each next row with the change of the one before; any other UPDATE
// or DELETE that changes rows as its cursor gives them (kDrmLogInOrderSome)
// lets the data module hold each change back until the lock of the next
// row changed, with which it leaves. Under auto-commit (the statement's own
// transaction holds every changed record to its end) an UPDATE or DELETE of
// one table over a scan, without subqueries, lets the data module answer
// each row's lock from the window the row was read from and send the
// changes of many rows together (kDrmLogBatch): per row a hold, a read
// under it and the change, in one send; when a row was not read as its
// window held it (another connection changed, held or deleted it), or a row
// fails on the window's values, the run asks to be made again without the
// batch (RC_EXE_DML_AGAIN), its transaction rolled back by the caller first:
// each row then locked, read again and checked. A DELETE whose WHERE the data
// module took whole deletes its rows with the server's delete of the
// selected records instead, in one request (TamDeleteSelection). The first
// row that fails ends the statement, which fails as a whole: with `undo`
// (inside a transaction, where the changed records stay locked) an UPDATE
// logs its changes and puts them back (TamChangeLog), an INSERT of a
// query's rows logs the records it adds and deletes them again, and a
// DELETE row by row, whose rows cannot be put back, first locks and checks
// every row (keeping its bookmark) and deletes them in a second pass, so
// that a row another connection holds fails it before anything is deleted;
// a statement that runs in a transaction of its own leaves that to the
// transaction's rollback. An UPDATE whose row source reads through an index
// whose key it changes first collects the bookmarks of every row to change
// and then changes them, so no row is met twice; a row source that reads a
// server selection meets each record once as it is (a selection never gains
// records).
#pragma once

#include <cstdint>

#include "driver/engine/plan/rcpln.h"

struct rcExeDml;

// What an execution did: rows written, changed or deleted; rows of UPDATE or
// DELETE that failed (their errors are posted).
struct rcExeDmlResult {
    uint32_t rows = 0;
    uint32_t failedRows = 0;
    uint32_t undone = 0; // rows changed and then put back after a failure
};

// 0, or -1 after posting (unknown or duplicate column, value count).
int16_t rcExeDmlPrepare(rcPlnStmt *stmt, const rcParseNode *root, rcExeDml **out);
// 0 done; 1 done with warnings queued; -1 error (nothing more is done; rows
// already written and not put back stay written and are counted in
// result->rows). `undo`: put an UPDATE's changed rows back when it fails.
// `together`: the statement runs inside a transaction (a manual one, or one
// of its own): the new rows of INSERT ... SELECT are sent to the server
// together, up to 1,024 at a time, where the data module can hold them;
// a failure ends as sending them one by one would have ended.
// RC_EXE_DML_AGAIN (only with `together` and not `undo`: a statement in a
// transaction of its own): the rows changed together may rest on values
// another connection changed; nothing is counted, the caller drops the
// diagnostics queued, rolls the transaction back and runs the statement
// again in a new one, with `together` false (its rows one by one).
inline constexpr int16_t RC_EXE_DML_AGAIN = 2;
int16_t rcExeDmlRun(rcPlnStmt *stmt, rcExeDml *dml, rcExeDmlResult *result, bool undo = false,
                    bool together = false);
void rcExeDmlFree(rcExeDml *dml);
// True for INSERT ... SELECT (rows from a query), false for an INSERT of one
// row of values, UPDATE and DELETE.
bool rcExeDmlFromQuery(const rcExeDml *dml);

// The rows of a parameter array of an INSERT of values, sent together:
//   rcExeDmlHoldStart(stmt, dml)    0 when the target table's data module
//                                   holds new records (else -1, nothing
//                                   posted: each row runs alone)
//   rcExeDmlHoldRow(stmt, dml)      per row, with the row's parameter values:
//                                   the values evaluated and converted and the
//                                   record made and held, nothing sent; 0,
//                                   1 with warnings posted, -1 posted (the row
//                                   is not held)
//   rcExeDmlSendHeld(stmt, dml, &n, &code)
//                                   the held rows sent together: 0 all are in
//                                   the table; -1 the server refused row n
//                                   (counted from 0 among those held) with
//                                   `code`, nothing posted: the rows before it
//                                   are in the table, it and the rows after it
//                                   are not (the data module deletes again
//                                   what the server made after it, which only
//                                   an open transaction hides from others)
//   rcExeDmlPostRefused(stmt, code) posts the refused row's error
//   rcExeDmlHoldEnd(stmt, dml)      back to sending each row alone
// True for an INSERT of one row of values.
bool rcExeDmlInsertsValues(const rcExeDml *dml);
int16_t rcExeDmlHoldStart(rcPlnStmt *stmt, rcExeDml *dml);
int16_t rcExeDmlHoldRow(rcPlnStmt *stmt, rcExeDml *dml);
int16_t rcExeDmlSendHeld(rcPlnStmt *stmt, rcExeDml *dml, uint32_t *created, int32_t *code);
void rcExeDmlPostRefused(rcPlnStmt *stmt, int32_t code);
void rcExeDmlHoldEnd(rcPlnStmt *stmt, rcExeDml *dml);

// True for the data-module codes after which no further row is tried: the
// connection or the server's transaction is gone.
bool rcExeDmlFatal(int32_t code);
