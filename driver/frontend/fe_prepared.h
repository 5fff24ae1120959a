// The front end's state of a prepared statement (rcPrepared: the tree, its
// tables, the types of its nodes, its parameters and result columns) and
// what preparation needs of the data source (rcFeSource). Preparation
// itself, which fills it: fe_prepare.h.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/engine/tree/rcmempool.h"
#include "driver/engine/tam/rcsem.h"
#include "driver/frontend/rcprs.h"

struct rcErrorQueue;
struct rcStmt;
struct rcStmtConn;
struct rcPrcCall;

// What the front end needs of the connection and its data source.
class rcFeSource {
public:
    virtual ~rcFeSource() = default;
    // Opens the table named by entry->path (empty: the current qualifier) and
    // entry->name; fills the handle, the path used and the columns. 0, or -1
    // with the message posted on errors.
    virtual int OpenTable(rcErrorQueue *errors, rcTblEntry *entry) = 0;
    virtual void CloseTable(rcTblEntry *entry) = 0;
    // The type catalog: whether the data source has the SQL type; the fixed
    // value length of a type (0 when it has none); the SQL type an engine
    // type shows as. DescribeResult fills the column's SQL type, column
    // size, scale, display size, length, type name and the catalog's
    // attributes (case sensitivity, searchability, unsigned, money,
    // auto-increment) for a value of type t; DescribeParam the same for a
    // parameter.
    virtual bool HasType(int16_t sqlType) = 0;
    virtual uint32_t FixedLength(int16_t sqlType) = 0;
    virtual int16_t SqlTypeOf(int16_t engineType) = 0;
    virtual void DescribeResult(const rcSemTypeInfo &t, rcResultColumn *column) = 0;
    virtual void DescribeParam(const rcSemTypeInfo &t, rcParamDesc *param) = 0;
    // Names compare exactly (else without regard to case).
    virtual bool CaseSensitiveNames() = 0;
    // The maximum number of result columns and of table columns (MaxColSupport).
    virtual uint16_t MaxColumns() = 0;
    // The SQL command mask of the data source (0x1 CREATE TABLE, 0x2 DROP
    // TABLE, 0x4 INSERT, 0x8 UPDATE, 0x10 DELETE, 0x20 CREATE INDEX, 0x40
    // DROP INDEX) and whether the connection is read-only.
    virtual uint32_t CommandMask() = 0;
    virtual bool ReadOnly() = 0;
    // USE: makes the named qualifier the connection's current one. 0, or -1
    // with the message posted.
    virtual int UseQualifier(rcErrorQueue *errors, const char *name) = 0;
    // Whether the data source has a vendor predicate of that name (exactly,
    // case counts) whose naming row stands at position (the items of a
    // {pred ...} escape counted from 0, commas skipped). None by default.
    virtual bool HasExtPredicate(const char *name, uint32_t position)
    {
        (void)name;
        (void)position;
        return false;
    }
};

enum : uint32_t {
    RC_CMD_CREATE_TABLE = 0x1,
    RC_CMD_DROP_TABLE = 0x2,
    RC_CMD_INSERT = 0x4,
    RC_CMD_UPDATE = 0x8,
    RC_CMD_DELETE = 0x10,
    RC_CMD_CREATE_INDEX = 0x20,
    RC_CMD_DROP_INDEX = 0x40,
};

struct rcPrepared {
    rcPrepared() = default;
    ~rcPrepared();
    rcPrepared(const rcPrepared &) = delete;
    rcPrepared &operator=(const rcPrepared &) = delete;

    rcFeSource *source = nullptr; // the source the tables were opened on
    rcMemPool arena = nullptr;    // the parse tree
    rcParseNode *root = nullptr;
    uint16_t kind = 0;       // rcStmtKind
    uint16_t selectRoot = 0; // 1 for a query root; a catalog result: its catalog code
    std::vector<std::unique_ptr<rcTblEntry>> tables;
    std::deque<rcSemTypeInfo> types; // type records of the tree's nodes
    std::vector<rcParamDesc> params; // by parameter number
    std::vector<rcResultColumn> columns;
    uint16_t exprNames = 0; // EXPR_n names given so far
    // The statement's engine record the view catalogue hangs on; null: views
    // are neither merged nor defined. Not touched by reset.
    rcStmt *stmt = nullptr;
    std::vector<rcResultColumn> viewColumns; // CREATE VIEW: the query's columns
    // CREATE VIEW: the view's query as prepared, its tables open, kept for
    // the caller to plan (a definition that cannot run is refused by the
    // CREATE) and then let go with rcFeReleaseViewQuery.
    std::unique_ptr<rcPrepared> viewQuery;
    // A procedure call ({call ...}): the procedure as prepared, open until
    // reset; the caller executes it (rcexeproc.h).
    std::shared_ptr<rcPrcCall> call;
    // A call with result columns is prepared as a query over the
    // procedure's rows: the table entry describing them, taken by the table
    // list in place of opening a table of that name.
    std::unique_ptr<rcTblEntry> procedureTable;
};

// A new type record owned by the prepared state.
rcSemTypeInfo *rcSemNewType(rcPrepared *prep, const rcSemTypeInfo &type);
inline const rcSemTypeInfo *rcSemTypeOf(const rcParseNode *node)
{
    return static_cast<const rcSemTypeInfo *>(node->sem);
}
