// View expansion: every stored view named in a statement's FROM lists is
// merged into the statement's own tree, so that planning sees base tables only.
//
// The query blocks of the tree (SubSelectStmt, QuerySpec) are visited; in each
// the first table reference that names a view is merged (fe_viewmerge.h), and
// the block is searched again from its start, since the view's own tables
// now stand in its FROM list. A view's text is parsed and expanded by a
// recursive call before it is merged, so a view of views arrives whole. The
// names of the views being expanded form a chain: a view met again in its own
// chain (a cycle) or a chain deeper than kRcVwMaxDepth is refused with a
// message, so no recursion runs away.
#pragma once

#include <cstdint>
#include <string>

#include "driver/engine/tree/rcmempool.h"

struct rcParseNode;
struct rcStmt;

// rcVwParseStatement: with subTree false parses text into a new arena (*arena,
// *root; escapes are scanned unless the statement's SQL_NOSCAN option is on:
// the caller says which; a failed parse posts 5124 with a bounded text and
// frees the arena) and
// then merges the views; with subTree true *root is a part of a tree already
// parsed into *arena. counter numbers the merged views ("View%dTab%d"); null
// uses a local one. 0, or -1 (posted).
int rcVwParseStatement(rcStmt *stmt, const char *text, rcParseNode **root, rcMemPool *arena,
                       uint16_t *counter, bool subTree, bool escapes = true);
// Merges the views named in a tree already parsed into arena. 0 or -1 (posted).
int rcVwExpand(rcStmt *stmt, rcMemPool arena, rcParseNode *root);
// Posts the error of a failed parse of text: 5124 with the text around the
// error position and the marker "<< ??? >>", bounded in length.
void rcVwSyntaxErrorText(rcStmt *stmt, const char *text, int parseResult);
// The bounded text rcVwSyntaxErrorText posts for a syntax error at pos.
std::string rcVwSyntaxErrorExcerpt(const char *text, long pos);

// Deepest nesting of views inside views; a deeper or circular chain is refused.
inline constexpr int kRcVwMaxDepth = 16;
