// Replies the client cannot take, bent by a proxy in front of qxserver (demo
// fixture): a header announcing a length it refuses, a body cut short or
// longer than announced, a window whose record count does not match its
// records, a frame nobody asked for. The bent reply's call answers
// QX_ERR_LINK and the connection stays broken, as after a lost link: every
// call after it answers QX_ERR_LINK or what the server really answered,
// never the rest of the bent reply taken for the answer to a later request.
#include "netclient/qxnetclient.h"
#include "netclient/tests/bending_proxy.h"
#include "netclient/tests/live_demo.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using Bend = BendingProxy::Bend;
using nctest::Bytes;
using nctest::Take;

enum { kCustomers = 1, kProducts = 2, kOrders = 3, kOrderLines = 4 };
enum : int16_t {
    kRecordsInFile = 18,
    kGotoRecord = 22,
    kCountFiles = 51,
    kGetFields = 52,
    kWindow = 91,
};

const QXFieldPair kPairs[] = {{kCustomers, 0}, {kCustomers, 1}, {kCustomers, 2}};
const QXArrayDescription kIdsAndNames{3, kCustomers, kPairs};
const int16_t kReadFields[] = {1, 2};
const QXFieldList kRead{2, kCustomers, kReadFields};

// What a call answered, as text: "LINK" for a broken connection.
std::string Outcome(int16_t status, const std::string &value)
{
    if (status == QX_ERR_LINK)
        return "LINK";
    return std::to_string(status) + (status == 0 ? " " + value : "");
}

std::string Hex(const Bytes &b)
{
    static const char kDigits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t c : b)
        s += kDigits[c >> 4], s += kDigits[c & 15];
    return s;
}

// The calls each case makes, one request of every kind a case bends among
// them: plain numbers, a count, windows of a selection, a go to and a field
// read sent together.
std::vector<std::string> RunScript(QXHandle c)
{
    std::vector<std::function<std::string()>> steps = {
        [&] {
            int32_t n = -1;
            int16_t s = _QX_RecordsInFile(c, kCustomers, &n);
            return Outcome(s, std::to_string(n));
        },
        [&] {
            int32_t n = -1;
            int16_t s = _QX_RecordsInFile(c, kOrders, &n);
            return Outcome(s, std::to_string(n));
        },
        [&] { return Outcome(_QX_SelectAllRecords(c, kCustomers), ""); },
        [&] {
            QXHandle h = nullptr;
            int16_t s = _QX_SubSelectionToArray(c, &kIdsAndNames, 0, 9, &h);
            return Outcome(s, Hex(Take(h)));
        },
        [&] {
            int16_t n = -1;
            int16_t s = _QX_CountFiles(c, &n);
            return Outcome(s, std::to_string(n));
        },
        [&] {
            QXHandle h = nullptr;
            int16_t s = _QX_SubSelectionToArray(c, &kIdsAndNames, 10, 19, &h);
            return Outcome(s, Hex(Take(h)));
        },
        [&] {
            QXFieldsResult h = nullptr;
            uint8_t locked = 0;
            int16_t read = 0;
            int16_t s = _QX_GotoRecordGetFields(c, kCustomers, 7, &kRead, &h, &locked, &read);
            return Outcome(s, Hex(Take(h)));
        },
        [&] {
            int32_t n = -1;
            int16_t s = _QX_RecordsInFile(c, kProducts, &n);
            return Outcome(s, std::to_string(n));
        },
        [&] {
            int32_t n = -1;
            int16_t s = _QX_RecordsInFile(c, kOrderLines, &n);
            return Outcome(s, std::to_string(n));
        },
    };
    std::vector<std::string> out;
    for (auto &step : steps)
        out.push_back(step());
    return out;
}

class RefusedReply : public ::testing::Test {
protected:
    void SetUp() override { live_.Start({}); }
    void TearDown() override
    {
        for (QXComponent comp : comps_)
            _QX_DeInitNetworkComponent(0, comp);
        live_.Close();
    }
    // A connection through the proxy, logged in as demo, on a link of its own
    // (a component of its own).
    QXHandle OpenThrough(BendingProxy &proxy)
    {
        QXComponent comp = _QX_InitNetworkComponent(0);
        comps_.push_back(comp);
        std::string text = "127.0.0.1:" + std::to_string(proxy.Port());
        Bytes addr(text.size() + 1);
        addr[0] = uint8_t(text.size());
        std::memcpy(addr.data() + 1, text.data(), text.size());
        QXNetworkLocation loc = nullptr;
        EXPECT_EQ(_QX_FindQXServer(addr.data(), &loc, 0, comp), 0);
        QXLoginRecord login{};
        login.userName[0] = 4, std::memcpy(login.userName + 1, "demo", 4);
        login.password[0] = 4, std::memcpy(login.password + 1, "demo", 4);
        QXHandle conn = nullptr;
        EXPECT_EQ(_QX_OpenQXConnection(&login, loc, &conn, 0, comp), 0);
        _QX_FreeNetworkLocation(loc, 0, comp);
        return conn;
    }
    nctest::LiveDemo live_;
    std::vector<QXComponent> comps_;
};

TEST_F(RefusedReply, BreaksTheConnectionAndNothingIsReadOutOfStep)
{
    BendingProxy proxy(live_.Server().Port());
    ASSERT_NE(proxy.Port(), 0);
    std::vector<std::string> truth;
    {
        QXHandle c = OpenThrough(proxy);
        ASSERT_NE(c, nullptr);
        truth = RunScript(c);
        EXPECT_EQ(_QX_CloseQXConnection(c), 0);
        for (const std::string &t : truth)
            ASSERT_EQ(t.rfind("0 ", 0), 0u) << "every step answers when nothing is bent: " << t;
    }
    struct Case {
        const char *name;
        int16_t code;
        Bend bend;
        int32_t value;
        bool mayBeRight; // a bend the client may take as it stands (bytes past a fixed reply)
    } cases[] = {
        {"length -1", kRecordsInFile, Bend::kLength, -1, false},
        {"length 2^31-1", kRecordsInFile, Bend::kLength, 0x7FFFFFFF, false},
        {"length 64 MiB + 1", kRecordsInFile, Bend::kLength, (64 << 20) + 1, false},
        {"body frame cut", kRecordsInFile, Bend::kCutBody, 2, false},
        {"body frame longer", kRecordsInFile, Bend::kLongerBody, 4, false},
        {"body cut, length with it", kRecordsInFile, Bend::kCutBoth, 2, false},
        {"bytes past the number", kRecordsInFile, Bend::kLongerBoth, 6, true},
        {"count with no body", kCountFiles, Bend::kLength, 0, false},
        {"window length -5", kWindow, Bend::kLength, -5, false},
        {"window count one more", kWindow, Bend::kCount, 1, false},
        {"window count one less", kWindow, Bend::kCount, -1, false},
        {"window cut", kWindow, Bend::kCutBoth, 3, false},
        {"window with bytes after", kWindow, Bend::kLongerBoth, 5, false},
        {"window body frame cut", kWindow, Bend::kCutBody, 7, false},
        {"frame after the window", kWindow, Bend::kUnaskedFrame, 6, false},
        {"sent together: go to refused", kGotoRecord, Bend::kLength, -1, false},
        {"sent together: field read cut", kGetFields, Bend::kCutBoth, 3, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        QXHandle c = OpenThrough(proxy);
        ASSERT_NE(c, nullptr);
        proxy.Arm(k.code, k.bend, k.value);
        std::vector<std::string> got = RunScript(c);
        EXPECT_TRUE(proxy.Bent());
        bool broken = false;
        for (size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            if (broken) {
                EXPECT_EQ(got[i], "LINK") << "broken for good";
                continue;
            }
            broken = got[i] == "LINK";
            if (!broken) {
                EXPECT_EQ(got[i], truth[i]) << "a reply read out of step";
            }
        }
        EXPECT_TRUE(broken || k.mayBeRight) << "the bent reply was taken";
        EXPECT_EQ(_QX_CheckConnection(c), broken ? QX_ERR_LINK : 0);
        EXPECT_EQ(_QX_CloseQXConnection(c), 0);
    }
}

} // namespace
