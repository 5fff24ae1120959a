// Index information (see rcpln.h).
//
// The index catalog of a table is read once per connection (its rows are
// kept on the table-access session, tam_tablefacts.h) and made into the
// statement's index entries once per statement: one row per key column, rows
// of one index in key order. Index choice is rcplnchoose.h.
#include <cstring>
#include <utility>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_tablefacts.h"

namespace {

// Columns of the engine's index-catalog record (tam_catalog.cpp): index
// name, flags, position in the key, column number, direction, column name.
enum : uint32_t {
    kWordIndexName = 3,
    kWordIndexFlags = 4,
    kWordColumnNumber = 10,
    kWordDirection = 16,
};
// The row count in the engine's table-information record.
constexpr uint32_t kTableInfoRowCount = 8;
constexpr int32_t kDrmNotImplemented = -1001;
constexpr uint32_t kIdxUnique = 0x1;
constexpr uint32_t kIdxNotOrderable = 0x20;

int32_t ReadIndexRow(rcPlnStmt *stmt, const TamInfoRecord &rec, char *name, uint32_t *flags,
                     uint32_t *number, uint32_t *direction)
{
    uint32_t got = 0;
    int32_t rc = TamGetColumn(stmt->session, rec.handle, rec.word[kWordIndexName], name, 65, &got,
                              nullptr, SQL_CHAR);
    name[64] = '\0';
    if (rc >= 0)
        rc = TamGetColumn(stmt->session, rec.handle, rec.word[kWordIndexFlags], flags, 4, &got,
                          nullptr, SQL_INTEGER);
    if (rc >= 0)
        rc = TamGetColumn(stmt->session, rec.handle, rec.word[kWordColumnNumber], number, 4, &got,
                          nullptr, SQL_INTEGER);
    if (rc >= 0 && rec.word[kWordDirection] != 0)
        rc = TamGetColumn(stmt->session, rec.handle, rec.word[kWordDirection], direction, 4, &got,
                          nullptr, SQL_INTEGER);
    return rc < 0 ? rc : 0;
}

// The rows of the table's index catalog, as the connection's first statement
// naming the table read them (tam_tablefacts.h), else read now into *read
// and kept. *rows points at them either way. 0, or a data-module code (a
// catalog the data module lacks has no rows).
int32_t IndexRows(rcPlnStmt *stmt, const rcTblEntry *table, std::vector<TamIndexRow> *read,
                  const std::vector<TamIndexRow> **rows)
{
    *rows = read;
    if (const TamTableFacts *facts = TamFindTableFacts(stmt->session, table->path, table->name);
        facts != nullptr && facts->indexesRead) {
        *rows = &facts->indexRows;
        return 0;
    }
    TamInfoRecord rec{};
    int32_t rc = TamGetTableIndexInfo(stmt->session, table->handle, nullptr, &rec);
    if (rc != 0 && rc != kDrmNotImplemented)
        return rc;
    if (rc == 0) {
        for (rc = TamMove(stmt->session, rec.handle, kDrmMoveFirst); rc == 0;
             rc = TamMove(stmt->session, rec.handle, kDrmMoveNext)) {
            TamIndexRow row;
            rc = ReadIndexRow(stmt, rec, row.name, &row.flags, &row.number, &row.direction);
            if (rc != 0)
                break;
            read->push_back(row);
        }
        int32_t closed = TamCloseTable(stmt->session, rec.handle);
        if (rc != kDrmErrNoCurrentRecord)
            return rc;
        if (closed != 0)
            return closed;
    }
    if (TamTableFacts *facts = TamKeepTableFacts(stmt->session, table->path, table->name)) {
        facts->indexRows = std::move(*read);
        facts->indexesRead = true;
        *rows = &facts->indexRows;
    }
    return 0;
}

} // namespace

int16_t rcIdxGetInfo(rcPlnStmt *stmt, const rcTblEntry *table, const rcPlnIndexList **out)
{
    for (const auto &l : stmt->indexLists)
        if (l->table == table) {
            *out = l.get();
            return 0;
        }
    auto list = std::make_unique<rcPlnIndexList>();
    list->table = table;
    if ((stmt->engineOptions & PLN_OPT_NOINDEXES) == 0 && table->kind != RC_TBL_VIEW &&
        table->kind != RC_TBL_PROCEDURE && stmt->session != nullptr) {
        std::vector<TamIndexRow> read;
        const std::vector<TamIndexRow> *rows = nullptr;
        if (int32_t rc = IndexRows(stmt, table, &read, &rows); rc != 0)
            return rcPlnPostDrm(stmt, rc);
        for (const TamIndexRow &row : *rows) {
            const rcTblColumn *col = nullptr;
            for (const rcTblColumn &c : table->columns)
                if (c.number == row.number)
                    col = &c;
            if (col == nullptr)
                continue;
            if (list->indexes.empty() || std::strcmp(list->indexes.back().name, row.name) != 0) {
                list->indexes.emplace_back();
                std::memcpy(list->indexes.back().name, row.name, sizeof row.name);
            }
            rcPlnIndex &ix = list->indexes.back();
            bool asc = (row.direction & 1) == 0;
            ix.flags = row.flags;
            ix.unique = (row.flags & kIdxUnique) != 0;
            if ((row.flags & kIdxNotOrderable) != 0)
                ix.orderKind = 4;
            else if (ix.keys.empty())
                ix.orderKind = asc ? 2 : 3;
            else if (asc != ix.keys.back().ascending)
                ix.orderKind = 1;
            ix.keys.push_back({col, asc});
        }
    }
    *out = list.get();
    stmt->indexLists.push_back(std::move(list));
    return 0;
}

const rcPlnIndex *rcIdxNextIndex(rcPlnStmt *stmt, const rcTblEntry *table, uint16_t *cursor)
{
    const rcPlnIndexList *list = nullptr;
    if (*cursor == UINT16_MAX)
        return nullptr;
    if (rcIdxGetInfo(stmt, table, &list) != 0) {
        *cursor = UINT16_MAX;
        return nullptr;
    }
    while (*cursor < list->indexes.size()) {
        const rcPlnIndex &ix = list->indexes[(*cursor)++];
        // An UPDATE reads no index over a column it changes and searches.
        bool updated = false;
        for (const rcPlnKeyColumn &k : ix.keys)
            for (const rcTblColumn *c : stmt->updatedColumns)
                updated = updated || k.column == c;
        if (!updated)
            return &ix;
    }
    return nullptr;
}

uint32_t rcIdxTableRows(rcPlnStmt *stmt, const rcTblEntry *table)
{
    TamInfoRecord rec{};
    if (table->handle == nullptr || table->kind == RC_TBL_PROCEDURE ||
        TamGetTableInfo(stmt->session, table->handle, &rec) != 0)
        return PLN_ROWS_UNKNOWN;
    return rec.word[kTableInfoRowCount];
}
