// The SQLSTATEs of ODBC 3 for the driver's own (ODBC 2) SQLSTATEs.
//
// The driver posts ODBC 2 SQLSTATEs. An ODBC 3 application reads them
// through SQLGetDiagRec and SQLGetDiagField (rcdiag_api.cpp), which answer
// the ODBC 3 state of this table: the pairs the unixODBC Driver Manager maps
// for ODBC 2 drivers, and the states of the driver that the Driver Manager
// does not know (which would otherwise reach the application as they are).
// A state the table lacks is the same in both versions.
#pragma once

// The ODBC 3 state of state (five characters and a NUL), rewritten in place.
void rcDiagToOdbc3(char *state);
