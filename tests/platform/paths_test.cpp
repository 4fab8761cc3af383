/*
 * Checks the path helpers. GetFullPathNameW resolves dot segments and separators by spelling
 * alone. _wsplitpath_s and _wmakepath_s split and join with runtime-style rules and size checks.
 * SHGetFolderPathW and its item-list form map folder ids onto the XDG variables, falling back to
 * folders under HOME. Table rows carry inputs and expected results, and an Environment object sets
 * the variables each folder test needs and restores them when the test ends.
 */
#include "platform/paths.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "native_text.h"
#include "platform/com.h"
#include "platform/errors.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace {

std::u16string CurrentDirectory() {
    char buffer[4096];
    // getcwd writes into the local buffer, and it is converted before the function returns.
    return FromNativeText(getcwd(buffer, sizeof buffer));
}

struct FullPathRow {
    const char* name;
    const char16_t* input;
    const char16_t* expected; // relative results are taken below the current directory
    const char16_t* filePart; // null: the result ends with a separator
};

class FullPath : public testing::TestWithParam<FullPathRow> {};

TEST_P(FullPath, ResolvesDotsBySpelling) {
    const FullPathRow& row = GetParam();
    std::u16string expected = row.expected;
    // Relative expectations gain the current directory and a slash, so rows do not depend on where
    // the tests run.
    if (expected[0] != u'/') {
        expected = CurrentDirectory() + u"/" + expected;
    }
    char16_t buffer[1024];
    // Preset to a non-null value so a row expecting null proves the call wrote it.
    char16_t* filePart = buffer;
    const DWORD length = GetFullPathNameW(row.input, 1024, buffer, &filePart);
    ASSERT_EQ(std::u16string(buffer, length), expected);
    if (row.filePart == nullptr) {
        EXPECT_EQ(filePart, nullptr);
    } else {
        ASSERT_NE(filePart, nullptr);
        EXPECT_EQ(std::u16string(filePart), row.filePart);
    }
}

// Dot-dot at the root stays at the root, and backslashes count as separators. A trailing dot
// leaves no separator, so sub/. resolves to sub with sub as its file part.
INSTANTIATE_TEST_SUITE_P(
    Table, FullPath,
    testing::Values(FullPathRow{"absolute", u"/a/b", u"/a/b", u"b"},
                    FullPathRow{"dot-dot", u"/a/b/../c", u"/a/c", u"c"},
                    FullPathRow{"dot-and-trailing-separator", u"/a/./b/", u"/a/b/", nullptr},
                    FullPathRow{"above-the-root", u"/../../x", u"/x", u"x"},
                    FullPathRow{"root", u"/", u"/", nullptr},
                    FullPathRow{"backslashes", u"\\a\\b\\..\\c", u"/a/c", u"c"},
                    FullPathRow{"repeated-separators", u"//a///b", u"/a/b", u"b"},
                    FullPathRow{"relative", u"x/../y", u"y", u"y"},
                    FullPathRow{"trailing-dot", u"sub/.", u"sub", u"sub"}),
    RowName());

TEST(FullPathSize, AsksForRoomIncludingTheTerminator) {
    char16_t small[4];
    // /abcd is five characters; a four-unit buffer, or none, gets six back, the size needed with
    // the terminator.
    EXPECT_EQ(GetFullPathNameW(u"/abcd", 4, small, nullptr), 6U);
    EXPECT_EQ(GetFullPathNameW(u"/abcd", 0, nullptr, nullptr), 6U);
    char16_t exact[6];
    // With room, the length without the terminator comes back.
    EXPECT_EQ(GetFullPathNameW(u"/abcd", 6, exact, nullptr), 5U);
    EXPECT_EQ(std::u16string(exact), u"/abcd");
    // An empty path is refused, not taken as the current directory.
    EXPECT_EQ(GetFullPathNameW(u"", 6, exact, nullptr), 0U);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
}

struct SplitRow {
    const char* name;
    const char16_t* path;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
};

class SplitPath : public testing::TestWithParam<SplitRow> {};

// Splitting then joining must give back the input, so each row also checks _wmakepath_s on parts
// that need no added separators or dots.
TEST_P(SplitPath, FollowsTheRuntimeRulesAndJoinsBack) {
    const SplitRow& row = GetParam();
    char16_t drive[_MAX_DRIVE];
    char16_t dir[_MAX_DIR];
    char16_t fname[_MAX_FNAME];
    char16_t ext[_MAX_EXT];
    ASSERT_EQ(
        _wsplitpath_s(row.path, drive, _MAX_DRIVE, dir, _MAX_DIR, fname, _MAX_FNAME, ext, _MAX_EXT),
        0);
    EXPECT_EQ(std::u16string(drive), row.drive);
    EXPECT_EQ(std::u16string(dir), row.dir);
    EXPECT_EQ(std::u16string(fname), row.fname);
    EXPECT_EQ(std::u16string(ext), row.ext);
    char16_t joined[300];
    ASSERT_EQ(_wmakepath_s(joined, 300, drive, dir, fname, ext), 0);
    EXPECT_EQ(std::u16string(joined), row.path);
}

// The extension starts at the last dot of the final component. libx.so.1 splits into libx.so and
// .1, a dot only in a folder gives no extension, and a name starting with a dot is all extension.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitPath,
    testing::Values(SplitRow{"posix", u"/usr/lib/libx.so.1", u"", u"/usr/lib/", u"libx.so", u".1"},
                    SplitRow{"drive", u"C:\\dir\\file.txt", u"C:", u"\\dir\\", u"file", u".txt"},
                    SplitRow{"mixed-separators", u"a\\b/c.d", u"", u"a\\b/", u"c", u".d"},
                    SplitRow{"no-extension", u"/tmp/noext", u"", u"/tmp/", u"noext", u""},
                    SplitRow{"dot-in-folder-only", u"dir.d/file", u"", u"dir.d/", u"file", u""},
                    SplitRow{"leading-dot-is-extension", u"/home/.profile", u"", u"/home/", u"",
                             u".profile"},
                    SplitRow{"name-only", u"name.txt", u"", u"", u"name", u".txt"},
                    SplitRow{"empty", u"", u"", u"", u"", u""}),
    RowName());

TEST(SplitPathErrors, MismatchedBuffersAndTooSmallParts) {
    // Both hold x so the test can see a failing call empty them.
    char16_t drive[_MAX_DRIVE] = u"x";
    char16_t dir[4] = u"x";
    // A null path, a null buffer with a nonzero size, and a buffer with zero size are each EINVAL.
    EXPECT_EQ(_wsplitpath_s(nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(_wsplitpath_s(u"/a", nullptr, 3, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
    EXPECT_EQ(_wsplitpath_s(u"/a", drive, 0, nullptr, 0, nullptr, 0, nullptr, 0), EINVAL);
    // /long/folder/ needs fourteen units with its terminator and dir has four, so the call fails
    // with ERANGE.
    EXPECT_EQ(_wsplitpath_s(u"/long/folder/f", drive, _MAX_DRIVE, dir, 4, nullptr, 0, nullptr, 0),
              ERANGE);
    EXPECT_EQ(dir[0], u'\0');
    EXPECT_EQ(drive[0], u'\0') << "every buffer is emptied";
    // /a/ plus its terminator fills dir exactly; parts passed as null with zero size are skipped.
    EXPECT_EQ(_wsplitpath_s(u"/a/f", nullptr, 0, dir, 4, nullptr, 0, nullptr, 0), 0)
        << "only the parts asked for";
    EXPECT_EQ(std::u16string(dir), u"/a/");
}

struct MakeRow {
    const char* name;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* fname;
    const char16_t* ext;
    const char16_t* expected;
};

class MakePath : public testing::TestWithParam<MakeRow> {};

TEST_P(MakePath, AddsTheMissingPieces) {
    const MakeRow& row = GetParam();
    char16_t path[64];
    ASSERT_EQ(_wmakepath_s(path, 64, row.drive, row.dir, row.fname, row.ext), 0);
    EXPECT_EQ(std::u16string(path), row.expected);
}

// Missing pieces are added: a drive letter gets a colon and an extension a dot. A folder ending
// without a separator gets one, a slash after /tmp/x and a backslash after dir.
INSTANTIATE_TEST_SUITE_P(
    Table, MakePath,
    testing::Values(
        MakeRow{"drive-letter-gets-colon", u"C", u"\\dir", u"f", u"txt", u"C:\\dir\\f.txt"},
        MakeRow{"posix-folder-keeps-slash", nullptr, u"/tmp/x", u"f", u".log", u"/tmp/x/f.log"},
        MakeRow{"no-separator-gets-backslash", nullptr, u"dir", u"f", nullptr, u"dir\\f"},
        MakeRow{"null-parts", nullptr, nullptr, u"f", nullptr, u"f"}),
    RowName());

TEST(MakePathErrors, TooSmallOrMissingBuffer) {
    char16_t path[5] = u"old";
    // /dir/file needs ten units with its terminator, more than five, so the call gives ERANGE and
    // empties the buffer.
    EXPECT_EQ(_wmakepath_s(path, 5, nullptr, u"/dir", u"file", nullptr), ERANGE);
    EXPECT_EQ(path[0], u'\0');
    EXPECT_EQ(_wmakepath_s(nullptr, 5, nullptr, u"/dir", u"file", nullptr), EINVAL);
    EXPECT_EQ(_wmakepath_s(path, 0, nullptr, u"/dir", u"file", nullptr), EINVAL);
}

// Sets or removes environment variables for one test and restores them afterwards.
class Environment {
public:
    // Records whether the variable existed and its old value before changing it; a null value
    // unsets it. The name pointer is kept, not copied, so it must outlive this object.
    void Set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old != nullptr, old != nullptr ? old : ""});
        if (value == nullptr) {
            unsetenv(name);
        } else {
            setenv(name, value, 1);
        }
    }
    ~Environment() {
        // Restored newest first, so a variable set twice ends with the value it had before the
        // first Set.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->had) {
                setenv(it->name, it->value.c_str(), 1);
            } else {
                unsetenv(it->name);
            }
        }
    }

private:
    struct Saved {
        const char* name;
        bool had;
        std::string value;
    };
    std::vector<Saved> saved_;
};

// dataHome and configHome set the XDG variables, and null unsets them; expected is the path
// returned for csidl.
struct FolderRow {
    const char* name;
    int csidl;
    const char* dataHome;
    const char* configHome;
    const char16_t* expected;
};

class SpecialFolder : public testing::TestWithParam<FolderRow> {};

TEST_P(SpecialFolder, FollowsTheXdgVariables) {
    const FolderRow& row = GetParam();
    Environment environment;
    // HOME is fixed so the default folders in the table are known.
    environment.Set("HOME", "/home/user");
    environment.Set("XDG_DATA_HOME", row.dataHome);
    environment.Set("XDG_CONFIG_HOME", row.configHome);
    char16_t path[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathW(nullptr, row.csidl, nullptr, SHGFP_TYPE_CURRENT, path), S_OK);
    EXPECT_EQ(std::u16string(path), row.expected);
}

// A trailing slash is dropped, and a relative or empty variable falls back to the default under
// HOME. The common folder ignores both variables.
INSTANTIATE_TEST_SUITE_P(
    Table, SpecialFolder,
    testing::Values(
        FolderRow{"local-from-variable", CSIDL_LOCAL_APPDATA, "/x/data/", nullptr, u"/x/data"},
        FolderRow{"local-default", CSIDL_LOCAL_APPDATA, nullptr, nullptr,
                  u"/home/user/.local/share"},
        FolderRow{"local-relative-is-ignored", CSIDL_LOCAL_APPDATA, "rel", nullptr,
                  u"/home/user/.local/share"},
        FolderRow{"roaming-from-variable", CSIDL_APPDATA, nullptr, "/x/config", u"/x/config"},
        FolderRow{"roaming-default", CSIDL_APPDATA, "/x/data", "", u"/home/user/.config"},
        FolderRow{"common", CSIDL_COMMON_APPDATA, "/x/data", "/x/config", u"/var/lib"}),
    RowName());

TEST(SpecialFolders, CreateOnRequestAndRefuseUnknownFolders) {
    ScratchFolder folder;
    Environment environment;
    environment.Set("XDG_CONFIG_HOME", folder.Native("deep/config").c_str());
    char16_t path[MAX_PATH];
    // CSIDL_FLAG_CREATE makes the call create missing folders, nested ones included.
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_TRUE(std::filesystem::is_directory(folder.Native("deep/config")));
    // An id with no mapping and a null output buffer are both refused with E_INVALIDARG.
    EXPECT_EQ(SHGetFolderPathW(nullptr, 0x05, nullptr, 0, path), E_INVALIDARG);
    EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
}

TEST(SpecialFolders, AreAlsoGivenAsItemLists) {
    Environment environment;
    environment.Set("XDG_DATA_HOME", "/x/data");
    LPITEMIDLIST list = nullptr;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &list), S_OK);
    char16_t path[MAX_PATH];
    ASSERT_EQ(SHGetPathFromIDListW(list, path), TRUE);
    EXPECT_EQ(std::u16string(path), u"/x/data");
    // The item list is allocated by the call and must be freed with CoTaskMemFree.
    CoTaskMemFree(list);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, 0x05, &list), E_INVALIDARG);
    // A failed call sets the list to null, so the pointer is not left at the freed list.
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(SHGetPathFromIDListW(nullptr, path), FALSE);
}

} // namespace
