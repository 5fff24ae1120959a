// A search split in two: the lines an index answers, then the rest within
// their selection (see drm_search_split.h).
#include "driver/Sources/drm_search_split.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "driver/Sources/drm_record_cache.h"

namespace {

constexpr uint8_t kOpEqual = 1, kOpNotEqual = 2, kOpLessOrEqual = 6, kOpLess = 5;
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
    int16_t field = 0;
    for (size_t i = from; i < count && field == 0; ++i)
        if (IsPoint(lines[i]) && IsIndexed(fields, lines[i].field))
            field = lines[i].field;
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

int32_t DrmMakeSearch(DrmQxConnection connection, QXSearchArray *search,
                      const VDRMFieldDefArray *fields, DrmSearchSplit *split, bool *refused,
                      VDRMRecordCache *cache, int32_t *found)
{
    *found = 0;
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

void DrmSendSearch(DrmQxConnection connection, QXSearchArray *search,
                   const VDRMFieldDefArray *fields, DrmSearchSplit *split, bool refused,
                   VDRMRecordCache *cache)
{
    if (!refused && split->oSplit(*search, fields)) {
        QXSearchArray index = split->oIndexPart(), rest = split->oRestPart();
        cache->oSendSearchWithWindow(connection, &index, &rest);
        return;
    }
    cache->oSendSearchWithWindow(connection, search);
}
