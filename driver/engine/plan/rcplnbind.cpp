// Open-time binding of the pushed filters (see rcplnpush.h): at every open
// the parameters' current values go to the data module and each table's
// filter is given again, so that the data module searches afresh. A filter
// that compares with a subquery's value is given at the table's first read
// instead, when the value is known (rcFltBindLate).
#include "driver/engine/plan/rcplnpush.h"

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplnsub.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// The current value of a pushed parameter as its value type; false when it
// does not convert exactly (the table's filter is then left out).
bool ParamValue(const rcExpValue &v, uint16_t type, std::vector<uint8_t> *out)
{
    switch (v.type) {
    case SQL_BIT:
    case SQL_TINYINT: return !rcFltIsTextValue(type) && rcFltIntegerValue(type, v.v.u8, out);
    case SQL_SMALLINT: return !rcFltIsTextValue(type) && rcFltIntegerValue(type, v.v.i16, out);
    case SQL_INTEGER: return !rcFltIsTextValue(type) && rcFltIntegerValue(type, v.v.i32, out);
    case SQL_BIGINT: return !rcFltIsTextValue(type) && rcFltIntegerValue(type, v.v.i64, out);
    case SQL_REAL: return !rcFltIsTextValue(type) && rcFltDoubleValue(type, v.v.f32, out);
    case SQL_FLOAT:
    case SQL_DOUBLE: return !rcFltIsTextValue(type) && rcFltDoubleValue(type, v.v.f64, out);
    case SQL_DATE:
        if (type != PLN_PV_DATE)
            return false;
        rcFltPut(out, v.v.date);
        return true;
    case SQL_TIME:
        if (type != PLN_PV_TIME)
            return false;
        rcFltPut(out, v.v.time);
        return true;
    case SQL_TIMESTAMP: {
        const TIMESTAMP_STRUCT &ts = v.v.ts;
        bool time = ts.hour != 0 || ts.minute != 0 || ts.second != 0 || ts.fraction != 0;
        if (type == PLN_PV_DATE && !time) {
            rcFltPut(out, DATE_STRUCT{ts.year, ts.month, ts.day});
            return true;
        }
        return false;
    }
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR: {
        if (v.text == nullptr || v.length > PLN_PUSH_PARAM_MAX)
            return false;
        if (rcFltIsTextValue(type))
            return rcFltTextValue(v.text, v.length, PLN_PUSH_PARAM_MAX, out);
        std::string text(v.text, v.length);
        if (type == PLN_PV_DATE || type == PLN_PV_TIME)
            return rcFltDateTimeValue(type, text, out);
        return rcFltNumberValue(type, text, out);
    }
    default: return false;
    }
}

// A table whose every read after an open starts at an index seek: the data
// module's seek searches by the key alone and makes the selection that the
// moves after it read, so the filter it holds is not what finds its rows.
// A subquery's seek table is left out: it may be switched to a scan while
// the query runs and its filter taken away (rcSubForgetSeeks).
bool ReadBySeeksOnly(const rcPlnStmt *stmt, const PlanNode *table)
{
    if (table->access != PLN_ACCESS_INDEX)
        return false;
    for (const PlanNode *sub : stmt->subqueries)
        if (sub->subInfo != nullptr && sub->subInfo->table == table)
            return false;
    return true;
}

} // namespace

namespace {

// Gives the table its filter with the current values of its parameters
// (of the markers, and of the subqueries once kept); without exact values
// the filter is taken away. 0, or -1 after posting.
int16_t BindTable(rcPlnStmt *stmt, rcPlnPushedTable &t)
{
    std::vector<uint8_t> &bytes = stmt->pushDown->paramBytes;
    TamTableHandle *h = t.table->table->handle;
    t.kept = false;
    bool exact = true;
    for (const rcPlnPushedParam &p : t.params) {
        rcExpValue v;
        if (p.subquery != nullptr) {
            if (rcExpEvalValue(&stmt->env, p.slot, &v) < 0)
                return PLN_ERROR;
        } else {
            if (stmt->param == nullptr) {
                exact = false;
                break;
            }
            if (stmt->param(stmt->paramCtx, p.index, &v) < 0)
                return PLN_ERROR;
        }
        if (v.isNull) {
            if (TamSetParam(stmt->session, p.id, p.type, nullptr, 0) != 0)
                return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
            continue;
        }
        if (!ParamValue(v, p.type, &bytes)) {
            exact = false;
            break;
        }
        if (TamSetParam(stmt->session, p.id, p.type, bytes.data(),
                        static_cast<uint32_t>(bytes.size())) != 0)
            return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_GENERAL_ERROR));
    }
    // The filter is given again at every open, so that the data module
    // searches afresh; without exact values it is taken away.
    int32_t rc = exact ? TamSetFilter(stmt->session, h, t.filter.data(),
                                      t.data.empty() ? nullptr : t.data.data())
                       : TamSetFilter(stmt->session, h, nullptr, nullptr);
    t.installed = exact && (rc == 0 || rc == PLN_DRM_FILTER_PARTIAL);
    t.kept = t.installed && !t.late;
    t.keptCursor = h->cursor;
    if (rc != 0 && rc != PLN_DRM_FILTER_PARTIAL && rc != PLN_DRM_FILTER_REFUSED) {
        rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
        return PLN_ERROR;
    }
    return 0;
}

} // namespace

int16_t rcFltBindParams(rcPlnStmt *stmt)
{
    rcPlnPushDown *pd = stmt->pushDown;
    if (pd == nullptr)
        return 0;
    // Only the open that follows the planning in one call reads the rows
    // the planning counted; any later one searches afresh.
    const bool takeCounts = pd->openTakesCounts;
    pd->openTakesCounts = false;
    try {
        for (rcPlnPushedTable &t : pd->tables) {
            TamTableHandle *h = t.table->table->handle;
            if (t.fresh) {
                t.fresh = false;
                if (takeCounts) {
                    t.kept = t.installed = true;
                    t.keptCursor = h->cursor;
                    continue;
                }
            }
            // The same filter of no parameters is with this cursor since the
            // last open, and the seeks search afresh.
            if (t.kept && t.params.empty() && t.keptCursor == h->cursor &&
                ReadBySeeksOnly(stmt, t.table))
                continue;
            if (t.late) {
                // Its subqueries' values come at the table's first read: till
                // then the table has no filter (a read before would find
                // every row, never a search of the last execution's values).
                t.kept = t.installed = t.bound = false;
                int32_t rc = TamSetFilter(stmt->session, h, nullptr, nullptr);
                if (rc != 0 && rc != kDrmErrNotSupported && rc != PLN_DRM_FILTER_REFUSED) {
                    rcErrPost(stmt->errors, rcErrMapDrm(rc), nullptr, rc, nullptr);
                    return PLN_ERROR;
                }
                continue;
            }
            if (BindTable(stmt, t) != 0)
                return PLN_ERROR;
        }
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    return 0;
}

int16_t rcFltBindLate(rcPlnStmt *stmt, const PlanNode *table)
{
    rcPlnPushDown *pd = stmt->pushDown;
    if (pd == nullptr)
        return 0;
    try {
        for (rcPlnPushedTable &t : pd->tables)
            if (t.table == table && t.late && !t.bound) {
                t.bound = true; // once an open, whatever the values
                return BindTable(stmt, t);
            }
    } catch (const std::bad_alloc &) {
        return static_cast<int16_t>(rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR));
    }
    return 0;
}

bool rcFltWholeFilterInstalled(const rcPlnStmt *stmt, const PlanNode *table)
{
    if (stmt->pushDown == nullptr)
        return false;
    for (const rcPlnPushedTable &t : stmt->pushDown->tables)
        if (t.table == table)
            return t.installed && !t.partial;
    return false;
}
