// Statement preparation in the front end (see fe_prepare.h).
#include "driver/frontend/fe_prepare.h"

#include <cstring>
#include <memory>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/core/rcmsgid.h"
#include "driver/frontend/fe_check.h"
#include "driver/frontend/fe_proc.h"
#include "driver/frontend/fe_selectlist.h"
#include "driver/frontend/fe_tablelist.h"
#include "driver/frontend/fe_view.h"
#include "driver/frontend/fe_viewexpand.h"
#include "driver/frontend/rcprsunparse.h"

namespace {

enum : uint16_t {
    kKindNone = 0,
    kKindOther = 1,
    kKindInsert = 2,
    kKindUpdate = 3,
    kKindDelete = 5,
    kKindCreateIndex = 8,
    kKindCreateTable = 9,
    kKindDropIndex = 10,
    kKindDropTable = 11,
    kKindCreateView = 12,
    kKindDropView = 13,
    kKindQuery = 100,
    kKindProcedure = 102,
    kKindUse = 4096,
};

bool HasNode(const rcParseNode *n, uint16_t id)
{
    for (; n != nullptr; n = n->next)
        if (n->id == id || HasNode(n->child, id))
            return true;
    return false;
}

bool Blank(const char *text)
{
    for (; *text != '\0'; ++text)
        if (*text != ' ' && *text != '\t' && *text != '\r' && *text != '\n')
            return false;
    return true;
}

int CheckReadOnly(rcPrepared *prep, rcErrorQueue *errors);

// HAVING tests the groups of a GROUP BY, so a select block (subqueries
// included) with HAVING and no GROUP BY is refused. Checked once the
// statement has passed its other checks, where planning would begin.
bool HavingWithoutGroupBy(const rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_SubSelectStmt || n->id == RC_N_QuerySpec) {
            bool having = false, group = false;
            for (const rcParseNode *c = n->child; c != nullptr; c = c->next) {
                having = having || c->id == RC_N_Having_Opt;
                group = group || c->id == RC_N_GroupBy_Opt;
            }
            if (having && !group)
                return true;
        }
        if (HavingWithoutGroupBy(n->child))
            return true;
    }
    return false;
}

int CheckHaving(const rcPrepared *prep, rcErrorQueue *errors)
{
    if (!HavingWithoutGroupBy(prep->root))
        return 0;
    return rcFePostText(errors, RC_MSG_SYNTAX_ERROR, RC_PARSE_HAVING_MUST_ACCOMPANIED_BY_GROUP,
                        nullptr);
}

// The changes a data source may refuse: the statement kind, the bit of the
// data source's SQL command mask that allows it, the error when it is not set.
struct ChangeCommand {
    int kind;
    uint32_t allowed;
    uint32_t refused;
};

constexpr ChangeCommand kChangeCommands[] = {
    {kKindInsert, RC_CMD_INSERT, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT},
    {kKindUpdate, RC_CMD_UPDATE, RC_ENG_UPDATE_STATEMENT_NOT_SUPPORTED},
    {kKindDelete, RC_CMD_DELETE, RC_ENG_DELETE_STATEMENT_NOT_SUPPORTED},
    {kKindCreateIndex, RC_CMD_CREATE_INDEX, RC_ENG_CREATE_INDEX_STATEMENT_NOT_SUPPORTED},
    {kKindCreateTable, RC_CMD_CREATE_TABLE, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT},
    {kKindDropIndex, RC_CMD_DROP_INDEX, RC_ENG_DROP_INDEX_STATEMENT_NOT_SUPPORTED},
    {kKindDropTable, RC_CMD_DROP_TABLE, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT},
};

// The kind against the data source's SQL command mask. A read-only
// connection refuses every change first, whatever the data source offers;
// an UPDATE or DELETE with a subquery is refused whatever the mask says.
int CheckCommand(rcPrepared *prep, rcErrorQueue *errors)
{
    for (const ChangeCommand &c : kChangeCommands) {
        if (c.kind != prep->kind)
            continue;
        if (CheckReadOnly(prep, errors) != 0)
            return -1;
        if ((c.kind == kKindUpdate || c.kind == kKindDelete) && HasNode(prep->root, RC_N_SubQuery))
            return rcErrRaise(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
        return (prep->source->CommandMask() & c.allowed) == 0 ? rcErrRaise(errors, c.refused) : 0;
    }
    return 0;
}

int CheckReadOnly(rcPrepared *prep, rcErrorQueue *errors)
{
    return prep->source->ReadOnly() ? rcErrRaise(errors, RC_MSG_ACCESS_VIOLATION) : 0;
}

// CREATE VIEW: the view's query is prepared like any query (views in it
// merged) to learn its result columns, and kept for the caller to plan.
int PrepareCreateView(rcPrepared *prep, rcErrorQueue *errors)
{
    if (CheckReadOnly(prep, errors) != 0)
        return -1;
    if (prep->stmt == nullptr)
        return rcErrRaise(errors, RC_MSG_DRIVER_NOT_CAPABLE);
    std::string text = rcVwQueryText(prep->root);
    if (text.empty())
        return rcErrRaise(errors, RC_MSG_SYNTAX_ERROR);
    std::unique_ptr<rcPrepared> query(new (std::nothrow) rcPrepared);
    if (query == nullptr)
        return rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
    query->stmt = prep->stmt;
    // The regenerated text has its escapes written out.
    int16_t r = rcDrsPrepare(query.get(), prep->source, errors, text.c_str(), true);
    if (r < 0)
        return -1;
    if (query->kind != kKindQuery)
        return rcErrRaise(errors, RC_MSG_SYNTAX_ERROR);
    prep->viewColumns = query->columns;
    prep->viewQuery = std::move(query);
    return 0;
}

int Run(rcPrepared *prep, rcErrorQueue *errors)
{
    switch (prep->kind) {
    case kKindInsert:
    case kKindUpdate:
    case kKindDelete:
        if (CheckReadOnly(prep, errors) != 0 || rcSemCheckStatement(prep, errors) != 0 ||
            CheckHaving(prep, errors) != 0)
            return -1;
        return rcSemCheckHavingSubqueries(prep, errors);
    case kKindQuery:
        if (rcSemCheckStatement(prep, errors) != 0 || rcSelCheckGrouping(prep, errors) != 0 ||
            rcSelBuildColumns(prep, errors) != 0 || rcSelCheckUnion(prep, errors) != 0 ||
            CheckHaving(prep, errors) != 0)
            return -1;
        return rcSemCheckHavingSubqueries(prep, errors);
    case kKindUse: {
        // #1410(USE name): the qualifier is the last leaf.
        const rcParseNode *last = prep->root->child;
        while (last != nullptr && last->next != nullptr)
            last = last->next;
        return prep->source->UseQualifier(errors, last != nullptr ? last->text : "");
    }
    case kKindCreateIndex:
    case kKindCreateTable:
    case kKindDropIndex:
    case kKindDropTable:
        // Reached only when the command mask allows them (the QX Server's
        // does not): the connection checks and runs them against the data
        // source (driver/odbc/rcstmt_define.h).
        return 0;
    case kKindCreateView: return PrepareCreateView(prep, errors);
    case kKindDropView:
        if (CheckReadOnly(prep, errors) != 0)
            return -1;
        if (prep->stmt == nullptr)
            return rcErrRaise(errors, RC_MSG_DRIVER_NOT_CAPABLE);
        // A name that is no view is refused now; execution looks again
        // under the files' lock.
        return rcVwCheckDrop(prep->stmt, prep->root);
    case kKindProcedure: {
        if (rcFePrepareCall(prep, errors) != 0)
            return -1;
        if (prep->kind != kKindQuery)
            return 0;
        // Rewritten into a query over the procedure's rows: checked as one;
        // the call's markers stay the statement's parameters.
        std::vector<rcParamDesc> markers = prep->params;
        if (rcSemCheckStatement(prep, errors) != 0 || rcSelBuildColumns(prep, errors) != 0)
            return -1;
        prep->params = std::move(markers);
        return 0;
    }
    case kKindOther:
        if (rcSemCheckStatement(prep, errors) != 0)
            return -1;
        return rcErrRaise(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
    default: return rcErrRaise(errors, RC_MSG_SYNTAX_ERROR);
    }
}

} // namespace

rcPrepared::~rcPrepared() { rcFeReset(this); }

uint16_t rcFeKindOfRoot(const rcParseNode *root)
{
    if (root == nullptr)
        return kKindNone;
    switch (root->id) {
    case RC_N_InsertStmt: return kKindInsert;
    case RC_N_UpdateStmt: return kKindUpdate;
    case RC_N_DeleteStmt: return kKindDelete;
    case RC_N_CreateIndexStmt: return kKindCreateIndex;
    case RC_N_CreateTableStmt: return kKindCreateTable;
    case RC_N_DropIndexStmt: return kKindDropIndex;
    case RC_N_DropTableStmt: return kKindDropTable;
    case RC_N_CreateViewStmt: return kKindCreateView;
    case RC_N_DropViewStmt: return kKindDropView;
    case RC_N_SubSelectStmt:
    case RC_N_FullSelectStmt: return kKindQuery;
    case RC_N_Procedure: return kKindProcedure;
    case RC_N_UseStmt: return kKindUse;
    default: return kKindOther;
    }
}

void rcFeReset(rcPrepared *prep)
{
    rcTblCloseAll(prep);
    prep->columns.clear();
    prep->viewColumns.clear();
    prep->viewQuery.reset();
    prep->procedureTable.reset();
    prep->call.reset();
    prep->params.clear();
    prep->types.clear();
    prep->exprNames = 0;
    prep->kind = kKindNone;
    prep->selectRoot = 0;
    prep->root = nullptr;
    if (prep->arena != nullptr)
        rcPrsFreeArena(prep->arena);
    prep->arena = nullptr;
}

int16_t rcDrsPrepare(rcPrepared *prep, rcFeSource *source, rcErrorQueue *errors, const char *text,
                     bool escapes)
{
    rcFeReset(prep);
    prep->source = source;
    if (text == nullptr || Blank(text))
        return static_cast<int16_t>(rcErrRaise(errors, RC_MSG_SYNTAX_ERROR));
    prep->arena = rcPrsNewArena();
    if (prep->arena == nullptr)
        return static_cast<int16_t>(rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    rcSemInstallPasses();
    if (rcPrsParseLocked(prep->arena, text, &prep->root, escapes) != RC_PRS_OK) {
        rcPrsPostLastError(errors);
        rcFeReset(prep);
        return -1;
    }
    // An unknown table name may be a stored view: merged before the checks.
    if (prep->stmt != nullptr && rcVwExpand(prep->stmt, prep->arena, prep->root) != 0) {
        rcFeReset(prep);
        return -1;
    }
    prep->kind = rcFeKindOfRoot(prep->root);
    prep->selectRoot = prep->kind == kKindQuery ? 1 : 0;
    if (CheckCommand(prep, errors) != 0 || Run(prep, errors) != 0) {
        rcFeReset(prep);
        return -1;
    }
    return rcErrQueueAny(errors) ? 1 : 0;
}

void rcFeReleaseViewQuery(rcPrepared *prep) { prep->viewQuery.reset(); }

int rcFeExecuteView(rcPrepared *prep)
{
    if (prep->stmt == nullptr)
        return -1;
    if (prep->kind == kKindDropView)
        return rcVwDrop(prep->stmt, prep->root);
    if (prep->kind != kKindCreateView)
        return rcErrRaise(prep->stmt->errors, RC_MSG_FUNCTION_SEQUENCE_ERROR);
    std::vector<rcVwColumnDesc> columns(prep->viewColumns.size());
    for (size_t i = 0; i < columns.size(); ++i) {
        const rcResultColumn &c = prep->viewColumns[i];
        columns[i].name = c.name.c_str();
        columns[i].sqlType = c.sqlType;
        columns[i].length = c.length;
        columns[i].precision = c.precision;
        columns[i].scale = c.scale;
        columns[i].flags = c.nullable != SQL_NO_NULLS ? 0x1 : 0;
    }
    return rcVwCreate(prep->stmt, prep->root, columns.data(), columns.size());
}

int rcDrsNativeSql(rcStmtConn *conn, const char *text, std::string *out, rcErrorQueue *errors)
{
    // The views are merged as a statement of the connection merges them
    // (under the engine lock, as preparation reads them); the record posts
    // on the caller's queue.
    rcParserLockHold lock;
    rcStmt *stmt = nullptr;
    if (conn != nullptr && rcDrsAllocStmt(conn, errors, &stmt) != 0) {
        if (stmt != nullptr)
            rcDrsDropStmt(stmt);
        return -1;
    }
    int result = 0;
    rcMemPool arena = rcPrsNewArena();
    rcParseNode *root = nullptr;
    rcSemInstallPasses();
    if (arena == nullptr) {
        result = rcErrRaise(errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
    } else if (rcPrsParseLocked(arena, text, &root, true) != RC_PRS_OK) {
        rcPrsPostLastError(errors);
        result = -1;
    } else if (stmt != nullptr && rcVwExpand(stmt, arena, root) != 0) {
        result = -1;
    } else {
        *out = rcPrsUnparse(root);
    }
    if (arena != nullptr)
        rcPrsFreeArena(arena);
    if (stmt != nullptr)
        rcDrsDropStmt(stmt);
    return result;
}
