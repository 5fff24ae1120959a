// Changes held back: the change of a record waits on its connection for the
// next request, so that the change of one row and the lock and read of the
// next row the caller changes leave in one send (see drm_qx.h). At most one
// change is held back per connection: holding back a second sends the first.
#include <atomic>
#include <map>
#include <mutex>

#include "driver/Sources/drm_qx.h"
#include "driver/Sources/drm_trace.h"

namespace {

struct Held {
    bool out = false; // a change waits
    DrmQxDeferred kind = DrmQxDeferred::kModify;
    int16_t table = 0;
    QXHandle buffer = nullptr;
    int32_t failure = 0; // the first failure of a change sent, not taken yet
};

// Never destroyed, as the windows sent ahead.
std::mutex &gMutex = *new std::mutex;
std::map<DrmQxConnection, Held> &gHeld = *new std::map<DrmQxConnection, Held>;
std::atomic<size_t> gEntries{0}; // entries of gHeld, read without the lock

// Takes the connection's waiting change out (its entry stays for the
// failure); false when none waits.
bool TakeOut(DrmQxConnection connection, Held *out)
{
    if (gEntries.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(gMutex);
    auto it = gHeld.find(connection);
    if (it == gHeld.end() || !it->second.out)
        return false;
    *out = it->second;
    it->second.out = false;
    it->second.buffer = nullptr;
    return true;
}

// Keeps a failure of a change sent, the first one.
void NoteSent(DrmQxConnection connection, const Held &held, int32_t status)
{
    if (held.buffer)
        DrmQxApi().FreeHandle(held.buffer);
    std::lock_guard lock(gMutex);
    auto it = gHeld.find(connection);
    if (it == gHeld.end())
        return;
    if (it->second.failure == 0)
        it->second.failure = status;
    if (it->second.failure == 0 && !it->second.out) {
        gHeld.erase(it);
        gEntries.store(gHeld.size(), std::memory_order_release);
    }
}

} // namespace

void DrmQxDeferChange(DrmQxConnection connection, DrmQxDeferred kind, int16_t table,
                      QXHandle buffer)
{
    DrmQxSettleDeferred(connection);
    std::lock_guard lock(gMutex);
    Held &held = gHeld[connection];
    held.out = true;
    held.kind = kind;
    held.table = table;
    held.buffer = buffer;
    gEntries.store(gHeld.size(), std::memory_order_release);
}

void DrmQxSettleDeferred(DrmQxConnection connection)
{
    Held held;
    if (!TakeOut(connection, &held))
        return;
    DrmModuleAway away; // the reply is waited for
    DrmQxNoteChange();
    int32_t status = 0;
    if (held.kind == DrmQxDeferred::kModify) {
        DrmTraceQxCall("_QX_ModifyRecord");
        status = DrmQxApi().ModifyRecord(connection, held.buffer);
    } else {
        DrmTraceQxCall("_QX_DeleteCurrentRecord");
        status = DrmQxApi().DeleteCurrentRecord(connection, held.table);
    }
    NoteSent(connection, held, status);
}

int32_t DrmQxTakeDeferredStatus(DrmQxConnection connection)
{
    if (gEntries.load(std::memory_order_acquire) == 0)
        return 0;
    std::lock_guard lock(gMutex);
    auto it = gHeld.find(connection);
    if (it == gHeld.end())
        return 0;
    const int32_t failure = it->second.failure;
    it->second.failure = 0;
    if (!it->second.out) {
        gHeld.erase(it);
        gEntries.store(gHeld.size(), std::memory_order_release);
    }
    return failure;
}

bool DrmQxChangeHeldBack(DrmQxConnection connection)
{
    if (gEntries.load(std::memory_order_acquire) == 0)
        return false;
    std::lock_guard lock(gMutex);
    auto it = gHeld.find(connection);
    return it != gHeld.end() && it->second.out;
}

bool DrmQxCarryDeferred(DrmQxConnection connection, int16_t table, int32_t record,
                        const int16_t *fields, int16_t count, uint8_t *locked,
                        std::vector<uint8_t> *values, int32_t *status)
{
    *locked = 0;
    *status = 0;
    Held held;
    if (!TakeOut(connection, &held))
        return false;
    DrmModuleAway away; // the replies are waited for
    DrmQxSettleAhead(connection); // a window sent ahead went first
    DrmQxNoteChange();
    bool served = false;
    int32_t go = 0;
    int32_t change = 0;
    // The values asked for come after the values' start the caller put in.
    const size_t start = values ? values->size() : 0;
    if (held.kind == DrmQxDeferred::kModify) {
        DrmTraceQxCall("_QX_ModifyThenGotoRecordGetFields");
        change = DrmQxApi().ModifyThenGotoRecordGetFields(connection, held.buffer, table, record,
                                                          fields, count, &served, &go, locked,
                                                          values);
    } else {
        DrmTraceQxCall("_QX_DeleteThenGotoRecordGetFields");
        change = DrmQxApi().DeleteThenGotoRecordGetFields(connection, table, record, fields,
                                                          count, &served, &go, locked, values);
    }
    NoteSent(connection, held, change);
    if (change != 0) {
        // The record gone to is not held (the companion read's lock was
        // given back): the caller stops at the failure.
        *locked = 0;
        if (values)
            values->resize(start);
        *status = change;
        return true;
    }
    if (!served) {
        DrmTraceQxCall("_QX_GotoRecordGetFields");
        *status = DrmQxApi().GotoRecordGetFields(connection, table, record, fields, count, locked,
                                                 values);
        return true;
    }
    *status = go;
    return true;
}
