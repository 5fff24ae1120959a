// The selection of a table cursor: which rows.
//
// The server keeps one current selection per table and connection; the
// selection makes it: select-all, or one flat search built from the
// engine's pushed-down filter (drm_table_filter.cpp), sorted on the sort
// keys or the index field when one is chosen, or a key seek on the index
// field (drm_table_selection.cpp). It names copies of it for bookmarks and
// returns to them (drm_table_bookmark.cpp), and asks the server for set
// functions and distinct values over it (drm_table_aggregate.cpp).
//
// Order of calls: at most one filter (oSetFilter), an index (oSetTableIndex)
// or a sort order (oSetSortOrder), then oBuild, or oMakeKey and oSeek; any
// of these given after a build makes the next move build again (oBuilt is
// false). Bookmarks are taken (oGetBookmark) of a built selection's rows and
// returned to (oGotoBookmark) at any time. Distinct mode (oSetDistinct) holds
// until the next filter or seek; its rows are the values
// (oReadyDistinct, oRetrieveDistinct).
//
// A new selection empties the reader (oForget): its rows are other rows.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/Sources/drm_search_split.h"
#include "driver/Sources/drm_table_reader.h"

// The search operator that finds the rows the engine would for a line
// comparing with `value`: the empty text (or one of blanks only) and the date
// 0/0/0 equal only NULL records, so = becomes < (nothing) and >= becomes >.
uint8_t DrmSearchOperatorFor(uint8_t op, const QXValue &value);

// One flat server search and the parameter ids of its lines (0 = literal).
struct DrmSearch {
    int16_t defaultTable = 0;
    std::vector<QXSearchLine> lines;
    std::vector<uint32_t> paramIds;
    std::vector<uint8_t> operators; // each line's operator as the filter gave it
};

// A bookmark as handed to the engine: a length-prefixed selection name of at
// most 15 characters in bytes 0..15, the record number of the row at 24
// (kDrmNoRecord when its selection held one record: nothing to tell apart),
// a position in the selection that the record cannot be above at 28, and the
// row at 32 (host order).
inline constexpr uint32_t kDrmBookmarkSize = 36;
inline constexpr uint32_t kDrmBookmarkRecord = 24;
inline constexpr uint32_t kDrmBookmarkPosition = 28;
inline constexpr uint32_t kDrmBookmarkRow = 32;
struct DrmBookmark {
    uint8_t bytes[kDrmBookmarkSize] = {};
};

class VDRMTableSelection {
public:
    VDRMTableSelection(const DrmTableContext &context, DrmTableClaim *claim,
                       VDRMTableReader *reader)
        : ctx_(context), claim_(claim), reader_(reader)
    {}
    ~VDRMTableSelection();
    VDRMTableSelection(const VDRMTableSelection &) = delete;
    VDRMTableSelection &operator=(const VDRMTableSelection &) = delete;

    int32_t oSetFilter(const uint32_t *filter, const uint32_t *data);
    int32_t oSetTableIndex(const char *indexName);
    int32_t oSetSortOrder(const DrmSortKey *keys, uint32_t count);
    int32_t oMakeKey(const void *key, uint32_t length, uint32_t flags);
    int32_t oSeek(uint32_t flags);
    // A probe seek (kDrmSeekProbe): the key made last noted for the join's
    // lookups to come.
    int32_t oNoteProbe(uint32_t flags);
    // Makes the selection; `ordered`: sorted on the sort keys or the index
    // field when set. `withWindow`: the first window will be read next, and
    // may come with the search.
    int32_t oBuild(bool ordered, bool withWindow = false);
    // The search oBuild(true, true) is about to make, with its first
    // window, sent now (VDRMRecordCache::oSendSearchWithWindow) so that the
    // server works before the first read asks; that build takes the
    // replies. Nothing is sent for a selection built, one without a search,
    // or one a sort follows.
    int32_t oSendBuild();
    // The server's selection is this cursor's as last built (else the next
    // move builds it).
    bool oBuilt() const { return built_; }
    // The server's selection is no longer the cursor's: the next move
    // builds it again.
    void oDrop() { built_ = false; }
    // The parameter generation the search's values came from (0: none).
    uint32_t oParamGenerationSeen() const { return paramGenerationSeen_; }
    // The filter's search (null: none), and whether it holds the whole
    // filter the engine gave.
    const DrmSearch *oSearch() const { return search_.get(); }
    DrmSearch *oSearch() { return search_.get(); }
    bool oSearchWhole() const { return searchWhole_; }
    // A new selection: the reader's rows and the bookmarks' copy forgotten.
    void oForget();

    int32_t oGetBookmark(void *buffer, uint32_t length, uint32_t *outLength);
    int32_t oGotoBookmark(const void *bookmark, uint32_t length);
    // The named copy of the current selection that bookmarks name (0
    // length: none).
    const uint8_t *oBookmarkName() const { return bookmarkName_; }
    // Kills the copies bookmarks named, the last named first.
    void oKillCopies(DrmQxConnection connection);

    // Set functions and distinct values of the server (see DrmAggregate and
    // DrmSetDistinct).
    int32_t oAggregate(DrmAggregateAsk *asks, uint32_t count, int32_t *rows);
    int32_t oSetDistinct(uint32_t column);
    bool oDistinct() const { return distinctField_ != 0; }
    // The distinct values read when the selection or its parameters
    // changed; the cursor's rows are theirs. A server that refuses them
    // (its connection intact) ends distinct mode: the records are the rows.
    int32_t oReadyDistinct();
    int32_t oRetrieveDistinct(uint32_t column, void *buffer, uint32_t length, uint32_t *outLength,
                              DRM_RETINFO *state);

private:
    bool SameParams() const;
    int32_t FillParameters();
    // An ordered build's first window comes with its search: no sort can
    // come between them, whatever the search finds.
    bool WindowComesWithSearch() const;
    int32_t SortOnIndex();
    int32_t SortOnKeys();
    // Every record the search lines find holds the same value of the index
    // field (an equality on it that the whole search is ANDed with).
    bool HitsShareIndexKey(const QXSearchLine *lines, size_t count) const;
    // The cursor has a filter, and `extra` lines more fit: a seek of a
    // range, or of the first or last entry, searches the filter's records
    // (ANDed with its key) in place of the whole table's.
    bool FilterNarrowsSeek(size_t extra) const;
    int32_t ReadySelection();
    // The server's distinct values of an alpha field (array form) with its
    // one value for the empty text and texts of blanks replaced by the
    // values the records hold: NULL and/or the first text of blanks.
    int32_t SplitEmptyDistinct(std::vector<uint8_t> *bytes);

    DrmTableContext ctx_;
    DrmTableClaim *claim_;
    VDRMTableReader *reader_;
    int16_t indexField_ = 0;
    // The order of the next selections (DrmSetSortOrder), before the index
    // field's; empty: none.
    std::vector<QXSortKey> sortKeys_;
    std::unique_ptr<DrmSearch> search_;
    DrmSearchSplit split_; // the search's parts when it goes in two
    bool searchWhole_ = false; // the search holds the whole filter the engine gave
    // The filter the search was made from, word for word (its data words
    // after it): the engine gives a statement's filter again at each
    // execution, and the same words make the same search.
    std::vector<uint32_t> givenFilter_;
    // The filter words and data words as given are those of the search.
    bool SameFilterGiven(const uint32_t *filter, const uint32_t *data) const;
    uint32_t paramGenerationSeen_ = 0;
    bool built_ = false;
    QXValue key_{};
    bool keyCut_ = false;
    // The distinct values the rows are in distinct mode (field 0: not).
    int16_t distinctField_ = 0;
    std::unique_ptr<DrmFieldBlock> distinct_;
    // The named copy of the current selection made for bookmarks, reused
    // by every bookmark until the selection is made again (0 length: none).
    uint8_t bookmarkName_[16] = {};
    std::vector<DrmBookmark> savedSelections_; // sorted: shorter name first, then bytes
};
