// A search the server answers from a field's index, then the rest within
// the selection that made.
//
// The server answers a search from an index only when every line is on one
// indexed field joined by AND; a search with any other line walks the whole
// table. Lines are read left to right, each joined to the result so far:
// those after the last OR (all of them without one) each AND or AND NOT
// the result. Where one of those is an equality on an indexed field, the
// search goes in two: first the lines of that field among them that the
// index takes (none negated, none <>), then the remaining lines, in their
// order, within the selection those found (the first of them the first
// line, its negation kept). The two find exactly the records the whole
// search finds, in the same order (record-number order: a search in a
// selection keeps the selection's order).
//
// A search of equalities each on an indexed field, joined by OR (two to
// kDrmMostUnitedLines of them), of a table of kDrmUnitedRowsPerLine records
// a line or more, is made as the union of each line's search:
// each line's records kept as a named set of the connection, the sets
// joined and the union made the table's selection (in record-number order,
// as a search's), a few requests a line where the whole search walks the
// table. A server that refuses any of it gets the whole search.
//
// In a search without OR, a comparison of an indexed field (a range, of one
// bound or two) splits too where no equality does: the index finds the range's records without
// looking at the others, and the rest looks only at those. A range that
// holds most of the table costs about as much in two as whole; a narrow one
// costs its records where the whole search walks the table. Of several
// fields, an equality's goes first, then a unique integer key's range whose
// two bounds hold at most kDrmNarrowRangeValues values (it finds no more
// records than that), then the first compared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/Sources/drm_catalog.h"
#include "driver/Sources/drm_qx.h"

class VDRMRecordCache;
class VDRMDatabase;

inline constexpr int16_t kDrmMostUnitedLines = 16;
inline constexpr int64_t kDrmNarrowRangeValues = 4096;
// A union costs a few round trips a line; a walk a few nanoseconds a record:
// a table of fewer than this many records a line (one line more counted)
// is searched whole.
inline constexpr int32_t kDrmUnitedRowsPerLine = 8192;

// The two parts of a split search; their room is kept for the next split.
class DrmSearchSplit {
public:
    // Splits `search` of the table whose field rows are `fields` when it
    // pays (see above): true, with the parts held; false (nothing held)
    // when it goes whole.
    bool oSplit(const QXSearchArray &search, const VDRMFieldDefArray *fields);
    bool oSplits() const { return indexed_ != 0; }
    // The lines the index answers, and the rest (valid while held).
    QXSearchArray oIndexPart();
    QXSearchArray oRestPart();

private:
    std::vector<QXSearchLine> lines_; // the index part, then the rest
    size_t indexed_ = 0;              // 0: not split
    int16_t defaultTable_ = 0;
};

// Makes the search `search` of the table whose field rows are `fields`: as
// a union where it unites (the first window then read by the cursor's first
// move), in two when `split` splits it (the two requests, and the first
// window when `cache` is given, in one round trip), else whole; with the
// first window read with it (VDRMRecordCache::oSearchWithWindow) when
// `cache` is given.
// A server that refuses the search within the selection (or answers the
// split with any failure short of a broken connection) gets the whole
// search, whose status and rows are the answer; one that does not serve it
// is remembered in the database's narrowRefused, and searches then go
// whole. The table's size is the database's known rows, else asked.
// Returns the status, the count found in *found.
int32_t DrmMakeSearch(VDRMDatabase *database, QXSearchArray *search,
                      const VDRMFieldDefArray *fields, DrmSearchSplit *split,
                      VDRMRecordCache *cache, int32_t *found);
// The search DrmMakeSearch will make with `cache`'s first window, sent now
// (VDRMRecordCache::oSendSearchWithWindow), in two as DrmMakeSearch would
// split it: that call takes the replies. A union is not sent ahead.
void DrmSendSearch(VDRMDatabase *database, QXSearchArray *search,
                   const VDRMFieldDefArray *fields, DrmSearchSplit *split, VDRMRecordCache *cache);
