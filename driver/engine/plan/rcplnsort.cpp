// Orderings the server sorts (see rcplnsort.h).
#include "driver/engine/plan/rcplnsort.h"

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnhash.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/temp/rctmp.h"

namespace {

constexpr uint16_t kMaxServerSortKeys = 30;

// A table whose reading does not depend on the order of its selection: a
// scan, or the range of one key of a number or date (the data module's
// seek then finds exactly the records that hold it, and the range's end
// test never ends it early, whatever their order).
bool ReadInAnyOrder(const PlanNode *table)
{
    if (table->access == PLN_ACCESS_SCAN)
        return true;
    return table->access == PLN_ACCESS_INDEX && table->keyKind == PLN_KEY_EQ &&
           table->keyListCount == 0 && table->index != nullptr && !table->index->keys.empty() &&
           rcPlnServerSortType(table->index->keys.front().column->type.sqlType);
}

} // namespace

bool rcPlnServerSortType(int16_t sqlType)
{
    switch (sqlType) {
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_DATE: return true;
    default: return false;
    }
}

int16_t rcPlnChooseServerSort(rcPlnStmt *stmt, PlanNode *ordering)
{
    if ((stmt->engineOptions & RC_TMP_OPT_NOOPTSORT) != 0 || ordering->keyCount == 0 ||
        ordering->keyCount > kMaxServerSortKeys)
        return 0;
    // The driving table, below filters and nested loops only.
    PlanNode *driver = ordering->first;
    while (driver != nullptr && driver->kind != PLN_TABLE) {
        bool keeps = driver->kind == PLN_RESTRICT ||
                     (driver->kind == PLN_JOIN && driver->hashJoin == nullptr);
        if (!keeps)
            return 0;
        driver = driver->first;
    }
    if (driver == nullptr || driver->table == nullptr || !ReadInAnyOrder(driver))
        return 0;
    void *p = rcMemPoolAlloc(stmt->pool, sizeof(rcPlnSortKey) * ordering->keyCount);
    if (p == nullptr)
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    auto *keys = static_cast<rcPlnSortKey *>(p);
    for (uint16_t k = 0; k < ordering->keyCount; ++k) {
        const rcPlnTempColumn &c = ordering->columns[k];
        const rcTblColumn *col = c.kind == PLN_TTCOL_KEY ? rcPlnPlainColumn(c.expr) : nullptr;
        if (col == nullptr || col->owner != driver->table || c.pieces != 0 || c.part != 0 ||
            !rcPlnServerSortType(col->type.sqlType))
            return 0;
        keys[k] = {col->number, c.descending};
    }
    ordering->sortTable = driver;
    ordering->sortKeys = keys;
    ordering->sortKeyCount = ordering->keyCount;
    return 0;
}

void rcPlnServerSortKeyed(rcPlnStmt *stmt, const PlanNode *table)
{
    const rcTblColumn *key = table->index != nullptr && !table->index->keys.empty()
                                 ? table->index->keys.front().column
                                 : nullptr;
    for (PlanNode *t : stmt->temps) {
        if (t->kind != PLN_TEMPTABLE || t->sortTable != table)
            continue;
        // Each range holds one value of the first key: the server's sort of
        // each, one after another in ascending order, is the whole order.
        bool ranges = key != nullptr && t->sortKeyCount > 0 &&
                      t->sortKeys[0].column == key->number && !t->sortKeys[0].descending;
        if (!ranges) {
            t->sortTable = nullptr;
            t->sortKeys = nullptr;
            t->sortKeyCount = 0;
        }
    }
}
