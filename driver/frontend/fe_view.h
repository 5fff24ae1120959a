// Stored views: the statement's side of the view files (fe_viewfile.h) and the
// expansion of views named in a statement (fe_viewexpand.h).
//
// The server has no views, so the driver keeps them in "zorview.def" and
// "zorview.dat" in the view file directory: key "ViewFileDirectory" of section
// "ZorviEngineOptions" in odbc.ini, else the connection's qualifier when that
// names a directory, else the driver's configuration directory.
//
// Interface, as statement preparation and execution call it:
//   Preparation of any statement:
//     rcVwParseStatement(stmt, text, &root, &arena, nullptr, false, escapes)
//         parses the text and merges every view it names into the tree (views of
//         views included); a CREATE VIEW tree is left as parsed. The catalogue is
//         read again first when "zorview.def" changed since this statement read it.
//     rcVwExpand(stmt, arena, root) does the merging alone on a tree the caller
//         parsed into arena.
//   CREATE VIEW (kind 12): preparation prepares and plans the view's query
//     (rcVwQueryText of the CreateViewStmt root, itself expanded) to learn its
//     result columns and refuse a query that cannot run; then execution calls
//     rcVwCreate(stmt, createRoot, columns, count)      0 or -1 (posted)
//   DROP VIEW (kind 13): preparation calls
//     rcVwCheckDrop(stmt, dropRoot)                     0 or -1 (posted):
//     a name that is no view is refused; execution calls
//     rcVwDrop(stmt, dropRoot)                          0 or -1 (posted);
//     a name that is no view (any more) is an error
//   Catalog functions (SQLTables, SQLColumns):
//     rcVwNextName(stmt, restart, name)                 0, 100 at the end, -1
//     rcVwLookup(stmt, name, &count, &entry)            0, 1000 not a view, -1
//     rcVwGetColumn(stmt, index, ...)                   of the view last looked up
//   rcVwFreeCatalog(stmt) frees the loaded catalogue (the statement's
//     reset frees it too: it hangs on rcStmt::views).
// Every routine that fails posts its message on the statement's error queue.
// Calls are made under the engine lock (preparation and execution hold it);
// the files themselves are guarded by a file lock (fe_viewfile.h), so several
// processes may share a directory.
//
// View names follow one case rule everywhere: compared without regard to case
// unless the data source reports case-sensitive table names (capability bit 1).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/frontend/fe_viewfile.h"
#include "driver/frontend/rcprs.h"
#include "driver/engine/tree/rcstmt.h"

// A result column of a view's query, as plan building describes it.
struct rcVwColumnDesc {
    const char *name = "";
    int16_t sqlType = 0;
    uint32_t length = 0;
    uint32_t precision = 0;
    int16_t scale = 0;
    uint32_t flags = 0; // bit 0 nullable; bits 0-12 are stored
};

// The statement's view catalogue (rcStmt::views): allocated on first use,
// freed by rcVwFreeCatalog or the statement's reset.
struct rcViewCatalog {
    std::string dir; // the directory the catalogue was read from
    rcVwFileCatalog file;
    bool loaded = false;
    uint16_t enumIndex = 0; // rcVwNextName
    rcViewEntry current;    // the view last looked up, with its record
    std::vector<rcViewColumn> columns;
    std::string text;
};

// The queue the view routines post their messages on.
inline rcErrorQueue *rcVwErrors(rcStmt *stmt) { return stmt->errors; }

// Capability bits of rcStmtSourceInfo::capabilities read here.
enum : uint32_t {
    RC_VW_CAP_TABLE_CASE = 0x1,
    RC_VW_CAP_COLUMN_CASE = 0x2,
};

// The view file directory, ending with "/". 0, or -1 (posted) when there is none.
int rcVwGetDir(rcStmt *stmt, std::string *dir);
// Tests: a directory used instead of odbc.ini and the qualifier (null: none).
// The ODBC installer library keeps what it read of odbc.ini for the life of
// the process, so tests that need several settings cannot use it.
void rcVwSetTestDirectory(const char *dir);
// Reads the catalogue when the statement has none or the file changed. 0 or -1.
int rcVwLoadCatalog(rcStmt *stmt);
// 1 when name is a stored view, else 0 (also when the catalogue cannot be read:
// the error is then posted).
// qualifier: where the data module looks for its views (null: the
// connection's); the view files have one directory.
int rcVwIsViewName(rcStmt *stmt, const char *name, const char *qualifier = nullptr);
// Finds the view and reads its record. 0, 1000 not a view, -1 error (posted).
int rcVwLookup(rcStmt *stmt, const char *name, uint16_t *columnCount, rcViewEntry *entry,
               const char *qualifier = nullptr);
// Names in catalogue order: 0 with name (64 bytes), 100 past the last, -1.
int rcVwNextName(rcStmt *stmt, bool restart, char *name);
// A column of the view last looked up: 0, 100 past the last column, -1 for a
// negative index. Outputs may be null. The flags are the stored bits 0-9 and
// 11 with bit 12 set.
int rcVwGetColumn(rcStmt *stmt, int index, char *name, int16_t *sqlType, uint32_t *length,
                  uint32_t *precision, int16_t *scale, uint32_t *flags);
// The definition text of the view last looked up ("" when none).
const char *rcVwGetText(rcStmt *stmt);

// The definition text stored for a CREATE VIEW: the regenerated query.
std::string rcVwQueryText(const rcParseNode *createRoot);

int rcVwCreate(rcStmt *stmt, const rcParseNode *createRoot, const rcVwColumnDesc *columns,
               size_t count);
int rcVwDrop(rcStmt *stmt, const rcParseNode *dropRoot);
// DROP VIEW's preparation: the name must be a stored view, else 11403
// "S0002Invalid view or table name.". 0 or -1 (posted).
int rcVwCheckDrop(rcStmt *stmt, const rcParseNode *dropRoot);
void rcVwFreeCatalog(rcStmt *stmt);

// Views kept by the data module (fe_viewsource.cpp), when the data source
// reports it keeps them (RC_SRC_CAP_VIEWS): the view files are then not
// used. CREATE VIEW hands the column records and the definition text to the
// data module, DROP VIEW asks it to forget the view, and the lookups above
// (rcVwIsViewName, rcVwLookup, rcVwCheckDrop) ask it for the view's
// definition, which the statement's catalogue then holds as its one entry.
// The catalog functions list such views from the data module's table
// catalog (rcVwNextName has none to give).
bool rcVwFromSource(const rcStmt *stmt);
// The qualifier (a PATH written before the name, else the connection's)
// and the name of a TableName or ViewedTableName node.
void rcVwNodeName(const rcStmt *stmt, const rcParseNode *nameNode, std::string *qualifier,
                  std::string *name);
// The view's definition from the data module: 0, 1000 not a view (any
// refusal but a password's), -1 (posted: 11436 with the password text
// when the data module wants a password).
int rcVwLoadFromSource(rcStmt *stmt, const char *qualifier, const char *name, uint16_t *columnCount,
                       rcViewEntry *entry);
int rcVwSourceCreate(rcStmt *stmt, const rcParseNode *createRoot,
                     std::vector<rcViewColumn> *records, const std::string &text);
int rcVwSourceDrop(rcStmt *stmt, const rcParseNode *dropRoot);
int rcVwSourceCheckDrop(rcStmt *stmt, const rcParseNode *dropRoot);
// The statement's catalogue, made when missing (null: posted 5136).
rcViewCatalog *rcVwCatalogSlot(rcStmt *stmt);
