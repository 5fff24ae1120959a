// Vendor predicates read from a data module's catalog at connect: the test
// data module (tests/support/testdm/testdm_preds.h) describes them and runs
// them. Queries call them by name ({pred NAME, ...}); the engine finds the
// name in the connection's list where the predicate's naming row stands,
// hands the arguments down (a bare column as its column, anything else as
// its value) and keeps the rows the data module answers TRUE for.
#include "tests/e2e_testdm_fixture.h"

#include <algorithm>

namespace {

// "isin" (7): named by its first row, three whole-number parameters.
// "samecity" (9): a text parameter, the naming row, a text parameter.
const char *const kCatalog = "predicate 7 16 0 isin\n"
                             "predicate 7 1 4\n"
                             "predicate 7 1 4\n"
                             "predicate 7 1 4\n"
                             "predicate 9 1 10\n"
                             "predicate 9 16 0 samecity\n"
                             "predicate 9 1 10\n";

class E2eTestDmPreds : public E2eTestDm {
protected:
    // The predicate calls the data module took since the last look, each
    // once, in the order first taken.
    Lines Calls()
    {
        Lines calls =
            TakeCalls([](const std::string &l) { return Starts(l, "DrmExecExtPredicate"); });
        Lines once;
        for (const std::string &c : calls)
            if (std::find(once.begin(), once.end(), c) == once.end())
                once.push_back(c);
        return once;
    }

    // The first diagnostic of a statement that failed to prepare.
    std::string Refusal(const std::string &sql)
    {
        EXPECT_EQ(SQLPrepare(stmt, Text(sql.c_str()), SQL_NTS), SQL_ERROR) << sql;
        return Diag();
    }
};

} // namespace

TEST_F(E2eTestDmPreds, PredicatesOfTheCatalogFilterByTheDataModulesAnswers)
{
    const struct {
        const char *where, *same; // the predicate, and a condition keeping the same rows
        Lines calls;              // the distinct calls it makes
    } cases[] = {
        // A bare column goes as its column (ID is column 1), a literal as
        // its value in its parameter's type.
        {"{pred isin, ID, 3, 5}", "ID IN (3, 5)", {"DrmExecExtPredicate 7 col 1;lit 4 3;lit 4 5"}},
        // The name at the second item: the predicate whose naming row is
        // second.
        {"{pred City, samecity, 'Oslo'}",
         "City = 'Oslo'",
         {"DrmExecExtPredicate 9 col 3;lit 10 Oslo"}},
        // Any other argument goes as its value, row by row.
        {"ID < 4 AND {pred isin, ID + 1, 3, 4}",
         "ID IN (2, 3)",
         {"DrmExecExtPredicate 7 lit 4 2;lit 4 3;lit 4 4",
          "DrmExecExtPredicate 7 lit 4 3;lit 4 3;lit 4 4",
          "DrmExecExtPredicate 7 lit 4 4;lit 4 3;lit 4 4"}},
        // A NULL Notes makes the answer UNKNOWN: the row is kept neither
        // by the predicate nor by its negation.
        {"{pred Notes, samecity, Notes}",
         "Notes IS NOT NULL",
         {"DrmExecExtPredicate 9 col 8;col 8"}},
        {"NOT {pred Notes, samecity, Notes}", "ID < 0", {"DrmExecExtPredicate 9 col 8;col 8"}},
    };
    ConnectWith(kCatalog);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.where);
        const std::string select = "SELECT ID, Name FROM Customers WHERE ";
        Lines rows = Query(select + c.where + " ORDER BY 1");
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(rows, Query(select + c.same + " ORDER BY 1"));
    }
    // More arguments than the predicate has parameters.
    EXPECT_EQ(Query("SELECT ID FROM Customers WHERE {pred isin, ID, 3, 5, 7}"),
              Lines{"ERROR S1000 [Zorvi][Zorvi ODBC Driver]Invalid or missing argument."});
    EXPECT_EQ(Calls(), Lines{});
}

// The lookup is by the exact name at the item where the predicate's naming
// row stands; a name the catalog does not have is refused at preparation.
TEST_F(E2eTestDmPreds, LookupsFindTheExactNameWhereItsRowStands)
{
    ConnectWith(kCatalog);
    // The message names the last bare column name tried.
    const char *const refused[][2] = {
        {"{pred ISIN, ID, 3}", "ID"},                  // another letter case
        {"{pred ID, isin, 3}", "isin"},                // isin is named by its first row
        {"{pred samecity, City, 'Oslo'}", "City"},     // samecity by its second
        {"{pred 'Oslo', City, samecity}", "samecity"}, // and not by its third
        {"{pred near, 3}", "near"},
    };
    for (const auto &r : refused) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(Refusal(std::string("SELECT ID FROM Customers WHERE ") + r[0]),
                  std::string("S1000 [Zorvi][Zorvi ODBC Driver]Invalid extended predicate: ") +
                      r[1] + ".");
    }
    EXPECT_EQ(Calls(), Lines{});
}

// A data module without a catalog (the server's answers that it has none),
// and a catalog whose predicate has no naming row, which fails the whole
// load: no predicate is known.
TEST_F(E2eTestDmPreds, CatalogsThatGiveNoPredicates)
{
    for (const char *setup : {"", "predicate 5 1 4\npredicate 7 16 0 isin\npredicate 7 1 4\n"}) {
        SCOPED_TRACE(setup);
        ConnectWith(setup);
        EXPECT_EQ(Refusal("SELECT ID FROM Customers WHERE {pred isin, 3, 5}"),
                  "S1000 [Zorvi][Zorvi ODBC Driver]Invalid extended predicate: isin.");
    }
    EXPECT_EQ(Calls(), Lines{});
}
