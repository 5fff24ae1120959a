// Temporary space of spilling queries: DISTINCT, ORDER BY and GROUP BY over
// short texts in a wide column, over texts of a long-text column (keys of
// long texts, split over key pieces) and over 120-byte texts, each by every
// grouping road (hash, sorted, the external sort forced), with memory
// limits small enough that every temporary table spills. While a query
// runs, its work directory (spill files and the sort library's work files)
// is measured again and again; its peak must stay within 8 times the bytes
// of the texts plus a small allowance, whatever width the texts are
// declared with. The values are made here.
#include "tests/engine_server_fixture.h"
#include "tests/engine_planned.h"
#include "driver/engine/exec/rcexe.h"
#include "driver/engine/exec/rcexestmt.h"
#include "driver/engine/plan/rcpln.h"
#include "driver/engine/plan/rcplnbuild.h"
#include "driver/frontend/fe_prepare.h"
#include "driver/odbc/rcstmt_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr uint32_t kNoHashOpt = 0x200000;
constexpr uint32_t kNoOptSort = 0x100000;
constexpr int kShortRows = 6000; // texts of 20 bytes
constexpr int kLongRows = 1500;  // texts of 120 bytes

std::string Word(std::mt19937 &rng, size_t length)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string w(length, ' ');
    for (char &c : w)
        c = letters[rng() % (sizeof letters - 1)];
    return w;
}

// Bytes of the files under dir, its subdirectories included; files that go
// while they are counted count as nothing. Each file is measured twice and
// counts with the smaller size, so that a file cut short (the sort's input,
// once read) is not counted as it was beside the files written after it.
uint64_t BytesUnder(const std::filesystem::path &dir)
{
    std::vector<std::pair<std::filesystem::path, uint64_t>> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(dir, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code sizeError;
        uint64_t n = it->is_regular_file(sizeError) ? it->file_size(sizeError) : 0;
        if (!sizeError && n > 0)
            files.emplace_back(it->path(), n);
    }
    uint64_t total = 0;
    for (const auto &f : files) {
        std::error_code sizeError;
        uint64_t again = std::filesystem::file_size(f.first, sizeError);
        total += sizeError ? 0 : std::min(f.second, again);
    }
    return total;
}

class TempSpace : public EngineServerFixture {
protected:
    static void SetUpTestSuite()
    {
        data_ = new qxtest::TempDir("qxspacedata");
        std::string fixture = (data_->Path() / "space.json").string();
        std::ofstream out(fixture);
        std::mt19937 rng(5);
        out << R"({"users": [{"name": "demo", "password": "demo"}], "tables": [)"
            << R"({"name": "S", "fields": [{"name": "Id", "type": "longint"},)"
            << R"( {"name": "A", "type": "alpha", "length": 80}, {"name": "T", "type": "text"}],)"
            << R"( "records": [)";
        for (int id = 0; id < kShortRows; ++id) {
            // A few values twice, so that groups of two are met.
            std::string w = Word(rng, 20);
            if (id % 10 == 9)
                w = Word(rng, 0) + std::string(20, char('a' + id % 7));
            out << (id > 0 ? ", " : "") << R"({"Id": )" << id << R"(, "A": ")" << w
                << R"(", "T": ")" << w << R"("})";
        }
        out << R"(]}, {"name": "L", "fields": [{"name": "Id", "type": "longint"},)"
            << R"( {"name": "B", "type": "text"}], "records": [)";
        for (int id = 0; id < kLongRows; ++id)
            out << (id > 0 ? ", " : "") << R"({"Id": )" << id << R"(, "B": ")" << Word(rng, 120)
                << R"("})";
        out << "]}]}";
        out.close();
        StartServer("qxspace", fixture.c_str());
    }
    static void TearDownTestSuite()
    {
        StopServer();
        delete data_;
        data_ = nullptr;
    }

    struct Outcome {
        size_t rows = 0;
        uint64_t checksum = 0; // of the values read, in order
        uint64_t peak = 0;     // bytes in the work directory at most
        std::string error;
    };

    // Runs the query to its end with small memory limits, measuring the
    // work directory all the while.
    Outcome Run(const std::string &sql, uint32_t options)
    {
        Outcome out;
        qxtest::TempDir work("qxspacework");
        std::string workDir = work.Str() + "/";
        std::atomic<bool> done{false};
        std::atomic<uint64_t> peak{0};
        auto measure = [&] {
            uint64_t n = BytesUnder(work.Path());
            if (n > peak.load())
                peak = n;
        };
        std::thread watch([&] {
            while (!done.load())
                measure();
        });
        {
            PlannedQuery q(conn_);
            bool ok = q.Plan(sql, {options});
            rcPlnStmt *stmt = q.Planner();
            if (ok) {
                stmt->tmpOwner.workDir = workDir.c_str();
                stmt->tmpOwner.limits.memoryLimit = 16000;
                stmt->tmpOwner.limits.growStep = 4000;
                stmt->tmpOwner.limits.sortCoreKb = 64;
                stmt->tmpOwner.limits.hashMemoryLimit = 256000;
                ok = rcExeOpenQuery(stmt) == 0;
            }
            int16_t rc = 0;
            while (ok && (rc = rcExeFetch(stmt)) >= 0 && rc != PLN_END) {
                for (uint16_t k = 0; ok && k < stmt->results.size(); ++k) {
                    char buf[300] = {};
                    int32_t len = 0;
                    bool isNull = false;
                    ok =
                        rcExeGetColumn(stmt, k, SQL_C_CHAR, buf, sizeof buf, &len, 0, &isNull) >= 0;
                    for (const char *p = buf; *p != '\0'; ++p)
                        out.checksum = out.checksum * 131 + static_cast<unsigned char>(*p);
                }
                // The reader measures too: on a busy machine the watching
                // thread may not run at all while the files are there.
                if (out.rows++ % 64 == 0)
                    measure();
            }
            if (!ok || rc < 0)
                out.error = FirstMessage(q.Errors());
        }
        done = true;
        watch.join();
        out.peak = peak.load();
        EXPECT_EQ(BytesUnder(work.Path()), 0u) << "files left behind";
        return out;
    }

    static inline qxtest::TempDir *data_ = nullptr;
};

// Every query, by every road, keeps its files within 8 times its texts'
// bytes plus 64 KB, and every road gives the same rows.
TEST_F(TempSpace, SpillingQueriesKeepTheirFilesNearTheData)
{
    const uint64_t shortData = uint64_t(kShortRows) * 20, longData = uint64_t(kLongRows) * 120;
    const struct {
        const char *sql;
        uint64_t data;
        size_t rows;
    } cases[] = {
        {"SELECT DISTINCT A FROM S", shortData, 0},
        {"SELECT Id, A FROM S ORDER BY A, Id", shortData, kShortRows},
        {"SELECT A, COUNT(*) FROM S GROUP BY A", shortData, 0},
        {"SELECT DISTINCT T FROM S", shortData, 0},
        {"SELECT Id, T FROM S ORDER BY T, Id", shortData, kShortRows},
        {"SELECT T, COUNT(*) FROM S GROUP BY T", shortData, 0},
        {"SELECT DISTINCT B FROM L", longData, kLongRows},
        {"SELECT Id, B FROM L ORDER BY B", longData, kLongRows},
        {"SELECT B, COUNT(*) FROM L GROUP BY B", longData, kLongRows},
    };
    const struct {
        const char *name;
        uint32_t options;
    } roads[] = {{"hash", 0}, {"sorted", kNoHashOpt}, {"external sort", kNoHashOpt | kNoOptSort}};
    for (const auto &c : cases) {
        std::vector<Outcome> got;
        for (const auto &road : roads) {
            got.push_back(Run(c.sql, road.options));
            const Outcome &o = got.back();
            SCOPED_TRACE(std::string(c.sql) + " (" + road.name + ")");
            std::printf("%-40s %-14s %6zu rows, peak %8llu bytes, %5.1f x the texts\n", c.sql,
                        road.name, o.rows, static_cast<unsigned long long>(o.peak),
                        double(o.peak) / double(c.data));
            EXPECT_EQ(o.error, "");
            EXPECT_LE(o.peak, 8 * c.data + 64000);
            // Every road spills: the limits are far below the rows.
            EXPECT_GT(o.peak, c.data / 2);
            if (c.rows != 0) {
                EXPECT_EQ(o.rows, c.rows);
            }
            EXPECT_EQ(o.rows, got[0].rows);
            EXPECT_EQ(o.checksum, got[0].checksum);
        }
    }
}

} // namespace
