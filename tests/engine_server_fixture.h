// Fixture of the engine tests in this folder: one qxserver for the whole test
// suite, and for each test a connection made through the driver's internal
// workers (no Driver Manager), whose session the plans run on.
//
// A suite derives from EngineServerFixture and calls StartServer(prefix,
// fixture) from its SetUpTestSuite and StopServer() from its
// TearDownTestSuite; SetUp connects to the server as demo/demo, TearDown
// disconnects. The server writes its request log to LogPath().
#pragma once

#include "tests/server_log.h"
#include "tests/support/qxserver_process.h"
#include "tests/support/temp_dir.h"
#include "driver/core/rcerror.h"
#include "driver/frontend/rcprsfn.h"
#include "driver/odbc/rcconn.h"
#include "driver/odbc/rcodbc_impl.h"
#include "driver/odbc/rctxn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

// The scalar function code the front end gives a function node (0 when none).
inline int FnCode(const rcParseNode *fn)
{
    const rcScalarFnEntry *e = rcPrsScalarFnOf(fn);
    return e != nullptr ? e->code : 0;
}

// The first record of the queue as "<message id> <text>" ("" when empty).
inline std::string FirstMessage(rcErrorQueue *q)
{
    if (q->list == nullptr || rcListCount(q->list) == 0)
        return "";
    auto *r = static_cast<rcErrorRecord *>(rcListAt(q->list, 0));
    return std::to_string(r->msgId) + (r->text != nullptr ? std::string(" ") + r->text : "");
}

class EngineServerFixture : public ::testing::Test {
protected:
    // qxserver on a loopback port with the given database, its log in a new
    // temporary directory named after prefix.
    static void StartServer(const char *prefix, const char *fixture)
    {
        dir_ = new qxtest::TempDir(prefix);
        logSeen_ = 0;
        ASSERT_FALSE(dir_->Path().empty());
        server_ = new QxServerProcess();
        std::string error;
        ASSERT_TRUE(server_->Start({"--fixture", fixture, "--log", LogPath()}, &error)) << error;
    }
    static void StopServer()
    {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    static std::string LogPath() { return (*dir_ / "server.log").string(); }
    // The request lines logged since the last look whose text holds `what`.
    static std::vector<std::string> NewLogLines(const std::string &what)
    {
        return QxLogRequestsSince(qxtest::ReadFile(LogPath()), &logSeen_, what);
    }
    // What the requests logged since the last look carried: the reply bytes,
    // the windows (91) and the searches (35, with the search in their
    // selection that follows one: 97) as the log writes them, sorted.
    struct Traffic {
        size_t replyBytes = 0;
        size_t windows = 0;
        std::vector<std::string> searches;
    };
    static Traffic NewTraffic()
    {
        Traffic t;
        for (const std::string &l : NewLogLines("code=")) {
            size_t at = l.find("reply=");
            if (at != std::string::npos)
                t.replyBytes += std::stoul(l.substr(at + 6));
            if (l.find("code=35 ") != std::string::npos && l.find("search") != std::string::npos)
                t.searches.push_back(l.substr(l.find("search")));
            // A search split in two: the rest, searched in the selection of
            // the index's lines, joins its search as "index | rest".
            if (l.find("code=97 ") != std::string::npos && !t.searches.empty() &&
                l.find(": ") != std::string::npos)
                t.searches.back() += " | " + l.substr(l.find(": ") + 2);
            if (l.find("code=91 ") != std::string::npos)
                ++t.windows;
        }
        std::sort(t.searches.begin(), t.searches.end());
        return t;
    }

    void SetUp() override
    {
        ini_.emplace(dir_->Path());
        ini_->WriteOdbcinst("[QX]\nDriver=/nonexistent\n");
        ini_->WriteOdbc("[qx]\nDriver=QX\nDBQ=" + server_->Dbq() + "\n");
        rcTxnResetModel();
        ASSERT_EQ(SQLAllocEnvImpl(&henv_), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocConnectImpl(static_cast<rcEnv *>(henv_), &hdbc_), SQL_SUCCESS);
        conn_ = static_cast<rcConn *>(hdbc_);
        const char *in = "DSN=qx;UID=demo;PWD=demo";
        SQLCHAR out[512] = {};
        SQLSMALLINT length = 0;
        ASSERT_TRUE(SQL_SUCCEEDED(
            SQLDriverConnectImpl(conn_, nullptr, reinterpret_cast<const SQLCHAR *>(in), SQL_NTS,
                                 out, sizeof out, &length, SQL_DRIVER_NOPROMPT)));
    }
    void TearDown() override
    {
        SQLDisconnectImpl(conn_);
        SQLFreeConnectImpl(conn_);
        SQLFreeEnvImpl(static_cast<rcEnv *>(henv_));
        rcTxnResetModel();
    }

    static inline qxtest::TempDir *dir_ = nullptr;
    static inline QxServerProcess *server_ = nullptr;
    static inline size_t logSeen_ = 0; // of the log, read by NewLogLines
    std::optional<qxtest::OdbcIniFiles> ini_;
    SQLHENV henv_ = nullptr;
    SQLHDBC hdbc_ = nullptr;
    rcConn *conn_ = nullptr;
};
