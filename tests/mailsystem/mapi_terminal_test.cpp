// Simple MAPI on the user's terminal: the first-run set-up of a log-on that may ask, and
// the send dialog that lets the user add recipients or cancel. Each call runs in a child
// process whose controlling terminal is a pseudo-terminal the test types into (or that
// has none); the child ends with the call's result as its exit status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "platform/mapi.h"
#include "pseudo_terminal.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "temporary_folder.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::test::PseudoTerminal;
using testing::HasSubstr;

class MapiOnTerminal : public testing::Test {
protected:
    MapiOnTerminal() {
        setenv("POSTLANE_REGISTRY", (folder_ / "registry").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder_ / "config").c_str(), 1);
        setenv("HOME", folder_.Path().c_str(), 1);
        setenv("TERM", "dumb", 1);
        unsetenv("POSTLANE_NONINTERACTIVE");
        unsetenv("VISUAL");
        unsetenv("EDITOR");
    }

    // Runs `call` in a child process of its own session: with the pseudo-terminal as its
    // controlling terminal when `onTerminal`, with none otherwise. Answers its pid.
    template <class Call>
    pid_t InChild(bool onTerminal, Call call) {
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            // The first terminal a session leader opens becomes its controlling terminal.
            if (onTerminal && open(terminal_.SlaveName().c_str(), O_RDWR) < 0) {
                _exit(100);
            }
            _exit(static_cast<int>(call()));
        }
        return child;
    }

    // The call's result, once the child has ended.
    ULONG Result(pid_t child) {
        const int status = terminal_.Wait(child);
        EXPECT_TRUE(WIFEXITED(status)) << "wait status " << status;
        return WIFEXITED(status) ? static_cast<ULONG>(WEXITSTATUS(status)) : 999;
    }

    TemporaryFolder folder_;
    PseudoTerminal terminal_;
};

ULONG LogOnAndOff(FLAGS flags) {
    LHANDLE session = 0;
    const ULONG result = MAPILogon(0, nullptr, nullptr, flags, 0, &session);
    if (session != 0) {
        MAPILogoff(session, 0, 0, 0);
    }
    return result;
}

TEST_F(MapiOnTerminal, AFirstLogOnSetsUpTheProfileOnTheTerminal) {
    fs::create_directories(folder_ / "smtp/received");
    const mailsystem::test::SmtpServer server(folder_ / "smtp");
    const pid_t child = InChild(true, [] { return LogOnAndOff(MAPI_LOGON_UI); });
    for (const auto& [question, typed] : std::vector<std::pair<std::string, std::string>>{
             {"Sender, e.g. Ann Example <ann@example.com> [", "Ann <ann@example.com>\r"},
             {"SMTP server", "127.0.0.1:" + std::to_string(server.Port()) + "\r"},
             {"STARTTLS", "n\r"},
             {"User name on the server", "\r"}}) {
        ASSERT_TRUE(terminal_.WaitFor(question)) << terminal_.Output();
        terminal_.Type(typed);
    }
    EXPECT_EQ(Result(child), SUCCESS_SUCCESS) << terminal_.Output();
    EXPECT_THAT(mailsystem::ProfileNames(), testing::ElementsAre("Default"));
    EXPECT_EQ(mailsystem::DefaultProfileName(), "Default");
    EXPECT_EQ(mailsystem::LoadProfile("Default").sender,
              (mailsystem::Mailbox{"Ann", "ann@example.com"}));
}

// Log-ons that set up nothing: the user stops the set-up, there is no terminal to ask
// on, or the log-on may not ask.
struct NoSetupCase {
    const char* name;
    bool onTerminal;
    FLAGS flags;
    const char* typed; // at the first question, when one is asked
    ULONG result;
};

class NoSetup : public MapiOnTerminal, public testing::WithParamInterface<NoSetupCase> {};

TEST_P(NoSetup, LeavesNoProfile) {
    const NoSetupCase& row = GetParam();
    const pid_t child = InChild(row.onTerminal, [&] { return LogOnAndOff(row.flags); });
    if (*row.typed != '\0') {
        ASSERT_TRUE(terminal_.WaitFor("Sender")) << terminal_.Output();
        terminal_.Type(row.typed);
    }
    EXPECT_EQ(Result(child), row.result) << terminal_.Output();
    EXPECT_EQ(terminal_.Output().find("Sender") != std::string::npos, *row.typed != '\0');
    EXPECT_THAT(mailsystem::ProfileNames(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoSetup,
    testing::Values(NoSetupCase{"stopped-at-a-question", true, MAPI_LOGON_UI, "\x04",
                                MAPI_USER_ABORT},
                    NoSetupCase{"interrupted", true, MAPI_LOGON_UI, "\x03", MAPI_USER_ABORT},
                    NoSetupCase{"no-terminal", false, MAPI_LOGON_UI, "", SUCCESS_SUCCESS},
                    NoSetupCase{"no-dialogue-allowed", true, 0, "", SUCCESS_SUCCESS}),
    RowName());

// The send dialog of a profile without transport, for a message without recipients.
class SendDialog : public MapiOnTerminal {
protected:
    SendDialog() {
        mailsystem::Profile profile = mailsystem::NewProfile("Test", "/nonexistent/sendmail");
        profile.sender = {"Sam Sender", "sam@example.org"};
        profile.storeFolder = folder_ / "store";
        mailsystem::SaveProfile(profile);
        const fs::path editor = folder_ / "editor.sh";
        std::ofstream(editor) << "#!/bin/sh\nsed -i 's/^To: $/To: Ann <ann@example.com>/' \"$1\"\n";
        fs::permissions(editor, fs::perms::owner_all);
        setenv("VISUAL", editor.c_str(), 1);
    }

    pid_t SendWithoutRecipients() {
        return InChild(true, [] {
            MapiMessage message{};
            message.lpszSubject = const_cast<LPSTR>("Subject");
            message.lpszNoteText = const_cast<LPSTR>("Body");
            return MAPISendMail(0, 0, &message, MAPI_DIALOG, 0);
        });
    }

    std::vector<fs::path> Files(const char* folder) const {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder_ / "store" / folder, error)) {
            files.push_back(entry.path());
        }
        return files;
    }
};

TEST_F(SendDialog, LetsTheUserAddRecipients) {
    const pid_t child = SendWithoutRecipients();
    ASSERT_TRUE(terminal_.WaitFor("[s]end  [e]dit  [c]ancel? ")) << terminal_.Output();
    EXPECT_THAT(terminal_.Output(), HasSubstr("To:       nobody yet: add a recipient with [e]dit"));
    terminal_.Type("s");
    ASSERT_TRUE(terminal_.WaitFor("The message has no recipient yet: add one with [e]dit."))
        << terminal_.Output();
    ASSERT_TRUE(terminal_.WaitFor("[s]end  [e]dit  [c]ancel? "));
    terminal_.Type("e");
    ASSERT_TRUE(terminal_.WaitFor("To:       Ann <ann@example.com>")) << terminal_.Output();
    ASSERT_TRUE(terminal_.WaitFor("[s]end  [e]dit  [c]ancel? "));
    terminal_.Type("s");
    // Queued: the profile has no transport, so the flush that follows fails.
    EXPECT_EQ(Result(child), static_cast<ULONG>(MAPI_E_FAILURE)) << terminal_.Output();
    const std::vector<fs::path> queued = Files(".Outbox/new");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_THAT(ReadWhole(queued[0]), HasSubstr("To: Ann <ann@example.com>"));
}

TEST_F(SendDialog, ACancelAnswersUserAbortAndLeavesNothing) {
    const pid_t child = SendWithoutRecipients();
    ASSERT_TRUE(terminal_.WaitFor("[s]end  [e]dit  [c]ancel? ")) << terminal_.Output();
    terminal_.Type("c");
    EXPECT_EQ(Result(child), MAPI_USER_ABORT);
    EXPECT_THAT(Files(".Outbox/new"), testing::IsEmpty());
    EXPECT_THAT(Files("compose"), testing::IsEmpty());
}

} // namespace
