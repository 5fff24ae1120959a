// Library start-up, the network component and server location.
#include "netclient/nc_connection.h"

#include "platform/clock.h"

#include <atomic>
#include <cstring>
#include <sched.h>

namespace {

// Sent as pb.value in both the opening call and the option call that follows it in
// _QX_InitNetworkComponent.
constexpr uint32_t kClientVersionValue = 0xF0010680u; // low 16 bits: client version 1664
std::atomic<int> gInitCount{0};

} // namespace

namespace nc {

// The component number is not used: every call goes to NetworkComponentEntry. The block's
// component is set from object unless object's pointer value is 0xFFFFFFFF, in which case the
// block keeps whatever component the caller put in it; a null object is stored as null.
void CallNetworkComponent(int16_t /*number*/, ComponentParamBlock *pb, QXComponent object)
{
    if (reinterpret_cast<uintptr_t>(object) != uintptr_t(0xFFFFFFFFu))
        pb->component = object;
    NetworkComponentEntry(pb);
}

// Gives the component one idle turn (selector 1) without holding its lock. With wait set, it calls
// LinkWait afterwards only when the component is non-null and has changed pb.extra from 42 to 0. A
// connection marked systemTask also yields the thread.
void IdleStep(QXComponent component, QXConnection *conn, bool wait)
{
    ComponentParamBlock pb;
    pb.selector = 1;
    pb.extra = 42;
    CallNetworkComponent(conn ? conn->componentNumber : 0, &pb, component);
    if (conn && conn->systemTask)
        sched_yield();
    if (wait && pb.extra == 0 && component)
        LinkWait(component, 10);
}

// The same idle turn, for a caller that already holds component->mutex. The block goes straight to
// the locked entry and this function never waits, so WaitFor can release the lock before its own
// LinkWait.
void IdleStepLocked(QXComponent component, QXConnection *conn)
{
    ComponentParamBlock pb;
    pb.selector = 1;
    pb.extra = 42;
    pb.component = component;
    NetworkComponentEntryLocked(&pb);
    if (conn && conn->systemTask)
        sched_yield();
}

// The signed difference handles tick wrap-around: at tick 5 with a deadline of 0xFFFFFFF0, 5 -
// 0xFFFFFFF0 wraps to 21, which is not negative, so the deadline has passed.
bool DeadlinePassed(uint32_t deadlineMs) { return int32_t(PlatTickCount() - deadlineMs) >= 0; }

// Loops while pb->result stays 1, checking it before and after each idle turn under the
// component's mutex. The lock is released before LinkWait so other callers can use the component
// between turns. A null deadline means no time limit.
void WaitFor(QXComponent component, ComponentParamBlock *pb, QXConnection *conn,
             const uint32_t *deadlineMs)
{
    for (;;) {
        {
            std::lock_guard lock(component->mutex);
            if (pb->result != 1)
                return;
            IdleStepLocked(component, conn);
            if (pb->result != 1)
                return;
            if (deadlineMs && DeadlinePassed(*deadlineMs)) {
                LinkAbandon(pb->channel, QX_ERR_TIMED_OUT);
                if (pb->result == 1) // no link to give up: the block ends here
                    pb->result = QX_ERR_TIMED_OUT;
                return;
            }
        }
        LinkWait(component, 10);
    }
}

} // namespace nc

extern "C" {

int16_t _QX_InitQXWS(void)
{
    gInitCount.fetch_add(1);
    return 0;
}

int16_t _QX_DeInitQXWS(void)
{
    int n = gInitCount.load();
    // The compare-exchange keeps the count from going below zero, so extra de-inits leave it at 0;
    // a failed exchange reloads n and tries again.
    while (n > 0 && !gInitCount.compare_exchange_weak(n, n - 1)) {}
    return 0;
}

int16_t _QX_NB_NetworkComponent(void) { return gInitCount.load() > 0 ? 1 : 0; }

QXComponent _QX_InitNetworkComponent(int16_t componentNumber)
{
    ComponentParamBlock pb;
    pb.selector = 0;
    pb.value = int32_t(kClientVersionValue);
    // The opening call passes a null object, so the block's component starts null and the
    // component fills it in. A non-zero result or a component still null yields no instance.
    nc::CallNetworkComponent(componentNumber, &pb, nullptr);
    if (pb.result != 0 || !pb.component)
        return nullptr;
    QXComponent comp = pb.component;
    ComponentParamBlock opt;
    opt.selector = 12;
    opt.code = FourCC("noMe");
    opt.value = int32_t(kClientVersionValue);
    nc::CallNetworkComponent(componentNumber, &opt, comp); // unknown here; the outcome is ignored
    return comp;
}

int16_t _QX_DeInitNetworkComponent(int16_t componentNumber, QXComponent component)
{
    if (!component)
        return 0;
    ComponentParamBlock pb;
    pb.selector = 2;
    nc::CallNetworkComponent(componentNumber, &pb, component);
    return int16_t(pb.result);
}

int16_t _QX_GetComponentInfo(int16_t, int16_t *kind, unsigned char *description)
{
    static const unsigned char text[] = "\x0CTCP/IP v2004";
    // Copies the length byte plus the 12 characters it counts, 13 bytes in all. The component
    // number is ignored, and kind is always 2.
    if (description)
        std::memcpy(description, text, size_t(text[0]) + 1);
    if (kind)
        *kind = 2;
    return 0;
}

namespace {

int16_t Select(unsigned char *serverName, QXNetworkLocation *location, int16_t number,
               QXComponent component, bool withOther)
{
    ComponentParamBlock pb;
    pb.selector = 6;
    pb.code = FourCC("NDLG");
    pb.value = withOther ? 1 : 0;
    pb.name = serverName;
    if (!component)
        return QX_ERR_BAD_CONNECTION;
    nc::CallNetworkComponent(number, &pb, component);
    // The outputs change only on success with a location. The name is copied as its length byte
    // plus that many characters, at most 256 bytes.
    if (pb.result == 0 && pb.location) {
        if (location)
            *location = pb.location;
        if (serverName && pb.text)
            std::memcpy(serverName, pb.text, size_t(pb.text[0]) + 1);
    }
    return int16_t(pb.result);
}

} // namespace

int16_t _QX_SelectQXServer(unsigned char *serverName, QXNetworkLocation *location,
                           int16_t componentNumber, QXComponent component)
{
    return Select(serverName, location, componentNumber, component, false);
}

int16_t _QX_SelectQXServerWithOther(unsigned char *serverName, QXNetworkLocation *location,
                                    int16_t componentNumber, QXComponent component)
{
    return Select(serverName, location, componentNumber, component, true);
}

int16_t _QX_FindQXServer(const unsigned char *name, QXNetworkLocation *location,
                         int16_t componentNumber, QXComponent component)
{
    if (!component || !name)
        return QX_ERR_NO_SERVER;
    ComponentParamBlock pb;
    pb.selector = 7;
    pb.code = FourCC("find");
    pb.name = name;
    nc::CallNetworkComponent(componentNumber, &pb, component);
    // Because there is no deadline here, this blocks until the component sets a result other than
    // 1.
    nc::WaitFor(component, &pb, nullptr);
    // On success with no location pointer to fill, the new location is deleted so nothing is left
    // holding it.
    if (pb.result == 0 && location)
        *location = pb.location;
    else if (pb.result == 0)
        delete pb.location;
    return int16_t(pb.result);
}

int16_t _QX_FreeNetworkLocation(QXNetworkLocation location, int16_t componentNumber,
                                QXComponent component)
{
    if (!component)
        return 0;
    ComponentParamBlock pb;
    pb.selector = 7;
    pb.code = FourCC("dele");
    pb.location = location;
    // Uses the same selector as the find, told apart by its code, and returns without WaitFor.
    nc::CallNetworkComponent(componentNumber, &pb, component);
    return int16_t(pb.result);
}

} // extern "C"

namespace {

// A component option call (selector: set or get) on the component's own
// options (component number 0).
int16_t OptionCall(QXComponent component, int32_t selector, uint32_t code, ComponentParamBlock &pb)
{
    if (!component)
        return QX_ERR_BAD_CONNECTION;
    pb.selector = selector;
    pb.code = code;
    nc::CallNetworkComponent(0, &pb, component);
    return int16_t(pb.result);
}

} // namespace

extern "C" {

int16_t _QX_SetComponentOption(QXComponent component, uint32_t code, int32_t value,
                               const unsigned char *text)
{
    ComponentParamBlock pb;
    pb.value = value;
    pb.data = const_cast<unsigned char *>(text);
    return OptionCall(component, 12, code, pb);
}

int16_t _QX_GetComponentOption(QXComponent component, uint32_t code, int32_t *value,
                               unsigned char *text)
{
    ComponentParamBlock pb;
    pb.text = text;
    // The caller's buffer goes out as pb.text for the component to fill; the number is copied back
    // only on status 0 and only when value is non-null.
    int16_t status = OptionCall(component, 13, code, pb);
    if (status == 0 && value)
        *value = pb.value;
    return status;
}

int32_t _QX_GetVersionNumber(void) { return 0x07D40001; }

} // extern "C"
