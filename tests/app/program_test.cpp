// The built program, run as a user runs it: in a fresh folder, with its settings store
// moved there, and standard output going to a file, a pipe or a terminal.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "moved_environment.h"
#include "row_name.h"
#include "temporary_folder.h"

namespace {

// Where standard output goes.
enum class Target { Pipe, NewFile, NonEmptyFile, Terminal };

// exitCode stays -1 until RunProgram fills it in from WaitForChild.
struct Outcome {
    std::string output;
    int exitCode = -1;
};

class CProgramFolder {
    // First, so that it exists before `path` names it.
    TemporaryFolder scratch_;

public:
    // Native gives the folder file's path as a plain string for the POSIX calls.
    std::string Native(const std::string& name) const { return (path / name).string(); }
    void Write(const std::string& name, const std::string& content) const {
        // Binary mode writes the content byte for byte, so the CR LF in response files stays as
        // the row gives it.
        std::ofstream(Native(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const { return ReadWhole(path / name); }

    const std::filesystem::path path = scratch_.Path();
};

// Opens what the child's standard output becomes; for a pipe and a terminal, reader is
// the end the test reads.
int OpenOutput(Target target, const CProgramFolder& folder, int& reader) {
    // Returns the descriptor that becomes the child's standard output, or -1 on failure. For the
    // two file targets reader stays -1, and the output is read back from the file instead.
    switch (target) {
    case Target::Pipe: {
        int ends[2];
        // O_CLOEXEC keeps both ends from being inherited under their own numbers by programs the
        // test starts.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return -1;
        }
        reader = ends[0];
        return ends[1];
    }
    case Target::NewFile:
        // O_EXCL fails if "out" already exists, so this target is always a file the program finds
        // empty.
        return open(folder.Native("out").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    case Target::NonEmptyFile:
        folder.Write("out", "data");
        // O_APPEND keeps "data" first. The non-empty-file row expects the program's text after it
        // with no byte-order mark.
        return open(folder.Native("out").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    case Target::Terminal: {
        int writer = -1;
        termios raw{};
        // Raw mode turns off output processing, so the terminal passes "\r\n" unchanged instead of
        // turning it into "\r\r\n".
        cfmakeraw(&raw);
        if (openpty(&reader, &writer, nullptr, &raw, nullptr) != 0) {
            return -1;
        }
        // Only the test reads the terminal; the program gets its other end.
        fcntl(reader, F_SETFD, FD_CLOEXEC);
        fcntl(writer, F_SETFD, FD_CLOEXEC);
        return writer;
    }
    }
    // Reached only for a value outside the enumerators.
    return -1;
}

// Runs the program in the folder with the arguments; returns what reached standard output
// and the exit status as the shell sees it.
Outcome RunProgram(const CProgramFolder& folder, const std::vector<std::string>& arguments,
                   Target target = Target::Pipe, const std::string& program = POSTLANE_PROGRAM,
                   const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> command{program};
    command.insert(command.end(), arguments.begin(), arguments.end());
    // This variable is always set first, and the caller's extra entries follow it.
    std::vector<std::string> extra{"POSTLANE_NONINTERACTIVE=1"};
    extra.insert(extra.end(), extraEnvironment.begin(), extraEnvironment.end());
    int reader = -1;
    pid_t child = -1;
    {
        const ChildOutput output = ChildOutput::Descriptor(OpenOutput(target, folder, reader));
        child = StartChild(command, MovedEnvironment(folder.path, extra), folder.path, output,
                           ChildOutput::File(folder.path / "stderr"));
    }
    Outcome outcome;
    if (reader >= 0) {
        // The pipe is read before waiting for the child, so a child that fills the pipe buffer
        // cannot block forever while the test waits on it.
        outcome.output = ReadAll(reader);
        close(reader);
    }
    outcome.exitCode = WaitForChild(child);
    if (target == Target::NewFile || target == Target::NonEmptyFile) {
        // Files are read only after the child has exited, so all of its writes are in them.
        outcome.output = folder.Read("out");
    }
    return outcome;
}

const std::string Logo = "\r\nPostlane\r\nUtility for sending mail via MAPI\r\n5.0.0.82\r\n"
                         "Copyright (C) 2026 Orvex. All rights reserved.\r\n\r\n";
const std::string Help =
    "\r\npostlane [-?] [-nologo] [-s:text] [-b:text] [-a:path ...] -r:address ...\r\n"
    "    -?, -help           Display help messages\r\n"
    "    -nologo             Do not display logo\r\n"
    "    -s, -subject        Message subject\r\n"
    "    -b, -body           Message body\r\n"
    "    -a, -attachment     Path to attachment file\r\n"
    "    -r, -recipient      Recipient address\r\n\r\n\r\n";

// Wraps a message in a leading blank line and a trailing one: "x" becomes "\r\nx\r\n\r\n".
std::string Error(const std::string& text) {
    return "\r\n" + text + "\r\n\r\n";
}

// Invalid("-x") gives "\r\nThe argument -x is invalid.\r\n\r\n".
std::string Invalid(const std::string& argument) {
    return Error("The argument " + argument + " is invalid.");
}

const std::string NoRecipients = Error("No recipients specified");

struct ProgramRow {
    const char* name;
    std::vector<std::string> arguments;
    // Files the row puts into the folder first: name, then content.
    std::vector<std::pair<std::string, std::string>> files;
    // "{folder}" stands for the run's folder.
    std::string expected;
    int exitCode;
};

class Program : public testing::TestWithParam<ProgramRow> {};

TEST_P(Program, PrintsAndExitsAsAUserSees) {
    const ProgramRow& row = GetParam();
    const CProgramFolder folder;
    for (const auto& [name, content] : row.files) {
        folder.Write(name, content);
    }
    const Outcome outcome = RunProgram(folder, row.arguments);
    std::string expected = row.expected;
    if (const size_t at = expected.find("{folder}"); at != std::string::npos) {
        // Only the first "{folder}" is replaced; 8 is the length of that marker.
        expected.replace(at, 8, folder.path.string());
    }
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(outcome.exitCode, row.exitCode);
}

// The rows show that the logo is suppressed only when -nologo comes before the failing argument.
// Help wins over a later invalid argument but not an earlier one. "@@x" reaches the program as the
// literal "@x", and every row exits with 255.
INSTANTIATE_TEST_SUITE_P(
    Table, Program,
    testing::Values(
        ProgramRow{"empty-command-line", {}, {}, Logo + NoRecipients, 255},
        ProgramRow{"nologo-then-invalid", {"-nologo", "-x"}, {}, Invalid("-x"), 255},
        ProgramRow{"invalid-then-nologo", {"-x", "-nologo"}, {}, Logo + Invalid("-x"), 255},
        ProgramRow{"help-question-mark", {"-?"}, {}, Logo + Help, 255},
        ProgramRow{"help-slash-long-name", {"/help"}, {}, Logo + Help, 255},
        ProgramRow{"help-upper-case", {"-HELP"}, {}, Logo + Help, 255},
        ProgramRow{"help-slash-question-mark", {"/?"}, {}, Logo + Help, 255},
        ProgramRow{"help-not-abbreviated-h", {"-h"}, {}, Logo + Invalid("-h"), 255},
        ProgramRow{"help-not-abbreviated-hel", {"-hel"}, {}, Logo + Invalid("-hel"), 255},
        ProgramRow{"invalid-before-help", {"-x:1", "-?"}, {}, Logo + Invalid("-x:1"), 255},
        ProgramRow{"help-before-invalid", {"-?", "-x:1"}, {}, Logo + Help, 255},
        ProgramRow{"language-not-a-number",
                   {"/UiLanguage:abc"},
                   {},
                   Logo + Error("The argument abc specifies an invalid language code."),
                   255},
        ProgramRow{"language-empty",
                   {"/UiLanguage:"},
                   {},
                   Logo + Error("The argument  specifies an invalid language code."),
                   255},
        ProgramRow{"language-with-equals-sign",
                   {"/UiLanguage=5"},
                   {},
                   Logo + Invalid("/UiLanguage=5"),
                   255},
        ProgramRow{"literal-at-sign", {"@@x"}, {}, Logo + Invalid("@x"), 255},
        // Response files are read while the command line is split, before any option
        // (-nologo too) is taken.
        ProgramRow{"response-file-including-itself",
                   {"-nologo", "@self.rsp"},
                   {{"self.rsp", "-s:a\n@self.rsp\n"}},
                   Logo + Invalid("@self.rsp"),
                   255},
        ProgramRow{"missing-response-file",
                   {"@absent.rsp"},
                   {},
                   Logo + Error("{folder}/absent.rsp was not found."),
                   255},
        ProgramRow{"quoted-value-is-one-argument", {"-s:two words"}, {}, Logo + NoRecipients, 255},
        ProgramRow{"response-file-arguments-in-place",
                   {"-nologo", "@args.rsp", "extra"},
                   {{"args.rsp", "-s:y\t-b:z\r\n"}},
                   Invalid("extra"),
                   255}),
    RowName());

// The internal error names the program's source and the line of its check.
TEST(Program, AnEmptyRecipientIsReportedAsAnInternalError) {
    const CProgramFolder folder;
    const Outcome outcome = RunProgram(folder, {"-r:"});
    const std::string prefix = Logo + "\r\nInternal program error:\r\nPostlane, ";
    // rfind with a start position of 0 matches only at the beginning, so this is a starts-with
    // test.
    ASSERT_EQ(outcome.output.rfind(prefix, 0), 0u) << outcome.output;
    const std::string rest = outcome.output.substr(prefix.size());
    // The digits are the line number. For a rest of "123.\r\n\r\n", digits is 3 and the remainder
    // is ".\r\n\r\n".
    const size_t digits = rest.find_first_not_of("0123456789");
    EXPECT_GT(digits, 0u);
    EXPECT_EQ(rest.substr(digits), ".\r\n\r\n");
    EXPECT_EQ(outcome.exitCode, 255);
}

// A response file's arguments reach the send: with the scripted mail system beside a copy
// of the program, the message goes out through the form and the program prints nothing.
TEST(Program, SendsWhatAResponseFileGives) {
    const CProgramFolder folder;
    const std::string program = folder.Native("postlane");
    std::filesystem::copy_file(POSTLANE_PROGRAM, program);
    std::filesystem::copy_file(FAKEMAPI_LIBRARY, folder.Native("libmapi32.so"));
    folder.Write("args.rsp", "-r:x\r\n-s:y\r\n");
    const Outcome outcome = RunProgram(folder, {"@args.rsp"}, Target::Pipe, program,
                                       {"POSTLANE_FAKEMAPI_LOG=" + folder.Native("calls.log")});
    EXPECT_EQ(outcome.output, "");
    EXPECT_EQ(outcome.exitCode, 0);
    const std::string log = folder.Read("calls.log");
    EXPECT_NE(log.find("0x3001001F=\"[x]\""), std::string::npos) << log; // the recipient
    EXPECT_NE(log.find("0x0037001F=\"y\""), std::string::npos) << log;   // the subject
    EXPECT_NE(log.find("form=sent"), std::string::npos) << log;
}

// Widens ASCII text to UTF-16 little-endian bytes, putting a zero byte after each character: "A"
// becomes "A\0".
std::string Utf16(const std::string& ascii) {
    std::string bytes;
    for (const char c : ascii) {
        bytes += c;
        bytes += '\0';
    }
    return bytes;
}

struct TargetRow {
    const char* name;
    Target target;
    std::string expected;
};

class ProgramOutput : public testing::TestWithParam<TargetRow> {};

TEST_P(ProgramOutput, IsEncodedForWhereItGoes) {
    const CProgramFolder folder;
    // With no arguments, every target gets the logo and the no-recipients error, so only the
    // encoding differs between rows.
    const Outcome outcome = RunProgram(folder, {}, GetParam().target);
    EXPECT_EQ(outcome.output, GetParam().expected);
    EXPECT_EQ(outcome.exitCode, 255);
}

// Only a new, empty file gets the FF FE byte-order mark and UTF-16 text. An appended file, a pipe
// and a terminal receive the same text as single bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgramOutput,
    testing::Values(TargetRow{"new-file", Target::NewFile, "\xFF\xFE" + Utf16(Logo + NoRecipients)},
                    TargetRow{"non-empty-file", Target::NonEmptyFile, "data" + Logo + NoRecipients},
                    TargetRow{"pipe", Target::Pipe, Logo + NoRecipients},
                    TargetRow{"terminal", Target::Terminal, Logo + NoRecipients}),
    RowName());

} // namespace
