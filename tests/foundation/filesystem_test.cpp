/*
 * Checks the library's path, folder and temporary-file functions against expected strings and
 * file-system effects. Table suites feed PathRow values through AddSeparator, CombinePath and
 * GetRoot. Single tests cover file-name and folder extraction, full paths, the executable's
 * location and the special folders. The temporary-file tests register files and folders, call
 * CleanUpTemporaryFiles, and then check both the disk and the counts still registered. Several
 * tests change process-wide state (environment variables, the temporary folder, library flags, the
 * application data sub path), and later tests in the same process can see those changes.
 */
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "filesystem.h"
#include "libraryflags.h"
#include "nativefilesystem.h"
#include "row_name.h"
#include "scratch_files.h"
#include "temporaryfiles.h"

using TObj::CUnicodeString;

namespace {

// Passes only the c_str pointer, so the constructor gets no separate length.
CUnicodeString S(const std::u16string& text) {
    return CUnicodeString(text.c_str());
}

// --- Path functions ---------------------------------------------------------------------

struct PathRow {
    const char* name;
    std::u16string input;
    // Only CombinePathTable reads it; the other tables leave it empty.
    std::u16string second; // the name for CombinePath
    std::u16string expected;
};

class AddSeparatorTable : public testing::TestWithParam<PathRow> {};
// The rows show that the appended separator is whichever one occurs last in the path, with a
// backslash when there is none ("" gives "\\"), and that nothing is added when the path already
// ends in either kind. For example, "a\\b/c" ends its last component after '/', so the result is
// "a\\b/c/".
TEST_P(AddSeparatorTable, AppendsTheSeparatorThePathUses) {
    EXPECT_EQ(U16(TObj::AddSeparator(S(GetParam().input))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Paths, AddSeparatorTable,
    testing::Values(PathRow{"empty", u"", u"", u"\\"}, PathRow{"slash-path", u"a/b", u"", u"a/b/"},
                    PathRow{"no-separator", u"ab", u"", u"ab\\"},
                    PathRow{"last-used-slash", u"a\\b/c", u"", u"a\\b/c/"},
                    PathRow{"last-used-backslash", u"a/b\\c", u"", u"a/b\\c\\"},
                    PathRow{"ends-with-slash", u"a/", u"", u"a/"},
                    PathRow{"ends-with-backslash", u"a\\", u"", u"a\\"}),
    RowName());

class CombinePathTable : public testing::TestWithParam<PathRow> {};
// The rows show that the folder is trimmed of spaces ("  /tmp/ " gives "/tmp/x.txt") and that any
// folder part of the name is dropped ("sub/x.txt" gives "x.txt"). The join uses the folder's own
// separator. An empty folder yields the bare name, and a mask such as "*.txt" passes through
// unchanged.
TEST_P(CombinePathTable, KeepsOnlyTheFileNameOfName) {
    EXPECT_EQ(U16(TObj::CombinePath(S(GetParam().input), S(GetParam().second))),
              GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Paths, CombinePathTable,
    testing::Values(PathRow{"posix-folder", u"/tmp", u"x.txt", u"/tmp/x.txt"},
                    PathRow{"trimmed-folder", u"  /tmp/ ", u"x.txt", u"/tmp/x.txt"},
                    PathRow{"folder-in-name-dropped", u"/tmp", u"sub/x.txt", u"/tmp/x.txt"},
                    PathRow{"empty-folder", u"", u"x.txt", u"x.txt"},
                    PathRow{"drive-folder", u"C:\\dir", u"f", u"C:\\dir\\f"},
                    PathRow{"backslash-folder", u"a\\b", u"c.d", u"a\\b\\c.d"},
                    PathRow{"mask", u"/tmp", u"*.txt", u"/tmp/*.txt"}),
    RowName());

class GetRootTable : public testing::TestWithParam<PathRow> {};
// A drive path gives "C:\\". A share path gives server plus share with a separator, which is added
// when missing. Slash shares keep their slashes. A padded POSIX path is trimmed first and gives
// "/". A relative path falls back to "\\".
TEST_P(GetRootTable, FindsTheRoot) {
    EXPECT_EQ(U16(TObj::GetRoot(S(GetParam().input))), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Paths, GetRootTable,
    testing::Values(PathRow{"drive", u"C:\\a\\b", u"", u"C:\\"},
                    PathRow{"share", u"\\\\server\\share\\dir\\f", u"", u"\\\\server\\share\\"},
                    PathRow{"server-only", u"\\\\server", u"", u"\\\\server\\"},
                    PathRow{"share-without-separator", u"\\\\server\\share", u"",
                            u"\\\\server\\share\\"},
                    PathRow{"slash-share", u"//srv/share/x", u"", u"//srv/share/"},
                    PathRow{"posix-absolute", u" /home/user/f ", u"", u"/"},
                    PathRow{"relative", u"dir/f", u"", u"\\"}),
    RowName());

TEST(Paths, ExtractFileNameAndFolder) {
    EXPECT_EQ(U16(TObj::ExtractFileName(S(u"/a/b/c.txt"))), u"c.txt");
    // The folder keeps its trailing separator, so folder plus file name rebuilds the input.
    EXPECT_EQ(U16(TObj::ExtractFolder(S(u"/a/b/c.txt"))), u"/a/b/");
    EXPECT_EQ(U16(TObj::ExtractFileName(S(u"C:\\x\\y"))), u"y");
    EXPECT_EQ(U16(TObj::ExtractFolder(S(u"C:\\x\\y"))), u"C:\\x\\");
    EXPECT_EQ(U16(TObj::ExtractFileName(S(u"name"))), u"name");
    // A name with no separator has an empty folder and is all file name.
    EXPECT_EQ(U16(TObj::ExtractFolder(S(u"name"))), u"");
    // A separator is added after the folder and a dot before the extension: "C:" + "\\d" + "t" +
    // "e" gives "C:\\d\\t.e".
    EXPECT_EQ(U16(TObj::MakePath(S(u"C:"), S(u"\\d"), S(u"t"), S(u"e"))), u"C:\\d\\t.e");
}

TEST(Paths, FullPathIsTrimmedAndAbsolute) {
    // Both empty and all-blank input give an empty result rather than the current folder.
    EXPECT_EQ(U16(TObj::GetFullPath(CUnicodeString())), u"");
    EXPECT_EQ(U16(TObj::GetFullPath(S(u"   "))), u"");
    // The path is trimmed first, then "." and ".." are resolved: /a/./b/../c becomes /a/c.
    EXPECT_EQ(U16(TObj::GetFullPath(S(u"  /a/./b/../c  "))), u"/a/c");
    const std::u16string current = std::filesystem::current_path().u16string();
    // A relative name is resolved against the process's current folder.
    EXPECT_EQ(U16(TObj::GetFullPath(S(u"x"))), current + u"/x");

    // Longer than the first buffer: the call is repeated with the size it asks for.
    std::u16string longPath = u"/";
    // The leading slash plus 40 components of 10 characters makes 401 characters before "./f" is
    // added.
    for (int index = 0; index < 40; ++index) {
        longPath += u"component/";
    }
    EXPECT_EQ(U16(TObj::GetFullPath(S(longPath + u"./f"))), longPath + u"f");
}

TEST(Paths, ExecutableAndModulePaths) {
    const std::u16string executable = U16(TObj::GetExecutablePath());
    // The test binary must be named foundation_tests for these checks to hold.
    EXPECT_EQ(std::filesystem::path(executable).filename(), "foundation_tests");
    EXPECT_TRUE(std::filesystem::exists(executable));
    const std::u16string folder = U16(TObj::GetExecutableFolder());
    // The executable folder ends with a separator, so appending the bare name gives the full path.
    EXPECT_EQ(folder + u"foundation_tests", executable);
    // The library is linked into the executable, so its module is the executable.
    EXPECT_EQ(U16(TObj::GetModuleFolder()), folder);
}

// --- Special folders ---------------------------------------------------------------------

TEST(SpecialFolders, MapTheLibraryNumbersAndEndWithASeparator) {
    ScratchFiles scratch;
    const std::string config = scratch.Native("config").string();
    const std::string data = scratch.Native("data").string();
    // The overwrite argument 1 replaces any value the environment already had.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    // The rows show that RoamingAppData follows XDG_CONFIG_HOME, LocalAppData follows
    // XDG_DATA_HOME, and CommonAppData is fixed at /var/lib/, each ending with a separator.
    EXPECT_EQ(U16(TObj::GetSpecialFolder(TObj::FolderRoamingAppData)),
              U16(scratch.Path("config/")));
    EXPECT_EQ(U16(TObj::GetSpecialFolder(TObj::FolderLocalAppData)), U16(scratch.Path("data/")));
    EXPECT_EQ(U16(TObj::GetSpecialFolder(TObj::FolderCommonAppData)), u"/var/lib/");
    // A folder number without a mapping raises an internal error, which CatchInternalError returns
    // as a non-null object.
    EXPECT_NE(CatchInternalError([] { TObj::GetSpecialFolder(5); }), nullptr);

    // The sub path is appended to each folder without a trailing separator, and it stays set after
    // this test ends.
    TObj::SetApplicationDataSubPath(S(u"Orvex/program"));
    EXPECT_EQ(U16(TObj::GetRoamingAppDataFolder()), U16(scratch.Path("config/Orvex/program")));
    EXPECT_EQ(U16(TObj::GetLocalAppDataFolder()), U16(scratch.Path("data/Orvex/program")));
    EXPECT_EQ(U16(TObj::GetCommonAppDataFolder()), u"/var/lib/Orvex/program");
    // The variables are removed, not restored to any earlier values.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
}

// --- Temporary files ------------------------------------------------------------------------

TEST(TemporaryFiles, CleanUpRemovesWhatItCanAndKeepsTheRest) {
    ScratchFiles scratch;
    scratch.Write("t1", "x");
    scratch.Write("t2", "y");
    std::filesystem::create_directories(scratch.Native("dir/sub"));
    scratch.Write("dir/sub/f", "z");
    scratch.Write("dir/g", "z");
    // The scratch folder becomes the temporary folder so cleanup can be seen to reset it.
    TObj::SetTemporaryFolder(scratch.Path(""));
    TObj::RegisterTemporaryFile(scratch.Path("t1"));
    TObj::RegisterTemporaryFile(scratch.Path("missing"));
    TObj::RegisterTemporaryFile(scratch.Path("t2"));
    // The directory is removed with its contents, including the nested dir/sub/f.
    TObj::RegisterTemporaryDirectory(scratch.Path("dir"));

    TObj::CleanUpTemporaryFiles();
    // Cleanup also resets the temporary folder to an empty string.
    EXPECT_EQ(U16(TObj::GetTemporaryFolder()), u"");
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("t1")));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("t2")));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("dir")));
    // The file that could not be deleted stays registered.
    EXPECT_EQ(TObj::GetTemporaryFileCount(), 1);
    // Every registered directory was removed, so none stays registered.
    EXPECT_EQ(TObj::GetTemporaryDirectoryCount(), 0);

    // This drops the remaining registration of "missing" without trying to delete it again.
    TObj::TerminateTemporaryFiles();
    EXPECT_EQ(TObj::GetTemporaryFileCount(), 0);
}

// A registered folder whose removal meets links: the links go, their targets stay.
struct LinkRow {
    const char* name;
    const char* link;   // the link made, relative to the scratch folder
    const char* target; // what it points to
    // The path given to RegisterTemporaryDirectory, relative to the scratch folder.
    const char* registered;
};

class DirectoryRemovalWithLinks : public testing::TestWithParam<LinkRow> {};
// The rows cover a link to a folder directly inside the registered folder, a link deeper down, a
// link to a file, and a registered path that is itself a link.
TEST_P(DirectoryRemovalWithLinks, LeavesLinkTargetsAlone) {
    ScratchFiles scratch;
    std::filesystem::create_directories(scratch.Native("outside/sub"));
    scratch.Write("outside/keep", "x");
    scratch.Write("outside/sub/keep", "y");
    std::filesystem::create_directories(scratch.Native("temp/inner"));
    // std::filesystem::create_symlink takes the target first and the new link second.
    std::filesystem::create_symlink(scratch.Native(GetParam().target),
                                    scratch.Native(GetParam().link));
    TObj::RegisterTemporaryDirectory(scratch.Path(GetParam().registered));
    TObj::CleanUpTemporaryFiles();
    // symlink_status makes a link that still exists count as existing even when its target is
    // gone, so this proves the registered path itself was removed.
    EXPECT_FALSE(std::filesystem::exists(
        std::filesystem::symlink_status(scratch.Native(GetParam().registered))));
    // Outside contents that survive show that removal did not follow any link into its target.
    EXPECT_EQ(scratch.Read("outside/keep"), "x");
    EXPECT_EQ(scratch.Read("outside/sub/keep"), "y");
    EXPECT_EQ(TObj::GetTemporaryDirectoryCount(), 0);
}
INSTANTIATE_TEST_SUITE_P(
    TemporaryFiles, DirectoryRemovalWithLinks,
    testing::Values(LinkRow{"link-to-folder-inside", "temp/link", "outside", "temp"},
                    LinkRow{"link-to-folder-deeper", "temp/inner/link", "outside", "temp"},
                    LinkRow{"link-to-file-inside", "temp/link", "outside/keep", "temp"},
                    LinkRow{"registered-folder-is-link", "swapped", "outside", "swapped"}),
    RowName());

TEST(TemporaryFiles, KeepFlagForgetsWithoutDeleting) {
    ScratchFiles scratch;
    scratch.Write("kept", "x");
    TObj::RegisterTemporaryFile(scratch.Path("kept"));
    // The flags are read first so the exact earlier value can be put back.
    const uint32_t flags = TObj::GetLibraryFlags();
    TObj::SetLibraryFlags(flags | TObj::KeepTempFiles);
    TObj::CleanUpTemporaryFiles();
    // The flags are restored right after cleanup, before the checks, so later tests run with the
    // original flags.
    TObj::SetLibraryFlags(flags);
    EXPECT_TRUE(std::filesystem::exists(scratch.Native("kept")));
    // With KeepTempFiles set, cleanup forgets the registration but leaves the file on disk.
    EXPECT_EQ(TObj::GetTemporaryFileCount(), 0);
}

} // namespace
