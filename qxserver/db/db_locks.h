// The record locks of the emulator's database (db_database.h): which
// connection holds each locked record, and whether a change inside its
// transaction holds it (kept to the transaction's end) or the record is only
// current in read-write mode (let go when the connection moves on).
//
// Interface: Find a record's lock (nullptr when nobody holds it); Take one
// for a record nobody holds (a record already held keeps its lock); Put one,
// replacing the lock it had; Erase one; EraseIf every lock a predicate picks
// (a connection's end, a transaction's end). A lock pointer stays valid until
// the next Take, Put, Erase or EraseIf.
//
// Storage: one array of slots keyed by (table, record), open addressing with
// linear probing, at most half full; an erased slot is filled by shifting
// back the slots after it, so that no tombstones pile up. Every request of
// a change finds, takes or lets go of a lock: none of these allocates once
// the array has grown, and none walks more than a short run of slots.
// EraseIf walks the whole array and shrinks it when few locks are left, so
// that a transaction's end costs in proportion to the locks held, not to the
// most ever held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qxdb {

class Connection;

struct RecordLock {
    Connection *owner = nullptr;
    bool txn = false; // held by a change inside a transaction
};

class LockTable {
public:
    RecordLock *Find(int table, int32_t record)
    {
        size_t i = Slot(Key(table, record));
        return i == kNone ? nullptr : &slots_[i].lock;
    }
    const RecordLock *Find(int table, int32_t record) const
    {
        size_t i = Slot(Key(table, record));
        return i == kNone ? nullptr : &slots_[i].lock;
    }
    // Gives the record `lock` when nobody holds it; true when it did.
    bool Take(int table, int32_t record, RecordLock lock);
    // Gives the record `lock`, whoever held it.
    void Put(int table, int32_t record, RecordLock lock);
    // Lets the record go; false when nobody held it.
    bool Erase(int table, int32_t record);
    // Lets go of every lock for which drop(lock) is true.
    template <typename Drop>
    void EraseIf(Drop drop)
    {
        size_t kept = 0;
        for (Entry &e : slots_)
            if (e.key != kFree && drop(static_cast<const RecordLock &>(e.lock)))
                e.key = kDropped;
            else if (e.key != kFree)
                ++kept;
        // Also after Erase left a large array nearly empty.
        if (kept != size_ || (slots_.size() > kMinSlots && slots_.size() > 8 * kept))
            Rebuild(kept);
    }
    size_t Size() const { return size_; }

private:
    struct Entry {
        uint64_t key;
        RecordLock lock;
    };
    static constexpr size_t kNone = SIZE_MAX;
    static constexpr size_t kMinSlots = 16;
    // Table numbers start at 1: no lock has these keys.
    static constexpr uint64_t kFree = UINT64_MAX;
    static constexpr uint64_t kDropped = UINT64_MAX - 1;

    static uint64_t Key(int table, int32_t record)
    {
        return (uint64_t(uint32_t(table)) << 32) | uint32_t(record);
    }
    size_t Home(uint64_t key) const
    {
        // Fibonacci hashing: the top bits of the product mix every bit of
        // the key.
        return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> shift_);
    }
    size_t Slot(uint64_t key) const
    {
        if (size_ == 0)
            return kNone;
        for (size_t i = Home(key);; i = (i + 1) & (slots_.size() - 1)) {
            if (slots_[i].key == key)
                return i;
            if (slots_[i].key == kFree)
                return kNone;
        }
    }
    // The slot of `key`, or the free slot where it goes (room made first).
    size_t Place(uint64_t key);
    // Re-lays the array for the `live` locks it holds (those not dropped).
    void Rebuild(size_t live);

    std::vector<Entry> slots_; // a power of two long, or empty
    unsigned shift_ = 64;      // 64 less the bits of a slot's number
    size_t size_ = 0;
};

} // namespace qxdb
