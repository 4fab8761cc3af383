// The send form as a window, as a user started from a desktop meets it: the built program
// with its mail system and the desktop module beside it, started without a terminal (a
// session of its own, its streams on files) on the test's own X server, the window driven
// with the keyboard. What the user sent is what reaches a loopback SMTP server (aiosmtpd);
// what the user cancelled leaves nothing in the store. The settings store and the XDG
// folders are moved into the test's folder.
//
// The window's fields are checked through what they send: a field that an edit appends to
// shows that the window held the composed value, since Send hands every field back.
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "desktop_session.h"
#include "row_name.h"
#include "smtp_peers.h"
#include "temporary_folder.h"
#include "terminal_program_folder.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::FormMode;
using mailsystem::test::Hex;
using mailsystem::test::ReceivedMessage;
using mailsystem::test::SmtpServer;
using mailsystem::test::TerminalStreams;
using mailsystem::test::VirtualDesktop;
using testing::Contains;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

constexpr const char* formTitle = "^Send Mail$";
constexpr std::string_view cancelledText = "interrupted by the user";
constexpr std::string_view queuedText = "has no transport";

struct ProgramRun {
    int exitCode = 999;
    std::string output; // the program's standard output
    std::string errors;
};

std::string Header(const std::string& name, const std::string& value) {
    return "header " + name + " " + Hex(value);
}

class DesktopFormRun : public mailsystem::test::TerminalProgramFolder {
protected:
    void SetUp() override {
        if (!VirtualDesktop::Installed()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        desktop_.emplace(root_);
        ASSERT_TRUE(desktop_->Started());
        fs::copy_file(DESKTOP_MODULE, root_ / "bin/libpostlane_desktop.so");
        // The programs inherit the test's environment: the desktop is the test's own.
        unsetenv("WAYLAND_DISPLAY");
        for (const std::string& variable : desktop_->Environment()) {
            const std::size_t equals = variable.find('=');
            setenv(variable.substr(0, equals).c_str(), variable.substr(equals + 1).c_str(), 1);
        }
    }

    // The folder's profile with the form mode `mode`, sending to the loopback SMTP server
    // on `port`, or with no transport.
    void SaveProfileWithForm(FormMode mode, std::optional<std::uint16_t> port = std::nullopt) {
        mailsystem::Profile profile = SaveProfile();
        profile.form = mode;
        if (port) {
            profile.transport = {mailsystem::TransportKind::Smtp, "127.0.0.1", *port, {}};
            profile.tls = mailsystem::TlsPolicy::None;
            profile.connectTimeout = 5;
            profile.replyTimeout = 5;
        }
        mailsystem::SaveProfile(profile);
    }

    // Starts postlane -nologo with `arguments`, with no terminal at all.
    pid_t StartPostlane(std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), "-nologo");
        TerminalStreams streams;
        streams.output = (root_ / "output.txt").string();
        streams.errors = (root_ / "errors.txt").string();
        streams.onTerminal = false;
        return StartOnTerminal("postlane", arguments, streams);
    }

    ProgramRun FinishPostlane(pid_t child) {
        const int status = terminal_.Wait(child);
        ProgramRun run;
        if (WIFEXITED(status)) {
            run.exitCode = static_cast<signed char>(WEXITSTATUS(status));
        }
        run.output = Narrow(ReadWhole(root_ / "output.txt"));
        run.errors = ReadWhole(root_ / "errors.txt");
        return run;
    }

    // The form's window, once it shows.
    std::string WaitForForm(pid_t child) {
        const std::string window = desktop_->WaitForWindow(formTitle);
        if (window.empty()) {
            ADD_FAILURE() << "no form came; the program's errors:\n"
                          << FinishPostlane(child).errors;
        }
        return window;
    }

    // Every message file in the store: queued, sent, failed or a draft's.
    std::vector<fs::path> StoredFiles() const {
        return mailsystem::test::FilesInStore(root_ / "store");
    }

    std::vector<std::string> Parsed(const ReceivedMessage& message) {
        return Parse(Write("received.eml", message.bytes));
    }

    // Whether `child` still runs `milliseconds` later: the window waits for the user.
    static bool StillWaiting(pid_t child, int milliseconds = 800) {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
        return waitpid(child, nullptr, WNOHANG) == 0;
    }

    std::optional<VirtualDesktop> desktop_;
};

TEST_F(DesktopFormRun, ShowsTheComposedMessageAndSendsItAsEdited) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    SaveProfileWithForm(FormMode::Auto, server.Port());
    Write("report.txt", "quarterly numbers\n");
    const pid_t child = StartPostlane({"-s:Quarterly report", "-b:Body text",
                                       "-r:Ann Example <ann@example.com>", "-a:report.txt"});
    const std::string form = WaitForForm(child);
    ASSERT_FALSE(form.empty());
    desktop_->Screenshot(form, "send-form-as-composed");
    EXPECT_TRUE(StillWaiting(child));
    EXPECT_THAT(Outbox(), IsEmpty());

    desktop_->Keys(form, {"alt+u", "End"});
    desktop_->Type(form, " (edited)");
    desktop_->Keys(form, {"alt+t", "End"});
    desktop_->Type(form, ", Bob <bob@example.net>");
    desktop_->Keys(form, {"alt+m", "ctrl+End"});
    desktop_->Type(form, " and more");
    desktop_->Screenshot(form, "send-form-edited");
    desktop_->Keys(form, {"ctrl+Return"});
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    EXPECT_EQ(run.output, "");
    const std::vector<ReceivedMessage> received = server.Received();
    ASSERT_EQ(received.size(), 1u) << server.Log();
    EXPECT_THAT(received[0].envelope,
                HasSubstr("\"rcpt_tos\": [\"ann@example.com\", \"bob@example.net\"]"));
    const std::vector<std::string> parsed = Parsed(received[0]);
    EXPECT_THAT(parsed, Contains(Header("Subject", "Quarterly report (edited)")));
    EXPECT_THAT(parsed, Contains(Header("To", "Ann Example <ann@example.com>, "
                                              "Bob <bob@example.net>")));
    EXPECT_THAT(parsed, Contains("body " + Hex("Body text and more\r\n")));
    EXPECT_THAT(parsed, Contains("attachment " + Hex("report.txt") + " text/plain " +
                                 Hex("quarterly numbers\n")));
    EXPECT_FALSE(desktop_->Shows(formTitle));
}

TEST_F(DesktopFormRun, AttachmentsAreRemovedAndAddedInTheWindow) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    SaveProfileWithForm(FormMode::Ask, server.Port());
    Write("old.txt", "old attachment");
    Write("kept.txt", "kept attachment");
    const fs::path added = Write("added notes.txt", "added attachment");
    const pid_t child =
        StartPostlane({"-s:Files", "-r:ann@example.com", "-a:old.txt", "-a:kept.txt"});
    const std::string form = WaitForForm(child);
    ASSERT_FALSE(form.empty());

    // The first attachment is selected when the window opens.
    desktop_->Keys(form, {"alt+r", "alt+a"});
    const std::string chooser = desktop_->WaitForWindow("^Attach Files$");
    ASSERT_FALSE(chooser.empty()) << "the file chooser did not open";
    desktop_->Keys(chooser, {"ctrl+l"});
    desktop_->Type(chooser, added.string());
    desktop_->Keys(chooser, {"Return"});
    ASSERT_TRUE(mailsystem::test::Eventually([&] { return !desktop_->Shows("^Attach Files$"); }));
    desktop_->Screenshot(form, "send-form-attachments");
    desktop_->Keys(form, {"alt+s"});
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::vector<ReceivedMessage> received = server.Received();
    ASSERT_EQ(received.size(), 1u) << server.Log();
    const std::vector<std::string> parsed = Parsed(received[0]);
    EXPECT_THAT(parsed, Contains("attachment " + Hex("kept.txt") + " text/plain " +
                                 Hex("kept attachment")));
    EXPECT_THAT(parsed, Contains("attachment " + Hex("added notes.txt") + " text/plain " +
                                 Hex("added attachment")));
    EXPECT_THAT(parsed, Not(Contains(HasSubstr(Hex("old attachment")))));
}

// A Send that the mail system refuses keeps the window open with the user's fields, and
// sends nothing; corrected, the message goes.
struct RefusedRow {
    const char* name;
    const char* to; // typed over the recipients
};

class RefusedSend : public DesktopFormRun, public testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedSend, KeepsTheWindowOpenUntilCorrected) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    SaveProfileWithForm(FormMode::Auto, server.Port());
    const pid_t child = StartPostlane({"-s:Subject kept", "-r:ann@example.com"});
    const std::string form = WaitForForm(child);
    ASSERT_FALSE(form.empty());

    desktop_->Keys(form, {"alt+t", "ctrl+a", "BackSpace"});
    if (*GetParam().to != '\0') {
        desktop_->Type(form, GetParam().to);
    }
    desktop_->Keys(form, {"ctrl+Return"});
    EXPECT_TRUE(StillWaiting(child)) << "the form closed: " << FinishPostlane(child).output;
    desktop_->Screenshot(form, std::string("send-form-refused-") + GetParam().name);
    EXPECT_THAT(server.Received(), IsEmpty());
    EXPECT_THAT(Outbox(), IsEmpty());

    desktop_->Keys(form, {"alt+t", "ctrl+a", "BackSpace"});
    desktop_->Type(form, "Bob <bob@example.net>");
    desktop_->Keys(form, {"alt+s"});
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::vector<ReceivedMessage> received = server.Received();
    ASSERT_EQ(received.size(), 1u) << server.Log();
    EXPECT_THAT(received[0].envelope, HasSubstr("\"rcpt_tos\": [\"bob@example.net\"]"));
    EXPECT_THAT(Parsed(received[0]), Contains(Header("Subject", "Subject kept")));
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedSend,
                         testing::Values(RefusedRow{"invalid-address", "Bob <bob@@example.com>"},
                                         RefusedRow{"unknown-contact", "nobody known"},
                                         RefusedRow{"no-recipient", ""}),
                         RowName());

// Each way to cancel: nothing stored, the program's cancel text and exit code.
struct CancelRow {
    const char* name;
    std::vector<std::string> keys; // empty: the window is closed
};

class WindowCancel : public DesktopFormRun, public testing::WithParamInterface<CancelRow> {};

TEST_P(WindowCancel, LeavesNothingInTheStore) {
    SaveProfileWithForm(FormMode::Auto);
    Write("a.txt", "attached");
    const pid_t child = StartPostlane({"-s:S", "-r:ann@example.com", "-a:a.txt"});
    const std::string form = WaitForForm(child);
    ASSERT_FALSE(form.empty());
    if (GetParam().keys.empty()) {
        desktop_->Close(form);
    } else {
        desktop_->Keys(form, GetParam().keys);
    }
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(cancelledText));
    EXPECT_THAT(StoredFiles(), IsEmpty());
    EXPECT_FALSE(desktop_->Shows(formTitle));
}

INSTANTIATE_TEST_SUITE_P(Table, WindowCancel,
                         testing::Values(CancelRow{"cancel-button", {"alt+c"}},
                                         CancelRow{"escape", {"Escape"}},
                                         CancelRow{"escape-in-the-body", {"alt+m", "Escape"}},
                                         CancelRow{"window-closed", {}}),
                         RowName());

// Without the module, or with a display that does not open, the form mode's rule for no
// terminal applies, and no window shows.
struct NoWindowRow {
    const char* name;
    bool module;
    bool display; // the test's display; else one that does not exist
    FormMode mode;
    std::size_t queued;
    const char* text; // in the program's output
};

class NoWindow : public DesktopFormRun, public testing::WithParamInterface<NoWindowRow> {};

TEST_P(NoWindow, TheFormModesRuleApplies) {
    const NoWindowRow& row = GetParam();
    if (!row.module) {
        fs::remove(root_ / "bin/libpostlane_desktop.so");
    }
    if (!row.display) {
        setenv("DISPLAY", ":9999", 1);
    }
    SaveProfileWithForm(row.mode);
    const ProgramRun run = FinishPostlane(StartPostlane({"-s:S", "-r:ann@example.com"}));

    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(row.text));
    EXPECT_EQ(Outbox().size(), row.queued);
}

INSTANTIATE_TEST_SUITE_P(Table, NoWindow,
                         testing::Values(NoWindowRow{"module-absent-auto", false, true,
                                                     FormMode::Auto, 1, queuedText.data()},
                                         NoWindowRow{"module-absent-ask", false, true,
                                                     FormMode::Ask, 0,
                                                     "but there is neither: nothing was sent."},
                                         NoWindowRow{"display-cannot-be-opened-auto", true, false,
                                                     FormMode::Auto, 1, queuedText.data()}),
                         RowName());

TEST_F(DesktopFormRun, WithoutTheModuleTheMailSystemStillSendsByTheAutoRule) {
    const TemporaryFolder serverFolder;
    const SmtpServer server(serverFolder.Path());
    fs::remove(root_ / "bin/libpostlane_desktop.so");
    SaveProfileWithForm(FormMode::Auto, server.Port());
    const ProgramRun run = FinishPostlane(StartPostlane({"-s:No window", "-r:ann@example.com"}));

    EXPECT_EQ(run.exitCode, 0) << run.output << run.errors;
    const std::vector<ReceivedMessage> received = server.Received();
    ASSERT_EQ(received.size(), 1u) << server.Log();
    EXPECT_THAT(Parsed(received[0]), Contains(Header("Subject", "No window")));
}

} // namespace
