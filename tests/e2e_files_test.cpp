// The files the driver writes, through the unixODBC Driver Manager against
// qxserver: the ODBC trace (TraceOutput), the view files ("zorview.*") and
// the query-plan file (QryPlanOutput) are their owner's alone (0600) whatever
// the umask and whatever rights a file already there had, and none is
// written through a symbolic link put in its place: the link's target stays
// as it was. And the emulator's fixture file: its UTF-8 text is what
// applications read through the translation library, loaded and saved.
#include "tests/e2e_fixture.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;

// The rights of path (the link itself for a symbolic link).
unsigned Mode(const fs::path &path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? static_cast<unsigned>(st.st_mode & 07777) : 0u;
}

void WriteText(const fs::path &path, const std::string &text, fs::perms rights)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(path, rights);
}

constexpr fs::perms kShared = fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read | fs::perms::group_write |
                              fs::perms::others_read | fs::perms::others_write;

// The umask of the test, set back after it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

private:
    mode_t old_;
};

class E2eFiles : public E2eConnected {
protected:
    void SetUp() override { E2eFixture::SetUp(); }

    // Connects "demo" whose data source has these lines besides its server.
    void Connect(const std::string &lines)
    {
        Disconnect();
        ini.WriteOdbc("[demo]\nDriver=QX\nDBQ=" + Dbq() + "\n" + lines);
        ConnectDemo();
    }
    // The outcome of one statement: "OK", or its first record's SQLSTATE and text.
    std::string Run(const std::string &sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql.c_str()), SQL_NTS);
        std::string outcome = SQL_SUCCEEDED(rc) ? "OK" : Diag();
        SQLFreeStmt(stmt, SQL_CLOSE);
        return outcome;
    }

    fs::path Dir() const { return fs::path(dir); }
    fs::path ViewDir() const { return Dir() / "drive"; }
    ScopedUmask noMask{0};
};

TEST_F(E2eFiles, TheTraceIsPrivateAndNeverWrittenThroughALink)
{
    // Here already, readable and writable by all: the trace makes it private.
    const fs::path mine = Dir() / "mine.log";
    WriteText(mine, "", kShared);
    Connect("OdbcTrace=1\nTraceOutput=" + mine.string() + "\n");
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Customers"), "OK");
    Disconnect();
    EXPECT_EQ(Mode(mine), 0600u);
    EXPECT_NE(qxtest::ReadFile(mine).find("SQLExecDirect"), std::string::npos);

    // Made by the trace under umask 000: private as well.
    const fs::path fresh = Dir() / "fresh.log";
    Connect("OdbcTrace=1\nTraceOutput=" + fresh.string() + "\n");
    Disconnect();
    EXPECT_EQ(Mode(fresh), 0600u);

    // A link in the trace's place: nothing reaches its target.
    const fs::path target = Dir() / "target";
    WriteText(target, "kept", kShared);
    const fs::path link = Dir() / "link.log";
    fs::create_symlink(target, link);
    Connect("OdbcTrace=1\nTraceOutput=" + link.string() + "\n");
    EXPECT_EQ(Run("SELECT COUNT(*) FROM Customers"), "OK");
    Disconnect();
    EXPECT_EQ(qxtest::ReadFile(target), "kept");
    EXPECT_EQ(Mode(target), 0666u);
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST_F(E2eFiles, TheViewFilesArePrivateAndNeverWrittenThroughALink)
{
    Connect("");
    ASSERT_EQ(Run("CREATE VIEW Near AS SELECT ID, City FROM Customers WHERE ID < 4"), "OK");
    for (const char *name : {"zorview.def", "zorview.dat", "zorview.lck"})
        EXPECT_EQ(Mode(ViewDir() / name), 0600u) << name;

    // A record file of other rights is made private at the next change.
    fs::permissions(ViewDir() / "zorview.dat", kShared);
    ASSERT_EQ(Run("CREATE VIEW Far AS SELECT ID FROM Customers WHERE ID > 140"), "OK");
    EXPECT_EQ(Mode(ViewDir() / "zorview.dat"), 0600u);

    // A link in place of the record file: the change fails, the target and
    // the catalogue stay as they were.
    const fs::path target = Dir() / "target";
    WriteText(target, "kept", kShared);
    fs::rename(ViewDir() / "zorview.dat", Dir() / "saved.dat");
    fs::create_symlink(target, ViewDir() / "zorview.dat");
    std::string refused = Run("CREATE VIEW Other AS SELECT ID FROM Customers");
    EXPECT_NE(refused, "OK");
    EXPECT_NE(refused.find("zorview.dat"), std::string::npos) << refused;
    EXPECT_EQ(qxtest::ReadFile(target), "kept");
    fs::remove(ViewDir() / "zorview.dat");
    fs::rename(Dir() / "saved.dat", ViewDir() / "zorview.dat");
    EXPECT_NE(Run("SELECT * FROM Other"), "OK");
    EXPECT_EQ(Run("SELECT * FROM Far"), "OK");
}

TEST_F(E2eFiles, TheQueryPlanFileIsPrivateAndNeverWrittenThroughALink)
{
    const fs::path plan = Dir() / "plan.qry";
    WriteText(plan, "", kShared);
    Connect("QryPlan=1\nQryPlanOutput=" + plan.string() + "\n");
    EXPECT_EQ(Run("SELECT Name FROM Customers WHERE ID = 7"), "OK");
    EXPECT_EQ(Mode(plan), 0600u);
    EXPECT_GT(fs::file_size(plan), 0u);

    const fs::path target = Dir() / "target";
    WriteText(target, "kept", kShared);
    const fs::path link = Dir() / "link.qry";
    fs::create_symlink(target, link);
    Connect("QryPlan=1\nQryPlanOutput=" + link.string() + "\n");
    // Not written: a warning of the prepare step, the query runs.
    SQLRETURN rc = SQLExecDirect(stmt, Text("SELECT Name FROM Customers WHERE ID = 7"), SQL_NTS);
    EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_NE(Diag().find("link.qry"), std::string::npos);
    SQLFreeStmt(stmt, SQL_CLOSE);
    EXPECT_EQ(qxtest::ReadFile(target), "kept");
}

// A "€" in a fixture reads back as "€" through the translation library, and
// what an application stores is saved by --save as it wrote it.
TEST_F(E2eFiles, FixtureTextIsWhatApplicationsRead)
{
    QxServerProcess own;
    const std::string fixturePath = own.TempFile(
        R"({"users": [{"name": "demo", "password": "demo"}],
            "tables": [{"name": "Prices",
                        "fields": [{"name": "ID", "type": "longint"},
                                   {"name": "Label", "type": "alpha", "length": 20},
                                   {"name": "Note", "type": "text"}],
                        "records": [{"ID": 1, "Label": "5 €", "Note": "¤ Š ½"}]}]})");
    std::string error;
    ASSERT_TRUE(own.Start({"--fixture", fixturePath, "--save"}, &error)) << error;
    {
        OdbcHandles c(SQL_OV_ODBC2);
        std::string in =
            "DRIVER={QX};DBQ=" + own.Dbq() + ";UID=demo;PWD=demo;TranslationDLL=" QX_UTF8_LIB;
        SQLCHAR out[512] = {};
        SQLSMALLINT outLength = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(c.dbc, nullptr, Text(in.c_str()), SQL_NTS, out,
                                                   sizeof out, &outLength, SQL_DRIVER_NOPROMPT)))
            << c.Diag();
        SQLHSTMT s = SQL_NULL_HSTMT;
        ASSERT_EQ(SQLAllocStmt(c.dbc, &s), SQL_SUCCESS);
        ASSERT_EQ(SQLExecDirect(s, Text("SELECT Label, Note FROM Prices WHERE ID = 1"), SQL_NTS),
                  SQL_SUCCESS);
        ASSERT_EQ(SQLFetch(s), SQL_SUCCESS);
        char label[64] = {}, note[64] = {};
        SQLLEN length = 0;
        ASSERT_EQ(SQLGetData(s, 1, SQL_C_CHAR, label, sizeof label, &length), SQL_SUCCESS);
        ASSERT_EQ(SQLGetData(s, 2, SQL_C_CHAR, note, sizeof note, &length), SQL_SUCCESS);
        EXPECT_STREQ(label, "5 €");
        EXPECT_STREQ(note, "¤ Š ½");
        SQLFreeStmt(s, SQL_CLOSE);
        ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(
            s, Text("INSERT INTO Prices (ID, Label, Note) VALUES (2, '7 €', 'ž ¾ €')"), SQL_NTS)));
        SQLFreeStmt(s, SQL_DROP);
        SQLDisconnect(c.dbc);
    }
    own.Stop();
    const std::string saved = qxtest::ReadFile(fs::path(fixturePath));
    for (const char *text : {"\"5 €\"", "\"¤ Š ½\"", "\"7 €\"", "\"ž ¾ €\""})
        EXPECT_NE(saved.find(text), std::string::npos) << text << " in " << saved;
}

} // namespace
