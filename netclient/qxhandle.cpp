// QXHandle: movable memory blocks that carry their own size.
//
// A handle is an index into a process-wide table plus a generation number, so
// that a released handle is recognised (LockQXHandle gives null) instead of
// reaching freed memory. The block behind a slot is size + 4 bytes: a 32-bit
// size prefix, then the data; callers only ever see the data. Blocks are
// zero-filled, so nothing uninitialised leaves the process; only a reply's
// block, every byte of which the reception writes, and a window's places,
// every byte of which the walk writes, start unfilled (nc::AllocHandleToFill),
// and a reception or walk that fails releases them.
//
// A locked block never moves: a data pointer a caller holds stays valid until
// its unlock. Resizing a locked block shrinks it in place or grows it within
// the bytes it already holds; a growth that needs a new block fails (0) and
// leaves block and size as they were. Unlocked blocks move freely.
//
// The table is reached without a table-wide lock: its slots lie in pages that
// are never moved or freed, found through a fixed directory, so a handle's
// slot is found by arithmetic, and each slot has a small lock of its own that
// every operation on it holds. Two threads working on different handles never
// wait for each other; a request call locks, measures and unlocks several
// handles, and a table-wide mutex taken for each of those was a good part of
// the library's own cost per call. Released slots go on a lock-free list and
// are reused, their generation moved on, so a released handle stays refused.
#include "netclient/nc_handle.h"
#include "netclient/nc_record_buffer.h"
#include "netclient/qxnetclient.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

namespace {

constexpr uint32_t kPageBits = 12;
constexpr uint32_t kPageSlots = 1u << kPageBits;
constexpr uint32_t kMaxPages = 1u << 14; // 64 M handles alive at once

struct HandleSlot {
    std::atomic<uint32_t> busy{0};     // the slot's lock
    std::atomic<uint32_t> nextFree{0}; // on the free list: the next free slot's index + 1
    uint32_t generation = 1;
    int32_t capacity = 0; // data bytes the block holds (>= the size prefix)
    int32_t locks = 0;
    bool used = false;
    uint8_t *block = nullptr; // size prefix + data
};

struct HandleTable {
    std::atomic<HandleSlot *> pages[kMaxPages]{};
    // The released slots, last released first: the top slot's index + 1 in
    // the low half (0: none), a count of changes in the high half, so that a
    // slot taken and given back between a reader's look and its swap is seen.
    std::atomic<uint64_t> freeTop{0};
    std::mutex growMutex; // making new slots
    uint32_t slotsMade = 0;
};

// The table outlives every static destructor: other libraries' clean-up at
// process exit (a data-module session closing its connections) still frees
// handles after this library's statics would have been destroyed.
HandleTable &Table()
{
    static HandleTable *table = new HandleTable;
    return *table;
}

// A slot made before (pages are never freed), or null.
HandleSlot *SlotAt(HandleTable &t, uint32_t index)
{
    uint32_t page = index >> kPageBits;
    if (page >= kMaxPages)
        return nullptr;
    HandleSlot *p = t.pages[page].load(std::memory_order_acquire);
    return p ? p + (index & (kPageSlots - 1)) : nullptr;
}

// Holds a slot's lock: only as long as one operation on the handle takes, so
// a thread that finds it held spins a little, then gives way.
class SlotLock {
public:
    explicit SlotLock(HandleSlot &s) : s_(s)
    {
        while (s_.busy.exchange(1, std::memory_order_acquire))
            Wait();
    }
    ~SlotLock() { s_.busy.store(0, std::memory_order_release); }
    SlotLock(const SlotLock &) = delete;
    SlotLock &operator=(const SlotLock &) = delete;

private:
    void Wait() const
    {
        for (int spins = 0; s_.busy.load(std::memory_order_relaxed); ++spins)
            if (spins >= 64)
                std::this_thread::yield();
    }
    HandleSlot &s_;
};

QXHandle MakeHandle(uint32_t index, uint32_t generation)
{
    uint64_t v = (uint64_t(generation) << 32) | (uint64_t(index) + 1);
    return reinterpret_cast<QXHandle>(static_cast<uintptr_t>(v));
}

// The slot a handle names (live or not) and the generation it names; null
// for a handle that never named one.
HandleSlot *SlotOf(HandleTable &t, QXHandle h, uint32_t *generation)
{
    auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    uint32_t index = uint32_t(v & 0xFFFFFFFFu);
    *generation = uint32_t(v >> 32);
    return index == 0 ? nullptr : SlotAt(t, index - 1);
}

// Runs op(slot) on a live handle's slot under the slot's lock; `none` for a
// null or dead handle.
template <class R, class Op>
R WithSlot(QXHandle h, R none, Op op)
{
    if (!h)
        return none;
    uint32_t generation;
    HandleSlot *s = SlotOf(Table(), h, &generation);
    if (!s)
        return none;
    SlotLock lock(*s);
    if (!s->used || s->generation != generation)
        return none;
    return op(*s);
}

bool TakeReleasedSlot(HandleTable &t, uint32_t *index)
{
    uint64_t top = t.freeTop.load(std::memory_order_acquire);
    for (;;) {
        auto first = uint32_t(top);
        if (first == 0)
            return false;
        // Still a made slot when another thread took it meanwhile: then the
        // count has moved on and the swap fails.
        uint32_t next = SlotAt(t, first - 1)->nextFree.load(std::memory_order_relaxed);
        uint64_t rest = (((top >> 32) + 1) << 32) | next;
        if (t.freeTop.compare_exchange_weak(top, rest, std::memory_order_acquire,
                                            std::memory_order_acquire)) {
            *index = first - 1;
            return true;
        }
    }
}

void GiveBackSlot(HandleTable &t, HandleSlot &s, uint32_t index)
{
    uint64_t top = t.freeTop.load(std::memory_order_relaxed);
    do {
        s.nextFree.store(uint32_t(top), std::memory_order_relaxed);
    } while (!t.freeTop.compare_exchange_weak(top, (((top >> 32) + 1) << 32) | (index + 1),
                                              std::memory_order_release,
                                              std::memory_order_relaxed));
}

bool MakeSlot(HandleTable &t, uint32_t *index)
{
    std::lock_guard lock(t.growMutex);
    uint32_t page = t.slotsMade >> kPageBits;
    if (page >= kMaxPages)
        return false;
    if (!t.pages[page].load(std::memory_order_relaxed)) {
        auto *slots = new (std::nothrow) HandleSlot[kPageSlots];
        if (!slots)
            return false;
        t.pages[page].store(slots, std::memory_order_release);
    }
    *index = t.slotsMade++;
    return true;
}

void WriteSize(uint8_t *block, int32_t n) { std::memcpy(block, &n, 4); }

int32_t ReadSize(const uint8_t *block)
{
    int32_t n;
    std::memcpy(&n, block, 4);
    return n;
}

// A block's data goes from old to size bytes; what it gains reads as zeros.
void Resized(uint8_t *block, int32_t old, int32_t size)
{
    if (size > old)
        std::memset(block + 4 + old, 0, size_t(size - old));
    WriteSize(block, size);
}

// A handle over a block of size + 4 bytes (size prefix written), or null
// with the block freed.
QXHandle Register(uint8_t *block, int32_t size)
{
    WriteSize(block, size);
    HandleTable &t = Table();
    uint32_t index;
    if (!TakeReleasedSlot(t, &index) && !MakeSlot(t, &index)) {
        std::free(block);
        return nullptr;
    }
    HandleSlot &s = *SlotAt(t, index);
    SlotLock lock(s);
    s.block = block;
    s.capacity = size;
    s.locks = 0;
    s.used = true;
    return MakeHandle(index, s.generation);
}

bool SizeAllowed(int32_t size) { return size >= 0 && size <= INT32_MAX - 4; }

} // namespace

namespace nc {

QXHandle AllocHandleToFill(int32_t size)
{
    if (!SizeAllowed(size))
        return nullptr;
    auto *block = static_cast<uint8_t *>(std::malloc(size_t(size) + 4));
    return block ? Register(block, size) : nullptr;
}

} // namespace nc

extern "C" {

QXHandle AllocQXHandle(int32_t size)
{
    if (!SizeAllowed(size))
        return nullptr;
    auto *block = static_cast<uint8_t *>(std::calloc(1, size_t(size) + 4));
    return block ? Register(block, size) : nullptr;
}

void *LockQXHandle(QXHandle h)
{
    return WithSlot(h, static_cast<void *>(nullptr), [](HandleSlot &s) -> void * {
        ++s.locks;
        return s.block + 4;
    });
}

void UnlockQXHandle(QXHandle h)
{
    WithSlot(h, 0, [](HandleSlot &s) {
        if (s.locks > 0)
            --s.locks;
        return 0;
    });
}

uint8_t ResizeQXHandle(QXHandle h, int32_t size)
{
    if (size < 0 || size > INT32_MAX - 4)
        return 0;
    return WithSlot(h, uint8_t(0), [size](HandleSlot &s) -> uint8_t {
        int32_t old = ReadSize(s.block);
        if (s.locks > 0) {
            // In place: a locked block must not move under its data pointer.
            if (size > s.capacity)
                return 0;
            Resized(s.block, old, size);
            return 1;
        }
        auto *block = static_cast<uint8_t *>(std::realloc(s.block, size_t(size) + 4));
        if (!block)
            return 0;
        Resized(block, old, size);
        s.block = block;
        s.capacity = size;
        return 1;
    });
}

int32_t SizeOfQXHandle(QXHandle h)
{
    return WithSlot(h, int32_t(0), [](HandleSlot &s) { return ReadSize(s.block); });
}

QXHandle FreeQXHandle(QXHandle h)
{
    if (!h)
        return h;
    HandleTable &t = Table();
    uint32_t generation;
    HandleSlot *s = SlotOf(t, h, &generation);
    if (!s)
        return h;
    uint8_t *block;
    {
        SlotLock lock(*s);
        if (!s->used || s->generation != generation)
            return h;
        block = s->block;
        s->block = nullptr;
        s->used = false;
        s->locks = 0;
        if (++s->generation == 0)
            s->generation = 1;
    }
    std::free(block);
    GiveBackSlot(t, *s, uint32_t(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)) - 1));
    return nullptr;
}

} // extern "C"

namespace nc {

int16_t AppendRecordEntries(QXHandle buffer, const uint8_t *entries, size_t n)
{
    return WithSlot(buffer, int16_t(QX_ERR_BAD_CONNECTION), [entries, n](HandleSlot &s) -> int16_t {
        int32_t size = ReadSize(s.block);
        if (size < 6)
            return QX_ERR_BAD_CONNECTION;
        int32_t used;
        std::memcpy(&used, s.block + 4 + size - 4, 4);
        if (used < 2 || used != size - 4)
            return QX_ERR_BAD_CONNECTION;
        if (n > size_t(INT32_MAX - 8 - used))
            return QX_ERR_NO_MEMORY;
        int32_t grown = used + int32_t(n);
        if (grown + 4 > s.capacity) {
            if (s.locks > 0)
                return QX_ERR_NO_MEMORY; // a locked block must not move
            int32_t room = grown + 4 + std::min<int32_t>(grown, INT32_MAX - 8 - grown);
            auto *block = static_cast<uint8_t *>(std::realloc(s.block, size_t(room) + 4));
            if (!block) {
                room = grown + 4;
                block = static_cast<uint8_t *>(std::realloc(s.block, size_t(room) + 4));
            }
            if (!block)
                return QX_ERR_NO_MEMORY;
            s.block = block;
            s.capacity = room;
        }
        // Bytes past the size within the room may hold what a shrink left:
        // every byte up to the new size is written here.
        if (n)
            std::memcpy(s.block + 4 + used, entries, n);
        std::memcpy(s.block + 4 + grown, &grown, 4);
        WriteSize(s.block, grown + 4);
        return 0;
    });
}

} // namespace nc
