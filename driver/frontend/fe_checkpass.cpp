// Parse-time passes of the semantic checks, run by the parser on the bare
// linked tree (see fe_check.h). Each returns false after recording its
// message with rcPrsRecordError; the parse then fails and preparation posts
// the text as the text of 5124.
#include <mutex>
#include <string>
#include <vector>

#include "driver/frontend/fe_check.h"
#include "driver/frontend/fe_selectlist.h"
#include "driver/frontend/rcprs.h"
#include "platform/strings.h"

namespace {

// The text of the first identifier child, so a node whose name follows other tokens still yields
// it; otherwise the first child's text, or an empty string when n is null or has no children.
const char *IdentText(const rcParseNode *n)
{
    for (const rcParseNode *c = n != nullptr ? n->child : nullptr; c != nullptr; c = c->next)
        if (c->id == RC_T_IDENTIFIER)
            return c->text;
    return n != nullptr && n->child != nullptr ? n->child->text : "";
}

// The node kinds whose tables a column qualifier may name; EnclosingBlock stops at these.
bool IsBlock(uint16_t id)
{
    return id == RC_N_SubSelectStmt || id == RC_N_QuerySpec || id == RC_N_UpdateStmt ||
           id == RC_N_DeleteStmt;
}

// The names a block's tables are known by: aliases and table names.
struct TableRefName {
    // Both fields are compared without regard to ASCII case; alias stays empty when the reference
    // has no correlation name.
    std::string name;
    std::string alias;
};
// Appends one entry per TableName on the chain or below it, through joins but never into a
// subquery, whose tables belong to its own block. Every later sibling is scanned for a
// CorName_Opt, so the last one found sets the alias.
void BlockTables(const rcParseNode *n, std::vector<TableRefName> *out)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubQuery)
            continue;
        if (n->id == RC_N_TableName) {
            TableRefName t{IdentText(n), ""};
            for (rcParseNode *s = n->next; s != nullptr; s = s->next)
                if (s->id == RC_N_CorName_Opt)
                    t.alias = IdentText(rcPrsChildOf(s, RC_N_CorName));
            out->push_back(t);
            continue;
        }
        BlockTables(n->child, out);
    }
}
// UPDATE and DELETE give their one target table, without an alias; a select block gives the tables
// of its FROM list.
std::vector<TableRefName> TablesOfBlock(const rcParseNode *block)
{
    std::vector<TableRefName> out;
    if (block->id == RC_N_UpdateStmt || block->id == RC_N_DeleteStmt) {
        if (rcParseNode *t = rcPrsChildOf(block, RC_N_TableName))
            out.push_back({IdentText(t), ""});
    } else {
        BlockTables(rcPrsChildOf(block, RC_N_TableRefList), &out);
    }
    return out;
}
// A reference matches by alias or by table name, so an aliased table may still be qualified by its
// table name here.
bool Knows(const std::vector<TableRefName> &tables, const char *q)
{
    for (const TableRefName &t : tables)
        if (PlatAsciiCaseCompare(t.alias.c_str(), q) == 0 ||
            PlatAsciiCaseCompare(t.name.c_str(), q) == 0)
            return true;
    return false;
}

// True if an ancestor of kind id comes before one of kind stop: a column in a subquery's WHERE
// within a select list meets the SubQuery first, which gives false.
bool Inside(const rcParseNode *n, uint16_t id, uint16_t stop)
{
    for (const rcParseNode *p = rcPrsParentOf(n); p != nullptr; p = rcPrsParentOf(p)) {
        if (p->id == id)
            return true;
        if (p->id == stop)
            return false;
    }
    return false;
}
const rcParseNode *EnclosingBlock(const rcParseNode *n)
{
    for (const rcParseNode *p = rcPrsParentOf(n); p != nullptr; p = rcPrsParentOf(p))
        if (IsBlock(p->id))
            return p;
    return nullptr;
}

// Pre-order walk over n, its later siblings and all their descendants, calling f on each node of
// kind id, a match's own children included. The first false from f ends the whole walk and is
// returned, so a callback returning false serves both to record an error and to test for presence.
template <typename F>
bool Each(rcParseNode *n, uint16_t id, F &&f)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == id && !f(n))
            return false;
        if (!Each(n->child, id, f))
            return false;
    }
    return true;
}

// The root statement alone (its ORDER BY sibling is visited separately).
thread_local rcParseNode *g_root = nullptr;

// Stores the root for Pass2, then, only when a UNION appears anywhere, refuses column names in an
// ORDER BY that follows the root. The first lambda returns false just to stop the search at the
// first UNION.
bool Pass1(rcParseNode *root)
{
    g_root = root;
    bool hasUnion = false;
    Each(root, RC_N_Union_Opt, [&](rcParseNode *) { return !(hasUnion = true); });
    if (!hasUnion)
        return true;
    for (rcParseNode *s = root->next; s != nullptr; s = s->next)
        if (s->id == RC_N_OrderBy_Opt &&
            !Each(s->child, RC_N_ColName, [](rcParseNode *) { return false; })) {
            rcPrsRecordError(RC_PARSE_REFERENCE_COLUMN_NAME_NOT_ALLOWED, "ORDER BY");
            return false;
        }
    return true;
}

bool Pass2(rcParseNode *root)
{
    // Table references unique per FROM list.
    bool ok = Each(root, RC_N_TableRefList, [](rcParseNode *list) {
        std::vector<TableRefName> tables;
        BlockTables(list->child, &tables);
        for (size_t i = 0; i < tables.size(); ++i)
            for (size_t j = 0; j < i; ++j) {
                const TableRefName &a = tables[i], &b = tables[j];
                // Both branches compare the name each reference is known by, its alias or else its
                // table name: 'FROM emp, emp' and 'FROM emp, dept emp' fail on emp, while 'FROM
                // emp a, emp b' passes.
                bool same =
                    !a.alias.empty() || !b.alias.empty()
                        ? PlatAsciiCaseCompare((a.alias.empty() ? a.name : a.alias).c_str(),
                                               (b.alias.empty() ? b.name : b.alias).c_str()) == 0
                        : PlatAsciiCaseCompare(a.name.c_str(), b.name.c_str()) == 0;
                if (same) {
                    rcPrsRecordError(RC_PARSE_TABLE_REFERENCE_MUST_UNIQUE,
                                     (a.alias.empty() ? a.name : a.alias).c_str());
                    return false;
                }
            }
        return true;
    });
    if (!ok)
        return false;
    // Qualified columns name a table of an enclosing block; in a select list
    // one of the same block.
    auto checkQualifier = [](rcParseNode *n, const char *q) {
        // In a select list, outside nested subqueries, only the nearest block's tables count;
        // elsewhere every enclosing block is tried, nearest first, so a subquery's WHERE may name
        // an outer table.
        bool inSelect = Inside(n, RC_N_SelectList, RC_N_SubQuery);
        for (const rcParseNode *b = EnclosingBlock(n); b != nullptr; b = EnclosingBlock(b)) {
            if (Knows(TablesOfBlock(b), q))
                return true;
            if (inSelect)
                break;
        }
        // ORDER BY of the statement: the tables of its first block.
        if (!inSelect && EnclosingBlock(n) == nullptr && g_root != nullptr) {
            const rcParseNode *first = g_root;
            while (first != nullptr && first->id != RC_N_SubSelectStmt)
                first = first->child;
            if (first != nullptr && Knows(TablesOfBlock(first), q))
                return true;
        }
        rcPrsRecordError(inSelect ? RC_PARSE_UNKNOWN_TABLE_CORRELATION_NAME_SELECT
                                  : RC_PARSE_UNKNOWN_TABLE_CORRELATION_NAME,
                         q);
        return false;
    };
    ok = Each(root, RC_N_ColName, [&](rcParseNode *n) {
        rcParseNode *q = rcPrsChildOf(n, RC_N_TabNameOrCorName);
        return q == nullptr || checkQualifier(n, IdentText(q));
    });
    // A qualified select item such as t.* is checked from its qualifier node; this walk runs only
    // if every column reference passed.
    ok = ok && Each(root, RC_N_SelSubListItem, [&](rcParseNode *n) {
             rcParseNode *q = rcPrsChildOf(n, RC_N_TabNameOrCorName);
             return q == nullptr || checkQualifier(q, IdentText(q));
         });
    if (!ok)
        return false;
    // UPDATE SET: each column once.
    return Each(root, RC_N_ColAssignList, [](rcParseNode *list) {
        // Names already assigned in this SET list, so 'SET a = 1, A = 2' fails on A.
        std::vector<std::string> seen;
        for (rcParseNode *a = list->child; a != nullptr; a = a->next) {
            if (a->id != RC_N_ColAssign)
                continue;
            std::string name = IdentText(rcPrsChildOf(rcPrsChildOf(a, RC_N_ColName), RC_N_ColId));
            for (const std::string &s : seen)
                if (PlatAsciiCaseCompare(s.c_str(), name.c_str()) == 0) {
                    rcPrsRecordError(RC_PARSE_COLUMN_ID_MUST_UNIQUE, name.c_str());
                    return false;
                }
            seen.push_back(name);
        }
        return true;
    });
}

// Only the ColId identifiers are compared, case-insensitively, so qualifiers are ignored: t.a in a
// HAVING matches u.a in the GROUP BY.
bool ColumnIn(const rcParseNode *col, rcParseNode *tree)
{
    std::vector<rcParseNode *> cols;
    rcSelBareColumns(tree, &cols);
    const char *name = IdentText(rcPrsChildOf(col, RC_N_ColId));
    for (rcParseNode *c : cols)
        if (PlatAsciiCaseCompare(IdentText(rcPrsChildOf(c, RC_N_ColId)), name) == 0)
            return true;
    return false;
}

// Each column in tree must appear among the columns of the GROUP BY, or of the WHERE when there is
// no GROUP BY; the first that does not is recorded as 'name in clause', cut to 100 characters.
// GROUP BY dept with HAVING sal > 10 records 'sal in HAVING'; with neither clause any column
// fails.
bool GroupedOrRecord(rcParseNode *block, rcParseNode *tree, const char *clause, bool needGroup)
{
    rcParseNode *group = rcPrsChildOf(block, RC_N_GroupBy_Opt);
    rcParseNode *before = group != nullptr ? group : rcPrsChildOf(block, RC_N_WhereSearchCond_Opt);
    if (group == nullptr && !needGroup && before == nullptr)
        before = nullptr;
    std::vector<rcParseNode *> cols;
    rcSelBareColumns(tree, &cols);
    for (rcParseNode *c : cols) {
        if (before != nullptr && ColumnIn(c, before->child))
            continue;
        std::string text = std::string(IdentText(rcPrsChildOf(c, RC_N_ColId))) + " in " + clause;
        if (text.size() > 100)
            text.resize(100);
        rcPrsRecordError(RC_PARSE_COLUMN_INVALID_MUST_GROUP_BY, text.c_str());
        return false;
    }
    return true;
}

// The select list of a query's own blocks (not of a subquery or of INSERT
// ... SELECT) is checked against its GROUP BY at prepare, once its stars
// are expanded and its columns resolved (rcSelCheckGrouping), so that "*"
// and "t.*" stand for their columns as a written list would.
bool CheckedAfterExpansion(const rcParseNode *block)
{
    // Any SubQuery or InsertStmt above, at any depth, keeps the grouping check of the select list
    // at parse time.
    for (const rcParseNode *p = rcPrsParentOf(block); p != nullptr; p = rcPrsParentOf(p))
        if (p->id == RC_N_SubQuery || p->id == RC_N_InsertStmt)
            return false;
    return true;
}

// Whether a select block gives the rows of an INSERT (not of a subquery).
bool InInsert(const rcParseNode *block)
{
    // The nearest of the two decides, so a subquery inside INSERT ... SELECT gives no rows to the
    // INSERT.
    for (const rcParseNode *p = rcPrsParentOf(block); p != nullptr; p = rcPrsParentOf(p)) {
        if (p->id == RC_N_SubQuery)
            return false;
        if (p->id == RC_N_InsertStmt)
            return true;
    }
    return false;
}

bool Pass3(rcParseNode *root)
{
    struct Clause {
        uint16_t id;
        const char *name;
    };
    // Clauses evaluated per row, in which a set function is refused; the name fills the message.
    static const Clause kRowClauses[] = {{RC_N_WhereSearchCond_Opt, "WHERE"},
                                         {RC_N_ColAssignList, "UPDATE"},
                                         {RC_N_GroupBy_Opt, "GROUP BY"},
                                         {RC_N_LeftOuterJoin, "OUTER JOIN"}};
    for (const Clause &c : kRowClauses) {
        bool ok = Each(root, c.id, [&](rcParseNode *n) {
            if (rcSelHasSetFunction(n->child)) {
                rcPrsRecordError(RC_PARSE_EXPRESSION_NOT_ROW_BASED, c.name);
                return false;
            }
            return true;
        });
        if (!ok)
            return false;
    }
    // The root's ORDER BY may hold neither a set function nor a dynamic parameter.
    for (rcParseNode *s = root->next; s != nullptr; s = s->next) {
        if (s->id != RC_N_OrderBy_Opt)
            continue;
        if (rcSelHasSetFunction(s->child)) {
            rcPrsRecordError(RC_PARSE_EXPRESSION_NOT_ROW_BASED, "ORDER BY");
            return false;
        }
        if (!Each(s->child, RC_N_DynamicParm, [](rcParseNode *) { return false; })) {
            rcPrsRecordError(RC_PARSE_DYNAMIC_PARAMETER_NOT_ALLOWED, "ORDER BY");
            return false;
        }
    }
    // HAVING over grouped columns; the select list of a grouped block too.
    auto blockCheck = [](rcParseNode *block) {
        rcParseNode *having = rcPrsChildOf(block, RC_N_Having_Opt);
        if (having != nullptr) {
            if (!Each(having->child, RC_N_DistinctFn, [](rcParseNode *) { return false; })) {
                rcPrsRecordError(RC_PARSE_DISTINCT_SELECT_LIST_HAVING_CLAUSE);
                return false;
            }
            if (!GroupedOrRecord(block, having->child, "HAVING", false))
                return false;
        }
        rcParseNode *group = rcPrsChildOf(block, RC_N_GroupBy_Opt);
        rcParseNode *list = rcPrsChildOf(block, RC_N_SelectList);
        // The rows of INSERT ... SELECT with set functions and no GROUP BY:
        // one group, in which a column beside them has no value.
        if (group == nullptr && list != nullptr && InInsert(block) &&
            rcSelHasSetFunction(list->child)) {
            // Only the first bare column is reported: 'INSERT INTO t SELECT a, MAX(b) FROM s'
            // records 'a in SELECT LIST'.
            std::vector<rcParseNode *> cols;
            rcSelBareColumns(list->child, &cols);
            if (!cols.empty()) {
                std::string text =
                    std::string(IdentText(rcPrsChildOf(cols.front(), RC_N_ColId))) +
                    " in SELECT LIST";
                if (text.size() > 100)
                    text.resize(100);
                rcPrsRecordError(RC_PARSE_COLUMN_INVALID_MUST_GROUP_BY, text.c_str());
                return false;
            }
        }
        // Grouped blocks under a subquery or INSERT get no star expansion later, so a '*' list is
        // refused here and written columns must be grouped.
        if (group != nullptr && list != nullptr && !CheckedAfterExpansion(block)) {
            if (list->child != nullptr && list->child->id == '*') {
                rcPrsRecordError(RC_PARSE_COLUMN_INVALID_MUST_GROUP_BY, "* in SELECT LIST");
                return false;
            }
            if (!GroupedOrRecord(block, list->child, "SELECT LIST", true))
                return false;
        }
        return true;
    };
    if (!Each(root, RC_N_SubSelectStmt, blockCheck) || !Each(root, RC_N_QuerySpec, blockCheck))
        return false;
    // The values of an INSERT and of an IN list are constants the grammar
    // lets through (literals, "?", USER, typed literals), but no function
    // call, which the value escape {fn ...} would bring in.
    for (uint16_t list : {uint16_t(RC_N_InsValList), uint16_t(RC_N_ValueList)}) {
        // A scalar function call at any depth in such a list is refused.
        bool ok = Each(root, list, [](rcParseNode *n) {
            if (!Each(n->child, RC_N_ScalarFn, [](rcParseNode *) { return false; })) {
                rcPrsRecordError(RC_PARSE_INVALID_VALUE_VALUE_LIST);
                return false;
            }
            return true;
        });
        if (!ok)
            return false;
    }
    // Subqueries compared with a value give one column.
    return Each(root, RC_N_SubQuery, [](rcParseNode *sub) {
        // An IN subquery hangs under ValueListORSubQuery, so one more step up reaches the
        // predicate.
        const rcParseNode *p = rcPrsParentOf(sub);
        if (p != nullptr && p->id == RC_N_ValueListORSubQuery)
            p = rcPrsParentOf(p);
        // Under EXISTS, or with no parent, any number of columns is allowed; every other subquery
        // is held to one.
        if (p == nullptr || p->id == RC_N_ExistsPredicate)
            return true;
        rcParseNode *list = rcPrsChildOf(rcPrsChildOf(sub, RC_N_QuerySpec), RC_N_SelectList);
        if (list == nullptr)
            return true;
        int items = 0;
        // A '*' list counts as two, so it is refused whatever its tables hold: 'x IN (SELECT *
        // FROM t)' fails even when t has one column.
        if (list->child != nullptr && list->child->id == '*')
            items = 2;
        for (rcParseNode *i = rcPrsChildOf(list, RC_N_SelSubList)
                                  ? rcPrsChildOf(list, RC_N_SelSubList)->child
                                  : nullptr;
             i != nullptr; i = i->next)
            items += i->id == RC_N_SelSubListItem ? 1 : 0;
        if (items > 1) {
            rcPrsRecordError(RC_PARSE_MULTIPLE_COLUMNS_NOT_ALLOWED_SUBQUERY);
            return false;
        }
        return true;
    });
}

} // namespace

// Installs the three passes as parser hooks once per process; std::call_once makes concurrent
// first callers wait and later calls do nothing.
void rcSemInstallPasses()
{
    static std::once_flag once;
    std::call_once(once, [] {
        rcPrsPassHooks hooks;
        hooks.pass1 = Pass1;
        hooks.pass2 = Pass2;
        hooks.pass3 = Pass3;
        rcPrsSetPassHooks(hooks);
    });
}
