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
#include "netclient/nc_handle.h"
#include "netclient/nc_record_buffer.h"
#include "netclient/qxnetclient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

struct HandleSlot {
    uint8_t *block = nullptr; // size prefix + data
    int32_t capacity = 0;     // data bytes the block holds (>= the size prefix)
    uint32_t generation = 1;
    int32_t locks = 0;
    bool used = false;
};

struct HandleTable {
    std::mutex mutex;
    std::vector<HandleSlot> slots;
    std::vector<uint32_t> freeSlots;
};

// The table outlives every static destructor: other libraries' clean-up at
// process exit (a data-module session closing its connections) still frees
// handles after this library's statics would have been destroyed.
HandleTable &Table()
{
    static HandleTable *table = new HandleTable;
    return *table;
}

QXHandle MakeHandle(uint32_t index, uint32_t generation)
{
    uint64_t v = (uint64_t(generation) << 32) | (uint64_t(index) + 1);
    return reinterpret_cast<QXHandle>(static_cast<uintptr_t>(v));
}

// The slot of a live handle, or null. Caller holds the table's mutex.
HandleSlot *Find(HandleTable &t, QXHandle h)
{
    auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h));
    uint32_t index = uint32_t(v & 0xFFFFFFFFu);
    uint32_t generation = uint32_t(v >> 32);
    if (index == 0 || index > t.slots.size())
        return nullptr;
    HandleSlot &s = t.slots[index - 1];
    if (!s.used || s.generation != generation)
        return nullptr;
    return &s;
}

// Runs op(table, slot) on a live handle's slot under the table's mutex;
// `none` for a null or dead handle.
template <class R, class Op>
R WithSlot(QXHandle h, R none, Op op)
{
    if (!h)
        return none;
    HandleTable &t = Table();
    std::lock_guard lock(t.mutex);
    HandleSlot *s = Find(t, h);
    return s ? op(t, *s) : none;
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
    std::lock_guard lock(t.mutex);
    uint32_t index;
    if (!t.freeSlots.empty()) {
        index = t.freeSlots.back();
        t.freeSlots.pop_back();
    } else {
        try {
            t.slots.emplace_back();
            t.freeSlots.reserve(t.slots.size());
        } catch (...) {
            std::free(block);
            return nullptr;
        }
        index = uint32_t(t.slots.size() - 1);
    }
    HandleSlot &s = t.slots[index];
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
    return WithSlot(h, static_cast<void *>(nullptr), [](HandleTable &, HandleSlot &s) -> void * {
        ++s.locks;
        return s.block + 4;
    });
}

void UnlockQXHandle(QXHandle h)
{
    WithSlot(h, 0, [](HandleTable &, HandleSlot &s) {
        if (s.locks > 0)
            --s.locks;
        return 0;
    });
}

uint8_t ResizeQXHandle(QXHandle h, int32_t size)
{
    if (size < 0 || size > INT32_MAX - 4)
        return 0;
    return WithSlot(h, uint8_t(0), [size](HandleTable &, HandleSlot &s) -> uint8_t {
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
    return WithSlot(h, int32_t(0), [](HandleTable &, HandleSlot &s) { return ReadSize(s.block); });
}

QXHandle FreeQXHandle(QXHandle h)
{
    return WithSlot(h, h, [](HandleTable &t, HandleSlot &s) -> QXHandle {
        std::free(s.block);
        s.block = nullptr;
        s.used = false;
        s.locks = 0;
        ++s.generation;
        if (s.generation == 0)
            s.generation = 1;
        t.freeSlots.push_back(uint32_t(&s - t.slots.data()));
        return nullptr;
    });
}

} // extern "C"

namespace nc {

int16_t AppendRecordEntries(QXHandle buffer, const uint8_t *entries, size_t n)
{
    return WithSlot(buffer, int16_t(QX_ERR_BAD_CONNECTION),
                    [entries, n](HandleTable &, HandleSlot &s) -> int16_t {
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
