/*
 * Tests MessageBoxW and MessageBoxIndirectW as a text dialogue instead of a window. With
 * POSTLANE_NONINTERACTIVE set, which the WithoutTerminal fixture does, a box writes its caption
 * and text to standard error and returns the style's default button, and StandardErrorOf captures
 * that output. Without the variable, a process with no controlling terminal also gets the default
 * answer, while a process on a terminal shows the buttons and reads a reply. Terminal drives that
 * case: it opens a pseudo-terminal and forks a child that makes the slave its controlling terminal
 * and shows the box, while the parent reads prompts and types replies through the master. The
 * child's exit status carries the answer back.
 */
#include "platform/messagebox.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "row_name.h"
#include "standard_error.h"

namespace {

using testing::HasSubstr;

class WithoutTerminal : public testing::Test {
protected:
    // The variable is set and cleared around each test, so tests that run later in the same
    // process reach the terminal path.
    void SetUp() override { setenv("POSTLANE_NONINTERACTIVE", "1", 1); }
    void TearDown() override { unsetenv("POSTLANE_NONINTERACTIVE"); }
};

struct DefaultRow {
    const char* name;
    UINT style;
    int answer;
};

class DefaultAnswers : public WithoutTerminal, public testing::WithParamInterface<DefaultRow> {};

TEST_P(DefaultAnswers, AreTheStylesDefaultButton) {
    int answer = -1;
    // The output is captured only to keep it off the test log, and its text is not checked here.
    StandardErrorOf([&] { answer = MessageBoxW(nullptr, u"text", u"caption", GetParam().style); });
    EXPECT_EQ(answer, GetParam().answer);
}

// A default-button flag past the last button falls back to the first: DEFBUTTON3 on OK/Cancel
// gives IDOK, and DEFBUTTON4 on Yes/No/Cancel gives IDYES. Icon, modality and other extra bits do
// not change the answer.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultAnswers,
    testing::Values(
        DefaultRow{"ok", MB_OK, IDOK}, DefaultRow{"ok-cancel", MB_OKCANCEL, IDOK},
        DefaultRow{"ok-cancel-second", MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
        DefaultRow{"ok-cancel-third-is-first", MB_OKCANCEL | MB_DEFBUTTON3, IDOK},
        DefaultRow{"abort-retry-ignore-second", MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
        DefaultRow{"abort-retry-ignore-third", MB_ABORTRETRYIGNORE | MB_DEFBUTTON3, IDIGNORE},
        DefaultRow{"yes-no-cancel-third", MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
        DefaultRow{"yes-no-second", MB_YESNO | MB_DEFBUTTON2, IDNO},
        DefaultRow{"retry-cancel", MB_RETRYCANCEL, IDRETRY},
        DefaultRow{"cancel-try-continue-third", MB_CANCELTRYCONTINUE | MB_DEFBUTTON3, IDCONTINUE},
        DefaultRow{"fourth-default-is-first", MB_YESNOCANCEL | MB_DEFBUTTON4, IDYES},
        DefaultRow{"icon-and-modality-bits-ignored",
                   MB_OKCANCEL | MB_ICONSTOP | MB_SYSTEMMODAL | 0x52000, IDOK}),
    RowName());

TEST_F(WithoutTerminal, WritesCaptionAndTextToStandardError) {
    const std::string written = StandardErrorOf(
        [] { MessageBoxW(nullptr, u"first\r\nsecond\rthird \u00e9\x1b[2J", u"Post", MB_OK); });
    // Both "\r\n" and a lone "\r" become "\n", and é is written as UTF-8. The escape character
    // becomes "?", so the rest of the sequence prints as plain text. A null caption prints "Error"
    // and a null text prints an empty line.
    EXPECT_EQ(written, "Post\nfirst\nsecond\nthird \xc3\xa9?[2J\n");
    EXPECT_EQ(StandardErrorOf([] { MessageBoxW(nullptr, nullptr, nullptr, MB_OK); }), "Error\n\n");
}

TEST_F(WithoutTerminal, RejectsAnUnknownButtonType) {
    SetLastError(ERROR_SUCCESS);
    int answer = -1;
    // An unknown button type writes nothing, returns 0 and sets ERROR_INVALID_MSGBOX_STYLE.
    EXPECT_EQ(StandardErrorOf([&] { answer = MessageBoxW(nullptr, u"text", u"caption", 7); }), "");
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_MSGBOX_STYLE);
}

TEST_F(WithoutTerminal, IndirectBoxChecksItsSize) {
    MSGBOXPARAMSW parameters{};
    parameters.cbSize = sizeof(parameters);
    parameters.lpszText = u"text";
    parameters.lpszCaption = u"caption";
    // A user icon and its name leave the answer alone, and DEFBUTTON2 on Yes/No gives IDNO.
    parameters.dwStyle = MB_YESNO | MB_DEFBUTTON2 | MB_USERICON;
    parameters.lpszIcon = u"MAINICON";
    int answer = -1;
    StandardErrorOf([&] { answer = MessageBoxIndirectW(&parameters); });
    EXPECT_EQ(answer, IDNO);

    // Any cbSize other than the structure's own size is refused with ERROR_INVALID_PARAMETER.
    parameters.cbSize = 40;
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(MessageBoxIndirectW(&parameters), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// The child's answer comes back as its exit status, so the test runs the box in a
// process of its own.
int AnswerOfChild(pid_t child) {
    int status = 0;
    waitpid(child, &status, 0);
    // A child killed by a signal gives -1, so a crash is never read as a button.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(NoControllingTerminal, AnswersTheDefaultButton) {
    unsetenv("POSTLANE_NONINTERACTIVE");
    const pid_t child = fork();
    if (child == 0) {
        // setsid leaves the child in a new session with no controlling terminal. Standard error
        // goes to /dev/null so the box text stays out of the test output.
        setsid();
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDERR_FILENO);
        _exit(MessageBoxW(nullptr, u"text", u"caption", MB_YESNO | MB_DEFBUTTON2));
    }
    EXPECT_EQ(AnswerOfChild(child), IDNO);
}

// A box on a pseudo-terminal that is the controlling terminal of a child process.
class Terminal {
public:
    Terminal() {
        // O_NOCTTY keeps the master from becoming the test process's controlling terminal.
        // slaveName_ stays empty if any step fails, and Opened reports that.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            slaveName_ = ptsname(master_);
        }
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    ~Terminal() {
        if (master_ >= 0) {
            close(master_);
        }
    }

    // The child starts its own session and opens the slave, and TIOCSCTTY makes the slave its
    // controlling terminal. Its exit status is the box's answer, and the caller must reap it with
    // AnswerOfChild.
    pid_t Show(UINT style) {
        const pid_t child = fork();
        if (child == 0) {
            setsid();
            const int slave = open(slaveName_.c_str(), O_RDWR);
            ioctl(slave, TIOCSCTTY, 0);
            _exit(MessageBoxW(nullptr, u"Send the message?", u"Postlane", style));
        }
        return child;
    }

    // Reads what the box shows until `count` prompts have appeared; false when they do
    // not come in time.
    bool WaitForPrompts(size_t count) {
        // Prompts counts everything shown so far, so count is cumulative: reply i waits for prompt
        // i + 1.
        while (Prompts() < count) {
            if (!ReadMore()) {
                return false;
            }
        }
        return true;
    }
    // Reads until the child has closed the terminal.
    void WaitForEnd() {
        // ReadMore returns false on a timeout or once read gives nothing more, which is what the
        // master sees after the child has closed its side.
        while (ReadMore()) {
        }
    }

    void Type(const std::string& line) {
        // The newline is what makes the terminal deliver the line, so an empty reply is a bare
        // Enter.
        const std::string withEnter = line + "\n";
        ASSERT_EQ(write(master_, withEnter.data(), withEnter.size()),
                  static_cast<ssize_t>(withEnter.size()));
    }
    const std::string& Shown() const { return shown_; }
    bool Opened() const { return !slaveName_.empty(); }

private:
    bool ReadMore() {
        pollfd ready{master_, POLLIN, 0};
        // A wait of 10 seconds with no output counts as the end, so a hung child fails the prompt
        // wait instead of blocking the test.
        if (poll(&ready, 1, 10000) <= 0) {
            return false;
        }
        char bytes[256];
        const ssize_t got = read(master_, bytes, sizeof(bytes));
        if (got <= 0) {
            return false;
        }
        shown_.append(bytes, static_cast<size_t>(got));
        return true;
    }
    size_t Prompts() const {
        size_t prompts = 0;
        // Each prompt ends with "): ", as in "(Enter: Yes): ", and every occurrence in the whole
        // text so far is counted.
        for (size_t at = shown_.find("): "); at != std::string::npos;
             at = shown_.find("): ", at + 1)) {
            ++prompts;
        }
        return prompts;
    }

    int master_ = -1;
    std::string slaveName_;
    std::string shown_;
};

struct DialogueRow {
    const char* name;
    UINT style;
    std::vector<std::string> replies;
    int answer;
    // replies are typed in order, one per prompt, and shown is a fragment that must appear in the
    // terminal's output.
    const char* shown;
};

class TerminalDialogue : public testing::TestWithParam<DialogueRow> {};

TEST_P(TerminalDialogue, ShowsTheBoxAndTakesTheAnswer) {
    const DialogueRow& row = GetParam();
    unsetenv("POSTLANE_NONINTERACTIVE");
    Terminal terminal;
    if (!terminal.Opened()) {
        GTEST_SKIP() << "this system has no pseudo-terminals";
    }
    const pid_t child = terminal.Show(row.style);
    for (size_t i = 0; i < row.replies.size(); ++i) {
        // On a missing prompt the test stops and prints what the terminal showed.
        ASSERT_TRUE(terminal.WaitForPrompts(i + 1)) << terminal.Shown();
        terminal.Type(row.replies[i]);
    }
    // Reading to the end before reaping puts the whole dialogue in Shown before the checks.
    terminal.WaitForEnd();
    EXPECT_EQ(AnswerOfChild(child), row.answer);
    EXPECT_THAT(terminal.Shown(), HasSubstr("Postlane"));
    EXPECT_THAT(terminal.Shown(), HasSubstr("Send the message?"));
    EXPECT_THAT(terminal.Shown(), HasSubstr(row.shown));
}

// A key letter, an empty line for the default, a button number (3 is the third button, Ignore),
// and a button name with other case and surrounding spaces each pick a button. An unknown reply
// prints a hint and asks again, and an OK box returns without reading anything.
INSTANTIATE_TEST_SUITE_P(
    Table, TerminalDialogue,
    testing::Values(
        DialogueRow{
            "key-letter", MB_YESNOCANCEL, {"n"}, IDNO, "[Y]es  [N]o  [C]ancel  (Enter: Yes): "},
        DialogueRow{"enter-takes-the-default",
                    MB_OKCANCEL | MB_DEFBUTTON2,
                    {""},
                    IDCANCEL,
                    "(Enter: Cancel)"},
        DialogueRow{"button-number", MB_ABORTRETRYIGNORE, {"3"}, IDIGNORE, "[A]bort"},
        DialogueRow{
            "button-name", MB_CANCELTRYCONTINUE, {"  TRY again "}, IDTRYAGAIN, "C[o]ntinue"},
        DialogueRow{"unknown-answer-asks-again",
                    MB_YESNO,
                    {"maybe", "Y"},
                    IDYES,
                    "Please answer with one of the buttons."},
        DialogueRow{"ok-box-does-not-wait", MB_OK | MB_ICONINFORMATION, {}, IDOK, "[O]K"}),
    RowName());

} // namespace
