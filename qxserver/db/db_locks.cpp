// The record lock table (see db_locks.h).
#include "qxserver/db/db_locks.h"

#include <bit>
#include <utility>

namespace qxdb {

size_t LockTable::Place(uint64_t key)
{
    if (2 * (size_ + 1) > slots_.size())
        Rebuild(size_);
    for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i].key == key || slots_[i].key == kFree)
            return i;
}

bool LockTable::Take(int table, int32_t record, RecordLock lock)
{
    const uint64_t key = Key(table, record);
    size_t i = Place(key);
    if (slots_[i].key == key)
        return false;
    slots_[i] = Entry{key, lock};
    ++size_;
    return true;
}

void LockTable::Put(int table, int32_t record, RecordLock lock)
{
    const uint64_t key = Key(table, record);
    size_t i = Place(key);
    if (slots_[i].key != key)
        ++size_;
    slots_[i] = Entry{key, lock};
}

bool LockTable::Erase(int table, int32_t record)
{
    size_t hole = Slot(Key(table, record));
    if (hole == kNone)
        return false;
    // Backward shift: a later slot of the run moves into the hole unless its
    // home lies cyclically within (hole, that slot], where a search for it
    // would no longer pass the hole.
    const size_t mask = slots_.size() - 1;
    for (size_t i = (hole + 1) & mask; slots_[i].key != kFree; i = (i + 1) & mask) {
        const size_t home = Home(slots_[i].key);
        if (((i - home) & mask) >= ((i - hole) & mask)) {
            slots_[hole] = slots_[i];
            hole = i;
        }
    }
    slots_[hole].key = kFree;
    --size_;
    return true;
}

void LockTable::Rebuild(size_t live)
{
    size_t n = kMinSlots;
    while (n < 4 * live) // half full at the next growth, a quarter now
        n *= 2;
    std::vector<Entry> old;
    old.swap(slots_);
    slots_.assign(n, Entry{kFree, RecordLock{}});
    shift_ = 64 - static_cast<unsigned>(std::countr_zero(n));
    size_ = 0;
    for (const Entry &e : old)
        if (e.key != kFree && e.key != kDropped) {
            size_t i = Home(e.key);
            while (slots_[i].key != kFree)
                i = (i + 1) & (n - 1);
            slots_[i] = e;
            ++size_;
        }
}

} // namespace qxdb
