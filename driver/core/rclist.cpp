/*
 * A list keeps its elements in fixed-size buffers carved from pool chunks and a pointer array that
 * orders them. Positions below count are live; the next spareCount positions hold zeroed buffers
 * left by removal or clearing, and appending reuses them before carving new storage. Chunks form a
 * chain through their first word, which rcListDestroy walks when the pool belongs to someone else.
 * Sorting and binary search reorder or read only the pointer array, and the locked variants
 * publish a comparison context through rcListCompareContext while the driver lock is held.
 */
#include "driver/core/rclist.h"

#include "driver/core/rclock.h"
#include "driver/core/rcmem.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// The first sizeof(void *) bytes of each chunk hold the previous chunk's address; element storage
// begins after this header.
constexpr size_t kChunkHeader = 16;
constexpr uint32_t kMaxChunkElements = 4096;

// Set only while rcListSortLocked or rcListSearchLocked runs, so a compare routine can read it
// through rcListCompareContext.
void *g_compareContext = nullptr;

bool Grow(rcList *list)
{
    // At least the grow step; a large list grows by half its size so that
    // appending stays linear.
    uint32_t step = list->growStep ? list->growStep : 1;
    // Example: capacity 100 and growStep 10 give a step of 50, so the new capacity is 150.
    if (list->capacity / 2 > step)
        step = list->capacity / 2;
    // Refuses growth that would overflow uint32_t instead of wrapping to a smaller array.
    if (list->capacity > UINT32_MAX - step)
        return false;
    uint32_t capacity = list->capacity + step;
    void *array =
        rcPoolRealloc(list->poolId, list->elements, static_cast<size_t>(capacity) * sizeof(void *));
    if (!array)
        return false;
    list->elements = static_cast<void **>(array);
    list->capacity = capacity;
    return true;
}

// A zero-filled buffer for a new live element at position count: a spare, or
// fresh storage from the current chunk.
void *TakeBuffer(rcList *list)
{
    // Live and spare positions together never exceed capacity, so the first spare sits at
    // elements[count].
    if (list->spareCount) {
        --list->spareCount;
        return list->elements[list->count];
    }
    if (!list->chunkLeft) {
        // The chunk size is growStep, or the live count when that is larger, capped at 4096.
        // Example: growStep 8 and count 100 give 100 buffers; count 10000 gives 4096.
        uint32_t n = list->growStep ? list->growStep : 1;
        if (list->count > n)
            n = list->count < kMaxChunkElements ? list->count : kMaxChunkElements;
        void *chunk =
            rcPoolAlloc(list->poolId, kChunkHeader + static_cast<size_t>(n) * list->stride);
        if (!chunk)
            return nullptr;
        std::memcpy(chunk, &list->chunks, sizeof(void *));
        list->chunks = chunk;
        list->chunkNext = static_cast<unsigned char *>(chunk) + kChunkHeader;
        list->chunkLeft = n;
    }
    void *buffer = list->chunkNext;
    list->chunkNext += list->stride;
    --list->chunkLeft;
    return buffer;
}

bool HasEqual(const rcList *list, const void *element)
{
    for (uint32_t i = 0; i < list->count; ++i)
        if (std::memcmp(list->elements[i], element, list->elementSize) == 0)
            return true;
    return false;
}

// Appends without the uniqueness test.
void *AppendRaw(rcList *list)
{
    // When count equals capacity no spare can exist, so the array must grow before a buffer is
    // taken.
    if (list->count == list->capacity && !Grow(list))
        return nullptr;
    void *buffer = TakeBuffer(list);
    if (!buffer)
        return nullptr;
    list->elements[list->count++] = buffer;
    return buffer;
}

void InsertionSort(void **a, size_t n, rcListCompare compare)
{
    for (size_t i = 1; i < n; ++i) {
        void *v = a[i];
        size_t j = i;
        // The strict comparison leaves equal elements in their original order.
        while (j > 0 && compare(&v, &a[j - 1]) < 0) {
            a[j] = a[j - 1];
            --j;
        }
        a[j] = v;
    }
}

// Bottom-up merge sort of the pointer array: runs of 16 by insertion, then
// merges. Every index stays in its range whatever the routine answers.
void MergeSort(void **a, size_t n, rcListCompare compare)
{
    constexpr size_t kRun = 16;
    // If the work array cannot be allocated, the sort falls back to insertion sort over the whole
    // array.
    std::unique_ptr<void *[]> work(new (std::nothrow) void *[n]);
    if (!work) {
        InsertionSort(a, n, compare);
        return;
    }
    for (size_t lo = 0; lo < n; lo += kRun)
        InsertionSort(a + lo, (n - lo < kRun) ? n - lo : kRun, compare);
    void **src = a;
    void **dst = work.get();
    for (size_t width = kRun; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            size_t mid = lo + width < n ? lo + width : n;
            size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                dst[k++] = (compare(&src[j], &src[i]) < 0) ? src[j++] : src[i++];
            while (i < mid)
                dst[k++] = src[i++];
            while (j < hi)
                dst[k++] = src[j++];
        }
        // Source and destination swap each pass. After an odd number of passes the result lies in
        // work and is copied back.
        void **t = src;
        src = dst;
        dst = t;
    }
    if (src != a)
        std::memcpy(a, src, n * sizeof(void *));
}

} // namespace

rcList *rcListCreate(uint32_t initialCapacity, uint32_t elementSize, bool unique, int32_t poolId)
{
    // A pool id of 0 asks the list to create its own pool, which it then owns.
    bool owns = poolId == 0;
    if (owns) {
        poolId = rcPoolCreate();
        if (poolId < 0)
            return nullptr;
    }
    auto *list = static_cast<rcList *>(rcPoolAlloc(poolId, sizeof(rcList)));
    uint32_t capacity = initialCapacity ? initialCapacity : 1;
    void *array =
        list ? rcPoolAlloc(poolId, static_cast<size_t>(capacity) * sizeof(void *)) : nullptr;
    // Destroying an owned pool also frees the list header allocated from it.
    if (!array) {
        if (owns)
            rcPoolDestroy(poolId);
        else
            rcPoolFree(poolId, list);
        return nullptr;
    }
    list->capacity = capacity;
    list->growStep = capacity;
    list->elementSize = elementSize;
    // Buffers are spaced in multiples of 8 bytes: elementSize 12 gives stride 16, and 0 gives 8.
    list->stride = (elementSize + 7u) & ~7u;
    if (!list->stride)
        list->stride = 8;
    list->unique = unique ? 1 : 0;
    list->poolId = poolId;
    list->ownsPool = owns ? 1 : 0;
    list->elements = static_cast<void **>(array);
    return list;
}

void rcListDestroy(rcList *list)
{
    if (!list)
        return;
    int32_t pool = list->poolId;
    // An owned pool is destroyed whole, which releases every chunk, the array and the header at
    // once.
    if (list->ownsPool) {
        rcPoolDestroy(pool);
        return;
    }
    void *chunk = list->chunks;
    while (chunk) {
        void *previous;
        std::memcpy(&previous, chunk, sizeof(void *));
        rcPoolFree(pool, chunk);
        chunk = previous;
    }
    rcPoolFree(pool, list->elements);
    rcPoolFree(pool, list);
}

int rcListAppend(rcList *list, const void *element)
{
    // The uniqueness test is a linear memcmp over elementSize bytes against every live element.
    if (list->unique && HasEqual(list, element))
        return RC_LIST_DUPLICATE;
    void *buffer = AppendRaw(list);
    if (!buffer)
        return RC_LIST_NO_MEMORY;
    std::memcpy(buffer, element, list->elementSize);
    return 0;
}

// Returns the new buffer without copying into it and without the uniqueness test.
void *rcListAppendNew(rcList *list) { return AppendRaw(list); }

int rcListGet(const rcList *list, void *element, uint32_t index)
{
    if (index >= list->count)
        return RC_LIST_BAD_INDEX;
    std::memcpy(element, list->elements[index], list->elementSize);
    return 0;
}

void *rcListAt(const rcList *list, uint32_t index)
{
    return index < list->count ? list->elements[index] : nullptr;
}

int rcListSet(rcList *list, const void *element, uint32_t index)
{
    if (index < list->count) {
        // The test also covers the element at index itself, so rewriting a unique list's element
        // with identical bytes answers RC_LIST_DUPLICATE.
        if (list->unique && HasEqual(list, element))
            return RC_LIST_DUPLICATE;
        std::memcpy(list->elements[index], element, list->elementSize);
        return 0;
    }
    if (list->unique && HasEqual(list, element))
        return RC_LIST_DUPLICATE;
    // Zero-filled fillers up to index; they are not tested for uniqueness.
    while (list->count < index)
        if (!AppendRaw(list))
            return RC_LIST_NO_MEMORY;
    // A filler may equal the element: appending tests uniqueness again.
    return rcListAppend(list, element);
}

int rcListRemoveAt(rcList *list, uint32_t index)
{
    if (index >= list->count)
        return RC_LIST_BAD_INDEX;
    // Example: count 3 and spareCount 1, removing index 0, gives used 4. Three pointers shift
    // left, the zeroed buffer goes to position 3, and the list ends with count 2 and spareCount 2.
    void *freed = list->elements[index];
    std::memset(freed, 0, list->elementSize);
    uint32_t used = list->count + list->spareCount;
    std::memmove(&list->elements[index], &list->elements[index + 1],
                 (used - index - 1) * sizeof(void *));
    list->elements[used - 1] = freed;
    --list->count;
    ++list->spareCount;
    return 0;
}

int rcListFindKey(const rcList *list, const void *element, uint32_t *index)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (std::memcmp(list->elements[i], element, list->elementSize) == 0) {
            if (index)
                *index = i;
            return 0;
        }
    }
    return RC_LIST_NOT_FOUND;
}

int rcListFindPtr(const rcList *list, const void *elementPtr, uint32_t *index)
{
    for (uint32_t i = 0; i < list->count; ++i) {
        if (list->elements[i] == elementPtr) {
            if (index)
                *index = i;
            return 0;
        }
    }
    return RC_LIST_NOT_FOUND;
}

uint32_t rcListCount(const rcList *list) { return list ? list->count : 0; }

uint32_t rcListClear(rcList *list)
{
    // Buffers stay where they are; zeroed, they become spares for later appends.
    uint32_t had = list->count;
    for (uint32_t i = 0; i < had; ++i)
        std::memset(list->elements[i], 0, list->elementSize);
    list->spareCount += had;
    list->count = 0;
    return had;
}

void rcListSort(rcList *list, rcListCompare compare)
{
    if (list->count > 1 && compare)
        MergeSort(list->elements, list->count, compare);
}

void rcListSortLocked(rcList *list, rcListCompare compare, void *context)
{
    // The driver lock lets only one locked sort or search use the global context at a time. The
    // saved value is restored afterwards for callers that nest.
    rcDriverLockHold hold;
    void *saved = g_compareContext;
    g_compareContext = context;
    rcListSort(list, compare);
    g_compareContext = saved;
}

void *rcListSearchLocked(const rcList *list, const void *key, rcListCompare compare, void *context)
{
    if (!list || list->count == 0 || !compare)
        return nullptr;
    rcDriverLockHold hold;
    void *saved = g_compareContext;
    g_compareContext = context;
    void *found = nullptr;
    // Correct only on a list already sorted by the same compare. The key is passed as a pointer to
    // a pointer, in the same form as the array's elements.
    uint32_t lo = 0, hi = list->count;
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        int c = compare(&key, &list->elements[mid]);
        if (c == 0) {
            found = list->elements[mid];
            break;
        }
        if (c < 0)
            hi = mid;
        else
            lo = mid + 1;
    }
    g_compareContext = saved;
    return found;
}

void *rcListCompareContext() { return g_compareContext; }

int rcFileSetCreate(rcListHolder **holder)
{
    *holder = static_cast<rcListHolder *>(rcMemAlloc(sizeof(rcListHolder)));
    // Answers 4013 when the holder cannot be allocated.
    return *holder ? 0 : 4013;
}

void rcListHolderFree(rcListHolder *holder)
{
    if (!holder)
        return;
    rcListDestroy(holder->list);
    rcMemFree(holder);
}
