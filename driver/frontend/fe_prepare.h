// Preparation of a statement's text into the front end's prepared state
// (fe_prepared.h).
//
// Interface and legal order:
//   rcFeSource src (the connection's: driver/odbc/rcstmt_source.h; tests make
//       their own)
//   rcPrepared prep;
//   rcDrsPrepare(&prep, &src, errors, text, escapes) -> 0 prepared, 1 with a
//       warning queued, -1 error queued (an empty text is a syntax error);
//       escapes: ODBC escape clauses are scanned (SQL_NOSCAN off). Engine SET
//       statements never get here: the caller applies them first
//       (driver/odbc/rcset.h).
//   ... read prep.kind, prep.columns, prep.params, prep.root ...
//   rcFeReset(&prep) closes the tables and frees everything; the destructor
//   does the same, and so does every rcDrsPrepare first and on failure.
//   With prep.stmt set (the statement's engine record, kept across resets),
//   preparation merges the stored views a statement names, and prepares
//   CREATE VIEW and DROP VIEW, which rcFeExecuteView then carries out. A
//   CREATE VIEW leaves its query prepared in prep.viewQuery for the caller
//   to plan as a query (rcFeReleaseViewQuery then); a DROP VIEW of a name
//   that is no view is refused here (11403).
//
// Preparation: parse (with the parse-time passes of the checks), set the kind
// from the root, refuse a data change or definition on a read-only
// connection and check the kind against the data source's command mask, then
// for the kinds that have them the semantic checks (fe_check.h: tables
// opened, references resolved, every expression typed, parameters typed) and,
// for a query, the result columns (fe_selectlist.h); last the refusal the
// planner would make of a HAVING without GROUP BY, so that the statement
// fails at prepare rather than at its first execution. The tree and the tables
// stay until reset, for planning and execution. Views are merged right after
// the parse, so the checks see base tables only. A CREATE VIEW prepares the
// view's query text through this same preparation (nothing is executed) to
// learn the view's column names and types.
#pragma once

#include <cstdint>
#include <string>

#include "driver/frontend/fe_prepared.h"

struct rcErrorQueue;
struct rcParseNode;
struct rcStmtConn;

int16_t rcDrsPrepare(rcPrepared *prep, rcFeSource *source, rcErrorQueue *errors, const char *text,
                     bool escapes);
// Closes the tables and frees the tree and every record.
void rcFeReset(rcPrepared *prep);

// Frees a CREATE VIEW's prepared query (prep->viewQuery) and closes its
// tables; its columns stay in prep->viewColumns.
void rcFeReleaseViewQuery(rcPrepared *prep);

// Executes a prepared CREATE VIEW (stores the view) or DROP VIEW (removes
// it; a name that is no view is an error). Call under the engine lock.
// 0, or -1 with the message posted on the statement's queue.
int rcFeExecuteView(rcPrepared *prep);

// The statement kind of a parse-tree root (rcStmtKind values).
uint16_t rcFeKindOfRoot(const rcParseNode *root);

// SQLNativeSql: the text parsed, the stored views it names merged in as a
// preparation merges them (on a statement record of conn's made for the
// call; none when conn is null), and regenerated. 0, or -1 with the error
// posted on errors.
int rcDrsNativeSql(rcStmtConn *conn, const char *text, std::string *out, rcErrorQueue *errors);
