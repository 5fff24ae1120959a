// The entry table: the Drm* entry points call the installed table's entries,
// the server module's by default and again after the installed one is taken
// away.
#include <gtest/gtest.h>

#include "driver/Sources/drm_entries.h"

namespace {

int32_t gMoves = 0;

int32_t CountingMove(uint32_t, uint32_t cursor, int32_t direction)
{
    ++gMoves;
    return static_cast<int32_t>(cursor) + direction;
}

int32_t ForeignKeys(uint32_t session, uintptr_t, uintptr_t, uintptr_t, uintptr_t)
{
    return static_cast<int32_t>(session);
}

struct Installed {
    explicit Installed(const DrmEntryTable *t) { DrmInstallEntries(t); }
    ~Installed() { DrmInstallEntries(nullptr); }
};

} // namespace

TEST(DrmEntryTable, CallsGoThroughTheInstalledTable)
{
    // The server's module answers an unknown session and an entry it does
    // not offer as always.
    EXPECT_EQ(&DrmEntries(), &DrmServerEntries());
    EXPECT_EQ(DrmMove(12345, 1, kDrmMoveNext), kDrmErrBadSession);
    EXPECT_EQ(DrmGetTableForeignKeyInfo(12345, 0, 0, 0, 0), kDrmErrNotSupported);

    DrmEntryTable mine = DrmServerEntries();
    mine.Move = CountingMove;
    mine.GetTableForeignKeyInfo = ForeignKeys;
    {
        Installed hold(&mine);
        EXPECT_EQ(&DrmEntries(), &mine);
        gMoves = 0;
        EXPECT_EQ(DrmMove(7, 40, 2), 42);
        EXPECT_EQ(gMoves, 1);
        EXPECT_EQ(DrmGetTableForeignKeyInfo(77, 0, 0, 0, 0), 77);
        // Entries the table keeps from the server's still reach it.
        EXPECT_EQ(DrmCloseTable(12345, 1), kDrmErrBadSession);
    }
    EXPECT_EQ(&DrmEntries(), &DrmServerEntries());
    EXPECT_EQ(DrmMove(12345, 1, kDrmMoveNext), kDrmErrBadSession);
    EXPECT_EQ(gMoves, 1);
}
