// The statement's table list (see fe_tablelist.h).
#include "driver/frontend/fe_tablelist.h"

#include <cstring>
#include <string>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/tam.h"
#include "driver/frontend/fe_rules.h"
#include "driver/frontend/fe_view.h"
#include "driver/frontend/fe_viewmerge.h"
#include "platform/strings.h"

namespace {

// The alias written after a table name: TableRef(TableName CorName_Opt(CorName(c))).
const char *AliasOf(rcParseNode *tableName)
{
    for (rcParseNode *s = tableName->next; s != nullptr; s = s->next)
        if (s->id == RC_N_CorName_Opt) {
            rcParseNode *cor = rcPrsChildOf(s, RC_N_CorName);
            rcParseNode *id = cor != nullptr ? cor->child : nullptr;
            return id != nullptr ? id->text : "";
        }
    return "";
}

// Statement kinds whose table is changed: INSERT, UPDATE and DELETE.
bool ChangesTable(const rcPrepared *prep)
{
    return prep->kind == 2 || prep->kind == 3 || prep->kind == 5;
}

// A name that did not open as a table in an INSERT, UPDATE or DELETE: when
// it names a stored view (in the view files, or kept by the data source),
// the open's messages are taken back and the change is refused as a
// command the statement cannot have; otherwise the open's messages stand.
// Queries never get here with a view: their views were merged already.
int RefuseViewChange(rcPrepared *prep, rcErrorQueue *errors, rcParseNode *node,
                     uint32_t queued)
{
    if (prep->stmt == nullptr || !ChangesTable(prep))
        return -1;
    const char *name = rcVwTableNameText(node);
    if (name[0] == '\0')
        return -1;
    std::string qualifier, unused;
    bool fromSource = rcVwFromSource(prep->stmt);
    if (fromSource)
        rcVwNodeName(prep->stmt, node, &qualifier, &unused);
    uint32_t opened = rcErrQueueCount(errors);
    if (rcVwIsViewName(prep->stmt, name, fromSource ? qualifier.c_str() : nullptr) == 0) {
        // Not a view (or the views could not be read): only the open's
        // messages are told.
        rcErrQueueKeep(errors, opened);
        return -1;
    }
    rcErrQueueKeep(errors, queued);
    return rcErrRaise(errors, RC_ENG_UNSUPPORTED_SQL_COMMAND_STATEMENT);
}

int OpenOne(rcPrepared *prep, rcErrorQueue *errors, rcParseNode *node)
{
    auto entry = std::make_unique<rcTblEntry>();
    for (rcParseNode *c = node->child; c != nullptr; c = c->next) {
        if (c->id == RC_T_PATH)
            entry->path = c->text;
        else if (c->id == RC_T_IDENTIFIER && entry->name.empty())
            entry->name = c->text;
    }
    entry->alias = AliasOf(node);
    if (entry->alias.size() > kRcTblAliasMax)
        return rcErrRaise(errors, RC_ENG_ALIAS_NAME_EXCEEDS_MAXIMUM_LENGTH);
    if (entry->name.empty() || entry->name.size() > kRcTblNameMax ||
        rcSemIsReservedName(entry->name.c_str()))
        return rcFePostText(errors, RC_ENG_INVALID_VIEW_TABLE_NAME, RC_TXT_INVALID_TABLE_NAME,
                            entry->name.c_str());
    entry->id = static_cast<uint32_t>(prep->tables.size());
    if (prep->procedureTable != nullptr && entry->name == prep->procedureTable->name) {
        // The rows of the procedure being called: open already.
        std::string alias = entry->alias;
        entry = std::move(prep->procedureTable);
        entry->alias = alias;
        entry->id = static_cast<uint32_t>(prep->tables.size());
    } else {
        uint32_t queued = rcErrQueueCount(errors);
        if (prep->source->OpenTable(errors, entry.get()) != 0)
            return RefuseViewChange(prep, errors, node, queued);
    }
    for (rcTblColumn &c : entry->columns)
        c.owner = entry.get();
    if (entry->columns.size() > prep->source->MaxColumns()) {
        // More columns than MaxColSupport: refused, never cut (a procedure's
        // handle stays its call's).
        if (entry->kind != RC_TBL_PROCEDURE)
            prep->source->CloseTable(entry.get());
        return rcErrPost(errors, rcErrMapDrm(kTamTooManyColumns), nullptr, kTamTooManyColumns,
                         nullptr),
               -1;
    }
    node->sem = entry.get();
    prep->tables.push_back(std::move(entry));
    return 0;
}

int OpenWalk(rcPrepared *prep, rcErrorQueue *errors, rcParseNode *n)
{
    for (; n != nullptr; n = n->next) {
        if (n->id == RC_N_TableName) {
            if (OpenOne(prep, errors, n) != 0)
                return -1;
            continue;
        }
        if (OpenWalk(prep, errors, n->child) != 0)
            return -1;
    }
    return 0;
}

} // namespace

int rcTblOpenAll(rcPrepared *prep, rcErrorQueue *errors)
{
    if (prep->kind == 9) // CREATE TABLE names a table that does not exist yet
        return 0;
    // The root only: its siblings (ORDER BY, the parameter type list) name no table.
    rcParseNode *next = prep->root->next;
    prep->root->next = nullptr;
    int r = OpenWalk(prep, errors, prep->root);
    prep->root->next = next;
    if (r != 0)
        rcTblCloseAll(prep);
    return r;
}

void rcTblCloseAll(rcPrepared *prep)
{
    for (auto &entry : prep->tables)
        if (prep->source != nullptr && entry->kind != RC_TBL_PROCEDURE)
            prep->source->CloseTable(entry.get());
    prep->tables.clear();
}

rcTblEntry *rcTblNameOf(rcPrepared *prep, const char *name)
{
    for (auto &entry : prep->tables) {
        const std::string &n = entry->alias.empty() ? entry->name : entry->alias;
        if (PlatAsciiCaseCompare(n.c_str(), name) == 0)
            return entry.get();
    }
    return nullptr;
}
