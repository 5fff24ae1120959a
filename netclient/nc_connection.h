// The connection record and the request engine shared by the request calls.
#pragma once

#include "netclient/nc_codec.h"
#include "netclient/nc_component.h"
#include "netclient/qxnetclient.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

namespace nc {
constexpr int32_t kWorkBuffer = 10240;
// Largest reply body accepted; a bigger announced length is a bad reply (-9800).
constexpr int32_t kMaxReplyBody = int32_t(kMaxFrameData);
constexpr uint16_t kMinServerVersion = 0x551;
// The user name of the probe login: length 3, then three bytes no real user
// name holds. The emulator recognises the same marker.
inline constexpr uint8_t kProbeMarker[4] = {3, 0x7F, 'Q', 'X'};
} // namespace nc

struct QXConnection {
    // Held by every call for its duration: a connection shared by several
    // threads carries one call at a time (re-entered by nested calls).
    std::recursive_mutex callMutex;
    int16_t lastResult = 0;
    int16_t componentNumber = 0;
    QXComponent component = nullptr;
    LinkChannel *channel = nullptr;
    bool swap = false;
    uint8_t key[4] = {};
    bool polled = false;

    // The request in progress.
    int16_t state = 0;
    int16_t code = 0;
    uint8_t *body = nullptr;
    int32_t bodyLength = 0;
    std::vector<uint8_t> bodyCopy; // a body larger than the send buffer
    uint8_t requestHeader[6] = {};
    ComponentParamBlock pending;
    uint8_t replyHeader[6] = {};
    int16_t replyStatus = 0;
    int32_t replyLength = 0;
    QXHandle reply = nullptr;     // reply body in its own handle, locked
    uint8_t *replyData = nullptr; // where the reply body is (handle or receive buffer)
    std::vector<uint8_t> discard; // a body received only to stay in step
    QXHandle *replyOut = nullptr; // the submitting call's out argument
    void *result[4] = {};
    int16_t allocError = 0;
    int32_t decodedCount = 0;         // numbers a reply carried (code 23)
    uint32_t requestEpoch = 0;        // the channel's epoch when the request began
    const void *requestArg = nullptr; // request-specific input kept for decoding
    // A selection-array window sent ahead (_QX_SendSubSelectionToArray): out
    // on the link, its reply not yet taken. Any other call on the connection
    // first reads that reply and drops it (SettleAhead).
    bool aheadOut = false;
    int16_t aheadStatus = 0;         // its status when it ended while being sent
    QXHandle aheadReply = nullptr;   // where its reply handle lands
    std::vector<int16_t> aheadTypes; // its column types ({n, types}), for the conversion
    // Or a search and its window sent ahead together
    // (_QX_SendSearchThenSubSelectionToArray): aheadOut as for a window alone,
    // with the pair's own state. The search's reply, decoded as it is read,
    // writes its count through result[0] into aheadFound.
    bool aheadPair = false;
    // The pair is a search, a search within its selection and the window
    // (_QX_SendSearchNarrowThenSubSelectionToArray): the first search's count
    // goes to aheadSearchFound, the second's to aheadFound.
    bool aheadNarrow = false;
    int32_t aheadSearchFound = 0;
    int aheadCount = 0;            // requests out: 2 (3 narrowed), 1 fewer without the window
    int16_t aheadWindowStatus = 0; // why the window stayed behind, when it did
    int32_t aheadFound = 0;

    // Requests framed to go out in one send (nc_pipeline.cpp); kept between
    // calls so that its room is allocated once.
    std::vector<uint8_t> pipeFrames;

    int32_t version = 0;
    bool systemTask = false;
    // Time limits (0: none): each request's reply, and all requests until an
    // absolute tick; a request past one abandons the link and marks the
    // connection broken, so that every later request answers QX_ERR_LINK.
    uint32_t replyTimeoutMs = 0;
    uint32_t requestStartMs = 0;
    bool hasDeadline = false;
    uint32_t deadlineMs = 0;
    bool broken = false;
    // What broke the connection when it was a reply this side could not take
    // (its length, its body, data nobody asked for): the status that reply
    // would have given. 0 otherwise.
    int16_t refused = 0;
    std::map<int16_t, std::vector<uint8_t>>
        fieldTypes; // table -> type of each field, from its definition
    uint8_t sendBuffer[nc::kWorkBuffer];
    uint8_t receiveBuffer[nc::kWorkBuffer];
    uint8_t macToWin[256];
    uint8_t winToMac[256];
};

namespace nc {

// Request codes of the server protocol, for the request senders and the reply
// decoder alike (a reply is decoded by the code of its request). One code
// serves both semaphore requests that set and test, the two selection-array
// requests, adding to and removing from a set, and the three set combinations.
// kNcReqUnsent* are never sent by a call of this library, but their replies
// still use the receive buffer, as the server may answer them.
enum NcRequest : int16_t {
    kNcReqUnsent5 = 5,
    kNcReqDeleteCurrentRecord = 9,
    kNcReqStartTransaction = 11,
    kNcReqCommit = 12,
    kNcReqRollBack = 13,
    kNcReqSemaphore = 14,
    kNcReqClearSemaphore = 15,
    kNcReqDeleteSelectedRecords = 16,
    kNcReqSelectAllRecords = 17,
    kNcReqRecordsInFile = 18,
    kNcReqGotoRecord = 22,
    kNcReqSelectionPosition = 23,
    kNcReqSearch = 35,
    kNcReqSort = 36,
    kNcReqFlushServer = 38,
    kNcReqLogin = 44,
    kNcReqGotoSelectedRecord = 49,
    kNcReqGetFileDefinition = 50,
    kNcReqCountFiles = 51,
    kNcReqGetFields = 52,
    kNcReqUnlockCurrentRecord = 53,
    kNcReqModifyRecord = 54,
    kNcReqNewRecord = 55,
    kNcReqGetRelatedFields = 64,
    kNcReqGetFieldNumbers = 65,
    kNcReqUnsent67 = 67,
    kNcReqUnsent68 = 68,
    kNcReqGetListProcess = 69,
    kNcReqGetUsersAndGroups = 74,
    kNcReqCopySelection = 83,
    kNcReqUseSelection = 84,
    kNcReqKillSelection = 85,
    kNcReqMoveSelection = 86,
    kNcReqAutoSequenceNumber = 88,
    kNcReqSelectionToArray = 91,
    kNcReqArrayToSelection = 92,
    kNcReqOneToManyJoin = 93,
    kNcReqBuildDistinctValues = 94,
    kNcReqSetReadOnly = 95,
    kNcReqSetReadWrite = 96,
    kNcReqSearchInSelection = 97,
    kNcReqGetFileList = 99,
    kNcReqUnsent100 = 100,
    kNcReqGetNbUsers = 101,
    kNcReqGetNbUserProcesses = 102,
    kNcReqSumField = 103,
    kNcReqAverageField = 104,
    kNcReqMinField = 105,
    kNcReqMaxField = 106,
    kNcReqReadData = 109,
    kNcReqWriteData = 110,
    kNcReqSetLogFile = 111,
    kNcReqStartFullBackup = 112,
    kNcReqStartIncBackup = 113,
    kNcReqSendToBackupModule = 116,
    kNcReqManyToOneJoin = 122,
    kNcReqShrinkSelection = 123,
    kNcReqGetFirstNthValues = 124,
    kNcReqServerCurrentDate = 126,
    kNcReqServerCurrentTime = 127,
    kNcReqGetRelatedFormattedFields = 141,
    kNcReqProcessNumber = 147,
    kNcReqIsInSet = 152,
    kNcReqRecordsInSet = 153,
    kNcReqCreateSet = 154,
    kNcReqCreateEmptySet = 155,
    kNcReqChangeSet = 156,
    kNcReqClearSet = 159,
    kNcReqUseSet = 160,
    kNcReqCombineSets = 161,
    kNcReqCopySet = 162,
};

// Locks a connection handle for the duration of a call. A window sent ahead,
// or a search and its window, is read and dropped first (the connection
// carries one request at a time), unless the call is the one that takes it.
class ConnRef {
public:
    enum Ahead { kSettleAhead, kKeepAhead };
    explicit ConnRef(QXHandle h, Ahead ahead = kSettleAhead);
    ~ConnRef();
    ConnRef(const ConnRef &) = delete;
    ConnRef &operator=(const ConnRef &) = delete;
    QXConnection *operator->() const { return conn_; }
    QXConnection *get() const { return conn_; }
    explicit operator bool() const { return conn_ != nullptr; }

private:
    QXHandle handle_;
    QXConnection *conn_ = nullptr;
};

// Common start of a request call: -32003 bad handle, -32001 busy, else 0.
int16_t CheckFree(const ConnRef &c);
// As CheckFree, and refuses polled mode for calls whose results arrive only
// in synchronous mode.
int16_t CheckSyncOnly(const ConnRef &c);

void CallNetworkComponent(int16_t number, ComponentParamBlock *pb, QXComponent object);
// One idle step: polls the component; when nothing moved and `wait` is set,
// waits briefly for a socket to become ready instead of spinning.
void IdleStep(QXComponent component, QXConnection *conn, bool wait);
// The idle step, without waiting, of a caller that holds the component's lock.
void IdleStepLocked(QXComponent component, QXConnection *conn);
// Repeats the idle step until the block's result is no longer 1. With a
// deadline (a tick count), a block still pending then gives up its link
// (LinkAbandon with QX_ERR_TIMED_OUT).
void WaitFor(QXComponent component, ComponentParamBlock *pb, QXConnection *conn,
             const uint32_t *deadlineMs = nullptr);
// True when the tick count `deadlineMs` has passed.
bool DeadlinePassed(uint32_t deadlineMs);

// Frames and sends a request whose body lies in the send buffer, in
// conn->bodyCopy or anywhere else (then it is copied). Synchronous: runs the
// exchange to its end and returns its status. Polled: returns 0 once started.
int16_t SubmitRequest(QXConnection *conn, NcRequest code, const uint8_t *body, int32_t length,
                      QXHandle *replyOut);
// As SubmitRequest on a synchronous connection, but returns as soon as the
// request is out (its reply being waited for): 1 then, else the status of an
// exchange that ended on the way.
int16_t SendRequest(QXConnection *conn, NcRequest code, const uint8_t *body, int32_t length,
                    QXHandle *replyOut);
// Requests sent together (nc_pipeline.cpp): `frames` holds their framed
// requests one after another (each header and XORed body, as the server
// reads them), sent at once; the first's reply, a request of `code`, is then
// awaited as SubmitRequest awaits one (run it with RunToEnd). Synchronous
// connections only. 0 once started, else the status of a start that failed.
int16_t StartFramedSend(QXConnection *conn, NcRequest code, const uint8_t *frames, int32_t length,
                        QXHandle *replyOut);
// The reply of the next request sent with StartFramedSend, one of `code`,
// read and decoded after the one before it ended: its status.
int16_t AwaitNextReply(QXConnection *conn, NcRequest code, QXHandle *replyOut);
// One request of a group sent together (nc_pipeline.cpp): its body, where
// its reply handle goes (codes whose reply is handed over) and its reply's
// first number (result[0] of the decoder), and what its reply gave.
struct PipedRequest {
    NcRequest code = {};
    const uint8_t *body = nullptr;
    int32_t length = 0;
    QXHandle *replyOut = nullptr;
    void *result = nullptr;
    int slot = 0;            // the reply's number `result` takes (0 the first)
    int16_t status = 0;      // once the group ran
    int16_t replyStatus = 0; // the server's status (a field read's -4444 kept)
};
// Frames the requests one after another into conn->pipeFrames (each header
// in the server's byte order, each body XORed with the login key), sends
// them in one send and reads the replies in order into each request's
// status (see nc_pipeline.cpp for a failure inside the group). False when
// they could not be framed (no memory, too large): then nothing was sent.
bool SubmitPiped(QXConnection *c, PipedRequest *requests, int count);
// SubmitPiped in two halves. The send frames the requests and sends them
// until they are out (the first's reply awaited), as SendRequest does: false
// when they could not be framed (nothing sent), else true with *sent 1, or
// the status of an exchange that ended on the way. The receive reads the
// replies in order into each request's status, the first's time counted
// from now; `sent` is what the send gave.
bool SendPiped(QXConnection *c, const PipedRequest *requests, int count, int16_t *sent);
void ReceivePiped(QXConnection *c, PipedRequest *requests, int count, int16_t sent);
// Reads the replies of a search and its window sent ahead into `group` (two
// requests, three for a narrowed search: kAheadPairMax; nc_search_window.cpp):
// the search's count in aheadFound (the narrowing search's, the first's in
// aheadSearchFound), the window's reply handle in aheadReply. Nothing is out
// after it.
void ReceiveAheadPair(QXConnection *c, PipedRequest *group);
// The most requests a pair sent ahead holds (a narrowed search's three).
constexpr int kAheadPairMax = 3;
// One step of the request state machine: 1 while running, else the status.
// `untilSent`: no waiting for the socket once the request is out.
int16_t ProcessRequest(QXConnection *conn, bool untilSent = false);
// Runs the request in progress to its end (its reply time counted from now):
// its status.
int16_t RunToEnd(QXConnection *conn);
// Reads the reply of a window sent ahead, or both replies of a search and its
// window, and drops them; nothing when none is out.
void SettleAhead(QXConnection *conn);
// A reply the connection cannot take (`why`: what it would answer for it,
// kept in conn->refused): whatever of it or after it is still on the way
// could only be read out of step, as the answer to a later request. The
// connection is marked broken, as a lost link marks it, so that this call
// and every later one answer QX_ERR_LINK and nothing more is read from it.
// Answers QX_ERR_LINK.
int16_t RefuseReply(QXConnection *conn, int16_t why);

// What a call needs of the connection before it starts.
enum class CallMode {
    Any,      // polled or synchronous
    SyncOnly, // the call converts its reply, which only a synchronous call waits for
};

// One request call, in the order every call follows: the opening checks, the
// body, the submit. Holds the connection locked for the duration of the call.
class RequestCall {
public:
    explicit RequestCall(QXHandle connection) : c_(connection) {}
    // The opening checks: -32003 bad handle, -32001 busy (with SyncOnly, also
    // in polled mode), -9956 for a server older than `minimumVersion`. When
    // they pass, the results of the last request are forgotten and the body
    // starts empty in the send buffer. 0 when the call may go on.
    int16_t Open(CallMode mode = CallMode::Any, int minimumVersion = 0);
    // The body, after a successful Open.
    NcWriter &Body() { return w_; }
    // Starts a zero-filled body of `length` bytes in the send buffer or, when
    // larger, in the connection's own copy; false when memory is short.
    bool LargeBody(size_t length);
    // Submits the body written so far (-32004 when it did not fit).
    int16_t Send(NcRequest code, QXHandle *reply = nullptr);
    // Submits and hands back the reply body's bytes (empty without one).
    int16_t Exchange(NcRequest code, std::vector<uint8_t> &reply);
    QXConnection *operator->() const { return c_.get(); }
    QXConnection *get() const { return c_.get(); }

private:
    ConnRef c_;
    NcWriter w_{nullptr, 0, false};
};

// A request with a body: Open's checks (mode, minimumVersion), then
// fill(body, r) writes the body and records the result pointers, then it
// goes. fill answers nothing, or a status that ends the call unsent when
// not 0.
template <class Fill>
int16_t SendRequest(QXHandle connection, NcRequest code, Fill fill, CallMode mode = CallMode::Any,
                    int minimumVersion = 0)
{
    RequestCall r(connection);
    if (int16_t s = r.Open(mode, minimumVersion))
        return s;
    if constexpr (std::is_void_v<decltype(fill(r.Body(), r))>) {
        fill(r.Body(), r);
    } else {
        if (int16_t s = fill(r.Body(), r))
            return s;
    }
    return r.Send(code);
}

// A request without a body; the reply's first number, when the caller wants
// it, goes to `result`.
int16_t BodylessRequest(QXHandle connection, NcRequest code, void *result = nullptr);

// A handle's bytes, locked while this lives; null data for a bad handle.
class LockedHandle {
public:
    explicit LockedHandle(QXHandle h)
        : h_(h), size_(SizeOfQXHandle(h)), data_(static_cast<uint8_t *>(LockQXHandle(h)))
    {}
    ~LockedHandle()
    {
        if (data_)
            UnlockQXHandle(h_);
    }
    LockedHandle(const LockedHandle &) = delete;
    LockedHandle &operator=(const LockedHandle &) = delete;
    uint8_t *data() const { return data_; }
    int32_t size() const { return size_; }

private:
    QXHandle h_;
    int32_t size_;
    uint8_t *data_;
};

// Clears the result pointers of a request about to begin.
void BeginRequest(QXConnection *c);
// Takes a reply handle's bytes and releases it.
std::vector<uint8_t> TakeBytes(QXHandle h);
// A new handle holding `bytes`; null when memory is short.
QXHandle HandleOf(const std::vector<uint8_t> &bytes);
// Hands a result handle to the caller's out argument, or releases it when
// the caller passed none.
inline void GiveHandle(QXHandle h, QXHandle *out)
{
    if (out)
        *out = h;
    else
        FreeQXHandle(h);
}
// A new handle holding `bytes` given to `out`: 0, or -32004 when memory is short.
int16_t GiveBytes(const std::vector<uint8_t> &bytes, QXHandle *out);
// The field types of a table (index 0 = field 1), fetched once per connection.
int16_t FieldTypes(QXConnection *c, int16_t table, const std::vector<uint8_t> *&types);

// The body of a search (or, inSelection, a search in the selection) in the
// call's body: 0, or the status the call answers unsent (nc_requests.cpp).
int16_t WriteSearchBody(RequestCall &r, const QXSearchArray *search, bool inSelection);
// The checks of a search before anything is sent: 0 when it may go.
int16_t CheckSearch(RequestCall &r, const QXSearchArray *search);
// The column types of a selection-array request ({n, types}) and its body
// in the call's body, from first to last when `window` (nc_arrays.cpp): 0
// or the status the call answers unsent.
int16_t WriteArrayRequest(RequestCall &r, const QXArrayDescription *desc, bool window,
                          int32_t first, int32_t last, std::vector<int16_t> &types);
// The end of an array request: the reply converted to host form and handed
// to `array`, or the status.
int16_t TakeArrayReply(QXConnection *c, int16_t status, const std::vector<int16_t> &types,
                       QXHandle reply, QXHandle *array);

// Reply converters, checked against the bytes they are given.
// A selection array (types: {n, n types} or null for a self-describing one):
// the byte size, 0 when it does not hold together.
long ConvertArrayData(QXConnection *c, const int16_t *types, uint8_t *data, size_t size,
                      int textDir, int valueDir);
// A table definition, widened for servers before 0x600: 0 or -9800.
int16_t ConvertDefinition(QXConnection *c, std::vector<uint8_t> &def);

} // namespace nc
