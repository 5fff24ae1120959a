// Database operations as the server requests use them: searches, sorts,
// selections after changes, named selections, sets, transactions, locks
// and semaphores, seen from one or two connections.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <set>
#include <numeric>

#include <string>
#include <vector>

#include "qxserver/db/db_fixture.h"
#include "qxserver/db/db_text.h"

namespace qxdb {
namespace {

// Table 1 "People": 1 ID longint unique, 2 Name alpha 20, 3 City alpha 20
// indexed, 4 Age integer indexed, 5 Born date, 6 Score real. Record numbers 0-5.
const char *kPeople = R"({
  "users": [ {"name": "demo", "password": "demo"} ],
  "tables": [
    { "name": "People",
      "fields": [
        {"name": "ID", "type": "longint", "indexed": true, "unique": true},
        {"name": "Name", "type": "alpha", "length": 20, "mandatory": true},
        {"name": "City", "type": "alpha", "length": 20, "indexed": true},
        {"name": "Age", "type": "integer", "indexed": true},
        {"name": "Born", "type": "date"},
        {"name": "Score", "type": "real"} ],
      "records": [
        {"ID": 10, "Name": "ann",   "City": "Paris",  "Age": 30, "Born": "1990-05-01", "Score": 1.5},
        {"ID": 11, "Name": "Bob",   "City": "paris ", "Age": 25, "Born": "1995-01-01", "Score": 2.5},
        {"ID": 12, "Name": "Cleo",  "City": "Lyon",   "Age": 30, "Score": 3.5},
        {"ID": 13, "Name": "dan",   "City": "Lyon",   "Age": 40, "Born": "1980-12-31", "Score": 0.5},
        {"ID": 14, "Name": "Émile", "City": "Berlin", "Age": 25, "Born": "1995-01-01", "Score": 2.5},
        {"ID": 15, "Name": "Fay",   "City": "Paris",  "Age": 50, "Born": "1970-07-07", "Score": 4.0} ] },
    { "name": "Other", "fields": [ {"name": "X", "type": "longint"} ], "records": [ {"X": 1} ] } ]
})";

class DbOps : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string err;
        ASSERT_TRUE(QxdbLoadFixtureText(kPeople, db, err)) << err;
        a = db.Connect("demo");
        b = db.Connect("demo");
    }

    // Record numbers of the current selection of table 1.
    static std::vector<int32_t> Selection(Connection &c, int16_t table = 1)
    {
        std::vector<Value> vals;
        int32_t rows = 0;
        EXPECT_EQ(c.SelectionToArray(table, {{table, 0}}, 0, 1000, vals, rows), kOk);
        std::vector<int32_t> out;
        for (const Value &v : vals)
            out.push_back(v.num);
        return out;
    }

    static Value Field(Connection &c, int field, int16_t expected = kOk)
    {
        std::vector<Value> vals;
        EXPECT_EQ(c.GetFields(1, {{1, static_cast<int16_t>(field)}}, vals), expected);
        return vals.empty() ? Value() : vals[0];
    }

    static SearchLine Line(int field, uint8_t op, Value v, uint8_t conj = kConjFirst)
    {
        SearchLine l;
        l.field = static_cast<int16_t>(field);
        l.op = op;
        l.conj = conj;
        l.value = std::move(v);
        return l;
    }

    Database db;
    std::unique_ptr<Connection> a, b;
};

TEST_F(DbOps, SearchLinesReadLeftToRight)
{
    struct Case {
        const char *what;
        std::vector<SearchLine> lines;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {"one line, text folded and trailing blanks ignored",
         {Line(3, kOpEq, Value::Alpha("PARIS"))},
         {0, 1, 5}},
        {"number against a real value", {Line(4, kOpGe, Value::Real(30.0))}, {0, 2, 3, 5}},
        {"a OR b AND c is (a OR b) AND c",
         {Line(3, kOpEq, Value::Alpha("Lyon")), Line(3, kOpEq, Value::Alpha("Berlin"), kConjOr),
          Line(4, kOpEq, Value::Int(25), kConjAnd)},
         {4}},
        {"a AND b OR c is (a AND b) OR c",
         {Line(3, kOpEq, Value::Alpha("Lyon")), Line(4, kOpEq, Value::Int(40), kConjAnd),
          Line(3, kOpEq, Value::Alpha("Berlin"), kConjOr)},
         {3, 4}},
        {"AND NOT",
         {Line(3, kOpEq, Value::Alpha("paris")), Line(4, kOpLt, Value::Long(30), kConjAndNot)},
         {0, 5}},
        {"negated first line", {Line(3, kOpEq, Value::Alpha("paris"), kConjAndNot)}, {2, 3, 4}},
        {"a AND NOT a is empty",
         {Line(3, kOpEq, Value::Alpha("paris")),
          Line(3, kOpEq, Value::Alpha("paris"), kConjAndNot)},
         {}},
        {"(a OR b) AND NOT c",
         {Line(3, kOpEq, Value::Alpha("Lyon")), Line(3, kOpEq, Value::Alpha("Berlin"), kConjOr),
          Line(4, kOpEq, Value::Int(25), kConjAndNot)},
         {2, 3}},
        {"dates, empty date below all", {Line(5, kOpLt, Value::Date(1990, 5, 1))}, {2, 3, 5}},
        {"not equal", {Line(1, kOpNe, Value::Long(12))}, {0, 1, 3, 4, 5}},
        {"accented fold", {Line(2, kOpEq, Value::Alpha(std::string("\x83MILE", 5)))}, {4}},
        {"nothing found", {Line(6, kOpGt, Value::Real(100))}, {}},
    };
    for (const Case &c : cases) {
        SearchRequest req;
        req.table = 1;
        req.lines = c.lines;
        int32_t found = -1;
        ASSERT_EQ(a->Search(req, found), kOk) << c.what;
        EXPECT_EQ(found, static_cast<int32_t>(c.expected.size())) << c.what;
        EXPECT_EQ(Selection(*a), c.expected) << c.what;
    }
}

TEST_F(DbOps, EqualityOnAUniqueFieldFollowsCommittedChanges)
{
    // Answered by the field's index: the same records a walk finds, through
    // changes, deletions and a transaction of another connection.
    auto find = [&](Connection &c, Value v) {
        SearchRequest req;
        req.table = 1;
        req.lines = {Line(1, kOpEq, std::move(v))};
        int32_t found = -1;
        EXPECT_EQ(c.Search(req, found), kOk);
        std::vector<int32_t> rows = Selection(c);
        EXPECT_EQ(found, static_cast<int32_t>(rows.size()));
        return rows;
    };
    using Rows = std::vector<int32_t>;
    EXPECT_EQ(find(*a, Value::Long(12)), (Rows{2}));
    EXPECT_EQ(find(*a, Value::Real(13.0)), (Rows{3}));
    EXPECT_EQ(find(*a, Value::Long(99)), (Rows{}));
    EXPECT_EQ(find(*a, Value::Long(0)), (Rows{}));
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{1, Value::Long(99)}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 1), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(find(*b, Value::Long(99)), (Rows{0}));
    EXPECT_EQ(find(*b, Value::Long(10)), (Rows{}));
    EXPECT_EQ(find(*b, Value::Long(11)), (Rows{}));
    // A record of an open transaction: seen by its own connection only.
    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(a->NewRecord({1, {{1, Value::Long(30)}, {2, Value::Alpha("New")}}}), kOk);
    EXPECT_EQ(find(*a, Value::Long(30)), (Rows{6}));
    EXPECT_EQ(find(*b, Value::Long(30)), (Rows{}));
    ASSERT_EQ(a->Commit(), kOk);
    EXPECT_EQ(find(*b, Value::Long(30)), (Rows{6}));
}

TEST_F(DbOps, EqualityOnAnIndexedFieldFindsWhatAWalkFinds)
{
    // One equality line is answered by the field's index; a second line that
    // every record passes makes the search walk the table. Both must agree,
    // also for texts equal under the collation (case, trailing blanks) and
    // after changes.
    auto find = [&](int field, const Value &v, bool walk) {
        SearchRequest req;
        req.table = 1;
        req.lines = {Line(field, kOpEq, v)};
        if (walk)
            req.lines.push_back(Line(1, kOpGe, Value::Long(-1000000)));
        int32_t found = -1;
        EXPECT_EQ(a->Search(req, found), kOk);
        return Selection(*a);
    };
    auto check = [&](const char *what) {
        SCOPED_TRACE(what);
        for (const char *city : {"Paris", "paris", "PARIS ", "Lyon", "Nowhere", ""})
            EXPECT_EQ(find(3, Value::Alpha(city), false), find(3, Value::Alpha(city), true))
                << city;
        for (int32_t age : {25, 30, 40, 99})
            EXPECT_EQ(find(4, Value::Int(age), false), find(4, Value::Int(age), true)) << age;
    };
    check("as loaded");
    EXPECT_EQ(find(4, Value::Int(25), false), (std::vector<int32_t>{1, 4}));
    ASSERT_EQ(a->GotoRecord(1, 2), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{3, Value::Alpha("Paris")}, {4, Value::Int(25)}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    check("after a change and a deletion");
    EXPECT_EQ(find(4, Value::Int(25), false), (std::vector<int32_t>{1, 2, 4}));
}

TEST_F(DbOps, RangesOnAnIndexedFieldFindWhatAWalkFinds)
{
    // Comparisons joined by AND on one indexed field are answered from the
    // field's index; a line on another field that every record passes makes
    // the search walk. Both must agree (record-number order included), for
    // numbers of either type, texts under the collation, and after changes.
    using Lines = std::vector<SearchLine>;
    auto find = [&](Lines lines, bool walk) {
        SearchRequest req;
        req.table = 1;
        req.lines = std::move(lines);
        if (walk)
            req.lines.push_back(Line(2, kOpNe, Value::Alpha("\x01never"), kConjAnd));
        int32_t found = -1;
        EXPECT_EQ(a->Search(req, found), kOk);
        std::vector<int32_t> rows = Selection(*a);
        EXPECT_EQ(found, static_cast<int32_t>(rows.size()));
        return rows;
    };
    const Lines cases[] = {
        {Line(4, kOpGe, Value::Int(25))},
        {Line(4, kOpGt, Value::Int(25))},
        {Line(4, kOpLt, Value::Int(40))},
        {Line(4, kOpLe, Value::Int(30)), Line(4, kOpGe, Value::Int(25), kConjAnd)},
        {Line(4, kOpGe, Value::Int(30)), Line(4, kOpLe, Value::Int(30), kConjAnd)},
        {Line(4, kOpGe, Value::Int(25)), Line(4, kOpGe, Value::Long(30), kConjAnd),
         Line(4, kOpLt, Value::Int(50), kConjAnd)},
        {Line(4, kOpEq, Value::Int(30)), Line(4, kOpGe, Value::Int(20), kConjAnd)},
        {Line(4, kOpGe, Value::Real(29.5)), Line(4, kOpLt, Value::Real(40.0), kConjAnd)},
        {Line(4, kOpGt, Value::Int(50))},
        {Line(4, kOpLe, Value::Int(24))},
        {Line(4, kOpGt, Value::Int(40)), Line(4, kOpLt, Value::Int(30), kConjAnd)},
        // Bounds of one value, where the strict one must win either way.
        {Line(4, kOpGe, Value::Int(30)), Line(4, kOpGt, Value::Int(30), kConjAnd)},
        {Line(4, kOpLe, Value::Int(30)), Line(4, kOpLt, Value::Int(30), kConjAnd)},
        {Line(4, kOpLt, Value::Int(30)), Line(4, kOpLe, Value::Int(30), kConjAnd)},
        {Line(4, kOpEq, Value::Int(30)), Line(4, kOpGt, Value::Real(30.0), kConjAnd)},
        {Line(4, kOpGe, Value::Int(25)), Line(4, kOpLe, Value::Int(25), kConjAnd)},
        {Line(1, kOpGe, Value::Long(12)), Line(1, kOpLe, Value::Long(14), kConjAnd)},
        {Line(3, kOpGe, Value::Alpha("paris"))},
        {Line(3, kOpLt, Value::Alpha("M"))},
        {Line(3, kOpGe, Value::Alpha("LYON ")), Line(3, kOpLe, Value::Alpha("PARIS"), kConjAnd)},
        {Line(3, kOpGt, Value::Alpha(""))},
    };
    auto check = [&](const char *what) {
        SCOPED_TRACE(what);
        for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
            EXPECT_EQ(find(cases[i], false), find(cases[i], true)) << "case " << i;
    };
    check("as loaded");
    EXPECT_EQ(
        find({Line(4, kOpGe, Value::Int(30)), Line(4, kOpLt, Value::Int(50), kConjAnd)}, false),
        (std::vector<int32_t>{0, 2, 3}));
    ASSERT_EQ(a->GotoRecord(1, 2), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{3, Value::Alpha("Paris")}, {4, Value::Int(25)}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    ASSERT_EQ(
        a->NewRecord({1, {{1, Value::Long(9)}, {2, Value::Alpha("Gil")}, {4, Value::Int(27)}}}),
        kOk);
    check("after a change, a deletion and a new record");
    EXPECT_EQ(
        find({Line(4, kOpGe, Value::Int(25)), Line(4, kOpLe, Value::Int(27), kConjAnd)}, false),
        (std::vector<int32_t>{1, 2, 4, 6}));
}

TEST_F(DbOps, SearchRefusalsLeaveTheSelection)
{
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    struct Case {
        SearchRequest req;
        int16_t status;
    };
    auto req = [](int table, SearchLine l) {
        SearchRequest r;
        r.table = static_cast<int16_t>(table);
        r.lines.push_back(std::move(l));
        return r;
    };
    SearchLine otherTable = Line(1, kOpEq, Value::Long(1));
    otherTable.table = 2;
    const Case cases[] = {
        {req(1, Line(2, kOpEq, Value::Long(1))), kStatusBadValueType},
        {req(1, Line(4, kOpEq, Value::Alpha("1"))), kStatusBadValueType},
        {req(1, Line(5, kOpEq, Value::Long(1))), kStatusBadValueType},
        {req(1, Line(9, kOpEq, Value::Long(1))), kStatusBadField},
        {req(1, Line(0, kOpEq, Value::Long(1))), kStatusBadField},
        {req(3, Line(1, kOpEq, Value::Long(1))), kStatusBadTable},
        {req(1, otherTable), kStatusBadTable},
        {req(1, Line(1, 7, Value::Long(1))), kStatusBadRequest},
        {req(1, Line(1, kOpEq, Value::Long(1), 4)), kStatusBadRequest},
        {SearchRequest{1, {}}, kStatusBadRequest},
    };
    for (const Case &c : cases) {
        int32_t found = 99;
        EXPECT_EQ(a->Search(c.req, found), c.status);
        EXPECT_EQ(found, 0);
        EXPECT_EQ(Selection(*a).size(), 6u);
    }
}

TEST_F(DbOps, SearchInSelectionNarrowsAndKeepsOrder)
{
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->Sort({1, {{1, 0, false}}}), kOk); // ID descending
    int32_t found = 0;
    ASSERT_EQ(a->SearchInSelection({1, {Line(4, kOpLe, Value::Int(30))}}, found), kOk);
    EXPECT_EQ(found, 4);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{4, 2, 1, 0}));
}

TEST_F(DbOps, SortsAreStableWithTies)
{
    struct Case {
        std::vector<SortKey> keys;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {{{4, 0, true}}, {1, 4, 0, 2, 3, 5}}, // ties keep selection order
        {{{4, 0, false}}, {5, 3, 0, 2, 1, 4}},
        {{{3, 0, true}, {4, 1, false}}, {4, 3, 2, 5, 0, 1}}, // City folded, then Age desc
        {{{5, 0, true}}, {2, 5, 3, 0, 1, 4}},                // empty date first
        {{{6, 0, true}, {2, 0, false}}, {3, 0, 4, 1, 2, 5}}, // Score, then Name desc
    };
    for (const Case &c : cases) {
        ASSERT_EQ(a->SelectAllRecords(1), kOk);
        ASSERT_EQ(a->Sort({1, c.keys}), kOk);
        EXPECT_EQ(Selection(*a), c.expected);
    }
    EXPECT_EQ(a->Sort({1, {{9, 0, true}}}), kStatusBadField);
    EXPECT_EQ(a->Sort({1, {{1, 2, true}}}), kStatusBadTable);
    EXPECT_EQ(a->Sort({1, {}}), kStatusBadRequest);
}

TEST_F(DbOps, SelectionAndCurrentRecordAfterChanges)
{
    ASSERT_EQ(a->Search({1, {Line(3, kOpEq, Value::Alpha("paris"))}}, *std::make_unique<int32_t>()),
              kOk);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 1, 5}));
    SelectionInfo info;
    ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.recordsInTable, 6);
    EXPECT_EQ(info.recordsInSelection, 3);
    EXPECT_EQ(info.position, 0);
    EXPECT_EQ(info.record, 0);

    // A new record becomes current but does not join the selection.
    ASSERT_EQ(
        a->NewRecord(
            {1, {{1, Value::Long(20)}, {2, Value::Alpha("Gus")}, {3, Value::Alpha("Paris")}}}),
        kOk);
    ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.record, 6);
    EXPECT_EQ(info.position, -1);
    EXPECT_EQ(info.recordsInTable, 7);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 1, 5}));
    EXPECT_EQ(Field(*a, 2).bytes, "Gus");

    // A change touches the current record only.
    ASSERT_EQ(a->GotoSelectedRecord(1, 1), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{4, Value::Long(26)}}}), kOk);
    EXPECT_EQ(Field(*a, 4).num, 26);
    EXPECT_EQ(Field(*a, 4).type, kTypeInteger);
    ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.position, 1);
    EXPECT_EQ(info.record, 1);

    // Deleting the current record shifts the later positions down.
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 5}));
    ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.record, -1);
    EXPECT_EQ(a->ModifyRecord({1, {{4, Value::Long(1)}}}), kStatusNoCurrentRecord);
    EXPECT_EQ(a->DeleteCurrentRecord(1), kStatusNoCurrentRecord);
    Field(*a, 1, kStatusNoCurrentRecord);
    EXPECT_EQ(a->GotoRecord(1, 1), kStatusNoCurrentRecord);
    EXPECT_EQ(a->GotoSelectedRecord(1, 2), kStatusPosition);

    // Another connection's selection loses the deleted record too.
    ASSERT_EQ(b->SelectAllRecords(1), kOk);
    EXPECT_EQ(Selection(*b), (std::vector<int32_t>{0, 2, 3, 4, 5, 6}));
    ASSERT_EQ(a->GotoRecord(1, 2), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(Selection(*b), (std::vector<int32_t>{0, 3, 4, 5, 6}));

    // Record numbers are never given twice.
    ASSERT_EQ(a->NewRecord({1, {{1, Value::Long(21)}, {2, Value::Alpha("Hal")}}}), kOk);
    ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.record, 7);

    // Deleting the selection empties it.
    ASSERT_EQ(b->DeleteSelectedRecords(1), kOk);
    int32_t n = -1;
    ASSERT_EQ(b->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, 1);
    EXPECT_TRUE(Selection(*b).empty());
    EXPECT_EQ(Selection(*a), std::vector<int32_t>{});
}

// Deleting records one by one from selections of hundreds (where a removal
// marks the record gone in place): every selection of the table, of this
// connection and the other, current and named, in record order or sorted,
// and every set lose the record, later positions move down by one, and a
// position or record number finds what it found before less the deleted.
TEST_F(DbOps, DeletionsLeaveEverySelectionOfEveryConnection)
{
    constexpr int32_t kMore = 300; // records 6 .. 305
    for (int32_t i = 0; i < kMore; ++i)
        ASSERT_EQ(b->NewRecord({1,
                                {{1, Value::Long(100 + i)},
                                 {2, Value::Alpha("n")},
                                 {4, Value::Int(static_cast<int16_t>(i * 37 % 11))}}}),
                  kOk);
    // a: sorted by Age (not in record order) as its selection and as "byAge",
    // every record as "all" and a set; b: every record as its selection and
    // as "ball".
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->CopySelection("all", 1), kOk);
    ASSERT_EQ(a->CreateSet("set", 1), kOk);
    ASSERT_EQ(a->Sort({1, {{4, 0, false}, {1, 0, true}}}), kOk);
    ASSERT_EQ(a->CopySelection("byAge", 1), kOk);
    ASSERT_EQ(b->SelectAllRecords(1), kOk);
    ASSERT_EQ(b->CopySelection("ball", 1), kOk);
    std::vector<int32_t> sorted = Selection(*a), all = Selection(*b);
    ASSERT_EQ(all.size(), 306u);

    auto drop = [&](int32_t r) {
        for (std::vector<int32_t> *v : {&sorted, &all})
            v->erase(std::remove(v->begin(), v->end(), r), v->end());
    };
    auto expectPositions = [&](Connection &c, const std::vector<int32_t> &want) {
        SelectionInfo info;
        for (size_t p : {size_t{0}, want.size() / 3, want.size() - 1}) {
            ASSERT_EQ(c.GotoSelectedRecord(1, static_cast<int32_t>(p)), kOk);
            ASSERT_EQ(c.GetSelectionInfo(1, info), kOk);
            EXPECT_EQ(info.record, want[p]);
            EXPECT_EQ(info.position, static_cast<int32_t>(p));
            EXPECT_EQ(info.recordsInSelection, static_cast<int32_t>(want.size()));
        }
        EXPECT_EQ(c.GotoSelectedRecord(1, static_cast<int32_t>(want.size())), kStatusPosition);
    };
    // a deletes at the first, the last and inner positions of its sorted
    // selection; b deletes by record number (the first and last of the
    // table among them).
    const int32_t aPositions[] = {0, 0, -1, 17, 100, -1, 5, 150, 0, 60};
    const int32_t bRecords[] = {0, 305, 150, 151, 7, 304, 42};
    for (size_t step = 0; step < std::size(aPositions); ++step) {
        int32_t p =
            aPositions[step] < 0 ? static_cast<int32_t>(sorted.size()) - 1 : aPositions[step];
        int32_t r = sorted[static_cast<size_t>(p)];
        ASSERT_EQ(a->GotoSelectedRecord(1, p), kOk);
        ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
        drop(r);
        if (step < std::size(bRecords)) {
            int32_t other = bRecords[step];
            if (std::find(all.begin(), all.end(), other) != all.end()) {
                ASSERT_EQ(b->GotoRecord(1, other), kOk);
                ASSERT_EQ(b->DeleteCurrentRecord(1), kOk);
                drop(other);
            }
        }
        SelectionInfo info;
        ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
        EXPECT_EQ(info.record, -1);
        EXPECT_EQ(info.recordsInSelection, static_cast<int32_t>(sorted.size()));
        EXPECT_EQ(Selection(*a), sorted);
        EXPECT_EQ(Selection(*b), all);
        // The record after the deleted one now stands at its position.
        if (static_cast<size_t>(p) < sorted.size()) {
            ASSERT_EQ(a->GotoSelectedRecord(1, p), kOk);
            ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
            EXPECT_EQ(info.record, sorted[static_cast<size_t>(p)]);
            EXPECT_EQ(info.position, p);
        }
    }
    expectPositions(*a, sorted);
    expectPositions(*b, all);

    // Inside a transaction a deletion leaves this connection's selections
    // at once and the other's at commit; rolled back, the record is in the
    // table again but not in the selections it left (a's current one, its
    // named ones and its set), while b's never lost it.
    auto deleteAt = [&](int32_t position) {
        ASSERT_EQ(a->GotoSelectedRecord(1, position), kOk);
        ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
        sorted.erase(sorted.begin() + position);
    };
    int32_t inFile = 0;
    ASSERT_EQ(b->RecordsInFile(1, inFile), kOk);
    std::vector<int32_t> rolledBack;
    ASSERT_EQ(a->StartTransaction(), kOk);
    for (int32_t p : {0, 20, static_cast<int32_t>(sorted.size()) - 3}) {
        rolledBack.push_back(sorted[static_cast<size_t>(p)]);
        deleteAt(p);
        EXPECT_EQ(Selection(*a), sorted);
        EXPECT_EQ(Selection(*b), all) << "seen by the other before the commit";
    }
    ASSERT_EQ(a->RollBack(), kOk);
    int32_t n = 0;
    ASSERT_EQ(b->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, inFile);
    EXPECT_EQ(Selection(*a), sorted);
    EXPECT_EQ(Selection(*b), all);
    expectPositions(*a, sorted);

    ASSERT_EQ(a->StartTransaction(), kOk);
    std::vector<int32_t> committed;
    for (int32_t p : {1, 30, -1}) {
        if (p < 0)
            p = static_cast<int32_t>(sorted.size()) - 1;
        committed.push_back(sorted[static_cast<size_t>(p)]);
        deleteAt(p);
    }
    EXPECT_EQ(Selection(*b), all);
    ASSERT_EQ(a->Commit(), kOk);
    for (int32_t r : committed)
        drop(r);
    EXPECT_EQ(Selection(*a), sorted);
    EXPECT_EQ(Selection(*b), all);
    expectPositions(*b, all);

    // The named selections and the set lost every deletion they saw.
    auto without = [](std::vector<int32_t> v, const std::vector<int32_t> &gone) {
        for (int32_t r : gone)
            v.erase(std::remove(v.begin(), v.end(), r), v.end());
        return v;
    };
    int16_t table = 0;
    ASSERT_EQ(b->UseSelection("ball", table), kOk);
    EXPECT_EQ(Selection(*b), all);
    std::vector<int32_t> aAll = without(all, rolledBack);
    ASSERT_EQ(a->UseSet("set"), kOk);
    EXPECT_EQ(Selection(*a), aAll);
    ASSERT_EQ(a->UseSelection("all", table), kOk);
    EXPECT_EQ(Selection(*a), aAll);
    expectPositions(*a, aAll);
    ASSERT_EQ(a->UseSelection("byAge", table), kOk);
    EXPECT_EQ(Selection(*a), sorted);

    // The only record of a selection, deleted, leaves it empty.
    int32_t found = 0;
    ASSERT_EQ(b->Search({1, {Line(1, kOpEq, Value::Long(200))}}, found), kOk);
    ASSERT_EQ(found, 1);
    ASSERT_EQ(b->DeleteCurrentRecord(1), kOk);
    SelectionInfo info;
    ASSERT_EQ(b->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.recordsInSelection, 0);
    EXPECT_EQ(info.position, -1);
    EXPECT_EQ(b->GotoSelectedRecord(1, 0), kStatusPosition);
}

TEST_F(DbOps, RecordChecks)
{
    struct Case {
        RecordChange change;
        int16_t status;
    };
    const Case cases[] = {
        {{1, {{1, Value::Long(10)}, {2, Value::Alpha("dup")}}}, kStatusDuplicateKey},
        {{1, {{1, Value::Long(30)}}}, kStatusMandatory},
        {{1, {{1, Value::Long(30)}, {2, Value::Alpha("")}}}, kStatusMandatory},
        {{1, {{2, Value::Alpha("x")}, {4, Value::Alpha("12")}}}, kStatusBadValueType},
        {{1, {{2, Value::Alpha("x")}, {4, Value::Long(70000)}}}, kStatusBadValueType},
        {{1, {{2, Value::Alpha("x")}, {7, Value::Long(1)}}}, kStatusBadField},
        {{3, {{1, Value::Long(1)}}}, kStatusBadTable},
    };
    for (const Case &c : cases)
        EXPECT_EQ(a->NewRecord(c.change), c.status);
    int32_t n = 0;
    ASSERT_EQ(a->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, 6);
    // Alpha values are cut to the field length; text values mix with alpha.
    ASSERT_EQ(a->NewRecord({1, {{2, Value::Text(std::string(30, 'z'))}}}), kOk);
    EXPECT_EQ(Field(*a, 2).bytes, std::string(20, 'z'));
    EXPECT_EQ(Field(*a, 2).type, kTypeAlpha);
    // A record may keep its own unique value when changed.
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    EXPECT_EQ(a->ModifyRecord({1, {{1, Value::Long(10)}, {3, Value::Alpha("Nice")}}}), kOk);
    EXPECT_EQ(a->ModifyRecord({1, {{1, Value::Long(11)}}}), kStatusDuplicateKey);
    // A unique value given up by a change or a deletion is free again.
    ASSERT_EQ(a->ModifyRecord({1, {{1, Value::Long(99)}}}), kOk);
    EXPECT_EQ(a->NewRecord({1, {{1, Value::Long(10)}, {2, Value::Alpha("new 10")}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 1), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(a->NewRecord({1, {{1, Value::Long(11)}, {2, Value::Alpha("new 11")}}}), kOk);
    EXPECT_EQ(a->NewRecord({1, {{1, Value::Long(99)}, {2, Value::Alpha("dup")}}}),
              kStatusDuplicateKey);
}

TEST_F(DbOps, NamedSelectionsBelongToTheirConnection)
{
    ASSERT_EQ(a->Search({1, {Line(4, kOpEq, Value::Int(30))}}, *std::make_unique<int32_t>()), kOk);
    ASSERT_EQ(a->CopySelection("BM_19l", 1), kOk);
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    int16_t table = 0;
    EXPECT_EQ(b->UseSelection("BM_19l", table), kStatusUnknownName);
    ASSERT_EQ(a->UseSelection("BM_19l", table), kOk);
    EXPECT_EQ(table, 1);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 2}));
    // Used again: not consumed. Replaced by a second copy under the name.
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->UseSelection("BM_19l", table), kOk);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 2}));
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->CopySelection("BM_19l", 1), kOk);
    ASSERT_EQ(a->ShrinkSelection(1, 1), kOk);
    ASSERT_EQ(a->UseSelection("BM_19l", table), kOk);
    EXPECT_EQ(Selection(*a).size(), 6u);
    // Move empties the current selection.
    ASSERT_EQ(a->MoveSelection("moved", 1), kOk);
    EXPECT_TRUE(Selection(*a).empty());
    ASSERT_EQ(a->UseSelection("moved", table), kOk);
    EXPECT_EQ(Selection(*a).size(), 6u);
    EXPECT_EQ(a->KillSelection("BM_19l"), kOk);
    EXPECT_EQ(a->UseSelection("BM_19l", table), kStatusUnknownName);
    EXPECT_EQ(a->KillSelection("BM_19l"), kStatusUnknownName);
}

TEST_F(DbOps, SetsAndTheirOperations)
{
    ASSERT_EQ(a->Search({1, {Line(3, kOpEq, Value::Alpha("paris"))}}, *std::make_unique<int32_t>()),
              kOk);
    ASSERT_EQ(a->CreateSet("paris", 1), kOk); // 0 1 5
    ASSERT_EQ(a->Search({1, {Line(4, kOpEq, Value::Int(25))}}, *std::make_unique<int32_t>()), kOk);
    ASSERT_EQ(a->CreateSet("young", 1), kOk); // 1 4
    ASSERT_EQ(a->CreateEmptySet("other", 2), kOk);

    struct Case {
        SetOperation op;
        std::vector<int32_t> expected;
    };
    const Case cases[] = {
        {kSetUnion, {0, 1, 4, 5}}, {kSetIntersection, {1}}, {kSetDifference, {0, 5}}};
    for (const Case &c : cases) {
        ASSERT_EQ(a->CombineSets(c.op, "paris", "young", "r"), kOk);
        ASSERT_EQ(a->UseSet("r"), kOk);
        EXPECT_EQ(Selection(*a), c.expected);
    }
    EXPECT_EQ(a->CombineSets(kSetUnion, "paris", "other", "r"), kStatusBadTable);
    EXPECT_EQ(a->CombineSets(kSetUnion, "paris", "none", "r"), kStatusUnknownName);

    ASSERT_EQ(a->AddToSet("young", 1, 3), kOk);
    ASSERT_EQ(a->RemoveFromSet("young", 1, 1), kOk);
    EXPECT_EQ(a->AddToSet("young", 1, 99), kStatusNoCurrentRecord);
    EXPECT_EQ(a->AddToSet("young", 2, 0), kStatusBadTable);
    bool in = false;
    ASSERT_EQ(a->IsInSet("young", 3, in), kOk);
    EXPECT_TRUE(in);
    ASSERT_EQ(a->IsInSet("young", 1, in), kOk);
    EXPECT_FALSE(in);
    int32_t n = 0;
    ASSERT_EQ(a->RecordsInSet("young", n), kOk);
    EXPECT_EQ(n, 2);
    ASSERT_EQ(a->CopySet("young", "copy"), kOk);
    ASSERT_EQ(a->ClearSet("young"), kOk);
    EXPECT_EQ(a->RecordsInSet("young", n), kStatusUnknownName);
    ASSERT_EQ(a->RecordsInSet("copy", n), kOk);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(b->RecordsInSet("copy", n), kStatusUnknownName); // per connection

    // A deleted record leaves the sets.
    ASSERT_EQ(b->GotoRecord(1, 3), kOk);
    ASSERT_EQ(b->DeleteCurrentRecord(1), kOk);
    ASSERT_EQ(a->RecordsInSet("copy", n), kOk);
    EXPECT_EQ(n, 1);
}

TEST_F(DbOps, TransactionsAreInvisibleToOthersUntilCommit)
{
    ASSERT_EQ(a->StartTransaction(), kOk);
    EXPECT_EQ(a->StartTransaction(), kStatusTransaction);
    ASSERT_EQ(a->NewRecord({1, {{1, Value::Long(30)}, {2, Value::Alpha("New")}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{3, Value::Alpha("Rome")}}}), kOk);
    ASSERT_EQ(a->GotoRecord(1, 3), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);

    int32_t n = 0;
    ASSERT_EQ(a->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, 6);
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 1, 2, 4, 5, 6}));

    ASSERT_EQ(b->SelectAllRecords(1), kOk);
    EXPECT_EQ(Selection(*b), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
    ASSERT_EQ(b->GotoRecord(1, 0), kOk);
    // Changed record: others read the old values, flagged as locked.
    EXPECT_EQ(Field(*b, 3, kStatusRecordLockedRead).bytes, "Paris");
    EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha("Oslo")}}}), kStatusRecordLocked);
    ASSERT_EQ(b->GotoRecord(1, 3), kOk);
    EXPECT_EQ(b->DeleteCurrentRecord(1), kStatusRecordLocked);
    EXPECT_EQ(b->DeleteSelectedRecords(1), kStatusRecordLocked);
    EXPECT_EQ(b->GotoRecord(1, 6), kStatusNoCurrentRecord);
    // The unique value taken inside the transaction is taken for others too.
    EXPECT_EQ(b->NewRecord({1, {{1, Value::Long(30)}, {2, Value::Alpha("Dup")}}}),
              kStatusDuplicateKey);

    ASSERT_EQ(a->Commit(), kOk);
    EXPECT_EQ(Selection(*b), (std::vector<int32_t>{0, 1, 2, 4, 5}));
    ASSERT_EQ(b->GotoRecord(1, 0), kOk);
    EXPECT_EQ(Field(*b, 3).bytes, "Rome");
    ASSERT_EQ(b->GotoRecord(1, 6), kOk);
    EXPECT_EQ(Field(*b, 2).bytes, "New");
    EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha("Oslo")}}}), kOk);
    EXPECT_EQ(a->Commit(), kOk); // nothing open: nothing done
}

// A transaction's unique values count for every connection while they are
// pending, and stop counting when the record gives them up: changed again,
// deleted, or the transaction ended.
TEST_F(DbOps, PendingUniqueValuesFollowTheTransaction)
{
    auto insert = [](Connection &c, int32_t id) {
        return c.NewRecord({1, {{1, Value::Long(id)}, {2, Value::Alpha("n")}}});
    };
    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(insert(*a, 30), kOk); // record 6
    ASSERT_EQ(insert(*a, 31), kOk); // record 7
    EXPECT_EQ(insert(*a, 30), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 31), kStatusDuplicateKey);
    // The pending record changes its value: the old one is free again.
    ASSERT_EQ(a->GotoRecord(1, 6), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{1, Value::Long(32)}}}), kOk);
    EXPECT_EQ(a->ModifyRecord({1, {{1, Value::Long(31)}}}), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 32), kStatusDuplicateKey);
    ASSERT_EQ(insert(*b, 30), kOk); // record 8
    // A committed record changed in the transaction keeps its value
    // taken (for others) and takes its new one.
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{1, Value::Long(40)}}}), kOk);
    EXPECT_EQ(insert(*b, 40), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 10), kStatusDuplicateKey);
    EXPECT_EQ(insert(*a, 10), kOk); // record 9: this connection gave 10 up
    // A pending record deleted (created in the transaction, or committed
    // and changed in it) gives its value up.
    ASSERT_EQ(a->GotoRecord(1, 7), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(insert(*a, 31), kOk);
    EXPECT_EQ(insert(*a, 40), kOk);
    EXPECT_EQ(insert(*b, 40), kStatusDuplicateKey);
    // Rolled back: nothing of it counts any more.
    ASSERT_EQ(a->RollBack(), kOk);
    EXPECT_EQ(insert(*b, 40), kOk);
    EXPECT_EQ(insert(*b, 32), kOk);
    EXPECT_EQ(insert(*a, 10), kStatusDuplicateKey);
}

// A change that keeps a record's unique value (another field changed, or the
// value changed and changed back) keeps the value taken, for this connection
// and the other, inside a transaction and outside one.
TEST_F(DbOps, UniqueValuesKeptByAChangeStayTaken)
{
    auto insert = [](Connection &c, int32_t id) {
        return c.NewRecord({1, {{1, Value::Long(id)}, {2, Value::Alpha("n")}}});
    };
    auto change = [](Connection &c, int32_t record, int field, Value v) {
        EXPECT_EQ(c.GotoRecord(1, record), kOk);
        return c.ModifyRecord({1, {{static_cast<int16_t>(field), std::move(v)}}});
    };
    // Outside a transaction.
    ASSERT_EQ(change(*a, 1, 2, Value::Alpha("Bo")), kOk);
    ASSERT_EQ(change(*a, 1, 1, Value::Long(11)), kOk); // its own value again
    EXPECT_EQ(insert(*b, 11), kStatusDuplicateKey);
    EXPECT_EQ(change(*b, 2, 1, Value::Long(11)), kStatusDuplicateKey);

    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(change(*a, 0, 2, Value::Alpha("Annie")), kOk); // ID 10 kept
    EXPECT_EQ(insert(*a, 10), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 10), kStatusDuplicateKey);
    ASSERT_EQ(insert(*a, 60), kOk); // record 6, pending
    ASSERT_EQ(change(*a, 6, 2, Value::Alpha("m")), kOk);
    EXPECT_EQ(insert(*b, 60), kStatusDuplicateKey);
    EXPECT_EQ(insert(*a, 60), kStatusDuplicateKey);
    ASSERT_EQ(change(*a, 6, 1, Value::Long(61)), kOk);
    ASSERT_EQ(insert(*b, 60), kOk); // record 7, committed: 60 was given up
    EXPECT_EQ(change(*a, 6, 1, Value::Long(60)), kStatusDuplicateKey);
    ASSERT_EQ(change(*a, 6, 1, Value::Long(62)), kOk);
    ASSERT_EQ(change(*a, 6, 1, Value::Long(61)), kOk);
    ASSERT_EQ(change(*a, 6, 2, Value::Alpha("o")), kOk);
    EXPECT_EQ(insert(*b, 61), kStatusDuplicateKey);
    EXPECT_EQ(insert(*a, 61), kStatusDuplicateKey);
    ASSERT_EQ(a->Commit(), kOk);
    EXPECT_EQ(insert(*b, 61), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 10), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 62), kOk);
    ASSERT_EQ(b->GotoRecord(1, 6), kOk);
    EXPECT_EQ(Field(*b, 2).bytes, "o");

    // A committed record's value changed away and back, then the record
    // deleted, inside a transaction (record 2 holds ID 12).
    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(change(*a, 2, 1, Value::Long(70)), kOk);
    EXPECT_EQ(insert(*a, 70), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 70), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 12), kStatusDuplicateKey); // committed still
    ASSERT_EQ(change(*a, 2, 1, Value::Long(12)), kOk);
    EXPECT_EQ(insert(*a, 12), kStatusDuplicateKey);
    EXPECT_EQ(insert(*b, 12), kStatusDuplicateKey);
    ASSERT_EQ(insert(*a, 70), kOk); // given up again
    ASSERT_EQ(a->GotoRecord(1, 2), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    EXPECT_EQ(insert(*b, 12), kStatusDuplicateKey); // deleted for a only, so far
    ASSERT_EQ(insert(*a, 12), kOk);
    ASSERT_EQ(a->RollBack(), kOk);
    EXPECT_EQ(insert(*b, 70), kOk);
    EXPECT_EQ(insert(*b, 12), kStatusDuplicateKey);
}

// The unique check of a write inside a transaction does not walk the
// transaction's pending records: many inserts in one transaction cost
// about what they cost outside one.
TEST_F(DbOps, InsertsInATransactionCostAboutWhatTheyCostOutside)
{
    constexpr int32_t kRows = 20000;
    auto run = [&](Connection &c, int32_t first) {
        auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < kRows; ++i)
            EXPECT_EQ(c.NewRecord({1, {{1, Value::Long(first + i)}, {2, Value::Alpha("n")}}}), kOk);
        return std::chrono::steady_clock::now() - start;
    };
    auto outside = run(*b, 100000);
    ASSERT_EQ(a->StartTransaction(), kOk);
    auto inside = run(*a, 200000);
    ASSERT_EQ(a->Commit(), kOk);
    // A walk of the pending records made the transaction's inserts cost
    // hundreds of times more at this count.
    EXPECT_LT(inside, outside * 10 + std::chrono::milliseconds(200));
    int32_t n = 0;
    ASSERT_EQ(b->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, 6 + 2 * kRows);
}

// Deleting records one by one does not walk the selections they leave: with
// both connections holding selections of every record (current and named, in
// record order and sorted), a deletion from a table of 60,000 records costs
// about what it costs in one of 2,000.
TEST_F(DbOps, DeletionsCostAboutTheSameInLargeSelections)
{
    constexpr int32_t kDeletes = 1500;
    auto run = [&](int32_t records, int32_t firstId) {
        // Records firstId .. firstId + records - 1 in table 1, selected by
        // their IDs (plus the six of the fixture, left alone).
        for (int32_t i = 0; i < records; ++i)
            EXPECT_EQ(b->NewRecord({1, {{1, Value::Long(firstId + i)}, {2, Value::Alpha("n")}}}),
                      kOk);
        int32_t found = 0;
        SearchRequest ours{1, {Line(1, kOpGe, Value::Long(firstId))}};
        for (Connection *c : {a.get(), b.get()}) {
            EXPECT_EQ(c->Search(ours, found), kOk);
            EXPECT_EQ(found, records);
            EXPECT_EQ(c->CopySelection("in order", 1), kOk);
            EXPECT_EQ(c->Sort({1, {{1, 0, false}}}), kOk);
            EXPECT_EQ(c->CopySelection("sorted", 1), kOk);
        }
        EXPECT_EQ(a->Search(ours, found), kOk);
        auto start = std::chrono::steady_clock::now();
        for (int32_t i = 0; i < kDeletes; ++i) {
            EXPECT_EQ(a->GotoSelectedRecord(1, records / 2 - kDeletes / 2), kOk);
            EXPECT_EQ(a->DeleteCurrentRecord(1), kOk);
        }
        auto spent = std::chrono::steady_clock::now() - start;
        SelectionInfo info;
        EXPECT_EQ(b->GetSelectionInfo(1, info), kOk);
        EXPECT_EQ(info.recordsInSelection, records - kDeletes);
        return spent;
    };
    auto small = run(2000, 100000);
    auto large = run(60000, 200000);
    // Each of the six selections erased entry by entry made the large
    // table's deletions cost some fifty times more.
    EXPECT_LT(large, small * 8 + std::chrono::milliseconds(100));
}

TEST_F(DbOps, RollBackAndDisconnectUndoChanges)
{
    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(a->NewRecord({1, {{1, Value::Long(30)}, {2, Value::Alpha("New")}}}), kOk);
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->CopySelection("keep", 1), kOk);
    ASSERT_EQ(a->GotoRecord(1, 1), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    ASSERT_EQ(a->RollBack(), kOk);
    EXPECT_FALSE(a->InTransaction());
    int32_t n = 0;
    ASSERT_EQ(a->RecordsInFile(1, n), kOk);
    EXPECT_EQ(n, 6);
    int16_t table = 0;
    ASSERT_EQ(a->UseSelection("keep", table), kOk);
    // The new record is gone; the deleted one is back in the table but not
    // in the selections it left.
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{0, 2, 3, 4, 5}));
    ASSERT_EQ(a->GotoRecord(1, 1), kOk);
    ASSERT_EQ(b->GotoRecord(1, 1), kOk);
    EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha("Oslo")}}}), kOk); // lock released
    // The rolled-back record number is not given again.
    ASSERT_EQ(b->NewRecord({1, {{1, Value::Long(31)}, {2, Value::Alpha("Next")}}}), kOk);
    SelectionInfo info;
    ASSERT_EQ(b->GetSelectionInfo(1, info), kOk);
    EXPECT_EQ(info.record, 7);

    ASSERT_EQ(a->StartTransaction(), kOk);
    ASSERT_EQ(a->GotoRecord(1, 0), kOk);
    ASSERT_EQ(a->ModifyRecord({1, {{3, Value::Alpha("Gone")}}}), kOk);
    a.reset(); // disconnect
    ASSERT_EQ(b->GotoRecord(1, 0), kOk);
    EXPECT_EQ(Field(*b, 3).bytes, "Paris");
    EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha("Free")}}}), kOk);
    EXPECT_EQ(db.ConnectionCount(), 1);
}

// A transaction of many writes (new records, changes of indexed and unique
// values of committed and of new records, deletions of both) is stored at
// commit all at once: other connections see none of it before, and after it
// every search and every sort an index answers gives what a plain model of
// the rows gives; the unique values taken are taken, those given up are
// free. A rollback of the same leaves the table as the model has it.
TEST_F(DbOps, ManyWritesOfATransactionCommitAsAModelSaysOrRollBack)
{
    // The model: ID, City, Age of every committed record, by record number.
    struct Row {
        int32_t id;
        std::string city;
        int16_t age;
    };
    std::map<int32_t, Row> model;
    for (int32_t r = 0; r < 6; ++r) {
        ASSERT_EQ(a->GotoRecord(1, r), kOk);
        model[r] = {Field(*a, 1).num, Field(*a, 3).bytes, static_cast<int16_t>(Field(*a, 4).num)};
    }
    const std::vector<std::string> cities = {"Paris", "paris ", "Lyon", "Oslo", ""};
    auto key = [](const Row &row, int field) {
        return field == 1 ? Value::Long(row.id)
                          : field == 3 ? Value::Alpha(row.city) : Value::Int(row.age);
    };
    // What connection c sees against the model: the count, each value's
    // records by search, and the sorts of each indexed field (by the index
    // when the connection has no pending rows).
    auto check = [&](Connection &c, const std::map<int32_t, Row> &m, const char *when) {
        SCOPED_TRACE(when);
        int32_t n = 0;
        ASSERT_EQ(c.RecordsInFile(1, n), kOk);
        ASSERT_EQ(n, static_cast<int32_t>(m.size()));
        const int64_t byIndex = c.InTransaction() ? 0 : 1;
        for (int field : {1, 3, 4}) {
            for (bool ascending : {true, false}) {
                std::vector<int32_t> order;
                for (const auto &[r, row] : m)
                    order.push_back(r);
                std::stable_sort(order.begin(), order.end(), [&](int32_t x, int32_t y) {
                    int cmp = QxdbCompareValues(key(m.at(x), field), key(m.at(y), field));
                    return ascending ? cmp < 0 : cmp > 0;
                });
                int64_t before = db.sortsByIndex;
                ASSERT_EQ(c.SelectAllRecords(1), kOk);
                ASSERT_EQ(c.Sort({1, {{static_cast<int16_t>(field), 0, ascending}}}), kOk);
                ASSERT_EQ(db.sortsByIndex - before, byIndex);
                ASSERT_EQ(Selection(c), order) << "sort of field " << field;
            }
            std::vector<Value> probed;
            for (const auto &[r, row] : m) {
                Value v = key(row, field);
                if (std::any_of(probed.begin(), probed.end(),
                                [&](const Value &p) { return QxdbCompareValues(p, v) == 0; }))
                    continue;
                probed.push_back(v);
                std::vector<int32_t> expected;
                for (const auto &[other, o] : m)
                    if (QxdbCompareValues(key(o, field), v) == 0)
                        expected.push_back(other);
                int32_t found = 0;
                ASSERT_EQ(c.Search({1, {Line(field, kOpEq, v)}}, found), kOk);
                ASSERT_EQ(Selection(c), expected) << "search of field " << field;
            }
        }
    };
    auto insert = [](Connection &c, int32_t id, const std::string &city, int16_t age) {
        return c.NewRecord({1,
                            {{1, Value::Long(id)},
                             {2, Value::Alpha("n")},
                             {3, Value::Alpha(city)},
                             {4, Value::Int(age)}}});
    };
    auto change = [&](int32_t record, int field, Value v) {
        EXPECT_EQ(a->GotoRecord(1, record), kOk);
        return a->ModifyRecord({1, {{static_cast<int16_t>(field), std::move(v)}}});
    };

    for (bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const int32_t base = commit ? 1000 : 20000; // IDs of the new records
        const int32_t givenUp = model.at(0).id;     // record 0 changes its ID
        std::map<int32_t, Row> after = model;
        ASSERT_EQ(a->StartTransaction(), kOk);
        // New records: IDs ascending, cities and ages repeating; each is the
        // current record once made, its number one past the one before.
        SelectionInfo info;
        int32_t first = -1;
        for (int32_t i = 0; i < 400; ++i) {
            Row row{base + i, cities[static_cast<size_t>(i) % cities.size()],
                    static_cast<int16_t>(i * 7 % 60)};
            ASSERT_EQ(insert(*a, row.id, row.city, row.age), kOk);
            ASSERT_EQ(a->GetSelectionInfo(1, info), kOk);
            if (first < 0)
                first = info.record;
            ASSERT_EQ(info.record, first + i);
            after[info.record] = row;
        }
        // Unique values taken inside the transaction, for both connections.
        EXPECT_EQ(insert(*a, base, "x", 1), kStatusDuplicateKey);
        EXPECT_EQ(insert(*b, base + 399, "x", 1), kStatusDuplicateKey);
        EXPECT_EQ(insert(*a, model.at(1).id, "x", 1), kStatusDuplicateKey); // committed
        EXPECT_EQ(change(1, 1, Value::Long(base + 1)), kStatusDuplicateKey);
        // Changes: every committed record and every third new one, their
        // indexed values and, on even record numbers, their IDs moved.
        for (auto &[r, row] : after) {
            if (r >= first && (r - first) % 3 != 0)
                continue;
            row.city = cities[static_cast<size_t>(r * 3 + 2) % cities.size()];
            row.age = static_cast<int16_t>(99 - row.age);
            ASSERT_EQ(change(r, 3, Value::Alpha(row.city)), kOk);
            ASSERT_EQ(change(r, 4, Value::Int(row.age)), kOk);
            if (r % 2 == 0) {
                row.id += 100000;
                ASSERT_EQ(change(r, 1, Value::Long(row.id)), kOk);
            }
        }
        // Deletions: a committed record and every fifth new one.
        for (int32_t r = first; r < first + 400; r += 5)
            for (int32_t gone : {r, r == first ? (commit ? 3 : 4) : -1})
                if (gone >= 0) {
                    ASSERT_EQ(a->GotoRecord(1, gone), kOk);
                    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
                    after.erase(gone);
                }
        check(*a, after, "inside, seen by the transaction");
        check(*b, model, "inside, seen by another connection");
        EXPECT_EQ(insert(*b, givenUp, "x", 1), kStatusDuplicateKey); // not yet given up
        if (commit) {
            ASSERT_EQ(a->Commit(), kOk);
            model = after;
        } else {
            ASSERT_EQ(a->RollBack(), kOk);
        }
        check(*b, model, "after, seen by another connection");
        check(*a, model, "after, seen by the transaction's connection");
        // Each ID the model holds is taken; one given up or never committed
        // is free.
        for (const auto &[r, row] : model)
            ASSERT_EQ(insert(*b, row.id, "x", 1), kStatusDuplicateKey) << row.id;
        int32_t freeId = commit ? givenUp : base + 1;
        ASSERT_EQ(insert(*b, freeId, "x", 1), kOk);
        ASSERT_EQ(b->GetSelectionInfo(1, info), kOk);
        model[info.record] = {freeId, "x", 1};
    }
    check(*a, model, "at the end");
}

TEST_F(DbOps, ReadWriteLocks)
{
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(b->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->SetReadWriteMode(1, true), kOk);
    ASSERT_EQ(a->GotoSelectedRecord(1, 2), kOk); // locks record 2
    ASSERT_EQ(b->GotoSelectedRecord(1, 2), kOk);
    Field(*b, 2, kStatusRecordLockedRead);
    EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha("X")}}}), kStatusRecordLocked);
    EXPECT_EQ(b->DeleteCurrentRecord(1), kStatusRecordLocked);
    Field(*a, 2); // the holder reads normally

    struct Release {
        const char *how;
        std::function<int16_t()> step;
    };
    const Release releases[] = {
        {"unlock", [&] { return a->UnlockCurrentRecord(1); }},
        {"read-only mode", [&] { return a->SetReadWriteMode(1, false); }},
        {"moving away", [&] { return a->GotoSelectedRecord(1, 3); }},
        {"saving",
         [&] {
             return a->ModifyRecord({1, {{4, Value::Int(31)}}});
         }},
    };
    for (const Release &r : releases) {
        ASSERT_EQ(a->SetReadWriteMode(1, true), kOk);
        ASSERT_EQ(a->GotoSelectedRecord(1, 2), kOk);
        Field(*b, 2, kStatusRecordLockedRead);
        ASSERT_EQ(r.step(), kOk) << r.how;
        Field(*b, 2);
        EXPECT_EQ(b->ModifyRecord({1, {{3, Value::Alpha(r.how)}}}), kOk) << r.how;
    }
    // Read-only mode takes no lock.
    ASSERT_EQ(a->SetReadWriteMode(1, false), kOk);
    ASSERT_EQ(a->GotoSelectedRecord(1, 2), kOk);
    Field(*b, 2);
}

TEST_F(DbOps, SemaphoresBelongToTheServer)
{
    bool was = true;
    ASSERT_EQ(a->SetSemaphore("job", was), kOk);
    EXPECT_FALSE(was);
    ASSERT_EQ(b->SetSemaphore("job", was), kOk);
    EXPECT_TRUE(was);
    ASSERT_EQ(a->SetSemaphore("job", was), kOk);
    EXPECT_TRUE(was);
    bool set = false;
    ASSERT_EQ(b->TestSemaphore("job", set), kOk);
    EXPECT_TRUE(set);
    ASSERT_EQ(b->ClearSemaphore("job"), kOk); // not the holder: no effect
    ASSERT_EQ(b->TestSemaphore("job", set), kOk);
    EXPECT_TRUE(set);
    ASSERT_EQ(a->ClearSemaphore("job"), kOk);
    ASSERT_EQ(b->TestSemaphore("job", set), kOk);
    EXPECT_FALSE(set);
    ASSERT_EQ(a->SetSemaphore("other", was), kOk);
    a.reset(); // released at disconnect
    ASSERT_EQ(b->TestSemaphore("other", set), kOk);
    EXPECT_FALSE(set);
}

// Field 0 beside fields gives each row's record number in its place, on
// every road a window takes: rows in storage order, rows in sorted order
// (their memory asked for ahead), a window read ahead while idle and one
// whose read-ahead a request cut short.
TEST_F(DbOps, RecordNumbersBesideValues)
{
    struct Case {
        const char *what;
        bool sorted;
        bool readAhead;
        bool cut;
    };
    const Case cases[] = {
        {"storage order", false, false, false},
        {"sorted", true, false, false},
        {"sorted, read ahead", true, true, false},
        {"sorted, read ahead cut short", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(a->SelectAllRecords(1), kOk);
        if (c.sorted) {
            ASSERT_EQ(a->Sort({1, {{1, 0, false}}}), kOk);
        }
        const std::vector<int32_t> numbers = Selection(*a);
        ASSERT_GE(numbers.size(), 4u);
        std::vector<Value> vals, plain;
        int32_t rows = 0;
        int looks = 0;
        const std::function<bool()> arrived = [&] { return ++looks > 0; };
        if (c.readAhead) {
            ASSERT_EQ(a->SelectionToArray(1, {{1, 0}, {1, 1}, {1, 2}}, 0, 1, vals, rows), kOk);
            a->ReadAhead(c.cut ? arrived : nullptr); // brings positions 2 and 3
        }
        ASSERT_EQ(a->SelectionToArray(1, {{1, 2}, {1, 1}}, 2, 3, plain, rows), kOk);
        if (c.readAhead) {
            ASSERT_EQ(a->SelectionToArray(1, {{1, 0}, {1, 1}, {1, 2}}, 0, 1, vals, rows), kOk);
            a->ReadAhead(c.cut ? arrived : nullptr);
        }
        EXPECT_EQ(looks, c.cut ? 2 : 0);
        ASSERT_EQ(a->SelectionToArray(1, {{1, 2}, {1, 0}, {1, 1}}, 2, 3, vals, rows), kOk);
        ASSERT_EQ(rows, 2);
        ASSERT_EQ(vals.size(), 6u);
        for (size_t r = 0; r < 2; ++r) {
            EXPECT_EQ(vals[3 * r].bytes, plain[2 * r].bytes);
            EXPECT_EQ(vals[3 * r + 1].num, numbers[2 + r]);
            EXPECT_EQ(vals[3 * r + 2].num, plain[2 * r + 1].num);
        }
    }
}

TEST_F(DbOps, ArraysDistinctValuesAndAggregates)
{
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    std::vector<Value> vals;
    int32_t rows = 0;
    ASSERT_EQ(a->SelectionToArray(1, {{1, 1}, {1, 2}}, 4, 10, vals, rows), kOk);
    ASSERT_EQ(rows, 2);
    ASSERT_EQ(vals.size(), 4u);
    EXPECT_EQ(vals[0].num, 14);
    EXPECT_EQ(vals[3].bytes, "Fay");
    ASSERT_EQ(a->SelectionToArray(1, {{1, 1}}, 6, 105, vals, rows), kOk);
    EXPECT_EQ(rows, 0);
    EXPECT_EQ(a->SelectionToArray(1, {{2, 1}}, 0, 1, vals, rows), kStatusBadTable);

    ASSERT_EQ(a->DistinctValues(1, 3, vals), kOk);
    ASSERT_EQ(vals.size(), 3u); // Berlin, Lyon, Paris ("paris " folds in)
    EXPECT_EQ(vals[0].bytes, "Berlin");
    EXPECT_EQ(vals[2].bytes, "Paris");

    struct Case {
        Aggregate kind;
        double expected;
    };
    const Case cases[] = {{kAggSum, 200}, {kAggAverage, 200.0 / 6}, {kAggMin, 25}, {kAggMax, 50}};
    for (const Case &c : cases) {
        double r = -1;
        ASSERT_EQ(a->AggregateField(c.kind, 1, 4, r), kOk);
        EXPECT_DOUBLE_EQ(r, c.expected);
    }
    double r = -1;
    EXPECT_EQ(a->AggregateField(kAggSum, 1, 2, r), kStatusBadValueType);
    ASSERT_EQ(a->ArrayToSelection(1, {5, 99, 0}), kOk);
    EXPECT_EQ(Selection(*a), (std::vector<int32_t>{5, 0}));
    ASSERT_EQ(a->ShrinkSelection(1, 0), kOk);
    ASSERT_EQ(a->AggregateField(kAggAverage, 1, 4, r), kOk);
    EXPECT_EQ(r, 0.0);
    int32_t seq = 0;
    ASSERT_EQ(a->AutoSequenceNumber(1, seq), kOk);
    EXPECT_EQ(seq, 1);
    ASSERT_EQ(b->AutoSequenceNumber(1, seq), kOk);
    EXPECT_EQ(seq, 2);
}

// Distinct values of a text over many records and more than a few values:
// texts equal under the collation (case, trailing blanks) are one value, the
// first of them in selection order, whether seen by their bytes before or not.
TEST(DbDistinct, ManyTextsKeepTheFirstOfEqualValues)
{
    std::string records;
    for (int i = 0; i < 120; ++i) {
        int k = (i * 7) % 40;
        std::string city = (i % 2 == 0 ? "c" : "C") + std::to_string(k) + (i % 3 == 0 ? " " : "");
        records += std::string(i ? "," : "") + "{\"City\": \"" + city + "\"}";
    }
    const std::string fixture = R"({"users": [{"name": "demo", "password": "demo"}],
      "tables": [{"name": "T", "fields": [{"name": "City", "type": "alpha", "length": 20}],
                  "records": [)" +
                                records + "]}]}";
    Database db;
    std::string err;
    ASSERT_TRUE(QxdbLoadFixtureText(fixture, db, err)) << err;
    std::unique_ptr<Connection> c = db.Connect("demo");
    ASSERT_EQ(c->SelectAllRecords(1), kOk);
    // The first record of each value k (i * 7 % 40 == k, i below 40).
    std::vector<std::string> expected;
    for (int k = 0; k < 40; ++k)
        for (int i = 0; i < 40; ++i)
            if ((i * 7) % 40 == k) {
                expected.push_back((i % 2 == 0 ? "c" : "C") + std::to_string(k) +
                                   (i % 3 == 0 ? " " : ""));
                break;
            }
    std::sort(expected.begin(), expected.end(),
              [](const std::string &x, const std::string &y) { return QxdbCompareText(x, y) < 0; });
    std::vector<Value> vals;
    ASSERT_EQ(c->DistinctValues(1, 1, vals), kOk);
    std::vector<std::string> got;
    for (const Value &v : vals)
        got.push_back(v.bytes);
    EXPECT_EQ(got, expected);
}

TEST_F(DbOps, ReadAheadFollowsTheSelectionAsItChanges)
{
    // The read-ahead of the next window only warms the caches: it must cope
    // with a selection that shrank, records deleted here or elsewhere, a
    // selection of another table, and change no window read after it.
    auto window = [&](int32_t first, int32_t last) {
        std::vector<Value> vals;
        int32_t rows = 0;
        EXPECT_EQ(a->SelectionToArray(1, {{1, 2}, {1, 3}}, first, last, vals, rows), kOk);
        std::vector<std::string> out;
        for (const Value &v : vals)
            out.push_back(v.bytes);
        return out;
    };
    a->ReadAhead(); // nothing read yet
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->Sort({1, {{2, 0, false}}}), kOk); // Name descending: 4 5 3 2 1 0
    const auto cold = window(3, 4);
    window(1, 2);
    a->ReadAhead(); // positions 2 to 5 (a client reading on asks from 2)
    a->ReadAhead(); // once only
    EXPECT_EQ(window(3, 4), cold);
    EXPECT_EQ(cold, (std::vector<std::string>{"Cleo", "Lyon", "Bob", "paris "}));
    ASSERT_EQ(a->ShrinkSelection(1, 4), kOk);
    a->ReadAhead(); // positions 5 and 6: past the end now
    EXPECT_EQ(window(3, 4), (std::vector<std::string>{"Cleo", "Lyon"}));
    EXPECT_EQ(window(4, 5), std::vector<std::string>{});
    ASSERT_EQ(a->SelectAllRecords(1), kOk);
    ASSERT_EQ(a->Sort({1, {{1, 0, false}}}), kOk); // ID descending: 5 4 3 2 1 0
    window(0, 1);
    ASSERT_EQ(b->GotoRecord(1, 2), kOk);
    ASSERT_EQ(b->DeleteCurrentRecord(1), kOk);
    ASSERT_EQ(a->GotoRecord(1, 3), kOk);
    ASSERT_EQ(a->DeleteCurrentRecord(1), kOk);
    a->ReadAhead(); // positions 2 and 3, now records 1 and 0
    EXPECT_EQ(window(2, 3), (std::vector<std::string>{"Bob", "paris ", "ann", "Paris"}));
    window(0, 1);
    ASSERT_EQ(a->SelectAllRecords(2), kOk);
    ASSERT_EQ(a->ShrinkSelection(1, 0), kOk);
    a->ReadAhead();
}

} // namespace
} // namespace qxdb
