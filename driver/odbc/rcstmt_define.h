// Table and index definitions on a statement handle: CREATE TABLE, CREATE
// INDEX, DROP INDEX and DROP TABLE, for a data source whose SQL command mask
// allows them (the front end refuses them otherwise; the QX Server's data
// module allows none).
//
//   rcStmtPrepareDefinition(s)   after the statement's preparation: reads the
//                                parse tree, checks the names, column types
//                                and index columns against the data source,
//                                and keeps what execution needs
//   rcStmtExecuteDefinition(s)   makes or removes the table or index through
//                                the table-access layer
// Both answer 0, or -1 with the message posted on the statement.
#pragma once

#include <cstdint>

struct rcStmtHandle;

bool rcStmtIsDefinition(uint16_t kind);
int16_t rcStmtPrepareDefinition(rcStmtHandle *s);
int16_t rcStmtExecuteDefinition(rcStmtHandle *s);
