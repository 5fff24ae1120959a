// Orderings the server sorts, at each open of the query (see
// plan/rcplnsort.h).
//
// Every ordering the planner marked gives its keys to its driving table's
// cursor and passes its rows on when the data module takes them. A cursor
// that another table reference of the statement reads too is given no
// order (the other reference would read it in that order, and a sort would
// follow every selection either makes). Orders that an earlier statement
// left on the statement's cursors are taken away, so that every other table
// is read in the server's own order. The engine trace (level 2) writes
// "SERVER ORDER BY: n keys" for each ordering the server sorts.
#include "driver/engine/exec/rcexeiter.h"

#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rctrace.h"
#include "driver/engine/plan/rcplnsort.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

int16_t rcExeGiveSortOrders(rcPlnStmt *stmt)
{
    std::vector<const TamTableHandle *> ordered;
    std::vector<PlanNode *> giving;
    for (PlanNode *t : stmt->temps) {
        t->passThrough = false;
        if (t->kind != PLN_TEMPTABLE || t->sortTable == nullptr || t->sortTable->table == nullptr ||
            t->sortTable->table->handle == nullptr || rcPlnSharesCursor(stmt, t->sortTable))
            continue;
        giving.push_back(t);
        ordered.push_back(t->sortTable->table->handle);
    }
    for (PlanNode *t : stmt->tables) {
        TamTableHandle *h = t->table != nullptr ? t->table->handle : nullptr;
        if (h == nullptr || !h->sortOrdered)
            continue;
        bool kept = false;
        for (const TamTableHandle *o : ordered)
            kept = kept || o == h;
        int32_t rc = kept ? 0 : TamSetSortOrder(stmt->session, h, nullptr, 0);
        if (rc != 0)
            return rcPlnPostDrm(stmt, rc);
    }
    for (PlanNode *t : giving) {
        DrmSortKey keys[kDrmMaxSortKeys];
        uint16_t n = t->sortKeyCount <= kDrmMaxSortKeys ? t->sortKeyCount : 0;
        for (uint16_t k = 0; k < n; ++k)
            keys[k] = {t->sortKeys[k].column, t->sortKeys[k].descending ? 1u : 0u};
        if (n == 0)
            continue;
        int32_t rc = TamSetSortOrder(stmt->session, t->sortTable->table->handle, keys, n);
        if (rc == kDrmErrNotSupported)
            continue; // not a server table: the ordering sorts its rows
        if (rc != 0)
            return rcPlnPostDrm(stmt, rc);
        t->passThrough = true;
        rcTrcPrintf(stmt->tmpOwner.trace, 2, "SERVER ORDER BY: %u keys\n",
                    static_cast<unsigned>(n));
    }
    return 0;
}
