// A table read by the values of an IN subquery (see plan/rcplnsub.h): the
// node's next-row routine and the reader its key is made from.
//
// On the first call of an execution the subquery's values are read and kept
// sorted without duplicates (rcexesubkeep.cpp: the IN filter above the
// table then answers from the same values). When they cost fewer requests
// (a seek and a window each) than reading the table once (a selection and a
// window per 100 rows: keyBudget, from the table's row count, asked the
// first time there are values; three times as many values of a unique
// key, one row each, their keys named ahead), the table is read by one
// equality range per value, in the order of the values (no value, no
// read): the index
// range step of the table node (rcexerange.cpp) makes its key from the
// value the reader gives, and its end test leaves the range where the
// column differs from it; the values' keys are named to the data module
// first, which sends their searches together (rcexeprobe.cpp). Otherwise
// (or when the values are of another type than planned, or kept one by
// one) this execution reads the table whole, as a table without an index.
// A restart (flag 0) reads the values' ranges again from the first.
//
// The same reader gives the value of a single-row subquery where a table's
// index range or pushed search compares with it (plan/rcplnrange.h): the
// table's first read of an open reads the subquery (rcSubTakeValues), as
// the filter above would at its first row, and the key and the search are
// then made from the kept value.
#include <algorithm>
#include <cstring>

#include "driver/core/rcerror.h"
#include "driver/core/rctrace.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexeiter.h"
#include "driver/engine/exec/rcexesub.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplnsub.h"

int32_t rcSubKeyValueReader(void *source, uint32_t, void *buffer, uint32_t length,
                            uint32_t *outLength, DRM_RETINFO *, int16_t sqlType)
{
    const auto *node = static_cast<const PlanNode *>(source);
    const rcSubPlanInfo *info = node->subInfo;
    const rcSubRun *run = info->run;
    if (node->form == 4) {
        // A single-row subquery's value, kept by this execution's read
        // (rcSubTakeValues made it): a number, date or time held in place.
        if (run == nullptr || !run->built || !run->low.set)
            return RC_EVL_COL_NULL;
        const rcExpValue &v = run->low.value;
        if (v.type != sqlType)
            return kDrmErrNotSupported; // (the planned type is the value's)
        std::memcpy(buffer, &v.v, std::min<size_t>(length, sizeof v.v));
        *outLength = v.length;
        return 0;
    }
    if (run == nullptr || info->keyScan.at >= run->values.Count())
        return RC_EVL_COL_NULL;
    // The values are numbers, dates or times: held in place.
    rcExpValue v = rcSubStoreValue(run->values, info->keyScan.at);
    std::memcpy(buffer, &v.v, std::min<size_t>(length, sizeof v.v));
    *outLength = v.length;
    return 0;
}

int16_t rcSubNextKeyedTable(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    rcSubPlanInfo *info = node->keySource->subInfo;
    rcSubPlanInfo::KeyScan &k = info->keyScan;
    if (!k.decided) {
        rcSubRun *run = nullptr;
        if (rcSubKeepRows(stmt, node->keySource, &run) != 0)
            return PLN_ERROR;
        size_t values = run->values.Count();
        if (values > 0 && info->keyBudget == 0) {
            uint32_t rows = node->rowsAsked ? node->tableRows : rcIdxTableRows(stmt, node->table);
            // A unique key's value finds one row: named ahead with the
            // others, it costs a share of a send, about a sixth of a window
            // read whole.
            const bool unique = node->index != nullptr && node->index->unique;
            info->keyBudget = std::max<uint32_t>(1, unique ? (2 + rows / 100) * 3 / 2
                                                           : (2 + rows / 100) / 2);
        }
        k.decided = true;
        k.seeks = !run->keepAll && values <= info->keyBudget &&
                  (values == 0 || run->type == info->keyRef->sqlType);
        if (!k.seeks)
            node->access = PLN_ACCESS_SCAN; // until the next execution
        rcTrcPrintf(stmt->tmpOwner.trace, 2, "IN subquery: %zu values, %s\n", values,
                    k.seeks ? "the table is sought by each" : "the table is read whole");
    }
    if (!k.seeks)
        return rcExeNextTable(stmt, node, flag);
    if (flag == 0 && info->run != nullptr) {
        // The values' keys named ahead: the data module sends their
        // searches together (rcexeprobe.cpp).
        if (rcExeProbeNameValues(stmt, node, info->run->values.Count(),
                                 [&k](size_t i) { k.at = i; }) != 0)
            return PLN_ERROR;
    }
    if (flag == 0) {
        k.at = 0;
        k.started = false;
    }
    for (;;) {
        if (info->run == nullptr || k.at >= info->run->values.Count())
            return PLN_END;
        int16_t rc = rcExeNextTable(stmt, node, k.started ? 1 : 0);
        k.started = true;
        if (rc != PLN_RANGE_END)
            return rc;
        ++k.at;
        k.started = false;
    }
}

int16_t rcSubTakeValues(rcPlnStmt *stmt, PlanNode *node)
{
    for (uint16_t k = 0; k < node->valueSubqueryCount; ++k) {
        rcSubRun *run = nullptr;
        uint32_t before = rcErrQueueCount(stmt->errors);
        if (rcSubKeepRows(stmt, node->valueSubqueries[k], &run) != 0) {
            // The filters read the subquery again at their first row and
            // meet its error (two rows, or one of its own) then, as they
            // always did: a table of no rows, or of none that the other
            // conditions keep, stays free of it.
            rcErrQueueKeep(stmt->errors, before);
            return 1;
        }
        if (!run->low.set)
            return PLN_END; // no row or NULL: the comparison holds for no row
    }
    return rcFltBindLate(stmt, node);
}
