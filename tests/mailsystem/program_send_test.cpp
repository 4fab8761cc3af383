// The built program with the real mail system found beside it, run as a user runs it: in
// a temporary folder with the settings store and the XDG folders moved there, no
// environment variable pointing at the mail system. What it leaves in the store is read
// back with a strict MIME parser.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "program_folder.h"
#include "row_name.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::test::Hex;
using mailsystem::test::ProgramFolder;
using mailsystem::test::ProgramResult;
using testing::HasSubstr;

std::string Header(const std::string& name, const std::string& value) {
    return "header " + name + " " + Hex(value);
}

TEST_F(ProgramFolder, QueuesOneMessageThatParsesBackToWhatWasGiven) {
    SaveProfile();
    // The length 25 must be given because the literal holds a NUL byte, and the string would
    // otherwise stop at "report": 6 + 1 + 5 ("bytes") + 2 (CRLF) + 10 ("--boundary") + 1 (LF) =
    // 25. Together with the CRLF and the boundary-like line, these bytes must come back from the
    // parser unchanged.
    const std::string attachment("report\0bytes\r\n--boundary\n", 25);
    Write("report.bin", attachment);
    // The subject carries UTF-8 bytes beyond ASCII, and the parsed Subject header must give back
    // those same bytes.
    const ProgramResult run =
        Postlane({"-s:Quarterly r\xC3\xA9sum\xC3\xA9", "-b:See the attachment.",
                  "-r:Ann Example <ann@example.com>", "-a:report.bin"});
    const std::vector<fs::path> queued = Outbox();
    ASSERT_EQ(queued.size(), 1u) << run.output;
    EXPECT_THAT(Files(root_ / "store/compose"), testing::IsEmpty()) << "a draft was left";
    // A file left in the Outbox's tmp folder would be a message that was written but never moved
    // into place.
    EXPECT_THAT(Files(root_ / "store/.Outbox/tmp"), testing::IsEmpty());
    const std::vector<std::string> parsed = Parse(queued[0]);
    EXPECT_THAT(parsed, testing::Contains(Header("Subject", "Quarterly r\xC3\xA9sum\xC3\xA9")));
    EXPECT_THAT(parsed, testing::Contains(Header("From", "Sam Sender <sam@example.org>")));
    EXPECT_THAT(parsed, testing::Contains(Header("To", "Ann Example <ann@example.com>")));
    // The body is given without a line end, yet the parsed body ends in CRLF.
    EXPECT_THAT(parsed, testing::Contains("body " + Hex("See the attachment.\r\n")));
    EXPECT_THAT(parsed, testing::Contains("attachment " + Hex("report.bin") +
                                          " application/octet-stream " + Hex(attachment)));
    // The profile has no transport: the message stays queued, and the user is told where
    // and how to go on.
    EXPECT_EQ(run.exitCode, -1);
    // With no transport, the output must name the Outbox folder where the message waits and the
    // command that sets an SMTP transport for the "Test" profile.
    EXPECT_THAT(run.output, HasSubstr((root_ / "store/.Outbox").string()));
    EXPECT_THAT(run.output, HasSubstr("postlane-mail profile set Test --smtp"));
}

// Moving the mail system's library from bin to a sibling lib folder checks that the program still
// finds it there and queues the message.
TEST_F(ProgramFolder, FindsTheMailSystemInTheInstalledLibraryFolder) {
    SaveProfile();
    fs::create_directories(root_ / "lib");
    fs::rename(root_ / "bin/libmapi32.so", root_ / "lib/libmapi32.so");
    Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(Outbox().size(), 1u);
}

// The recipient "annie" matches only the card's NICKNAME, so the To header must be built from its
// FN and EMAIL lines.
TEST_F(ProgramFolder, ResolvesAContactByNickname) {
    const mailsystem::Profile profile = SaveProfile();
    fs::create_directories(profile.contactsFolder);
    std::ofstream(profile.contactsFolder / "ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nNICKNAME:annie\r\n"
           "EMAIL:ann@example.com\r\nEND:VCARD\r\n";
    Postlane({"-s:S", "-r:annie"});
    const std::vector<fs::path> queued = Outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_THAT(Parse(queued[0]), testing::Contains(Header("To", "Ann Example <ann@example.com>")));
}

struct RefusedCase {
    const char* name;
    const char* recipient;
    const char* text;
};

class RefusedRecipient : public ProgramFolder, public testing::WithParamInterface<RefusedCase> {};

// A refused recipient must leave neither a queued message nor a draft, and the output must give
// the reason.
TEST_P(RefusedRecipient, NothingIsQueuedAndTheReasonShown) {
    SaveProfile();
    const ProgramResult run = Postlane({"-s:S", std::string("-r:") + GetParam().recipient});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(GetParam().text));
    EXPECT_THAT(Outbox(), testing::IsEmpty());
    EXPECT_THAT(Files(root_ / "store/compose"), testing::IsEmpty());
}

// For the address without an @, only the bad address itself is required in the output, not the
// full wording.
INSTANTIATE_TEST_SUITE_P(Table, RefusedRecipient,
                         testing::Values(RefusedCase{"unknown_name", "alice",
                                                     "No contact or address matches \"alice\"."},
                                         RefusedCase{"address_without_at", "Bob <bob.example.com>",
                                                     "bob.example.com"}),
                         RowName());

// A settings problem stops the send with a text that names its cause; nothing is queued.
struct SettingsCase {
    const char* name;
    const char* hive; // the current user's settings file as it is found
    const char* text;
};

class BrokenSettings : public ProgramFolder, public testing::WithParamInterface<SettingsCase> {};

TEST_P(BrokenSettings, TheProgramNamesTheCause) {
    SaveProfile();
    // An empty `hive` would keep the settings file as SaveProfile wrote it.
    if (*GetParam().hive != '\0') {
        const fs::path hive = root_ / "registry/HKEY_CURRENT_USER.hive";
        std::string content = ReadWhole(hive);
        const std::string good = "\"Transport\"=sz:\"none\"";
        // This check matters because, without the known Transport line, find gives npos and the
        // replace below would throw instead of failing the test.
        ASSERT_NE(content.find(good), std::string::npos) << content;
        content.replace(content.find(good), good.size(), GetParam().hive);
        std::ofstream(hive, std::ios::binary | std::ios::trunc) << content;
    }
    const ProgramResult run = Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(GetParam().text));
    EXPECT_THAT(Outbox(), testing::IsEmpty());
}

// Each row breaks only the Transport value: an unknown scheme, port 70000 (outside 1 to 65535),
// and a value whose closing quote is dropped, which damages the file itself.
INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSettings,
    testing::Values(SettingsCase{"unknown_transport", "\"Transport\"=sz:\"ftp://mail.example.com\"",
                                 "ftp://mail.example.com"},
                    SettingsCase{"port_out_of_range",
                                 "\"Transport\"=sz:\"smtp://mail.example.com:70000\"",
                                 "1 to 65535"},
                    SettingsCase{"damaged_hive", "\"Transport\"=sz:\"none", "HKEY_CURRENT_USER"}),
    RowName());

TEST_F(ProgramFolder, AStoreFolderThatCannotBeCreatedIsNamed) {
    mailsystem::Profile profile = SaveProfile();
    // A plain file stands where the store's parent folder should be, so creating the store fails,
    // and the output must name that path.
    Write("blocker", "a file where the store's parent folder should be");
    profile.storeFolder = root_ / "blocker" / "store";
    mailsystem::SaveProfile(profile);
    const ProgramResult run = Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr((root_ / "blocker").string()));
}

} // namespace
