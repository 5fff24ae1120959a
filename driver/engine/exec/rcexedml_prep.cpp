// Preparation of INSERT, UPDATE and DELETE: the target table, the target
// columns and the value programs (see rcexedml_int.h).
#include "driver/engine/exec/rcexedml.h"

#include <algorithm>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/exec/rcexedml_int.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tree/rcprsnode.h"
#include "platform/strings.h"

namespace {

// The target columns of an INSERT: its column list, else every column.
int16_t InsertColumns(rcPlnStmt *stmt, rcExeDml *d, const rcParseNode *root)
{
    // With no column list the target columns are all the table's columns, in the table's order;
    // the pointers point into d->target->columns, so they stay valid only while that vector is not
    // resized.
    const rcParseNode *list = rcPrsChildOf(rcPrsChildOf(root, RC_N_ColIdList_Opt), RC_N_ColIdList);
    if (list == nullptr) {
        for (const rcTblColumn &c : d->target->columns)
            d->columns.push_back(&c);
        return 0;
    }
    // Only RC_N_ColId children name a column; any other child of the list is passed over.
    for (const rcParseNode *id = list->child; id != nullptr; id = id->next) {
        if (id->id != RC_N_ColId)
            continue;
        const auto *c = static_cast<const rcTblColumn *>(id->sem);
        // The column was resolved beforehand and hung on the node's sem; null means the name
        // matched no column of the target.
        if (c == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_MSG_INVALID_COLUMN_NAME_COLUMN_NOT));
        // A column named twice fails the whole prepare, e.g. INSERT INTO t (a, b, a) stops on the
        // third name.
        if (std::find(d->columns.begin(), d->columns.end(), c) != d->columns.end())
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_ENG_DUPLICATE_COLUMN_FOUND_INSERT_LIST));
        d->columns.push_back(c);
    }
    return 0;
}

int16_t PrepareInsert(rcPlnStmt *stmt, rcExeDml *d, const rcParseNode *root)
{
    if (InsertColumns(stmt, d, root) != 0)
        return -1;
    const rcParseNode *source = rcPrsChildOf(root, RC_N_QuerySpecOrValList);
    const rcParseNode *values = rcPrsChildOf(source, RC_N_InsValList);
    // No value list under the source means the rows come from the planned query, whose result
    // count must equal the target columns: three columns fed by SELECT x, y fail.
    if (values == nullptr) {
        d->fromQuery = true;
        if (stmt->results.size() != d->columns.size())
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_MSG_INSERT_VALUE_LIST_DOES_NOT));
        // A query that reads the target table could meet the new rows (each
        // seek and each restart of a scan selects anew): its rows are all
        // read before the first is written.
        for (const PlanNode *t : stmt->tables)
            if (t->table != nullptr && t->table->path == d->target->path &&
                PlatAsciiCaseCompare(t->table->name.c_str(), d->target->name.c_str()) == 0)
                d->bufferRows = true;
        return 0;
    }
    for (const rcParseNode *v = values->child; v != nullptr; v = v->next) {
        if (v->id != RC_N_InsValue)
            continue;
        // Slot 0 stands for the keyword NULL or an empty value, so only other values are compiled.
        rcExpSlot slot = 0;
        if (v->child != nullptr && v->child->id != RC_T_NULL &&
            rcExpCompile(&stmt->env, v, &slot, 0) < 0) {
            // A failed compile may have posted nothing; a general error is then posted so a -1
            // always comes with a diagnostic.
            if (!rcErrQueueAny(stmt->errors))
                rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
            return -1;
        }
        d->values.push_back(slot);
    }
    // Counted after compiling: VALUES (1, 2) into three columns fails here.
    if (d->values.size() != d->columns.size())
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_INSERT_VALUE_LIST_DOES_NOT));
    return 0;
}

int16_t PrepareUpdate(rcPlnStmt *stmt, rcExeDml *d, const rcParseNode *root)
{
    const rcParseNode *list = rcPrsChildOf(root, RC_N_ColAssignList);
    // Each assignment adds its column and its slot at the same position, so columns[i] is written
    // with values[i].
    for (const rcParseNode *a = list != nullptr ? list->child : nullptr; a != nullptr;
         a = a->next) {
        if (a->id != RC_N_ColAssign)
            continue;
        const rcParseNode *name = rcPrsChildOf(a, RC_N_ColName);
        const auto *c = name != nullptr ? static_cast<const rcTblColumn *>(name->sem) : nullptr;
        if (c == nullptr)
            return static_cast<int16_t>(
                rcErrRaise(stmt->errors, RC_MSG_INVALID_COLUMN_NAME_COLUMN_NOT));
        // With no expression under the assignment the slot stays 0, the keyword NULL.
        const rcParseNode *value = rcPrsChildOf(rcPrsChildOf(a, RC_N_ExprOrNull), RC_N_Expression);
        rcExpSlot slot = 0;
        if (value != nullptr && rcExpCompile(&stmt->env, value, &slot, 0) < 0) {
            if (!rcErrQueueAny(stmt->errors))
                rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR);
            return -1;
        }
        d->columns.push_back(c);
        d->values.push_back(slot);
    }
    // A row source that reads through an index whose key the UPDATE changes
    // could meet a changed row again: the rows are collected first.
    PlanNode *table = stmt->tables.empty() ? nullptr : stmt->tables.front();
    // Only the first table of the plan is looked at; with an index on (a, b), SET b = b + 1 sets
    // collectBookmarks.
    if (table != nullptr && table->access == PLN_ACCESS_INDEX && table->index != nullptr)
        for (const rcPlnKeyColumn &k : table->index->keys)
            if (std::find(d->columns.begin(), d->columns.end(), k.column) != d->columns.end())
                d->collectBookmarks = true;
    return 0;
}
} // namespace

int16_t rcExeDmlPrepare(rcPlnStmt *stmt, const rcParseNode *root, rcExeDml **out)
{
    *out = nullptr;
    // On allocation failure the memory error is posted and *out stays null.
    auto *d = new (std::nothrow) rcExeDml;
    if (d == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    const rcParseNode *name = root != nullptr ? rcPrsChildOf(root, RC_N_TableName) : nullptr;
    d->target = name != nullptr ? static_cast<rcTblEntry *>(name->sem) : nullptr;
    int16_t rc = 0;
    // A missing table entry, or one with no open handle, fails as an invalid table name before the
    // kind is looked at.
    if (d->target == nullptr || d->target->handle == nullptr) {
        rc = static_cast<int16_t>(rcErrRaise(stmt->errors, RC_ENG_INVALID_VIEW_TABLE_NAME));
    } else if (root->id == RC_N_InsertStmt) {
        d->kind = DML_INSERT;
        rc = PrepareInsert(stmt, d, root);
    } else if (root->id == RC_N_UpdateStmt) {
        d->kind = DML_UPDATE;
        rc = PrepareUpdate(stmt, d, root);
    } else if (root->id == RC_N_DeleteStmt) {
        // A DELETE needs no columns or values: its rows come from the plan.
        d->kind = DML_DELETE;
    } else {
        rc = static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
    }
    // Any failure deletes the partly filled object and normalizes the result to -1; *out is set
    // only on success.
    if (rc != 0) {
        delete d;
        return -1;
    }
    *out = d;
    return 0;
}

void rcExeDmlFree(rcExeDml *dml) { delete dml; }

// Both queries answer false for a null pointer.
bool rcExeDmlFromQuery(const rcExeDml *dml) { return dml != nullptr && dml->fromQuery; }

bool rcExeDmlInsertsValues(const rcExeDml *dml)
{
    return dml != nullptr && dml->kind == DML_INSERT && !dml->fromQuery;
}
