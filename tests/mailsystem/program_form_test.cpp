// The send form as the user meets it: the built program, with the mail system beside it,
// run on a pseudo-terminal that the test types into, its standard output going to a file
// (which must hold none of the form) and its standard input at /dev/null (the form reads
// the terminal, never the program's input). The settings store and the XDG folders are
// moved into the test's folder; profiles have no transport, so a message that is sent
// stays queued in the Outbox and the program says so.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "row_name.h"
#include "terminal_program_folder.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::FormMode;
using mailsystem::test::Hex;
using mailsystem::test::SameModes;
using mailsystem::test::TerminalStreams;
using testing::HasSubstr;
using testing::Not;

constexpr std::string_view choices = "[s]end  [e]dit  [c]ancel? ";
constexpr std::string_view queuedText = "has no transport";
constexpr std::string_view cancelledText = "interrupted by the user";

std::string Sha256(std::string_view data) {
    gchar* digest = g_compute_checksum_for_data(
        G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(data.data()), data.size());
    std::string text(digest);
    g_free(digest);
    return text;
}

struct ProgramRun {
    int status = 0;     // the wait status
    std::string output; // the program's standard output
};

class FormRun : public mailsystem::test::TerminalProgramFolder {
protected:
    // The folder's profile (no transport, the default) with the form mode `mode`.
    void SaveProfileWithForm(FormMode mode = FormMode::Auto) const {
        mailsystem::Profile profile = SaveProfile();
        profile.form = mode;
        mailsystem::SaveProfile(profile);
    }

    // An editor (for $VISUAL) that runs `script` on the file it is given, as "$1".
    void UseEditor(const std::string& script) {
        const fs::path editor = Write("editor.sh", "#!/bin/sh\n" + script + "\n");
        fs::permissions(editor, fs::perms::owner_all);
        extra_.push_back("VISUAL=" + editor.string());
    }

    // Starts postlane -nologo with `arguments`; on the terminal (through its standard
    // error) or without any. Its standard output goes to a file.
    pid_t StartPostlane(std::vector<std::string> arguments, bool onTerminal = true) {
        arguments.insert(arguments.begin(), "-nologo");
        TerminalStreams streams;
        streams.output = (root_ / "output.txt").string();
        streams.onTerminal = onTerminal;
        if (!onTerminal) {
            streams.errors = (root_ / "errors.txt").string();
        }
        return StartOnTerminal("postlane", arguments, streams);
    }

    ProgramRun FinishPostlane(pid_t child) {
        ProgramRun run;
        run.status = terminal_.Wait(child);
        run.output = Narrow(ReadWhole(root_ / "output.txt"));
        return run;
    }

    // Every message file in the store: queued, sent, failed or a draft's.
    std::vector<fs::path> StoredFiles() const {
        return mailsystem::test::FilesInStore(root_ / "store");
    }

    // The draft folders left in the store.
    std::vector<fs::path> Drafts() const {
        std::vector<fs::path> drafts;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(root_ / "store/compose", error)) {
            drafts.push_back(entry.path());
        }
        return drafts;
    }

    // Waits until the form asks for a key: its choices are written, and the terminal is
    // raw (before that, a Ctrl-C would still be a signal).
    bool WaitForChoice() {
        return terminal_.WaitFor(choices) &&
               mailsystem::test::Eventually([&] { return !SameModes(terminal_.Modes(), before_); });
    }

    static std::string Header(const std::string& name, const std::string& value) {
        return "header " + name + " " + Hex(value);
    }
};

int ExitCode(const ProgramRun& run) {
    return WIFEXITED(run.status) ? static_cast<signed char>(WEXITSTATUS(run.status)) : 999;
}

TEST_F(FormRun, ShowsTheMessageOnTheTerminalAndSendsIt) {
    SaveProfileWithForm();
    Write("report.txt", "quarterly numbers\n");
    // Twelve lines, the first longer than the terminal is wide (80 columns).
    std::string body = std::string(100, 'x') + "\n";
    for (int line = 2; line <= 12; ++line) {
        body += "line " + std::to_string(line) + "\n";
    }
    const pid_t child = StartPostlane(
        {"-s:Quarterly report", "-b:" + body, "-r:Ann Example <ann@example.com>", "-a:report.txt"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    const std::string form = terminal_.Output();
    EXPECT_THAT(form, HasSubstr("From:     Sam Sender <sam@example.org>\r\n"
                                "            (profile \"Test\", transport none)\r\n"
                                "  To:       Ann Example <ann@example.com>\r\n"
                                "  Subject:  Quarterly report\r\n"
                                "  Attached: report.txt (18 bytes, SHA-256 " +
                                Sha256("quarterly numbers\n") + ")\r\n"));
    EXPECT_THAT(form, HasSubstr("\r\n  " + std::string(74, 'x') + "...\r\n  line 2\r\n"));
    EXPECT_THAT(form, HasSubstr("  line 10\r\n  ... and 2 more lines\r\n"));
    EXPECT_THAT(form, Not(HasSubstr("line 11")));
    terminal_.Type("s");
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(ExitCode(run), -1);
    EXPECT_THAT(run.output, HasSubstr(queuedText));
    EXPECT_THAT(run.output, Not(HasSubstr("Send this message")));
    EXPECT_THAT(run.output, Not(HasSubstr("[s]end")));
    ASSERT_EQ(Outbox().size(), 1u);
    const std::vector<std::string> parsed = Parse(Outbox()[0]);
    EXPECT_THAT(parsed, testing::Contains(Header("To", "Ann Example <ann@example.com>")));
    EXPECT_THAT(parsed, testing::Contains("attachment " + Hex("report.txt") + " text/plain " +
                                          Hex("quarterly numbers\n")));
    EXPECT_THAT(Drafts(), testing::IsEmpty());
    ExpectModesAsBefore();
}

TEST_F(FormRun, AnEditRebuildsTheMessage) {
    SaveProfileWithForm();
    Write("old.txt", "old attachment");
    const fs::path added = Write("new notes.txt", "new attachment");
    UseEditor("sed -i -e 's/^Subject: .*/Subject: Edited subject/' "
              "-e 's/^To: .*/To: \"Example, Bob\" <bob@example.net>/' "
              "-e 's|^Attach: .*|Attach: " +
              added.string() + "|' -e 's/^Body text/Edited body/' \"$1\"");
    const pid_t child =
        StartPostlane({"-s:Original", "-b:Body text", "-r:Ann <ann@example.com>", "-a:old.txt"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    terminal_.Type("e");
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    const std::string shown = terminal_.Output().substr(terminal_.Output().rfind("Send this"));
    EXPECT_THAT(shown, HasSubstr("To:       Example, Bob <bob@example.net>\r\n"));
    EXPECT_THAT(shown, HasSubstr("Subject:  Edited subject\r\n"));
    EXPECT_THAT(shown, HasSubstr("Attached: new notes.txt (14 bytes, SHA-256 " +
                                 Sha256("new attachment") + ")\r\n"));
    EXPECT_THAT(shown, HasSubstr("  Edited body"));
    terminal_.Type("s");
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(ExitCode(run), -1);
    ASSERT_EQ(Outbox().size(), 1u);
    const std::vector<std::string> parsed = Parse(Outbox()[0]);
    EXPECT_THAT(parsed, testing::Contains(Header("Subject", "Edited subject")));
    EXPECT_THAT(parsed, testing::Contains(Header("To", "\"Example, Bob\" <bob@example.net>")));
    EXPECT_THAT(parsed, testing::Contains("attachment " + Hex("new notes.txt") + " text/plain " +
                                          Hex("new attachment")));
    EXPECT_THAT(parsed, testing::Contains("body " + Hex("Edited body\r\n")));
    EXPECT_THAT(parsed, Not(testing::Contains(HasSubstr(Hex("old attachment")))));
    ExpectModesAsBefore();
}

TEST_F(FormRun, AFailingEditorLeavesTheMessageAsItWas) {
    SaveProfileWithForm();
    // The editor also leaves the terminal raw, as one that crashed would.
    UseEditor("sed -i 's/^Subject: .*/Subject: Changed/' \"$1\"; stty raw -echo; exit 3");
    const pid_t child = StartPostlane({"-s:Original", "-r:ann@example.com"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    terminal_.Type("e");
    ASSERT_TRUE(terminal_.WaitFor("The editor ended with exit status 3: the message is as it "
                                  "was."))
        << terminal_.Output();
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    terminal_.Type("s");
    FinishPostlane(child);

    ASSERT_EQ(Outbox().size(), 1u);
    EXPECT_THAT(Parse(Outbox()[0]), testing::Contains(Header("Subject", "Original")));
    ExpectModesAsBefore();
}

struct CancelCase {
    const char* name;
    const char* key;
};

class CancelRun : public FormRun, public testing::WithParamInterface<CancelCase> {};

TEST_P(CancelRun, LeavesNothingInTheStore) {
    SaveProfileWithForm();
    Write("a.txt", "attached");
    const pid_t child = StartPostlane({"-s:S", "-r:ann@example.com", "-a:a.txt"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    terminal_.Type(GetParam().key);
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(ExitCode(run), -1);
    EXPECT_THAT(run.output, HasSubstr(cancelledText));
    EXPECT_THAT(terminal_.Output(), HasSubstr("The message was not sent."));
    EXPECT_THAT(StoredFiles(), testing::IsEmpty());
    ExpectModesAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Table, CancelRun,
                         testing::Values(CancelCase{"key", "c"}, CancelCase{"ctrl-c", "\x03"},
                                         CancelCase{"end-of-input", "\x04"}),
                         RowName());

// An edit with a line that cannot be taken: the problem is shown with its line, the
// message stays as it was, nothing is sent, and the next edit starts from the text that
// was refused.
struct RefusedEditCase {
    const char* name;
    const char* sed;     // what the editor does to the text
    const char* written; // what it wrote, to be found in the next edit's text
    const char* problem; // as the form shows it
};

class RefusedEdit : public FormRun, public testing::WithParamInterface<RefusedEditCase> {};

TEST_P(RefusedEdit, IsShownWithItsErrorAndNothingIsSent) {
    SaveProfileWithForm();
    Write("a.txt", "attached");
    UseEditor(std::string("cat \"$1\" >> seen.txt; sed -i '") + GetParam().sed + "' \"$1\"");
    const pid_t child = StartPostlane({"-s:S", "-r:Ann <ann@example.com>", "-a:a.txt"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    for (int edit = 0; edit < 2; ++edit) {
        terminal_.Type("e");
        ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
        const std::string shown = terminal_.Output().substr(terminal_.Output().rfind("Send this"));
        EXPECT_THAT(shown, HasSubstr("To:       Ann <ann@example.com>\r\n"));
        EXPECT_THAT(shown, HasSubstr("The edit was not taken; the message is still as shown "
                                     "above:\r\n  " +
                                     std::string(GetParam().problem) + "\r\n"));
    }
    terminal_.Type("c");
    FinishPostlane(child);

    const std::string seen = ReadWhole(root_ / "seen.txt");
    EXPECT_THAT(seen.substr(seen.find("# Edit", 1)), HasSubstr(GetParam().written));
    EXPECT_THAT(StoredFiles(), testing::IsEmpty());
    ExpectModesAsBefore();
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedEdit,
    testing::Values(
        RefusedEditCase{"invalid-address", "s/^To: .*/To: Bob <bob@@example.com>/",
                        "bob@@example.com",
                        "line 5: \"Bob <bob@@example.com>\" is not a recipient: it must be one "
                        "address, such as \"Ann Example <ann@example.com>\"."},
        RefusedEditCase{"unknown-contact", "s/^To: .*/To: nobody known/", "To: nobody known",
                        "line 5: No contact or address matches \"nobody known\"."},
        RefusedEditCase{"unreadable-file", "s|^Attach: .*|Attach: /nonexistent/b.txt|",
                        "/nonexistent/b.txt",
                        "line 7: The attachment \"/nonexistent/b.txt\" cannot be read: No such "
                        "file or directory."},
        RefusedEditCase{"changed-sender", "s/^From: .*/From: Eve <eve@example.com>/",
                        "eve@example.com",
                        "line 4: the sender is the profile's (Sam Sender <sam@example.org>) and "
                        "cannot be changed here."}),
    RowName());

TEST_F(FormRun, ControlCharactersAreShownAsVisibleEscapes) {
    SaveProfileWithForm();
    const std::string evilName = "evil\x1b[31m.txt";
    Write(evilName, "x");
    const pid_t child = StartPostlane({"-s:Hi\x1b[2J\x1b]0;title\x07 there", "-b:body\x1b[5m blink",
                                       "-r:ann@example.com", "-a:" + evilName});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    const std::string form = terminal_.Output();
    EXPECT_THAT(form, HasSubstr("Subject:  Hi\\x1B[2J\\x1B]0;title\\x07 there\r\n"));
    EXPECT_THAT(form, HasSubstr("Attached: evil\\x1B[31m.txt (1 bytes"));
    EXPECT_THAT(form, HasSubstr("  body\\x1B[5m blink\r\n"));
    EXPECT_EQ(form.find_first_of("\x1b\x07"), std::string::npos)
        << "a control character reached the terminal";
    terminal_.Type("c");
    FinishPostlane(child);
    ExpectModesAsBefore();
}

// A signal that ends the program while the form waits for a key (and the terminal is
// raw) leaves the terminal's modes as they were. Faults are tested in terminal_test.cpp,
// since a sanitizer build answers a SIGSEGV with its own report and exit.
struct SignalCase {
    const char* name;
    int signal;
};

class SignalRun : public FormRun, public testing::WithParamInterface<SignalCase> {};

TEST_P(SignalRun, LeavesTheTerminalsModesAsTheyWere) {
    SaveProfileWithForm();
    const pid_t child = StartPostlane({"-s:S", "-r:ann@example.com"});
    ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
    kill(child, GetParam().signal);
    const ProgramRun run = FinishPostlane(child);

    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == GetParam().signal)
        << "wait status " << run.status;
    EXPECT_THAT(Outbox(), testing::IsEmpty());
    ExpectModesAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Table, SignalRun,
                         testing::Values(SignalCase{"interrupt", SIGINT},
                                         SignalCase{"terminate", SIGTERM},
                                         SignalCase{"hang-up", SIGHUP}, SignalCase{"quit", SIGQUIT},
                                         SignalCase{"abort", SIGABRT}),
                         RowName());

// What each form mode does with a terminal and without one.
struct ModeCase {
    const char* name;
    FormMode mode;
    bool terminal;
    bool nonInteractive; // POSTLANE_NONINTERACTIVE set
    bool formShown;      // answered with s
    std::size_t queued;
    const char* text; // in the program's output
};

class ModeTable : public FormRun, public testing::WithParamInterface<ModeCase> {};

TEST_P(ModeTable, DecidesWhetherTheFormShows) {
    const ModeCase& row = GetParam();
    SaveProfileWithForm(row.mode);
    if (row.nonInteractive) {
        extra_.push_back("POSTLANE_NONINTERACTIVE=1");
    }
    const pid_t child = StartPostlane({"-s:S", "-r:ann@example.com"}, row.terminal);
    if (row.formShown) {
        ASSERT_TRUE(WaitForChoice()) << terminal_.Output();
        terminal_.Type("s");
    }
    const ProgramRun run = FinishPostlane(child);

    EXPECT_EQ(terminal_.Output().find("Send this message?") != std::string::npos, row.formShown)
        << terminal_.Output();
    EXPECT_EQ(ExitCode(run), -1);
    EXPECT_THAT(run.output, HasSubstr(row.text));
    EXPECT_EQ(Outbox().size(), row.queued);
    EXPECT_THAT(Drafts(), testing::IsEmpty());
    ExpectModesAsBefore();
}

const char* const nowhereToAskText = "has the form mode \"ask\", which shows every message on the "
                                     "terminal or the desktop before it is sent, but there is "
                                     "neither: nothing was sent.";

INSTANTIATE_TEST_SUITE_P(
    Table, ModeTable,
    testing::Values(
        ModeCase{"ask-terminal", FormMode::Ask, true, false, true, 1, queuedText.data()},
        ModeCase{"ask-none", FormMode::Ask, false, false, false, 0, nowhereToAskText},
        ModeCase{"ask-noninteractive", FormMode::Ask, true, true, false, 0, nowhereToAskText},
        ModeCase{"send-terminal", FormMode::Send, true, false, false, 1, queuedText.data()},
        ModeCase{"send-none", FormMode::Send, false, false, false, 1, queuedText.data()},
        ModeCase{"cancel-terminal", FormMode::Cancel, true, false, false, 0, cancelledText.data()},
        ModeCase{"cancel-none", FormMode::Cancel, false, false, false, 0, cancelledText.data()},
        ModeCase{"auto-terminal", FormMode::Auto, true, false, true, 1, queuedText.data()},
        ModeCase{"auto-none", FormMode::Auto, false, false, false, 1, queuedText.data()},
        ModeCase{"auto-noninteractive", FormMode::Auto, true, true, false, 1, queuedText.data()}),
    RowName());

} // namespace
