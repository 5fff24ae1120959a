// Set functions and distinct values answered by the server (see DrmAggregate
// and DrmSetDistinct in drm.h).
//
// The server works over the table's current selection, so the cursor first
// makes the selection its next move would read (its search, or every
// record) and then asks: the number of rows is the selection's count, the
// least, greatest and summed values come with one request each (103 to 106),
// the distinct values with one request (94).
//
// Only answers that are exactly the engine's are given:
// - Numbers are never NULL on the server; alpha values, texts and dates are
//   NULL when empty, so only numbers are counted without reading them.
// - MIN and MAX of reals, integers and long integers: the server orders them
//   as the engine does and answers one of the values, which a double holds.
//   Booleans (the engine reads every value but 0 as 1) and times (read as
//   hours, minutes and seconds of an unsigned count) are ordered otherwise.
// - SUM of integers and long integers while every partial sum stays below
//   2^53: the engine's double additions are exact then, and so is the
//   server's sum. A sum of reals is the server's own arithmetic in its
//   10-byte precision, which rounds otherwise than the engine's double
//   additions: it is never taken.
// - Distinct values of alpha, real, date, boolean, integer, long integer and
//   time fields: the server's equality never joins two values the engine
//   tells apart (texts fold case as the engine's collation does, trailing
//   blanks aside), though it may keep apart values the engine joins (a
//   boolean 5 and 1, characters the engine's collation joins): the engine
//   still compares the rows it reads. One exception: the empty text (NULL
//   to the engine) and the texts of blanks only (texts to the engine) are
//   one value to the server; SplitEmptyDistinct tells them apart.
#include "driver/Sources/drm_table_selection.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_values.h"
#include "platform/byteorder.h"

namespace {

bool NeverNull(uint8_t type)
{
    return type == QX_TYPE_REAL || type == QX_TYPE_BOOLEAN || type == QX_TYPE_INTEGER ||
           type == QX_TYPE_LONGINT || type == QX_TYPE_TIME;
}

bool OrderedAsEngine(uint8_t type)
{
    return type == QX_TYPE_REAL || type == QX_TYPE_INTEGER || type == QX_TYPE_LONGINT;
}

// The largest magnitude of an integer field's values, 0 for other types.
double IntegerBound(uint8_t type)
{
    return type == QX_TYPE_INTEGER ? 32768.0 : type == QX_TYPE_LONGINT ? 2147483648.0 : 0.0;
}

bool HasDistinctValues(uint8_t type)
{
    return type == QX_TYPE_ALPHA || type == QX_TYPE_DATE || NeverNull(type);
}

// An alpha value in array form (a length byte, then the characters) that is
// empty or only blanks: equal to the empty text for the server.
bool EmptyToServer(const uint8_t *p)
{
    return std::all_of(p + 1, p + 1 + p[0], [](uint8_t c) { return c == ' '; });
}

// Records whose values are read in one request while telling the empty
// text from blanks.
constexpr int32_t kBlankWindow = 4096;

bool Answerable(const DrmAggregateAsk &ask, uint8_t type)
{
    switch (ask.function) {
    case kDrmAggRows: return ask.column == 0 || NeverNull(type);
    case kDrmAggMin:
    case kDrmAggMax: return OrderedAsEngine(type);
    case kDrmAggSum: return IntegerBound(type) > 0;
    default: return false;
    }
}

} // namespace

int32_t VDRMTableSelection::ReadySelection()
{
    if (built_ && SameParams() && !reader_->oAnyDeleted())
        return claim_->oClaimSelection();
    if (!reader_->oCache().oHasFieldList())
        reader_->oRetrieveAllFields();
    return oBuild(true);
}

int32_t VDRMTableSelection::oAggregate(DrmAggregateAsk *asks, uint32_t count, int32_t *rows)
{
    *rows = 0;
    if (distinctField_ != 0)
        return kDrmErrNotSupported; // its rows are values, not records
    bool onlyRows = true;
    for (uint32_t i = 0; i < count; ++i) {
        const DrmAggregateAsk &a = asks[i];
        if (a.column > 0x7FFF || !Answerable(a, ctx_.FieldType(static_cast<int32_t>(a.column))))
            return kDrmErrNotSupported;
        onlyRows = onlyRows && a.function == kDrmAggRows;
    }
    // Counting every record of the table needs no selection; a server that
    // refuses the count (its connection intact) counts the selection below.
    if (onlyRows && !search_) {
        int32_t n = 0;
        int32_t status = DrmQxRecordsInFile(ctx_.Connection(), ctx_.tableNumber, &n);
        if (status == 0) {
            *rows = n;
            return 0;
        }
        if (DrmQxBrokeConnection(status))
            return status;
    }
    int32_t status = ReadySelection();
    if (status != 0)
        return status;
    const int32_t n = *ctx_.rowCount;
    for (uint32_t i = 0; i < count; ++i) {
        DrmAggregateAsk &a = asks[i];
        const auto field = static_cast<int16_t>(a.column);
        a.value = 0;
        if (a.function == kDrmAggRows || n == 0)
            continue;
        // Every partial sum of the engine's additions must be exact.
        if (a.function == kDrmAggSum &&
            IntegerBound(ctx_.FieldType(field)) * n > 9007199254740992.0)
            return kDrmErrNotSupported;
        DrmQxAggregate kind = a.function == kDrmAggMin   ? DrmQxAggregate::kMin
                              : a.function == kDrmAggMax ? DrmQxAggregate::kMax
                                                         : DrmQxAggregate::kSum;
        status = DrmQxAggregateField(ctx_.Connection(), kind, ctx_.tableNumber, field, &a.value);
        // A function the server refuses: the engine reads the rows.
        if (status != 0 && !DrmQxBrokeConnection(status))
            return kDrmErrNotSupported;
        if (status != 0)
            return status;
    }
    *rows = n;
    return 0;
}

// ---- Distinct values ------------------------------------------------------

int32_t VDRMTableSelection::oSetDistinct(uint32_t column)
{
    distinct_.reset();
    if (column == 0 || column > 0x7FFF ||
        !HasDistinctValues(ctx_.FieldType(static_cast<int32_t>(column)))) {
        if (distinctField_ != 0)
            built_ = false; // the records are read again
        distinctField_ = 0;
        return column == 0 ? 0 : kDrmErrNotSupported;
    }
    distinctField_ = static_cast<int16_t>(column);
    built_ = false;
    return 0;
}

int32_t VDRMTableSelection::oReadyDistinct()
{
    if (!distinct_ || !SameParams() || !built_) {
        distinct_.reset();
        int32_t status = ReadySelection();
        if (status != 0)
            return status;
        const uint8_t type = ctx_.FieldType(distinctField_);
        std::vector<uint8_t> bytes;
        status = DrmQxBuildDistinctValues(ctx_.Connection(), ctx_.tableNumber, distinctField_, type,
                                          &bytes);
        if (status == 0 && type == QX_TYPE_ALPHA)
            status = SplitEmptyDistinct(&bytes);
        if (status != 0 && !DrmQxBrokeConnection(status)) {
            // Refused: the selection's records are the rows instead (the
            // engine still compares their values).
            oSetDistinct(0);
            return 0;
        }
        if (status != 0)
            return status;
        auto block = std::make_unique<DrmFieldBlock>();
        status = block->oLoad(std::move(bytes), {type}, INT32_MAX);
        if (status != 0)
            return status;
        *ctx_.rowCount = block->oRecordCount();
        distinct_ = std::move(block);
    }
    return 0;
}

int32_t VDRMTableSelection::SplitEmptyDistinct(std::vector<uint8_t> *bytes)
{
    // The empty value sorts first: only the first value can be it.
    if (bytes->size() < 5 || PlatGetHost32(bytes->data()) == 0)
        return 0;
    const uint8_t *first = bytes->data() + 4;
    if (bytes->size() < 5 + size_t{first[0]} || !EmptyToServer(first))
        return 0;
    // The records holding the empty text or blanks: the selection's search
    // ANDed with an equality to the empty text. It replaces the cursor's
    // selection, which the rows no longer need (they are the values): a
    // claim of it builds it again.
    int32_t status = claim_->oTakeOverSelection();
    if (status != 0)
        return status;
    claim_->oLendSelection(); // nobody keeps this one
    std::vector<QXSearchLine> lines;
    if (search_)
        lines = search_->lines;
    QXSearchLine line{};
    line.field = distinctField_;
    line.table = ctx_.tableNumber;
    line.op = 1;                              // =
    line.conjunction = lines.empty() ? 0 : 1; // AND
    line.value.type = QX_TYPE_ALPHA;          // the empty text
    lines.push_back(line);
    QXSearchArray array{static_cast<int16_t>(lines.size()),
                        search_ ? search_->defaultTable : ctx_.tableNumber, lines.data()};
    int32_t found = 0;
    status = DrmMakeSearch(ctx_.database, &array, ctx_.Fields(), &split_, nullptr, &found);
    if (status != 0)
        return status;
    // Their values, read until an empty one and one of blanks were seen:
    // the first of blanks in the records' order stands for them all, as the
    // first of equal values does in the server's answer.
    bool empty = false;
    std::vector<uint8_t> blanks;
    QXFieldPair pair{ctx_.tableNumber, distinctField_};
    QXArrayDescription description{1, ctx_.tableNumber, &pair};
    for (int32_t from = 0; from < found && !(empty && !blanks.empty());) {
        const int32_t last = found - from > kBlankWindow ? from + kBlankWindow - 1 : found - 1;
        DrmQxBytes window;
        status = DrmQxSubSelectionToArray(ctx_.Connection(), &description, from, last, &window);
        if (status != 0)
            return status;
        DrmFieldBlock block;
        status = block.oLoad(std::move(window), {QX_TYPE_ALPHA}, last - from + 1);
        if (status != 0)
            return status;
        if (block.oRecordCount() == 0)
            break;
        for (int32_t r = 0; r < block.oRecordCount(); ++r) {
            const uint8_t *p = nullptr;
            size_t n = 0;
            if (!block.oValueBytes(r, 0, &p, &n) || !EmptyToServer(p))
                continue;
            if (p[0] == 0)
                empty = true;
            else if (blanks.empty())
                blanks.assign(p, p + n);
        }
        from += block.oRecordCount();
    }
    // The answer with the first value replaced by the values found.
    uint32_t count = PlatGetHost32(bytes->data()) - 1;
    std::vector<uint8_t> made(4);
    if (empty) {
        made.push_back(0);
        ++count;
    }
    if (!blanks.empty()) {
        made.insert(made.end(), blanks.begin(), blanks.end());
        ++count;
    }
    made.insert(made.end(), bytes->begin() + 5 + first[0], bytes->end());
    PlatPutHost32(made.data(), count);
    *bytes = std::move(made);
    return 0;
}

int32_t VDRMTableSelection::oRetrieveDistinct(uint32_t column, void *buffer, uint32_t length,
                                              uint32_t *outLength, DRM_RETINFO *state)
{
    if (!distinct_ || column == 0 || column > 0x7FFF)
        return -1;
    // The rows carry the block's other columns (read by its WHERE only,
    // which the server took): they have no value here.
    if (column != static_cast<uint32_t>(distinctField_)) {
        if (ctx_.FieldType(static_cast<int32_t>(column)) == 0xFF)
            return -1;
        *outLength = 0;
        return kDrmWarnNull;
    }
    return distinct_->oValueToC(*ctx_.currentRow, 0, ctx_.CodePage(), buffer, length, outLength,
                                state);
}
