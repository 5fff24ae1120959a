// The selection of a table cursor: selections, index choice, sort order and
// key seeks.
#include "driver/Sources/drm_table_selection.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "driver/Sources/drm.h"
#include "driver/Sources/drm_database.h"
#include "driver/Sources/drm_session_base.h"
#include "driver/Sources/drm_values.h"

VDRMTableSelection::~VDRMTableSelection() { DrmFreeValue(&key_); }

bool VDRMTableSelection::SameParams() const
{
    return paramGenerationSeen_ == 0 ||
           paramGenerationSeen_ == ctx_.database->session->paramGeneration;
}

void VDRMTableSelection::oForget()
{
    reader_->oForget();
    bookmarkName_[0] = 0;
}

void VDRMTableSelection::oKillCopies(DrmQxConnection connection)
{
    for (auto b = savedSelections_.rbegin(); b != savedSelections_.rend(); ++b)
        DrmQxKillSelection(connection, b->bytes);
}

// ---- Selections -------------------------------------------------------------

namespace {

constexpr uint8_t kOpLess = 5;

// The value no record of the type is below (the empty value for texts and
// dates, which sort first).
void SetLeastValue(QXValue *value)
{
    switch (value->type) {
    case QX_TYPE_REAL: value->real = std::numeric_limits<double>::lowest(); break;
    case QX_TYPE_BOOLEAN:
    case QX_TYPE_INTEGER: value->shortValue = INT16_MIN; break;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: value->longValue = INT32_MIN; break;
    default: break;
    }
}

} // namespace

int32_t VDRMTableSelection::FillParameters()
{
    const VDRMSessionBase *session = ctx_.database->session;
    for (size_t i = 0; i < search_->lines.size(); ++i) {
        uint32_t id = search_->paramIds[i];
        if (id == 0)
            continue;
        const DrmParam *param = session->oFindParam(id);
        if (!param)
            return -2;
        QXSearchLine &line = search_->lines[i];
        QXValue &value = line.value;
        const uint8_t type = value.type;
        value = QXValue{};
        value.type = type;
        line.op = search_->operators[i];
        if (param->isNull) {
            // A comparison with NULL holds for no record: ask for values
            // below the least one of the type.
            line.op = kOpLess;
            SetLeastValue(&value);
        } else {
            int32_t status = DrmValueFromC(ctx_.CodePage(), param->type, param->value.data(),
                                           param->length, &value);
            if (status != 0) {
                DrmFreeValue(&value);
                return status;
            }
            line.op = DrmSearchOperatorFor(line.op, value);
            // A text cut at the longest alpha value equals no alpha value
            // unless only blanks were cut (they do not count).
            if (value.type == QX_TYPE_ALPHA && param->length > kDrmAlphaMaxWrite) {
                const uint8_t *bytes = param->value.data();
                if (std::any_of(bytes + kDrmAlphaMaxWrite, bytes + param->length,
                                [](uint8_t c) { return c != ' '; })) {
                    line.op = kOpLess;
                    value = QXValue{};
                    value.type = QX_TYPE_ALPHA;
                }
            }
        }
        paramGenerationSeen_ = session->paramGeneration;
    }
    return 0;
}

bool VDRMTableSelection::HitsShareIndexKey(const QXSearchLine *lines, size_t count) const
{
    // The server reads the lines left to right, each joined to the result
    // so far: after an equality on the index field, ANDs only narrow it.
    constexpr uint8_t kOpEqual = 1, kConjAnd = 1;
    for (size_t i = count; i-- > 0;) {
        const QXSearchLine &l = lines[i];
        if (l.field == indexField_ && l.op == kOpEqual &&
            (l.table == 0 || l.table == ctx_.tableNumber) && (i == 0 || l.conjunction == kConjAnd))
            return true;
        if (l.conjunction != kConjAnd)
            return false;
    }
    return false;
}

bool VDRMTableSelection::FilterNarrowsSeek(size_t extra) const
{
    return search_ && !search_->lines.empty() && indexField_ != 0 &&
           search_->lines.size() + extra <= DrmMaxSearchLines(ctx_.database->serverInfo);
}

int32_t VDRMTableSelection::SortOnIndex()
{
    QXSortKey sortKey{indexField_, ctx_.tableNumber, 1, 0};
    QXSortSpec oneKey{1, ctx_.tableNumber, &sortKey};
    return DrmQxSort(ctx_.Connection(), &oneKey);
}

int32_t VDRMTableSelection::SortOnKeys()
{
    QXSortSpec spec{static_cast<int16_t>(sortKeys_.size()), ctx_.tableNumber, sortKeys_.data()};
    return DrmQxSort(ctx_.Connection(), &spec);
}

bool VDRMTableSelection::WindowComesWithSearch() const
{
    return sortKeys_.empty() &&
           (indexField_ == 0 || HitsShareIndexKey(search_->lines.data(), search_->lines.size()));
}

int32_t VDRMTableSelection::oSendBuild()
{
    if (built_ || !search_ || !sortKeys_.empty())
        return 0;
    // As the build begins, up to its request.
    oForget();
    int32_t status = claim_->oTakeOverSelection();
    if (status == 0)
        status = FillParameters();
    if (status != 0 || !WindowComesWithSearch())
        return status;
    QXSearchArray array{static_cast<int16_t>(search_->lines.size()), search_->defaultTable,
                        search_->lines.data()};
    DrmSendSearch(ctx_.database, &array, ctx_.Fields(), &split_, &reader_->oCache());
    return 0;
}

int32_t VDRMTableSelection::oBuild(bool ordered, bool withWindow)
{
    built_ = false;
    oForget();
    int32_t status = claim_->oTakeOverSelection();
    if (status != 0)
        return status;
    int32_t count = 0;
    if (!search_) {
        // The first window comes with the select-all when no sort follows.
        if (withWindow && (!ordered || (sortKeys_.empty() && indexField_ == 0))) {
            status = reader_->oCache().oSelectAllWithWindow(ctx_.Connection(), &count);
        } else {
            status = DrmQxSelectAllRecords(ctx_.Connection(), ctx_.tableNumber);
            if (status == 0)
                status = DrmQxRecordsInSelection(ctx_.Connection(), ctx_.tableNumber, &count);
        }
        if (status == 0)
            ctx_.database->oKeepRows(ctx_.tableNumber, count);
    } else {
        status = FillParameters();
        if (status != 0)
            return status;
        QXSearchArray array{static_cast<int16_t>(search_->lines.size()), search_->defaultTable,
                            search_->lines.data()};
        // The first window comes with the search when no sort can come
        // between them (whatever the search finds).
        const bool unsorted = !ordered || WindowComesWithSearch();
        status = DrmMakeSearch(ctx_.database, &array, ctx_.Fields(), &split_,
                               withWindow && unsorted ? &reader_->oCache() : nullptr, &count);
    }
    *ctx_.rowCount = status == 0 ? count : 0;
    // The found records in the order asked for, else in index order; one
    // record (a unique key's), or records that all hold the same key, are in
    // order as they stand (the server keeps records in their order), so a
    // point query costs the search and the read. Unordered: as found.
    if (status == 0 && ordered && count > 1 && !sortKeys_.empty())
        status = SortOnKeys();
    else if (status == 0 && ordered && indexField_ != 0 && count > 1 &&
             !(search_ && HitsShareIndexKey(search_->lines.data(), search_->lines.size())))
        status = SortOnIndex();
    built_ = status == 0;
    return status;
}

int32_t VDRMTableSelection::oSetTableIndex(const char *indexName)
{
    const int16_t was = indexField_;
    indexField_ = 0;
    if (indexName && *indexName) {
        const VDRMFieldDefArray *defs = ctx_.Fields();
        int32_t at = DrmFindField(defs, indexName);
        if (at < 0)
            return -1404;
        indexField_ = defs->oGet(at).fieldNumber;
    }
    // A selection built in another order is not read in this one.
    if (indexField_ != was)
        built_ = false;
    return 0;
}

int32_t VDRMTableSelection::oSetSortOrder(const DrmSortKey *keys, uint32_t count)
{
    if (count > kDrmMaxSortKeys || (count > 0 && keys == nullptr))
        return kDrmErrNotSupported;
    std::vector<QXSortKey> made;
    made.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t column = keys[i].column;
        if (column > 0x7FFF || ctx_.FieldType(static_cast<int32_t>(column)) == 0xFF)
            return -1404;
        made.push_back({static_cast<int16_t>(column), ctx_.tableNumber,
                        static_cast<uint8_t>(keys[i].descending != 0 ? 0 : 1), 0});
    }
    sortKeys_ = std::move(made);
    built_ = false;
    return 0;
}

int32_t VDRMTableSelection::oMakeKey(const void *data, uint32_t length, uint32_t flags)
{
    if (!(flags & 0x1))
        return -1;
    QXValue made{};
    made.type = 0xFF;
    uint32_t typeId = DrmTypeCatalogEntry(ctx_.FieldType(indexField_));
    int32_t result = DrmValueFromC(ctx_.CodePage(), typeId, data, length, &made);
    if (result != 0) {
        DrmFreeValue(&made);
        return result;
    }
    DrmFreeValue(&key_);
    key_ = made;
    // A text key longer than any alpha value was cut: no record equals it,
    // unless only blanks were cut (trailing blanks do not count).
    keyCut_ = false;
    if (key_.type == QX_TYPE_ALPHA && length > kDrmAlphaMaxWrite) {
        const auto *bytes = static_cast<const uint8_t *>(data);
        keyCut_ = std::any_of(bytes + kDrmAlphaMaxWrite, bytes + length,
                              [](uint8_t c) { return c != ' '; });
    }
    return 0;
}

int32_t VDRMTableSelection::oNoteProbe(uint32_t flags)
{
    if (!(flags & kDrmSeekEqual)) {
        if (flags & kDrmSeekProbeFirst)
            DrmQxForgetProbes(ctx_.Connection(), ctx_.tableNumber);
        return kDrmProbeSkipped;
    }
    if (indexField_ == 0 || keyCut_)
        return kDrmProbeSkipped;
    QXSearchLine line{};
    line.field = indexField_;
    line.table = ctx_.tableNumber;
    line.op = DrmSearchOperatorFor(1, key_); // an empty key equals only NULLs
    line.value = key_;
    if (line.value.type == QX_TYPE_TEXT || line.value.type == QX_TYPE_PICTURE ||
        line.value.type == QX_TYPE_BLOB)
        return kDrmProbeSkipped;
    DrmQxNoteProbe(ctx_.Connection(), line, ctx_.tableNumber, (flags & kDrmSeekProbeFirst) != 0);
    return kDrmProbeNoted;
}

int32_t VDRMTableSelection::oSeek(uint32_t flags)
{
    if (flags & kDrmSeekProbe)
        return oNoteProbe(flags);
    oSetDistinct(0);
    built_ = false;
    *ctx_.currentRow = 0;
    oForget();
    if (!reader_->oCache().oHasFieldList())
        reader_->oRetrieveAllFields();
    int32_t status = claim_->oTakeOverSelection();
    if (status != 0)
        return status;
    int32_t count = 0;
    bool shared = false;
    if ((flags & 0x60) && FilterNarrowsSeek(0)) {
        // The first or last entry among the records the filter finds (the
        // engine tests its conditions on every row it reads): those records,
        // not every record of the table, sorted on the index.
        status = FillParameters();
        if (status != 0)
            return status;
        QXSearchArray array{static_cast<int16_t>(search_->lines.size()), search_->defaultTable,
                            search_->lines.data()};
        status = DrmMakeSearch(ctx_.database, &array, ctx_.Fields(), &split_, nullptr, &count);
    } else if (flags & 0x60) {
        status = DrmQxSelectAllRecords(ctx_.Connection(), ctx_.tableNumber);
        if (status == 0)
            status = DrmQxRecordsInSelection(ctx_.Connection(), ctx_.tableNumber, &count);
    } else {
        if (indexField_ == 0)
            return -1;
        QXSearchLine line{};
        line.field = indexField_;
        line.table = ctx_.tableNumber;
        line.op = (flags & 0x01) ? 1 : (flags & 0x10) ? 3 : (flags & 0x08) ? 4 : 0;
        line.value = key_;
        if (keyCut_ && line.op == 1) {
            line.op = kOpLess; // nothing is below the empty text
            line.value = QXValue{};
        } else if (keyCut_ && line.op == 4) {
            line.op = 3; // every value at least the whole key is above its cut
        }
        line.op = DrmSearchOperatorFor(line.op, line.value); // an empty key equals only NULLs
        QXSearchArray array{1, ctx_.tableNumber, &line};
        shared = HitsShareIndexKey(&line, 1);
        // A range from the key on goes with the filter's lines, so that the
        // server finds the records of both, not every record past the key:
        // the filter's lines first (the server reads lines left to right,
        // so the key's line, ANDed last, holds for all of them), in two
        // where an index answers a part.
        std::vector<QXSearchLine> ranged;
        const bool narrowed = (line.op == 3 || line.op == 4) && FilterNarrowsSeek(1);
        if (narrowed) {
            status = FillParameters();
            if (status != 0)
                return status;
            ranged = search_->lines;
            line.conjunction = 1;
            ranged.push_back(line);
            array =
                QXSearchArray{static_cast<int16_t>(ranged.size()), ctx_.tableNumber, ranged.data()};
        }
        // The window of the first row comes with the search when no sort
        // can come between them.
        if (narrowed)
            status = DrmMakeSearch(ctx_.database, &array, ctx_.Fields(), &split_, nullptr, &count);
        else if (shared && sortKeys_.empty() && !(flags & 0x40))
            status = reader_->oCache().oSearchWithWindow(ctx_.Connection(), &array, &count);
        else
            status = DrmQxSearch(ctx_.Connection(), &array, &count);
    }
    *ctx_.rowCount = status == 0 ? count : 0;
    // The found records in index order, unless they all hold the key sought;
    // those are in the order asked for, when one is held.
    if (status == 0 && count > 1 && shared && !sortKeys_.empty())
        status = SortOnKeys();
    else if (status == 0 && indexField_ != 0 && count > 1 && !shared)
        status = SortOnIndex();
    if (status != 0)
        return status;
    built_ = true;
    // The last index entry is the last row of the sorted selection.
    if ((flags & 0x40) && !(flags & 0x20)) {
        if (*ctx_.rowCount <= 0)
            return kDrmErrKeyNotFound;
        *ctx_.currentRow = *ctx_.rowCount - 1;
    }
    int32_t result = reader_->oLoadWindow(*ctx_.currentRow, *ctx_.currentRow);
    return result == -9963 ? kDrmErrKeyNotFound : result;
}
