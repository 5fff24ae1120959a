/*
 * Stores view definitions in two files and reads them back: a fixed-size catalogue, and a record
 * file that only grows. The file also holds the byte-level encoders and decoders for both layouts.
 * Readers use LoadDef, which pairs the catalogue's contents with the stamp of the version it read,
 * and rcVwFileReadRecord, which fetches one record at the entry's offset. A change runs in a fixed
 * order: take the exclusive lock on the lock file, reload the catalogue under it, append the
 * record when adding, then write the whole catalogue to a temporary file and rename it into place.
 * Every open file is held by a ViewFile, so each return path closes it.
 */
#include "driver/frontend/fe_viewfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/core/rcfile.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/rcstr.h"
#include "platform/file.h"

namespace {

// Optional callback that BeginChange runs after the catalogue has been reloaded under the lock;
// null means no call.
void (*gLockedHook)() = nullptr;

// The replacement of "zorview.def" is written to "<dir>/ZVW<number>.tmp".
constexpr const char *kTempPrefix = "ZVW";

// Little-endian helpers that write the low byte first: PutU16(p, 0x1234) stores 0x34 then 0x12,
// and GetU16 reads the pair back as 0x1234.
void PutU16(uint8_t *p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint16_t GetU16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t *p)
{
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// A name field: NUL-terminated inside its 64 bytes.
bool GetName(const uint8_t *p, char *out)
{
    // The field is accepted only if a NUL lies within its 64 bytes, so copying all 64 leaves out
    // NUL-terminated. A name that fills the whole field without a terminator is rejected.
    const void *nul = std::memchr(p, 0, kRcVwNameSize);
    if (nul == nullptr)
        return false;
    std::memcpy(out, p, kRcVwNameSize);
    return true;
}

void PutName(uint8_t *p, const char *name)
{
    // A name longer than kRcVwNameMax is cut to 63 bytes. The zero fill then leaves at least the
    // last byte as the terminator that GetName requires.
    size_t len = strnlen(name, kRcVwNameMax);
    std::memset(p, 0, kRcVwNameSize);
    std::memcpy(p, name, len);
}

std::string PathOf(const std::string &dir, const char *file)
{
    // A slash is added only when dir is non-empty and lacks one: "views" gives
    // "views/zorview.def", while an empty dir gives the bare file name, a path relative to the
    // current directory.
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    return path + file;
}

std::string SystemText(int err) { return std::string(" (") + std::strerror(err) + ")"; }

int FileError(rcVwFileError *err, const std::string &what, const std::string &path)
{
    // The system error is taken before anything else runs, so the text reports the error of the
    // call that failed.
    int sys = PlatLastError();
    err->msgId = RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE;
    err->text = "Unable to " + what + " view file " + path + SystemText(sys) + ".";
    return -1;
}

int Damaged(rcVwFileError *err, const std::string &path, const std::string &why)
{
    // Used when bytes were read but failed a check, so unlike FileError the text carries no system
    // error.
    err->msgId = RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE;
    err->text = "View file " + path + " is damaged: " + why + ".";
    return -1;
}

// One open view file, a record of a file set of its own (the view files
// belong to no statement), closed when the holder goes.
class ViewFile {
public:
    ViewFile() = default;
    // The open file is closed before the set it was opened in is freed.
    ~ViewFile()
    {
        Close();
        rcListHolderFree(set_);
    }
    ViewFile(const ViewFile &) = delete;
    ViewFile &operator=(const ViewFile &) = delete;
    // rcFileOpen's code; the system's error number tells why it failed.
    int Open(const std::string &path, uint32_t flags)
    {
        // Opening again first closes any file already held. The set is made once, on first use,
        // and reused after that.
        Close();
        if (set_ == nullptr && rcFileSetCreate(&set_) != 0) {
            // errno is set by hand so that the system error number explains this failure the way
            // it explains rcFileOpen's own failures.
            errno = ENOMEM;
            return RC_FILE_ERR_MEMORY;
        }
        return rcFileOpen(set_, &file_, path.c_str(), flags);
    }
    rcFile *get() const { return file_; }
    bool Close()
    {
        if (file_ == nullptr)
            return true;
        // file_ is cleared whatever the close returned, so a second Close or the destructor never
        // closes it twice. The result tells only whether this close succeeded.
        int rc = rcFileClose(file_, false);
        file_ = nullptr;
        return rc == RC_FILE_OK;
    }

private:
    rcListHolder *set_ = nullptr;
    rcFile *file_ = nullptr;
};

// Reads "zorview.def" when it exists. The stamp is taken from the open
// descriptor's file, so that a rename between the stat and the read cannot
// pair one version's stamp with another's contents.
int LoadDef(const std::string &dir, rcVwFileCatalog *catalog, rcVwFileError *err)
{
    std::string path = PathOf(dir, kRcVwDefFile);
    // The output is reset first, so a failed call never leaves an earlier catalogue in place.
    catalog->entries.clear();
    catalog->stamp = PlatFileStamp{};
    // Up to three tries. A try is dropped and repeated when the file vanishes between the stat and
    // the open, or when its stamp after the read differs from the stamp taken before it.
    for (int attempt = 0; attempt < 3; ++attempt) {
        PlatFileStamp before = PlatFileGetStamp(path.c_str());
        // A negative size is the stamp of a missing file: the catalogue is empty and that stamp is
        // kept, so a file created later shows up as a change in rcVwFileChanged.
        if (before.size < 0) {
            catalog->stamp = before;
            return 0;
        }
        ViewFile file;
        if (file.Open(path, RC_FILE_PRIVATE) != RC_FILE_OK) {
            if (!rcFileExists(path.c_str()))
                continue; // replaced between the stat and the open
            return FileError(err, "open", path);
        }
        std::vector<uint8_t> bytes(kRcVwDefSize + 1);
        uint32_t got = 0;
        int rc = rcFileRead(file.get(), static_cast<uint32_t>(bytes.size()), bytes.data(), &got);
        // A short read is expected, because the file may hold fewer bytes than the buffer; got
        // tells the decoder how many bytes arrived.
        if (rc != RC_FILE_OK && rc != RC_FILE_SHORT)
            return FileError(err, "read", path);
        PlatFileStamp after = PlatFileGetStamp(path.c_str());
        if (!(after == before))
            continue; // another writer renamed a new version in: read that one
        std::string why;
        if (!rcVwDecodeCatalog(bytes.data(), got, &catalog->entries, &why))
            return Damaged(err, path, why);
        // The stamp stored is the one taken before the read, which the stamp taken after it has
        // just matched.
        catalog->stamp = before;
        return 0;
    }
    // All three tries saw the file replaced during the read.
    err->msgId = RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE;
    err->text = "View file " + path + " keeps changing while it is read.";
    return -1;
}

// Writes the catalogue to a new file in the directory and renames it over
// "zorview.def", whose stamp was previous. The new version's modification
// time is set past previous's: the stamp is what tells readers, kept
// preparations included, that the catalogue changed, and a new file may be
// given the inode the last but one version had.
int WriteDef(const std::string &dir, const std::vector<rcViewEntry> &entries,
             const PlatFileStamp &previous, rcVwFileError *err)
{
    std::string path = PathOf(dir, kRcVwDefFile);
    // A new file of the same directory, so that the rename stays within one
    // file system; made exclusively and private as every view file is (the
    // lock keeps other writers out), then opened as the private file it is.
    char temp[kRcFileMaxName + 1];
    // An empty dir means the current directory, which matches the bare name PathOf gives for the
    // final rename.
    if (rcFileCreateTemp(kTempPrefix, dir.empty() ? "." : dir.c_str(), temp, sizeof temp, 0) !=
        RC_FILE_OK)
        return FileError(err, "create a temporary file for", path);
    ViewFile file;
    std::vector<uint8_t> bytes = rcVwEncodeCatalog(entries);
    // The steps stop at the first failure. The stamp is set after the write so that the write's
    // own update of the modification time does not replace it. The sync comes before the rename,
    // so the contents are on disk before readers can reach them.
    bool ok = file.Open(temp, RC_FILE_WRITE | RC_FILE_PRIVATE) == RC_FILE_OK &&
              rcFileWrite(file.get(), static_cast<uint32_t>(bytes.size()), bytes.data()) ==
                  RC_FILE_OK &&
              rcFileStampAfter(file.get(), previous) == RC_FILE_OK &&
              rcFileSync(file.get()) == RC_FILE_OK;
    // Close runs even after a failure, and a failed close also makes the whole write fail.
    ok = file.Close() && ok;
    if (!ok || rcFileRename(temp, path.c_str()) != RC_FILE_OK) {
        // The error is built before the temporary file is deleted, so the reported system error
        // belongs to the step that failed. The catalogue in place is left as it was.
        int r = FileError(err, "write", path);
        rcFileDelete(temp);
        return r;
    }
    return 0;
}

// Appends a record to "zorview.dat"; *offset receives where it starts.
int AppendDat(const std::string &dir, const std::vector<rcViewColumn> &columns,
              const std::string &text, uint32_t *offset, rcVwFileError *err)
{
    std::string path = PathOf(dir, kRcVwDatFile);
    // The record takes 80 bytes per column plus the text and its NUL: two columns and the text
    // "SELECT 1" give 160 + 8 + 1 = 169 bytes.
    std::vector<uint8_t> record(columns.size() * kRcVwColumnSize + text.size() + 1);
    for (size_t i = 0; i < columns.size(); ++i)
        rcVwEncodeColumn(columns[i], record.data() + i * kRcVwColumnSize);
    std::memcpy(record.data() + columns.size() * kRcVwColumnSize, text.data(), text.size());
    record.back() = 0;

    ViewFile file;
    int rc = file.Open(path, RC_FILE_WRITE | RC_FILE_PRIVATE);
    // The file is created only when it does not exist; any other open failure is reported.
    if (rc != RC_FILE_OK && !rcFileExists(path.c_str()))
        rc = file.Open(path, RC_FILE_WRITE | RC_FILE_CREATE);
    if (rc != RC_FILE_OK)
        return FileError(err, "open", path);
    int64_t end = 0;
    if (rcFileSeek(file.get(), 0, 2, &end) != RC_FILE_OK)
        return FileError(err, "seek in", path);
    // Offsets are stored as u32, so a record must end within UINT32_MAX: at end = 4294967200, a
    // 169-byte record would reach 4294967369 and is refused.
    if (end + static_cast<int64_t>(record.size()) > int64_t(UINT32_MAX)) {
        err->msgId = RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE;
        err->text = "View file " + path + " is full.";
        return -1;
    }
    // The sync puts the record on disk before the caller writes the catalogue entry that points to
    // it.
    if (rcFileWrite(file.get(), static_cast<uint32_t>(record.size()), record.data()) !=
            RC_FILE_OK ||
        rcFileSync(file.get()) != RC_FILE_OK)
        return FileError(err, "write", path);
    if (!file.Close())
        return FileError(err, "close", path);
    *offset = static_cast<uint32_t>(end);
    return 0;
}

// The exclusive lock of one change, on "zorview.lck".
class ChangeLock {
public:
    int Take(const std::string &dir, rcVwFileError *err)
    {
        std::string path = PathOf(dir, kRcVwLockFile);
        // Open it, or make it; another process may make it between the two
        // (the making then fails with EEXIST and the open is tried again).
        int rc = RC_FILE_ERR_OPEN;
        // At most eight rounds. Each round tries to open the existing file and, only when it is
        // absent, to create it. A create that finds the file already there loops back to the open;
        // any other failure ends the loop.
        for (int attempt = 0; rc != RC_FILE_OK && attempt < 8; ++attempt) {
            rc = file_.Open(path, RC_FILE_READWRITE | RC_FILE_PRIVATE);
            if (rc == RC_FILE_OK || PlatLastError() != ENOENT)
                break;
            rc = file_.Open(path, RC_FILE_READWRITE | RC_FILE_CREATE);
            if (rc != RC_FILE_OK && rc != RC_FILE_ERR_EXISTS)
                break;
        }
        if (rc != RC_FILE_OK)
            return FileError(err, "open", path);
        // The exclusive lock is held until this ChangeLock is destroyed.
        if (rcFileLock(file_.get(), true) != RC_FILE_OK)
            return FileError(err, "lock", path);
        return 0;
    }
    ~ChangeLock()
    {
        if (file_.get() != nullptr)
            rcFileUnlock(file_.get());
    }

private:
    ViewFile file_;
};

// Linear search under the shared name rule; it returns the index of the first match, or -1.
int FindEntry(const std::vector<rcViewEntry> &entries, const char *name, bool caseSensitive)
{
    for (size_t i = 0; i < entries.size(); ++i)
        if (rcVwNameEqual(entries[i].name, name, caseSensitive))
            return static_cast<int>(i);
    return -1;
}

// Takes the change lock and loads the catalog under it.
int BeginChange(ChangeLock *lock, const std::string &dir, rcVwFileCatalog *current,
                rcVwFileError *err)
{
    // The lock is taken before the load, so the catalogue being changed is the latest one, and no
    // other writer can replace it until the caller's ChangeLock goes.
    if (lock->Take(dir, err) != 0)
        return -1;
    if (LoadDef(dir, current, err) != 0)
        return -1;
    if (gLockedHook != nullptr)
        gLockedHook();
    return 0;
}

// A change refused for msgId, without a text.
int Refuse(rcVwFileError *err, uint32_t msgId)
{
    err->msgId = msgId;
    err->text.clear();
    return -1;
}

} // namespace

bool rcVwNameEqual(const char *a, const char *b, bool caseSensitive)
{
    return rcUtlStrCompare(a, b, caseSensitive ? 1 : 0) == 0;
}

void rcVwFileSetLockedHook(void (*hook)()) { gLockedHook = hook; }

std::vector<uint8_t> rcVwEncodeCatalog(const std::vector<rcViewEntry> &entries)
{
    // The block always has the full fixed size with unused slots left zero, so every catalogue
    // written is kRcVwDefSize bytes whatever the count.
    std::vector<uint8_t> out(kRcVwDefSize, 0);
    // Entries beyond kRcVwSlots are dropped; only the first 255 are encoded.
    size_t count = entries.size() < kRcVwSlots ? entries.size() : kRcVwSlots;
    PutU32(out.data(), 1);
    PutU16(out.data() + 4, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; ++i) {
        uint8_t *p = out.data() + 6 + i * kRcVwEntrySize;
        const rcViewEntry &e = entries[i];
        PutName(p, e.name);
        PutU16(p + 64, e.columnCount);
        // The two bytes after the column count are always written as zero and are never read back.
        PutU16(p + 66, 0);
        PutU32(p + 68, e.offset);
        PutU16(p + 72, e.textLength);
    }
    return out;
}

bool rcVwDecodeCatalog(const uint8_t *bytes, size_t size, std::vector<rcViewEntry> *entries,
                       std::string *why)
{
    entries->clear();
    // The header is the u32 word plus the u16 count, 6 bytes in all.
    if (size < 6) {
        *why = "the header is cut short (" + std::to_string(size) + " bytes)";
        return false;
    }
    // The header word is not checked: older writers left other values there.
    uint16_t count = GetU16(bytes + 4);
    if (count > kRcVwSlots) {
        *why = "view count " + std::to_string(count) + " is above " + std::to_string(kRcVwSlots);
        return false;
    }
    // A count of 3 needs at least 6 + 3 * 74 = 228 bytes; any bytes past the counted entries are
    // ignored.
    if (size < 6 + size_t(count) * kRcVwEntrySize) {
        *why = "it holds fewer entries than its view count " + std::to_string(count);
        return false;
    }
    entries->resize(count);
    for (uint16_t i = 0; i < count; ++i) {
        const uint8_t *p = bytes + 6 + size_t(i) * kRcVwEntrySize;
        rcViewEntry &e = (*entries)[i];
        // Each failure clears the partly filled list, so callers never see decoded entries mixed
        // with default ones.
        if (!GetName(p, e.name) || e.name[0] == '\0') {
            *why = "entry " + std::to_string(i + 1) + " has no valid name";
            entries->clear();
            return false;
        }
        e.columnCount = GetU16(p + 64);
        e.offset = GetU32(p + 68);
        e.textLength = GetU16(p + 72);
        // A length of zero cannot hold the NUL that ends every stored definition, so it counts as
        // damage.
        if (e.textLength == 0) {
            *why = "view " + std::string(e.name) + " has an empty definition";
            entries->clear();
            return false;
        }
    }
    return true;
}

// Column record layout: name at 0, type at 64, length at 66, precision at 70, scale at 74, flags
// at 76, ending at byte 80. sqlType and scale are stored as 16-bit bit patterns and cast back to
// int16_t by rcVwDecodeColumn.
void rcVwEncodeColumn(const rcViewColumn &c, uint8_t *out)
{
    PutName(out, c.name);
    PutU16(out + 64, static_cast<uint16_t>(c.sqlType));
    PutU32(out + 66, c.length);
    PutU32(out + 70, c.precision);
    PutU16(out + 74, static_cast<uint16_t>(c.scale));
    PutU32(out + 76, c.flags);
}

bool rcVwDecodeColumn(const uint8_t *in, rcViewColumn *c, std::string *why)
{
    if (!GetName(in, c->name) || c->name[0] == '\0') {
        *why = "a column record has no valid name";
        return false;
    }
    c->sqlType = static_cast<int16_t>(GetU16(in + 64));
    c->length = GetU32(in + 66);
    c->precision = GetU32(in + 70);
    c->scale = static_cast<int16_t>(GetU16(in + 74));
    c->flags = GetU32(in + 76);
    return true;
}

bool rcVwDecodeRecord(const uint8_t *bytes, size_t size, const rcViewEntry &entry,
                      std::vector<rcViewColumn> *columns, std::string *text, std::string *why)
{
    columns->clear();
    text->clear();
    // The entry's own lengths set the record size: 3 columns and textLength 20 need 240 + 20 = 260
    // bytes.
    size_t need = size_t(entry.columnCount) * kRcVwColumnSize + entry.textLength;
    if (size < need || entry.textLength == 0) {
        *why = "the record of view " + std::string(entry.name) + " is cut short";
        return false;
    }
    columns->resize(entry.columnCount);
    for (uint16_t i = 0; i < entry.columnCount; ++i) {
        if (!rcVwDecodeColumn(bytes + size_t(i) * kRcVwColumnSize, &(*columns)[i], why)) {
            columns->clear();
            *why += " in view " + std::string(entry.name);
            return false;
        }
    }
    const char *t =
        reinterpret_cast<const char *>(bytes) + size_t(entry.columnCount) * kRcVwColumnSize;
    size_t len = strnlen(t, entry.textLength);
    // The first NUL must fall exactly on the last byte: with textLength 12, strnlen must find 11
    // characters. A NUL earlier, no NUL at all, or an empty text is damage.
    if (len != size_t(entry.textLength) - 1 || len == 0) {
        columns->clear();
        *why = "the definition of view " + std::string(entry.name) +
               " does not end where its length says";
        return false;
    }
    text->assign(t, len);
    return true;
}

int rcVwFileLoad(const std::string &dir, rcVwFileCatalog *catalog, rcVwFileError *err)
{
    return LoadDef(dir, catalog, err);
}

bool rcVwFileChanged(const std::string &dir, const rcVwFileCatalog &catalog)
{
    // Called at every execution of a kept preparation: one stat, and the
    // path put together without an allocation when it fits.
    char path[512];
    // The path is built in a stack buffer when it fits, with PathOf as the fallback for longer
    // paths. Either way the current stamp is compared with the catalogue's, so a file that
    // appeared, vanished or was replaced counts as changed.
    const char *slash = !dir.empty() && dir.back() != '/' ? "/" : "";
    int n = std::snprintf(path, sizeof path, "%s%s%s", dir.c_str(), slash, kRcVwDefFile);
    if (n < 0 || static_cast<size_t>(n) >= sizeof path)
        return !(PlatFileGetStamp(PathOf(dir, kRcVwDefFile).c_str()) == catalog.stamp);
    return !(PlatFileGetStamp(path) == catalog.stamp);
}

int rcVwFileReadRecord(const std::string &dir, const rcViewEntry &entry,
                       std::vector<rcViewColumn> *columns, std::string *text, rcVwFileError *err)
{
    std::string path = PathOf(dir, kRcVwDatFile);
    columns->clear();
    text->clear();
    ViewFile file;
    // A missing record file while the catalogue lists a view is reported as damage, not as an open
    // failure.
    if (file.Open(path, RC_FILE_PRIVATE) != RC_FILE_OK) {
        if (!rcFileExists(path.c_str()))
            return Damaged(err, path,
                           "the file is missing while view " + std::string(entry.name) +
                               " is listed");
        return FileError(err, "open", path);
    }
    int64_t end = 0;
    if (rcFileSeek(file.get(), 0, 2, &end) != RC_FILE_OK)
        return FileError(err, "seek in", path);
    uint64_t need = uint64_t(entry.columnCount) * kRcVwColumnSize + entry.textLength;
    // Computed in 64 bits so the sum cannot wrap: offset 4294967000 with need 500 is compared as
    // 4294967500 against the file size.
    if (uint64_t(entry.offset) + need > uint64_t(end))
        return Damaged(err, path,
                       "the record of view " + std::string(entry.name) +
                           " runs past the end of the file");
    std::vector<uint8_t> record(need);
    uint32_t got = 0;
    if (rcFileReadAt(file.get(), entry.offset, static_cast<uint32_t>(need), record.data(), &got) !=
        RC_FILE_OK)
        return FileError(err, "read", path);
    std::string why;
    if (!rcVwDecodeRecord(record.data(), record.size(), entry, columns, text, &why))
        return Damaged(err, path, why);
    return 0;
}

int rcVwFileAdd(const std::string &dir, const char *name, const std::vector<rcViewColumn> &columns,
                const std::string &text, bool caseSensitive, rcVwFileCatalog *catalog,
                rcVwFileError *err)
{
    // View names are 1 to 63 bytes, so they fit the 64-byte field with its NUL.
    if (name[0] == '\0' || std::strlen(name) > kRcVwNameMax) {
        err->msgId = RC_ENG_INVALID_VIEW_TABLE_NAME;
        err->text = "View names are 1 to " + std::to_string(kRcVwNameMax) + " characters long.";
        return -1;
    }
    // text.size() + 1 must fit the u16 length field, so 65534 bytes of text is the most allowed.
    // Embedded NULs are refused because the stored text ends at its first NUL.
    if (text.size() + 1 > kRcVwTextMax || text.find('\0') != std::string::npos) {
        err->msgId = RC_MSG_SYNTAX_ERROR;
        err->text =
            "The view definition is longer than " + std::to_string(kRcVwTextMax - 1) + " bytes.";
        return -1;
    }
    // The column count is stored as a u16 too.
    if (columns.empty() || columns.size() > UINT16_MAX)
        return Refuse(err, RC_ENG_INVALID_VIEW_COLUMN_LIST);
    ChangeLock lock;
    rcVwFileCatalog current;
    if (BeginChange(&lock, dir, &current, err) != 0)
        return -1;
    // Refused when one more entry would reach kRcVwSlots: with 254 entries, 254 + 1 = 255 is
    // refused, so the catalogue holds at most 254 views.
    if (current.entries.size() + 1 >= kRcVwSlots)
        return Refuse(err, RC_ENG_MAXIMUM_VIEW_COUNT_EXCEEDED);
    if (FindEntry(current.entries, name, caseSensitive) >= 0)
        return Refuse(err, RC_ENG_VIEW_ALREADY_EXISTS);
    rcViewEntry entry;
    // entry.name starts zeroed and the name is at most 63 bytes, so the copy stays NUL-terminated.
    std::memcpy(entry.name, name, std::strlen(name));
    entry.columnCount = static_cast<uint16_t>(columns.size());
    entry.textLength = static_cast<uint16_t>(text.size() + 1);
    // The record goes in first. If writing the catalogue then fails, the appended record is left
    // in the record file with no entry pointing to it.
    if (AppendDat(dir, columns, text, &entry.offset, err) != 0)
        return -1;
    current.entries.push_back(entry);
    if (WriteDef(dir, current.entries, current.stamp, err) != 0)
        return -1;
    // The stamp is read again after the rename, with the lock still held, so the returned
    // catalogue matches the version just published.
    current.stamp = PlatFileGetStamp(PathOf(dir, kRcVwDefFile).c_str());
    *catalog = std::move(current);
    return 0;
}

int rcVwFileRemove(const std::string &dir, const char *name, bool caseSensitive,
                   rcVwFileCatalog *catalog, rcVwFileError *err)
{
    ChangeLock lock;
    rcVwFileCatalog current;
    if (BeginChange(&lock, dir, &current, err) != 0)
        return -1;
    int at = FindEntry(current.entries, name, caseSensitive);
    if (at < 0) {
        err->msgId = RC_ENG_INVALID_VIEW_TABLE_NAME;
        err->text = "View " + std::string(name) + " does not exist.";
        return -1;
    }
    // Only the entry goes; its record stays in the record file, which never shrinks.
    current.entries.erase(current.entries.begin() + at);
    if (WriteDef(dir, current.entries, current.stamp, err) != 0)
        return -1;
    current.stamp = PlatFileGetStamp(PathOf(dir, kRcVwDefFile).c_str());
    *catalog = std::move(current);
    return 0;
}
