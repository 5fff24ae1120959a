// The retrieve list of a plan (see rcplnretr.h).
#include "driver/engine/plan/rcplnretr.h"

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcsqltype.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// Long types have no fixed width, so the two size functions below give them special values: the
// highest window cost and no cache length.
bool IsLong(int16_t t) { return t == SQL_LONGVARCHAR || t == SQL_LONGVARBINARY; }

// Bytes a value of the column takes in a window, roughly: the column a
// table that reads none is given is the one that costs least.
uint32_t WindowBytes(const rcTblColumn &c)
{
    int16_t t = c.type.sqlType;
    // The highest cost makes a long column lose to any other. In a table of long columns only, the
    // strict comparison in Narrowest keeps the first one.
    if (IsLong(t))
        return std::numeric_limits<uint32_t>::max();
    // A text or binary value costs its declared length plus one: a CHAR(10) column costs 11 bytes,
    // more than an INTEGER's 4.
    if (rcSqlIsCharacter(t) || rcSqlIsBinary(t))
        return 1 + c.type.length;
    switch (t) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_SMALLINT: return 2;
    case SQL_INTEGER:
    case SQL_TIME: return 4;
    case SQL_DATE: return 6;
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE: return 10;
    default: return 16;
    }
}

// The column with the least window cost, the first one on ties. Null for a table with no columns.
const rcTblColumn *Narrowest(const rcTblEntry &table)
{
    const rcTblColumn *best = nullptr;
    for (const rcTblColumn &c : table.columns)
        if (best == nullptr || WindowBytes(c) < WindowBytes(*best))
            best = &c;
    return best;
}

struct Entry {
    uint32_t table; // the statement's table id: the order of the tables
    rcPlnRetrieveColumn column;
};

} // namespace

uint32_t rcPlnCacheLength(const rcTblColumn &column)
{
    int16_t t = column.type.sqlType;
    // A long column gets a cache length of 0.
    if (IsLong(t))
        return 0;
    if (rcSqlIsCharacter(t) || rcSqlIsBinary(t))
        return column.type.length + 1;
    // Fixed-size values: as many bytes as an evaluation slot holds.
    return sizeof(rcExpValue{}.v);
}

// Builds the retrieve list from the statement's resolved columns plus the narrowest column of each
// table that none of them reads. It sorts the list by table id, then by column number, merges
// repeats and hands the list to the data module.
int16_t rcPlnSetRetrieveList(rcPlnStmt *stmt)
{
    stmt->retrieve.clear();
    // This is recorded before the build, even one that fails, so that rcPlnRefreshRetrieveList
    // rebuilds only after columns are added.
    stmt->retrieveMadeFrom = stmt->columns.size();
    std::vector<Entry> entries;
    try {
        entries.reserve(stmt->columns.size() + stmt->tables.size());
        // Columns without an owner, without a home handle, or owned by a procedure are left out.
        for (const rcPlnColumn *c : stmt->columns)
            if (c->column != nullptr && c->column->owner != nullptr && c->home.handle != nullptr &&
                c->column->owner->kind != RC_TBL_PROCEDURE)
                entries.push_back(
                    {c->column->owner->id,
                     {c->home.handle, c->column->number, rcPlnCacheLength(*c->column)}});
        for (const PlanNode *t : stmt->tables) {
            const rcTblEntry *table = t->table;
            // A procedure's rows are read as they come, not through the
            // data module's retrieve list.
            if (table == nullptr || table->handle == nullptr || table->kind == RC_TBL_PROCEDURE)
                continue;
            bool reads = std::any_of(entries.begin(), entries.end(), [&](const Entry &e) {
                return e.column.handle == table->handle;
            });
            // A table already read by an entry adds nothing. A table with no columns adds nothing
            // either, because Narrowest returns null.
            const rcTblColumn *one = reads ? nullptr : Narrowest(*table);
            if (one != nullptr)
                entries.push_back(
                    {table->id, {table->handle, one->number, rcPlnCacheLength(*one)}});
        }
        // std::unique drops only adjacent repeats, so the sort must come first. Two references to
        // the same column of the same handle then sit side by side and become one entry.
        std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) {
            return a.table != b.table ? a.table < b.table : a.column.column < b.column.column;
        });
        auto same = [](const Entry &a, const Entry &b) {
            return a.column.handle == b.column.handle && a.column.column == b.column.column;
        };
        entries.erase(std::unique(entries.begin(), entries.end(), same), entries.end());
        stmt->retrieve.reserve(entries.size());
        for (const Entry &e : entries)
            stmt->retrieve.push_back(e.column);
    } catch (const std::bad_alloc &) {
        // After a failed allocation the list is emptied, so no part-built list remains.
        stmt->retrieve.clear();
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    // With an empty list, or with no session, nothing goes to the data module and the call
    // succeeds.
    if (stmt->retrieve.empty() || stmt->session == nullptr)
        return 0;
    std::vector<TamRetrieveEntry> list;
    try {
        list.reserve(stmt->retrieve.size());
        for (const rcPlnRetrieveColumn &c : stmt->retrieve)
            list.push_back({c.handle, c.column});
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    int32_t rc =
        TamSetRetrieveColumns(stmt->session, list.data(), static_cast<uint32_t>(list.size()));
    // A negative code from the data module is posted through its driver message, and
    // stmt->retrieve keeps the list that was built.
    if (rc < 0) {
        rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
        return PLN_ERROR;
    }
    return 0;
}

int16_t rcPlnRefreshRetrieveList(rcPlnStmt *stmt)
{
    // The list is rebuilt only when the column count has changed: 5 columns at the last build and
    // 5 now returns 0 at once, while 7 now rebuilds.
    if (stmt->retrieveMadeFrom == stmt->columns.size())
        return 0;
    return rcPlnSetRetrieveList(stmt);
}
