// The server side of every request the client library sends, over the
// emulator's database: decode a request body, run the Connection operation,
// encode the reply body.
//
// The transport calls QxdbServeRequest once per request of a logged-in
// connection, with the body already freed of the login-key XOR, and sends
// back the status and body it gives (XORing the body itself; the body is
// written into the link's output by QxdbServeRequestInto). The login
// (code 44) is the transport's. Numbers are read and written in the order the
// transport chose for the connection (`bigEndian`); `version` selects the
// older layouts of table lists, table definitions, user lists and semaphore
// bodies for servers before 0x600 / 0x650. A body too short for its code,
// or a code the database does not serve, answers -9950 with no body.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "qxserver/db/db_codec.h"
#include "qxserver/db/db_database.h"

namespace qxdb {

struct Reply {
    int16_t status = 0;
    std::vector<uint8_t> body; // empty: the reply carries no body
};

Reply QxdbServeRequest(Connection &c, int16_t code, const uint8_t *body, size_t length,
                       const WireOptions &opt);

// The same, with the reply body appended to `out` (the bytes it holds stay
// as they are; nothing is appended when the status carries no body):
// returns the status. The transport writes each reply straight into the
// link's output this way.
int16_t QxdbServeRequestInto(Connection &c, int16_t code, const uint8_t *body, size_t length,
                             const WireOptions &opt, std::vector<uint8_t> &out);

// True for the codes QxdbServeRequest serves.
bool QxdbServesCode(int16_t code);

} // namespace qxdb
