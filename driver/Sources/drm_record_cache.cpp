// Record cache and column reads of the table cursor.
//
// A window of records comes with one _QX_SubSelectionToArray request: the
// first of a selection holds up to 100 records, and reading on each full
// window doubles the next (up to the window limit and about kDrmWindowBytes
// of values), so that a long scan costs few round trips to the server while
// a short read or a cursor closed early asks for no more than before. A
// server that refuses a larger window (any failure short of a broken
// connection) is asked again for 100 records, and one that cuts it to fewer
// records than asked gets windows of 100 from then on.
// It arrives in netclient's handle and is read where it lies. The places
// where every value of every record starts come with it from netclient's
// conversion pass, which checked each value's extent against the bytes
// received (bytes that come without them get that pass here); a column
// read then finds its value by the field's place in
// the list (a table by field number) and the record's index, tests it for
// NULL and converts it from the array straight into the engine's buffer,
// without walking the array again or copying the value into a slot first.
//
// The request asks for field 0, the record number, before the listed fields,
// so that the cursor learns which records the window holds with no request
// of its own (see drm_table_records.cpp); reading on, it asks for the record
// before the window too, to check in the same request that it is the last
// one read. A server that refuses field 0 beside other fields gets the
// fields alone from then on, and the cursor asks for the numbers apart.
#include "driver/Sources/drm_record_cache.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_values.h"
#include "platform/byteorder.h"

namespace {

// The server's answer to a request form it does not take.
constexpr int32_t kServerRefusedRequest = -9950;

// The size of a value of a type whose values all have one size; 0 for the
// others (texts, pictures, blobs, alphas) and for unknown types.
size_t FixedValueSize(uint8_t type)
{
    switch (type) {
    case QX_TYPE_REAL: return 10;
    case QX_TYPE_DATE: return 6;
    case QX_TYPE_BOOLEAN:
    case 7:
    case QX_TYPE_INTEGER: return 2;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: return 4;
    default: return 0;
    }
}

// Bytes of the value at p (with `left` bytes there); 0 when the type has no
// array form or the value runs past the end.
size_t ValueSize(uint8_t type, const uint8_t *p, size_t left)
{
    size_t size = FixedValueSize(type);
    if (size == 0) {
        switch (type) {
        case QX_TYPE_ALPHA:
            if (left < 1)
                return 0;
            size = 1 + size_t{p[0]};
            break;
        case QX_TYPE_TEXT:
            if (left < 2)
                return 0;
            size = 2 + size_t{PlatGetHost16(p)};
            break;
        case QX_TYPE_PICTURE:
        case QX_TYPE_BLOB:
            if (left < 4)
                return 0;
            size = 4 + size_t{PlatGetHost32(p)};
            break;
        default: return 0;
        }
    }
    return size <= left ? size : 0;
}

// Places found for the array by netclient's walk fit a block of these types
// and n records: made by the same types, for n records at least, within the
// bytes.
bool PlacesFit(const DrmQxPlaces &places, const std::vector<uint8_t> &types, uint32_t n,
               size_t size)
{
    if (places.typeCount() != types.size() || places.rows() < n)
        return false;
    for (size_t k = 0; k < types.size(); ++k)
        if (places.types()[k] != types[k])
            return false;
    return n == 0 || places.ends()[n - 1] <= size;
}

} // namespace

bool DrmIsNullValue(const QXValue *value)
{
    switch (value->type) {
    case QX_TYPE_ALPHA: return value->alpha[0] == 0;
    case QX_TYPE_TEXT:
    case QX_TYPE_PICTURE: return value->length == 0;
    case QX_TYPE_DATE: return value->date[0] == 0 && value->date[1] == 0 && value->date[2] == 0;
    default: return false;
    }
}

// ---- Field block ----------------------------------------------------------

int32_t DrmFieldBlock::oLoad(DrmQxBytes bytes, const std::vector<uint8_t> &types,
                             int32_t maxRecords)
{
    bytes_ = std::move(bytes);
    types_ = types;
    places_ = DrmQxPlaces{};
    offsets_ = nullptr;
    ends_ = nullptr;
    count_ = 0;
    if (bytes_.size() < 4)
        return kDrmErrBadReply;
    uint32_t announced = PlatGetHost32(bytes_.data());
    uint32_t n = std::min<uint32_t>(announced, static_cast<uint32_t>(std::max(0, maxRecords)));
    const size_t fields = types_.size();
    // Records of fields of one size each (numbers, dates) lie at one stride:
    // their places are counted, not listed value by value.
    stride_ = 0;
    fieldAt_.clear();
    fieldAt_.reserve(types_.size());
    for (uint8_t type : types_) {
        size_t size = FixedValueSize(type);
        if (size == 0) {
            stride_ = 0;
            fieldAt_.clear();
            break;
        }
        fieldAt_.push_back(stride_);
        stride_ += static_cast<uint32_t>(size);
    }
    if (stride_ != 0) {
        if ((bytes_.size() - 4) / stride_ < n)
            return kDrmErrBadReply;
        count_ = static_cast<int32_t>(n);
        return 0;
    }
    // The places netclient's walk found, checked against the same extents,
    // when it walked these fields: no walk of the values again.
    DrmQxPlaces places = bytes_.TakePlaces();
    if (PlacesFit(places, types_, n, bytes_.size())) {
        places_ = std::move(places);
        offsets_ = places_.starts();
        ends_ = places_.ends();
        count_ = static_cast<int32_t>(n);
        return 0;
    }
    // Every value takes a byte at least: a count the bytes cannot hold is
    // refused before its places are made.
    if (fields != 0 && (bytes_.size() - 4) / fields < n)
        return kDrmErrBadReply;
    if (offsetsRoom_ < size_t{n} * fields) {
        ownOffsets_ = std::make_unique_for_overwrite<uint32_t[]>(size_t{n} * fields);
        offsetsRoom_ = size_t{n} * fields;
    }
    if (endsRoom_ < n) {
        ownEnds_ = std::make_unique_for_overwrite<uint32_t[]>(n);
        endsRoom_ = n;
    }
    offsets_ = ownOffsets_.get();
    ends_ = ownEnds_.get();
    // Each field's size when its type has one, looked up once for the block.
    uint8_t fixedSizes[64];
    const bool sized = fields <= sizeof fixedSizes;
    for (size_t k = 0; sized && k < fields; ++k)
        fixedSizes[k] = static_cast<uint8_t>(FixedValueSize(types_[k]));
    uint32_t *offset = ownOffsets_.get();
    const uint8_t *data = bytes_.data();
    const size_t total = bytes_.size();
    size_t at = 4;
    for (uint32_t r = 0; r < n; ++r) {
        for (size_t k = 0; k < fields; ++k) {
            const size_t fixed = sized ? fixedSizes[k] : 0;
            const size_t size = fixed != 0 ? (fixed <= total - at ? fixed : 0)
                                           : ValueSize(types_[k], data + at, total - at);
            if (size == 0)
                return kDrmErrBadReply;
            *offset++ = static_cast<uint32_t>(at);
            at += size;
        }
        ownEnds_[r] = static_cast<uint32_t>(at);
    }
    count_ = static_cast<int32_t>(n);
    return 0;
}

void DrmFieldBlock::oForget()
{
    bytes_.clear();
    places_ = DrmQxPlaces{};
    offsets_ = ends_ = nullptr;
    count_ = 0;
}

bool DrmFieldBlock::oSameRecord(int32_t r, const DrmFieldBlock &other, int32_t q) const
{
    if (r < 0 || r >= count_ || q < 0 || q >= other.count_ || types_ != other.types_)
        return false;
    auto start = [](const DrmFieldBlock &b, int32_t i) { return i == 0 ? 4u : b.End(i - 1); };
    uint32_t a = start(*this, r), n = End(r) - a;
    uint32_t b = start(other, q), m = other.End(q) - b;
    return n == m && std::memcmp(bytes_.data() + a, other.bytes_.data() + b, n) == 0;
}

bool DrmFieldBlock::oValueBytes(int32_t r, int32_t k, const uint8_t **data, size_t *length) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || r >= count_ || k < 0 || k >= fields)
        return false;
    const uint32_t at = At(r, k);
    const uint32_t end = k + 1 < fields ? At(r, k + 1) : End(r);
    *data = bytes_.data() + at;
    *length = end - at;
    return true;
}

int32_t DrmFieldBlock::oGetField(int32_t r, int32_t k, QXValue *slot) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || r >= count_ || k < 0 || k >= fields)
        return -1;
    const uint8_t *p = bytes_.data() + At(r, k);
    const uint8_t type = types_[static_cast<size_t>(k)];
    // Only the members of the type are written (and read by every reader of
    // a value): clearing the whole slot for each value read cost more than
    // the rest of the copy.
    slot->type = type;
    switch (type) {
    case QX_TYPE_ALPHA: {
        uint8_t n = std::min<uint8_t>(p[0], sizeof slot->alpha - 1);
        slot->alpha[0] = n;
        std::memcpy(slot->alpha + 1, p + 1, n);
        break;
    }
    case QX_TYPE_REAL: std::memcpy(&slot->real, p, 8); break;
    case QX_TYPE_TEXT:
    case QX_TYPE_PICTURE:
    case QX_TYPE_BLOB: {
        uint32_t n = type == QX_TYPE_TEXT ? PlatGetHost16(p) : PlatGetHost32(p);
        const uint8_t *data = p + (type == QX_TYPE_TEXT ? 2 : 4);
        slot->length = static_cast<int32_t>(n);
        slot->data = nullptr;
        if (n > 0) {
            DrmServerApi &api = DrmQxApi();
            QXHandle h = api.AllocHandle(static_cast<int32_t>(n));
            auto *dest = h ? static_cast<uint8_t *>(api.LockHandle(h)) : nullptr;
            if (!dest) {
                if (h)
                    api.FreeHandle(h);
                return -1;
            }
            std::memcpy(dest, data, n);
            api.UnlockHandle(h);
            slot->data = h;
        }
        break;
    }
    case QX_TYPE_DATE:
        for (int i = 0; i < 3; ++i)
            slot->date[i] = static_cast<int16_t>(PlatGetHost16(p + 2 * i));
        break;
    case QX_TYPE_BOOLEAN:
    case 7:
    case QX_TYPE_INTEGER: slot->shortValue = static_cast<int16_t>(PlatGetHost16(p)); break;
    case QX_TYPE_LONGINT:
    case QX_TYPE_TIME: slot->longValue = static_cast<int32_t>(PlatGetHost32(p)); break;
    default: return -1;
    }
    return 0;
}

int32_t DrmFieldBlock::oValueToC(int32_t r, int32_t k, uint32_t codePage, void *buffer,
                                 uint32_t length, uint32_t *outLength, DRM_RETINFO *state) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || r >= count_ || k < 0 || k >= fields)
        return -1;
    const uint8_t *p = bytes_.data() + At(r, k);
    return DrmFieldBytesToC(types_[static_cast<size_t>(k)], p, codePage, buffer, length, outLength,
                            state);
}

bool DrmFieldBlock::oReadsToC(int32_t r, DrmColumnRead *reads, uint32_t count,
                              const std::vector<int16_t> &placeOf, int32_t first, uint32_t codePage,
                              int32_t alone) const
{
    // The record is checked once for the row, each value found by its place.
    const int32_t fields = static_cast<int32_t>(types_.size());
    const bool held = r >= 0 && r < count_;
    bool served = true;
    for (uint32_t i = 0; i < count; ++i) {
        DrmColumnRead &read = reads[i];
        int32_t k = read.column < placeOf.size() ? placeOf[read.column] : -1;
        if (k < 0) {
            read.result = alone;
            served = false;
            continue;
        }
        k += first;
        if (!held || k >= fields) {
            read.result = -1;
            served = false;
            continue;
        }
        uint32_t got = 0;
        read.result = DrmFieldBytesToC(types_[static_cast<size_t>(k)], bytes_.data() + At(r, k),
                                       codePage, read.buffer, read.bufferLength, &got, nullptr);
        read.outLength = got;
        served = served && read.result >= 0;
    }
    return served;
}

bool DrmFieldBlock::oLongAt(int32_t r, int32_t k, int32_t *value) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || r >= count_ || k < 0 || k >= fields ||
        types_[static_cast<size_t>(k)] != QX_TYPE_LONGINT)
        return false;
    std::memcpy(value, bytes_.data() + At(r, k), 4);
    return true;
}

bool DrmFieldBlock::oLongBytes(int32_t r, int32_t k, uint8_t *type, const uint8_t **data,
                               uint32_t *length) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || r >= count_ || k < 0 || k >= fields)
        return false;
    const uint8_t t = types_[static_cast<size_t>(k)];
    if (t != QX_TYPE_TEXT && t != QX_TYPE_PICTURE)
        return false;
    const uint8_t *p = bytes_.data() + At(r, k);
    *type = t;
    *length = t == QX_TYPE_TEXT ? PlatGetHost16(p) : PlatGetHost32(p);
    *data = p + (t == QX_TYPE_TEXT ? 2 : 4);
    return true;
}

// ---- Record cache ---------------------------------------------------------

namespace {
int32_t gWindowLimit = kDrmMaxWindowSize;
} // namespace

void DrmSetWindowLimit(int32_t records)
{
    gWindowLimit = std::clamp(records, kDrmWindowSize, kDrmMaxWindowSize);
}
int32_t DrmWindowLimit() { return gWindowLimit; }

VDRMRecordCache::~VDRMRecordCache() { DropAhead(); }

void VDRMRecordCache::oSetSelection(int16_t table, std::vector<int16_t> fields,
                                    std::vector<uint8_t> types)
{
    aheadOff_ = false;
    largeOff_ = false;
    table_ = table;
    fields_ = std::move(fields);
    types_ = std::move(types);
    placeOf_.clear();
    for (size_t k = 0; k < fields_.size(); ++k) {
        const int16_t f = fields_[k];
        if (f < 0)
            continue;
        if (placeOf_.size() <= static_cast<size_t>(f))
            placeOf_.resize(static_cast<size_t>(f) + 1, -1);
        if (placeOf_[static_cast<size_t>(f)] < 0) // a field listed twice reads its first place
            placeOf_[static_cast<size_t>(f)] = static_cast<int16_t>(k);
    }
    BuildPairs();
    oSetBlockSize(kDrmWindowSize);
}

void VDRMRecordCache::BuildPairs()
{
    pairs_.clear();
    blockTypes_.clear();
    firstField_ = numbered_ ? 1 : 0;
    if (numbered_) {
        pairs_.push_back(QXFieldPair{table_, 0});
        blockTypes_.push_back(QX_TYPE_LONGINT);
    }
    for (int16_t f : fields_)
        pairs_.push_back(QXFieldPair{table_, f});
    blockTypes_.insert(blockTypes_.end(), types_.begin(), types_.end());
}

bool VDRMRecordCache::oWindowNumbers(std::vector<int32_t> *out) const
{
    out->clear();
    if (!block_ || firstField_ == 0)
        return false;
    out->resize(static_cast<size_t>(std::max(0, windowCount_)));
    // Long integers, read in one pass.
    if (block_->oNumbers(lead_, windowCount_, 0, 4, reinterpret_cast<uint8_t *>(out->data())))
        return true;
    for (int32_t i = 0; i < windowCount_; ++i) {
        if (block_->oLongAt(i + lead_, 0, &(*out)[static_cast<size_t>(i)]))
            continue;
        QXValue slot{};
        if (block_->oGetField(i + lead_, 0, &slot) != 0) {
            out->clear();
            return false;
        }
        (*out)[static_cast<size_t>(i)] = slot.longValue;
    }
    return true;
}

void VDRMRecordCache::oSetBlockSize(int32_t n)
{
    blockSize_ = n < 1 ? 1 : n;
    oReset();
}

void VDRMRecordCache::oReset()
{
    DropAhead();
    ClearWindow();
    nextSize_ = blockSize_;
}

void VDRMRecordCache::oWindowCut()
{
    largeOff_ = true;
    asked_ = windowCount_;
    nextSize_ = blockSize_;
}

int32_t VDRMRecordCache::GrownSize() const
{
    const int32_t limit = std::max(blockSize_, gWindowLimit);
    if (largeOff_ || asked_ >= limit || !block_ || block_->oRecordCount() == 0)
        return std::min(asked_, limit);
    // Values of a record as the window held them (its record number too).
    const size_t perRecord =
        std::max<size_t>(1, (block_->oByteSize() - 4) / size_t(block_->oRecordCount()));
    const auto byBytes = static_cast<int32_t>(
        std::min<size_t>(kDrmWindowBytes / perRecord, size_t(kDrmMaxWindowSize)));
    return std::max(blockSize_, std::min({2 * asked_, limit, byBytes}));
}

void VDRMRecordCache::ClearWindow()
{
    asked_ = 0;
    windowFirst_ = current_ = windowCount_ = lead_ = serverFirst_ = 0;
    gaps_.clear();
    if (block_) { // its room serves the next window
        block_->oForget();
        spare_ = std::move(block_);
    }
    fresh_.reset();
    freshIndex_ = -1;
}

int32_t VDRMRecordCache::IndexOf(int32_t n) const
{
    return n - windowFirst_ -
           static_cast<int32_t>(std::lower_bound(gaps_.begin(), gaps_.end(), n) - gaps_.begin());
}

bool VDRMRecordCache::oHolds(int32_t n) const
{
    if (gaps_.empty()) // no row of the window is gone: rows are window positions
        return windowCount_ > 0 && n >= windowFirst_ && n - windowFirst_ < windowCount_;
    return windowCount_ > 0 && n >= windowFirst_ &&
           !std::binary_search(gaps_.begin(), gaps_.end(), n) && IndexOf(n) < windowCount_;
}

bool VDRMRecordCache::oSelect(int32_t n)
{
    if (!oHolds(n))
        return false;
    current_ = IndexOf(n);
    return true;
}

int32_t VDRMRecordCache::oGoto(int32_t n, int32_t shift, std::vector<int32_t> gaps,
                               DrmQxConnection connection, const int32_t *lead, int32_t moved)
{
    if (oHolds(n)) {
        current_ = IndexOf(n);
        return 0;
    }
    ClearWindow(); // a window request sent ahead stays for TakeAhead
    if (fields_.empty()) {
        DropAhead();
        return -1;
    }
    const int32_t first = n - 1 - shift;
    if (lead && (!numbered_ || first < 1)) {
        DropAhead();
        return numbered_ ? kDrmLeadMoved : kDrmNumbersRefused;
    }
    const int32_t leading = lead ? 1 : 0;
    // Reading on (from the record before), the window grown since the last.
    int32_t size = lead && !largeOff_ ? std::max(nextSize_, blockSize_) : blockSize_;
    DrmQxBytes bytes;
    int32_t status = 0;
    // The record before the window: the caller's, or, in a window sent
    // ahead before records before it went, the one it was sent after.
    int32_t leadRecord = kDrmNoRecord;
    for (;;) {
        QXArrayDescription description = Description();
        const int32_t from = first - leading, to = first + size - 1;
        const int32_t aheadLead = aheadLead_;
        const Taken taken = TakeAhead(connection, from, to, lead ? moved : -1, &status, &bytes);
        leadRecord = taken == Taken::kYes && moved > 0 ? aheadLead : lead ? *lead : kDrmNoRecord;
        if (taken == Taken::kNo || (taken == Taken::kFailed && size <= blockSize_)) {
            status = DrmQxSubSelectionToArray(connection, &description, from, to, &bytes);
            leadRecord = lead ? *lead : kDrmNoRecord;
        }
        if (status != 0 && size > blockSize_ && !DrmQxBrokeConnection(status)) {
            // A server that takes no window this large: the block size from now on.
            largeOff_ = true;
            nextSize_ = size = blockSize_;
            continue;
        }
        if (status != kServerRefusedRequest || !numbered_)
            break;
        numbered_ = false; // a server that sends record numbers only alone
        BuildPairs();
        if (lead)
            return kDrmNumbersRefused;
    }
    if (status != 0)
        return status;
    std::unique_ptr<DrmFieldBlock> block =
        spare_ ? std::move(spare_) : std::make_unique<DrmFieldBlock>();
    status = block->oLoad(std::move(bytes), blockTypes_, size + leading);
    if (status != 0)
        return status;
    if (lead) {
        QXValue number;
        if (block->oRecordCount() == 0 || block->oGetField(0, 0, &number) != 0 ||
            number.longValue != leadRecord)
            return kDrmLeadMoved;
    }
    if (block->oRecordCount() == leading)
        return -9963;
    windowCount_ = block->oRecordCount() - leading;
    asked_ = size;
    lead_ = leading;
    block_ = std::move(block);
    windowFirst_ = n;
    serverFirst_ = first;
    current_ = 0;
    gaps_ = std::move(gaps);
    if (oWindowFull())
        nextSize_ = GrownSize();
    return 0;
}

void VDRMRecordCache::oSendAhead(DrmQxConnection connection)
{
    DropAhead();
    if (aheadOff_ || !numbered_ || !block_ || fields_.empty() || !oWindowFull())
        return;
    // As reading on asks for it: the window's last record, then the next window.
    const int32_t first = serverFirst_ + windowCount_ - 1;
    const int32_t last = first + (largeOff_ ? blockSize_ : std::max(nextSize_, blockSize_));
    QXValue number;
    aheadLead_ = block_->oGetField(lead_ + windowCount_ - 1, 0, &number) == 0 ? number.longValue
                                                                              : kDrmNoRecord;
    QXArrayDescription description = Description();
    ahead_ = DrmQxSendSubSelectionToArray(connection, &description, first, last);
    aheadSearched_ = false;
    aheadConnection_ = connection;
    aheadFirst_ = first;
    aheadLast_ = last;
}

int32_t VDRMRecordCache::oSearchWithWindow(DrmQxConnection connection, QXSearchArray *search,
                                           int32_t *found, QXSearchArray *narrow,
                                           int32_t *narrowStatus)
{
    DropAhead();
    if (fields_.empty()) {
        return narrow ? DrmQxSearchNarrow(connection, search, narrow, found, narrowStatus)
                      : DrmQxSearch(connection, search, found);
    }
    return WithFirstWindow(
        connection, [&](const QXArrayDescription *fields, int32_t last, DrmQxTicket *ticket) {
            return DrmQxSearchWithWindow(connection, search, found, fields, 0, last, ticket, narrow,
                                         narrowStatus);
        });
}

void VDRMRecordCache::oSendSearchWithWindow(DrmQxConnection connection, QXSearchArray *search,
                                            QXSearchArray *narrow)
{
    DropAhead();
    if (fields_.empty())
        return;
    // The window WithFirstWindow asks for.
    QXArrayDescription description = Description();
    DrmQxSendSearchWithWindow(connection, search, &description, 0, blockSize_ - 1, narrow);
}

int32_t VDRMRecordCache::oSelectAllWithWindow(DrmQxConnection connection, int32_t *found)
{
    DropAhead();
    *found = 0;
    if (fields_.empty()) {
        int32_t status = DrmQxSelectAllRecords(connection, table_);
        return status != 0 ? status : DrmQxRecordsInSelection(connection, table_, found);
    }
    return WithFirstWindow(
        connection, [&](const QXArrayDescription *fields, int32_t last, DrmQxTicket *ticket) {
            return DrmQxSelectAllWithWindow(connection, table_, found, fields, 0, last, ticket);
        });
}

void VDRMRecordCache::oKeepAhead(DrmQxConnection connection)
{
    if (ahead_ == 0 || connection != aheadConnection_)
        return;
    const DrmQxTicket ticket = ahead_;
    ahead_ = 0;
    int32_t status = 0;
    const DrmQxTake take = DrmQxTakeSubSelectionToArray(connection, ticket, &status, &keptBytes_);
    kept_ = take == DrmQxTake::kTaken;
    keptStatus_ = status;
    if (!kept_)
        keptBytes_.clear();
    if (take == DrmQxTake::kLost)
        aheadOff_ = aheadOff_ || !aheadSearched_; // as TakeAhead: reading on ahead stops
}

void VDRMRecordCache::oForgetKept()
{
    kept_ = false;
    keptBytes_.clear();
}

void VDRMRecordCache::DropAhead()
{
    if (ahead_ != 0)
        DrmQxDropSubSelectionToArray(aheadConnection_, ahead_);
    ahead_ = 0;
    aheadSearched_ = false;
    oForgetKept();
}

VDRMRecordCache::Taken VDRMRecordCache::TakeAhead(DrmQxConnection connection, int32_t first,
                                                  int32_t last, int32_t moved, int32_t *status,
                                                  DrmQxBytes *bytes)
{
    *status = 0;
    if (ahead_ == 0 && !kept_)
        return Taken::kNo;
    // Records this cursor deleted before the window since it was sent move
    // it down; its own record before it tells that no other record went
    // unseen before it was read. A window received since is taken only when
    // the caller can tell how far it moved.
    const int32_t shift = std::max(moved, 0);
    if (connection != aheadConnection_ || first + shift != aheadFirst_ ||
        last + shift != aheadLast_ || (moved > 0 && (aheadLead_ == kDrmNoRecord || !kept_)) ||
        (kept_ && moved < 0)) {
        DropAhead(); // not the window read on to
        return Taken::kNo;
    }
    if (kept_) {
        *status = keptStatus_;
        *bytes = std::move(keptBytes_);
        kept_ = false;
        keptBytes_.clear();
        return Taken::kYes;
    }
    const DrmQxTicket ticket = ahead_;
    const bool searched = aheadSearched_;
    ahead_ = 0;
    aheadSearched_ = false;
    switch (DrmQxTakeSubSelectionToArray(connection, ticket, status, bytes)) {
    case DrmQxTake::kTaken: return Taken::kYes;
    case DrmQxTake::kLost:
        aheadOff_ = aheadOff_ || !searched; // reading on ahead stops, not this
        *status = 0;
        return Taken::kNo;
    case DrmQxTake::kAskAgain: return Taken::kFailed;
    }
    return Taken::kNo;
}

bool VDRMRecordCache::oListed(int16_t field) const
{
    return std::find(fields_.begin(), fields_.end(), field) != fields_.end();
}

// The block of one record as a window holds it, begun: the count, the
// record number where windows carry it; the listed fields' values follow.
void VDRMRecordCache::StartRecordBlock(int32_t record, std::vector<uint8_t> *bytes) const
{
    bytes->assign(4 + (firstField_ != 0 ? 4 : 0), 0);
    PlatPutHost32(bytes->data(), 1);
    if (firstField_ != 0)
        PlatPutHost32(bytes->data() + 4, static_cast<uint32_t>(record));
}

int32_t VDRMRecordCache::oReadCurrent(DrmQxConnection connection, int32_t *record, uint8_t *locked,
                                      bool *changed, bool gotoFirst)
{
    *locked = 0;
    if (changed)
        *changed = false;
    // The record's number, when the caller had none to go by, as its
    // window holds it.
    if (*record == kDrmNoRecord && !oCurrentNumber(record))
        *record = kDrmNoRecord;
    std::vector<uint8_t> bytes;
    StartRecordBlock(*record, &bytes);
    const auto count = static_cast<int16_t>(fields_.size());
    int32_t status =
        gotoFirst ? DrmQxGotoRecordGetFields(connection, table_, *record, fields_.data(), count,
                                             locked, &bytes)
                  : DrmQxGetFields(connection, table_, fields_.data(), count, locked, &bytes);
    if (status != 0 || *locked)
        return status; // a record another holds is read again once it is had
    return oTakeRead(std::move(bytes), changed);
}

int32_t VDRMRecordCache::oTakeRead(std::vector<uint8_t> bytes, bool *changed)
{
    if (changed)
        *changed = false;
    if (!block_)
        return 0;
    auto block = std::make_unique<DrmFieldBlock>();
    int32_t status = block->oLoad(std::move(bytes), blockTypes_, 1);
    if (status != 0)
        return status;
    if (block->oRecordCount() != 1)
        return kDrmErrBadReply;
    if (changed) {
        int32_t r = 0;
        const DrmFieldBlock *held = BlockOf(&r);
        *changed = !held || !held->oSameRecord(r, *block, 0);
    }
    fresh_ = std::move(block);
    freshIndex_ = current_;
    return 0;
}

int32_t VDRMRecordCache::oModifyThenRead(DrmQxConnection connection, QXHandle buffer,
                                         int32_t record, bool *served, int32_t *readStatus,
                                         uint8_t *locked, std::vector<uint8_t> *bytes)
{
    StartRecordBlock(record, bytes);
    return DrmQxModifyThenGotoRecordGetFields(connection, buffer, table_, record, fields_.data(),
                                              static_cast<int16_t>(fields_.size()), served,
                                              readStatus, locked, bytes);
}

bool VDRMRecordCache::oNumberAt(int32_t n, int32_t *record) const
{
    return block_ && firstField_ != 0 && oHolds(n) &&
           block_->oLongAt(IndexOf(n) + lead_, 0, record);
}

bool VDRMRecordCache::oCurrentNumber(int32_t *record) const
{
    int32_t r = 0;
    return block_ && firstField_ != 0 && BlockOf(&r)->oLongAt(r, 0, record);
}

const DrmFieldBlock *VDRMRecordCache::oCurrentBlock(int32_t *r) const
{
    return block_ ? BlockOf(r) : nullptr;
}

// ---- Rows read a block at a time ------------------------------------------

bool DrmFieldBlock::oNumbers(int32_t r, int32_t n, int32_t k, uint32_t width, uint8_t *out) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || n < 0 || r + n > count_ || k < 0 || k >= fields)
        return false;
    const uint8_t type = types_[static_cast<size_t>(k)];
    if (type == QX_TYPE_DATE) {
        // Day, month and year in the array; year, month and day out.
        if (width != 6)
            return false;
        for (int32_t i = 0; i < n; ++i, out += 6) {
            const uint8_t *p = bytes_.data() + At(r + i, k);
            std::memcpy(out, p + 4, 2);
            std::memcpy(out + 2, p + 2, 2);
            std::memcpy(out + 4, p, 2);
        }
        return true;
    }
    // The bytes DrmFieldBytesToC copies: a real's first 8, an integer's 2
    // and a long integer's 4, in host order on both sides.
    const uint32_t size = type == QX_TYPE_REAL      ? 8
                          : type == QX_TYPE_INTEGER ? 2
                          : type == QX_TYPE_LONGINT ? 4
                                                    : 0;
    if (size == 0 || size != width)
        return false;
    // Each size its own loop: a copy of a known size is a move, not a call.
    auto copy = [&](auto sized) {
        constexpr size_t kSize = decltype(sized)::value;
        if (stride_ != 0) {
            const uint8_t *p = bytes_.data() + At(r, k);
            for (int32_t i = 0; i < n; ++i, p += stride_, out += kSize)
                std::memcpy(out, p, kSize);
            return;
        }
        for (int32_t i = 0; i < n; ++i, out += kSize)
            std::memcpy(out, bytes_.data() + At(r + i, k), kSize);
    };
    switch (size) {
    case 8: copy(std::integral_constant<size_t, 8>{}); break;
    case 4: copy(std::integral_constant<size_t, 4>{}); break;
    default: copy(std::integral_constant<size_t, 2>{}); break;
    }
    return true;
}

int32_t DrmFieldBlock::oDatesHeld(int32_t r, int32_t n, int32_t k) const
{
    const int32_t fields = static_cast<int32_t>(types_.size());
    if (r < 0 || n < 0 || r + n > count_ || k < 0 || k >= fields ||
        types_[static_cast<size_t>(k)] != QX_TYPE_DATE)
        return -1;
    static const uint8_t kEmpty[6] = {};
    int32_t i = 0;
    while (i < n && std::memcmp(bytes_.data() + At(r + i, k), kEmpty, 6) != 0)
        ++i;
    return i;
}

int32_t VDRMRecordCache::oTakeBlock(const int32_t *fields, const DrmBlockColumn *columns,
                                    uint32_t count, int32_t most)
{
    // Only a window whose rows are its records' places, none after the
    // current one read again.
    if (!block_ || !gaps_.empty() || (fresh_ && freshIndex_ > current_))
        return 0;
    int32_t n = std::min(most, windowCount_ - 1 - current_);
    if (n <= 0)
        return 0;
    const int32_t r = current_ + 1 + lead_;
    // An empty date is NULL, which a block does not carry: the rows before
    // it come, and it is read as a row of its own.
    for (uint32_t c = 0; c < count && n > 0; ++c)
        if (columns[c].width == 6)
            n = block_->oDatesHeld(r, n, fields[c] + firstField_);
    if (n <= 0)
        return n;
    for (uint32_t c = 0; c < count; ++c)
        if (!block_->oNumbers(r, n, fields[c] + firstField_, columns[c].width,
                              static_cast<uint8_t *>(columns[c].values)))
            return -1;
    current_ += n;
    return n;
}
