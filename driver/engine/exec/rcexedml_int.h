// Internals of data-change execution (see rcexedml.h), shared by its files:
//   rcexedml_prep.cpp  the statement's target table, target columns and value
//                      programs (rcExeDmlPrepare), and the record's queries
//   rcexedml.cpp       the runs: the row loop, each row's lock, check and
//                      write, held rows, batches, undo and second passes
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "driver/engine/plan/rcpln.h"

enum DmlKind : uint8_t { DML_INSERT = 1, DML_UPDATE = 2, DML_DELETE = 3 };

struct rcExeDml {
    DmlKind kind = DML_INSERT;
    rcTblEntry *target = nullptr;
    std::vector<const rcTblColumn *> columns; // in statement order
    std::vector<rcExpSlot> values;            // per column; 0 the keyword NULL
    bool fromQuery = false;                   // INSERT ... SELECT: values are the plan's results
    bool collectBookmarks = false;            // UPDATE through an index whose key it changes
    bool lockFirst = false;        // DELETE inside a transaction: every row locked before any goes
    bool bufferRows = false;       // INSERT ... SELECT reading its own target table
    std::vector<rcExpValue> saved; // the query's rows, one value per column
    std::vector<size_t> savedOffsets; // where each saved text starts in savedText
    std::vector<char> savedText;
    std::vector<char> buffer;             // the value being written
    std::vector<unsigned char> bookmarks; // PLN_BOOKMARK_MAX bytes per row
    bool fatal = false;                   // the last run ended on a fatal code
    // INSERT ... SELECT inside a transaction: new records are held by the
    // data module and sent together; marks[k] is the count of diagnostics
    // queued once held row k was made.
    bool holding = false;
    std::vector<uint32_t> marks;
    // UPDATE or DELETE inside a transaction: the data module answers each
    // row's lock from the window the row was read from and sends the
    // changes of many rows together (TamChangeLog kDrmLogBatch).
    bool batching = false;
    std::vector<uint32_t> bookmarkLengths;
};
