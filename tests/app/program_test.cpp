// The built program, run as a user runs it: in a fresh folder, with its settings store
// moved there, and standard output going to a file, a pipe or a terminal.
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "row_name.h"

extern char** environ;

namespace {

// Where standard output goes.
enum class Target { Pipe, NewFile, NonEmptyFile, Terminal };

struct Outcome {
    std::string output;
    int exitCode = -1;
};

class CProgramFolder {
public:
    CProgramFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "program-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        path = pattern;
    }
    ~CProgramFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    CProgramFolder(const CProgramFolder&) = delete;
    CProgramFolder& operator=(const CProgramFolder&) = delete;

    std::string Native(const std::string& name) const { return (path / name).string(); }
    void Write(const std::string& name, const std::string& content) const {
        std::ofstream(Native(name), std::ios::binary) << content;
    }
    std::string Read(const std::string& name) const {
        std::ifstream file(Native(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::filesystem::path path;
};

std::string ReadAll(int fd) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return received; // end of file, or EIO once a terminal's last writer is gone
        }
    }
}

// The environment of the run: the caller's, with the settings store, the user folders and
// the locale fixed, and the extra variables given.
std::vector<std::string> ProgramEnvironment(const CProgramFolder& folder,
                                            const std::vector<std::string>& extra) {
    std::vector<std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (variable.rfind("POSTLANE_", 0) != 0 && variable.rfind("XDG_", 0) != 0 &&
            variable.rfind("LC_", 0) != 0 && variable.rfind("LANG", 0) != 0) {
            variables.push_back(variable);
        }
    }
    variables.push_back("POSTLANE_REGISTRY=" + folder.Native("registry"));
    variables.push_back("XDG_CONFIG_HOME=" + folder.Native("config"));
    variables.push_back("XDG_DATA_HOME=" + folder.Native("data"));
    variables.push_back("LC_ALL=C.UTF-8");
    variables.push_back("POSTLANE_NONINTERACTIVE=1");
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (std::string& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

// Opens what the child's standard output becomes; for a pipe and a terminal, reader is
// the end the test reads.
int OpenOutput(Target target, const CProgramFolder& folder, int& reader) {
    switch (target) {
    case Target::Pipe: {
        int ends[2];
        if (pipe(ends) != 0) {
            return -1;
        }
        reader = ends[0];
        return ends[1];
    }
    case Target::NewFile:
        return open(folder.Native("out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    case Target::NonEmptyFile:
        folder.Write("out", "data");
        return open(folder.Native("out").c_str(), O_WRONLY | O_APPEND);
    case Target::Terminal: {
        int writer = -1;
        termios raw{};
        cfmakeraw(&raw);
        if (openpty(&reader, &writer, nullptr, &raw, nullptr) != 0) {
            return -1;
        }
        return writer;
    }
    }
    return -1;
}

// Runs the program in the folder with the arguments; returns what reached standard output
// and the exit status as the shell sees it.
Outcome RunProgram(const CProgramFolder& folder, std::vector<std::string> arguments,
                   Target target = Target::Pipe, const std::string& program = POSTLANE_PROGRAM,
                   const std::vector<std::string>& extraEnvironment = {}) {
    arguments.insert(arguments.begin(), program);
    std::vector<std::string> environment = ProgramEnvironment(folder, extraEnvironment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const std::string folderPath = folder.path.string();
    const std::string errorPath = folder.Native("stderr");

    int reader = -1;
    const int output = OpenOutput(target, folder, reader);
    EXPECT_GE(output, 0);
    const pid_t child = fork();
    if (child == 0) {
        const int input = open("/dev/null", O_RDONLY);
        const int error = open(errorPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (input < 0 || error < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 ||
            dup2(error, 2) < 0 || chdir(folderPath.c_str()) != 0) {
            _exit(127);
        }
        if (reader >= 0) {
            close(reader);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(output);
    Outcome outcome;
    if (reader >= 0) {
        outcome.output = ReadAll(reader);
        close(reader);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "standard error: " << folder.Read("stderr");
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (target == Target::NewFile || target == Target::NonEmptyFile) {
        outcome.output = folder.Read("out");
    }
    return outcome;
}

const std::string logo = "\r\nPostlane\r\nUtility for sending mail via MAPI\r\n5.0.0.82\r\n"
                         "Copyright (C) 2026 Orvex. All rights reserved.\r\n\r\n";
const std::string help =
    "\r\npostlane [-?] [-nologo] [-s:text] [-b:text] [-a:path ...] -r:address ...\r\n"
    "    -?, -help           Display help messages\r\n"
    "    -nologo             Do not display logo\r\n"
    "    -s, -subject        Message subject\r\n"
    "    -b, -body           Message body\r\n"
    "    -a, -attachment     Path to attachment file\r\n"
    "    -r, -recipient      Recipient address\r\n\r\n\r\n";

std::string Error(const std::string& text) {
    return "\r\n" + text + "\r\n\r\n";
}

std::string Invalid(const std::string& argument) {
    return Error("The argument " + argument + " is invalid.");
}

const std::string noRecipients = Error("No recipients specified");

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
        expected.replace(at, 8, folder.path.string());
    }
    EXPECT_EQ(outcome.output, expected);
    EXPECT_EQ(outcome.exitCode, row.exitCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Program,
    testing::Values(
        ProgramRow{"empty-command-line", {}, {}, logo + noRecipients, 255},
        ProgramRow{"nologo-then-invalid", {"-nologo", "-x"}, {}, Invalid("-x"), 255},
        ProgramRow{"invalid-then-nologo", {"-x", "-nologo"}, {}, logo + Invalid("-x"), 255},
        ProgramRow{"help-question-mark", {"-?"}, {}, logo + help, 255},
        ProgramRow{"help-slash-long-name", {"/help"}, {}, logo + help, 255},
        ProgramRow{"help-upper-case", {"-HELP"}, {}, logo + help, 255},
        ProgramRow{"help-slash-question-mark", {"/?"}, {}, logo + help, 255},
        ProgramRow{"help-not-abbreviated-h", {"-h"}, {}, logo + Invalid("-h"), 255},
        ProgramRow{"help-not-abbreviated-hel", {"-hel"}, {}, logo + Invalid("-hel"), 255},
        ProgramRow{"invalid-before-help", {"-x:1", "-?"}, {}, logo + Invalid("-x:1"), 255},
        ProgramRow{"help-before-invalid", {"-?", "-x:1"}, {}, logo + help, 255},
        ProgramRow{"language-not-a-number",
                   {"/UiLanguage:abc"},
                   {},
                   logo + Error("The argument abc specifies an invalid language code."),
                   255},
        ProgramRow{"language-empty",
                   {"/UiLanguage:"},
                   {},
                   logo + Error("The argument  specifies an invalid language code."),
                   255},
        ProgramRow{"language-with-equals-sign",
                   {"/UiLanguage=5"},
                   {},
                   logo + Invalid("/UiLanguage=5"),
                   255},
        ProgramRow{"literal-at-sign", {"@@x"}, {}, logo + Invalid("@x"), 255},
        // Response files are read while the command line is split, before any option
        // (-nologo too) is taken.
        ProgramRow{"response-file-including-itself",
                   {"-nologo", "@self.rsp"},
                   {{"self.rsp", "-s:a\n@self.rsp\n"}},
                   logo + Invalid("@self.rsp"),
                   255},
        ProgramRow{"missing-response-file",
                   {"@absent.rsp"},
                   {},
                   logo + Error("{folder}/absent.rsp was not found."),
                   255},
        ProgramRow{"quoted-value-is-one-argument", {"-s:two words"}, {}, logo + noRecipients, 255},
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
    const std::string prefix = logo + "\r\nInternal program error:\r\nPostlane, ";
    ASSERT_EQ(outcome.output.rfind(prefix, 0), 0u) << outcome.output;
    const std::string rest = outcome.output.substr(prefix.size());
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
    const Outcome outcome = RunProgram(folder, {}, GetParam().target);
    EXPECT_EQ(outcome.output, GetParam().expected);
    EXPECT_EQ(outcome.exitCode, 255);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ProgramOutput,
    testing::Values(TargetRow{"new-file", Target::NewFile, "\xFF\xFE" + Utf16(logo + noRecipients)},
                    TargetRow{"non-empty-file", Target::NonEmptyFile, "data" + logo + noRecipients},
                    TargetRow{"pipe", Target::Pipe, logo + noRecipients},
                    TargetRow{"terminal", Target::Terminal, logo + noRecipients}),
    RowName());

} // namespace
