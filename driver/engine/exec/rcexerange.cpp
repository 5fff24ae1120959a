// Index range scans of table nodes (see rcexe.h).
//
// A range starts by giving the index to the data module (once per node),
// making the key from the start value (evaluated for the current row, so a
// join's inner table seeks once per outer row) and seeking; an index range
// without a start value seeks the index's first row. Each row, the first
// included, is checked by the end test, which holds once the scan has left
// the range. Texts lose their trailing blanks (they do not count in the
// driver's comparison). A start value that cannot be a key of the column
// empties an equality range; for a lower bound the range starts at the
// value cut to the column (never later than the true start) and the
// filters above keep the exact condition. A number beyond the range of the
// column's type empties the range when it is too large and starts it at the
// first key when it is too small. The NULL keys lie first in an index: an
// IS NULL range reads from the first key until a key is not NULL (its end
// test), an IS NOT NULL range starts past them (a date column seeks the
// first key above the empty date, the server's NULL; any other steps over
// the NULL keys it meets first). A key of several parts (an index over
// several columns) adds each part after the first; the end tests of the
// parts it took run with the first's.
#include "driver/engine/exec/rcexeiter.h"

#include <cstring>

#include "driver/core/rccnv.h"
#include "driver/core/rcerror.h"
#include "driver/core/rclist.h"
#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/engine/tam/tam.h"

namespace {

// 3 inside the range, 2 past it, 1 error.
int EndTest(rcPlnStmt *stmt, PlanNode *node)
{
    if (node->endTest == 0)
        return 3;
    int passed = 0;
    if (rcFltRun(&stmt->env, node->endTest, &passed) < 0)
        return 1;
    // A composite key: the end tests of the parts the key took.
    for (uint16_t p = 0; !passed && p < node->keyPartsMade; ++p)
        if (node->keyParts[p].endTest != 0 &&
            rcFltRun(&stmt->env, node->keyParts[p].endTest, &passed) < 0)
            return 1;
    return passed ? 2 : 3;
}

int16_t CheckRow(rcPlnStmt *stmt, PlanNode *node)
{
    switch (EndTest(stmt, node)) {
    case 1: return PLN_ERROR;
    case 2: return PLN_RANGE_END;
    default: return PLN_ROW;
    }
}

// True when an earlier entry of the key list had the same key; records the
// key of the current entry.
bool Seen(PlanNode *node, bool text, int32_t length)
{
    uint32_t size = node->keyBufferSize;
    for (uint16_t k = 0; k < node->keyListAt; ++k) {
        const char *earlier = node->keySeen + static_cast<size_t>(k) * size;
        uint32_t n = node->keySeenLength[k];
        bool same =
            text ? rcExpCompareText(earlier, n, node->keyBuffer, static_cast<size_t>(length)) == 0
                 : n == static_cast<uint32_t>(length) &&
                       std::memcmp(earlier, node->keyBuffer, n) == 0;
        if (same)
            return true;
    }
    std::memcpy(node->keySeen + static_cast<size_t>(node->keyListAt) * size, node->keyBuffer,
                static_cast<size_t>(length));
    node->keySeenLength[node->keyListAt] = static_cast<uint32_t>(length);
    return false;
}

// Appends a key part to the whole key being made: its length, then its bytes.
void AppendWhole(PlanNode *node, size_t *at, const char *bytes, int32_t length)
{
    auto n = static_cast<uint32_t>(length);
    std::memcpy(node->keyWhole + *at, &n, 4);
    std::memcpy(node->keyWhole + *at + 4, bytes, n);
    *at += 4 + n;
}

// True when an earlier entry of a key list of composite keys had the same
// whole key (texts compared as the driver compares them); records the key
// of the current entry.
bool SeenWhole(PlanNode *node, size_t length)
{
    const char *now = node->keyWhole;
    for (uint16_t k = 0; k < node->keyListAt; ++k) {
        const char *earlier = node->keySeen + static_cast<size_t>(k) * node->keySeenSize;
        size_t a = 0, b = 0, part = 0;
        bool same = true;
        while (same && b < length && part < node->index->keys.size()) {
            uint32_t na = 0, nb = 0;
            std::memcpy(&na, earlier + a, 4);
            std::memcpy(&nb, now + b, 4);
            const char *pa = earlier + a + 4, *pb = now + b + 4;
            same = rcCnvIsCharType(node->index->keys[part].column->type.sqlType)
                       ? rcExpCompareText(pa, na, pb, nb) == 0
                       : na == nb && std::memcmp(pa, pb, na) == 0;
            a += 4 + na;
            b += 4 + nb;
            ++part;
        }
        if (same && b == length && a == node->keySeenLength[k])
            return true;
    }
    std::memcpy(node->keySeen + static_cast<size_t>(node->keyListAt) * node->keySeenSize, now,
                length);
    node->keySeenLength[node->keyListAt] = static_cast<uint32_t>(length);
    return false;
}

} // namespace

bool rcExeEndTextKey(PlanNode *node, int32_t *length, uint32_t columnLength)
{
    int32_t n = *length;
    if (n > static_cast<int32_t>(node->keyBufferSize) - 1)
        n = static_cast<int32_t>(node->keyBufferSize) - 1;
    while (n > 0 && node->keyBuffer[n - 1] == ' ')
        --n;
    node->keyBuffer[n] = '\0';
    *length = n;
    return static_cast<uint32_t>(n) <= columnLength;
}

namespace {

// Adds the key parts after the first key column to a key whose first part
// is an equality: each value converted to its column's type. An equality
// keeps the seek an equality; a lower bound makes it "at least" (from the
// value: a ">" part's filter drops the rows equal to it) and ends the key.
// A value no value of its column equals empties the range for an equality
// and ends the key before a lower bound. For a key list the whole key is
// compared with the keys started before. 0, 102 empty, -1 error.
int16_t MakeKeyParts(rcPlnStmt *stmt, PlanNode *node, int32_t firstLength, uint32_t *flag)
{
    TamSession *s = stmt->session;
    TamTableHandle *h = node->table->handle;
    size_t whole = 0;
    if (node->keyWhole != nullptr)
        AppendWhole(node, &whole, node->keyBuffer, firstLength);
    for (uint16_t p = 0; p < node->keyPartCount; ++p) {
        const rcPlnKeyPart &part = node->keyParts[p];
        int16_t type = part.column->type.sqlType;
        bool text = rcCnvIsCharType(type);
        bool isNull = false;
        int32_t length = 0;
        uint32_t before = rcErrQueueCount(stmt->errors);
        int16_t rc = rcExpEvaluate(&stmt->env, part.slot,
                                   text ? static_cast<int16_t>(SQL_C_CHAR) : type, node->keyBuffer,
                                   static_cast<int32_t>(node->keyBufferSize), &length, 0, &isNull);
        if (rc < 0 && text)
            return PLN_ERROR;
        if (rc < 0) {
            // Beyond the column's type, or an error the wide value tells.
            rcErrQueueKeep(stmt->errors, before);
            double wide = 0;
            int32_t wideLength = 0;
            if (rcExpEvaluate(&stmt->env, part.slot, SQL_DOUBLE, &wide, sizeof wide, &wideLength, 0,
                              &isNull) < 0)
                return PLN_ERROR;
            if (part.kind == PLN_KEY_EQ || wide > 0)
                return PLN_RANGE_END;
            break;
        }
        if (isNull)
            return PLN_RANGE_END;
        if (rc == 1) {
            rcErrQueueKeep(stmt->errors, before);
            if (!text) {
                if (part.kind == PLN_KEY_EQ)
                    return PLN_RANGE_END;
                break;
            }
        }
        if (text) {
            if (!rcExeEndTextKey(node, &length, part.column->type.length)) {
                if (part.kind == PLN_KEY_EQ)
                    return PLN_RANGE_END;
                break;
            }
        }
        if (node->keyWhole != nullptr)
            AppendWhole(node, &whole, node->keyBuffer, length);
        int32_t made = TamMakeKey(s, h, node->keyBuffer, static_cast<uint32_t>(length), 0);
        if (made != 0)
            return rcPlnPostDrm(stmt, made);
        ++node->keyPartsMade;
        if (part.kind != PLN_KEY_EQ) {
            *flag = kDrmSeekAtLeast;
            break;
        }
    }
    if (node->keyWhole != nullptr && SeenWhole(node, whole))
        return PLN_RANGE_END; // this key's rows were read already
    return 0;
}

// Moves the cursor past the NULL keys it stands on: 0, 102 none left, -1.
int16_t SkipNullKeys(rcPlnStmt *stmt, PlanNode *node)
{
    for (;;) {
        rcExpValue v;
        if (rcExpEvalValue(&stmt->env, node->keyColumnSlot, &v) < 0)
            return PLN_ERROR;
        if (!v.isNull)
            return 0;
        int32_t rc = TamMove(stmt->session, node->table->handle, kDrmMoveNext);
        if (rc == kDrmErrNoCurrentRecord)
            return PLN_RANGE_END;
        if (rc != 0)
            return rcPlnPostDrm(stmt, rc);
    }
}

// 0 the cursor stands on the first candidate row, 102 empty, -1 error.
int16_t RangeStart(rcPlnStmt *stmt, PlanNode *node)
{
    TamSession *s = stmt->session;
    TamTableHandle *h = node->table->handle;
    node->keyPartsMade = 0;
    if (!node->indexSet) {
        int32_t rc = TamSetTableIndex(s, h, node->index->name);
        if (rc != 0)
            return rcPlnPostDrm(stmt, rc);
        node->indexSet = true;
    }
    uint32_t flag = kDrmSeekFirst;
    if (node->keyKind == PLN_KEY_NOTNULL) {
        if (node->index->keys.front().column->type.sqlType == SQL_DATE) {
            DATE_STRUCT empty{};
            int32_t rc = TamMakeKey(s, h, &empty, sizeof empty, 1);
            if (rc != 0)
                return rcPlnPostDrm(stmt, rc);
            flag = kDrmSeekAbove;
        }
    } else if (node->keyKind != 0) {
        const rcTblColumn *col = node->index->keys.front().column;
        int16_t type = col->type.sqlType;
        bool text = rcCnvIsCharType(type);
        int32_t length = 0;
        uint8_t kind = node->keyKind;
        if (kind == PLN_KEY_LIKE) {
            length = static_cast<int32_t>(std::strlen(node->keyBuffer));
        } else {
            bool isNull = false;
            uint32_t before = rcErrQueueCount(stmt->errors);
            int16_t wanted = text ? static_cast<int16_t>(SQL_C_CHAR) : type;
            int16_t rc =
                rcExpEvaluate(&stmt->env, node->keySlot, wanted, node->keyBuffer,
                              static_cast<int32_t>(node->keyBufferSize), &length, 0, &isNull);
            if (rc < 0 && !text) {
                // A number beyond the column's type (40000 for a SMALLINT):
                // no row equals it, none lies above a value too large, and
                // every row lies above a value too small.
                rcErrQueueKeep(stmt->errors, before);
                double wide = 0;
                int32_t wideLength = 0;
                if (rcExpEvaluate(&stmt->env, node->keySlot, SQL_DOUBLE, &wide, sizeof wide,
                                  &wideLength, 0, &isNull) < 0)
                    return PLN_ERROR;
                if (kind == PLN_KEY_EQ || wide > 0)
                    return PLN_RANGE_END;
                kind = 0;
            } else if (rc < 0) {
                return PLN_ERROR;
            }
            if (isNull)
                return PLN_RANGE_END; // nothing equals or follows NULL
            if (rc == 1 && kind != 0) {
                rcErrQueueKeep(stmt->errors, before);
                if (!text) {
                    // The value is not a value of the column: no row equals
                    // it; a lower bound starts at the converted value.
                    if (kind == PLN_KEY_EQ)
                        return PLN_RANGE_END;
                    kind = PLN_KEY_GE;
                }
            }
        }
        if (text && !rcExeEndTextKey(node, &length, col->type.length)) {
            if (kind == PLN_KEY_EQ || kind == PLN_KEY_LIKE)
                return PLN_RANGE_END; // no value of the column is that long
            length = static_cast<int32_t>(col->type.length);
            kind = PLN_KEY_GE;
        }
        if (kind == 0) {
            // Below every value of the column: the range starts at the first key.
        } else if (node->keyList != nullptr && node->keyWhole == nullptr &&
                   Seen(node, text, length)) {
            return PLN_RANGE_END; // this key's rows were read already
        } else {
            int32_t rc = TamMakeKey(s, h, node->keyBuffer, static_cast<uint32_t>(length), 1);
            if (rc != 0)
                return rcPlnPostDrm(stmt, rc);
            flag = kind == PLN_KEY_EQ   ? kDrmSeekEqual
                   : kind == PLN_KEY_GT ? kDrmSeekAbove
                                        : kDrmSeekAtLeast;
            if (kind == PLN_KEY_EQ && (node->keyPartCount > 0 || node->keyWhole != nullptr)) {
                int16_t parts = MakeKeyParts(stmt, node, length, &flag);
                if (parts != 0)
                    return parts;
            }
        }
    }
    int32_t rc = TamSeek(s, h, flag);
    if (rc == kDrmErrNoCurrentRecord || rc == kDrmErrKeyNotFound)
        return PLN_RANGE_END;
    if (rc != 0 && rc != kDrmSeekWarning)
        return rcPlnPostDrm(stmt, rc);
    return node->nullKeys == PLN_NULLKEYS_SKIP ? SkipNullKeys(stmt, node) : 0;
}

int16_t StartEntry(rcPlnStmt *stmt, PlanNode *node)
{
    if (node->keyList != nullptr) {
        node->keySlot = node->keyList[node->keyListAt];
        node->endTest = node->keyEnds[node->keyListAt];
        if (node->keyListParts != nullptr) {
            node->keyParts = node->keyListParts[node->keyListAt];
            node->keyPartCount = node->keyListPartCounts[node->keyListAt];
        }
    }
    int16_t rc = RangeStart(stmt, node);
    return rc != 0 ? rc : CheckRow(stmt, node);
}

} // namespace

int16_t rcExeNextTable(rcPlnStmt *stmt, PlanNode *node, int flag)
{
    if (rcExeCancelled(stmt))
        return PLN_ERROR;
    TamTableHandle *h = node->table->handle;
    if (flag == 0 && node->valueSubqueryCount != 0) {
        // Subqueries' values the key or the pushed search compares with.
        int16_t taken = rcSubTakeValues(stmt, node);
        if (taken == 1 && node->access == PLN_ACCESS_INDEX) {
            node->access = PLN_ACCESS_SCAN; // this open reads it whole
            node->valueScan = true;
        } else if (taken != 0 && taken != 1) {
            return taken == PLN_END && node->access == PLN_ACCESS_INDEX
                       ? static_cast<int16_t>(PLN_RANGE_END)
                       : taken;
        }
    }
    if (node->access == PLN_ACCESS_INDEX) {
        int16_t rc = PLN_RANGE_END;
        if (flag == 0) {
            // A list's keys named ahead: the data module sends their
            // searches together (rcexeprobe.cpp); not for the rows an UPDATE
            // or DELETE changes, whose each change moves the table's
            // selection on the server.
            if (node->keyList != nullptr && node->keySource == nullptr && !node->changed &&
                rcExeProbeNameValues(stmt, node, node->keyListCount, [node](size_t i) {
                    node->keySlot = node->keyList[i];
                }) != 0)
                return PLN_ERROR;
            node->keyListAt = 0;
            rc = StartEntry(stmt, node);
        } else if (!node->singleRow || (stmt->engineOptions & PLN_OPT_SAFEOPT) != 0) {
            // (a unique key names one row: its range ends after it)
            int32_t moved = TamMove(stmt->session, h, kDrmMoveNext);
            if (moved != 0 && moved != kDrmErrNoCurrentRecord)
                return rcPlnPostDrm(stmt, moved);
            rc = moved == 0 ? CheckRow(stmt, node) : static_cast<int16_t>(PLN_RANGE_END);
        }
        // The next entry of a key list.
        while (rc == PLN_RANGE_END && node->keyList != nullptr &&
               node->keyListAt + 1 < node->keyListCount) {
            ++node->keyListAt;
            rc = StartEntry(stmt, node);
        }
        return rc;
    }
    int32_t rc = TamMove(stmt->session, h, flag == 0 ? kDrmMoveFirst : kDrmMoveNext);
    if (rc == 0)
        return PLN_ROW;
    if (rc == kDrmErrNoCurrentRecord)
        return PLN_END;
    return rcPlnPostDrm(stmt, rc);
}
