// A search split in two: the lines an index answers, then the rest within
// their selection (see drm_search_split.h).
#include "driver/Sources/drm_search_split.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_record_cache.h"

namespace {

constexpr uint8_t kOpEqual = 1, kOpNotEqual = 2, kOpGreater = 3, kOpGreaterOrEqual = 4,
                  kOpLess = 5, kOpLessOrEqual = 6;
constexpr uint8_t kConjAnd = 1, kConjOr = 2, kConjAndNot = 3;

// The value no value of its type is below: the empty text or date (blanks
// do not count), the least number.
bool IsLeast(const QXValue &v)
{
    switch (v.type) {
    case QX_TYPE_ALPHA:
        return std::all_of(v.alpha + 1, v.alpha + 1 + v.alpha[0],
                           [](uint8_t c) { return c == ' '; });
    case QX_TYPE_DATE: return v.date[0] == 0 && v.date[1] == 0 && v.date[2] == 0;
    case QX_TYPE_REAL: return v.real == std::numeric_limits<double>::lowest();
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER: return v.shortValue == INT16_MIN;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return v.longValue == INT32_MIN;
    default: return false;
    }
}

// A line an index answers with few records at most: an equality, or a
// comparison below the least value (what an equality with the empty text
// or NULL is sent as), which the index answers with none at once.
bool IsPoint(const QXSearchLine &l)
{
    return (l.op == kOpEqual || (l.op == kOpLess && IsLeast(l.value))) &&
           l.conjunction != kConjAndNot;
}

bool IsIndexed(const VDRMFieldDefArray *fields, int16_t field)
{
    return field >= 1 && field <= fields->oCount() &&
           DrmFieldIsIndexed(fields->oGet(field - 1).row);
}

// An integer field with a unique index: a range of it holds at most as
// many records as the range has values.
bool IsUniqueInteger(const VDRMFieldDefArray *fields, int16_t field)
{
    if (field < 1 || field > fields->oCount())
        return false;
    const uint8_t *row = fields->oGet(field - 1).row;
    const uint8_t type = DrmFieldType(row);
    return (type == QX_TYPE_INTEGER || type == QX_TYPE_LONGINT) && DrmFieldHasUniqueIndex(row);
}

bool IntegerValue(const QXValue &v, int64_t *out)
{
    if (v.type == QX_TYPE_LONGINT)
        *out = v.longValue;
    else if (v.type == QX_TYPE_INTEGER)
        *out = v.shortValue;
    else
        return false;
    return true;
}

// A field of a unique integer index that lines[from..count) bound on both
// sides (ANDed, not negated) to at most kDrmNarrowRangeValues values: the
// index finds few records however large the table. 0 when none.
int16_t NarrowUniqueRange(const QXSearchLine *lines, size_t from, size_t count,
                          const VDRMFieldDefArray *fields)
{
    for (size_t i = from; i < count; ++i) {
        const int16_t field = lines[i].field;
        if (!IsUniqueInteger(fields, field))
            continue;
        int64_t low = INT64_MIN, high = INT64_MAX, v = 0;
        for (size_t j = from; j < count; ++j) {
            const QXSearchLine &l = lines[j];
            if (l.field != field || l.conjunction == kConjAndNot || !IntegerValue(l.value, &v))
                continue;
            if (l.op == kOpGreater || l.op == kOpGreaterOrEqual)
                low = std::max(low, l.op == kOpGreater ? v + 1 : v);
            else if (l.op == kOpLess || l.op == kOpLessOrEqual)
                high = std::min(high, l.op == kOpLess ? v - 1 : v);
        }
        if (low != INT64_MIN && high != INT64_MAX && high - low < kDrmNarrowRangeValues)
            return field;
    }
    return 0;
}

// The field whose lines of lines[from..count) go first: an equality's, a
// narrow range's of a unique integer key, else, in a search without OR, any
// comparison's but <> (of a line not negated). 0 when none.
int16_t FirstIndexed(const QXSearchLine *lines, size_t from, size_t count,
                     const VDRMFieldDefArray *fields)
{
    for (size_t i = from; i < count; ++i)
        if (IsPoint(lines[i]) && IsIndexed(fields, lines[i].field))
            return lines[i].field;
    if (int16_t field = NarrowUniqueRange(lines, from, count, fields))
        return field;
    // After an OR, a range's line is most often a bound of the OR's own
    // ranges (a union of ranges of one field ends with its last upper
    // bound), which leaves most of the table.
    for (size_t i = from; i < count && from == 0; ++i)
        if (lines[i].op != kOpNotEqual && lines[i].conjunction != kConjAndNot &&
            IsIndexed(fields, lines[i].field))
            return lines[i].field;
    return 0;
}

// Every line an equality on an indexed field, joined by OR, two to
// kDrmMostUnitedLines of them: the lines may go as a union.
bool UnitesLines(const QXSearchArray &search, const VDRMFieldDefArray *fields)
{
    if (!fields || search.count < 2 || search.count > kDrmMostUnitedLines || !search.lines)
        return false;
    for (int16_t i = 0; i < search.count; ++i) {
        const QXSearchLine &l = search.lines[i];
        if ((i == 0 ? l.conjunction != 0 : l.conjunction != kConjOr) || !IsPoint(l) ||
            !IsIndexed(fields, l.field) || (l.table != 0 && l.table != search.defaultTable))
            return false;
    }
    return true;
}

// The union of the lines' searches made the table's selection (see
// UnitesLines), in one round trip: 0 with the count in *found,
// else the failing status.
int32_t Unite(DrmQxConnection connection, const QXSearchArray &search, int32_t *found)
{
    static const char kUnion[] = "QX driver union", kLine[] = "QX driver line";
    QXSearchLine lines[kDrmMostUnitedLines];
    QXSearchArray each[kDrmMostUnitedLines];
    for (int16_t i = 0; i < search.count; ++i) {
        lines[i] = search.lines[i];
        lines[i].conjunction = 0;
        each[i] = QXSearchArray{1, search.defaultTable, &lines[i]};
    }
    return DrmQxSearchUnion(connection, search.count, each, kUnion, kLine, search.defaultTable,
                            found);
}

// The search goes as a union: its lines unite and its table is large
// enough (see kDrmUnitedRowsPerLine). The table's records as the
// connection knows them, else asked (a failure: no union).
bool Unites(VDRMDatabase *database, const QXSearchArray &search, const VDRMFieldDefArray *fields)
{
    if (!UnitesLines(search, fields))
        return false;
    int32_t rows = 0;
    if (!database->oKnownRows(search.defaultTable, &rows)) {
        if (DrmQxRecordsInFile(database->connection, search.defaultTable, &rows) != 0)
            return false;
        database->oKeepRows(search.defaultTable, rows);
    }
    return rows / kDrmUnitedRowsPerLine > search.count;
}

} // namespace

bool DrmSearchSplit::oSplit(const QXSearchArray &search, const VDRMFieldDefArray *fields)
{
    indexed_ = 0;
    lines_.clear();
    if (!fields || search.count < 2 || !search.lines)
        return false;
    const QXSearchLine *lines = search.lines;
    const size_t count = static_cast<size_t>(search.count);
    // Every line of the default table, every operator one the server takes.
    // The lines after the last OR each AND (or AND NOT) the result so far:
    // the whole search is what comes before them, ANDed with each. Those
    // lines may go first; before an OR, none.
    size_t from = 0;
    for (size_t i = 0; i < count; ++i) {
        const QXSearchLine &l = lines[i];
        if (l.conjunction > kConjAndNot || l.op < kOpEqual || l.op > kOpLessOrEqual ||
            (l.table != 0 && l.table != search.defaultTable))
            return false;
        if (l.conjunction == kConjOr)
            from = i + 1;
    }
    const int16_t field = FirstIndexed(lines, from, count, fields);
    if (field == 0)
        return false;
    const auto indexPart = [field, from, lines](size_t i) {
        const QXSearchLine &l = lines[i];
        return i >= from && l.field == field && l.conjunction != kConjAndNot &&
               l.op != kOpNotEqual;
    };
    // Copied in their order: a part's first line starts the result (with
    // its negation, an AND NOT's), the others join it by AND or AND NOT.
    const auto put = [this](const QXSearchLine &l, bool first) {
        lines_.push_back(l);
        uint8_t &conjunction = lines_.back().conjunction;
        if (first && conjunction != kConjAndNot)
            conjunction = 0;
        else if (!first && conjunction == 0)
            conjunction = kConjAnd;
    };
    for (size_t i = 0; i < count; ++i)
        if (indexPart(i))
            put(lines[i], lines_.empty());
    const size_t indexed = lines_.size();
    if (indexed == count) {
        lines_.clear();
        return false; // the index answers the whole search already
    }
    for (size_t i = 0; i < count; ++i)
        if (!indexPart(i))
            put(lines[i], lines_.size() == indexed);
    indexed_ = indexed;
    defaultTable_ = search.defaultTable;
    return true;
}

QXSearchArray DrmSearchSplit::oIndexPart()
{
    return QXSearchArray{static_cast<int16_t>(indexed_), defaultTable_, lines_.data()};
}

QXSearchArray DrmSearchSplit::oRestPart()
{
    return QXSearchArray{static_cast<int16_t>(lines_.size() - indexed_), defaultTable_,
                         lines_.data() + indexed_};
}

int32_t DrmMakeSearch(VDRMDatabase *database, QXSearchArray *search,
                      const VDRMFieldDefArray *fields, DrmSearchSplit *split,
                      VDRMRecordCache *cache, int32_t *found)
{
    const DrmQxConnection connection = database->connection;
    bool *refused = &database->narrowRefused;
    *found = 0;
    if (Unites(database, *search, fields)) {
        const int32_t status = Unite(connection, *search, found);
        if (status == 0) {
            if (cache)
                cache->oDropAhead(); // its first window is read by the first move
            return 0;
        }
        if (DrmQxBrokeConnection(status))
            return status;
        *found = 0;
    }
    if (!*refused && split->oSplit(*search, fields)) {
        QXSearchArray index = split->oIndexPart(), rest = split->oRestPart();
        int32_t narrowStatus = 0;
        const int32_t status =
            cache ? cache->oSearchWithWindow(connection, &index, found, &rest, &narrowStatus)
                  : DrmQxSearchNarrow(connection, &index, &rest, found, &narrowStatus);
        if (status == 0)
            return 0;
        if (DrmQxBrokeConnection(status))
            return status;
        if (narrowStatus == kDrmQxNotServed)
            *refused = true;
        *found = 0;
    }
    return cache ? cache->oSearchWithWindow(connection, search, found)
                 : DrmQxSearch(connection, search, found);
}

void DrmSendSearch(VDRMDatabase *database, QXSearchArray *search,
                   const VDRMFieldDefArray *fields, DrmSearchSplit *split, VDRMRecordCache *cache)
{
    const DrmQxConnection connection = database->connection;
    if (Unites(database, *search, fields))
        return;
    if (!database->narrowRefused && split->oSplit(*search, fields)) {
        QXSearchArray index = split->oIndexPart(), rest = split->oRestPart();
        cache->oSendSearchWithWindow(connection, &index, &rest);
        return;
    }
    cache->oSendSearchWithWindow(connection, search);
}
