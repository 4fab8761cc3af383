// The user's controlling terminal: where the mail system asks what only the user can
// answer (the send form, the first-run set-up). Never the program's standard streams,
// which carry the program's own texts and may well be redirected to a file.
//
// A process has a terminal to talk with when /dev/tty opens and POSTLANE_NONINTERACTIVE is
// not set: scripted runs set it to keep every dialogue off a terminal they happen to
// have, as they do for the platform's message boxes.
//
// Keys are read in raw mode: no echo, no line editing, and Ctrl-C, Ctrl-D and Ctrl-Z
// arrive as bytes instead of signals, so that the form decides what they mean. The modes
// are put back on every way out: when the read ends, and from a handler of the signals
// that end a process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT and the processor faults)
// that then lets the signal take its course with the disposition it had before.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/child_process.h"

namespace mailsystem {

class Terminal {
public:
    // The controlling terminal, or nullptr when the process has none to talk with.
    static std::unique_ptr<Terminal> Open();

    ~Terminal();
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Writes all of `text`. A terminal that has gone away is not an error here: the next
    // read finds the end of input, and the dialogue ends there.
    void Write(std::string_view text) const;

    // What one key press gives, read in raw mode: one character, or a whole escape
    // sequence as a function key sends it. Empty at the end of input: the terminal hung
    // up, or cannot be read.
    std::string ReadKey() const;

    // The terminal's width in columns; 80 when it does not say.
    unsigned Columns() const;

    // Runs arguments[0] (looked up in PATH when it holds no slash) with `arguments` as its
    // argument vector and the terminal as its standard input, output and error, and waits
    // for it. While it runs, SIGINT and SIGQUIT typed at the keyboard reach only the
    // program, not this process; when it ends, the terminal's modes are put back as they
    // were, whatever the program left. Throws MailError(NotFound) naming the program when
    // it cannot be started.
    ChildExit Run(const std::vector<std::string>& arguments) const;

private:
    explicit Terminal(int fd) noexcept : fd_(fd) {}

    int fd_;
};

} // namespace mailsystem
