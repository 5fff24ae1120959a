// Procedure calls against a data module of the test's own that has
// procedures: preparation checks, argument arrays in and out, result rows.
#include "driver/engine/exec/rcexeproc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <sqlext.h>
#include <string>
#include <vector>

#include "driver/core/rcerror.h"
#include "driver/core/rcmsgid.h"
#include "driver/core/tests/base_fixture.h"
#include "driver/engine/tam/tam.h"

namespace {

// The fake data module: procedures by name.
struct FakeProcedure {
    // Handed back whole by describe: the argument kinds and types that preparation checks a call
    // against.
    std::vector<rcPrcColumnDesc> columns;
    std::vector<std::string> rows; // one VARCHAR result column
    // Execution: return value and output y from input x (INTEGER).
    bool addOne = false;
};

// Stands in for a data module. Every callback built by Module gets this object as ctx, so the open
// handles, the counters and the row cursor below are shared by all callbacks.
struct FakeModule {
    std::map<std::string, FakeProcedure> procedures;
    // Filled by open and emptied by close. TearDown expects it to be empty, so any handle left
    // open fails the test.
    std::map<TamTableHandle *, const FakeProcedure *> open;
    std::vector<std::string> inputsSeen; // "position:type:value"
    // Counts every call to open, including those for unknown names. The preparation test uses it
    // to show that an overlong name never reaches open.
    int opens = 0;
    // When nonzero, move returns this code instead of moving.
    int32_t moveError = 0;
    // Index into the open procedure's rows. It is reset by execute, and column reads at this
    // index.
    size_t row = 0;
    // open takes handles[open.size()], so each handle open at the same time gets its own slot.
    TamTableHandle handles[4]{};

    // The lambdas capture nothing, so they convert to plain function pointers. The state reaches
    // them through ctx, which means this FakeModule must outlive the returned table.
    rcPrcDataModule Module()
    {
        rcPrcDataModule dm;
        dm.ctx = this;
        // An unknown name returns kDrmErrNotSupported after it has been counted in opens.
        dm.open = [](void *ctx, const char *, const char *name, TamTableHandle **h) -> int32_t {
            auto *f = static_cast<FakeModule *>(ctx);
            ++f->opens;
            auto it = f->procedures.find(name);
            if (it == f->procedures.end())
                return kDrmErrNotSupported;
            *h = &f->handles[f->open.size()];
            f->open[*h] = &it->second;
            return 0;
        };
        // open.at throws for a handle that open never returned.
        dm.describe = [](void *ctx, TamTableHandle *h, std::vector<rcPrcColumnDesc> *out) {
            *out = static_cast<FakeModule *>(ctx)->open.at(h)->columns;
            return int32_t{0};
        };
        // Logs each input as "position:type:value". x is the last non-NULL INTEGER input, and it
        // drives the outputs when addOne is set.
        dm.execute = [](void *ctx, TamTableHandle *h, rcPrcArgArray *in,
                        rcPrcArgArray *out) -> int32_t {
            auto *f = static_cast<FakeModule *>(ctx);
            int32_t x = 0;
            for (uint32_t i = 0; i < in->count; ++i) {
                const rcPrcArgValue &v = in->values[i];
                // Text is taken as length bytes with no terminator. For example, VARCHAR "aa" at
                // position 1 is logged as "1:12:aa".
                std::string value = v.isNull ? "NULL"
                                    : v.sqlType == SQL_INTEGER
                                        ? std::to_string(*static_cast<int32_t *>(v.data))
                                        : std::string(static_cast<char *>(v.data), v.length);
                if (v.sqlType == SQL_INTEGER && !v.isNull)
                    x = *static_cast<int32_t *>(v.data);
                f->inputsSeen.push_back(std::to_string(v.position) + ":" +
                                        std::to_string(v.sqlType) + ":" + value);
            }
            // Position 0, the return value, gets x*2 and every other output gets x+1. With x = 5
            // this gives 10 and 6.
            if (f->open.at(h)->addOne)
                for (uint32_t i = 0; i < out->count; ++i) {
                    rcPrcArgValue &v = out->values[i];
                    *static_cast<int32_t *>(v.data) = v.position == 0 ? x * 2 : x + 1;
                    v.length = 4;
                }
            f->row = 0;
            return 0;
        };
        // That one direction value rewinds to row 0, and any other value steps forward by one.
        // Stepping past the last row reports kDrmErrNoCurrentRecord.
        dm.move = [](void *ctx, TamTableHandle *h, int32_t direction) -> int32_t {
            auto *f = static_cast<FakeModule *>(ctx);
            if (f->moveError != 0)
                return f->moveError;
            f->row = direction == static_cast<int32_t>(0x80000000u) ? 0 : f->row + 1;
            return f->row < f->open.at(h)->rows.size() ? 0 : kDrmErrNoCurrentRecord;
        };
        // Column number and type are ignored. snprintf cuts the text to length-1 bytes plus a
        // terminator, but outLength still reports the full size.
        dm.column = [](void *ctx, TamTableHandle *h, uint32_t, void *buffer, uint32_t length,
                       uint32_t *outLength, int16_t) -> int32_t {
            auto *f = static_cast<FakeModule *>(ctx);
            const std::string &v = f->open.at(h)->rows[f->row];
            std::snprintf(static_cast<char *>(buffer), length, "%s", v.c_str());
            *outLength = static_cast<uint32_t>(v.size());
            return 0;
        };
        dm.close = [](void *ctx, TamTableHandle *h) {
            static_cast<FakeModule *>(ctx)->open.erase(h);
        };
        return dm;
    }
};

// The name is cut to fit d.name. The default length of 4 is the byte size of an INTEGER.
rcPrcColumnDesc Col(const char *name, uint16_t use, int16_t type, uint32_t length = 4)
{
    rcPrcColumnDesc d{};
    std::snprintf(d.name, sizeof d.name, "%s", name);
    d.use = use;
    d.sqlType = type;
    d.length = length;
    return d;
}

rcPrcCallArg Param(uint32_t n)
{
    rcPrcCallArg a;
    a.kind = RC_PRC_ARG_PARAM;
    a.param = n;
    return a;
}

rcPrcCallArg Literal(const char *text, bool isText)
{
    rcPrcCallArg a;
    a.kind = RC_PRC_ARG_LITERAL;
    a.literal = text;
    a.literalIsText = isText;
    return a;
}

// With a return value, each parameter argument moves up by one because the return value is
// parameter 0. For example, Param(0), Param(1) become parameters 1 and 2.
rcPrcCallText Call(const std::string &name, std::vector<rcPrcCallArg> args, bool returns = false)
{
    rcPrcCallText t;
    t.name = name;
    t.args = std::move(args);
    t.returnValue = returns;
    t.returnParam = 0;
    if (returns)
        for (rcPrcCallArg &a : t.args)
            if (a.kind == RC_PRC_ARG_PARAM)
                ++a.param; // the return value is parameter 0
    return t;
}

class PrcCall : public DriverEnvTest {
protected:
    // addone has an INTEGER input, output and return value. names takes a text input and yields
    // two rows in one result column. tworeturns declares two return values so that preparation can
    // refuse it.
    void SetUp() override
    {
        DriverEnvTest::SetUp();
        FakeProcedure add;
        add.columns = {Col("x", SQL_PARAM_INPUT, SQL_INTEGER),
                       Col("y", SQL_PARAM_OUTPUT, SQL_INTEGER),
                       Col("r", SQL_RETURN_VALUE, SQL_INTEGER)};
        add.addOne = true;
        fake.procedures["addone"] = add;
        FakeProcedure names;
        names.columns = {Col("prefix", SQL_PARAM_INPUT, SQL_VARCHAR, 20),
                         Col("Name", SQL_RESULT_COL, SQL_VARCHAR, 20)};
        names.rows = {"Ann", "Ada"};
        fake.procedures["names"] = names;
        FakeProcedure twice;
        twice.columns = {Col("a", SQL_RETURN_VALUE, SQL_INTEGER),
                         Col("b", SQL_RETURN_VALUE, SQL_INTEGER)};
        fake.procedures["tworeturns"] = twice;
    }
    void TearDown() override
    {
        // Closing first releases the handle of a call that a test left prepared, before the
        // open-handle check runs.
        rcPrcClose(&call);
        EXPECT_TRUE(fake.open.empty()) << "a procedure was left open";
        rcErrQueueDestroy(&errors);
        DriverEnvTest::TearDown();
    }
    // Gives the first queued error as its message id, followed by its text if there is any, or ""
    // when the queue is empty.
    std::string First()
    {
        if (errors.list == nullptr || rcListCount(errors.list) == 0)
            return "";
        auto *r = static_cast<rcErrorRecord *>(rcListAt(errors.list, 0));
        return std::to_string(r->msgId) + (r->text != nullptr ? std::string(" ") + r->text : "");
    }

    // Parameters: values, how they are bound, what the outputs wrote.
    std::map<uint32_t, rcExpValue> values;
    // A parameter that is not listed here reads as SQL_PARAM_INPUT.
    std::map<uint32_t, int16_t> uses;
    std::map<uint32_t, std::string> written;
    // Returned by every output callback. 1 and -1 produce the warning and error cases of the
    // execution test.
    int16_t writeResult = 0;
    rcPrcParamIo Io()
    {
        rcPrcParamIo io;
        io.ctx = this;
        // values[n] default-constructs and inserts an entry for any parameter that was never set.
        io.value = [](void *ctx, uint32_t n, rcExpValue *out) -> int16_t {
            *out = static_cast<PrcCall *>(ctx)->values[n];
            return 0;
        };
        io.use = [](void *ctx, uint32_t n) -> int16_t {
            auto *self = static_cast<PrcCall *>(ctx);
            return self->uses.count(n) ? self->uses[n] : int16_t{SQL_PARAM_INPUT};
        };
        io.output = [](void *ctx, uint32_t n, const rcExpValue &v) -> int16_t {
            auto *self = static_cast<PrcCall *>(ctx);
            self->written[n] = v.isNull ? "NULL" : std::to_string(v.v.i32);
            return self->writeResult;
        };
        return io;
    }
    static rcExpValue Int(int32_t i)
    {
        rcExpValue v;
        v.type = SQL_INTEGER;
        v.length = 4;
        v.v.i32 = i;
        return v;
    }

    FakeModule fake;
    rcPrcCall call;
    rcErrorQueue errors{};
};

TEST_F(PrcCall, PreparationChecksTheCallAgainstTheProcedure)
{
    struct Case {
        rcPrcCallText text;
        const char *error; // first message, "" for success
    };
    const Case cases[] = {
        {Call("addone", {Param(0), Param(1)}), ""},
        {Call("addone", {Literal("41", false), Param(0)}, true), ""},
        {Call("names", {Literal("A", true)}), ""},
        {Call(std::string(65, 'p'), {}), "11403"},
        {Call("nosuch", {}), "11002"},
        {Call("names", {Param(0)}, true), "11491"},
        {Call("addone", {Param(0)}), "11487"},
        {Call("addone", {Param(0), Param(1), Param(2)}), "11487"},
        {Call("addone", {Param(0), Literal("1", false)}), "11488"},
        {Call("addone", {Literal("'x'", true), Param(0)}), "11452"},
        {Call("addone", {rcPrcCallArg{}, Param(0)}), "5135 SQL option not supported."},
        {Call("tworeturns", {}), "11468"},
    };
    // A message is matched by prefix, so "11403" also accepts any text that follows it. A failed
    // prepare must leave no handle open.
    for (const Case &c : cases) {
        rcErrClearQueue(&errors);
        int opensBefore = fake.opens;
        int16_t rc = rcPrcPrepare(&call, fake.Module(), "db", c.text, &errors);
        std::string first = First();
        EXPECT_EQ(first.substr(0, std::strlen(c.error)), c.error) << c.text.name;
        EXPECT_EQ(rc, *c.error ? -1 : 0) << c.text.name;
        if (*c.error) {
            EXPECT_TRUE(fake.open.empty()) << c.text.name << ": a failed prepare closes";
        }
        if (c.text.name.size() > RC_PRC_NAME_MAX) {
            EXPECT_EQ(fake.opens, opensBefore) << "the name is refused before the data module";
        }
        // Each case prepares into the same call, so it is closed in between.
        rcPrcClose(&call);
    }
}

TEST_F(PrcCall, ExecutionPassesInputsAndWritesOutputsBack)
{
    ASSERT_EQ(rcPrcPrepare(&call, fake.Module(), "db", Call("addone", {Param(0), Param(1)}, true),
                           &errors),
              0);
    EXPECT_EQ(call.flags, RC_PRC_INPUT | RC_PRC_OUTPUT | RC_PRC_RETURN);
    values[1] = Int(5);
    // Parameter 0 receives the return value, 1 supplies x, and 2 receives the output y.
    uses = {{0, SQL_PARAM_OUTPUT}, {1, SQL_PARAM_INPUT}, {2, SQL_PARAM_OUTPUT}};
    ASSERT_EQ(rcPrcExecute(&call, Io(), &errors), 0) << First();
    // Only the input argument reaches the module: position 1 with type 4, INTEGER.
    EXPECT_EQ(fake.inputsSeen, std::vector<std::string>{"1:4:5"});
    EXPECT_EQ(written, (std::map<uint32_t, std::string>{{0, "10"}, {2, "6"}}));
    // Again with a new value.
    values[1] = Int(-3);
    ASSERT_EQ(rcPrcExecute(&call, Io(), &errors), 0);
    // x = -3 gives y = -3 + 1 = -2.
    EXPECT_EQ(written[2], "-2");

    // An output argument bound as input, and an output that cannot be written.
    uses[2] = SQL_PARAM_INPUT;
    EXPECT_EQ(rcPrcExecute(&call, Io(), &errors), -1);
    EXPECT_EQ(First(), "11490");
    rcErrClearQueue(&errors);
    uses[2] = SQL_PARAM_OUTPUT;
    // A write that returns 1 makes execute return 1 with 5102 posted.
    writeResult = 1;
    EXPECT_EQ(rcPrcExecute(&call, Io(), &errors), 1);
    EXPECT_EQ(First(), "5102");
    rcErrClearQueue(&errors);
    writeResult = -1;
    EXPECT_EQ(rcPrcExecute(&call, Io(), &errors), -1);
    EXPECT_EQ(First(), "5135 Error writing to output parameter 1.");
}

TEST_F(PrcCall, LiteralAndTextArgumentsAreConverted)
{
    ASSERT_EQ(rcPrcPrepare(&call, fake.Module(), "db",
                           Call("addone", {Literal("41", false), Param(0)}), &errors),
              0);
    uses[0] = SQL_PARAM_OUTPUT;
    ASSERT_EQ(rcPrcExecute(&call, Io(), &errors), 0) << First();
    // The literal 41 is passed as x, so y is written as 42.
    EXPECT_EQ(written[0], "42");
    rcPrcClose(&call);
    uses.clear();

    ASSERT_EQ(rcPrcPrepare(&call, fake.Module(), "db", Call("names", {Param(0)}), &errors), 0);
    // This text is one byte longer than RC_PRC_MAX_DATA, which execution refuses with 11489.
    std::string longText(RC_PRC_MAX_DATA + 1, 'a');
    rcExpValue v;
    v.type = SQL_VARCHAR;
    v.text = longText.c_str();
    v.length = static_cast<uint32_t>(longText.size());
    values[0] = v;
    EXPECT_EQ(rcPrcExecute(&call, Io(), &errors), -1);
    EXPECT_EQ(First(), "11489");
    rcErrClearQueue(&errors);
    // Only the first two bytes are passed, so the module logs "aa".
    v.length = 2;
    values[0] = v;
    fake.inputsSeen.clear();
    ASSERT_EQ(rcPrcExecute(&call, Io(), &errors), 0) << First();
    EXPECT_EQ(fake.inputsSeen, std::vector<std::string>{"1:12:aa"});
}

TEST_F(PrcCall, ResultRowsAreFetchedLikeATable)
{
    ASSERT_EQ(
        rcPrcPrepare(&call, fake.Module(), "db", Call("names", {Literal("A", true)}), &errors), 0);
    EXPECT_EQ(call.flags, RC_PRC_INPUT | RC_PRC_RESULTS);
    ASSERT_EQ(call.results.size(), 1u);
    // A second execution must start again at the first row.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_EQ(rcPrcExecute(&call, Io(), &errors), 0) << First();
        std::vector<std::string> rows;
        int16_t rc = 0;
        // Fetch returns 0 for each row and 100 once the rows are exhausted.
        while ((rc = rcPrcFetch(&call, &errors)) == 0) {
            char buf[32] = {};
            uint32_t len = 0;
            bool isNull = false;
            ASSERT_EQ(rcPrcGetColumn(&call, 0, buf, sizeof buf, &len, &isNull, &errors), 0);
            rows.push_back(buf);
        }
        EXPECT_EQ(rc, 100);
        EXPECT_EQ(rows, (std::vector<std::string>{"Ann", "Ada"})) << "pass " << pass;
    }
    char buf[8];
    uint32_t len = 0;
    bool isNull = false;
    // The procedure has only column 0, so asking for column 1 gives 5137.
    EXPECT_EQ(rcPrcGetColumn(&call, 1, buf, sizeof buf, &len, &isNull, &errors), -1);
    EXPECT_EQ(First(), "5137");
    rcErrClearQueue(&errors);
    // A failing move makes fetch return -1 with an error posted.
    fake.moveError = kDrmErrBadSession;
    EXPECT_EQ(rcPrcFetch(&call, &errors), -1);
    EXPECT_NE(First(), "");
}

} // namespace
