// One connection of the Driver Manager in ODBC 3 mode with one statement,
// for end-to-end tests that open several connections of their own (each a
// test's Conn adding what it reads). The statement is allocated once the
// connection is made; both go when it ends.
#pragma once

#include "tests/e2e_fixture.h"

#include <string>

struct E2eConn {
    E2eConn() : h(SQL_OV_ODBC3) {}
    ~E2eConn()
    {
        if (stmt != SQL_NULL_HSTMT)
            SQLFreeStmt(stmt, SQL_DROP);
        SQLDisconnect(h.dbc);
    }
    E2eConn(const E2eConn &) = delete;
    E2eConn &operator=(const E2eConn &) = delete;

    // SQLConnect to the data source as demo/demo, then the statement.
    bool Connect(const char *dsn)
    {
        SQLRETURN rc =
            SQLConnect(h.dbc, Text(dsn), SQL_NTS, Text("demo"), SQL_NTS, Text("demo"), SQL_NTS);
        return SQL_SUCCEEDED(rc) && SQLAllocStmt(h.dbc, &stmt) == SQL_SUCCESS;
    }
    // SQLDriverConnect with the string: its return (SQL_ERROR when the
    // statement cannot be had), and the SQLSTATE and text of its first
    // diagnostic ("" when none).
    SQLRETURN ConnectString(const std::string &in, std::string *state = nullptr,
                            std::string *text = nullptr)
    {
        SQLCHAR out[1024];
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLDriverConnect(h.dbc, nullptr, Text(in.c_str()), SQL_NTS, out, sizeof out,
                                        &length, SQL_DRIVER_NOPROMPT);
        std::string s = h.Diag(nullptr, text);
        if (state)
            *state = s;
        if (SQL_SUCCEEDED(rc) && SQLAllocStmt(h.dbc, &stmt) != SQL_SUCCESS)
            return SQL_ERROR;
        return rc;
    }

    OdbcHandles h;
    SQLHSTMT stmt = SQL_NULL_HSTMT;
};
