// Joins offered to the data source: with a join capability mask the engine
// offers a query's equality joins to the test data module
// (tests/support/testdm) before planning it. A module that accepts joins
// the tables itself; the engine then reads its virtual table instead of the
// joined tables, and the rows must be those the engine's own joins give.
#include "tests/e2e_testdm_fixture.h"

#include <fstream>

namespace {

class E2eTestDmJoin : public E2eTestDm {
protected:
    // Connects with these setup lines (and the log).
    void Connect(const std::string &setup) { ConnectWith(setup); }

    // The join calls the data module took since the last look: the offers
    // and the opens of virtual tables.
    Lines Calls()
    {
        return TakeCalls([](const std::string &l) {
            return Starts(l, "DrmSetJoin") || Starts(l, "DrmOpenTable _PA_VJT");
        });
    }

    // The rows of each query on a connection with the setup lines.
    std::vector<Lines> Rows(const std::string &setup, const std::vector<std::string> &queries)
    {
        Connect(setup);
        std::vector<Lines> out;
        for (const std::string &q : queries)
            out.push_back(Query(q));
        return out;
    }
};

constexpr const char *kOrdersOfCustomers =
    "SELECT o.ID, c.Name, o.Total FROM Orders o, Customers c WHERE o.CustomerID = c.ID AND "
    "o.ID < 1040 ORDER BY o.ID";

} // namespace

TEST_F(E2eTestDmJoin, AcceptedInnerJoinsGiveTheEnginesRows)
{
    const std::vector<std::string> queries = {
        kOrdersOfCustomers,
        // Four tables in one virtual table, the condition order not the FROM order.
        "SELECT l.OrderID, l.Line, p.Name, c.City FROM OrderLines l, Orders o, Products p, "
        "Customers c WHERE l.OrderID = o.ID AND l.ProductID = p.ID AND o.CustomerID = c.ID AND "
        "o.ID < 1012 ORDER BY 1, 2",
        // Grouped, with the equality written the other way round.
        "SELECT c.Country, COUNT(*), SUM(o.Total) FROM Orders o, Customers c WHERE c.ID = "
        "o.CustomerID GROUP BY c.Country ORDER BY 1",
        // A third table outside the join.
        "SELECT COUNT(*) FROM Orders o, Customers c, Products p WHERE o.CustomerID = c.ID AND "
        "c.ID < 3 AND p.ID < 4",
    };
    const std::vector<Lines> engine = Rows("", queries);
    EXPECT_EQ(Calls(), Lines{}); // no mask: nothing offered
    for (size_t i = 0; i < queries.size(); ++i)
        ASSERT_FALSE(engine[i].empty() || engine[i][0].rfind("ERROR", 0) == 0)
            << queries[i] << ": " << ::testing::PrintToString(engine[i]);

    const std::vector<Lines> pushed = Rows("info 119 1\njoin accept\n", queries);
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(pushed[i], engine[i]) << queries[i];
    Lines calls = Calls();
    // Each query was offered and read its virtual table.
    ASSERT_EQ(calls.size(), 2 * queries.size()) << ::testing::PrintToString(calls);
    for (size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(calls[2 * i].rfind("DrmSetJoin", 0), 0u) << calls[2 * i];
        EXPECT_EQ(calls[2 * i + 1].rfind("DrmOpenTable _PA_VJT", 0), 0u) << calls[2 * i + 1];
    }
    // The arrays of the first offer: one condition, its columns
    // Orders.CustomerID (column 2, table entry 1) and Customers.ID (column
    // 1, table entry 3), the first followed by the second.
    EXPECT_EQ(calls[0].substr(0, calls[0].find(" tables=")),
              "DrmSetJoin conditions=1 columns=2,1,0,0,1,1,3,0,0,0");
    // The second: three conditions of two column entries each.
    EXPECT_EQ(calls[2].rfind("DrmSetJoin conditions=1,11,21 ", 0), 0u) << calls[2];
}

TEST_F(E2eTestDmJoin, WhatIsNeverOfferedAndADeclinedOffer)
{
    const struct {
        const char *sql;
        bool offered;
    } cases[] = {
        {"SELECT COUNT(*) FROM Orders o, Customers c WHERE (o.CustomerID = c.ID OR c.ID = 1) "
         "AND o.ID < 1005",
         false},
        {"SELECT COUNT(*) FROM Orders o, Customers c WHERE o.CustomerID > c.ID AND o.ID < 1005",
         false},
        {"SELECT COUNT(*) FROM Orders o, Customers c WHERE o.CustomerID = c.ID AND o.ID IN "
         "(SELECT OrderID FROM OrderLines)",
         false},
        {"SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON c.ID = o.CustomerID "
         "WHERE c.ID < 5",
         false}, // mask bit 2 not set
        {kOrdersOfCustomers, true},
    };
    std::vector<std::string> queries;
    for (const auto &c : cases)
        queries.push_back(c.sql);
    const std::vector<Lines> engine = Rows("", queries);
    Calls();
    // Declined: the offer is made, nothing else changes.
    Connect("info 119 1\n");
    for (size_t i = 0; i < queries.size(); ++i) {
        EXPECT_EQ(Query(queries[i]), engine[i]) << queries[i];
        Lines calls = Calls();
        EXPECT_EQ(calls.size(), cases[i].offered ? 1u : 0u) << queries[i];
    }
}

TEST_F(E2eTestDmJoin, AcceptedLeftOuterJoins)
{
    const std::vector<std::string> queries = {
        // Customers without orders keep a row with NULL.
        "SELECT c.ID, o.ID FROM Customers c LEFT OUTER JOIN Orders o ON c.ID = o.CustomerID "
        "WHERE c.ID < 30 ORDER BY 1, 2",
        "SELECT c.Country, COUNT(o.ID) FROM Customers c LEFT OUTER JOIN Orders o ON "
        "o.CustomerID = c.ID GROUP BY c.Country ORDER BY 1",
    };
    const std::vector<Lines> engine = Rows("", queries);
    ASSERT_NE(
        std::find_if(engine[0].begin(), engine[0].end(),
                     [](const std::string &r) { return r.find("NULL") != std::string::npos; }),
        engine[0].end())
        << "the fixture must have a customer without orders";
    const std::vector<Lines> pushed = Rows("info 119 3\njoin accept\n", queries);
    for (size_t i = 0; i < queries.size(); ++i)
        EXPECT_EQ(pushed[i], engine[i]) << queries[i];
    Lines calls = Calls();
    ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(calls);
    // The left column of the ON equality is flagged.
    EXPECT_EQ(calls[0].substr(0, calls[0].find(" tables=")),
              "DrmSetJoin conditions=1 columns=1,1,1,0,1,2,3,0,0,0");
    EXPECT_EQ(calls[1].rfind("DrmOpenTable _PA_VJT", 0), 0u) << calls[1];
}
