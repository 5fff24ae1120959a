// GROUP BY and DISTINCT of a text field (LONGVARCHAR) through the unixODBC
// Driver Manager against qxserver (tests/sql/fixtures/longgroups.json), seen
// in the server's request log: the rows are read once, in windows, and the
// groups come back from the driver's own table, with no request for each
// group or row (a bookmark's named selection and windows to read the long
// value again), whichever road the grouping takes.
#include "tests/e2e_fixture.h"
#include "tests/server_log.h"

#include <string>
#include <vector>

namespace {

class E2eLongGroups : public E2eConnected {
protected:
    void SetUp() override
    {
        fixture = QX_LONGGROUPS_FIXTURE;
        E2eFixture::SetUp();
    }
    // A connection whose data source holds the engine options given.
    void Connect(const std::string &options)
    {
        Disconnect();
        WriteDsn(options);
        ConnectDemo();
    }
    // The query's rows and the count of requests it sent.
    std::vector<std::string> Run(const std::string &sql, size_t *requests)
    {
        QxLogRequestsSince(ReadFile("server.log"), &seen, "");
        std::vector<std::string> rows = Query(sql);
        *requests = QxLogRequestsSince(ReadFile("server.log"), &seen, "code=").size();
        return rows;
    }

    size_t seen = 0;
};

// Rows 1-240 hold 120 texts, each in two rows 120 records apart.
const char *const kQueries[] = {
    "SELECT T, COUNT(*) FROM Notes WHERE Id <= 240 GROUP BY T",
    "SELECT DISTINCT T FROM Notes WHERE Id <= 240",
    "SELECT Grp, T, MAX(Id) FROM Notes WHERE Id <= 240 GROUP BY Grp, T ORDER BY 3",
    "SELECT DISTINCT T, Grp FROM Notes WHERE Id <= 240 ORDER BY T DESC",
};

TEST_F(E2eLongGroups, GroupsOfTextsCostNoRequestPerGroup)
{
    const char *const modes[] = {"", "NoHashOpt=1\n",
                                 "NoIndexes=1\nNoFiltOpt=1\nNoJoinOpt=1\nNoOptSort=1\n"};
    for (const char *mode : modes) {
        Connect(mode);
        for (const char *sql : kQueries) {
            size_t requests = 0;
            std::vector<std::string> rows = Run(sql, &requests);
            ASSERT_EQ(rows.size(), 120u) << mode << sql << " " << (rows.empty() ? "" : rows[0]);
            // The selection, its count and the windows of 240 records: a
            // handful, where a request per group came to hundreds.
            EXPECT_LE(requests, 12u) << mode << sql;
        }
    }
    // The groups themselves: each text once, with both of its rows.
    size_t requests = 0;
    std::vector<std::string> rows =
        Run("SELECT T, COUNT(*), MIN(Id) FROM Notes WHERE Id <= 240 GROUP BY T ORDER BY T",
            &requests);
    ASSERT_EQ(rows.size(), 120u);
    EXPECT_EQ(rows[0], "note000|2|1");
    EXPECT_EQ(rows[119], "note119|2|120");
}

} // namespace
