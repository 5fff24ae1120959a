// Execution of a prepared procedure call ({call p(?, ?)}, {? = call p(?)})
// on a statement handle: the call's parameters go to the procedure
// (rcexeproc.h), and its outputs and return value come back into the
// application's output parameters. 0, 1 (a value was cut, 01004 queued) or
// -1 with the message posted on the statement.
#pragma once

#include <cstdint>

struct rcStmtHandle;

int16_t rcStmtExecuteCall(rcStmtHandle *s);
