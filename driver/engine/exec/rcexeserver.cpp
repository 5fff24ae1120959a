// Set functions and DISTINCT answered from the server (see rcexe.h and
// rcplnserver.cpp).
//
// The planner marked the shapes whose rows are one table's selection. At
// each open the executor checks that the conditions between, if any, went
// to the data module whole with this open's values (rcFltBindParams), and
// then asks: DrmAggregate folds every set function of the aggregate in one
// call, or answers none of them; DrmSetDistinct turns the table's rows into
// its column's distinct values. Whatever the data module does not answer is
// read row by row as usual.
#include "driver/engine/exec/rcexeiter.h"

#include <cmath>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnpush.h"
#include "driver/engine/plan/rcplntree.h"
#include "driver/engine/tam/tam.h"

namespace {

// The rows of the table are its selection: no condition stands between, or
// they all went to the data module whole and are with it for this open.
bool SelectionIsRows(const rcPlnStmt *stmt, const PlanNode *table, bool filtered)
{
    return !filtered || rcFltWholeFilterInstalled(stmt, table);
}

uint32_t FunctionAsked(uint8_t function)
{
    switch (function) {
    case PLN_FN_MIN: return kDrmAggMin;
    case PLN_FN_MAX: return kDrmAggMax;
    case PLN_FN_SUM:
    case PLN_FN_AVG: return kDrmAggSum;
    default: return kDrmAggRows;
    }
}

// The number as a value of the argument's type, exactly: false when the
// type holds no such value.
bool NumberAs(int16_t type, double d, rcExpValue *out)
{
    *out = rcExpValue();
    out->type = type;
    switch (type) {
    case SQL_DOUBLE:
    case SQL_FLOAT:
        // (The server keeps the first of equal values, 0 and -0 among them,
        // as the engine's reading does; NaNs it orders otherwise.)
        out->v.f64 = d;
        return !std::isnan(d);
    case SQL_SMALLINT:
        out->v.i16 = static_cast<int16_t>(d);
        return d >= -32768.0 && d <= 32767.0 && out->v.i16 == d;
    case SQL_INTEGER:
        out->v.i32 = static_cast<int32_t>(d);
        return d >= -2147483648.0 && d <= 2147483647.0 && out->v.i32 == d;
    default: return false;
    }
}

} // namespace

int16_t rcExeServerAggregate(rcPlnStmt *stmt, PlanNode *aggregate)
{
    PlanNode *table = aggregate->serverTable;
    if (table == nullptr || !SelectionIsRows(stmt, table, aggregate->serverFiltered))
        return 0;
    std::vector<DrmAggregateAsk> asks;
    for (PlanNode *f = aggregate->first; f != nullptr && f->kind == PLN_SETFUNC; f = f->first) {
        const rcTblColumn *col = f->argument != nullptr ? rcPlnPlainColumn(f->argument) : nullptr;
        asks.push_back({FunctionAsked(f->function), col != nullptr ? col->number : 0, 0.0});
    }
    int32_t rows = 0;
    int32_t rc = TamAggregate(stmt->session, table->table->handle, asks.data(),
                              static_cast<uint32_t>(asks.size()), &rows);
    if (rc == kDrmErrNotSupported)
        return 0;
    if (rc != 0)
        return rcPlnPostDrm(stmt, rc);
    // Every answer is checked before any accumulator is filled.
    std::vector<rcExpValue> extremes(asks.size());
    size_t k = 0;
    for (PlanNode *f = aggregate->first; f != nullptr && f->kind == PLN_SETFUNC; f = f->first, ++k)
        if ((f->function == PLN_FN_MIN || f->function == PLN_FN_MAX) && rows > 0 &&
            !NumberAs(f->acc->resultType, asks[k].value, &extremes[k]))
            return 0;
    k = 0;
    for (PlanNode *f = aggregate->first; f != nullptr && f->kind == PLN_SETFUNC;
         f = f->first, ++k) {
        rcPlnAccumulator *a = f->acc;
        a->count = static_cast<uint32_t>(rows);
        a->noValue = rows == 0 && f->function != PLN_FN_COUNT;
        a->groupEnded = false;
        switch (f->function) {
        case PLN_FN_MIN:
        case PLN_FN_MAX: a->value = extremes[k]; break;
        case PLN_FN_SUM:
        case PLN_FN_AVG: a->sum = asks[k].value; break;
        default: break;
        }
    }
    return 1;
}

int16_t rcExeServerDistinct(rcPlnStmt *stmt)
{
    for (PlanNode *t : stmt->tables) {
        if (t->distinctColumn == 0)
            continue;
        bool values = false;
        if (SelectionIsRows(stmt, t, t->serverFiltered)) {
            int32_t rc = TamSetDistinct(stmt->session, t->table->handle, t->distinctColumn);
            if (rc != 0 && rc != kDrmErrNotSupported)
                return rcPlnPostDrm(stmt, rc);
            values = rc == 0;
        }
        // The conditions the data module took are not tested on values.
        for (PlanNode *r = t->parent; r != nullptr && r->kind == PLN_RESTRICT; r = r->parent)
            r->serverTaken = values;
    }
    return 0;
}
