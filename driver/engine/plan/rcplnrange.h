// Ranges: the bounds that a table's conjuncts put on its columns, the
// material of its index ranges (rcplnkey.h builds the range of the index
// rcplnchoose.h chooses from them).
//
// Interface: rcRngBounds(stmt, cond, table, outer, &bounds) per conjunct
// that filters the table (an OR group is read through rcRngOrTerms instead);
// rcRngSimplePredicate for the row estimates.
//
// Usable predicates. A conjunct that filters a table may bound a key column
// of one of its indexes:
//   - a comparison =, >=, >, <=, < of the column with a value that reads no
//     column of the table (a literal, a parameter, an expression over them,
//     or, for the inner table of a nested loop or a correlated subquery,
//     columns of the outer row); NOT before a comparison negates it (NOT
//     a >= 5 is a < 5, NOT a <> 5 is a = 5; NOT a = 5 bounds nothing);
//   - a comparison of the column with an uncorrelated subquery of one row
//     (col > (SELECT AVG(x) FROM t)): read once per execution, its value
//     is known when the table is first read, as a parameter's is at the
//     open (rcRngValueSubquery);
//   - BETWEEN (not negated), IN with a list of values (the first key column
//     only, not negated);
//   - LIKE with a literal pattern that does not start with a wildcard (no
//     ESCAPE clause; the backslash escapes the next character): the text
//     before the first wildcard, escapes undone, is the key prefix;
//   - IS NULL, and IS NOT NULL (or NOT IS NULL) where the data module seeks
//     an index's first and last keys and the column is nullable, on columns
//     whose NULLs lie first in the index (rcPlnSeekableType).
// The server orders text its own way: a text column takes equality and LIKE
// only, and no key of blanks alone (a literal of blanks, a LIKE prefix of
// blanks): the server's index holds the texts of blanks as the empty text,
// that is as NULL. A descending or not-orderable first key takes equalities only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/engine/plan/rcpln.h"

// The comparison a bound makes (rcRngBound::op, form).
enum : uint8_t { RNG_EQ, RNG_GT, RNG_GE, RNG_LT, RNG_LE, RNG_LIKE, RNG_IN, RNG_NULL, RNG_NOTNULL };

// One bound a conjunct puts on a column.
struct rcRngBound {
    const rcTblColumn *column = nullptr;
    uint8_t op = RNG_EQ;
    const rcParseNode *value = nullptr;      // comparisons
    std::vector<const rcParseNode *> values; // IN
    std::string prefix;                      // LIKE: the key, escapes undone
    std::string pattern;                     // LIKE: the pattern's fixed part as written
    bool readsOuter = false;
    bool literal = false; // the value is a constant (bounds merge by it)
    // The value is this subquery's (value: the ExprOrSubQuery holding it).
    PlanNode *subquery = nullptr;
    uint8_t form = 0; // the predicate: RNG_EQ.. for a comparison, else RNG_IN, RNG_LIKE, RNG_NULL
};

// The bounds one conjunct puts on the table's columns: a comparison,
// BETWEEN, IN, LIKE or NULL predicate (under NOTs and parentheses) of a
// column of table with a value that reads no column of it (or, with outer
// tables listed, reads theirs).
void rcRngBounds(rcPlnStmt *stmt, const rcParseNode *cond, const rcTblEntry *table,
                 const std::vector<const rcTblEntry *> &outer, std::vector<rcRngBound> *out);
// The terms of an OR group, through parentheses (a condition without OR is
// its one term); false past PLN_MAX_OR_TERMS terms.
bool rcRngOrTerms(const rcParseNode *cond, std::vector<const rcParseNode *> *terms);
// A condition that is an OR group of two terms or more.
bool rcRngIsOrGroup(const rcParseNode *cond);
// The predicate of a conjunct under NOTs, BooleanPrimary wrappers and
// parentheses; none for an AND or an OR. *negated: an odd number of NOTs.
const rcParseNode *rcRngSimplePredicate(const rcParseNode *cond, bool *negated);

// The subquery of a comparison `col op (SELECT ...)` (predicate, under NOTs
// and parentheses: rcRngSimplePredicate) of a column of table, when its
// value may stand where a parameter's would, as the key of the table's
// index range and as the value of its pushed search: an uncorrelated
// subquery of one row, planned already (the filters above the table
// compiled it), of a number, date or time, compared with a column that is
// not text or binary. None otherwise (the statement keeps no reader of
// kept values, or the subquery is answered otherwise).
PlanNode *rcRngValueSubquery(rcPlnStmt *stmt, const rcParseNode *predicate,
                             const rcTblEntry *table);
// Notes on the table node that its reads compare with the subquery's value
// (PlanNode::valueSubqueries), once. 0, or -1 after posting.
int16_t rcRngUseValueSubquery(rcPlnStmt *stmt, PlanNode *table, PlanNode *subquery);
// The slot that reads the subquery's value kept by the current execution
// (through the executor's reader of kept values, rcPlnStmt::subKeyReader):
// valid once the table's first read of the open took the values. 0, or -1
// after posting.
int16_t rcRngValueSlot(rcPlnStmt *stmt, PlanNode *subquery, rcExpSlot *slot);
