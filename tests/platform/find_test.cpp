/*
 * Tests the FindFirstFileW, FindNextFileW and FindClose search against a scratch folder that holds
 * six files and one subfolder. In FindWithMask, each table row gives a mask and either the set of
 * names the search must report or, when that set is empty, the error FindFirstFileW must leave.
 * Search runs one search to its end and checks that only ".", ".." and "sub" carry the directory
 * attribute. It hands back the last error, so a finished search can be told apart from a failed
 * one. Two more tests cover an empty folder and how search handles differ from file handles.
 */
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace {

struct FindRow {
    const char* name;
    const char* mask;
    // Rows that succeed carry 0 in error, because error is only compared when expected is empty.
    std::set<std::string> expected; // empty: the search fails with `error`
    DWORD error;
};

class FindWithMask : public testing::TestWithParam<FindRow> {};

// Every name that FindFirstFileW/FindNextFileW report, with their attributes checked.
std::set<std::string> Search(const std::u16string& pattern, DWORD& error) {
    // A set collapses duplicates, so a name reported twice would not be noticed here.
    std::set<std::string> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(pattern.c_str(), &data);
    // A failed first call found nothing and gave no handle to close, so only the error is kept.
    if (find == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return names;
    }
    do {
        const std::string name = ToNativeText(data.cFileName);
        names.insert(name);
        // The only directories the tests create are "sub" and "empty", and "." and ".." stand for
        // the searched folder and its parent.
        const bool folder = name == "." || name == ".." || name == "sub";
        EXPECT_EQ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0, folder) << name;
    } while (FindNextFileW(find, &data));
    // FindNextFileW has just returned FALSE, and this error tells a normal end
    // (ERROR_NO_MORE_FILES) from a failure. It is read before FindClose so that the close cannot
    // replace it.
    error = GetLastError();
    EXPECT_EQ(FindClose(find), TRUE);
    return names;
}

TEST_P(FindWithMask, ReportsTheMatchingNames) {
    const FindRow& row = GetParam();
    ScratchFolder folder;
    // The names cover an upper-case extension, no extension, a leading dot and literal brackets.
    for (const char* file : {"a.txt", "b.TXT", "c.log", "noext", ".hidden", "x[1].dat"}) {
        folder.Write(file, "data");
    }
    std::filesystem::create_directory(folder.Native("sub"));
    DWORD error = 0;
    const std::set<std::string> found = Search(folder.Wide(row.mask), error);
    EXPECT_EQ(found, row.expected);
    // For example, "zz*" matches nothing and must leave ERROR_FILE_NOT_FOUND, while any mask that
    // finds names must end with ERROR_NO_MORE_FILES.
    EXPECT_EQ(error, row.expected.empty() ? row.error : ERROR_NO_MORE_FILES);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindWithMask,
    testing::Values(
        FindRow{"star",
                "*",
                {".", "..", "a.txt", "b.TXT", "c.log", "noext", ".hidden", "x[1].dat", "sub"},
                0},
        FindRow{"star-dot-star-is-everything",
                "*.*",
                {".", "..", "a.txt", "b.TXT", "c.log", "noext", ".hidden", "x[1].dat", "sub"},
                0},
        FindRow{"extension-ignores-case", "*.txt", {"a.txt", "b.TXT"}, 0},
        FindRow{"question-mark-is-one-character", "?.log", {"c.log"}, 0},
        FindRow{"dot-star-also-matches-no-extension", "noext.*", {"noext"}, 0},
        FindRow{"brackets-are-literal", "x[1].*", {"x[1].dat"}, 0},
        FindRow{"exact-name-of-a-folder", "sub", {"sub"}, 0},
        FindRow{"no-match", "zz*", {}, ERROR_FILE_NOT_FOUND},
        FindRow{"no-such-folder", "missing/*", {}, ERROR_PATH_NOT_FOUND},
        FindRow{"trailing-separator", "sub/", {}, ERROR_FILE_NOT_FOUND}),
    RowName());

TEST(Find, AnEmptyFolderHoldsOnlyItsDots) {
    ScratchFolder folder;
    std::filesystem::create_directory(folder.Native("empty"));
    DWORD error = 0;
    // Even an empty folder reports its two dot entries, so the first call succeeds.
    EXPECT_EQ(Search(folder.Wide("empty\\*"), error), (std::set<std::string>{".", ".."}));
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
}

TEST(Find, ReportsSizeAndHiddenAndRefusesForeignHandles) {
    ScratchFolder folder;
    folder.Write(".hidden", std::string(1234, 'x'));
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(folder.Wide(".hid*").c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    // The leading-dot file is reported as hidden and nothing else, and its 1234 bytes fit in the
    // low size word.
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
    EXPECT_EQ(data.nFileSizeLow, 1234U);
    EXPECT_EQ(data.nFileSizeHigh, 0U);
    // CloseHandle refuses a search handle and leaves it open, so the first FindClose succeeds and
    // the second finds the handle gone.
    EXPECT_EQ(CloseHandle(find), FALSE) << "a search ends with FindClose only";
    EXPECT_EQ(FindClose(find), TRUE);
    EXPECT_EQ(FindClose(find), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

    HANDLE file =
        CreateFileW(folder.Wide(".hidden").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN, nullptr);
    // A handle from CreateFileW is refused by FindNextFileW with ERROR_INVALID_HANDLE.
    EXPECT_EQ(FindNextFileW(file, &data), FALSE) << "a file handle is no search";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle(file);
}

} // namespace
