// A query planned the way the driver plans one: a statement handle of a
// connection gives the engine's record and the connection's facts, the
// front end prepares the text over the connection into the handle's
// prepared statement, the markers get their expected types, and
// rcExeMakePlanner builds the plan on the record. What a case varies is put
// on the record before the plan is made, where the driver keeps it: the
// engine option mask (a SET statement's) and the push-down capabilities the
// data module reports.
//
// Legal order: PlannedQuery q(conn); q.Plan(sql, setup); then any number of
// q.Bind(values) and opens of q.Planner() (rcexe.h); the destructor closes
// the result and drops the handle, which frees the plan and the tree.
#pragma once

#include "driver/core/rcerror.h"
#include "driver/core/rclock.h"
#include "driver/engine/exec/rcexeprm.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/tree/rcstmt.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcodbc_impl.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rcstmt_source.h"

#include <algorithm>
#include <string>
#include <vector>

// The data source and engine options a plan is made under.
struct PlanSetup {
    uint32_t engineOptions = 0; // RC_OPT_* bits
    uint32_t filterMask = 0;    // filter push-down capabilities
    uint32_t joinMask = 0;      // join push-down capabilities
    bool seekFirstLast = false; // seeks to an index's first and last entries
    bool filterIndex = false;   // pushed filters may use the server's indexes
};

class PlannedQuery {
public:
    explicit PlannedQuery(rcConn *conn)
    {
        SQLHSTMT h = nullptr;
        if (SQLAllocStmtImpl(conn, &h) == SQL_SUCCESS)
            s_ = static_cast<rcStmtHandle *>(h);
    }
    ~PlannedQuery()
    {
        if (s_ == nullptr)
            return;
        rcDrsCloseResult(s_->engine);
        SQLFreeStmtImpl(s_, SQL_DROP);
    }
    PlannedQuery(const PlannedQuery &) = delete;
    PlannedQuery &operator=(const PlannedQuery &) = delete;

    // Prepares and plans sql; false after posting on Errors().
    bool Plan(const std::string &sql, const PlanSetup &setup)
    {
        if (s_ == nullptr)
            return false;
        rcStmt *e = s_->engine;
        e->options.engineOptionMask = setup.engineOptions;
        e->sourceInfo.filterMask = setup.filterMask;
        e->sourceInfo.joinMask = setup.joinMask;
        uint32_t &caps = e->sourceInfo.capabilities;
        caps &= ~(RC_SRC_CAP_SEEK_FIRST_LAST | RC_SRC_CAP_FILTER_INDEX);
        caps |= (setup.seekFirstLast ? RC_SRC_CAP_SEEK_FIRST_LAST : 0u) |
                (setup.filterIndex ? RC_SRC_CAP_FILTER_INDEX : 0u);
        rcParserLockHold lock;
        if (rcDrsPrepare(&s_->prep, s_->source.get(), &s_->errors, sql.c_str(), true) < 0)
            return false;
        uint16_t count = rcStmtParamCount(s_);
        if (count != 0 && rcPrmSetExpected(e, s_->prep.root, count) != 0)
            return false;
        return rcExeMakePlanner(e, s_->facts, s_->prep.root) == 0;
    }

    // The values of the markers for the next open, handed over as an
    // execution hands them: checked against the types the markers expect and
    // converted to them. A binding of SQL type 0 is bound as its marker's
    // type (as an application binds a value with its column's type); a
    // value past the statement's markers is not handed over.
    bool Bind(std::vector<rcPrmBinding> values)
    {
        rcPrmNewExecution(s_->engine);
        for (size_t k = 0; k < values.size() && k < rcStmtParamCount(s_); ++k) {
            auto index = static_cast<uint16_t>(k);
            rcPrmBinding &b = values[k];
            rcPrmDescriptor *d = nullptr;
            if (b.sqlType == 0 && rcPrmDescriptorAt(s_->engine, index, &d) == 0)
                b.sqlType = d->expectedType;
            if (rcPrmCheckData(s_->engine, index, b.cType, b.sqlType) != 0 ||
                rcPrmPutData(s_->engine, index, b) < 0)
                return false;
        }
        return true;
    }

    rcPlnStmt *Planner() const { return s_ != nullptr ? s_->engine->planner.get() : nullptr; }
    rcStmt *Record() const { return s_->engine; }
    const rcPrepared &Prepared() const { return s_->prep; }
    rcErrorQueue *Errors() const { return &s_->errors; }

private:
    rcStmtHandle *s_ = nullptr;
};

// A binding of an integer, a double or a text, as SQLBindParameter makes it.
inline rcPrmBinding IntBinding(const int32_t &v)
{
    rcPrmBinding b;
    b.cType = SQL_C_SLONG;
    b.sqlType = SQL_INTEGER;
    b.value = &v;
    b.length = sizeof v;
    return b;
}
inline rcPrmBinding DoubleBinding(const double &v)
{
    rcPrmBinding b;
    b.cType = SQL_C_DOUBLE;
    b.sqlType = SQL_DOUBLE;
    b.value = &v;
    b.length = sizeof v;
    return b;
}
inline rcPrmBinding TextBinding(const std::string &v, int16_t sqlType = SQL_VARCHAR)
{
    rcPrmBinding b;
    b.cType = SQL_C_CHAR;
    b.sqlType = sqlType;
    b.value = v.c_str();
    b.length = static_cast<int64_t>(v.size());
    b.indicator = static_cast<int64_t>(v.size());
    return b;
}

// Reads the open statement's rows to its end into *rows: each row its
// columns as text (read into `width` bytes), "|" between them, NULL as
// "NULL". False when a read or a fetch failed (the rows read stay).
inline bool ReadTextRows(rcPlnStmt *stmt, size_t width, std::vector<std::string> *rows)
{
    std::vector<char> buf(width);
    int16_t rc = 0;
    while ((rc = rcExeFetch(stmt)) >= 0 && rc != PLN_END) {
        std::string row;
        for (uint16_t k = 0; k < stmt->results.size(); ++k) {
            std::fill(buf.begin(), buf.end(), '\0');
            int32_t len = 0;
            bool isNull = false;
            if (rcExeGetColumn(stmt, k, SQL_C_CHAR, buf.data(), static_cast<int32_t>(width), &len,
                               0, &isNull) < 0)
                return false;
            row.append(k > 0 ? "|" : "").append(isNull ? "NULL" : buf.data());
        }
        rows->push_back(row);
    }
    return rc >= 0;
}
