// The controlling terminal: keys in raw mode, programs run on it, and the modes put back
// on every way out, also when a processor fault ends the process in the middle of a read.
// Each case runs in a child process whose controlling terminal is a pseudo-terminal the
// test holds; the child reports what it saw through a pipe.
#include "core/terminal.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/address.h"
#include "core/mail_error.h"
#include "pseudo_terminal.h"
#include "row_name.h"

namespace mailsystem {
namespace {

using test::PseudoTerminal;
using test::SameModes;
using testing::HasSubstr;

struct ChildEnd {
    int status = 0;     // its wait status
    std::string report; // what it wrote to the pipe
};

class TerminalTest : public testing::Test {
protected:
    TerminalTest() : before_(terminal_.Modes()) { unsetenv("POSTLANE_NONINTERACTIVE"); }

    // Runs `body` in a child process whose controlling terminal is the pseudo-terminal;
    // it reports through the descriptor it is given. `typed` is typed once the terminal is
    // raw, when it is not empty.
    ChildEnd InChild(const std::function<void(int report)>& body, const std::string& typed = {}) {
        int ends[2];
        EXPECT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        if (child == 0) {
            close(ends[0]);
            setsid();
            // The first terminal a session leader opens becomes its controlling terminal.
            if (open(terminal_.SlaveName().c_str(), O_RDWR) < 0) {
                _exit(100);
            }
            body(ends[1]);
            _exit(0);
        }
        close(ends[1]);
        if (!typed.empty()) {
            EXPECT_TRUE(test::Eventually([&] { return !SameModes(terminal_.Modes(), before_); }))
                << "the terminal did not become raw";
            terminal_.Type(typed);
        }
        ChildEnd end;
        end.status = terminal_.Wait(child);
        char buffer[4096];
        for (ssize_t count; (count = read(ends[0], buffer, sizeof buffer)) > 0;) {
            end.report.append(buffer, static_cast<std::size_t>(count));
        }
        close(ends[0]);
        return end;
    }

    static void Report(int fd, const std::string& text) {
        EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    PseudoTerminal terminal_;
    termios before_;
};

TEST_F(TerminalTest, ReadsKeysAsTheyArriveWithoutSignals) {
    struct KeyCase {
        const char* name;
        std::string typed;
    };
    for (const KeyCase& row :
         {KeyCase{"letter", "s"}, KeyCase{"interrupt", "\x03"}, KeyCase{"end-of-file", "\x04"},
          KeyCase{"suspend", "\x1a"}, KeyCase{"arrow-key", "\x1b[A"}}) {
        SCOPED_TRACE(row.name);
        const ChildEnd end = InChild(
            [](int report) {
                const auto terminal = Terminal::Open();
                Report(report, terminal == nullptr ? "no terminal" : terminal->ReadKey());
            },
            row.typed);
        EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
        EXPECT_EQ(end.report, row.typed);
        EXPECT_TRUE(SameModes(terminal_.Modes(), before_));
    }
}

TEST_F(TerminalTest, IsNotThereForScriptedRuns) {
    setenv("POSTLANE_NONINTERACTIVE", "1", 1);
    const ChildEnd end = InChild(
        [](int report) { Report(report, Terminal::Open() == nullptr ? "none" : "terminal"); });
    EXPECT_EQ(end.report, "none");
}

TEST_F(TerminalTest, PutsTheModesBackWhenAFaultEndsTheProcessDuringARead) {
    const ChildEnd end = InChild([](int) {
        const auto terminal = Terminal::Open();
        std::thread faulting([] {
            // Once the read has made the terminal raw, a write to a page without access.
            termios modes{};
            const int fd = open("/dev/tty", O_RDONLY | O_NOCTTY);
            do {
                usleep(1000);
                tcgetattr(fd, &modes);
            } while ((modes.c_lflag & ICANON) != 0);
            auto* page = static_cast<volatile char*>(
                mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
            page[0] = 1;
        });
        terminal->ReadKey();
        faulting.join();
    });
    // The sanitizers' own fault handler reports and exits instead of dying by the signal.
    EXPECT_FALSE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0) << end.status;
    EXPECT_TRUE(SameModes(terminal_.Modes(), before_)) << "the terminal was left raw";
}

struct RunCase {
    const char* name;
    std::string script; // for sh -c, on the terminal
    std::string report; // "<code> <signal> <Text()>"
};

class RunOnTerminal : public TerminalTest, public testing::WithParamInterface<RunCase> {};

TEST_P(RunOnTerminal, ReportsHowTheProgramEndedAndKeepsTheModes) {
    const ChildEnd end = InChild([](int report) {
        const ChildExit exit = Terminal::Open()->Run({"sh", "-c", GetParam().script});
        Report(report,
               std::to_string(exit.code) + " " + std::to_string(exit.signal) + " " + exit.Text());
    });
    EXPECT_EQ(end.report, GetParam().report);
    EXPECT_TRUE(SameModes(terminal_.Modes(), before_)) << "the terminal was left as the program "
                                                          "left it";
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunOnTerminal,
    testing::Values(
        RunCase{"success", "test -t 0 && test -t 1 && test -t 2", "0 0 exit status 0"},
        RunCase{"failure-leaving-the-terminal-raw", "stty raw -echo; exit 3", "3 0 exit status 3"},
        RunCase{"killed", "stty -icanon; kill -TERM $$", "0 15 signal 15 (Terminated)"},
        // The keyboard's interrupt reaches the program, which ends by it, and not the caller.
        RunCase{"interrupted-at-the-keyboard", "kill -INT 0; sleep 5", "0 2 signal 2 (Interrupt)"}),
    RowName());

TEST_F(TerminalTest, NamesAProgramThatCannotBeStarted) {
    const ChildEnd end = InChild([](int report) {
        try {
            Terminal::Open()->Run({"/nonexistent/editor\x1b[2J", "file"});
        } catch (const MailError& error) {
            Report(report, std::string(error.Kind() == ErrorKind::NotFound ? "NotFound " : "") +
                               error.what());
        }
    });
    EXPECT_EQ(end.report, "NotFound The program \"/nonexistent/editor\\x1B[2J\" cannot be "
                          "started: No such file or directory.");
}

} // namespace
} // namespace mailsystem
