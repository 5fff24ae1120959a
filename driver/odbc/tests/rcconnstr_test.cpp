// Connection strings: parsing into the attribute table, the output and browse
// strings, masking of secrets in trace lines.
#include "driver/odbc/rcconnect.h"
#include "driver/odbc/rcconnstr.h"
#include "driver/odbc/rcopt_engine.h"
#include "driver/core/tests/turkish_locale.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Fixture giving each test a fresh environment and connection; TearDown frees them in the reverse
// order of SetUp, the connection before the environment it was allocated from.
class ConnStrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT_EQ inside SetUp stops the test before its body runs, so no test body starts
        // without both handles.
        ASSERT_EQ(rcEnvAlloc(&env), 0);
        ASSERT_EQ(rcConAlloc(env, &conn), 0);
    }
    void TearDown() override
    {
        rcConFree(conn);
        rcEnvFree(env);
    }

    // The SQLSTATE of the oldest queued record ("" when none); empties the queue.
    std::string State()
    {
        // Five SQLSTATE characters plus the terminator.
        SQLCHAR state[6] = {};
        SQLINTEGER native = 0;
        SQLCHAR text[600];
        SQLSMALLINT length = 0;
        // Takes only the oldest record; the queue is emptied next so that a later State() reports
        // only what later calls posted.
        SQLRETURN rc = rcErrPopMessage(state, &native, text, sizeof text, &length, &conn->errors);
        rcErrClearQueue(&conn->errors);
        return rc == SQL_NO_DATA ? "" : reinterpret_cast<char *>(state);
    }

    // The "<unset>" marker lets a test tell an entry that was never set apart from one set to an
    // empty value.
    std::string Value(uint32_t index) const
    {
        return conn->attrs[index].set ? conn->attrs[index].value : "<unset>";
    }

    rcEnv *env = nullptr;
    rcConn *conn = nullptr;
};

// Table layout: MaxColSupport at index 18 closes the static keywords, 19 and 20 come from the data
// module, and the empty-named closing entry at 21 brings attrCount to 22.
TEST_F(ConnStrTest, TableHasStaticKeywordsThenDataModuleEntries)
{
    EXPECT_STREQ(conn->attrs[RC_ATTR_DSN].name, "DSN");
    EXPECT_STREQ(conn->attrs[18].name, "MaxColSupport");
    // The data module's own settings, then the entry of its "no more",
    // which counts too.
    EXPECT_EQ(conn->firstDrmKeyword, 19);
    EXPECT_STREQ(conn->attrs[19].name, "LoginTimeout");
    EXPECT_STREQ(conn->attrs[20].name, "ReplyTimeout");
    EXPECT_STREQ(conn->attrs[21].name, "");
    EXPECT_EQ(conn->attrCount, 22u);
    // A second connection gets the same table.
    rcConn *other = nullptr;
    // The table is built per connection, and this checks that a second allocation rebuilds the
    // same appended entries.
    ASSERT_EQ(rcConAlloc(env, &other), 0);
    EXPECT_STREQ(other->attrs[19].name, "LoginTimeout");
    EXPECT_EQ(other->attrCount, 22u);
    rcConFree(other);
}

// The engine options are rows of the keyword table: their names, bits and
// kinds, and which of them a connection string may name (an attribute entry)
// and which a connect reads. SET statements and the connect-time reading
// walk these rows, so a row out of step would change both.
TEST_F(ConnStrTest, EngineRowsCarryTheOptionFacts)
{
    // The facts each engine row must carry, set side by side with the real table row.
    struct Row {
        const char *name;
        uint32_t bit;
        rcKeywordValue value;
        bool entry;     // a connection string may name it
        bool atConnect; // a connect reads it
    };
    // Eighteen rows: thirteen a connection string may name, and five (DebugLevel and the last
    // four) it may not.
    const Row expected[] = {
        {"QryPlan", 0x2, RC_VALUE_SWITCH, true, true},
        {"DrmSpy", 0x4, RC_VALUE_SWITCH, true, true},
        {"ValidateIndex", 0x8, RC_VALUE_SWITCH, true, true},
        {"Statistics", 0x20, RC_VALUE_SWITCH, true, true},
        {"SafeOpt", 0x40, RC_VALUE_SWITCH, true, true},
        {"TxnModel", 0x80, RC_VALUE_NUMBER, true, false},
        {"PrsSpy", 0x100, RC_VALUE_SWITCH, true, true},
        {"NoJoinOpt", 0x200, RC_VALUE_SWITCH, true, true},
        {"FiltSpy", 0x400, RC_VALUE_SWITCH, true, true},
        {"NoFiltOpt", 0x800, RC_VALUE_SWITCH, true, true},
        {"NoStackCheck", 0x1000, RC_VALUE_SWITCH, true, true},
        {"NoIndexes", 0x4000, RC_VALUE_SWITCH, true, true},
        {"MaxColSupport", 0x40000, RC_VALUE_COUNT, true, true},
        {"DebugLevel", 0x10, RC_VALUE_NUMBER, false, false},
        {"TraceExact", 0x8000, RC_VALUE_SWITCH, false, true},
        {"NoGetDataOpt", 0x80000, RC_VALUE_SWITCH, false, true},
        {"NoOptSort", 0x100000, RC_VALUE_SWITCH, false, true},
        {"NoHashOpt", 0x200000, RC_VALUE_SWITCH, false, true},
    };
    // Counts every engine row in the whole table, so a new engine row missing from the list above
    // fails here even though the loop below finds nothing wrong.
    size_t engineRows = 0;
    for (const rcKeywordDef &k : rcKeywordTable)
        engineRows += k.land == RC_LAND_ENGINE ? 1 : 0;
    EXPECT_EQ(engineRows, sizeof expected / sizeof expected[0]);
    for (const Row &r : expected) {
        const rcKeywordDef *k = rcKeywordFind(r.name, std::strlen(r.name));
        ASSERT_NE(k, nullptr) << r.name;
        EXPECT_EQ(k->land, RC_LAND_ENGINE) << r.name;
        EXPECT_EQ(k->optBit, r.bit) << r.name;
        EXPECT_EQ(k->value, r.value) << r.name;
        // A nonzero kind is what makes a row an attribute entry that a connection string may name.
        EXPECT_EQ(k->kind != 0, r.entry) << r.name;
        EXPECT_EQ(k->atConnect, r.atConnect) << r.name;
    }
    // Lookup ignores case and returns the row at the attribute's own index; it matches whole names
    // only, so "PWDX" fails, and an empty name finds nothing.
    EXPECT_EQ(rcKeywordFind("pwd", 3), &rcKeywordTable[RC_ATTR_PWD]);
    EXPECT_EQ(rcKeywordFind("PWDX", 4), nullptr);
    EXPECT_EQ(rcKeywordFind("", 0), nullptr);
}

struct ParseCase {
    const char *input;
    int16_t result;
    const char *state;    // SQLSTATE queued, "" for none
    uint32_t index;       // attribute to check
    const char *expected; // its value, "<unset>" when not set
};

// Each ParseCase runs on its own fresh connection from the ConnStrTest fixture.
class ParseTest : public ConnStrTest, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseTest, StoresWhatTheRulesSay)
{
    const ParseCase &c = GetParam();
    // Result 0 is success, 1 is success with info (01S00 for an ignored keyword), and -1 is an
    // error (08004) that leaves the checked value unset.
    EXPECT_EQ(rcConnParseConnStr(conn, c.input), c.result) << c.input;
    EXPECT_EQ(State(), c.state) << c.input;
    EXPECT_EQ(Value(c.index), c.expected) << c.input;
}

// Rules traced by these cases: a DRIVER after DSN is ignored; the first UID wins; keywords are
// trimmed and leading blanks of a value dropped, but trailing ones kept ("x "); "(" is refused in
// DBQ but kept in DSN; "=" in an unbraced value is an error; an unknown keyword gives 01S00 while
// the rest is still stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseTest,
    ::testing::Values(ParseCase{"DSN=a;DRIVER=b", 0, "", RC_ATTR_DRIVER, "<unset>"},
                      ParseCase{"DRIVER=b;DSN=a", 0, "", RC_ATTR_DSN, "<unset>"},
                      ParseCase{"DRIVER=b;DSN=a", 0, "", RC_ATTR_DRIVER, "b"},
                      ParseCase{"UID=x;UID=y", 0, "", RC_ATTR_UID, "x"},
                      ParseCase{" uid = x ; pwd=y", 0, "", RC_ATTR_UID, "x "},
                      ParseCase{" uid = x ; pwd=y", 0, "", RC_ATTR_PWD, "y"},
                      ParseCase{"DBQ=a(b", -1, "08004", RC_ATTR_DBQ, "<unset>"},
                      ParseCase{"DSN=a(b", 0, "", RC_ATTR_DSN, "a(b"},
                      ParseCase{"DSN=a=b", -1, "08004", RC_ATTR_DSN, "<unset>"},
                      ParseCase{"Foo=1;UID=u", 1, "01S00", RC_ATTR_UID, "u"},
                      // The data module's settings are keys of the table;
                      // TxnModel is one a connect does not read: said.
                      ParseCase{"replytimeout=3", 0, "", 20, "3"},
                      ParseCase{"TxnModel=2;UID=u", 1, "01S00", 11, "<unset>"},
                      ParseCase{"=x", -1, "08004", RC_ATTR_DSN, "<unset>"},
                      ParseCase{"DSN", -1, "08004", RC_ATTR_DSN, "<unset>"},
                      ParseCase{"DSN x", -1, "08004", RC_ATTR_DSN, "<unset>"},
                      // A DSN-less string as unixODBC passes it: braces in DRIVER.
                      ParseCase{"DRIVER={QX Driver};DBQ=TCP/IP:h:1", 0, "", RC_ATTR_DRIVER,
                                "{QX Driver}"},
                      ParseCase{"DRIVER={a;b};UID=u", 0, "", RC_ATTR_UID, "u"},
                      ParseCase{"DRIVER={a;b};UID=u", 0, "", RC_ATTR_DRIVER, "{a;b}"},
                      // Braced values hold any character, "}}" for "}"; unbraced
                      // ones keep the rules above; an unclosed brace is a syntax error.
                      ParseCase{"PWD={x;y}", 0, "", RC_ATTR_PWD, "x;y"},
                      ParseCase{"PWD={[]{}}(),;?*=!@};UID=u", 0, "", RC_ATTR_PWD, "[]{}(),;?*=!@"},
                      ParseCase{"PWD={[]{}}(),;?*=!@};UID=u", 0, "", RC_ATTR_UID, "u"},
                      ParseCase{"PWD={a}}}}b} ;UID=u", 0, "", RC_ATTR_PWD, "a}}b"},
                      ParseCase{"PWD={};UID=u", 0, "", RC_ATTR_UID, "u"},
                      ParseCase{"PWD=a}b", -1, "08004", RC_ATTR_PWD, "<unset>"},
                      ParseCase{"PWD={S3cret;PwTail", -1, "08004", RC_ATTR_PWD, "<unset>"},
                      ParseCase{"PWD={a}b;UID=u", -1, "08004", RC_ATTR_UID, "<unset>"},
                      ParseCase{"PWD={a}}", -1, "08004", RC_ATTR_PWD, "<unset>"}),
    [](const ::testing::TestParamInfo<ParseCase> &info) {
        // Cases are named by position, since the inputs hold characters that gtest does not allow
        // in test names.
        return "case" + std::to_string(info.index);
    });

// 512 characters is the longest value kept; one more refuses the whole string with 08004.
TEST_F(ConnStrTest, ValueOf512IsKeptAnd513Refused)
{
    std::string v512(512, 'v');
    EXPECT_EQ(rcConnParseConnStr(conn, ("UID=" + v512).c_str()), 0);
    EXPECT_EQ(Value(RC_ATTR_UID), v512);
    EXPECT_EQ(rcConnParseConnStr(conn, ("PWD=" + v512 + "w").c_str()), -1);
    EXPECT_EQ(State(), "08004");
    EXPECT_EQ(Value(RC_ATTR_PWD), "<unset>");
}

// Entries come out in table order (DSN, UID, PWD, DBQ), whatever the input order, each ended by
// ";": 6 + 6 + 6 + 15 = 33 characters.
TEST_F(ConnStrTest, CompletedStringListsSetEntriesInTableOrderAndReportsCut)
{
    ASSERT_EQ(rcConnParseConnStr(conn, "PWD=p;DBQ=TCP/IP:h:1;DSN=d;UID=u"), 0);
    char out[128];
    int64_t length = 0;
    EXPECT_EQ(rcConnBuildConnStr(conn, out, sizeof out, &length, false), 0);
    EXPECT_STREQ(out, "DSN=d;UID=u;PWD=p;DBQ=TCP/IP:h:1;");
    EXPECT_EQ(length, 33);
    char small[10];
    // Ten bytes hold nine characters plus the terminator, so the output is cut to "DSN=d;UID",
    // with return 1 and 01004.
    EXPECT_EQ(rcConnBuildConnStr(conn, small, sizeof small, &length, false), 1);
    EXPECT_STREQ(small, "DSN=d;UID");
    EXPECT_EQ(State(), "01004");
}

// Return 99 with "?" for DSN and DRIVER asks the caller for a data source; once DSN is set,
// nothing is asked for and the string is empty.
TEST_F(ConnStrTest, BrowseAsksForTheSourceUntilOneIsGiven)
{
    char out[128];
    int64_t length = 0;
    EXPECT_EQ(rcConnBuildConnStr(conn, out, sizeof out, &length, true), 99);
    EXPECT_STREQ(out, "DSN=?;DRIVER=?;");
    ASSERT_EQ(rcConnParseConnStr(conn, "DSN=d"), 0);
    EXPECT_EQ(rcConnBuildConnStr(conn, out, sizeof out, &length, true), 0);
    EXPECT_STREQ(out, "");
}

// "{p;w}}d=}" is read as p;w}d=, and the output braces it again with "}" doubled, so the completed
// string parses back to the same value.
TEST_F(ConnStrTest, CompletedStringBracesValuesThatNeedIt)
{
    ASSERT_EQ(rcConnParseConnStr(conn, "DSN=d;UID=u;PWD={p;w}}d=}"), 0);
    char out[128];
    int64_t length = 0;
    EXPECT_EQ(rcConnBuildConnStr(conn, out, sizeof out, &length, false), 0);
    EXPECT_STREQ(out, "DSN=d;UID=u;PWD={p;w}}d=};");
    // Needed before the read-back, because the first value of a keyword wins and the old PWD would
    // otherwise stay.
    rcConnClearAttributes(conn);
    ASSERT_EQ(rcConnParseConnStr(conn, out), 0) << "reads back";
    EXPECT_EQ(Value(RC_ATTR_PWD), "p;w}d=");
}

TEST_F(ConnStrTest, ClearForgetsEveryValue)
{
    ASSERT_EQ(rcConnParseConnStr(conn, "DSN=d;UID=u"), 0);
    rcConnClearAttributes(conn);
    EXPECT_EQ(Value(RC_ATTR_DSN), "<unset>");
    EXPECT_EQ(Value(RC_ATTR_UID), "<unset>");
    // After a clear, a keyword takes a new value again despite the first-value-wins rule.
    EXPECT_EQ(rcConnParseConnStr(conn, "UID=v"), 0);
    EXPECT_EQ(Value(RC_ATTR_UID), "v");
}

// Under a Turkish locale, lowercase "i" does not uppercase to "I", so case folding that follows
// the locale would fail to match keywords such as "uid".
TEST_F(ConnStrTest, KeywordsMatchWithoutRegardToCaseWhateverTheLocale)
{
    TurkishLocale turkish;
    if (!turkish.ok())
        GTEST_SKIP() << "no Turkish locale";
    EXPECT_EQ(rcConnParseConnStr(conn, "dsn=qx;uid=demo;pwd=secret;dbq=x;maxcolsupport=300"), 0)
        << State();
    EXPECT_EQ(Value(RC_ATTR_DSN), "qx");
    EXPECT_EQ(Value(RC_ATTR_UID), "demo");
    EXPECT_EQ(Value(RC_ATTR_DBQ), "x");
    char value[kRcAttrValueMax + 1];
    // Looks up an upper-case name against the entry set from a lower-case key; 1 means found, and
    // the buffer has room for the longest value plus its terminator.
    EXPECT_EQ(rcConGetKeyword(conn, "MAXCOLSUPPORT", value), 1);
    EXPECT_STREQ(value, "300");
    EXPECT_EQ(rcConnMaskSecrets("uid=a;pwd=secret"), "uid=a;pwd=****");
}

// The mask replaces a password value in full: blanks after "=", a braced value with ";" or an
// escaped "}}" inside, an empty value, or an unclosed brace up to the end. PWD is matched only as
// a keyword, never inside a value or a braced DRIVER, and a bare PWD with no "=" is left as
// written.
TEST(ConnStrMask, PasswordValuesAreMasked)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"DSN=d;PWD=secret;UID=u", "DSN=d;PWD=****;UID=u"},
        {"pwd = secret", "pwd =****"},
        {"PWD={se;cret};UID=u", "PWD=****;UID=u"},
        {"DSN=PWD;UID=pwd", "DSN=PWD;UID=pwd"},
        {"", ""},
        // The whole value however it is written, an unclosed brace to the end.
        {"PWD={S3cret;PwTail", "PWD=****"},
        {"PWD={a}};UID=x};UID=u", "PWD=****;UID=u"},
        {"UID=u; Pwd = {x;y} ;DBQ=d", "UID=u; Pwd =****;DBQ=d"},
        {"DRIVER={a;PWD=b};PWD=c", "DRIVER={a;PWD=b};PWD=****"},
        {"PWD=;UID=u", "PWD=****;UID=u"},
        {"UID=u;PWD", "UID=u;PWD"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(rcConnMaskSecrets(c.in), c.out) << c.in;
}

} // namespace
