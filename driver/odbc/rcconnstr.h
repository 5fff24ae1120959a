// Connection strings, keywords and data-source settings.
//
// One declarative keyword table (rcKeywordTable, rckeywords.h) drives everything here: the
// attribute table of a new connection, parsing of input strings, the completed
// output string, browse answers, the odbc.ini lookups and the masking of
// secret values in trace lines.
//
//   rcConInitKeywords(conn)            fill a new connection's attribute table
//   rcConnParseConnStr(conn, text)     0, 1 (warning 5175) or -1 (error posted)
//   rcConnBuildConnStr(...)            0, 1 (cut, 5102), 99 (browse: more needed), -1
//   rcConGetKeyword(conn, key, out)    the string's value, else the data source's setting
//   rcConPassKeywords(conn)            hand the data module's keywords to the session
//   rcConnClearAttributes(conn)        forget every value
#pragma once

#include "driver/odbc/rcconn.h"
#include "driver/odbc/rckeywords.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A parsed pair pointing into the input text.
struct rcAttrPair {
    const char *key;
    size_t keyLength;
    const char *value;
    size_t valueLength;
};

enum : int {
    RC_ATTR_SYNTAX = -8,
    RC_ATTR_NO_EQUALS = -9,
    RC_ATTR_NO_MEMORY = -10,
};

// Fills the connection's attribute table: the static keywords, then the data
// module's own (driver information item 6) until it answers non-zero.
int rcConInitKeywords(rcConn *conn);
void rcConFreeKeywords(rcConn *conn);
// Parses "key=value;key=value" into list (of rcAttrPair). A value that begins
// with "{" runs to the matching "}" and may hold ";".
int rcAttrParse(rcList *list, const char *text);
int16_t rcConnParseConnStr(rcConn *conn, const char *text);
int16_t rcConnBuildConnStr(rcConn *conn, char *out, int64_t outSize, int64_t *outLength,
                           bool browse);
// 1 when value holds a character the key does not allow.
int rcConnCheckValue(const char *key, const char *value);
// 1 and the value (512 characters at most) when found, else 0 and "": the
// value the connection string gave, else the data source's setting.
int rcConGetKeyword(rcConn *conn, const char *key, char *value);
// Hands each data-module keyword that has a value (rcConGetKeyword) to the
// session as "name,value"; 0, or 1 when the session refused one (5175
// posted, naming it; the others still go).
int16_t rcConPassKeywords(rcConn *conn);
void rcConnClearAttributes(rcConn *conn);
// Stores value (at most 512 characters; longer is cut) and sets or clears the
// set flag by whether it is empty.
void rcConnSetAttr(rcConn *conn, uint32_t index, const char *value);
inline const char *rcConnAttrValue(const rcConn *conn, uint32_t index)
{
    return conn->attrs[index].value;
}

// A copy of a connection string with the values of secret keywords replaced by
// "****", for trace lines.
std::string rcConnMaskSecrets(const char *text);
