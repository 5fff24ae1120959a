// Index probes named ahead (see rcexeiter.h).
//
// A nested loop whose inner table is sought by an equality of its index
// asks the server once per outer row: a search and its first window, one
// round trip each. Marked by the planner (probeAhead), the join reads its
// outer rows once before it starts and names the key each of them will
// seek to the inner table's cursor (a seek with the data module's probe
// flag: nothing is sought then); the data module then sends the searches of
// many keys together when the lookups come, and answers each lookup from
// its reply. The outer rows are read again for the join itself, so the
// planner only marks joins whose outer side is small next to what a hash
// join would read.
//
// The keys are made as the range's start makes them (rcexerange.cpp): a
// NULL key, a number beyond the column's type and a text longer than the
// column find no row and are not named. A data module that does not take
// the probes (it answers the first one otherwise) is left to seek one key
// at a time. Warnings of the first read of the outer rows are dropped: the
// second read gives them with its rows. A table sought by the values of an
// IN subquery names them all before its first seek (rcexesubkeys.cpp).
#include "driver/engine/exec/rcexeiter.h"

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

PlanNode *InnerTable(PlanNode *join)
{
    PlanNode *n = join->second;
    while (n != nullptr && n->kind == PLN_RESTRICT)
        n = n->first;
    return n;
}

// One outer row's key named: 1 go on, 0 the data module takes no probes, -1
// error. *first stays set until a key was taken. With `seen`, a key named
// before is not named again.
int16_t NameKey(rcPlnStmt *stmt, PlanNode *node, bool *first, std::set<std::string> *seen = nullptr)
{
    const rcTblColumn *col = node->index->keys.front().column;
    const int16_t type = col->type.sqlType;
    const bool text = rcCnvIsCharType(type);
    int32_t length = 0;
    bool isNull = false;
    uint32_t before = rcErrQueueCount(stmt->errors);
    int16_t rc = rcExpEvaluate(&stmt->env, node->keySlot,
                               text ? static_cast<int16_t>(SQL_C_CHAR) : type, node->keyBuffer,
                               static_cast<int32_t>(node->keyBufferSize), &length, 0, &isNull);
    if (rc < 0 && text)
        return PLN_ERROR;
    if (rc != 0 || isNull) {
        // Beyond the column's type, or not a value of it: no row equals it.
        rcErrQueueKeep(stmt->errors, before);
        return 1;
    }
    if (text && !rcExeEndTextKey(node, &length, col->type.length))
        return 1;
    if (seen != nullptr && !seen->emplace(node->keyBuffer, static_cast<size_t>(length)).second)
        return 1;
    TamSession *s = stmt->session;
    TamTableHandle *h = node->table->handle;
    int32_t made = TamMakeKey(s, h, node->keyBuffer, static_cast<uint32_t>(length), 1);
    if (made != 0)
        return rcPlnPostDrm(stmt, made);
    const uint32_t flags =
        kDrmSeekEqual | kDrmSeekProbe | (*first ? uint32_t{kDrmSeekProbeFirst} : 0u);
    int32_t noted = TamSeek(s, h, flags);
    if (noted == kDrmProbeNoted) {
        *first = false;
        return 1;
    }
    return noted == kDrmProbeSkipped ? 1 : 0;
}

// A table node sought by equalities of its index's first key column: one
// key, or (`list`) a list of them (an IN list or ORed equalities).
bool SoughtByKeys(const PlanNode *n, bool list)
{
    return n != nullptr && n->kind == PLN_TABLE && n->access == PLN_ACCESS_INDEX &&
           n->index != nullptr && !n->index->keys.empty() && n->keyKind == PLN_KEY_EQ &&
           (list ? n->keyList != nullptr && n->keyListParts == nullptr : n->keyList == nullptr) &&
           n->keyPartCount == 0 && n->keyWhole == nullptr && n->nullKeys == 0 &&
           n->keyBuffer != nullptr && n->table != nullptr && n->table->handle != nullptr;
}
bool SoughtByOneKey(const PlanNode *n) { return SoughtByKeys(n, false); }
// By one key or a list of them.
bool SoughtByEqualities(const PlanNode *n) { return SoughtByKeys(n, false) || SoughtByKeys(n, true); }

int16_t SetIndex(rcPlnStmt *stmt, PlanNode *table)
{
    if (table->indexSet)
        return 0;
    int32_t rc = TamSetTableIndex(stmt->session, table->table->handle, table->index->name);
    if (rc != 0)
        return rcPlnPostDrm(stmt, rc);
    table->indexSet = true;
    return 0;
}

// A table whose keys are named, and how far.
struct Named {
    explicit Named(PlanNode *t) : table(t) {}
    PlanNode *table;
    bool first = true; // no key taken yet
    bool taken = true; // the data module takes its probes
    bool once = false; // each key named once (seen holds those named)
    std::set<std::string> seen;
};

// Reads the rows of `source` once and names each one's key to every table
// still taking them; warnings of this read are dropped (the join's read
// gives them with its rows). With `over`, the read stops past `most` rows
// and says so. 0, or -1 after posting.
int16_t NameKeysOfRows(rcPlnStmt *stmt, PlanNode *source, rcPlnNextFn next,
                       std::vector<Named> &tables, uint32_t most = 0, bool *over = nullptr)
{
    const uint32_t before = rcErrQueueCount(stmt->errors);
    int16_t rc = next(stmt, source, 0);
    for (uint32_t rows = 1; rc == PLN_ROW || rc == PLN_ROW_WARNING; ++rows) {
        if (over != nullptr && rows > most) {
            *over = true;
            break;
        }
        bool any = false;
        for (Named &n : tables) {
            if (!n.taken)
                continue;
            int16_t named = NameKey(stmt, n.table, &n.first, n.once ? &n.seen : nullptr);
            if (named < 0)
                return PLN_ERROR;
            n.taken = named > 0;
            any = any || n.taken;
        }
        if (!any)
            break; // the data module seeks one key at a time
        rc = next(stmt, source, 1);
    }
    if (rc != PLN_ROW && rc != PLN_ROW_WARNING && rc != PLN_END && rc != PLN_RANGE_END)
        return PLN_ERROR;
    rcErrQueueKeep(stmt->errors, before);
    return 0;
}

} // namespace

bool rcExeProbeEligible(const PlanNode *join)
{
    // (A hash join is marked only where it may turn to the probes.)
    if (join == nullptr || !join->probeAhead)
        return false;
    const PlanNode *n = join->second;
    while (n != nullptr && n->kind == PLN_RESTRICT)
        n = n->first;
    // (A key made from a subquery's value is one key for every outer row.)
    return SoughtByOneKey(n) && n->keySource == nullptr && n->valueSubqueryCount == 0;
}

int16_t rcExeProbeNameValues(rcPlnStmt *stmt, PlanNode *table, size_t count,
                             const std::function<void(size_t)> &at)
{
    if (count < 2 || !SoughtByEqualities(table))
        return 0;
    if (SetIndex(stmt, table) != 0)
        return PLN_ERROR;
    // Its list is forgotten with the statement's close.
    if (std::find(stmt->probeJoins.begin(), stmt->probeJoins.end(), table) ==
        stmt->probeJoins.end())
        stmt->probeJoins.push_back(table);
    // (A list's key given twice is sought once.)
    std::set<std::string> seen;
    const bool list = table->keyList != nullptr;
    bool first = true;
    for (size_t i = 0; i < count; ++i) {
        at(i);
        int16_t named = NameKey(stmt, table, &first, list ? &seen : nullptr);
        if (named <= 0)
            return named < 0 ? PLN_ERROR : 0;
    }
    return 0;
}

int16_t rcExeProbeAhead(rcPlnStmt *stmt, PlanNode *join)
{
    if (!rcExeProbeEligible(join))
        return 0;
    PlanNode *inner = InnerTable(join);
    if (SetIndex(stmt, inner) != 0)
        return PLN_ERROR;
    std::vector<Named> tables{Named{inner}};
    return NameKeysOfRows(stmt, join->first, join->firstNext, tables);
}

int16_t rcExeProbeUpTo(rcPlnStmt *stmt, PlanNode *join, uint32_t most, bool *few)
{
    *few = false;
    PlanNode *inner = InnerTable(join);
    if (rcExeProbeEligible(join)) {
        if (SetIndex(stmt, inner) != 0)
            return PLN_ERROR;
        std::vector<Named> tables{Named{inner}};
        bool over = false;
        if (NameKeysOfRows(stmt, join->first, join->firstNext, tables, most, &over) != 0)
            return PLN_ERROR;
        *few = !over && tables.front().taken;
        if (*few)
            return 0;
        rcExeProbeForget(stmt, join);
    }
    // Read whole: in storage order, not the index's.
    if (inner != nullptr && inner->kind == PLN_TABLE && inner->indexSet) {
        int32_t rc = TamSetTableIndex(stmt->session, inner->table->handle, nullptr);
        if (rc != 0)
            return rcPlnPostDrm(stmt, rc);
        inner->indexSet = false;
    }
    return 0;
}

int16_t rcExeProbeSubqueries(rcPlnStmt *stmt, PlanNode *filter)
{
    std::vector<Named> tables;
    for (uint16_t i = 0; i < filter->probeTableCount; ++i) {
        PlanNode *t = filter->probeTables[i];
        // (A key made from a subquery's value is one key for every row.)
        if (!SoughtByOneKey(t) || t->keySource != nullptr || t->valueSubqueryCount != 0)
            continue;
        if (SetIndex(stmt, t) != 0)
            return PLN_ERROR;
        // Its list is forgotten with the statement's close.
        if (std::find(stmt->probeJoins.begin(), stmt->probeJoins.end(), t) ==
            stmt->probeJoins.end())
            stmt->probeJoins.push_back(t);
        tables.push_back(Named{t});
        // A subquery that keeps its answers by outer values seeks each value
        // once: its keys are named once each, in the order met.
        for (const PlanNode *sub : stmt->subqueries)
            if (sub->subBlock == t->block)
                tables.back().once = sub->memoKeyCount > 0 && stmt->subqueryMemo;
    }
    return tables.empty() ? 0 : NameKeysOfRows(stmt, filter->first, filter->firstNext, tables);
}

void rcExeProbeForget(rcPlnStmt *stmt, PlanNode *node)
{
    if (stmt->session == nullptr)
        return;
    PlanNode *table = node->kind == PLN_TABLE ? node : InnerTable(node);
    if ((node->kind == PLN_TABLE || rcExeProbeEligible(node)) &&
        SoughtByEqualities(table) && table->indexSet)
        TamSeek(stmt->session, table->table->handle, kDrmSeekProbe | kDrmSeekProbeFirst);
}
