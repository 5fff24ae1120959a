// A session with a database opened, for tests of the search lines a cursor's
// filter becomes: the filter set from its tree, the last search as text, and
// a runner for a table of filter cases.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/Sources/drm.h"
#include "driver/Sources/tests/drm_fixture.h"
#include "driver/Sources/tests/filter_tree.h"

class DrmSearchTest : public DrmSessionTest {
protected:
    // A filter and the search lines it gives; no lines: refused with -2003;
    // `part`: a part taken (-2004), the operands of an AND that fit.
    struct SearchCase {
        const char *name;
        F filter;
        std::vector<std::string> lines;
        bool part = false;
    };

    // Begins the session and opens its database (the fixture's tables set).
    void OpenDatabase()
    {
        s = Begin();
        db = Open(s);
    }

    int32_t SetFilter(uint32_t c, const F &f)
    {
        EncodedFilter e(f);
        return DrmSetFilter(s, c, e.tree.data(), e.data.data());
    }

    // The last search as text, a line each.
    std::vector<std::string> Lines() const { return server.LastSearchText(); }

    // Each case's filter on a cursor of its own over `table`: the result of
    // setting it, and at the first move the search it sends (none when
    // refused; then, with `refusedSelectsAll`, the select-all instead).
    void CheckSearchCases(const char *table, const std::vector<SearchCase> &cases,
                          bool refusedSelectsAll)
    {
        for (const SearchCase &k : cases) {
            SCOPED_TRACE(k.name);
            uint32_t t = OpenTable(s, db, table);
            server.lastSearch.clear();
            server.calls.clear();
            int32_t r = SetFilter(t, k.filter);
            ASSERT_EQ(r, k.lines.empty() ? -2003 : k.part ? -2004 : 0);
            server.selectionSize = 0;
            EXPECT_EQ(DrmMove(s, t, kDrmMoveFirst), -1603);
            if (k.lines.empty()) {
                EXPECT_EQ(server.Count("Search"), 0u);
                if (refusedSelectsAll) {
                    EXPECT_EQ(server.Count("SelectAllRecords"), 1u);
                }
            } else {
                EXPECT_EQ(Lines(), k.lines);
            }
            EXPECT_EQ(DrmCloseTable(s, t), 0);
        }
    }

    uint32_t s = 0, db = 0;
};
