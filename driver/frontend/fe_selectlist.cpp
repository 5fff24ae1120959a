// Select list and result columns (see fe_selectlist.h).
#include "driver/frontend/fe_selectlist.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/core/rcstrings.h"
#include "driver/frontend/fe_rules.h"
#include "driver/frontend/fe_tablelist.h"

namespace {

// The select blocks of the statement itself (not those of its subqueries).
void RootBlocks(rcParseNode *n, std::vector<rcParseNode *> *out)
{
    // Walks the sibling chain. Each SubSelectStmt is collected without descending into it, so the
    // selects nested inside it are not collected. A FullSelectStmt (a union of blocks) is opened
    // up. Any other node is skipped with its subtree.
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubSelectStmt)
            out->push_back(n);
        else if (n->id == RC_N_FullSelectStmt)
            RootBlocks(n->child, out);
    }
}
std::vector<rcParseNode *> RootBlocks(rcParseNode *root)
{
    std::vector<rcParseNode *> out;
    // The root's siblings are detached for the walk, so nodes such as ORDER BY after the root are
    // not scanned. They are restored before returning.
    rcParseNode *next = root->next;
    root->next = nullptr;
    RootBlocks(root, &out);
    root->next = next;
    return out;
}

void TablesOf(rcParseNode *n, std::vector<rcTblEntry *> *out)
{
    for (; n != nullptr; n = n->next) {
        // Tables inside subqueries belong to those subqueries and are not counted for this block's
        // star. Only TableName nodes already opened (sem set) are collected.
        if (n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_TableName && n->sem != nullptr)
            out->push_back(static_cast<rcTblEntry *>(n->sem));
        TablesOf(n->child, out);
    }
}

// SelSubListItem -> Expression -> Primary -> ColName(TabNameOrCorName(t) . ColId(name)).
rcParseNode *ColumnItem(rcMemPool arena, rcTblColumn *col)
{
    const rcTblEntry *t = col->owner;
    // The qualifier is the alias when one is written, else the table name. So "FROM emp e" yields
    // items written as e.col.
    const std::string &qualifier = t->alias.empty() ? t->name : t->alias;
    rcParseNode *ident = rcPrsNewNameNode(arena, RC_T_IDENTIFIER, col->name.c_str());
    rcParseNode *colId = rcPrsNewNode(arena, RC_N_ColId, ident);
    rcParseNode *qualId = rcPrsNewNameNode(arena, RC_T_IDENTIFIER, qualifier.c_str());
    rcParseNode *qual = rcPrsNewNode(arena, RC_N_TabNameOrCorName, qualId);
    rcParseNode *dot = rcPrsNewNameNode(arena, '.', ".");
    // Any failed allocation yields null. Nodes already made stay in the arena.
    if (ident == nullptr || colId == nullptr || qualId == nullptr || qual == nullptr ||
        dot == nullptr)
        return nullptr;
    qual->next = dot;
    dot->next = colId;
    rcParseNode *colName = rcPrsNewNode(arena, RC_N_ColName, qual);
    rcParseNode *primary =
        colName != nullptr ? rcPrsNewNode(arena, RC_N_Primary, colName) : nullptr;
    rcParseNode *expr =
        primary != nullptr ? rcPrsNewNode(arena, RC_N_Expression, primary) : nullptr;
    rcParseNode *item = expr != nullptr ? rcPrsNewNode(arena, RC_N_SelSubListItem, expr) : nullptr;
    // sem is set only once the whole chain is built. It points the ColName at its column, so the
    // item is already resolved.
    if (item != nullptr)
        colName->sem = col;
    return item;
}

// Items for the columns of the tables, chained with commas; first and last out.
int ColumnItems(rcMemPool arena, const std::vector<rcTblEntry *> &tables, rcParseNode **first,
                rcParseNode **last, uint32_t *count)
{
    *first = *last = nullptr;
    // count is added to, not reset, so it keeps the caller's running total across items. The
    // output reads item , item , item, with first and last marking the ends.
    for (rcTblEntry *t : tables)
        for (rcTblColumn &c : t->columns) {
            rcParseNode *item = ColumnItem(arena, &c);
            if (item == nullptr)
                return -1;
            if (*last != nullptr) {
                rcParseNode *comma = rcPrsNewNameNode(arena, ',', ",");
                if (comma == nullptr)
                    return -1;
                (*last)->next = comma;
                comma->next = item;
            } else {
                *first = item;
            }
            *last = item;
            ++*count;
        }
    return 0;
}

int TooMany(rcErrorQueue *errors, uint16_t max)
{
    return rcFePostText(errors, RC_MSG_SYNTAX_ERROR,
                        RC_PARSE_MAXIMUM_NUMBER_RESULT_COLUMNS_EXCEEDED,
                        std::to_string(max).c_str());
}

// Empty when the ColName has no ColId leaf.
const char *ColumnNameOf(rcParseNode *colName)
{
    rcParseNode *colId = rcPrsChildOf(colName, RC_N_ColId);
    return colId != nullptr && colId->child != nullptr ? colId->child->text : "";
}

// Searches the siblings and every subtree for a dynamic parameter.
bool HasParam(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next)
        if (n->id == RC_N_DynamicParm || HasParam(n->child))
            return true;
    return false;
}

} // namespace

int rcSelExpandStars(rcPrepared *prep, rcErrorQueue *errors)
{
    uint16_t max = prep->source->MaxColumns();
    for (rcParseNode *block : RootBlocks(prep->root)) {
        rcParseNode *list = rcPrsChildOf(block, RC_N_SelectList);
        if (list == nullptr || list->child == nullptr)
            continue;
        uint32_t count = 0;
        // A bare "*" as the list's first child expands every column of the block's tables, in
        // table order.
        if (list->child->id == '*') {
            std::vector<rcTblEntry *> tables;
            TablesOf(rcPrsChildOf(block, RC_N_TableRefList), &tables);
            rcParseNode *first, *last;
            if (ColumnItems(prep->arena, tables, &first, &last, &count) != 0)
                return rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            // For example, with max 250 and tables of 200 and 100 columns, count reaches 300 and
            // the message names 250.
            if (count > max)
                return TooMany(errors, max);
            rcParseNode *sub = rcPrsNewNode(prep->arena, RC_N_SelSubList, first);
            if (sub == nullptr)
                return rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            list->child = sub;
            continue;
        }
        rcParseNode *sub = rcPrsChildOf(list, RC_N_SelSubList);
        for (rcParseNode *item = sub != nullptr ? sub->child : nullptr; item != nullptr;
             item = item->next) {
            if (item->id != RC_N_SelSubListItem)
                continue;
            rcParseNode *qual = rcPrsChildOf(item, RC_N_TabNameOrCorName);
            // Only an item with a TabNameOrCorName child is expanded as "t.*". Every other item
            // counts as one column.
            if (qual == nullptr) {
                ++count;
                continue;
            }
            const char *name = qual->child != nullptr ? qual->child->text : "";
            rcTblEntry *table = nullptr;
            std::vector<rcTblEntry *> tables;
            TablesOf(rcPrsChildOf(block, RC_N_TableRefList), &tables);
            // A name matches when it is spelled exactly like the table's alias or name. When the
            // source's names are not case sensitive, it also matches when rcTblNameOf (which
            // ignores case and searches every open table) returns this same entry. The last match
            // wins.
            for (rcTblEntry *t : tables) {
                const std::string &n = t->alias.empty() ? t->name : t->alias;
                if (n == name ||
                    (!prep->source->CaseSensitiveNames() && rcTblNameOf(prep, name) == t))
                    table = t;
            }
            if (table == nullptr)
                return rcFePostText(errors, RC_ENG_INVALID_VIEW_TABLE_NAME,
                                    RC_TXT_INVALID_TABLE_NAME, name);
            rcParseNode *first, *last;
            if (ColumnItems(prep->arena, {table}, &first, &last, &count) != 0)
                return rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
            // A table that opened with no columns has nothing to put in place of "t.*".
            if (first == nullptr)
                return rcFePostText(errors, RC_ENG_INVALID_VIEW_TABLE_NAME,
                                    RC_TXT_TABLE_EMPTY_DOESNT_EXIST, name);
            // The item takes the first column; the others follow it.
            item->child = first->child;
            // Splices the columns into the item's place. For t with columns a, b, c, the item
            // becomes a, followed by ", b, c", then the node that followed the item. With one
            // column, last is first, so the item itself becomes last.
            last->next = item->next;
            item->next = first->next;
            if (last == first)
                last = item;
            // Setting item to last makes the loop go on after the spliced columns instead of
            // walking through them again.
            item = last;
        }
        // The total covers the unqualified items plus every expanded column, so a mix of "t.*" and
        // expressions is checked as a whole.
        if (count > max)
            return TooMany(errors, max);
    }
    // Runs once over the whole tree, after every block has been rewritten.
    rcPrsLinkTree(prep->root);
    return 0;
}

int rcSelCheckParams(rcParseNode *root, rcErrorQueue *errors)
{
    for (rcParseNode *block : RootBlocks(root)) {
        rcParseNode *sub = rcPrsChildOf(rcPrsChildOf(block, RC_N_SelectList), RC_N_SelSubList);
        for (rcParseNode *item = sub != nullptr ? sub->child : nullptr; item != nullptr;
             item = item->next) {
            // The first item holding a parameter anywhere ends the check with a message.
            if (item->id != RC_N_SelSubListItem || !HasParam(item->child))
                continue;
            rcParseNode *expr = rcPrsChildOf(item, RC_N_Expression);
            rcParseNode *primary = expr != nullptr ? expr->child : nullptr;
            // An item that is exactly "?" gets the "cannot determine the type" message. A
            // parameter inside a larger expression, such as "a + ?", gets the "parameters not
            // permitted" text.
            if (primary != nullptr && primary->id == RC_N_Primary && primary->next == nullptr &&
                primary->child != nullptr && primary->child->id == RC_N_DynamicParm)
                return rcErrRaise(errors, RC_ENG_UNABLE_DETERMINE_DYNAMIC_PARAMETER_TYPE);
            return rcFePostText(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT,
                                RC_TXT_PARAMETERS_ARE_NOT_PERMITTED_SELECT, nullptr);
        }
    }
    return 0;
}

int rcSelCheckGrouping(rcPrepared *prep, rcErrorQueue *errors)
{
    for (rcParseNode *block : RootBlocks(prep->root)) {
        rcParseNode *group = rcPrsChildOf(block, RC_N_GroupBy_Opt);
        rcParseNode *list = rcPrsChildOf(block, RC_N_SelectList);
        // A list with set functions and no GROUP BY is one group: it gives one
        // row, in which a column outside the set functions has no value.
        if (list == nullptr || (group == nullptr && !rcSelHasSetFunction(list->child)))
            continue;
        std::vector<rcParseNode *> grouped, selected;
        if (group != nullptr)
            rcSelBareColumns(group->child, &grouped);
        rcSelBareColumns(list->child, &selected);
        for (rcParseNode *c : selected) {
            // The same column of the same table (resolved references).
            bool found = false;
            // Resolved column pointers are compared, not names. So "e.a" and "a" of the same table
            // match, while two columns named a in different tables do not. An unresolved column
            // (sem null) never matches.
            for (rcParseNode *g : grouped)
                found = found || (c->sem != nullptr && c->sem == g->sem);
            if (found)
                continue;
            std::string text = std::string(ColumnNameOf(c)) + " in SELECT LIST";
            // The text is cut to 100 characters.
            if (text.size() > 100)
                text.resize(100);
            return rcFePostText(errors, RC_MSG_SYNTAX_ERROR, RC_PARSE_COLUMN_INVALID_MUST_GROUP_BY,
                                text.c_str());
        }
    }
    // The one row of a single block's set functions without GROUP BY has no
    // column to be sorted by either (an ordinal is fine).
    std::vector<rcParseNode *> blocks = RootBlocks(prep->root);
    // ORDER BY is looked for among the root's siblings.
    rcParseNode *order = prep->root->next;
    while (order != nullptr && order->id != RC_N_OrderBy_Opt)
        order = order->next;
    // This runs only for a single block without GROUP BY whose list holds a set function. Unions
    // skip it.
    if (order == nullptr || blocks.size() != 1 ||
        rcPrsChildOf(blocks.front(), RC_N_GroupBy_Opt) != nullptr)
        return 0;
    rcParseNode *list = rcPrsChildOf(blocks.front(), RC_N_SelectList);
    if (list == nullptr || !rcSelHasSetFunction(list->child))
        return 0;
    std::vector<rcParseNode *> sorted;
    rcSelBareColumns(order->child, &sorted);
    // An ordinal contributes no ColName, so it leaves sorted empty. For example, "SELECT COUNT(*)
    // FROM t ORDER BY a" fails naming "a in ORDER BY", while "ORDER BY 1" passes.
    if (sorted.empty())
        return 0;
    std::string text = std::string(ColumnNameOf(sorted.front())) + " in ORDER BY";
    if (text.size() > 100)
        text.resize(100);
    return rcFePostText(errors, RC_MSG_SYNTAX_ERROR, RC_PARSE_COLUMN_INVALID_MUST_GROUP_BY,
                        text.c_str());
}

int rcSelBuildColumns(rcPrepared *prep, rcErrorQueue *errors)
{
    std::vector<rcParseNode *> blocks = RootBlocks(prep->root);
    if (blocks.empty())
        return 0;
    // Columns come from the first block only. Later union branches only widen them, in
    // rcSelCheckUnion.
    rcParseNode *sub = rcPrsChildOf(rcPrsChildOf(blocks.front(), RC_N_SelectList), RC_N_SelSubList);
    prep->columns.clear();
    prep->exprNames = 0;
    for (rcParseNode *item = sub != nullptr ? sub->child : nullptr; item != nullptr;
         item = item->next) {
        if (item->id != RC_N_SelSubListItem)
            continue;
        rcParseNode *expr = rcPrsChildOf(item, RC_N_Expression);
        const rcSemTypeInfo *t = expr != nullptr ? rcSemTypeOf(expr) : nullptr;
        // An item the semantic checks left untyped is refused.
        if (t == nullptr)
            return rcErrRaise(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
        rcResultColumn col;
        col.expression = expr;
        rcParseNode *primary = expr->child;
        // A column reference counts only when the expression is a single Primary holding a
        // ColName. For "a + 1" there is no column, so it gets no table name and is not updatable.
        rcParseNode *colName =
            primary != nullptr && primary->id == RC_N_Primary && primary->next == nullptr
                ? rcPrsChildOf(primary, RC_N_ColName)
                : nullptr;
        if (colName != nullptr && colName->sem != nullptr)
            col.column = static_cast<const rcTblColumn *>(colName->sem);
        col.hasSetFunction = primary != nullptr && primary->id == RC_N_Primary &&
                             rcPrsChildOf(primary, RC_N_SetFunctionRef) != nullptr;
        rcParseNode *alias = rcPrsChildOf(item, RC_N_ColAlias_Opt);
        if (alias != nullptr) {
            // The alias text is taken from the last node under the alias node.
            rcParseNode *last = alias->child;
            while (last != nullptr && last->next != nullptr)
                last = last->next;
            col.name = last != nullptr ? last->text : "";
        } else if (col.column != nullptr) {
            col.name = col.column->name;
        } else {
            // The counter was reset above, so unnamed expressions are numbered per build. For
            // "SELECT a, b+1, c*2" the names are a, EXPR_1 and EXPR_2.
            const char *format = rcResFind(RC_TXT_EXPR_NAME);
            char name[32];
            std::snprintf(name, sizeof name, format != nullptr ? format : "EXPR_%d",
                          ++prep->exprNames);
            col.name = name;
        }
        if (col.column != nullptr) {
            col.tableName = col.column->owner->name;
            col.qualifier = col.column->owner->path;
        }
        col.engineType = t->sqlType;
        // Nullability stays unknown unless the type info says it is known. Then RC_SEM_NULLABLE
        // picks nullable or no nulls.
        col.nullable = (t->flags & RC_SEM_NULLABILITY_KNOWN) == 0 ? SQL_NULLABLE_UNKNOWN
                       : (t->flags & RC_SEM_NULLABLE) != 0        ? SQL_NULLABLE
                                                                  : SQL_NO_NULLS;
        // The data source fills in the SQL type attributes after the engine type and nullability
        // are set.
        prep->source->DescribeResult(*t, &col);
        col.updatable = col.column != nullptr;
        prep->columns.push_back(std::move(col));
    }
    return 0;
}

int rcSelCheckUnion(rcPrepared *prep, rcErrorQueue *errors)
{
    std::vector<rcParseNode *> blocks = RootBlocks(prep->root);
    if (blocks.size() < 2)
        return 0;
    auto items = [](rcParseNode *block) {
        std::vector<rcParseNode *> out;
        rcParseNode *sub = rcPrsChildOf(rcPrsChildOf(block, RC_N_SelectList), RC_N_SelSubList);
        for (rcParseNode *item = sub != nullptr ? sub->child : nullptr; item != nullptr;
             item = item->next)
            if (item->id == RC_N_SelSubListItem)
                out.push_back(rcPrsChildOf(item, RC_N_Expression));
        return out;
    };
    std::vector<rcParseNode *> first = items(blocks.front());
    for (size_t b = 0; b < blocks.size(); ++b) {
        std::vector<rcParseNode *> other = items(blocks[b]);
        if (other.size() != first.size())
            return rcErrRaise(errors, RC_ENG_UNION_SELECT_LISTS_DO_NOT);
        for (size_t i = 0; i < other.size(); ++i) {
            const rcSemTypeInfo *a = first[i] != nullptr ? rcSemTypeOf(first[i]) : nullptr;
            const rcSemTypeInfo *t = other[i] != nullptr ? rcSemTypeOf(other[i]) : nullptr;
            if (a == nullptr || t == nullptr)
                return rcErrRaise(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
            if (t->sqlType == SQL_LONGVARBINARY)
                return rcFePostText(errors, RC_MSG_SYNTAX_ERROR,
                                    RC_TXT_DATA_TYPE_SQL_LONGVARBINARY_NOT, nullptr);
            // The SQL types the source maps to are compared, not the engine types. Two engine
            // types with the same SQL type pass.
            if (prep->source->SqlTypeOf(t->sqlType) != prep->source->SqlTypeOf(a->sqlType))
                return rcErrRaise(errors, RC_ENG_UNION_SELECT_LISTS_DO_NOT);
        }
    }
    // Character columns are as wide as the widest branch's.
    for (size_t i = 0; i < first.size() && i < prep->columns.size(); ++i) {
        // Finds the longest length among all branches for column i. Only a character column of the
        // first branch is widened. For example, CHAR(10) against CHAR(30) is described with length
        // 30, with RC_SEM_PLAIN_COLUMN cleared.
        uint32_t widest = 0;
        for (rcParseNode *block : blocks) {
            const rcSemTypeInfo *t = rcSemTypeOf(items(block)[i]);
            widest = std::max(widest, t->length);
        }
        const rcSemTypeInfo *t = rcSemTypeOf(first[i]);
        if (rcSqlIsCharacter(t->sqlType) && widest > t->length) {
            rcSemTypeInfo wide = *t;
            wide.length = widest;
            wide.flags &= ~RC_SEM_PLAIN_COLUMN;
            rcResultColumn &col = prep->columns[i];
            prep->source->DescribeResult(wide, &col);
        }
    }
    return 0;
}

void rcSelBareColumns(rcParseNode *n, std::vector<rcParseNode *> *out)
{
    for (; n != nullptr; n = n->next) {
        // Does not descend into subqueries, set functions or CONVERT targets. A ColName is
        // collected without looking inside it.
        if (n->id == RC_N_SubQuery || n->id == RC_N_SetFunctionRef || n->id == RC_N_ConvertType)
            continue;
        if (n->id == RC_N_ColName) {
            out->push_back(n);
            continue;
        }
        rcSelBareColumns(n->child, out);
    }
}

bool rcSelHasSetFunction(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery)
            continue;
        // A set function counts in any subtree except a subquery.
        if (n->id == RC_N_SetFunctionRef || rcSelHasSetFunction(n->child))
            return true;
    }
    return false;
}
