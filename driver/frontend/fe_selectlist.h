// Select list and result columns of a query.
//
// Order during preparation: rcSelExpandStars (after the tables are open,
// before typing: "*" and "t.*" become one item per column, each item's
// ColName pointing at its column), rcSelCheckParams (no parameter in a
// select list), the semantic checks type every item, rcSelCheckGrouping
// checks a grouped list against its GROUP BY, then rcSelBuildColumns
// makes the result-column list: name (alias, column name or EXPR_n), origin
// table, SQL type and its attributes from the data source's type catalog.
#pragma once

#include <vector>

#include "driver/frontend/fe_prepared.h"

int rcSelExpandStars(rcPrepared *prep, rcErrorQueue *errors);
int rcSelCheckParams(rcParseNode *root, rcErrorQueue *errors);
// A grouped query block's select list, stars expanded and columns resolved:
// every column outside a set function must be one of the GROUP BY's, else
// 5124 with the text 1519 naming it "in SELECT LIST". A list with set
// functions and no GROUP BY is one group: it may hold no such column.
int rcSelCheckGrouping(rcPrepared *prep, rcErrorQueue *errors);
int rcSelBuildColumns(rcPrepared *prep, rcErrorQueue *errors);
// A UNION: every branch gives as many columns as the first, of the same SQL
// types (11483), none LONGVARBINARY; character result columns take the
// widest branch's length.
int rcSelCheckUnion(rcPrepared *prep, rcErrorQueue *errors);
// The bare column references of n and the nodes after it, with their
// subtrees: outside set functions, CONVERT targets and subqueries.
void rcSelBareColumns(rcParseNode *n, std::vector<rcParseNode *> *out);
// Whether a set function lies in the chain from n (not inside a subquery).
bool rcSelHasSetFunction(const rcParseNode *n);
