// The planner's statement record beyond rcpln.h: what it gives the
// expression programs (types of checked nodes, the column records whose
// sources the plan's nodes bind, and the set-function nodes);
// its making and freeing (rcPlnStmtInit, rcPlnStmtFree) are in rcpln.h.
#pragma once

#include "driver/engine/plan/rcpln.h"

// The statement's column record of a resolved ColName, made on first use;
// none after posting (a column of no table of the plan).
rcPlnColumn *rcPlnColumnOf(rcPlnStmt *stmt, const rcParseNode *colName);
// The set-function node of a SetFunctionRef, made on first use.
PlanNode *rcPlnSetFunctionOf(rcPlnStmt *stmt, const rcParseNode *setFunctionRef);
// The value of a set function for the current row (accumulator or, once a
// temporary table above holds it, that table's column).
int16_t rcPlnSetFunctionValue(rcPlnStmt *stmt, PlanNode *node, rcExpValue *out);
// Posts 5160 (driver not capable) with the text; answers -1.
int16_t rcPlnNotCapable(rcPlnStmt *stmt, const char *text);
// Binds every column (of one block, or all with -1) back to its own row's
// source, and points the set functions back at their accumulators.
void rcPlnBindHome(rcPlnStmt *stmt, int block = -1);
