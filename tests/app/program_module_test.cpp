/*
 * Checks that the program module exposes its message table the way other modules reach it. The
 * running test binary is queried for exported lookup functions and for string resources keyed by
 * message id. The installed file named by POSTLANE_PROGRAM is checked for its version-information
 * block, and for a dynamic-symbol table that holds exactly the table's exports. LoadText and
 * VersionString wrap the resource and version queries, and DynamicExports reads nm's listing
 * through the AddedBySanitizers filter.
 */
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "MessageTable.h"
#include "description.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/version.h"
#include "whole_file.h"

namespace {

using GetResourceIdFunction = uint32_t (*)(const char16_t*);

// A buffer length of 0 makes LoadStringW hand back a read-only pointer to the resource text in
// place, plus its character count; that text need not end in a null, so the count bounds the copy.
std::u16string LoadText(uint32_t id) {
    const char16_t* text = nullptr;
    const int length =
        LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<LPWSTR>(&text), 0);
    // A length of 0 means the id has no string, which yields an empty result, as the 4146 check
    // below relies on.
    return length > 0 ? std::u16string(text, static_cast<size_t>(length)) : std::u16string();
}

TEST(ProgramModule, OtherModulesFindTheTableByItsExportedNames) {
    // Resolving the function through the running module's export table, rather than calling the
    // linked symbol, checks the path another module would take.
    const auto getResourceId = reinterpret_cast<GetResourceIdFunction>(
        GetProcAddress(GetModuleHandleW(nullptr), "GetResourceID"));
    ASSERT_NE(getResourceId, nullptr);
    // Ids start at 4096 (see the full-table test), so 4141 puts MSG_HELP at index 45.
    EXPECT_EQ(getResourceId(u"MSG_HELP"), 4141u);
    for (const char* name :
         {"NumberOfMessages", "GetMessageName", "GetMessageSystemVersion", "__TarnObjUsed"}) {
        // Streaming the name labels which export was not found.
        EXPECT_NE(GetProcAddress(GetModuleHandleW(nullptr), name), nullptr) << name;
    }
}

TEST(ProgramModule, EveryMessageOfTheTableHasItsTextUnderItsId) {
    EXPECT_EQ(LoadText(4123), u"No recipients specified");
    // The text keeps its %0 and %1 placeholders, because LoadText returns the raw resource without
    // formatting.
    EXPECT_EQ(LoadText(4142), u"Internal program error:\n%0, %1.");
    EXPECT_EQ(LoadText(4144), u"/Help, /?\tShow help\n/UiLanguage=languageid\tSets interface "
                              u"language\n/NoLogo\tDon't show program logo");
    // The 50 messages take ids 4096 to 4145, so 4146 lies one past the end and has no string.
    EXPECT_TRUE(LoadText(4146).empty());
}

// The whole table, as another module sees it: each entry of the description has its
// place, its id and exactly its text in the program, and the program has no other entry.
TEST(ProgramModule, EveryNameOfTheDescriptionReachesItsExactText) {
    const rc::Description description =
        rc::ParseDescription(ReadWhole(POSTLANE_DESCRIPTION), "description");
    ASSERT_EQ(description.messageTables.size(), 1u);
    const std::vector<rc::NamedMessage>& messages = description.messageTables.front().messages;
    // Both counts are asserted so the indexing into messages below stays in range.
    ASSERT_EQ(messages.size(), 50u);
    ASSERT_EQ(NumberOfMessages(), 50);
    for (int32_t index = 0; index < NumberOfMessages(); ++index) {
        const rc::NamedMessage& message = messages[static_cast<size_t>(index)];
        // Each byte of the name is widened to a char16_t, which is enough for ASCII names.
        const std::u16string name(message.name.begin(), message.name.end());
        EXPECT_EQ(GetMessageName(index), name) << index;
        // Ids are dense from 4096: index 0 is 4096 and index 49 is 4145.
        EXPECT_EQ(message.id, 4096 + index) << message.name;
        EXPECT_EQ(GetResourceID(name.c_str()), 4096u + static_cast<uint32_t>(index))
            << message.name;
        EXPECT_EQ(LoadText(message.id), message.text) << message.name;
    }
}

// VerQueryValueW reports a string's length in characters including its null, so length - 1 drops
// the null. The zero-length check keeps that subtraction from wrapping.
std::u16string VersionString(const std::vector<BYTE>& block, const char16_t* name) {
    void* value = nullptr;
    UINT length = 0;
    const std::u16string path = std::u16string(u"\\StringFileInfo\\040904b0\\") + name;
    if (!VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) {
        return {};
    }
    return std::u16string(static_cast<const char16_t*>(value), length - 1);
}

TEST(ProgramModule, TheInstalledProgramCarriesItsVersionBlock) {
    std::u16string path;
    // The ASCII path is widened one character at a time for the wide-character version API.
    for (const char* c = POSTLANE_PROGRAM; *c != '\0'; ++c) {
        path.push_back(static_cast<char16_t>(*c));
    }
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    // A size of 0 means the file has no readable version block, so the test stops before
    // allocating an empty buffer.
    ASSERT_GT(size, 0u);
    std::vector<BYTE> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    EXPECT_EQ(VersionString(block, u"InternalName"), u"Postlane");
    EXPECT_EQ(VersionString(block, u"FileDescription"), u"Utility for sending mail via MAPI");

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The root query points fixed into block, so block must outlive every use of fixed.
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00050000u);
}

// A sanitizer build exports the sanitizers' own variables and, for their type checks, the
// type information of classes the platform library shares with the program.
bool AddedBySanitizers(const std::string& name) {
#ifdef POSTLANE_SANITIZED
    // _ZTI and _ZTS are the mangled prefixes of type-information objects and their name strings.
    for (const char* prefix : {"__asan_", "__ubsan_", "__lsan_", "_ZTI", "_ZTS"}) {
        if (name.starts_with(prefix)) {
            return true;
        }
    }
#endif
    // Without sanitizers only empty names are dropped, such as the one a blank output line would
    // give.
    return name.empty();
}

// What the dynamic linker offers other modules: the defined dynamic symbols of the file.
std::set<std::string> DynamicExports(const std::string& path) {
    std::set<std::string> names;
    // The POSIX format prints the symbol name first, followed by a space and the symbol type.
    const std::string command = "nm -D --defined-only --format=posix '" + path + "'";
    // pclose as the deleter closes the pipe on return. If popen fails, pipe is null and the loop
    // never runs, so the result is an empty set and the comparison fails.
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char line[512];
    while (pipe && fgets(line, sizeof line, pipe.get()) != nullptr) {
        const std::string text(line);
        const std::string name = text.substr(0, text.find(' '));
        if (!AddedBySanitizers(name)) {
            names.insert(name);
        }
    }
    return names;
}

TEST(ProgramModule, TheInstalledProgramExportsItsMessageTableAndNothingElse) {
    const std::set<std::string> expected{"GetMessageName", "GetMessageSystemVersion",
                                         "GetResourceID", "NumberOfMessages", "__TarnObjUsed"};
    // Set equality fails on a missing export and on any extra one alike.
    EXPECT_EQ(DynamicExports(POSTLANE_PROGRAM), expected);
}

} // namespace
