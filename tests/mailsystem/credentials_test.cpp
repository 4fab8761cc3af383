// The password of a profile from each source: the first line of a password command, a
// netrc file that must be private, and the keyring when no session bus is there.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/mail_error.h"
#include "delivery/credentials.h"
#include "row_name.h"
#include "temporary_folder.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;

// Every refusal test below that uses this profile looks for "\"work\"" or the program's name in
// the error text, so the profile name and the command are the only parts that vary.
Profile CommandProfile(const std::string& command) {
    Profile profile;
    profile.name = "work";
    profile.user = "ann";
    profile.credentials = CredentialSource::Command;
    profile.passwordCommand = command;
    return profile;
}

// The text of the MailError(Invalid) that loading the credentials throws.
std::string Refusal(const Profile& profile) {
    try {
        LoadCredentials(profile);
    } catch (const MailError& problem) {
        EXPECT_EQ(problem.Kind(), ErrorKind::Invalid);
        return problem.what();
    }
    // When LoadCredentials returns normally, this records a non-fatal failure and returns an empty
    // text, so each later find on that text fails as well instead of the test stopping.
    ADD_FAILURE() << "the credentials were loaded";
    return {};
}

// `command` is the shell text run as the password command, and `password` is the first line
// expected from its output.
struct FirstLineRow {
    std::string name;
    std::string command;
    std::string password;
};

class PasswordCommandTable : public testing::TestWithParam<FirstLineRow> {};

TEST_P(PasswordCommandTable, GivesTheFirstLineWithoutItsEnd) {
    const Credentials credentials = LoadCredentials(CommandProfile(GetParam().command));
    // A command source yields the password itself and no netrc file to hand on.
    EXPECT_EQ(credentials.password.View(), GetParam().password);
    EXPECT_TRUE(credentials.netrcFile.empty());
}

// The rows show that inner blanks are kept ("pa ss"), that a trailing "\r\n" goes whole ("token"),
// that output without a final newline still counts ("last"), and that a program given by absolute
// path is run.
INSTANTIATE_TEST_SUITE_P(
    Credentials, PasswordCommandTable,
    testing::Values(FirstLineRow{"one-line", R"(printf 'pa ss\n')", "pa ss"},
                    FirstLineRow{"more-lines", R"(printf 'first\nsecond\n')", "first"},
                    FirstLineRow{"crlf", R"(printf 'token\r\n')", "token"},
                    FirstLineRow{"no-line-end", R"(printf 'last')", "last"},
                    // The whole output is read, so the command never meets a broken pipe.
                    FirstLineRow{"long-output", "sh -c 'echo pw; seq 1 200000'", "pw"},
                    FirstLineRow{"absolute-path", R"(/bin/sh -c 'echo abs')", "abs"}),
    RowName());

struct RefusalRow {
    std::string name;
    std::string command;
    std::vector<std::string> said;   // the refusal holds each
    std::vector<std::string> unsaid; // and none of these
};

class PasswordCommandRefusals : public testing::TestWithParam<RefusalRow> {};

TEST_P(PasswordCommandRefusals, NamesTheProgramNeverItsOutput) {
    // If no refusal came, `text` is empty, so every `said` check fails too.
    const std::string text = Refusal(CommandProfile(GetParam().command));
    for (const std::string& part : GetParam().said) {
        EXPECT_NE(text.find(part), std::string::npos) << text;
    }
    for (const std::string& part : GetParam().unsaid) {
        EXPECT_EQ(text.find(part), std::string::npos) << text;
    }
}

// "exit-status" needs the quoted program, its status, the profile and the option, with neither
// stdout nor stderr text leaking; "first-line-too-long" prints 70000 digits ('%070000d'), which
// counts as no password; "missing-program" names the program but never its arguments.
INSTANTIATE_TEST_SUITE_P(
    Credentials, PasswordCommandRefusals,
    testing::Values(
        RefusalRow{"exit-status",
                   "sh -c 'echo topsecret; echo alsosecret >&2; exit 3'",
                   {"\"sh\"", "exit status 3", "\"work\"", "--password-command"},
                   {"topsecret", "alsosecret"}},
        RefusalRow{
            "signal", "sh -c 'echo topsecret; kill -9 $$'", {"\"sh\"", "signal 9"}, {"topsecret"}},
        RefusalRow{"empty-first-line",
                   R"(printf '\nsecond\n')",
                   {"\"printf\"", "no password"},
                   {"second"}},
        RefusalRow{"no-output", "true", {"\"true\"", "no password"}, {}},
        RefusalRow{"first-line-too-long", "sh -c \"printf '%070000d' 0\"", {"no password"}, {}},
        RefusalRow{
            "missing-program",
            "no-such-password-program --flag",
            {"\"no-such-password-program\"", "cannot be started", "No such file or directory"},
            {"--flag"}}),
    RowName());

class NetrcTest : public testing::Test {
protected:
    // The temporary ofstream is flushed and closed at the end of its statement, so the mode is set
    // on the finished file; the mode passed in is exactly what the refusal must report.
    Profile NetrcProfile(fs::perms mode) {
        Profile profile;
        profile.name = "work";
        profile.credentials = CredentialSource::Netrc;
        profile.netrcFile = folder / "netrc";
        std::ofstream(profile.netrcFile) << "machine mail.example.com login ann password pw\n";
        fs::permissions(profile.netrcFile, mode);
        return profile;
    }

    TemporaryFolder folder;
};

TEST_F(NetrcTest, PrivateFileIsHandedToLibcurl) {
    const Profile profile = NetrcProfile(fs::perms::owner_read | fs::perms::owner_write);
    const Credentials credentials = LoadCredentials(profile);
    // The path goes through unchanged.
    EXPECT_EQ(credentials.netrcFile, profile.netrcFile);
    EXPECT_TRUE(credentials.password.Empty()); // libcurl reads it, not we
}

TEST_F(NetrcTest, FileOthersMayReadIsRefused) {
    const Profile profile = NetrcProfile(fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
    const std::string text = Refusal(profile);
    EXPECT_NE(text.find(profile.netrcFile.string()), std::string::npos) << text;
    // Owner rw (0600) plus group and others read (0040, 0004) gives 0644, which the text shows
    // beside the chmod hint.
    EXPECT_NE(text.find("0644"), std::string::npos) << text;
    EXPECT_NE(text.find("chmod 600"), std::string::npos) << text;
}

TEST_F(NetrcTest, FileTheGroupMayWriteIsRefused) {
    const std::string text = Refusal(
        NetrcProfile(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_write));
    // Owner rw (0600) plus group write (0020) gives 0620.
    EXPECT_NE(text.find("0620"), std::string::npos) << text;
}

TEST_F(NetrcTest, MissingFileIsRefused) {
    // The profile is built with a real private file and then pointed at a name never written, so
    // only the file's existence differs.
    Profile profile = NetrcProfile(fs::perms::owner_read);
    profile.netrcFile = folder / "absent";
    const std::string text = Refusal(profile);
    EXPECT_NE(text.find(profile.netrcFile.string()), std::string::npos) << text;
}

TEST(KeyringTest, NoSessionBusGivesAClearError) {
    // A bus address that leads nowhere: libsecret must say so rather than hang or crash.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/postlane-test-bus", 1);
    // setenv and unsetenv change the whole test process, and nothing here puts the old values
    // back.
    unsetenv("DISPLAY");
    Profile profile;
    profile.name = "work";
    profile.user = "ann";
    profile.credentials = CredentialSource::Keyring;
    const std::string text = Refusal(profile);
    EXPECT_NE(text.find("desktop keyring"), std::string::npos) << text;
    EXPECT_NE(text.find("\"work\""), std::string::npos) << text;
}

TEST(SecretTest, MovesHandTheBytesOver) {
    Secret first("abc");
    Secret second(std::move(first));
    // A moved-from Secret must read as empty and still give "" as a C string.
    EXPECT_TRUE(first.Empty());
    EXPECT_EQ(second.View(), "abc");
    EXPECT_STREQ(second.CString(), "abc");
    Secret third("x");
    third = std::move(second);
    EXPECT_EQ(third.View(), "abc");
    EXPECT_TRUE(second.Empty());
    EXPECT_STREQ(second.CString(), "");
}

} // namespace
} // namespace mailsystem
