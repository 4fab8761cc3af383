// The spooler started ahead of its flush: told, it flushes and is waited for; never told,
// it ends unused when the session goes; gone before it is told, the flush starts a spooler
// of its own. Fake spoolers (shell scripts) record what they were given and when.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "mapi/spooler_process.h"
#include "temporary_folder.h"
#include "whole_file.h"

namespace mailsystem::mapi {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

class Standby : public testing::Test {
protected:
    void SetUp() override {
        // Nothing stored: the spooler is asked for the default profile.
        setenv("POSTLANE_REGISTRY", (folder_ / "registry").c_str(), 1);
    }

    // A fake spooler running `body` after recording its arguments in "argv".
    fs::path Spooler(const std::string& body) const {
        const fs::path program = folder_ / "spooler";
        std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '"
                               << (folder_ / "argv").string() << "'\n"
                               << body;
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }

    fs::path Path(const char* name) const { return folder_ / name; }

    // Waits (a few seconds at most) until the fake spooler has written `name`.
    bool Appears(const char* name) const {
        for (int tries = 0; tries < 500 && !fs::exists(Path(name)); ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(Path(name));
    }

    const TemporaryFolder folder_;
    const Profile profile_ = [] {
        Profile profile;
        profile.name = "Unsaved";
        return profile;
    }();
};

TEST_F(Standby, ToldItFlushesAndIsWaitedFor) {
    const fs::path program =
        Spooler("read request\nprintf '%s' \"$request\" > '" + Path("request").string() +
                "'\necho 'deferred: the server is busy' >&2\nexit 75\n");
    StandbySpooler standby(program, profile_);
    ASSERT_TRUE(standby.Started());
    const std::optional<SpoolerRun> run = standby.Flush();
    ASSERT_TRUE(run.has_value());
    EXPECT_EQ(run->exitCode, 75);
    EXPECT_EQ(run->report, "deferred: the server is busy");
    EXPECT_EQ(ReadWhole(Path("request")), "flush");
    EXPECT_EQ(ReadWhole(Path("argv")), "flush\n--standby\n");
    EXPECT_FALSE(standby.Flush().has_value()) << "told once only";
}

TEST_F(Standby, NeverToldItEndsUnusedWithTheSession) {
    const fs::path program = Spooler("if read request; then : > '" + Path("flushed").string() +
                                     "'; else : > '" + Path("unused").string() + "'; fi\n");
    {
        StandbySpooler standby(program, profile_);
        ASSERT_TRUE(standby.Started());
    }
    // Reaped by then: what it did before ending is on disk.
    EXPECT_TRUE(fs::exists(Path("unused")));
    EXPECT_FALSE(fs::exists(Path("flushed")));
}

TEST_F(Standby, GoneBeforeItIsToldGivesNoRun) {
    // It drops its input first, so the request finds no reader once "gone" is there.
    const fs::path program = Spooler("exec 0<&-\n: > '" + Path("gone").string() + "'\nexit 3\n");
    StandbySpooler standby(program, profile_);
    ASSERT_TRUE(standby.Started());
    ASSERT_TRUE(Appears("gone"));
    EXPECT_FALSE(standby.Flush().has_value());
}

TEST_F(Standby, AProgramThatCannotStartIsLeftToTheFlush) {
    StandbySpooler standby(Path("no-such-spooler"), profile_);
    EXPECT_FALSE(standby.Started());
    EXPECT_FALSE(standby.Flush().has_value());
}

TEST_F(Standby, AStoredProfileIsNamed) {
    Profile stored = NewProfile("Work", Path("no-sendmail"));
    stored.sender = ParseSender("sam@example.org");
    stored.storeFolder = Path("store");
    SaveProfile(stored);
    const fs::path program = Spooler("read request\n");
    StandbySpooler standby(program, stored);
    ASSERT_TRUE(standby.Flush().has_value());
    EXPECT_EQ(ReadWhole(Path("argv")), "flush\n--profile\nWork\n--standby\n");
}

} // namespace
} // namespace mailsystem::mapi
