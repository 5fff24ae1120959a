// Index probes sent together against the QX Server emulator: keys named
// ahead to a table cursor (a seek with kDrmSeekProbe) are sought in one
// send when the seeks come, each with its window, and every seek reads the
// rows a seek alone reads: a key of no record, a key repeated, a key whose
// records pass its window (sought again alone), a key never named (sought
// alone), a change in between (the replies are read again).
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "driver/Sources/drm_table.h"
#include "driver/Sources/tests/live_support.h"

namespace {

using namespace drmlive;

// Orders: 1 ID longint (unique), 2 Cust longint (indexed): Cust = ID mod 40,
// and 150 more records of Cust 99 (more than a window holds).
std::string Fixture()
{
    std::string f = R"({"users": [{"name": "drm", "password": "secret"}], "tables": [
 {"name": "Orders", "fields": [
   {"name": "ID", "type": "longint", "indexed": true, "unique": true, "mandatory": true},
   {"name": "Cust", "type": "longint", "indexed": true}],
  "records": [)";
    for (int i = 1; i <= 450; ++i)
        f += (i > 1 ? ",\n" : "") + std::string("{\"ID\": ") + std::to_string(i) +
             ", \"Cust\": " + std::to_string(i <= 300 ? i % 40 : 99) + "}";
    return f + "]}]}";
}

class LiveProbes : public Live {
protected:
    void SetUp() override
    {
        Live::SetUp();
        if (IsSkipped())
            return;
        std::string fixture = (dir_ / "orders.json").string();
        std::ofstream(fixture) << Fixture();
        StartServer({}, fixture);
        s = Begin();
        ASSERT_EQ(DrmOpenDatabase(s, server_.Dbq().c_str(), &db, 0), 0);
        ASSERT_EQ(DrmOpenTable(s, db, "Orders", "", 0, &c), 0);
        ASSERT_EQ(DrmSetTableIndex(s, c, "Cust"), 0);
    }
    int32_t Name(int32_t key, bool first)
    {
        EXPECT_EQ(DrmMakeKey(s, c, &key, 4, 1), 0);
        return DrmSeek(s, c, kDrmSeekEqual | kDrmSeekProbe | (first ? kDrmSeekProbeFirst : 0));
    }
    // The IDs a seek of the key reads ("none" status: -1601 expected).
    std::vector<int32_t> Seek(int32_t key)
    {
        std::vector<int32_t> ids;
        EXPECT_EQ(DrmMakeKey(s, c, &key, 4, 1), 0);
        int32_t r = DrmSeek(s, c, kDrmSeekEqual);
        for (; r == 0; r = DrmMove(s, c, kDrmMoveNext)) {
            int32_t v = -1;
            uint32_t n = 0;
            EXPECT_EQ(DrmRetrieveColumn(s, c, 1, &v, 4, &n, nullptr), 0);
            ids.push_back(v);
        }
        EXPECT_TRUE(r == kDrmErrNoCurrentRecord || r == kDrmErrKeyNotFound) << r;
        return ids;
    }
    static std::vector<int32_t> Expected(int32_t key)
    {
        std::vector<int32_t> ids;
        for (int i = 1; i <= 450; ++i)
            if ((i <= 300 ? i % 40 : 99) == key)
                ids.push_back(i);
        return ids;
    }
    // The searches logged after `from` bytes of the log, and the server's
    // reads they came in.
    size_t Searches(size_t from, size_t *reads)
    {
        std::string log = Log();
        std::set<std::string> distinct;
        size_t count = 0;
        for (size_t at = log.find("code=35 ", from); at != std::string::npos;
             at = log.find("code=35 ", at + 1)) {
            size_t start = log.rfind('\n', at);
            start = start == std::string::npos ? 0 : start + 1;
            distinct.insert(log.substr(start, log.find(' ', log.find("read=", start)) - start));
            ++count;
        }
        *reads = distinct.size();
        return count;
    }

    uint32_t s = 0, db = 0, c = 0;
};

TEST_F(LiveProbes, NamedKeysAreSoughtTogetherAndReadAsAlone)
{
    const std::vector<int32_t> keys = {5, 99, 500, 7, 5, 12};
    bool first = true;
    for (int32_t k : keys) {
        EXPECT_EQ(Name(k, first), kDrmProbeNoted);
        first = false;
    }
    size_t from = Log().size(), reads = 0;
    for (int32_t k : keys) {
        SCOPED_TRACE(k);
        EXPECT_EQ(Seek(k), Expected(k));
    }
    // Key 33, never named, sought alone.
    EXPECT_EQ(Seek(33), Expected(33));
    // The six named keys in one send; 99 (150 records) and 33 again alone.
    EXPECT_EQ(Searches(from, &reads), 8u);
    EXPECT_EQ(reads, 3u);
}

TEST_F(LiveProbes, AChangeAfterTheRepliesVoidsThem)
{
    EXPECT_EQ(Name(5, true), kDrmProbeNoted);
    EXPECT_EQ(Name(7, false), kDrmProbeNoted);
    EXPECT_EQ(Seek(5), Expected(5));
    // Record 7 moves to Cust 5 through another cursor: the reply of key 7,
    // read before, is not used.
    uint32_t w = 0;
    ASSERT_EQ(DrmOpenTable(s, db, "Orders", "", 0, &w), 0);
    ASSERT_EQ(DrmSetTableIndex(s, w, "ID"), 0);
    int32_t id = 7;
    ASSERT_EQ(DrmMakeKey(s, w, &id, 4, 1), 0);
    ASSERT_EQ(DrmSeek(s, w, kDrmSeekEqual), 0);
    ASSERT_EQ(DrmInitUpdate(s, w, 2), 0);
    int32_t cust = 5;
    ASSERT_EQ(DrmSetColumn(s, w, 2, &cust, 4, 0, 0), 0);
    ASSERT_EQ(DrmUpdateRecord(s, w), 0);
    std::vector<int32_t> seven = Expected(7);
    seven.erase(seven.begin());
    EXPECT_EQ(Seek(7), seven);
    // Forgetting the list: the next seek of a named key goes alone.
    EXPECT_EQ(Name(12, true), kDrmProbeNoted);
    EXPECT_EQ(DrmSeek(s, c, kDrmSeekProbe | kDrmSeekProbeFirst), kDrmProbeSkipped);
    size_t from = Log().size(), reads = 0;
    EXPECT_EQ(Seek(12), Expected(12));
    EXPECT_EQ(Searches(from, &reads), 1u);
}

} // namespace
