// Connection options and the supported-function table (see rcoption.h).
#include "driver/odbc/rcoption.h"

#include "driver/core/rcmem.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstr.h"
#include "driver/core/rcstrings.h"
#include "driver/engine/tam/tam.h"
#include "driver/engine/tam/tam_drminfo.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcstmt_handle.h"
#include "driver/odbc/rcstmt_option.h"
#include "driver/odbc/rctranslate.h"
#include "driver/odbc/rctxn.h"
#include "platform/strings.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// These two options carry a character pointer in their value instead of a number, so pending
// entries for them own a heap copy that must be freed.
bool IsTextOption(uint16_t option)
{
    return option == SQL_TRANSLATE_DLL || option == SQL_CURRENT_QUALIFIER;
}

// A bounded owned copy of an option text.
char *CopyOptionText(const char *text)
{
    // strnlen stops at kRcOptionTextMax, so a longer text is cut to 260 characters plus the
    // terminator; the result is null when the allocation fails.
    size_t n = strnlen(text, kRcOptionTextMax);
    char *copy = static_cast<char *>(rcMemAlloc(n + 1));
    if (copy) {
        std::memcpy(copy, text, n);
        copy[n] = '\0';
    }
    return copy;
}

// Queues the message id on the connection's error list and passes rcErrRaise's result on, narrowed
// to the 16-bit return code the callers return.
int16_t Raise(rcConn *conn, uint32_t id)
{
    return static_cast<int16_t>(rcErrRaise(&conn->errors, id));
}

// The qualifier check of SQL_CURRENT_QUALIFIER: length, trailing blanks, and on data
// sources that ask for it an existing drive path.
int16_t OpenQualifier(rcConn *conn, const char *text, std::string *out)
{
    // Overlong text is refused before anything is copied, posted as an unable-to-connect message
    // with the path-too-long text.
    if (std::strlen(text) > kRcQualifierMax) {
        rcErrPost(&conn->errors, RC_MSG_UNABLE_CONNECT_DATABASE_SERVER, nullptr, 0,
                  rcUtlLoadString(RC_TXT_PATH_NAME_GREATER_THAN_CURRENT));
        return -1;
    }
    std::string q = text;
    // Only trailing blanks go, so "C:\DATA  " becomes "C:\DATA" while leading blanks stay.
    while (!q.empty() && q.back() == ' ')
        q.pop_back();
    if (conn->info.validateQualifier) {
        // Only the letter, colon, backslash form passes this test, so "C:" alone or a path without
        // a drive letter is rejected before rcUtlIsDrivePath is asked.
        bool drive = q.size() >= 3 && std::isalpha(static_cast<unsigned char>(q[0])) &&
                     q[1] == ':' && q[2] == '\\';
        if (!drive || !rcUtlIsDrivePath(q.c_str())) {
            // The message names the data source's qualifier term in lower case (empty when it has
            // none) and the rejected value; snprintf cuts it to the buffer of kRcQualifierMax plus
            // 300.
            std::string term = conn->info.qualTerm ? conn->info.qualTerm : "";
            for (char &c : term)
                c = PlatAsciiLower(c);
            char message[kRcQualifierMax + 300];
            std::snprintf(message, sizeof message, rcUtlLoadString(RC_TXT_INVALID_VALUE),
                          term.c_str(), q.c_str());
            rcErrPost(&conn->errors, RC_MSG_GENERAL_ERROR, nullptr, 0, message);
            return -1;
        }
    }
    *out = q;
    return 0;
}

} // namespace

// Rebuilds the table from nothing for a conformance level; levels are cumulative, so level 2 also
// gets the level 1 entries.
void rcConnInitFunctions(rcConn *conn, int level)
{
    // Zeroing first makes every id outside the ranges below read as not supported.
    std::memset(conn->functions, 0, sizeof conn->functions);
    // Core functions, all but SQLSetParam.
    for (int id = SQL_API_SQLALLOCCONNECT; id <= SQL_API_SQLTRANSACT; ++id)
        conn->functions[id] = id == SQL_API_SQLSETPARAM ? 0 : 1;
    // Level 1: SQLColumns to SQLTables, and SQLBindParameter.
    if (level >= 1) {
        // Relies on the ids from SQLColumns through SQLTables being contiguous.
        for (int id = SQL_API_SQLCOLUMNS; id <= SQL_API_SQLTABLES; ++id)
            conn->functions[id] = 1;
        conn->functions[SQL_API_SQLBINDPARAMETER] = 1;
    }
    // Level 2: SQLBrowseConnect to SQLBindParameter, without the scrolling
    // functions.
    if (level >= 2) {
        // This range ends at SQLBindParameter and so sets it again; the three scrolling ids stay 0
        // because those functions are built but not exported.
        for (int id = SQL_API_SQLBROWSECONNECT; id <= SQL_API_SQLBINDPARAMETER; ++id)
            conn->functions[id] = (id == SQL_API_SQLEXTENDEDFETCH || id == SQL_API_SQLSETPOS ||
                                   id == SQL_API_SQLSETSCROLLOPTIONS)
                                      ? 0
                                      : 1;
    }
}

// Frees the copies owned by text entries, then the list, and clears the pointer, so a second call
// does nothing.
void rcConFreePending(rcConn *conn)
{
    if (!conn->pending)
        return;
    for (uint32_t i = 0; i < rcListCount(conn->pending); ++i) {
        const rcPendingOption *p = static_cast<const rcPendingOption *>(rcListAt(conn->pending, i));
        // Number entries hold plain values and own no memory.
        if (IsTextOption(p->option))
            rcMemFree(reinterpret_cast<char *>(static_cast<uintptr_t>(p->value)));
    }
    rcListDestroy(conn->pending);
    conn->pending = nullptr;
}

// Entries are replayed in the order they were set and the list is freed afterwards whether or not
// replay succeeded. The result is that of the last entry replayed, so a 1 from an earlier entry is
// overwritten by a later 0.
int16_t rcConReplayPending(rcConn *conn)
{
    int16_t result = 0;
    if (!conn->pending)
        return 0;
    // The loop stops after the first -1, and the entries after it are never applied.
    for (uint32_t i = 0; i < rcListCount(conn->pending) && result != -1; ++i) {
        const rcPendingOption *p = static_cast<const rcPendingOption *>(rcListAt(conn->pending, i));
        // A local copy is passed because rcConSetOption may change the value it is given.
        uintptr_t value = static_cast<uintptr_t>(p->value);
        result = rcConSetOption(conn, p->option, &value);
    }
    rcConFreePending(conn);
    return result;
}

int16_t rcConSetOption(rcConn *conn, uint16_t option, uintptr_t *value)
{
    // This check runs before the session test, so the timeout is never queued, neither before nor
    // after connect.
    if (option == SQL_LOGIN_TIMEOUT) // kept (rcConStoreOption) for the next connect
        return 0;
    if (!conn->session) {
        switch (option) {
        case SQL_ACCESS_MODE:
        case SQL_AUTOCOMMIT:
        case SQL_TRANSLATE_DLL:
        case SQL_TRANSLATE_OPTION:
        case SQL_TXN_ISOLATION:
        case SQL_CURRENT_QUALIFIER:
        case SQL_QUIET_MODE: break;
        // Before connect only these seven options are queued; anything else is not capable.
        default: return Raise(conn, RC_MSG_DRIVER_NOT_CAPABLE);
        }
        if (!conn->pending) {
            conn->pending = rcListCreate(5, sizeof(rcPendingOption), false, 0);
            if (!conn->pending)
                return Raise(conn, RC_MSG_MEMORY_ALLOCATION_ERROR);
        }
        rcPendingOption entry{option, *value};
        if (IsTextOption(option)) {
            // Copied now: the application's text need not outlive the call.
            const char *text = reinterpret_cast<const char *>(*value);
            // A null text is queued as null without a copy; a failed copy raises a memory error
            // and nothing is queued.
            char *copy = text ? CopyOptionText(text) : nullptr;
            if (text && !copy)
                return Raise(conn, RC_MSG_MEMORY_ALLOCATION_ERROR);
            entry.value = reinterpret_cast<uintptr_t>(copy);
        }
        // A failed append frees the copy just made, since no entry owns it.
        if (rcListAppend(conn->pending, &entry) != 0) {
            if (IsTextOption(option))
                rcMemFree(reinterpret_cast<char *>(static_cast<uintptr_t>(entry.value)));
            return Raise(conn, RC_MSG_MEMORY_ALLOCATION_ERROR);
        }
        return 0;
    }
    switch (option) {
    case SQL_ACCESS_MODE:
    // Accepted and ignored on the session; the connection keeps the value through
    // rcConStoreOption.
    case SQL_QUIET_MODE: return 0;
    case SQL_AUTOCOMMIT: {
        if (*value == 0) {
            uint32_t capability = 0;
            // Switching autocommit off first asks the session for a capability word; a failed
            // query posts the engine's error and returns -1.
            int32_t rc = TamGetSessionInfo(conn->session, 115, &capability, sizeof capability);
            if (rc != 0) {
                rcErrPostConnDrm(conn, rc);
                return -1;
            }
            // Answers 0 or 5 refuse manual commit as not capable.
            if (capability == 0 || capability == 5)
                return Raise(conn, RC_MSG_DRIVER_NOT_CAPABLE);
            // Whatever this connection ran under autocommit is committed and its transaction state
            // cleared before manual mode starts.
            if (rcTxnAnyActive() && rcTxnStateRef(conn) && rcTxnIsAutoCommit(conn)) {
                TamSetTransact(conn->session, kDrmTransactCommit);
                rcTxnClearState(conn);
            }
            return static_cast<int16_t>(rcTxnSetAutoCommit(conn, 0));
        }
        // Only 0 and 1 are accepted; any other value is not capable.
        if (*value == 1)
            return static_cast<int16_t>(rcTxnSetAutoCommit(conn, 1));
        return Raise(conn, RC_MSG_DRIVER_NOT_CAPABLE);
    }
    case SQL_TRANSLATE_DLL:
    case SQL_TRANSLATE_OPTION:
        // Below the connected state the call answers 0 without touching the session, and the value
        // is only recorded.
        if (conn->state >= RC_CONN_CONNECTED) {
            int32_t rc = option == SQL_TRANSLATE_DLL ? TamSetTranslateDll(conn->session, *value, 0)
                                                     : TamSetTranslateOption(conn->session, *value);
            if (rc != 0)
                return Raise(conn, RC_MSG_DRIVER_UNABLE_LOAD_TRANSLATE_DLL);
        }
        return 0;
    case SQL_TXN_ISOLATION: {
        // The flag is set before the session is asked, so it changes even when the session refuses
        // the value.
        rcTxnSetFlag(static_cast<uint32_t>(*value));
        int32_t rc = TamSetSessionOption(conn->session, 2, static_cast<uint32_t>(*value));
        if (rc != 0) {
            rcErrPostConnDrm(conn, rc);
            return -1;
        }
        return 0;
    }
    case SQL_CURRENT_QUALIFIER: {
        const char *text = reinterpret_cast<const char *>(*value);
        if (!text)
            return Raise(conn, RC_MSG_INVALID_ARGUMENT_VALUE);
        std::string q;
        if (OpenQualifier(conn, text, &q) != 0)
            return -1;
        int32_t native = 0;
        // The value has already been checked and trimmed by OpenQualifier; the native code
        // rcConOpenQualifier fills is not looked at.
        return rcConOpenQualifier(conn, q.c_str(), &native);
    }
    default: return Raise(conn, RC_MSG_DRIVER_NOT_CAPABLE);
    }
}

// Records an accepted value in the connection. Only the translate library can make it return
// nonzero (rcXlateLoad's result), and unknown options are ignored.
int16_t rcConStoreOption(uint16_t option, rcConn *conn, uintptr_t value)
{
    switch (option) {
    case SQL_ACCESS_MODE: conn->accessMode = static_cast<uint32_t>(value); break;
    case SQL_AUTOCOMMIT: conn->autoCommit = static_cast<uint32_t>(value); break;
    case SQL_LOGIN_TIMEOUT: conn->loginTimeout = static_cast<uint32_t>(value); break;
    case SQL_TRANSLATE_DLL: return rcXlateLoad(conn, reinterpret_cast<const char *>(value));
    case SQL_TRANSLATE_OPTION:
        conn->xlate.option = static_cast<uint32_t>(value);
        // Changing the translate option makes the translation measurements be taken again.
        rcXlateMeasure(conn);
        break;
    case SQL_TXN_ISOLATION: conn->txnIsolation = static_cast<uint32_t>(value); break;
    case SQL_CURRENT_QUALIFIER:
        // Connected, rcConOpenQualifier stored the checked value already.
        if (!conn->session && value)
            rcUtlCopyString(reinterpret_cast<const char *>(value), conn->qualifier,
                            kRcQualifierMax);
        // The terminator is written even when nothing was copied, so the field stays bounded at
        // kRcQualifierMax.
        conn->qualifier[kRcQualifierMax] = '\0';
        break;
    case SQL_ODBC_CURSORS: conn->odbcCursors = static_cast<uint32_t>(value); break;
    case SQL_QUIET_MODE:
        // The quiet-mode value is kept at full pointer width, and a separate flag records that it
        // was set explicitly.
        conn->quietMode = value;
        conn->quietModeSet = 1;
        break;
    case SQL_PACKET_SIZE: conn->packetSize = static_cast<uint32_t>(value); break;
    default: break;
    }
    return 0;
}

void rcConReadOption(uint16_t option, rcConn *conn, void *out)
{
    // Number options are written as 4 bytes, so out must hold at least a 32-bit value; text
    // options need kRcOptionOutMax bytes.
    auto put = [out](uint32_t v) { std::memcpy(out, &v, sizeof v); };
    switch (option) {
    case SQL_ACCESS_MODE: put(conn->accessMode); break;
    case SQL_AUTOCOMMIT: put(conn->autoCommit); break;
    case SQL_LOGIN_TIMEOUT: put(conn->loginTimeout); break;
    case SQL_TRANSLATE_DLL:
        // With no translate library loaded the answer is an empty text.
        rcCopyOutString(static_cast<char *>(out), conn->xlateName ? conn->xlateName : "",
                        kRcOptionOutMax, nullptr);
        break;
    case SQL_TRANSLATE_OPTION: put(conn->xlate.option); break;
    case SQL_TXN_ISOLATION: put(conn->txnIsolation); break;
    case SQL_CURRENT_QUALIFIER:
        rcCopyOutString(static_cast<char *>(out), conn->qualifier, kRcOptionOutMax, nullptr);
        break;
    case SQL_ODBC_CURSORS: put(conn->odbcCursors); break;
    // The quiet-mode value is written at the width of its field, not 4 bytes.
    case SQL_QUIET_MODE: std::memcpy(out, &conn->quietMode, sizeof conn->quietMode); break;
    case SQL_PACKET_SIZE: put(conn->packetSize); break;
    default: break;
    }
}

int16_t rcConSetConnectOption(rcConn *conn, uint16_t option, uintptr_t value)
{
    int16_t result = SQL_SUCCESS;
    bool warning = false;
    // The checks run in this order: a missing statement list, then a busy statement, then an
    // isolation change inside a transaction, each with its own message.
    if (!conn->statements) {
        result = Raise(conn, RC_MSG_MEMORY_ALLOCATION_ERROR);
    } else if (rcConnStmtBusy(conn)) {
        result = Raise(conn, RC_MSG_FUNCTION_SEQUENCE_ERROR);
    } else if (option == SQL_TXN_ISOLATION && conn->state >= RC_CONN_TRANSACTION) {
        result = Raise(conn, RC_MSG_OPERATION_INVALID_AT_TIME);
    } else if (option <= SQL_ROW_NUMBER) { // the statement options
        // Statement options reach every statement and the defaults; an info result there becomes a
        // pending warning, and the final answer is 1.
        result = rcConnSetStmtOptions(conn, option, value);
        if (result != SQL_ERROR) {
            warning = result == SQL_SUCCESS_WITH_INFO;
            result = SQL_SUCCESS;
        }
    } else {
        uintptr_t v = value;
        result = rcConSetOption(conn, option, &v);
        if (result != SQL_ERROR) {
            // When rcConSetOption changed the value, 01S02 is raised and the changed value is the
            // one stored.
            if (v != value) {
                rcErrRaise(&conn->errors, RC_MSG_OPTION_VALUE_CHANGED);
                warning = true;
            }
            // Only options 101-112 are recorded. The store result replaces the success code, so a
            // failed translate load takes over from the warning.
            if (option >= SQL_ACCESS_MODE && option <= SQL_PACKET_SIZE)
                result = rcConStoreOption(option, conn, v);
        }
    }
    if (result == SQL_SUCCESS && warning)
        result = SQL_SUCCESS_WITH_INFO;
    return result;
}

void rcConGetConnectOption(rcConn *conn, uint16_t option, void *out)
{
    if (!out)
        return;
    if (option >= SQL_ACCESS_MODE && option <= SQL_PACKET_SIZE) {
        rcConReadOption(option, conn, out);
    } else if (option == SQL_ATTR_CONNECTION_DEAD) {
        // Asked by a Driver Manager before it hands out a pooled connection.
        uint32_t dead = rcConLinkLost(conn) ? SQL_CD_TRUE : SQL_CD_FALSE;
        // SQL_CD_TRUE or SQL_CD_FALSE from rcConLinkLost, written as 4 bytes.
        std::memcpy(out, &dead, sizeof dead);
    } else if (option == 1161) {
        rcCopyOutString(static_cast<char *>(out), rcUtlLoadString(RC_TXT_VERSION4_0),
                        kRcOptionOutMax, nullptr);
    }
}

void rcConGetFunctions(rcConn *conn, uint16_t function, uint16_t *exists)
{
    if (!exists)
        return;
    // For all functions the whole table is copied, so exists must have room for sizeof
    // conn->functions bytes; single ids at or past kRcFunctionTableSize answer 0.
    if (function == SQL_API_ALL_FUNCTIONS)
        std::memcpy(exists, conn->functions, sizeof conn->functions);
    else if (function == SQL_API_SQLGETDIAGFIELD || function == SQL_API_SQLGETDIAGREC)
        *exists = 1; // the two diagnostic functions of ODBC 3 the driver has too
    else
        *exists = function < kRcFunctionTableSize ? conn->functions[function] : 0;
}
