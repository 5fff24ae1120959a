// The view files: their byte layouts, CREATE VIEW and DROP VIEW through the
// statement, the catalogue read again when another writer changed it, two
// processes creating views at once, and damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/wait.h>
#include <unistd.h>

#include "driver/core/rcmsgid.h"
#include "driver/frontend/fe_view.h"
#include "driver/frontend/fe_viewfile.h"
#include "driver/frontend/tests/view_test_util.h"

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened yields an empty vector rather
// than an error.
std::vector<uint8_t> ReadBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
}

// Truncates first, so the file becomes exactly these bytes even when they are shorter than its
// previous contents.
void WriteBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// Little-endian read of four bytes starting at `at`; there is no bounds check, so callers must
// pass an offset at least four bytes before the end.
uint32_t U32At(const std::vector<uint8_t> &b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
           uint32_t(b[at + 3]) << 24;
}

// Little-endian 16-bit read; the bytes are promoted to int before shifting, then narrowed back.
uint16_t U16At(const std::vector<uint8_t> &b, size_t at)
{
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// Only the name, type and length vary between tests; precision 10, scale 0 and flags 0x1 are fixed
// so stored values can be checked against known inputs.
rcVwColumnDesc Col(const char *name, int16_t type = 4, uint32_t length = 4)
{
    rcVwColumnDesc c;
    c.name = name;
    c.sqlType = type;
    c.length = length;
    c.precision = 10;
    c.scale = 0;
    c.flags = 0x1;
    return c;
}

// CREATE VIEW through the statement, with the given result columns.
int Create(rcStmt *stmt, const char *sql, std::vector<rcVwColumnDesc> cols)
{
    // The parsed tree belongs to `t` and must stay alive through rcVwCreate; the result is passed
    // through so callers can check 0 or -1.
    ParsedTree t(sql);
    EXPECT_NE(t.root, nullptr) << sql;
    return rcVwCreate(stmt, t.root, cols.data(), cols.size());
}

int Drop(rcStmt *stmt, const char *sql)
{
    ParsedTree t(sql);
    EXPECT_NE(t.root, nullptr) << sql;
    return rcVwDrop(stmt, t.root);
}

// The first call passes true to start from the top and later calls pass false; the loop ends at
// the first non-zero return, so an empty catalogue gives an empty list.
std::vector<std::string> Names(rcStmt *stmt)
{
    std::vector<std::string> out;
    char name[kRcVwNameSize];
    for (int r = rcVwNextName(stmt, true, name); r == 0; r = rcVwNextName(stmt, false, name))
        out.emplace_back(name);
    return out;
}

// Catalogue: a 6-byte header, then 74-byte entries holding a 64-byte name, a u16 column count at
// 64, a u16 at 66, a u32 offset at 68 and a u16 text length at 72.
TEST(ViewFileLayout, CatalogueAndColumnRecordsHaveTheirByteLayout)
{
    rcViewEntry e;
    std::strcpy(e.name, "SALES_V");
    e.columnCount = 3;
    e.offset = 0x01020304;
    e.textLength = 0x0A0B;
    std::vector<uint8_t> b = rcVwEncodeCatalog({e});
    ASSERT_EQ(b.size(), 18876u);
    EXPECT_EQ(U32At(b, 0), 1u);
    // The u16 at offset 4 is the entry count; the damage cases below raise it to exceed what the
    // slots hold.
    EXPECT_EQ(U16At(b, 4), 1u);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&b[6])), "SALES_V");
    // Entry fields are read relative to the entry's start at byte 6.
    EXPECT_EQ(U16At(b, 6 + 64), 3u);
    EXPECT_EQ(U16At(b, 6 + 66), 0u);
    EXPECT_EQ(U32At(b, 6 + 68), 0x01020304u);
    EXPECT_EQ(U16At(b, 6 + 72), 0x0A0Bu);

    rcViewColumn c;
    std::strcpy(c.name, "AMOUNT");
    // -1 is stored in two's complement, so it reads back as 0xFFFF and decodes again to -1.
    c.sqlType = -1;
    c.length = 0x11223344;
    c.precision = 38;
    c.scale = 4;
    c.flags = 0x1001;
    // Column record: a 64-byte name, u16 type at 64, u32 length at 66, u32 precision at 70, u16
    // scale at 74 and u32 flags at 76.
    std::vector<uint8_t> r(kRcVwColumnSize);
    rcVwEncodeColumn(c, r.data());
    EXPECT_EQ(U16At(r, 64), 0xFFFFu);
    EXPECT_EQ(U32At(r, 66), 0x11223344u);
    EXPECT_EQ(U32At(r, 70), 38u);
    EXPECT_EQ(U16At(r, 74), 4u);
    EXPECT_EQ(U32At(r, 76), 0x1001u);
    rcViewColumn back;
    std::string why;
    ASSERT_TRUE(rcVwDecodeColumn(r.data(), &back, &why));
    EXPECT_STREQ(back.name, "AMOUNT");
    EXPECT_EQ(back.sqlType, -1);
    EXPECT_EQ(back.scale, 4);

    std::vector<rcViewEntry> decoded;
    ASSERT_TRUE(rcVwDecodeCatalog(b.data(), b.size(), &decoded, &why));
    ASSERT_EQ(decoded.size(), 1u);
    EXPECT_EQ(decoded[0].offset, 0x01020304u);
    // A short last block is accepted while it holds every counted entry.
    ASSERT_TRUE(rcVwDecodeCatalog(b.data(), 6 + 74, &decoded, &why));
}

TEST_F(ViewTest, CreateLookupListAndDrop)
{
    EXPECT_EQ(Names(&stmt), std::vector<std::string>{});
    ASSERT_EQ(
        Create(&stmt, "CREATE VIEW v1 AS SELECT a, b FROM t WHERE a > 1", {Col("a"), Col("b")}), 0);
    ASSERT_EQ(Create(&stmt, "CREATE VIEW v2 (x, y) AS SELECT a, b FROM t", {Col("a"), Col("b")}),
              0);
    ASSERT_EQ(Create(&stmt, "CREATE VIEW v3 AS SELECT c FROM u", {Col("c", 12, 40)}), 0);
    EXPECT_TRUE(Posted(&stmt).empty());
    EXPECT_EQ(Names(&stmt), (std::vector<std::string>{"v1", "v2", "v3"}));

    uint16_t count = 0;
    rcViewEntry entry;
    // The lookup matches "V2" to the view created as v2, so names compare case-insensitively by
    // default.
    ASSERT_EQ(rcVwLookup(&stmt, "V2", &count, &entry), 0);
    EXPECT_EQ(count, 2u);
    // rcVwGetText and rcVwGetColumn read the view found by the most recent rcVwLookup, so a lookup
    // must come first; the text is stored regenerated, with spaces between tokens.
    EXPECT_STREQ(rcVwGetText(&stmt), "SELECT a , b FROM t");
    char name[kRcVwNameSize];
    int16_t type = 0;
    uint32_t flags = 0;
    ASSERT_EQ(rcVwGetColumn(&stmt, 1, name, &type, nullptr, nullptr, nullptr, &flags), 0);
    EXPECT_STREQ(name, "Y"); // the column list's names, upper-cased
    EXPECT_EQ(type, 4);
    // Col passed flags 0x1, yet 0x1001 is read back, so the stored flags are not simply the
    // caller's.
    EXPECT_EQ(flags, 0x1001u);
    // With two columns, index 2 is one past the end and returns 100; a negative index returns -1.
    EXPECT_EQ(rcVwGetColumn(&stmt, 2, name, nullptr, nullptr, nullptr, nullptr, nullptr), 100);
    EXPECT_EQ(rcVwGetColumn(&stmt, -1, name, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    ASSERT_EQ(rcVwLookup(&stmt, "v1", &count, &entry), 0);
    EXPECT_STREQ(rcVwGetText(&stmt), "SELECT a , b FROM t WHERE a > 1");
    // A name that is not a view returns 1000, not -1, so callers can tell "not a view" apart from
    // a failure.
    EXPECT_EQ(rcVwLookup(&stmt, "t", &count, &entry), 1000);
    EXPECT_EQ(rcVwIsViewName(&stmt, "V3"), 1);

    // After the drop, the data file keeps its size: only the catalogue entry goes, and the text
    // stays where it was.
    int64_t datSize = static_cast<int64_t>(ReadBytes(Path(kRcVwDatFile)).size());
    ASSERT_EQ(Drop(&stmt, "DROP VIEW V1"), 0);
    EXPECT_EQ(Names(&stmt), (std::vector<std::string>{"v2", "v3"}));
    EXPECT_EQ(static_cast<int64_t>(ReadBytes(Path(kRcVwDatFile)).size()), datSize);
    ASSERT_EQ(rcVwLookup(&stmt, "v3", &count, &entry), 0);
    EXPECT_STREQ(rcVwGetText(&stmt), "SELECT c FROM u");

    // Dropping a view that does not exist is an error and changes nothing.
    std::string text;
    // The second drop of v1 must fail with exactly one message, and that message names the view.
    EXPECT_EQ(Drop(&stmt, "DROP VIEW v1"), -1);
    EXPECT_EQ(OnlyMessage(&stmt, &text), RC_ENG_INVALID_VIEW_TABLE_NAME);
    EXPECT_NE(text.find("v1"), std::string::npos);
    EXPECT_EQ(Names(&stmt), (std::vector<std::string>{"v2", "v3"}));
}

TEST_F(ViewTest, CreateRefusals)
{
    ASSERT_EQ(Create(&stmt, "CREATE VIEW v AS SELECT a FROM t", {Col("a")}), 0);
    struct Case {
        const char *sql;
        std::vector<rcVwColumnDesc> cols;
        uint32_t msg;
    };
    // 64 characters fill the 64-byte name field and leave no room for a terminator, so both the
    // column name and the view name are refused.
    std::string longName(64, 'n');
    std::string longView = "CREATE VIEW " + longName + " AS SELECT a FROM t";
    // "V" collides with the existing "v" because names compare case-insensitively; in the second
    // case the column list has two names for three select items.
    const Case cases[] = {
        {"CREATE VIEW V AS SELECT a FROM t", {Col("a")}, RC_ENG_VIEW_ALREADY_EXISTS},
        {"CREATE VIEW w (x, y) AS SELECT a, b, c FROM t",
         {Col("a"), Col("b"), Col("c")},
         RC_ENG_INVALID_VIEW_COLUMN_LIST},
        {"CREATE VIEW w AS SELECT a FROM t",
         {Col(longName.c_str())},
         RC_ENG_INVALID_VIEW_COLUMN_LIST},
        {longView.c_str(), {Col("a")}, RC_ENG_INVALID_VIEW_TABLE_NAME},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Create(&stmt, c.sql, c.cols), -1) << c.sql;
        EXPECT_EQ(OnlyMessage(&stmt), c.msg) << c.sql;
    }
    EXPECT_EQ(Names(&stmt), std::vector<std::string>{"v"});

    // With case-sensitive table names, V and v are two views.
    stmt.sourceInfo.capabilities = RC_VW_CAP_TABLE_CASE;
    // With RC_VW_CAP_TABLE_CASE set, "V" no longer matches "v", so the same statement that was
    // refused above now succeeds.
    EXPECT_EQ(Create(&stmt, "CREATE VIEW V AS SELECT a FROM t", {Col("a")}), 0);
    EXPECT_EQ(rcVwIsViewName(&stmt, "V"), 1);
    EXPECT_EQ(rcVwIsViewName(&stmt, "w"), 0);
}

// The file layer is used directly, without parsing; 254 adds succeed and the 255th reports
// RC_ENG_MAXIMUM_VIEW_COUNT_EXCEEDED through err.
TEST_F(ViewTest, AtMost254Views)
{
    std::vector<rcViewColumn> cols(1);
    std::strcpy(cols[0].name, "A");
    rcVwFileCatalog cat;
    rcVwFileError err;
    for (int i = 0; i < 254; ++i) {
        std::string name = "v"; // appended: g++ 12 -O3 warns falsely on "v" + std::string
        name += std::to_string(i);
        ASSERT_EQ(
            rcVwFileAdd(ViewTestDir(), name.c_str(), cols, "SELECT a FROM t", false, &cat, &err), 0)
            << i;
    }
    EXPECT_EQ(rcVwFileAdd(ViewTestDir(), "one_more", cols, "SELECT a FROM t", false, &cat, &err),
              -1);
    EXPECT_EQ(err.msgId, RC_ENG_MAXIMUM_VIEW_COUNT_EXCEEDED);
    ASSERT_EQ(rcVwFileLoad(ViewTestDir(), &cat, &err), 0);
    EXPECT_EQ(cat.entries.size(), 254u);
    // Entries keep their order of creation, so the last one added sits at index 253.
    EXPECT_STREQ(cat.entries[253].name, "v253");
}

// Two statements that loaded the catalogue earlier each add a view: neither
// change is lost, and each sees the other's view at its next lookup.
TEST_F(ViewTest, ChangesNeverWriteFromAStaleCopy)
{
    ViewStmt other;
    // Both statements load the catalogue here, before either change, so each holds a copy that the
    // other's create then makes out of date.
    EXPECT_EQ(rcVwIsViewName(&stmt, "a"), 0);
    EXPECT_EQ(rcVwIsViewName(&other, "a"), 0);
    ASSERT_EQ(Create(&stmt, "CREATE VIEW a AS SELECT x FROM t", {Col("x")}), 0);
    ASSERT_EQ(Create(&other, "CREATE VIEW b AS SELECT y FROM t", {Col("y")}), 0);
    // stmt never created b itself; it sees b only because its lookup reads the changed catalogue
    // again.
    EXPECT_EQ(rcVwIsViewName(&stmt, "b"), 1);
    EXPECT_EQ(Names(&other), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(Drop(&stmt, "DROP VIEW b"), 0);
    EXPECT_EQ(rcVwIsViewName(&other, "b"), 0);
    // The old copy in "other" still listed b: dropping it again is an error.
    EXPECT_EQ(Drop(&other, "DROP VIEW b"), -1);
    EXPECT_EQ(OnlyMessage(&other), RC_ENG_INVALID_VIEW_TABLE_NAME);
    Release(&other);
}

// Several processes create views in one directory at the same time; the hook
// widens the window between reading and writing the catalogue.
TEST_F(ViewTest, ProcessesCreatingViewsAtOnceLoseNone)
{
    constexpr int kProcesses = 4;
    constexpr int kViewsEach = 12;
    // The hook sleeps 2 ms on each call; it is cleared at the end so later tests are not slowed.
    rcVwFileSetLockedHook([] { usleep(2000); });
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        // Each child uses its own statement and reports its count of failed creates as its exit
        // status; _exit leaves without running the test framework's teardown in the child.
        if (pid == 0) {
            ViewStmt child;
            int failures = 0;
            for (int i = 0; i < kViewsEach; ++i) {
                std::string sql = "CREATE VIEW p" + std::to_string(p) + "_" + std::to_string(i) +
                                  " AS SELECT a FROM t" + std::to_string(p);
                ParsedTree t(sql.c_str());
                rcVwColumnDesc col = Col("a");
                if (t.root == nullptr || rcVwCreate(&child, t.root, &col, 1) != 0) {
                    std::string text;
                    // A parse failure posts no message, so 0 is printed in place of a message id.
                    int id = t.root == nullptr ? 0 : OnlyMessage(&child, &text);
                    std::fprintf(stderr, "%s: %d %s\n", sql.c_str(), id, text.c_str());
                    ++failures;
                }
            }
            _exit(failures);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // Any child that failed a create, or that did not exit normally, fails the test here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    rcVwFileSetLockedHook(nullptr);
    std::vector<std::string> names = Names(&stmt);
    // 4 processes × 12 views = 48; a lost update would leave fewer names.
    EXPECT_EQ(names.size(), size_t(kProcesses * kViewsEach));
    for (int p = 0; p < kProcesses; ++p) {
        for (int i = 0; i < kViewsEach; ++i) {
            std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
            uint16_t count = 0;
            rcViewEntry e;
            ASSERT_EQ(rcVwLookup(&stmt, name.c_str(), &count, &e), 0) << name;
            // Each process's views select from its own table t<p>, so a text stored under another
            // process's name would show up here.
            EXPECT_EQ(std::string(rcVwGetText(&stmt)), "SELECT a FROM t" + std::to_string(p));
        }
    }
}

// Damaged files are refused with a message naming the file and the fault.
TEST_F(ViewTest, DamagedFilesGiveAClearError)
{
    ASSERT_EQ(Create(&stmt, "CREATE VIEW v1 AS SELECT a FROM t", {Col("a")}), 0);
    ASSERT_EQ(Create(&stmt, "CREATE VIEW v2 AS SELECT b , c FROM t", {Col("b"), Col("c")}), 0);
    // Pristine copies of both files; each case damages one copy and the loop restores both
    // afterwards.
    const std::vector<uint8_t> def = ReadBytes(Path(kRcVwDefFile));
    const std::vector<uint8_t> dat = ReadBytes(Path(kRcVwDatFile));

    struct Case {
        const char *what;
        bool defFile;
        std::function<void(std::vector<uint8_t> &)> damage;
        const char *fault;
    };
    const Case cases[] = {
        {"def cut inside the header", true, [](auto &b) { b.erase(b.begin() + 3, b.end()); },
         "header"},
        {"def count above the slots", true,
         [](auto &b) {
             // Bytes 4 and 5 set the count to 0x012C, which is 300, while at most 254 views can be
             // stored.
             b[4] = 0x2C;
             b[5] = 0x01;
         },
         "view count"},
        {"def cut inside the entries", true,
         [](auto &b) { b.erase(b.begin() + 6 + 74 + 10, b.end()); }, "fewer entries"},
        {"def name without terminator", true, [](auto &b) { std::memset(&b[6 + 74], 'x', 64); },
         "no valid name"},
        {"def empty definition", true,
         [](auto &b) {
             // Bytes 72 and 73 of the second entry are its text length; zeroing them gives v2 an
             // empty definition.
             b[6 + 74 + 72] = 0;
             b[6 + 74 + 73] = 0;
         },
         "empty definition"},
        {"def offset past the dat", true, [](auto &b) { b[6 + 74 + 71] = 0x40; }, "past the end"},
        {"dat cut", false, [](auto &b) { b.erase(b.end() - 5, b.end()); }, "past the end"},
        {"dat text without terminator", false, [](auto &b) { b.back() = 'x'; }, "does not end"},
        {"dat column name without terminator", false,
         [](auto &b) { std::memset(&b[b.size() - 20 - 160], 'x', 64); }, "column record"},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> bytes = c.defFile ? def : dat;
        c.damage(bytes);
        WriteBytes(Path(c.defFile ? kRcVwDefFile : kRcVwDatFile), bytes);
        // A new statement has no earlier copy of the catalogue, so its lookup must read the
        // damaged files.
        ViewStmt fresh;
        uint16_t count = 0;
        rcViewEntry e;
        EXPECT_EQ(rcVwLookup(&fresh, "v2", &count, &e), -1) << c.what;
        std::string text;
        EXPECT_EQ(OnlyMessage(&fresh, &text), RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE) << c.what;
        EXPECT_NE(text.find("damaged"), std::string::npos) << c.what << ": " << text;
        EXPECT_NE(text.find(c.fault), std::string::npos) << c.what << ": " << text;
        Release(&fresh);
        // Both files are restored so the next case damages only the file it names.
        WriteBytes(Path(kRcVwDefFile), def);
        WriteBytes(Path(kRcVwDatFile), dat);
    }
    // A missing dat while views are listed is refused too.
    std::remove(Path(kRcVwDatFile).c_str());
    uint16_t count = 0;
    rcViewEntry e;
    // The catalogue still lists v1, but its text cannot be read without the data file.
    EXPECT_EQ(rcVwLookup(&stmt, "v1", &count, &e), -1);
    EXPECT_EQ(OnlyMessage(&stmt), RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE);
    // CREATE VIEW over a damaged catalogue refuses rather than overwrite it.
    std::vector<uint8_t> bad = def;
    bad.erase(bad.begin() + 3, bad.end());
    WriteBytes(Path(kRcVwDefFile), bad);
    EXPECT_EQ(Create(&stmt, "CREATE VIEW v3 AS SELECT a FROM t", {Col("a")}), -1);
    EXPECT_EQ(OnlyMessage(&stmt), RC_ENG_UNABLE_OPEN_TEMPORARY_SORT_FILE);
    // The 3-byte file is left as it was, which shows that CREATE did not write a new catalogue.
    EXPECT_EQ(ReadBytes(Path(kRcVwDefFile)).size(), 3u);
}

// Without the test hook the directory comes from odbc.ini, else from the
// connection's qualifier when that is a directory, else from the driver's own
// directory, made when missing. The ODBC installer library keeps what it read
// of odbc.ini for the life of a process, so each setting is read in a child
// process of its own.
TEST_F(ViewTest, DirectoryComesFromOdbcIniThenQualifierThenDriverDirectory)
{
    // Clears the test override so rcVwGetDir follows its normal search.
    rcVwSetTestDirectory(nullptr);
    const std::string base = ViewTestDir();
    auto dirIn = [&](const std::string &iniBody, const std::string &qual,
                     const std::string &expected) {
        // Each case gets its own ini directory, named by a hash of its settings, so cases do not
        // share files.
        std::string iniDir =
            base + "/ini" + std::to_string(std::hash<std::string>{}(iniBody + qual));
        std::filesystem::create_directories(iniDir);
        std::ofstream(iniDir + "/odbc.ini") << iniBody;
        std::ofstream(iniDir + "/odbcinst.ini") << "";
        pid_t pid = fork();
        if (pid == 0) {
            // These environment settings change only the child, so the parent's installer state
            // and other cases are unaffected.
            setenv("ODBCSYSINI", iniDir.c_str(), 1);
            setenv("ODBCINI", (iniDir + "/odbc.ini").c_str(), 1);
            setenv("QX_DRIVE_ROOT_DIR", (base + "/config/qx").c_str(), 1);
            ViewTestConnection().qualifierText = qual;
            ViewStmt child;
            std::string dir;
            int r = rcVwGetDir(&child, &dir);
            if (r != 0 || dir != expected) {
                fprintf(stderr, "got %d '%s', expected '%s'\n", r, dir.c_str(), expected.c_str());
                _exit(1);
            }
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        // True only when the child exited normally with status 0, meaning it got the expected
        // directory.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    // The backslash in the ini value becomes '/', and the result always ends with '/'.
    EXPECT_TRUE(dirIn("[ZorviEngineOptions]\nViewFileDirectory=" + base + "\\views\n", base,
                      base + "/views/"));
    // With no ViewFileDirectory key, the qualifier is used because it names an existing directory.
    EXPECT_TRUE(dirIn("[ZorviEngineOptions]\nOther=1\n", base, base + "/"));
    // A qualifier that is not a directory falls back to QX_DRIVE_ROOT_DIR plus "/", and that
    // directory is created when missing.
    EXPECT_TRUE(dirIn("", "TCP/IP:127.0.0.1:5000", base + "/config/qx/"));
    EXPECT_TRUE(std::filesystem::is_directory(base + "/config/qx"));
}

} // namespace
