// Table and index definitions (CREATE TABLE, CREATE INDEX, DROP INDEX, DROP
// TABLE) on a data source whose command mask allows them: the test data
// module (tests/support/testdm) takes them beside the demo database's tables
// and writes each definition call to its log, which the tests read.
#include "tests/e2e_testdm_fixture.h"

#include <fstream>

namespace {

constexpr int kAccess = 101; // the SQL command mask
constexpr unsigned kEveryCommand = 0x7F;

class E2eTestDmDefine : public E2eTestDm {
protected:
    void Connect(const std::string &setup) { ConnectWith(setup); }
    void ConnectAllowing(const std::string &more = "")
    {
        Connect("info " + std::to_string(kAccess) + " " + std::to_string(kEveryCommand) + "\n" +
                more);
    }

    // The definition calls the data module took since the last look.
    Lines Calls()
    {
        return TakeCalls(
            [](const std::string &l) { return Starts(l, "DrmCreate") || Starts(l, "DrmDelete"); });
    }

    // "OK", or the SQLSTATE and text (after the last ']') of the first
    // diagnostic with its native code.
    std::string Run(const char *sql)
    {
        SQLRETURN rc = SQLExecDirect(stmt, Text(sql), SQL_NTS);
        if (SQL_SUCCEEDED(rc))
            return "OK";
        SQLCHAR state[6] = {};
        SQLCHAR message[1024] = {};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLError(h->env, h->dbc, stmt, state, &native, message, sizeof message, &length);
        std::string text = reinterpret_cast<char *>(message);
        return std::string(reinterpret_cast<char *>(state)) + " " + std::to_string(native) + " " +
               text.substr(text.rfind(']') + 1);
    }

    // Every diagnostic record's text (after the last ']').
    Lines Texts()
    {
        Lines out;
        SQLCHAR state[6], message[1024];
        SQLINTEGER native;
        SQLSMALLINT length;
        while (SQL_SUCCEEDED(
            SQLError(h->env, h->dbc, stmt, state, &native, message, sizeof message, &length))) {
            std::string text = reinterpret_cast<char *>(message);
            out.push_back(text.substr(text.rfind(']') + 1));
        }
        return out;
    }
};

} // namespace

TEST_F(E2eTestDmDefine, CreateTableMakesItsColumnsAndKeys)
{
    ConnectAllowing();
    ASSERT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT NOT NULL, Label STRING, "
                  "PRIMARY KEY (PartNo), UNIQUE (Label, PartNo))"),
              "OK");
    // The name folded to upper case as the source folds names; the columns
    // in order, typed from the type catalog, nullable ones with flag 4; the
    // keys after them.
    EXPECT_EQ(Calls(),
              (Lines{"DrmCreateTable PARTS",
                     "DrmCreateColumn PARTS PartNo size=20 type=4 length=4 precision=0 scale=0 "
                     "attributes=0 flags=0",
                     "DrmCreateColumn PARTS Label size=20 type=10 length=256 precision=0 scale=0 "
                     "attributes=4 flags=0",
                     "DrmCreateIndex PARTS PK_PARTS kind=0 keys=+PartNo length=9 20",
                     "DrmCreateIndex PARTS UQ_PARTS_1 kind=2 keys=+Label,+PartNo length=16 20"}));
}

TEST_F(E2eTestDmDefine, CreateTableRefusedAtPreparation)
{
    ConnectAllowing();
    const struct {
        const char *sql;
        std::string answer;
    } cases[] = {
        {"CREATE TABLE Orders (A LONGINT)", "S0001 0 Table or view already exists."},
        {"CREATE TABLE T (A MONEYBAGS)", "S1000 0 Invalid column type: MONEYBAGS."},
        {"CREATE TABLE T (A STRING(20))", "S1000 0 Length parameter not supported: A."},
        {"CREATE TABLE T (A LONGINT UNIQUE)", "S1000 0 Column A does not support column "
                                              "constraint."},
    };
    for (const auto &c : cases) {
        SQLRETURN rc = SQLPrepare(stmt, Text(c.sql), SQL_NTS);
        EXPECT_EQ(rc, SQL_ERROR) << c.sql;
        EXPECT_EQ(Run(c.sql), c.answer) << c.sql;
    }
    EXPECT_EQ(Calls(), Lines{}); // nothing reached the data module
}

TEST_F(E2eTestDmDefine, CreateTableFailuresUndoTheTable)
{
    ConnectAllowing("refuse DrmCreateColumn -1026\n");
    // The code's message with the column's text; the table deleted again.
    EXPECT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT, Label STRING)"),
              "S1000 -1026 Failed to add column: PartNo. Record size limit exceeded.");
    Lines calls = Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls.back(), "DrmDeleteTable PARTS");
    Disconnect();
    ConnectAllowing("refuse DrmCreateTable -1001\n");
    // The code's message, then "unable to create".
    EXPECT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT)"), "S1000 -1001 API not supported");
    Lines texts = Texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Unable to create table PARTS.");
    EXPECT_EQ(Calls(), Lines{"DrmCreateTable PARTS"});
}

TEST_F(E2eTestDmDefine, CreateAndDropIndex)
{
    ConnectAllowing();
    EXPECT_EQ(Run("CREATE UNIQUE INDEX ByName ON Customers (Name DESC, City)"), "OK");
    EXPECT_EQ(Run("CREATE INDEX ByPlace ON Customers (Country, City, Name)"), "OK");
    // The key text: a direction and a name per column; unique indexes kind 2,
    // others the number of their columns.
    EXPECT_EQ(Calls(),
              (Lines{"DrmCreateIndex CUSTOMERS ByName kind=2 keys=-Name,+City length=13 20",
                     "DrmCreateIndex CUSTOMERS ByPlace kind=3 keys=+Country,+City,+Name "
                     "length=22 20"}));
    EXPECT_EQ(Run("CREATE INDEX X ON Customers (Nope)"), "S1000 0 Index column not found: Nope.");
    EXPECT_EQ(Run("DROP INDEX Customers.Nope"), "S0012 0 Invalid index name; index not found.");
    EXPECT_EQ(Calls(), Lines{});
    EXPECT_EQ(Run("DROP INDEX Customers.Name"), "OK");
    EXPECT_EQ(Calls(), Lines{"DrmDeleteIndex CUSTOMERS Name"});
    Disconnect();
    ConnectAllowing("refuse DrmCreateIndex -1001\n");
    EXPECT_EQ(Run("CREATE INDEX X ON Customers (City)"),
              "S1000 -1001 Database not able to create this kind of index.");
}

TEST_F(E2eTestDmDefine, DropTable)
{
    ConnectAllowing();
    EXPECT_EQ(Run("DROP TABLE Orders"), "OK");
    EXPECT_EQ(Calls(), Lines{"DrmDeleteTable ORDERS"});
    EXPECT_EQ(Run("DROP TABLE Nowhere"), "S0002 -1305 No such table or object.");
    EXPECT_EQ(Calls(), Lines{});
}

TEST_F(E2eTestDmDefine, TheServersMaskStillRefusesDefinitions)
{
    Connect(""); // the command mask the server's module answers
    EXPECT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT)"),
              "37000 0 Unsupported SQL command in statement.");
    EXPECT_EQ(Run("CREATE INDEX X ON Customers (City)"),
              "37000 0 Create index statement not supported.");
    EXPECT_EQ(Run("DROP INDEX Customers.Name"), "37000 0 Drop index statement not supported.");
    EXPECT_EQ(Calls(), Lines{});
}

TEST_F(E2eTestDmDefine, DefinitionsMeetTheTransactionModel)
{
    // Transactions for data changes only: a definition inside a transaction
    // is refused before it reaches the data module; after the commit it runs.
    // The model is the process's: the first connection chose it from its
    // data source, which need not have been this one, so it is set here.
    ConnectAllowing("info 115 1\n");
    ASSERT_EQ(Run("SET TxnModel 1"), "OK");
    ASSERT_EQ(SQLSetConnectOption(h->dbc, SQL_AUTOCOMMIT, SQL_AUTOCOMMIT_OFF), SQL_SUCCESS);
    EXPECT_EQ(Run("UPDATE Customers SET City = City WHERE ID = 1"), "OK");
    EXPECT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT)"),
              "S1000 0 DDL statement encountered in transaction.");
    EXPECT_EQ(Calls(), Lines{});
    ASSERT_EQ(SQLTransact(h->env, h->dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(Run("CREATE TABLE Parts (PartNo LONGINT)"), "OK");
    EXPECT_EQ(Calls().front(), "DrmCreateTable PARTS");
}
