/*
 * Global blocks are platform handles that are allocated and locked in one step, so the user
 * pointer leads back to its handle through PlatMemHandleOf; freeing unlocks the handle, then frees
 * it. A pool is a reserved slot of the process-wide g_table, and the slot heads a doubly linked
 * chain of its blocks, each behind a 16-byte PoolBlock header. Every pool operation takes
 * rcDriverLockHold and returns null, -1 or nothing when the lock does not exist.
 * rcInitDriverGlobals adds a use of the driver-wide lock and makes the table, and rcPoolFreeAll
 * drops that use again; when its use is the last, it also frees every chain and the table.
 */
#include "driver/core/rcmem.h"

#include "driver/core/rclock.h"
#include "platform/memory.h"

#include <climits>
#include <cstring>
#include <new>

// ---------------------------------------------------------------- global blocks

void *rcMemAlloc(size_t size)
{
    // The block stays locked until rcMemFree, so the returned address stays fixed for the block's
    // life.
    PlatMemHandle h = PlatMemAlloc(size);
    return h ? PlatMemLock(h) : nullptr;
}

void rcMemFree(void *p)
{
    if (!p)
        return;
    PlatMemHandle h = PlatMemHandleOf(p);
    // Unlocking before freeing matches the lock taken in rcMemAlloc.
    PlatMemUnlock(h);
    PlatMemFree(h);
}

int rcMemRealloc(void **p, size_t size)
{
    if (!*p) {
        void *n = rcMemAlloc(size);
        if (!n)
            return RC_MEM_NO_MEMORY;
        *p = n;
        return 0;
    }
    PlatMemHandle h = PlatMemHandleOf(*p);
    // The block is unlocked for the resize, and locking it again gives its address, which may
    // differ from the old one.
    PlatMemUnlock(h);
    bool ok = PlatMemReAlloc(h, size);
    *p = PlatMemLock(h);
    return ok ? 0 : RC_MEM_NO_MEMORY;
}

size_t rcMemSize(const void *p) { return p ? PlatMemSize(PlatMemHandleOf(p)) : 0; }

// ---------------------------------------------------------------- pools

namespace {

struct PoolBlock {
    PoolBlock *newer; // null for the newest block
    PoolBlock *older; // null for the oldest block
};
// The user pointer starts 16 bytes into the block, and the static_assert ensures the two links fit
// in front of it.
constexpr size_t kHeader = 16;
static_assert(sizeof(PoolBlock) <= kHeader, "header fits");

struct PoolSlot {
    bool reserved;
    PoolBlock *newest;
};

constexpr size_t kInitialSlots = 100;
constexpr size_t kGrowSlots = 25;

PoolSlot *g_table = nullptr;
size_t g_tableLength = 0;
rcMutex *g_poolGuard = nullptr;

// UserOf and BlockOf are inverses: a block at address B gives the user pointer B+16, and B+16
// gives back B.
void *UserOf(PoolBlock *b) { return reinterpret_cast<unsigned char *>(b) + kHeader; }
PoolBlock *BlockOf(const void *p)
{
    return reinterpret_cast<PoolBlock *>(
        const_cast<unsigned char *>(static_cast<const unsigned char *>(p)) - kHeader);
}

PoolSlot *SlotOf(int32_t id)
{
    // Ids of 0 or below, ids beyond the table and ids of free slots all give null; with 100 slots,
    // id 100 is rejected.
    if (id <= 0 || static_cast<size_t>(id) >= g_tableLength || !g_table[id].reserved)
        return nullptr;
    return &g_table[id];
}

// The pool's slot when the driver lock is held; null otherwise.
PoolSlot *HeldSlotOf(const rcDriverLockHold &hold, int32_t id)
{
    // Because this gives null without the lock, every pool operation does nothing when there is no
    // environment.
    return hold.held() ? SlotOf(id) : nullptr;
}

bool GrowTable(size_t length)
{
    void *table = g_table;
    // The table pointer goes through a copy, so g_table is reassigned only when the resize
    // succeeds.
    if (rcMemRealloc(&table, length * sizeof(PoolSlot)) != 0)
        return false;
    g_table = static_cast<PoolSlot *>(table);
    // New slots are zeroed, so they start unreserved with empty chains; growing 100 to 125 zeroes
    // slots 100 to 124.
    std::memset(g_table + g_tableLength, 0, (length - g_tableLength) * sizeof(PoolSlot));
    g_tableLength = length;
    return true;
}

void FreeChain(PoolSlot &slot)
{
    PoolBlock *b = slot.newest;
    while (b) {
        // The older link is read before the block is freed.
        PoolBlock *older = b->older;
        rcMemFree(b);
        b = older;
    }
    slot.newest = nullptr;
}

} // namespace

bool rcPoolTableEnsure()
{
    if (g_tableLength >= kInitialSlots)
        return true;
    return GrowTable(kInitialSlots);
}

size_t rcPoolTableLength()
{
    rcDriverLockHold hold;
    return g_tableLength;
}

int32_t rcPoolCreate()
{
    rcDriverLockHold hold;
    if (!hold.held() || !g_table)
        return -1;
    // First fit from slot 1: slots freed by rcPoolDestroy are reused before the table grows.
    for (size_t i = 1; i < g_tableLength; ++i) {
        if (!g_table[i].reserved) {
            g_table[i].reserved = true;
            g_table[i].newest = nullptr;
            return static_cast<int32_t>(i);
        }
    }
    size_t old = g_tableLength;
    // The check keeps old+25 within int32_t, so the new id fits. The first new slot, old, is
    // handed out, and GrowTable has already nulled its chain.
    if (old > static_cast<size_t>(INT32_MAX) - kGrowSlots || !GrowTable(old + kGrowSlots))
        return -1;
    g_table[old].reserved = true;
    return static_cast<int32_t>(old);
}

void rcPoolDestroy(int32_t id)
{
    rcDriverLockHold hold;
    PoolSlot *slot = HeldSlotOf(hold, id);
    if (!slot)
        return;
    FreeChain(*slot);
    slot->reserved = false;
}

void *rcPoolAlloc(int32_t id, size_t size)
{
    rcDriverLockHold hold;
    PoolSlot *slot = HeldSlotOf(hold, id);
    // Without this check, kHeader + size could wrap around to a small allocation.
    if (!slot || size > SIZE_MAX - kHeader)
        return nullptr;
    auto *b = static_cast<PoolBlock *>(rcMemAlloc(kHeader + size));
    if (!b)
        return nullptr;
    b->newer = nullptr;
    // The new block is pushed at the newest end of the chain.
    b->older = slot->newest;
    if (slot->newest)
        slot->newest->newer = b;
    slot->newest = b;
    return UserOf(b);
}

void *rcPoolRealloc(int32_t id, void *p, size_t size)
{
    if (!p)
        return rcPoolAlloc(id, size);
    rcDriverLockHold hold;
    PoolSlot *slot = HeldSlotOf(hold, id);
    if (!slot || size > SIZE_MAX - kHeader)
        return nullptr;
    void *raw = BlockOf(p);
    if (rcMemRealloc(&raw, kHeader + size) != 0)
        return nullptr;
    // The header moved with the data, so the block's own links are still valid; only the
    // neighbours and, for the newest block, the slot must learn the new address.
    auto *b = static_cast<PoolBlock *>(raw);
    if (b->older)
        b->older->newer = b;
    if (b->newer)
        b->newer->older = b;
    else
        slot->newest = b;
    return UserOf(b);
}

void rcPoolFree(int32_t id, void *p)
{
    if (!p)
        return;
    rcDriverLockHold hold;
    PoolSlot *slot = HeldSlotOf(hold, id);
    if (!slot)
        return;
    PoolBlock *b = BlockOf(p);
    // The block is unlinked from the chain; when it was the newest, the slot's head moves to the
    // older block.
    if (b->older)
        b->older->newer = b->newer;
    if (b->newer)
        b->newer->older = b->older;
    else
        slot->newest = b->older;
    rcMemFree(b);
}

size_t rcPoolBlockSize(int32_t id, const void *p)
{
    (void)id;
    if (!p)
        return 0;
    // This is the global block's size less the header; id is not consulted.
    return rcMemSize(BlockOf(p)) - kHeader;
}

void rcPoolFreeAll()
{
    // The guard serialises concurrent rcPoolFreeAll calls; its own use count makes it exist only
    // during these calls.
    if (rcMutexCreate(&g_poolGuard) != 0)
        return;
    rcMutexLock(g_poolGuard);
    rcMutex **driverLock = rcDriverLockVar();
    if (rcMutexIsInit(*driverLock)) {
        {
            rcDriverLockHold hold;
            // Our use is the last one: no environment is left to use a pool.
            if (hold.held() && rcMutexUseCount(*driverLock) == 1) {
                // The loop starts at 1 because slot 0 is never handed out.
                for (size_t i = 1; i < g_tableLength; ++i) {
                    FreeChain(g_table[i]);
                    g_table[i].reserved = false;
                }
                rcMemFree(g_table);
                g_table = nullptr;
                g_tableLength = 0;
            }
        }
        // The release comes after the hold's scope has ended, because releasing the last use
        // destroys the lock.
        rcMutexRelease(driverLock);
    }
    rcMutexUnlock(g_poolGuard);
    rcMutexRelease(&g_poolGuard);
}

int rcInitDriverGlobals()
{
    int rc = rcMutexCreate(rcDriverLockVar());
    if (rc != 0)
        return rc;
    bool made;
    {
        // The table is made under the driver-wide lock, as rcPoolTableEnsure requires.
        rcDriverLockHold hold;
        made = rcPoolTableEnsure();
    }
    if (!made) {
        // no table: the environment cannot be made, drop the use again
        rcMutexRelease(rcDriverLockVar());
        return RC_MUTEX_NO_MEMORY;
    }
    return 0;
}
