// The message dumps that shut-down writes beside the program when the user's settings ask
// for them, read back from a copy of the built program run as a user runs it: in a fresh
// folder, with its settings store moved there.

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "moved_environment.h"
#include "platform/registry.h"
#include "temporary_folder.h"

namespace {

// Every message the linked code registers: the library's and its console framework's,
// then the program's.
const std::set<std::u16string> RegisteredNames = {
    u"ERR_CANT_LOAD_DLL",
    u"ERR_RATIONAL_OVERFLOW",
    u"ERR_DIVIDE_ZERO",
    u"ERR_CREATE_TEMP_FILE",
    u"ERR_CANT_WRITE_TO_SETUP",
    u"ERR_CANT_WRITE_TO_REGISTRY",
    u"ERR_NO_TLS",
    u"ERR_BAD_TEXT_FILE",
    u"ERR_BAD_ARCHIVE",
    u"ERR_BAD_ARCHIVE_VERSION",
    u"ERR_CANT_LOAD_RESOURCE",
    u"ERR_NO_GDI_RESOURCE",
    u"ERR_BAD_INI_FILE",
    u"MSG_ASSERT",
    u"MSG_ASSERTLASTERROR",
    u"MSG_PRESUME",
    u"MSG_PRESUMELASTERROR",
    u"MSG_INTERNAL_ERROR",
    u"MSG_INTERNAL_ERROR_WITH_CODE",
    u"CURRENT_LANGUAGE_NAME",
    u"ERR_UNKNOWN_LAST_ERROR_TEXT",
    u"ERR_FILE_ACCESS_DENIED",
    u"ERR_FILE_ALREADY_EXISTS",
    u"ERR_FILE_BAD_PATH",
    u"ERR_FILE_BAD_SEEK",
    u"ERR_FILE_DIRECTORY_FULL",
    u"ERR_FILE_DISK_FULL",
    u"ERR_FILE_END_OF_FILE",
    u"ERR_FILE_NOT_FOUND",
    u"ERR_FILE_HARD_IO",
    u"ERR_FILE_INVALID_FILE",
    u"ERR_FILE_LOCK_VIOLATION",
    u"ERR_FILE_REMOVE_CURRENT_DIR",
    u"ERR_FILE_SHARING_VIOLATION",
    u"ERR_FILE_TOO_MANY_OPEN_FILES",
    u"ERR_FILE_GENERIC",
    u"ERR_UNCAUGHT_INTERNAL_ERROR",
    u"MSG_MEMORY_FILE",
    u"MSG_FAST_MEMORY_FILE",
    u"MSG_VIRTUAL_MEMORY_FILE",
    u"ERR_UNKNOWN_COM_ERROR",
    u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT",
    u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_LANGUAGE_CODE",
    u"MSG_TOOLS_CONSOLE_APPLICATION_LOGO_TEMPLATE",
    u"MSG_TOOLS_CONSOLE_APPLICATION_COMMON_COMMAND_LINE_ARGUMENTS_HELP",
    u"ERR_TOOLS_INVALID_MAPI_DLL",
    u"MSG_HELP",
    u"ERR_NO_RECIPIENTS",
    // The transports show a cancelled and a failed send with these two.
    u"ERR_TOOLS_EMAIL_USER_CANCELED",
    u"ERR_TOOLS_FAILED_MAPI_SEND",
};

// Registered, but the program's table has no row for them (sorted).
const std::vector<std::u16string> UndefinedNames = {
    u"ERR_UNCAUGHT_INTERNAL_ERROR",
    u"MSG_ASSERT",
    u"MSG_ASSERTLASTERROR",
    u"MSG_FAST_MEMORY_FILE",
    u"MSG_MEMORY_FILE",
    u"MSG_PRESUME",
    u"MSG_PRESUMELASTERROR",
    u"MSG_VIRTUAL_MEMORY_FILE",
};

// Rows of the program's table that no code registers (sorted).
const std::vector<std::u16string> UnusedNames = {
    u"ERR_TOOLS_CAB_CREATE_FAILED",
    u"ERR_TOOLS_CAB_EXTRACT_FAILED",
    u"ERR_TOOLS_CAB_EXTRACT_FILENOTCAB",
    u"ERR_TOOLS_SERVICE_DO_NOT_RUN_DIRECTLY",
    u"ERR_TOOLS_SERVICE_INVALID_COMMAND_LINE",
    u"ERR_TOOLS_SERVICE_RETURNED_ERROR",
    u"ERR_TOOLS_WRONG_EMAIL_ADDRESS_PATTERN",
    u"ERR_TOOLS_XML_PARSING_ERROR",
};

// Turns the two dump settings on in the settings store of the folder; the test's own
// store is moved there only while it writes.
void AskForTheDumps(const std::filesystem::path& registry) {
    std::optional<std::string> previous;
    if (const char* value = std::getenv(POSTLANE_REGISTRY_VARIABLE)) {
        previous = value;
    }
    setenv(POSTLANE_REGISTRY_VARIABLE, registry.c_str(), 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Tarn Objects", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string on = u"true";
    for (const char16_t* name : {u"SaveAllMessages", u"SaveUndefinedMessages"}) {
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(on.c_str()),
                                 static_cast<DWORD>((on.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
    if (previous) {
        setenv(POSTLANE_REGISTRY_VARIABLE, previous->c_str(), 1);
    } else {
        unsetenv(POSTLANE_REGISTRY_VARIABLE);
    }
}

// Runs the program with the arguments, its output thrown away; the exit status.
int RunProgram(const std::filesystem::path& folder, const std::filesystem::path& program,
               std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), program.string());
    const ChildOutput nothing = ChildOutput::File("/dev/null");
    const ChildOutput errors = ChildOutput::File(folder / "errors.txt");
    return WaitForChild(StartChild(std::move(arguments),
                                   MovedEnvironment(folder, {"POSTLANE_NONINTERACTIVE=1"}), folder,
                                   nothing, errors));
}

// The pieces of `text` between the separators; the text after the last one is the last
// piece.
std::vector<std::u16string> Split(const std::u16string& text, std::u16string_view separator) {
    std::vector<std::u16string> pieces;
    size_t start = 0;
    for (size_t end = text.find(separator); end != std::u16string::npos;
         end = text.find(separator, start)) {
        pieces.push_back(text.substr(start, end - start));
        start = end + separator.size();
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// The lines of a UTF-16 little-endian file after its byte-order mark, split at CR LF; the
// text after the last line break is the last line. Empty when the file lacks the mark.
std::vector<std::u16string> Utf16Lines(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(stream),
                            std::istreambuf_iterator<char>()};
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0) {
        ADD_FAILURE() << file << " does not start with the byte-order mark";
        return {};
    }
    std::u16string text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text += static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                      static_cast<unsigned char>(bytes[i + 1]) << 8);
    }
    return Split(text, u"\r\n");
}

std::vector<std::u16string> Columns(const std::u16string& line) {
    return Split(line, u"\t");
}

class ShutDownDumps : public testing::Test {
protected:
    void SetUp() override {
        std::filesystem::copy_file(POSTLANE_PROGRAM, Program());
        AskForTheDumps(folder_ / "registry");
        // The help ends the run early, but the library starts and shuts down all the same.
        RunProgram(folder_.Path(), Program(), {"-?"});
    }

    std::filesystem::path Program() const { return folder_ / "postlane"; }

    TemporaryFolder folder_;
};

// One line per registration, in the registry's order (which static initialization
// decides), then one per row of the program's table that nothing registers.
TEST_F(ShutDownDumps, AllMessagesListEveryRegistrationThenTheUnusedRows) {
    const std::vector<std::u16string> lines = Utf16Lines(folder_ / "postlane all messages.txt");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), u"Name\tModule\tDefined\tUsed");
    EXPECT_EQ(lines.back(), u""); // every line ends with CR LF

    std::set<std::u16string> registered;
    std::vector<std::u16string> unused;
    for (size_t i = 1; i + 1 < lines.size(); ++i) {
        const std::vector<std::u16string> columns = Columns(lines[i]);
        ASSERT_EQ(columns.size(), 4u) << i;
        const std::u16string& name = columns[0];
        if (columns[3] == u"true") {
            EXPECT_TRUE(unused.empty()) << "registered after the unused rows: " << i;
            registered.insert(name);
            EXPECT_EQ(columns[1], u"postlane") << i;
            const bool undefined = std::find(UndefinedNames.begin(), UndefinedNames.end(), name) !=
                                   UndefinedNames.end();
            EXPECT_EQ(columns[2], undefined ? u"false" : u"true") << i;
        } else {
            EXPECT_EQ(columns[1], u"") << i;
            EXPECT_EQ(columns[2], u"true") << i;
            EXPECT_EQ(columns[3], u"false") << i;
            unused.push_back(name);
        }
    }
    EXPECT_EQ(registered, RegisteredNames);
    EXPECT_EQ(unused, UnusedNames);
}

// The undefined names, the separator and the unused names, one per line, no line break
// after the last.
TEST_F(ShutDownDumps, UndefinedMessagesListTheUndefinedThenTheUnused) {
    std::vector<std::u16string> expected = UndefinedNames;
    expected.push_back(u"********** Unused messages ********");
    expected.insert(expected.end(), UnusedNames.begin(), UnusedNames.end());
    EXPECT_EQ(Utf16Lines(folder_ / "postlane.txt"), expected);
}

} // namespace
