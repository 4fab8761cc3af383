// The registry tool, run as a program with its hives in a temporary folder.
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "registry_test_support.h"
#include "row_name.h"

// Passed to posix_spawn so the child inherits this process's environment, including the registry
// folder variable that TemporaryRegistry sets.
extern char** environ;

namespace {

// exitCode keeps -1 when the tool could not be started or did not exit normally.
struct ToolResult {
    int exitCode = -1;
    std::string out;
    std::string err;
};

class RegistryTool : public TemporaryRegistry {
protected:
    // Starts the tool with standard output and error sent to the files stdout and stderr in the
    // registry folder. Both are truncated on each run, so a result never carries text from an
    // earlier call. Run then waits for the tool and reads both files back whole.
    ToolResult Run(const std::vector<std::string>& arguments) const {
        const std::string outFile = (Folder() / "stdout").string();
        const std::string errFile = (Folder() / "stderr").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // argv[0] is the tool's own path; posix_spawn takes non-const char pointers, hence the
        // casts. The strings stay alive until Run returns.
        std::vector<char*> argv{const_cast<char*>(POSTLANE_REG_TOOL)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        // posix_spawn needs the argument list ended by a null pointer.
        argv.push_back(nullptr);
        ToolResult result;
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, POSTLANE_REG_TOOL, &actions, nullptr, argv.data(), environ);
        // The file actions are needed only to start the child, so they are released right after
        // the spawn, whatever its outcome.
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Short-circuiting makes waitpid run only after a successful spawn. On any failure, the
        // result keeps exitCode -1 and empty outputs, so the caller's checks fail as well.
        if (spawned != 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
            ADD_FAILURE() << "the tool did not run to its end";
            return result;
        }
        result.exitCode = WEXITSTATUS(status);
        result.out = ReadWhole(outFile);
        result.err = ReadWhole(errFile);
        return result;
    }

    // A path inside the registry folder, removed together with it when the fixture ends.
    std::string FileIn(const char* name) const { return (Folder() / name).string(); }
};

// valueArguments follow "add HKCU\Software\Tool", and they always begin with the name switch (/v
// NAME or /ve), which the test below relies on.
struct AddRow {
    const char* name;
    std::vector<std::string> valueArguments; // /v NAME /t TYPE /d DATA ...
    std::string shown;                       // the line query shows for it
};

// Rows print as their name, so a failure names its case rather than raw bytes.
void PrintTo(const AddRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryToolAdd : public RegistryTool, public testing::WithParamInterface<AddRow> {};

TEST_P(RegistryToolAdd, StoresWhatQueryThenShows) {
    std::vector<std::string> add{"add", "HKCU\\Software\\Tool"};
    add.insert(add.end(), GetParam().valueArguments.begin(), GetParam().valueArguments.end());
    const ToolResult added = Run(add);
    ASSERT_EQ(added.exitCode, 0) << added.err;
    EXPECT_EQ(added.out, "The operation completed successfully.\n");

    // The query spells the root in full and the key in lower case; the expected output echoes the
    // path as typed, so key names match regardless of case.
    const ToolResult query = Run({"query", "HKEY_CURRENT_USER\\software\\tool"});
    EXPECT_EQ(query.exitCode, 0) << query.err;
    EXPECT_EQ(query.out, "\nHKEY_CURRENT_USER\\software\\tool\n" + GetParam().shown + "\n\n");

    // The same value asked for by name (/v NAME or /ve).
    const std::vector<std::string>& arguments = GetParam().valueArguments;
    std::vector<std::string> queryOne{"query", "HKEY_CURRENT_USER\\software\\tool"};
    // /ve stands alone, while /v takes the name after it, so one or two leading arguments select
    // the same value for a single-value query.
    queryOne.insert(queryOne.end(), arguments.begin(),
                    arguments.begin() + (arguments[0] == "/ve" ? 1 : 2));
    const ToolResult one = Run(queryOne);
    EXPECT_EQ(one.exitCode, 0) << one.err;
    EXPECT_EQ(one.out, "\nHKEY_CURRENT_USER\\software\\tool\n" + GetParam().shown + "\n\n");
}

// REG_SZ is used when /t is absent, and type names match in any case. A multi_sz shows "\0"
// between items, whether they were split on the default "\0" or on a separator given with /s. A
// dword given as 42 shows as 0x2a, and binary digits typed in mixed case show in upper case.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryToolAdd,
    testing::Values(
        AddRow{"sz-by-default", {"/v", "Temp", "/d", "/var/tmp"}, "    Temp    REG_SZ    /var/tmp"},
        AddRow{"expand-sz",
               {"/v", "P", "/t", "reg_expand_sz", "/d", "%HOME%\\x"},
               "    P    REG_EXPAND_SZ    %HOME%\\x"},
        AddRow{"multi-sz",
               {"/v", "M", "/t", "REG_MULTI_SZ", "/d", "a\\0b"},
               "    M    REG_MULTI_SZ    a\\0b"},
        AddRow{"multi-sz-own-separator",
               {"/v", "M", "/t", "REG_MULTI_SZ", "/s", "|", "/d", "a|b"},
               "    M    REG_MULTI_SZ    a\\0b"},
        AddRow{"dword-decimal",
               {"/v", "D", "/t", "REG_DWORD", "/d", "42"},
               "    D    REG_DWORD    0x2a"},
        AddRow{"qword-hex",
               {"/v", "Q", "/t", "REG_QWORD", "/d", "0xFFFFFFFFFF"},
               "    Q    REG_QWORD    0xffffffffff"},
        AddRow{"binary",
               {"/v", "B", "/t", "REG_BINARY", "/d", "00aF10"},
               "    B    REG_BINARY    00AF10"},
        AddRow{"default-value", {"/ve", "/d", "x"}, "    (Default)    REG_SZ    x"}),
    RowName());

struct FailureRow {
    const char* name;
    std::vector<std::string> arguments;
    std::string message; // a part of what the tool writes to standard error
};

void PrintTo(const FailureRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryToolFailure : public RegistryTool, public testing::WithParamInterface<FailureRow> {};

// Besides exit code 1, a silent standard output and the message fragment, no failing call may
// create the user hive file.
TEST_P(RegistryToolFailure, ExitsWithOneAndSaysWhy) {
    const ToolResult result = Run(GetParam().arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    EXPECT_FALSE(std::filesystem::exists(UserHive()));
}

// bad-key-path passes A\\B, an empty segment between two backslashes. delete-root gives only the
// root name.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryToolFailure,
    testing::Values(
        FailureRow{"no-operation", {}, "no operation"},
        FailureRow{"unknown-operation", {"copy", "HKCU\\A"}, "unknown operation copy"},
        FailureRow{"unknown-root", {"add", "HKXX\\A"}, "one key"},
        FailureRow{"missing-switch-argument", {"add", "HKCU\\A", "/v"}, "needs an argument"},
        FailureRow{"unknown-type",
                   {"add", "HKCU\\A", "/v", "x", "/t", "REG_TEXT"},
                   "unknown type REG_TEXT"},
        FailureRow{"dword-not-a-number",
                   {"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "12z"},
                   "does not fit the type REG_DWORD"},
        FailureRow{"dword-too-big",
                   {"add", "HKCU\\A", "/v", "x", "/t", "REG_DWORD", "/d", "4294967296"},
                   "does not fit"},
        FailureRow{"odd-binary-digits",
                   {"add", "HKCU\\A", "/v", "x", "/t", "REG_BINARY", "/d", "abc"},
                   "does not fit"},
        FailureRow{"data-without-value-name", {"add", "HKCU\\A", "/d", "x"}, "/v NAME"},
        FailureRow{"bad-key-path", {"add", "HKCU\\A\\\\B"}, "parameter is not valid"},
        FailureRow{"query-missing-key", {"query", "HKCU\\Missing"}, "does not exist"},
        FailureRow{"delete-root", {"delete", "HKCU"}, "root key cannot be deleted"},
        FailureRow{"import-missing-file", {"import", "/nonexistent/file"}, "cannot read"}),
    RowName());

// An export imported into an emptied registry restores every value exactly: exporting
// again gives the same file.
TEST_F(RegistryTool, ExportImportsAgainUnchanged) {
    // Values are set through the registry API in this process, and the tool, run as a child, then
    // works on the same folder named by the environment variable.
    HKEY key = CreateUserKey(u"Software\\Orvex\\Tarn Objects");
    HKEY sub = CreateUserKey(u"Software\\Orvex\\Tarn Objects\\Sub \u00C9t\u00E9");
    // 13 UTF-16 units, so 26 bytes with no terminating NUL.
    const std::vector<BYTE> unterminated = Utf16Bytes(u"no terminator");
    const std::vector<BYTE> text = Utf16Bytes(std::u16string(u"line\r\n\"q\"\0", 10));
    const std::vector<BYTE> list = Utf16Bytes(std::u16string(u"a\0\0", 3));
    const BYTE number[] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(RegSetValueExW(key, u"Unterminated", 0, REG_SZ, unterminated.data(),
                             static_cast<DWORD>(unterminated.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_EXPAND_SZ, text.data(),
                             static_cast<DWORD>(text.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(
        RegSetValueExW(key, u"List", 0, REG_MULTI_SZ, list.data(), static_cast<DWORD>(list.size())),
        ERROR_SUCCESS);
    // A null name sets the default value of Sub. The same buffer gives an 8-byte qword, a 4-byte
    // dword and an odd 3-byte binary.
    ASSERT_EQ(RegSetValueExW(sub, nullptr, 0, REG_QWORD, number, 8), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(sub, u"Four", 0, REG_DWORD, number, 4), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(sub, u"Odd", 0, REG_BINARY, number, 3), ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(sub);

    ASSERT_EQ(Run({"export", "HKCU\\Software\\Orvex", FileIn("first.txt")}).exitCode, 0);
    const ToolResult deleted = Run({"delete", "HKCU\\Software\\Orvex", "/f"});
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err;
    // Exit code 1 from query proves the tree is gone before the import, so anything found
    // afterwards came from the file.
    EXPECT_EQ(Run({"query", "HKCU\\Software\\Orvex"}).exitCode, 1);

    const ToolResult imported = Run({"import", FileIn("first.txt")});
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    ASSERT_EQ(Run({"export", "HKCU\\Software\\Orvex", FileIn("second.txt")}).exitCode, 0);
    // Equal exports show every value came back with its type and bytes, including the unterminated
    // string and the odd binary.
    EXPECT_EQ(ReadWhole(FileIn("second.txt")), ReadWhole(FileIn("first.txt")));
    // The key name with É and é is written in the export as UTF-8.
    EXPECT_NE(ReadWhole(FileIn("first.txt"))
                  .find("[HKEY_CURRENT_USER\\Software\\Orvex\\Tarn "
                        "Objects\\Sub \xC3\x89t\xC3\xA9]"),
              std::string::npos);

    // The unterminated REG_SZ is also read through the API, to show that no terminator was added
    // on import.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Tarn Objects", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    // 64 bytes leave room for the 26 expected; size is updated to the length actually returned.
    std::vector<BYTE> data(64);
    DWORD size = 64;
    DWORD type = 0;
    ASSERT_EQ(RegQueryValueExW(key, u"Unterminated", nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + size), unterminated);
    RegCloseKey(key);
}

TEST_F(RegistryTool, DeleteRemovesAValueAllValuesOrAWholeTree) {
    ASSERT_EQ(Run({"add", "HKCU\\T\\Sub\\Deeper", "/v", "x", "/d", "1"}).exitCode, 0);
    ASSERT_EQ(Run({"add", "HKCU\\T", "/v", "a", "/d", "1"}).exitCode, 0);
    ASSERT_EQ(Run({"add", "HKCU\\T", "/v", "b", "/d", "2"}).exitCode, 0);

    // "A" deletes the value stored as "a": value names match regardless of case.
    ASSERT_EQ(Run({"delete", "HKCU\\T", "/v", "A"}).exitCode, 0);
    // Without /s, query lists the key's values, a blank line, then only the paths of direct
    // subkeys; Deeper is not shown.
    EXPECT_EQ(Run({"query", "HKCU\\T"}).out, "\nHKEY_CURRENT_USER\\T\n    b    REG_SZ    2\n\n"
                                             "HKEY_CURRENT_USER\\T\\Sub\n");
    // The value is already gone, so deleting it again fails.
    EXPECT_EQ(Run({"delete", "HKCU\\T", "/v", "A"}).exitCode, 1);

    // /va clears only T's own values; the x under Sub\Deeper survives, as the recursive query
    // shows.
    ASSERT_EQ(Run({"delete", "HKCU\\T", "/va"}).exitCode, 0);
    EXPECT_EQ(Run({"query", "HKCU\\T", "/s"}).out, "\nHKEY_CURRENT_USER\\T\n"
                                                   "\nHKEY_CURRENT_USER\\T\\Sub\n"
                                                   "\nHKEY_CURRENT_USER\\T\\Sub\\Deeper\n"
                                                   "    x    REG_SZ    1\n\n");

    ASSERT_EQ(Run({"delete", "HKCU\\T"}).exitCode, 0);
    EXPECT_EQ(Run({"query", "HKCU\\T"}).exitCode, 1);
    // Once the whole tree is deleted, the hive file keeps only its header line.
    EXPECT_EQ(ReadWhole(UserHive()), "postlane-hive 1\n");
}

// A damaged hive is named with the line at fault, and neither a query nor a change
// rewrites it.
TEST_F(RegistryTool, ReportsADamagedHiveWithItsLineAndLeavesItAlone) {
    const std::string damaged = "postlane-hive 1\n[Software]\n\"Temp\"=sz:\"/tmp\n";
    WriteFile(UserHive(), damaged);
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"query", "HKCU\\Software"},
          std::vector<std::string>{"add", "HKCU\\Software", "/v", "Temp", "/d", "/var/tmp"}}) {
        const ToolResult result = Run(arguments);
        EXPECT_EQ(result.exitCode, 1);
        EXPECT_NE(result.err.find(UserHive().string() + ":3: a quoted text has no closing quote"),
                  std::string::npos)
            << result.err;
    }
    // Byte for byte unchanged: the failed add did not rewrite the hive.
    EXPECT_EQ(ReadWhole(UserHive()), damaged);
}

TEST_F(RegistryTool, ImportOfADamagedFileChangesNothing) {
    WriteFile(FileIn("in.txt"), "postlane-export 1\n[HKEY_CURRENT_USER\\A]\n\"x\"=sz:\"1\"\n"
                                "[HKEY_CURRENT_USER\\B]\n\"y\"=dword:zz\n");
    const ToolResult result = Run({"import", FileIn("in.txt")});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find(FileIn("in.txt") + ":5: "), std::string::npos) << result.err;
    // No hive file appears, so nothing from key A was written: the whole file is refused before
    // any change.
    EXPECT_FALSE(std::filesystem::exists(UserHive()));
}

} // namespace
