// End-to-end tests on the test data module (tests/support/testdm): the
// driver is its test flavour, and every session reads the setup lines a
// test writes (testdm.h) from the test's directory, with the module's log
// beside them.
#pragma once

#include "tests/e2e_fixture.h"

#include <fstream>

class E2eTestDm : public E2eConnected {
protected:
    using Lines = std::vector<std::string>;

    void SetUp() override
    {
        E2eFixture::SetUp();
        ini.WriteOdbcinst("[QX]\nDriver=" QX_TESTDM_LIB "\n");
    }

    // Writes the setup lines (and the log's line), then connects to the
    // demo database, again when already connected.
    void ConnectWith(const std::string &setup, bool logged = true)
    {
        Disconnect();
        {
            std::ofstream out(SetupPath());
            out << setup;
            if (logged)
                out << "log " << LogPath() << "\n";
        }
        ConnectDemo();
    }

    std::string SetupPath() const { return (tempDir / "testdm.setup").string(); }
    std::string LogPath() const { return (tempDir / "testdm.log").string(); }

    // The logged calls `keep` takes, since the last look: the log is emptied.
    template <typename Keep>
    Lines TakeCalls(Keep keep)
    {
        Lines lines;
        {
            std::ifstream in(LogPath());
            for (std::string line; std::getline(in, line);)
                if (keep(line))
                    lines.push_back(line);
        }
        std::ofstream(LogPath(), std::ios::trunc);
        return lines;
    }
    static bool Starts(const std::string &line, const char *prefix)
    {
        return line.rfind(prefix, 0) == 0;
    }

    qxtest::ScopedEnv setupEnv{"QX_TESTDM", (tempDir / "testdm.setup").string()};
};
