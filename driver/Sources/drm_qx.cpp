/*
 * Forwards each server call to the DrmServerApi currently set, or to the netclient one when none
 * is set, wrapping it in the module's per-call bookkeeping. Most calls that make a request on a
 * connection first settle that connection's pending read-ahead and trace the call name; calls that
 * change records also note the change, and local buffer calls only trace. Most connection calls
 * run inside a DrmModuleAway for their whole duration. DrmQxPlaces and DrmQxBytes own the memory
 * handles that replies arrive in. They move ownership on assignment and free it on release, so
 * reply data stays readable for as long as the object holding it lives.
 */
#include "driver/Sources/drm_qx.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "driver/Sources/drm_trace.h"

namespace {

// Null selects DrmNetclientApi. The pointer is atomic, so DrmSetServerApi can store it while other
// calls load it; the api it points to is not owned here.
std::atomic<DrmServerApi *> g_api{nullptr};

void PutPascal(uint8_t *slot, std::string_view text)
{
    // At most 31 characters fit in a 32-byte slot after the length byte, so a 40-character user
    // name keeps only its first 31.
    size_t n = std::min<size_t>(text.size(), 31);
    slot[0] = static_cast<uint8_t>(n);
    std::memcpy(slot + 1, text.data(), n);
}

// Every call first settles the read-ahead, then traces its name; a call that
// changes records also notes the change in between.
inline void BeginCall(DrmQxConnection c, const char *name)
{
    DrmQxSettleAhead(c);
    DrmTraceQxCall(name);
}

// A call that makes no request (a record buffer built on this side) leaves
// the read-ahead and the change held back out on the connection.
inline void LocalCall(const char *name) { DrmTraceQxCall(name); }

inline void BeginChange(DrmQxConnection c, const char *name)
{
    DrmQxSettleAhead(c);
    // The change is noted only after settling, so any pending read-ahead is resolved before the
    // change is recorded.
    DrmQxNoteChange();
    DrmTraceQxCall(name);
}

} // namespace

void DrmMakeLoginRecord(DrmLoginRecord *record, std::string_view application, std::string_view user,
                        std::string_view password, std::string_view secondName, uint8_t byte128,
                        uint8_t byte129)
{
    // Zeroing first leaves the unused tail of each slot, and every byte not set below, at zero.
    // The slots sit at offsets 0, 32, 64 and 96.
    std::memset(record->bytes, 0, sizeof record->bytes);
    PutPascal(record->bytes + 0, application);
    PutPascal(record->bytes + 32, user);
    PutPascal(record->bytes + 64, password);
    PutPascal(record->bytes + 96, secondName);
    record->bytes[128] = byte128;
    record->bytes[129] = byte129;
}

DrmServerApi &DrmQxApi()
{
    DrmServerApi *api = g_api.load();
    // With no api set, the default is used; DrmSetServerApi(nullptr) returns to the default, and
    // the api set is never deleted here.
    return api ? *api : DrmNetclientApi();
}

void DrmSetServerApi(DrmServerApi *api) { g_api.store(api); }

int32_t DrmQxInitQXWS()
{
    // Library-level calls involve no connection, so there is no read-ahead to settle; the call is
    // only traced.
    DrmTraceQxCall("_QX_InitQXWS");
    return DrmQxApi().InitQXWS();
}
int32_t DrmQxDeInitQXWS()
{
    DrmTraceQxCall("_QX_DeInitQXWS");
    return DrmQxApi().DeInitQXWS();
}
DrmQxComponent DrmQxInitNetworkComponent(uint16_t component)
{
    DrmTraceQxCall("_QX_InitNetworkComponent");
    return DrmQxApi().InitNetworkComponent(component);
}
int32_t DrmQxDeInitNetworkComponent(uint16_t component, DrmQxComponent object)
{
    DrmTraceQxCall("_QX_DeInitNetworkComponent");
    return DrmQxApi().DeInitNetworkComponent(component, object);
}
int32_t DrmQxGetComponentInfo(int16_t index, uint16_t *component)
{
    DrmTraceQxCall("_QX_GetComponentInfo");
    return DrmQxApi().GetComponentInfo(index, component);
}
int32_t DrmQxSelectQXServer(uint8_t *pascalName, DrmQxLocation *location, uint16_t component,
                            DrmQxComponent object)
{
    DrmTraceQxCall("_QX_SelectQXServer");
    return DrmQxApi().SelectQXServer(pascalName, location, component, object);
}
int32_t DrmQxFindQXServer(std::string_view address, DrmQxLocation *location, uint16_t component,
                          DrmQxComponent object)
{
    // The DrmModuleAway spans the whole lookup, and DrmServerLink may repeat this call once for
    // each blank in the address.
    DrmModuleAway away;
    DrmTraceQxCall("_QX_FindQXServer");
    return DrmQxApi().FindQXServer(address, location, component, object);
}
int32_t DrmQxOpenQXConnection(DrmLoginRecord *login, DrmQxLocation location,
                              DrmQxConnection *connection, uint16_t component,
                              DrmQxComponent object)
{
    DrmModuleAway away;
    DrmTraceQxCall("_QX_OpenQXConnection");
    return DrmQxApi().OpenQXConnection(login, location, connection, component, object);
}
int32_t DrmQxCloseQXConnection(DrmQxConnection connection)
{
    DrmModuleAway away;
    // The order is: forget the read-ahead, then the usual settle and trace, then take the deferred
    // status and drop every table's probes. All of it happens before the handle is closed.
    DrmQxForgetAhead(connection);
    BeginCall(connection, "_QX_CloseQXConnection");
    DrmQxTakeDeferredStatus(connection); // a later connection may get its handle
    DrmQxForgetProbes(connection, kDrmQxEveryTable);
    return DrmQxApi().CloseQXConnection(connection);
}
int32_t DrmQxFreeNetworkLocation(DrmQxLocation location, uint16_t component, DrmQxComponent object)
{
    DrmTraceQxCall("_QX_FreeNetworkLocation");
    return DrmQxApi().FreeNetworkLocation(location, component, object);
}
void DrmQxSetOpenTimeout(uint32_t ms) { DrmQxApi().SetOpenTimeout(ms); }

int32_t DrmQxSetConnectionTimeouts(DrmQxConnection connection, uint32_t replyMs, uint32_t totalMs)
{
    DrmModuleAway away;
    // Settles without tracing the call or noting a change.
    DrmQxSettleAhead(connection);
    return DrmQxApi().SetConnectionTimeouts(connection, replyMs, totalMs);
}

int32_t DrmQxGetServerInfo(DrmQxConnection connection, DrmServerInfo *info)
{
    DrmModuleAway away;
    BeginCall(connection, "_QX_GetServerInfo");
    return DrmQxApi().GetServerInfo(connection, info);
}
int32_t DrmQxCheckConnection(DrmQxConnection connection)
{
    // Goes straight to the api, with no settle, trace or DrmModuleAway.
    return DrmQxApi().CheckConnection(connection);
}
int32_t DrmQxCountFiles(DrmQxConnection connection, int16_t *count)
{
    DrmModuleAway away;
    BeginCall(connection, "_QX_CountFiles");
    return DrmQxApi().CountFiles(connection, count);
}
int32_t DrmQxGetFileList(DrmQxConnection connection, std::vector<uint8_t> *bytes)
{
    DrmModuleAway away;
    BeginCall(connection, "_QX_GetFileList");
    return DrmQxApi().GetFileList(connection, bytes);
}
int32_t DrmQxGetFileDefinition(DrmQxConnection connection, int16_t table,
                               std::vector<uint8_t> *bytes)
{
    DrmModuleAway away;
    BeginCall(connection, "_QX_GetFileDefinition");
    return DrmQxApi().GetFileDefinition(connection, table, bytes);
}
int32_t DrmQxStartQXTransaction(DrmQxConnection connection)
{
    DrmModuleAway away;
    BeginCall(connection, "_QX_StartQXTransaction");
    return DrmQxApi().StartQXTransaction(connection);
}
int32_t DrmQxCommit(DrmQxConnection connection)
{
    DrmModuleAway away;
    BeginChange(connection, "_QX_Commit");
    return DrmQxApi().Commit(connection);
}
int32_t DrmQxRollBack(DrmQxConnection connection)
{
    DrmModuleAway away;
    BeginChange(connection, "_QX_RollBack");
    return DrmQxApi().RollBack(connection);
}
int32_t DrmQxSelectAllRecords(DrmQxConnection c, int16_t table)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_SelectAllRecords");
    return DrmQxApi().SelectAllRecords(c, table);
}
int32_t DrmQxSearch(DrmQxConnection c, QXSearchArray *search, int32_t *found)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_Search");
    return DrmQxApi().Search(c, search, found);
}
int32_t DrmQxSearchInSelection(DrmQxConnection c, QXSearchArray *search, int32_t *found)
{
    BeginCall(c, "_QX_SearchInSelection");
    return DrmQxApi().SearchInSelection(c, search, found);
}
int32_t DrmQxSearchNarrow(DrmQxConnection c, QXSearchArray *search, QXSearchArray *narrow,
                          int32_t *found, int32_t *narrowStatus)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_SearchNarrowThenSubSelectionToArray");
    // The window arguments are null and zero, and the window status and array bytes come back into
    // locals that are then dropped, so only found and narrowStatus reach the caller.
    int32_t windowStatus = 0;
    DrmQxBytes none;
    return DrmQxApi().SearchNarrowThenSubSelectionToArray(c, search, narrow, found, narrowStatus,
                                                          nullptr, 0, 0, &windowStatus, &none);
}
int32_t DrmQxSort(DrmQxConnection c, const QXSortSpec *sort)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_Sort");
    return DrmQxApi().Sort(c, sort);
}
int32_t DrmQxRecordsInSelection(DrmQxConnection c, int16_t table, int32_t *count)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_RecordsInSelection");
    return DrmQxApi().RecordsInSelection(c, table, count);
}
int32_t DrmQxRecordsInFile(DrmQxConnection c, int16_t table, int32_t *count)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_RecordsInFile");
    return DrmQxApi().RecordsInFile(c, table, count);
}
int32_t DrmQxGotoSelectedRecord(DrmQxConnection c, int16_t table, int32_t position)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_GotoSelectedRecord");
    return DrmQxApi().GotoSelectedRecord(c, table, position);
}
int32_t DrmQxSubSelectionToArray(DrmQxConnection c, const QXArrayDescription *fields, int32_t first,
                                 int32_t last, DrmQxBytes *bytes)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_SubSelectionToArray");
    return DrmQxApi().SubSelectionToArray(c, fields, first, last, bytes);
}
int32_t DrmQxGotoRecord(DrmQxConnection c, int16_t table, int32_t record)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_GotoRecord");
    return DrmQxApi().GotoRecord(c, table, record);
}
int32_t DrmQxCurrentRecordNumber(DrmQxConnection c, int16_t table, int32_t *record)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_CurrentRecordNumber");
    return DrmQxApi().CurrentRecordNumber(c, table, record);
}
int32_t DrmQxGetFields(DrmQxConnection c, int16_t table, const int16_t *fields, int16_t count,
                       uint8_t *locked, std::vector<uint8_t> *values)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_GetFields");
    return DrmQxApi().GetFields(c, table, fields, count, locked, values);
}
int32_t DrmQxGotoRecordGetFields(DrmQxConnection c, int16_t table, int32_t record,
                                 const int16_t *fields, int16_t count, uint8_t *locked,
                                 std::vector<uint8_t> *values)
{
    DrmModuleAway away;
    int32_t status = 0;
    // When DrmQxCarryDeferred returns true, its status is the result, and no request, settle or
    // trace takes place.
    if (DrmQxCarryDeferred(c, table, record, fields, count, locked, values, &status))
        return status;
    BeginCall(c, "_QX_GotoRecordGetFields");
    return DrmQxApi().GotoRecordGetFields(c, table, record, fields, count, locked, values);
}
int32_t DrmQxSetReadWriteMode(DrmQxConnection c, int16_t table, uint8_t readWrite)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_SetReadWriteMode");
    return DrmQxApi().SetReadWriteMode(c, table, readWrite);
}
int32_t DrmQxAggregateField(DrmQxConnection c, DrmQxAggregate kind, int16_t table, int16_t field,
                            double *value)
{
    DrmModuleAway away;
    DrmQxSettleAhead(c);
    static const char *const names[] = {"_QX_SumField", "_QX_AverageField", "_QX_MinField",
                                        "_QX_MaxField"};
    // kind & 3 keeps the index between 0 and 3 for any kind value: 0 traces _QX_SumField and 3
    // traces _QX_MaxField. The call settles but notes no change.
    DrmTraceQxCall(names[static_cast<int>(kind) & 3]);
    return DrmQxApi().AggregateField(c, kind, table, field, value);
}
int32_t DrmQxSearchUnion(DrmQxConnection c, int16_t count, QXSearchArray *searches, const char *all,
                         const char *one, int16_t table, int32_t *found)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_SearchUnion");
    return DrmQxApi().SearchUnion(c, count, searches, all, one, table, found);
}
int32_t DrmQxBuildDistinctValues(DrmQxConnection c, int16_t table, int16_t field, uint8_t type,
                                 std::vector<uint8_t> *bytes)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_BuildDistinctValues");
    return DrmQxApi().BuildDistinctValues(c, table, field, type, bytes);
}
QXHandle DrmQxCreateBuffer(DrmQxConnection c, int16_t table)
{
    LocalCall("_QX_CreateBuffer");
    return DrmQxApi().CreateBuffer(c, table);
}
int32_t DrmQxAddToBuffer(DrmQxConnection c, QXHandle buffer, int16_t field, const QXValue *value)
{
    // These fill the buffer returned by CreateBuffer; the record-changing calls below take that
    // buffer as their argument.
    LocalCall("_QX_AddToBuffer");
    return DrmQxApi().AddToBuffer(c, buffer, field, value);
}
int32_t DrmQxAddFieldsToBuffer(DrmQxConnection c, QXHandle buffer, int16_t count,
                               const int16_t *fields, const QXValue *values)
{
    LocalCall("_QX_AddFieldsToBuffer");
    return DrmQxApi().AddFieldsToBuffer(c, buffer, count, fields, values);
}
int32_t DrmQxNewRecord(DrmQxConnection c, QXHandle buffer)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_NewRecord");
    return DrmQxApi().NewRecord(c, buffer);
}
int32_t DrmQxNewRecords(DrmQxConnection c, const QXHandle *buffers, int32_t count, int16_t table,
                        int32_t *statuses, int32_t *records)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_NewRecords");
    return DrmQxApi().NewRecords(c, buffers, count, table, statuses, records);
}
int32_t DrmQxModifyRecord(DrmQxConnection c, QXHandle buffer)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_ModifyRecord");
    return DrmQxApi().ModifyRecord(c, buffer);
}
int32_t DrmQxModifyThenGotoRecordGetFields(DrmQxConnection c, QXHandle buffer, int16_t table,
                                           int32_t record, const int16_t *fields, int16_t count,
                                           bool *served, int32_t *gotoStatus, uint8_t *locked,
                                           std::vector<uint8_t> *values)
{
    DrmModuleAway away;
    // Goes through BeginChange, like RecordSteps, even though it also reads fields back.
    BeginChange(c, "_QX_ModifyThenGotoRecordGetFields");
    return DrmQxApi().ModifyThenGotoRecordGetFields(c, buffer, table, record, fields, count, served,
                                                    gotoStatus, locked, values);
}
int32_t DrmQxUnlockCurrentRecord(DrmQxConnection c, int16_t table)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_UnlockCurrentRecord");
    return DrmQxApi().UnlockCurrentRecord(c, table);
}
int32_t DrmQxDeleteCurrentRecord(DrmQxConnection c, int16_t table)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_DeleteCurrentRecord");
    return DrmQxApi().DeleteCurrentRecord(c, table);
}
int32_t DrmQxDeleteSelectedRecords(DrmQxConnection c, int16_t table)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_DeleteSelectedRecords");
    return DrmQxApi().DeleteSelectedRecords(c, table);
}
int32_t DrmQxRecordSteps(DrmQxConnection c, int16_t table, const DrmQxStep *steps, int32_t count,
                         const int16_t *fields, int16_t fieldCount, int32_t *statuses,
                         std::vector<uint8_t> *values, std::vector<uint32_t> *ends)
{
    DrmModuleAway away;
    BeginChange(c, "_QX_RecordSteps");
    return DrmQxApi().RecordSteps(c, table, steps, count, fields, fieldCount, statuses, values,
                                  ends);
}
// Asks the current api's capability, with no trace or settle.
bool DrmQxServesRecordSteps() { return DrmQxApi().ServesRecordSteps(); }
int32_t DrmQxCopySelection(DrmQxConnection c, const uint8_t *name, int16_t table)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_CopySelection");
    return DrmQxApi().CopySelection(c, name, table);
}
int32_t DrmQxUseSelection(DrmQxConnection c, const uint8_t *name, int16_t *table)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_UseSelection");
    return DrmQxApi().UseSelection(c, name, table);
}
int32_t DrmQxRecordsToSelection(DrmQxConnection c, int16_t table, const int32_t *records,
                                int32_t count)
{
    DrmModuleAway away;
    // Traced as _QX_ArrayToSelection, although the api method is RecordsToSelection.
    BeginCall(c, "_QX_ArrayToSelection");
    return DrmQxApi().RecordsToSelection(c, table, records, count);
}
bool DrmQxServesRecordsToSelection() { return DrmQxApi().ServesRecordsToSelection(); }
int32_t DrmQxKillSelection(DrmQxConnection c, const uint8_t *name)
{
    DrmModuleAway away;
    BeginCall(c, "_QX_KillSelection");
    return DrmQxApi().KillSelection(c, name);
}

// ---- Reply bytes ------------------------------------------------------------

DrmQxPlaces::DrmQxPlaces(const QXArrayPlaces &places) : handle_(places.memory)
{
    // A missing handle, missing starts or zero rows leaves the object empty, and Release frees any
    // handle that did come with it.
    if (!handle_ || !places.starts || places.rows == 0) {
        Release();
        return;
    }
    starts_ = places.starts;
    // After starts_ come rows * typeCount start entries, then rows end entries, then the int16
    // types. For example, rows 3 and typeCount 2 put ends_ at starts_ + 6 and types_ at starts_ +
    // 9.
    ends_ = starts_ + size_t(places.rows) * places.typeCount;
    types_ = reinterpret_cast<const int16_t *>(ends_ + places.rows);
    rows_ = places.rows;
    typeCount_ = places.typeCount;
}

DrmQxPlaces &DrmQxPlaces::operator=(DrmQxPlaces &&other) noexcept
{
    if (this != &other) {
        // This object's own handle is freed first; other is left empty, so its later Release does
        // nothing.
        Release();
        handle_ = std::exchange(other.handle_, nullptr);
        starts_ = std::exchange(other.starts_, nullptr);
        ends_ = std::exchange(other.ends_, nullptr);
        types_ = std::exchange(other.types_, nullptr);
        rows_ = std::exchange(other.rows_, 0);
        typeCount_ = std::exchange(other.typeCount_, 0);
    }
    return *this;
}

void DrmQxPlaces::Release()
{
    if (handle_)
        FreeQXHandle(handle_); // locked as it came
    handle_ = nullptr;
    starts_ = ends_ = nullptr;
    types_ = nullptr;
    rows_ = typeCount_ = 0;
}

DrmQxBytes DrmQxBytes::OfHandle(QXHandle handle, DrmQxPlaces places)
{
    DrmQxBytes bytes;
    // A null handle gives empty bytes; a handle that fails to lock is freed and also gives empty
    // bytes.
    if (!handle)
        return bytes;
    const int32_t size = SizeOfQXHandle(handle);
    const void *data = LockQXHandle(handle);
    if (!data) {
        FreeQXHandle(handle);
        return bytes;
    }
    // The handle stays locked while held, and Release unlocks it and then frees it.
    bytes.handle_ = handle;
    bytes.data_ = static_cast<const uint8_t *>(data);
    // A negative size counts as zero bytes.
    bytes.size_ = size > 0 ? static_cast<size_t>(size) : 0;
    bytes.places_ = std::move(places);
    return bytes;
}

DrmQxBytes::DrmQxBytes(DrmQxBytes &&other) noexcept
    : vector_(std::move(other.vector_)), handle_(std::exchange(other.handle_, nullptr)),
      data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      places_(std::move(other.places_))
{
    // Clearing guarantees that other ends up holding no bytes.
    other.vector_.clear();
}

DrmQxBytes &DrmQxBytes::operator=(DrmQxBytes &&other) noexcept
{
    if (this != &other) {
        // This object's handle is released before it takes over other's.
        Release();
        // A moved vector keeps its storage: data_ stays valid.
        vector_ = std::move(other.vector_);
        other.vector_.clear();
        handle_ = std::exchange(other.handle_, nullptr);
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        places_ = std::move(other.places_);
    }
    return *this;
}

void DrmQxBytes::clear()
{
    // Release drops only the handle. The vector, data pointer, size and places are reset here, and
    // the places assignment frees any handle they held.
    Release();
    vector_.clear();
    data_ = nullptr;
    size_ = 0;
    places_ = DrmQxPlaces{};
}

void DrmQxBytes::Release()
{
    // Only the handle is unlocked and freed; data_ and size_ are left for the caller to reset, as
    // clear and move assignment do.
    if (handle_) {
        UnlockQXHandle(handle_);
        FreeQXHandle(handle_);
        handle_ = nullptr;
    }
}
