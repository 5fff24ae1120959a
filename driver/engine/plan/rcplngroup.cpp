// The planner's part of a PLN_HASHGROUP node (see rcplngroup.h).
#include "driver/engine/plan/rcplngroup.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/plan/rcplntree.h"

const char *rcGrpMethodName(const PlanNode *node)
{
    // Only a temp table named exactly "DST_TT" (the 7-byte compare includes the terminator) reads
    // as SORT DISTINCT; every other temp table reads as SORT GROUP BY, and a node with no
    // rcGrpPlan gets "".
    if (node->kind == PLN_TEMPTABLE)
        return std::strncmp(node->name, "DST_TT", 7) == 0 ? "SORT DISTINCT" : "SORT GROUP BY";
    if (node->kind != PLN_HASHGROUP || node->grouping == nullptr)
        return "";
    bool stream = node->grouping->method == RC_GRP_STREAM;
    if (node->grouping->distinct)
        return stream ? "STREAM DISTINCT" : "HASH DISTINCT";
    return stream ? "STREAM GROUP BY" : "HASH GROUP BY";
}

bool rcGrpHashable(const PlanNode *node)
{
    // One bookmark column, or a type with no temp storage (0), is enough to rule out hashing.
    for (uint16_t k = 0; k < node->columnCount; ++k)
        if (node->columns[k].kind == PLN_TTCOL_BOOKMARK ||
            rcTmpStorageType(node->columns[k].sqlType) == 0)
            return false;
    return true;
}

bool rcGrpSetup(rcPlnStmt *stmt, PlanNode *node, uint8_t method, bool distinct,
                const std::vector<PlanNode *> &accumulate)
{
    auto *g = new (std::nothrow) rcGrpPlan;
    if (g == nullptr) {
        rcErrRaise(stmt->errors, RC_MSG_MEMORY_ALLOCATION_ERROR);
        return false;
    }
    g->method = method;
    g->distinct = distinct;
    g->accumulate = accumulate;
    // One flag per column, set to 1 only for a set-function column whose node is in accumulate.
    g->accumulated.assign(node->columnCount, 0);
    for (uint16_t k = 0; k < node->columnCount; ++k) {
        const rcPlnTempColumn &c = node->columns[k];
        if (c.kind == PLN_TTCOL_SETFN &&
            std::find(accumulate.begin(), accumulate.end(), c.setFunction) != accumulate.end())
            g->accumulated[k] = 1;
    }
    node->grouping = g;
    node->subtype = method;
    // A stored column that a key holds already (the key is that plain
    // column, of the same type) is not stored again: it reads the key.
    uint16_t kept = 0;
    for (uint16_t k = 0; k < node->columnCount; ++k) {
        const rcPlnTempColumn &c = node->columns[k];
        // Key columns, non-plain columns and pieced columns start at keyCount, so they skip the
        // search and are always kept.
        uint16_t twin =
            k < node->keyCount || c.kind != PLN_TTCOL_COLUMN || c.pieces > 0 ? node->keyCount : 0;
        for (; twin < node->keyCount; ++twin) {
            const rcPlnTempColumn &key = node->columns[twin];
            const rcTblColumn *named = rcPlnPlainColumn(key.expr);
            if (key.kind == PLN_TTCOL_KEY && key.pieces == 0 && key.part == 0 && named != nullptr &&
                named == c.column->column && key.sqlType == c.sqlType && key.length == c.length &&
                key.precScale == c.precScale)
                break;
        }
        // Example: keys 0–1, and column 3 is the plain column that key 1 holds, with the same
        // type, length and precScale; it becomes alias {column, 1} and is dropped.
        if (twin < node->keyCount) {
            g->aliases.push_back({c.column, twin});
            continue;
        }
        // This compacts in place: kept never exceeds k, so no unread column is overwritten, and
        // its accumulated flag moves with it.
        node->columns[kept] = c;
        g->accumulated[kept] = g->accumulated[k];
        ++kept;
    }
    // Example: 5 columns, 2 keys and one alias give a columnCount of 4.
    node->columnCount = kept;
    g->accumulated.resize(kept);
    return true;
}
