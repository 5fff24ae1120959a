// The rows of an INSERT's parameter array sent together (see
// rcstmt_param.h, rcStmtParamRunTogether).
#include "driver/odbc/rcstmt_param.h"

#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/engine/exec/rcexedml.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_dml.h"
#include "driver/odbc/rcstmt_handle.h"

namespace {

// Rows made and held before they are sent: the records of a batch stay in
// memory until its replies are read.
constexpr uint32_t kRowsTogether = 1024;

void PointAt(rcStmtHandle *s, uint32_t row)
{
    if (s->paramRowPointer != nullptr)
        *s->paramRowPointer = row + 1;
}

// Holds the prepared INSERT's held rows for one batch and gives the data
// module back its one-by-one road however the batch ends.
class HeldRows {
public:
    explicit HeldRows(rcStmtHandle *s) : s_(s) {}
    ~HeldRows()
    {
        if (holding_) {
            rcParserLockHold lock;
            rcExeDmlHoldEnd(s_->engine->planner, s_->engine->dataChange);
        }
    }
    HeldRows(const HeldRows &) = delete;
    HeldRows &operator=(const HeldRows &) = delete;
    bool Start()
    {
        rcParserLockHold lock;
        holding_ = rcExeDmlHoldStart(s_->engine->planner, s_->engine->dataChange) == 0;
        return holding_;
    }

private:
    rcStmtHandle *s_;
    bool holding_ = false;
};

} // namespace

int rcStmtParamRunTogether(rcStmtHandle *s, rcParamState *st, uint16_t count, uint32_t rows)
{
    rcStmt *e = s->engine;
    if (s->prep.kind != RC_KIND_INSERT || s->setApplied || e->planner == nullptr ||
        !rcExeDmlInsertsValues(e->dataChange) || rows - st->row < 2 ||
        s->conn->accessMode == SQL_MODE_READ_ONLY)
        return 1;
    HeldRows held(s);
    if (!held.Start())
        return 1;
    while (st->row < rows) {
        // A new run: SQLCancel from another thread stops it.
        rcDrsRunScope running(e, true);
        const uint32_t first = st->row;
        {
            rcParserLockHold lock;
            int event = rcStmtTxnEvent(s);
            if (event < 0) {
                PointAt(s, first);
                return -1;
            }
            // Without a transaction that hides the rows until they are
            // settled, or where the model passes the statement, each row runs
            // alone.
            if (event > 0 || !rcStmtChangeInTransaction(s))
                return 1;
        }
        // The rows of the batch: each one's values checked, converted and
        // made into its record, nothing sent. marks[k]: the diagnostics
        // queued once row first + k was made, so that the records of rows
        // after a refused one can be taken back.
        const uint32_t end = rows - first > kRowsTogether ? first + kRowsTogether : rows;
        std::vector<uint32_t> marks;
        marks.reserve(end - first);
        uint32_t stop = end; // the row that could not be made, or that needs data
        int16_t stopped = 0; // -1 failed before the engine had it, -2 in the engine, 99 data
        bool warned = false;
        for (uint32_t row = first; row < end; ++row) {
            st->row = row;
            PointAt(s, row);
            int16_t r = rcStmtParamCheckRow(s, st, count);
            if (r == 0)
                r = rcStmtParamPrepareRow(s, st, count);
            int16_t sent = r == 0 ? rcStmtParamSendRow(s, st, count) : r;
            if (sent < 0 || sent == 99) {
                stop = row;
                stopped = sent < 0 ? int16_t{-1} : sent;
                break;
            }
            rcParserLockHold lock;
            int16_t made = rcExeDmlHoldRow(e->planner, e->dataChange);
            if (made < 0) {
                stop = row;
                stopped = -2;
                break;
            }
            warned = warned || sent == 1 || made == 1;
            marks.push_back(rcErrQueueCount(&s->errors));
        }
        // The rows made go out together; the server's refusal of one ends
        // the execution there, as running the rows one by one would.
        uint32_t created = 0;
        int32_t code = 0;
        bool refused = false, uncommitted = false;
        {
            rcParserLockHold lock;
            refused = rcExeDmlSendHeld(e->planner, e->dataChange, &created, &code) != 0;
            e->engineState = RC_ENGINE_DONE;
            if (refused) {
                // What the rows after the refused one queued never was.
                if (created < marks.size())
                    rcErrQueueKeep(&s->errors, marks[created]);
                rcExeDmlPostRefused(e->planner, code);
            }
            // Under auto-commit the rows in the table are committed, as each
            // one's own statement would have been.
            uncommitted = rcStmtCompleteChange(s) != 0;
        }
        st->rowCount += created;
        if (st->rowCount > 0)
            s->state = RC_STMT_EXECUTED;
        if (refused || uncommitted) {
            // The refused row, or the last one made when the commit failed.
            st->row = refused ? first + created : stop > first ? stop - 1 : first;
            PointAt(s, st->row);
            s->rowCount = 0;
            return -1;
        }
        st->warned = st->warned || warned || rcErrQueueAny(&s->errors);
        if (stopped == 99) {
            st->row = stop;
            st->dataState = RC_DAE_WAITING;
            return 99;
        }
        if (stopped < 0) {
            st->row = stop;
            // The row count of a row that failed: 0 when the engine had its
            // values; before that, what the row before it left.
            if (stopped == -2)
                s->rowCount = 0;
            else if (stop > 0)
                s->rowCount = 1;
            return -1;
        }
        st->row = end;
    }
    return 0;
}
