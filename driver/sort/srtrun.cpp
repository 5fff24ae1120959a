// Block sorting, run files and the merge.
#include "driver/sort/srtrun.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

#include "platform/byteorder.h"
#include "platform/file.h"

namespace {

// statsLock guards lastStats, which srtLastStats and srtSetStats copy whole; currentStats is per
// thread, so a sort counts into its own thread's copy without locking.
std::mutex statsLock;
SrtStats lastStats;
thread_local SrtStats currentStats;

// Record loops call the cancel probe only when the count is a multiple of 65536, so at records
// 65536, 131072 and so on.
constexpr uint32_t kCancelEvery = 1u << 16;

// Little-endian: byte i holds bits 8i to 8i+7, so 0x0102 gives p[0]=0x02, p[1]=0x01 and six zero
// bytes.
void putU64(unsigned char *p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

uint64_t getU64(const unsigned char *p)
{
    uint64_t v = 0;
    // Reads from p[7] down, shifting left each time, so p[0] ends up as the lowest byte; this
    // exactly inverts putU64.
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Less-than of two records by prefix, keys and record number.
struct RecordLess {
    const SrtCompare &cmp;
    bool operator()(uint64_t pa, const unsigned char *a, uint32_t la, uint64_t ra, uint64_t pb,
                    const unsigned char *b, uint32_t lb, uint64_t rb) const
    {
        // Prefixes decide only when they differ; equal prefixes fall through to the full key
        // comparison.
        if (cmp.prefixUsable && pa != pb)
            return pa < pb;
        int c = srtCompareKeys(cmp, a, la, b, lb);
        if (c)
            return c < 0;
        // Equal keys are ordered by record number, which gives a strict order, so std::sort and
        // the merge heap both keep input order for ties.
        return ra < rb;
    }
};

// Reads the records of one run file: a 4-byte length, an 8-byte record
// number, an 8-byte byte address when the layout needs it, then the bytes.
class RunReader {
public:
    // rec points into buf_ and is valid only until the next call of next(), which may move or
    // resize the buffer.
    const unsigned char *rec = nullptr;
    uint32_t len = 0;
    uint64_t rrn = 0, rba = 0, prefix = 0;

    RunReader(const SrtCompare &cmp, size_t bufSize) : cmp_(cmp), buf_(bufSize) {}
    ~RunReader()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    uint32_t open(const std::string &path)
    {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd_ < 0 ? 229 : 0;
    }

    // Steps to the next record: 1 there is one, 0 the run is done, else an
    // error code... returned through err.
    bool next(uint32_t &err)
    {
        // Header is a 4-byte length and an 8-byte record number (12 bytes), plus an 8-byte byte
        // address (20 bytes).
        size_t head = cmp_.settings->needRba ? 20 : 12;
        if (!fill(head, err))
            return false;
        const unsigned char *p = buf_.data() + pos_;
        len = PlatGetLE32(p);
        rrn = getU64(p + 4);
        rba = head == 20 ? getU64(p + 12) : 0;
        // A header without all its record bytes is a run cut short, so this is always an error,
        // never a clean end.
        if (!fill(head + len, err)) {
            if (!err)
                err = 229;
            return false;
        }
        rec = buf_.data() + pos_ + head;
        pos_ += head + len;
        // The same prefix add() stores for block descriptors, so the merge orders records exactly
        // as the block sort did.
        if (cmp_.prefixUsable)
            prefix = srtKeyPrefix(cmp_, rec, len);
        return true;
    }

private:
    // Makes n bytes available at pos_. False at a clean end of the run.
    bool fill(size_t n, uint32_t &err)
    {
        // Fast path: the n bytes are already buffered.
        if (end_ - pos_ >= n)
            return true;
        // Moves the unread tail to the front; the buffer grows when one record is longer than it,
        // e.g. a 10000-byte record with a 4096-byte buffer and a 12-byte header grows it to 10012.
        std::memmove(buf_.data(), buf_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        if (buf_.size() < n)
            buf_.resize(n);
        while (end_ < n) {
            // Reads as much as the free space allows, not just the missing bytes, so later records
            // need fewer reads.
            ssize_t got = ::read(fd_, buf_.data() + end_, buf_.size() - end_);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                err = 229;
                return false;
            }
            // End of file is a clean end only when no partial record is pending.
            if (got == 0) {
                if (end_ != 0)
                    err = 229; // a run cut short
                return false;
            }
            end_ += static_cast<size_t>(got);
        }
        return true;
    }

    const SrtCompare &cmp_;
    int fd_ = -1;
    std::vector<unsigned char> buf_;
    size_t pos_ = 0, end_ = 0;
};

} // namespace

SrtStats srtLastStats()
{
    std::lock_guard<std::mutex> g(statsLock);
    return lastStats;
}

void srtSetStats(const SrtStats &stats)
{
    std::lock_guard<std::mutex> g(statsLock);
    lastStats = stats;
}

SrtStats &srtCurrentStats() { return currentStats; }

// ---------------------------------------------------------------------------

SrtWorkDir::~SrtWorkDir() { remove(); }

namespace {
const char kWorkDirPrefix[] = "qxsort";
} // namespace

uint32_t SrtWorkDir::create(const std::string &base)
{
    std::string root = base;
    if (root.empty()) {
        const char *tmp = std::getenv("TMPDIR");
        root = tmp && *tmp ? tmp : "/tmp";
        if (root.back() != '/')
            root += '/';
    } else if (root.back() == ':') {
        root += '/';
    }
    // Work directories carry their process's pid: those of processes that
    // were killed in a sort are removed before a new one is made here.
    PlatSweepOrphanTempDirs(root, kWorkDirPrefix);
    // mkdtemp replaces the trailing XXXXXX in place, so it needs a writable zero-terminated copy
    // of the template.
    std::string templ = root + PlatOwnedTempPrefix(kWorkDirPrefix) + "XXXXXX";
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data()))
        return 210;
    // dir_ is set only on success; an empty dir_ means there is nothing to remove.
    dir_ = name.data();
    return 0;
}

std::string SrtWorkDir::path(const std::string &name) const { return dir_ + "/" + name; }

uint32_t SrtWorkDir::remove()
{
    // An empty dir_ (never created or already removed) returns 0, so the destructor after an
    // explicit remove does nothing.
    if (dir_.empty())
        return 0;
    uint32_t err = 0;
    if (DIR *d = ::opendir(dir_.c_str())) {
        // Names are collected first and unlinked only after closedir, rather than deleting entries
        // while the directory is being read.
        std::vector<std::string> names;
        while (struct dirent *e = ::readdir(d))
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                names.push_back(e->d_name);
        ::closedir(d);
        for (const std::string &n : names)
            if (::unlink(path(n).c_str()) != 0)
                err = 312;
    }
    // rmdir is tried even when an unlink failed; dir_ is cleared either way, so a failed removal
    // is not retried.
    if (::rmdir(dir_.c_str()) != 0)
        err = 312;
    dir_.clear();
    return err;
}

// ---------------------------------------------------------------------------

SrtSorter::SrtSorter(const SrtCompare &cmp, SrtWorkDir &work, std::function<bool()> cancelled)
    : cmp_(cmp), work_(work), cancelled_(std::move(cancelled))
{}

SrtSorter::~SrtSorter() = default;

// Buffer of a run being written: a sixteenth of the merge memory, between
// 64 KB and 1 MB.
size_t SrtSorter::writerBytes() const
{
    size_t n = mergeBytes_ / 16;
    // Examples: 8 MB of merge memory gives 512 KB; 512 KB gives 32 KB, raised to 64 KB; 64 MB
    // gives 4 MB, lowered to 1 MB.
    return n < (64u << 10) ? (64u << 10) : n > (1u << 20) ? (1u << 20) : n;
}

uint32_t SrtSorter::allocate(size_t bufferBytes, size_t descCount, uint32_t fanIn,
                             size_t mergeBytes)
{
    try {
        buf_.reset(new unsigned char[bufferBytes]);
        descs_.reserve(descCount);
    } catch (const std::bad_alloc &) {
        return 225;
    }
    cap_ = bufferBytes;
    descCap_ = descCount;
    // A fan-in of 1 would make merge() take one run at a time and never reduce the run count.
    fanIn_ = fanIn < 2 ? 2 : fanIn;
    mergeBytes_ = mergeBytes;
    return 0;
}

bool SrtSorter::rebalance(size_t blockBytes, size_t blockRecords, size_t keep)
{
    // The buffer keeps room for the longest variable record (a 2-byte
    // length), so that no record that fitted before is refused after.
    constexpr size_t kLongestRecord = (size_t(1) << 16) + 64;
    const size_t total = cap_ + descCap_ * sizeof(SrtDesc);
    // Refused while descriptors are held, after an empty block, when the block used more than half
    // the buffer, or when the memory cannot keep the reserved room.
    if (blockRecords == 0 || !descs_.empty() || blockBytes * 2 > cap_ ||
        total < kLongestRecord + keep)
        return false;
    // Descriptors for the records of a quarter more than the average that
    // fill the buffer, as far as the buffer keeps its room.
    const size_t average = blockBytes / blockRecords + 1;
    // With 32-byte descriptors, a 1 MB buffer, 1000 descriptors and a 20000-byte block of 1000
    // records: total 1080576, average 21, 1080576/(21+5+32) = 18630 against (1080576-65600)/32 =
    // 31718, so 18630 descriptors and 484416 buffer bytes.
    const size_t count = std::min(total / (average + average / 4 + sizeof(SrtDesc)),
                                  (total - std::max(kLongestRecord, keep)) / sizeof(SrtDesc));
    const size_t bytes = total - count * sizeof(SrtDesc);
    // Moving must gain more than a quarter over the present descriptor count to be worth it.
    if (count <= descCap_ + descCap_ / 4)
        return false;
    try {
        // Both allocations happen before any member changes, so on bad_alloc the old buffer,
        // descriptors and sizes stay in use.
        std::unique_ptr<unsigned char[]> fresh(new unsigned char[bytes]);
        std::memcpy(fresh.get(), buf_.get(), keep);
        std::vector<SrtDesc> descs;
        descs.reserve(count);
        buf_ = std::move(fresh);
        descs_ = std::move(descs);
    } catch (const std::bad_alloc &) {
        return false;
    }
    cap_ = bytes;
    descCap_ = count;
    return true;
}

void SrtSorter::add(uint32_t off, uint32_t len, uint64_t rrn, uint64_t rba)
{
    // The prefix is computed once per record here, so the comparisons in endBlock reuse it.
    uint64_t prefix = cmp_.prefixUsable ? srtKeyPrefix(cmp_, buf_.get() + off, len) : 0;
    descs_.push_back(SrtDesc{prefix, rrn, rba, off, len});
}

uint32_t SrtSorter::endBlock(bool lastBlock, SrtOutput *direct)
{
    // Without keys the block keeps its input order and is written unsorted.
    if (!cmp_.settings->keys.empty()) {
        if (cancelled_())
            return SRT_ERR_CANCELLED;
        const unsigned char *base = buf_.get();
        RecordLess less{cmp_};
        std::sort(descs_.begin(), descs_.end(), [&](const SrtDesc &a, const SrtDesc &b) {
            return less(a.prefix, base + a.off, a.len, a.rrn, b.prefix, base + b.off, b.len, b.rrn);
        });
    }
    if (cancelled_())
        return SRT_ERR_CANCELLED;
    uint32_t err = 0;
    // Only when this block is the whole input (last block and no run written before) does it skip
    // the run file.
    if (lastBlock && runs_.empty() && direct) {
        uint32_t n = 0;
        for (const SrtDesc &d : descs_) {
            if (++n % kCancelEvery == 0 && cancelled_())
                return SRT_ERR_CANCELLED;
            if ((err = direct->put(buf_.get() + d.off, d.len, d.rrn, d.rba)))
                return err;
        }
        descs_.clear();
        return 0;
    }
    // An empty block makes no run file.
    if (descs_.empty())
        return 0;
    SrtRun run;
    run.path = work_.path("run" + std::to_string(runCounter_++));
    int fd = ::open(run.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 210;
    {
        SrtWriter w(fd, writerBytes(), 240, 210);
        bool rba = cmp_.settings->needRba;
        unsigned char head[20];
        for (const SrtDesc &d : descs_) {
            PlatPutLE32(head, d.len);
            putU64(head + 4, d.rrn);
            if (rba)
                putU64(head + 12, d.rba);
            if ((err = w.write(head, rba ? 20 : 12)))
                break;
            if ((err = w.write(buf_.get() + d.off, d.len)))
                break;
        }
        if (!err)
            err = w.flush();
        // Counted even when writing failed.
        srtCurrentStats().runBytes += w.written();
    }
    // A close error becomes 307 only when nothing failed before it.
    if (::close(fd) != 0 && !err)
        err = 307;
    // On error the partial run file is not in runs_; it goes only when the work directory is
    // removed.
    if (err)
        return err;
    run.records = descs_.size();
    runs_.push_back(run);
    ++srtCurrentStats().runsWritten;
    descs_.clear();
    return 0;
}

uint32_t SrtSorter::mergeInto(const std::vector<SrtRun> &inputs, SrtOutput *out, SrtWriter *runOut)
{
    size_t reserved = runOut ? writerBytes() : 0;
    // The merge memory, less the writer's share, is split evenly among the inputs, at least 4096
    // each: 1 MB with a writer and 16 inputs gives (1048576-65536)/16 = 61440.
    size_t per = (mergeBytes_ > reserved ? mergeBytes_ - reserved : 0) / inputs.size();
    if (per < 4096)
        per = 4096;
    std::vector<std::unique_ptr<RunReader>> readers;
    std::vector<RunReader *> heap;
    uint32_t err = 0;
    for (const SrtRun &r : inputs) {
        readers.push_back(std::make_unique<RunReader>(cmp_, per));
        RunReader &rd = *readers.back();
        if ((err = rd.open(r.path)))
            return err;
        // A run that is empty from the start never enters the heap.
        if (rd.next(err))
            heap.push_back(&rd);
        else if (err)
            return err;
    }
    RecordLess less{cmp_};
    // Min-heap: parent not greater than child.
    auto greater = [&](const RunReader *a, const RunReader *b) {
        // Arguments are swapped so the standard max-heap functions keep the smallest record at the
        // front.
        return less(b->prefix, b->rec, b->len, b->rrn, a->prefix, a->rec, a->len, a->rrn);
    };
    std::make_heap(heap.begin(), heap.end(), greater);
    bool rba = cmp_.settings->needRba;
    unsigned char head[20];
    uint32_t n = 0;
    while (!heap.empty()) {
        if (++n % kCancelEvery == 0 && cancelled_())
            return SRT_ERR_CANCELLED;
        RunReader *top = heap.front();
        // The final merge hands records to out; intermediate merges rewrite them in the run format
        // endBlock uses.
        if (out) {
            err = out->put(top->rec, top->len, top->rrn, top->rba);
        } else {
            PlatPutLE32(head, top->len);
            putU64(head + 4, top->rrn);
            if (rba)
                putU64(head + 12, top->rba);
            err = runOut->write(head, rba ? 20 : 12);
            if (!err)
                err = runOut->write(top->rec, top->len);
        }
        if (err)
            return err;
        // Replace the top by the next record of its run and sift it down.
        size_t size = heap.size();
        // When the top run is done, the last heap entry takes its place before the sift-down.
        if (!top->next(err)) {
            if (err)
                return err;
            heap.front() = heap.back();
            heap.pop_back();
            --size;
            if (size == 0)
                break;
        }
        // A single sift-down of the new root replaces a pop_heap and push_heap pair.
        size_t i = 0;
        RunReader *moving = heap[0];
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= size)
                break;
            // Takes the smaller child, the one the root must not be greater than.
            if (c + 1 < size && greater(heap[c], heap[c + 1]))
                ++c;
            if (!greater(moving, heap[c]))
                break;
            heap[i] = heap[c];
            i = c;
        }
        heap[i] = moving;
    }
    return 0;
}

uint32_t SrtSorter::writeRun(const std::vector<SrtRun> &inputs, SrtRun &run)
{
    run.path = work_.path("run" + std::to_string(runCounter_++));
    int fd = ::open(run.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return 210;
    uint32_t err;
    {
        SrtWriter w(fd, writerBytes(), 240, 231);
        err = mergeInto(inputs, nullptr, &w);
        if (!err)
            err = w.flush();
        srtCurrentStats().runBytes += w.written();
    }
    if (::close(fd) != 0 && !err)
        err = 231;
    // The record count is summed from the inputs even when the merge failed.
    for (const SrtRun &r : inputs)
        run.records += r.records;
    return err;
}

uint32_t SrtSorter::merge(SrtOutput &out)
{
    // Block memory is freed before merging, since the readers use their own buffers sized from the
    // merge memory.
    buf_.reset();
    std::vector<SrtDesc>().swap(descs_);
    while (runs_.size() > fanIn_) {
        if (cancelled_())
            return SRT_ERR_CANCELLED;
        // At most F runs, and no more than leave F for the last merge: the
        // runs merged, which stay until their merge is written, are then
        // few when there are hardly more than F.
        size_t take = runs_.size() - fanIn_ + 1;
        if (take > fanIn_)
            take = fanIn_;
        std::vector<SrtRun> group(runs_.begin(), runs_.begin() + long(take));
        SrtRun merged;
        uint32_t err = writeRun(group, merged);
        // Inputs are deleted whether or not their merge succeeded.
        for (const SrtRun &r : group)
            ::unlink(r.path.c_str());
        runs_.erase(runs_.begin(), runs_.begin() + long(take));
        if (err) {
            ::unlink(merged.path.c_str());
            return err;
        }
        // The result goes to the end, so the oldest runs at the front are merged first.
        runs_.push_back(merged);
        ++srtCurrentStats().mergedRuns;
    }
    if (cancelled_())
        return SRT_ERR_CANCELLED;
    uint32_t err = mergeInto(runs_, &out, nullptr);
    // Every run file is deleted after the final merge, even when it failed.
    for (const SrtRun &r : runs_)
        ::unlink(r.path.c_str());
    runs_.clear();
    return err;
}
