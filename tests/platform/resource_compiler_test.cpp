// The resource compiler run as the build runs it, on descriptions written to a
// temporary folder.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "row_name.h"
#include "scoped_environment.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

// exitCode is -1 when the compiler did not exit normally.
struct CompilerRun {
    int exitCode;
    std::string errors;
};

// Writes the description to input.resources, then runs the compiler through the shell with input
// and output paths. Each path is wrapped in single quotes so spaces survive. Standard error goes
// to errors.txt, which is read back whole.
CompilerRun Compile(const fs::path& folder, const std::string& description) {
    std::ofstream(folder / "input.resources", std::ios::binary) << description;
    const std::string command =
        std::string("'") + POSTLANE_RC_PATH + "' '" + (folder / "input.resources").string() +
        "' '" + (folder / "output.cpp").string() + "' 2>'" + (folder / "errors.txt").string() + "'";
    const int status = std::system(command.c_str());
    std::ostringstream errors;
    errors << std::ifstream(folder / "errors.txt").rdbuf();
    // std::system returns a wait status, so the exit code is taken only after a normal exit.
    return CompilerRun{WIFEXITED(status) ? WEXITSTATUS(status) : -1, errors.str()};
}

TEST(ResourceCompiler, WritesTheResourcesIntoTheResourceSection) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    // A comment, a blank line, and a string table for language 1049 holding string 1.
    const CompilerRun run = Compile(dir, "# a comment\n\nstrings 1049\n  1 \"one\"\nend\n");
    EXPECT_EQ(run.exitCode, 0) << run.errors;
    std::ostringstream source;
    source << std::ifstream(dir / "output.cpp").rdbuf();
    // The generated C++ must place its data in the section named postlane_rsrc.
    EXPECT_NE(source.str().find("section(\"postlane_rsrc\")"), std::string::npos);
}

struct ErrorRow {
    const char* name;
    const char* description;
    const char* message; // expected in the one line on standard error
};

class ResourceCompilerErrors : public testing::TestWithParam<ErrorRow> {};

TEST_P(ResourceCompilerErrors, NameTheLineAndTheFault) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    const CompilerRun run = Compile(dir, GetParam().description);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.errors.find(GetParam().message), std::string::npos) << run.errors;
    EXPECT_FALSE(fs::exists(dir / "output.cpp"));
}

// Most messages carry the input name and line as in "input.resources:3:". String ids run from 0 to
// 65535, and version numbers need four parts.
INSTANTIATE_TEST_SUITE_P(
    Table, ResourceCompilerErrors,
    testing::Values(
        ErrorRow{"unknown-section", "strings 0\nend\nicons\n", "input.resources:3: expected"},
        ErrorRow{"missing-end", "strings 0\n 1 \"a\"\n", "'strings' without 'end'"},
        ErrorRow{"duplicate-id", "strings 0\n 1 \"a\"\n 1 \"b\"\nend\n",
                 ":3: string 1 appears twice"},
        ErrorRow{"id-too-large", "strings 0\n 65536 \"a\"\nend\n", "not a number from 0 to 65535"},
        ErrorRow{"hex-number", "strings 0x41G\nend\n", "'0x41G' is not a number"},
        ErrorRow{"open-quote", "strings 0\n 1 \"abc\nend\n", ":2: text without closing quote"},
        ErrorRow{"bad-escape", "strings 0\n 1 \"a\\qb\"\nend\n", "unknown escape \\q"},
        ErrorRow{"invalid-utf8", "strings 0\n 1 \"\xC3\x28\"\nend\n", "not valid UTF-8"},
        ErrorRow{"overlong-utf8", "strings 0\n 1 \"\xC0\xAF\"\nend\n", "not valid UTF-8"},
        ErrorRow{"three-part-version", "version\n fileversion 1.2.3\nend\n", "four parts"},
        ErrorRow{"odd-translation", "version\n translation 0x0409\nend\n", "pairs"},
        ErrorRow{"second-version", "version\nend\nversion\nend\n", ":3: a second version block"},
        ErrorRow{"icon-without-file", "icon 1 0x0409\n", ":1: expected 4 items"},
        ErrorRow{"icon-file-missing", "icon 1 0x0409 \"none.ico\"\n", "none.ico: cannot be read"},
        ErrorRow{"icon-file-not-an-icon", "icon 1 0x0409 \"input.resources\"\n",
                 "input.resources: not an icon file"},
        ErrorRow{"same-block-twice", "strings 7\n 1 \"a\"\nend\nstrings 7\n 2 \"b\"\nend\n",
                 "two string tables of language 7 fill block 1"}),
    RowName());

// Standard error is discarded here. A missing input exits with 1, the same code as a faulty
// description, while a call with no file arguments exits with 2.
TEST(ResourceCompiler, RefusesAMissingInputAndWrongArguments) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    const std::string missing = std::string("'") + POSTLANE_RC_PATH + "' '" +
                                (dir / "none").string() + "' '" + (dir / "out.cpp").string() +
                                "' 2>/dev/null";
    int status = std::system(missing.c_str());
    EXPECT_EQ(WEXITSTATUS(status), 1);
    status = std::system((std::string("'") + POSTLANE_RC_PATH + "' 2>/dev/null").c_str());
    EXPECT_EQ(WEXITSTATUS(status), 2);
}

} // namespace
