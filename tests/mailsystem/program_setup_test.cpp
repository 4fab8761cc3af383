// The first-run set-up as the user meets it: `postlane-mail setup` on a pseudo-terminal,
// answered by the test, against an SMTP server on a loopback port; the profile it saves
// must then carry a message from the program to that server.
#include <sys/wait.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "terminal_program_folder.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::test::SmtpServer;
using mailsystem::test::TerminalStreams;
using testing::HasSubstr;

// A question of the set-up (the start of its text) and what the user types.
using Answer = std::pair<std::string, std::string>;

const std::string senderQuestion = "Sender, e.g. Ann Example <ann@example.com> [";
const std::string serverQuestion = "SMTP server, as name or name:port (port 587 with STARTTLS "
                                   "when none is given): ";
const std::string starttlsQuestion =
    "Protect the connection with STARTTLS (the server must offer it)? [Y/n]: ";
const std::string userQuestion = "User name on the server (empty: it needs none): ";

class SetupRun : public mailsystem::test::TerminalProgramFolder {
protected:
    // Runs `postlane-mail setup` on the terminal, typing each answer once its question is
    // asked; answers its exit status.
    int RunSetup(const std::vector<Answer>& answers) {
        const pid_t child =
            StartOnTerminal("postlane-mail", {"setup"}, TerminalStreams{"", "", "", true});
        for (const auto& [question, typed] : answers) {
            if (!terminal_.WaitFor(question)) {
                ADD_FAILURE() << "not asked \"" << question << "\"; the terminal shows:\n"
                              << terminal_.Output();
                break;
            }
            terminal_.Type(typed);
        }
        const int status = terminal_.Wait(child);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
};

TEST_F(SetupRun, MakesAProfileThatThenSends) {
    fs::create_directories(root_ / "smtp/received");
    const SmtpServer server(root_ / "smtp");
    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(RunSetup({{senderQuestion, "not an address\r"},
                        {"will not do", "Ann Example <ann@example.com>\r"},
                        {serverQuestion, "ftp://" + address + "\r"},
                        {"will not do", address + "\r"},
                        {starttlsQuestion, "n\r"},
                        {userQuestion, "\r"}}),
              0)
        << terminal_.Output();
    EXPECT_THAT(terminal_.Output(), HasSubstr("Testing the connection to smtp://" + address));
    EXPECT_THAT(terminal_.Output(), HasSubstr("The mail profile \"Default\" is saved and is the "
                                              "default."));

    const mailsystem::test::ProgramResult shown = Mail({"profile", "show", "Default"});
    EXPECT_EQ(shown.exitCode, 0);
    EXPECT_THAT(shown.output, HasSubstr("Default:            yes\n"));
    EXPECT_THAT(shown.output, HasSubstr("FromAddress:        ann@example.com\n"));
    EXPECT_THAT(shown.output, HasSubstr("Transport:          smtp://" + address + "\n"));
    EXPECT_THAT(shown.output, HasSubstr("TLS:                none\n"));
    EXPECT_THAT(shown.output, HasSubstr("Credentials:        none\n"));

    const mailsystem::test::ProgramResult sent = Postlane({"-s:Set up", "-r:bob@example.com"});
    EXPECT_EQ(sent.exitCode, 0) << sent.output;
    // The server keeps each message as received/N.eml, its envelope as received/N.json.
    const fs::path received = root_ / "smtp/received";
    EXPECT_THAT(ReadWhole(received / "1.json"), HasSubstr("\"rcpt_tos\": [\"bob@example.com\"]"))
        << server.Log();
    EXPECT_THAT(ReadWhole(received / "1.eml"), HasSubstr("Subject: Set up"));
    EXPECT_FALSE(fs::exists(received / "2.eml"));
    ExpectModesAsBefore();
}

TEST_F(SetupRun, LeavesAnExistingProfileAlone) {
    mailsystem::Profile profile = mailsystem::NewProfile("Default", "/nonexistent/sendmail");
    profile.sender = {"", "sam@example.org"};
    mailsystem::SaveProfile(profile);
    const mailsystem::test::ProgramResult run = Mail({"setup"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.errors, "postlane-mail: The mail profile \"Default\" exists already: change it "
                          "with `postlane-mail profile set`, or give the set-up another name.\n");
    EXPECT_EQ(run.output, "");
    EXPECT_EQ(mailsystem::LoadProfile("Default"), profile);
}

// A set-up that ends without an answer to every question, or whose connection test fails
// and whose profile the user does not want, saves nothing.
struct StoppedCase {
    const char* name;
    std::vector<Answer> answers;
    const char* shown;
};

class StoppedSetup : public SetupRun, public testing::WithParamInterface<StoppedCase> {};

TEST_P(StoppedSetup, SavesNothing) {
    EXPECT_EQ(RunSetup(GetParam().answers), 3) << terminal_.Output();
    EXPECT_THAT(terminal_.Output(), HasSubstr(GetParam().shown));
    EXPECT_THAT(terminal_.Output(), HasSubstr("The set-up was stopped; nothing was saved."));
    EXPECT_THAT(mailsystem::ProfileNames(), testing::IsEmpty());
    ExpectModesAsBefore();
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoppedSetup,
    testing::Values(StoppedCase{"end-of-input",
                                {{senderQuestion, "ann@example.com\r"}, {serverQuestion, "\x04"}},
                                serverQuestion.c_str()},
                    StoppedCase{"connection-refused",
                                {{senderQuestion, "ann@example.com\r"},
                                 // Nothing listens on a privileged port of the loopback address.
                                 {serverQuestion, "127.0.0.1:1\r"},
                                 {starttlsQuestion, "n\r"},
                                 {userQuestion, "\r"},
                                 {"Save the profile all the same? [y/N]: ", "\r"}},
                                "The connection test failed: "}),
    RowName());

} // namespace
