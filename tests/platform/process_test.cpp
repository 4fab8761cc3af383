/*
 * Checks the process calls. CommandLineOf must quote arguments so that an independent splitter
 * recovers them. A child run of this same test program checks GetCommandLineW against what
 * posix_spawn passed, including a file name that is not UTF-8. Further tests compare environment
 * variables, process and thread ids, and the system and local clocks with the C library.
 */
#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_line.h"
#include "native_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "row_name.h"
#include "scratch_folder.h"

extern char** environ;

namespace {

// The console framework's splitting, written out independently: white space (as the C
// runtime classifies it) separates outside quotes; a quote toggles quoting, except that
// two quotes inside quotes give one literal quote; a backslash is an ordinary character.
std::vector<std::string> Split(const std::u16string& text) {
    std::vector<std::string> arguments;
    size_t i = 0;
    for (;;) {
        while (i < text.size() && std::iswspace(static_cast<wint_t>(text[i]))) {
            ++i;
        }
        // Only white space left means no further argument, so an empty argument can only come from
        // quotes.
        if (i >= text.size()) {
            return arguments;
        }
        std::u16string argument;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            const char16_t c = text[i];
            if (c == u'"') {
                // A doubled quote gives a literal one only inside quotes and keeps quoting on;
                // outside quotes the same pair opens and closes an empty quoted part.
                if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
                    argument += u'"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else if (!quoted && std::iswspace(static_cast<wint_t>(c))) {
                break;
            } else {
                argument += c;
            }
        }
        // Converted back to native bytes so that rows holding bytes that are not UTF-8 compare
        // equal to the originals.
        arguments.push_back(ToNativeText(argument.data(), argument.size()));
    }
}

struct CommandLineRow {
    const char* name;
    std::vector<std::string> arguments;
};

class CommandLine : public testing::TestWithParam<CommandLineRow> {};

TEST_P(CommandLine, SplitsBackIntoTheOriginalArguments) {
    const std::vector<std::string>& arguments = GetParam().arguments;
    EXPECT_EQ(Split(CommandLineOf(arguments)), arguments);
}

const CommandLineRow commandLineRows[] = {
    {"plain", {"prog", "-s:Report", "-r:x"}},
    {"blanks", {"prog", "two words", " leading", "trailing "}},
    {"quotes", {"prog", "a\"b", "\"", "\"\"", "-s:\"quoted\""}},
    {"empty-strings", {"prog", "", "x", ""}},
    {"tabs-and-line-breaks", {"prog", "a\tb", "line1\nline2", "\r"}},
    {"invalid-utf8", {"prog", "\xFF\xFE", "caf\xE9.txt"}},
    {"backslashes-are-ordinary", {"prog", "a\\\"b", "C:\\dir\\", "\\\\server\\share"}},
    {"program-path-with-blank", {"/opt/my app/postlane", "x"}},
    {"non-ascii",
     {"prog",
      "Gr\xC3\xBC\xC3\x9F"
      "e",
      "\xC2\xA0nbsp"}},
};

INSTANTIATE_TEST_SUITE_P(Table, CommandLine, testing::ValuesIn(commandLineRows), RowName());

// Passes the child the path of its output file through the environment.
constexpr const char* childOutputVariable = "PLATFORM_TEST_COMMAND_LINE_FILE";

// Run by CommandLineOfAProcess in a child process: writes the child's GetCommandLineW.
TEST(CommandLineChild, WritesItsCommandLine) {
    const char* output = std::getenv(childOutputVariable);
    // Without the variable the test is skipped, so an ordinary run passes it.
    if (output == nullptr) {
        GTEST_SKIP() << "only runs as the child of CommandLineOfAProcess";
    }
    const std::u16string line = GetCommandLineW();
    // Raw UTF-16 units, two bytes each, are written in binary mode for the parent to read back.
    std::ofstream(output, std::ios::binary)
        .write(reinterpret_cast<const char*>(line.data()),
               static_cast<std::streamsize>(line.size() * 2));
}

TEST(CommandLineOfAProcess, GivesBackWhatTheShellPassed) {
    ScratchFolder folder;
    const std::string oddName = folder.Native("caf\xE9 \"x\".txt");
    std::ofstream(oddName) << "found";
    // The child is this same program, filtered to the child test; the other arguments include an
    // empty one, a blank, a quote, a tab and the file name that is not UTF-8.
    std::vector<std::string> arguments = {
        "/proc/self/exe", "--gtest_filter=CommandLineChild.*", "", "two words", "a\"b", "tab\there",
        oddName};
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::string variable = std::string(childOutputVariable) + "=" + folder.Native("line");
    std::vector<char*> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output goes to /dev/null so the child's test report does not mix with the parent's.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(
        posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv.data(), environment.data()),
        0);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A zero exit status means the child's test passed and wrote the file.
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const std::string bytes = folder.Read("line");
    const std::u16string line(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
    // argv[0] is part of the command line, so the whole argument list, program path included, must
    // split back.
    EXPECT_EQ(Split(line), arguments);
    const std::u16string oddArgument = FromNativeText(oddName.c_str());
    HANDLE file = CreateFileW(oddArgument.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE) << "the name that is not UTF-8 opens the same file";
    CloseHandle(file);
}

TEST(Environment, ReadsAndWritesVariables) {
    ASSERT_EQ(SetEnvironmentVariableW(u"PLATFORM_TEST_VARIABLE", u"v\u00e4lue"), TRUE);
    char16_t buffer[16];
    EXPECT_EQ(GetEnvironmentVariableW(u"PLATFORM_TEST_VARIABLE", buffer, 16), 5U);
    EXPECT_EQ(std::u16string(buffer), u"v\u00e4lue");
    // Five units need six with the terminator, and a short buffer gets that size back.
    EXPECT_EQ(GetEnvironmentVariableW(u"PLATFORM_TEST_VARIABLE", buffer, 5), 6U)
        << "room for the NUL";
    // The native environment holds the value as UTF-8 bytes.
    EXPECT_STREQ(std::getenv("PLATFORM_TEST_VARIABLE"), "v\xC3\xA4lue");

    ASSERT_EQ(SetEnvironmentVariableW(u"PLATFORM_TEST_VARIABLE", nullptr), TRUE);
    EXPECT_EQ(GetEnvironmentVariableW(u"PLATFORM_TEST_VARIABLE", buffer, 16), 0U);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
    // A name containing an equals sign is refused.
    EXPECT_EQ(SetEnvironmentVariableW(u"A=B", u"x"), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(ProcessIdentity, MatchesTheSystem) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
}

TEST(Time, AgreesWithTheCLibrary) {
    const time_t before = time(nullptr);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    SYSTEMTIME utc{};
    GetSystemTime(&utc);
    const time_t after = time(nullptr);
    const uint64_t units = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // FILETIME counts 100-nanosecond units from 1601. Dividing by ten million gives seconds, and
    // subtracting the seconds from 1601 to 1970 gives Unix time, which must fall between the two
    // time() calls.
    const auto seconds = static_cast<time_t>(units / 10000000 - 11644473600ULL);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);

    struct tm fields {};
    gmtime_r(&before, &fields);
    EXPECT_EQ(utc.wYear, fields.tm_year + 1900);
    EXPECT_EQ(utc.wMonth, fields.tm_mon + 1);
    EXPECT_LT(utc.wMilliseconds, 1000);

    SYSTEMTIME local{};
    GetLocalTime(&local);
    // The local fields are compared with localtime_r of the same moment used for the UTC check.
    localtime_r(&before, &fields);
    EXPECT_EQ(local.wYear, fields.tm_year + 1900);
    EXPECT_EQ(local.wDayOfWeek, fields.tm_wday);
}

} // namespace
