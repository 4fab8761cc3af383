// A program folder (program_folder.h) whose programs may be started on a pseudo-terminal,
// for the tests of what the mail system asks on the user's terminal. Each test expects the
// terminal's modes back as they were.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_folder.h"
#include "pseudo_terminal.h"

namespace mailsystem::test {

class TerminalProgramFolder : public ProgramFolder {
protected:
    TerminalProgramFolder() : before_(terminal_.Modes()) {}

    // Starts bin/`program` with `arguments` in the folder: with the test's environment,
    // but without what would keep the terminal out or choose an editor, plus `extra_`.
    pid_t StartOnTerminal(const std::string& program, std::vector<std::string> arguments,
                          const TerminalStreams& streams) {
        std::vector<std::string> environment = InheritedEnvironment(
            {"LD_LIBRARY_PATH=", "POSTLANE_NONINTERACTIVE=", "VISUAL=", "EDITOR="});
        environment.insert(environment.end(), extra_.begin(), extra_.end());
        arguments.insert(arguments.begin(), (root_ / "bin" / program).string());
        return terminal_.Start(arguments, environment, root_.string(), streams);
    }

    void ExpectModesAsBefore() const {
        EXPECT_TRUE(SameModes(terminal_.Modes(), before_)) << "the terminal's modes changed";
    }

    PseudoTerminal terminal_;
    termios before_;
    std::vector<std::string> extra_{"TERM=dumb"};
};

} // namespace mailsystem::test
