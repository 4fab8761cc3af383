/*
 * Checks the native file system wrapper against the real disk: existence and access queries,
 * copying, moving and deleting, folder creation and listing, file status, and free space. It also
 * checks how paths are routed between the native and the virtual file system. Each test makes its
 * own scratch folder and acts on it through the object GetNativeFileSystem returns. It then checks
 * the outcome with std::filesystem or the scratch helpers. Failures are caught as exception
 * objects, and their text, error code or file name is compared.
 */
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "nativefilesystem.h"
#include "row_name.h"
#include "scratch_files.h"
#include "virtualfilesystem.h"

using TObj::CFileException;
using TObj::CFileStatus;
using TObj::CUnicodeString;

namespace {

// Shortens every call; the routing test expects GetFileSystem to hand back this same object for
// native paths.
TObj::CNativeFileSystem& Native() {
    return TObj::GetNativeFileSystem();
}

// A null pointer means nothing was thrown and yields a fixed marker, so a failed EXPECT_EQ prints
// readable text instead of dereferencing null.
std::u16string Text(const std::unique_ptr<CFileException>& exception) {
    return exception == nullptr ? u"(no exception)" : U16(exception->GetText());
}

// --- Existence and access ----------------------------------------------------------------

TEST(NativeFileSystem, DirectoryExistsOnlyForFolders) {
    ScratchFiles scratch;
    scratch.Write("file", "x");
    // The empty relative name gives the scratch folder itself.
    EXPECT_TRUE(Native().DirectoryExists(scratch.Path("")));
    EXPECT_TRUE(Native().DirectoryExists(CUnicodeString(u"/")));
    EXPECT_TRUE(Native().DirectoryExists(CUnicodeString(u".")));
    // Surrounding blanks are trimmed, so this counts as the root, while an all-blank name counts
    // as empty and fails like the default string.
    EXPECT_TRUE(Native().DirectoryExists(CUnicodeString(u"  /  ")));
    EXPECT_FALSE(Native().DirectoryExists(scratch.Path("file")));
    EXPECT_FALSE(Native().DirectoryExists(scratch.Path("missing")));
    EXPECT_FALSE(Native().DirectoryExists(CUnicodeString()));
    EXPECT_FALSE(Native().DirectoryExists(CUnicodeString(u"   ")));
    // A drive-relative name is just a relative name here.
    EXPECT_FALSE(Native().DirectoryExists(CUnicodeString(u"C:")));
}

TEST(NativeFileSystem, CheckAccessAnswersWithoutThrowing) {
    ScratchFiles scratch;
    scratch.Write("file", "x");
    // Missing or empty names give false rather than an exception.
    EXPECT_TRUE(Native().CheckAccess(scratch.Path("file"), TObj::AccessExists));
    const std::u16string folder = scratch.path.u16string();
    EXPECT_TRUE(Native().CheckAccess(CUnicodeString(folder.c_str()), TObj::AccessExists));
    EXPECT_FALSE(Native().CheckAccess(scratch.Path("missing"), TObj::AccessExists));
    EXPECT_FALSE(Native().CheckAccess(CUnicodeString(), TObj::AccessExists));
    EXPECT_TRUE(Native().CheckAccess(scratch.Path("file"), 0x20));
    EXPECT_TRUE(Native().CheckAccess(scratch.Path("file"), 0x11));
    EXPECT_FALSE(Native().CheckAccess(scratch.Path("missing"), 0x20));

    // While one opener denies writing, nobody may open the file for writing.
    TObj::CFile reader;
    // The reader stays open to the end of the test, so its share mode governs both checks below:
    // the 0x11 check fails while the 0x20 check, the mode the reader itself used, still succeeds.
    reader.Open(scratch.Path("file"), 0x20, 0x80);
    EXPECT_FALSE(Native().CheckAccess(scratch.Path("file"), 0x11));
    EXPECT_TRUE(Native().CheckAccess(scratch.Path("file"), 0x20));

    // Unlike the other masks tried here, mode 0x1 alone is not answered but raised as an internal
    // error.
    EXPECT_NE(CatchInternalError([&] { Native().CheckAccess(scratch.Path("file"), 0x1); }),
              nullptr);
}

// The existence tests ask about the name itself: '*' and '?' are characters of a name
// like any other, and a folder that may be entered but not listed still has entries.
struct ExistenceRow {
    const char* name;
    const char* asked; // relative to a scratch folder holding "ab", "a*" and "dir/sub"
    bool exists;       // CheckAccess with AccessExists
    bool directory;    // DirectoryExists
};

// Each row runs the same body with a fresh scratch folder.
class Existence : public testing::TestWithParam<ExistenceRow> {};

TEST_P(Existence, AsksAboutTheNameItself) {
    ScratchFiles scratch;
    scratch.Write("ab", "x");
    scratch.Write("a*", "x");
    // The subfolder must be made before the permissions are narrowed, since afterwards "dir" gives
    // no write access to create it.
    std::filesystem::create_directories(scratch.Native("dir/sub"));
    // Entering is allowed, listing is not (the owner alone is bound by this when not root).
    std::filesystem::permissions(scratch.Native("dir"), std::filesystem::perms::owner_exec);
    EXPECT_EQ(Native().CheckAccess(scratch.Path(GetParam().asked), TObj::AccessExists),
              GetParam().exists);
    EXPECT_EQ(Native().DirectoryExists(scratch.Path(GetParam().asked)), GetParam().directory);
}

// "a?*" and "a?" would match "ab" or "a*" if taken as wildcards, so expecting false shows they are
// literal names; "a*" exists only because a file of exactly that name was written.
INSTANTIATE_TEST_SUITE_P(
    Table, Existence,
    testing::Values(ExistenceRow{"file", "ab", true, false},
                    ExistenceRow{"missing", "b", false, false},
                    ExistenceRow{"star-matches-no-other-name", "a?*", false, false},
                    ExistenceRow{"question-mark-matches-no-other-name", "a?", false, false},
                    ExistenceRow{"star-in-an-existing-name", "a*", true, false},
                    ExistenceRow{"folder-in-unlistable-folder", "dir/sub", true, true}),
    RowName());

// --- Copying, moving, deleting -------------------------------------------------------------

TEST(NativeFileSystem, CopyReplacesAWritableDestination) {
    ScratchFiles scratch;
    scratch.Write("source", "new");
    scratch.Write("target", "old content");
    // The destination comes first and the source second, as the read-back shows.
    Native().CopyFile(scratch.Path("target"), scratch.Path("source"));
    EXPECT_EQ(scratch.Read("target"), "new");
}

TEST(NativeFileSystem, CopyFailuresNameWhatIsWrong) {
    ScratchFiles scratch;
    scratch.Write("source", "new");
    scratch.Write("readonly", "old");
    scratch.MakeReadOnly("readonly");

    // The read-only target still holds "old" afterwards, so a denied copy must not truncate the
    // destination before failing.
    auto denied = CatchAs<CFileException>(
        [&] { Native().CopyFile(scratch.Path("readonly"), scratch.Path("source")); });
    EXPECT_EQ(Text(denied), u"Access to " + U16(scratch.Path("readonly")) + u" was denied.");
    EXPECT_EQ(scratch.Read("readonly"), "old");

    // With the target's parent folder missing, the error carries the bad-path code and names that
    // folder with its trailing slash, not the full target.
    auto badPath = CatchAs<CFileException>(
        [&] { Native().CopyFile(scratch.Path("none/target"), scratch.Path("source")); });
    ASSERT_NE(badPath, nullptr);
    EXPECT_EQ(badPath->fileErrorCode, TObj::FileErrorBadPath);
    EXPECT_EQ(U16(badPath->fileName), U16(scratch.Path("none/")));

    // A missing source fails before anything is written, so no empty target is left behind.
    auto noSource = CatchAs<CFileException>(
        [&] { Native().CopyFile(scratch.Path("target"), scratch.Path("missing")); });
    EXPECT_EQ(Text(noSource), U16(scratch.Path("missing")) + u" was not found.");
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("target")));
}

TEST(NativeFileSystem, MoveReplaceRenameAndDelete) {
    ScratchFiles scratch;
    scratch.Write("a", "1");
    scratch.Write("b", "2");
    // MoveFile also takes the destination first, and an existing destination "b" is replaced.
    Native().MoveFile(scratch.Path("b"), scratch.Path("a"));
    EXPECT_EQ(scratch.Read("b"), "1");
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("a")));

    scratch.Write("c", "3");
    Native().ReplaceFile(scratch.Path("b"), scratch.Path("c"));
    EXPECT_EQ(scratch.Read("b"), "3");

    // RenameFile takes the old name first and the new one second.
    Native().RenameFile(scratch.Path("b"), scratch.Path("d"));
    EXPECT_EQ(scratch.Read("d"), "3");
    auto renameMissing =
        CatchAs<CFileException>([&] { Native().RenameFile(scratch.Path("b"), scratch.Path("e")); });
    ASSERT_NE(renameMissing, nullptr);
    EXPECT_EQ(U16(renameMissing->fileName), U16(scratch.Path("e")));

    // TryDeleteFile reports a missing file by returning false, whereas DeleteFile throws with the
    // not-found text.
    EXPECT_TRUE(Native().TryDeleteFile(scratch.Path("d")));
    EXPECT_FALSE(Native().TryDeleteFile(scratch.Path("d")));
    auto deleteMissing = CatchAs<CFileException>([&] { Native().DeleteFile(scratch.Path("d")); });
    EXPECT_EQ(Text(deleteMissing), U16(scratch.Path("d")) + u" was not found.");
}

// --- Directories -----------------------------------------------------------------------------

TEST(NativeFileSystem, CreateDirectoryCreatesMissingParents) {
    ScratchFiles scratch;
    // A trailing slash is accepted, and all three missing levels are made by one call.
    Native().CreateDirectory(scratch.Path("a/b/c/"));
    EXPECT_TRUE(std::filesystem::is_directory(scratch.Native("a/b/c")));

    // An existing folder is an error, not a silent success.
    auto exists = CatchAs<CFileException>([&] { Native().CreateDirectory(scratch.Path("a/b")); });
    EXPECT_EQ(Text(exists), u"Cannot create " + U16(scratch.Path("a/b")) +
                                u". The specified file already exists.");

    // A file in the way of a parent is not replaced.
    scratch.Write("file", "x");
    EXPECT_NE(CatchAs<CFileException>([&] { Native().CreateDirectory(scratch.Path("file/sub")); }),
              nullptr);

    // After "c" goes, "a" still holds "b", so the second removal throws: only an empty folder is
    // removed.
    Native().RemoveDirectory(scratch.Path("a/b/c"));
    EXPECT_FALSE(std::filesystem::exists(scratch.Native("a/b/c")));
    EXPECT_NE(CatchAs<CFileException>([&] { Native().RemoveDirectory(scratch.Path("a")); }),
              nullptr);
}

TEST(NativeFileSystem, FindFilesListsEntriesWithoutDots) {
    ScratchFiles scratch;
    TObj::CArray<CFileStatus> entries;
    // A stale entry is planted so that the zero count proves FindFiles clears the array before
    // filling it.
    entries.Append(CFileStatus{});
    Native().FindFiles(scratch.Path(""), entries, CUnicodeString(u"*"));
    EXPECT_EQ(entries.GetCount(), 0);

    scratch.Write("one.txt", "12345");
    scratch.Write("two.dat", "");
    std::filesystem::create_directory(scratch.Native("sub"));
    // Three entries, not five, shows "." and ".." are left out; the order is not fixed, hence the
    // sort.
    Native().FindFiles(scratch.Path(""), entries, CUnicodeString(u"*"));
    ASSERT_EQ(entries.GetCount(), 3);
    // Sorting by name puts "one.txt", "sub" and "two.dat" in that order.
    entries.Sort([](const CFileStatus& left, const CFileStatus& right) {
        return left.name.Compare(right.name) < 0;
    });
    EXPECT_EQ(U16(entries[0].name), u"one.txt");
    EXPECT_EQ(U16(entries[0].fullPath), U16(scratch.Path("one.txt")));
    EXPECT_EQ(entries[0].size, 5);
    EXPECT_GT(entries[0].lastWriteTime, 0);
    EXPECT_EQ(U16(entries[1].name), u"sub");
    EXPECT_NE(entries[1].attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);

    // The pattern filters by name, dropping both "two.dat" and the folder "sub".
    Native().FindFiles(scratch.Path(""), entries, CUnicodeString(u"*.txt"));
    ASSERT_EQ(entries.GetCount(), 1);
    EXPECT_EQ(U16(entries[0].name), u"one.txt");

    auto missing = CatchAs<CFileException>(
        [&] { Native().FindFiles(scratch.Path("none"), entries, CUnicodeString(u"*")); });
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(U16(missing->fileName), U16(scratch.Path("none")));
}

// --- File status ------------------------------------------------------------------------------

TEST(NativeFileSystem, FileStatusReadsAndSetsTimesAndReadOnly) {
    ScratchFiles scratch;
    scratch.Write("f.txt", "abc");
    CFileStatus status;
    // name holds only the last component, while fullPath holds the whole path.
    Native().GetFileStatus(scratch.Path("f.txt"), status);
    EXPECT_EQ(U16(status.name), u"f.txt");
    EXPECT_EQ(U16(status.fullPath), U16(scratch.Path("f.txt")));
    EXPECT_EQ(status.size, 3);
    EXPECT_EQ(status.attributes & FILE_ATTRIBUTE_READONLY, 0u);

    // 2001-01-01 in 100-nanosecond units since 1601.
    constexpr int64_t NewYear2001 = 126227808000000000;
    CFileStatus changed;
    changed.lastWriteTime = NewYear2001;
    // ORing keeps the other attributes, so one call both sets the time and makes the file
    // read-only.
    changed.attributes = status.attributes | FILE_ATTRIBUTE_READONLY;
    Native().SetFileStatus(scratch.Path("f.txt"), changed);
    CFileStatus after;
    Native().GetFileStatus(scratch.Path("f.txt"), after);
    EXPECT_EQ(after.lastWriteTime, NewYear2001);
    EXPECT_NE(after.attributes & FILE_ATTRIBUTE_READONLY, 0u);

    // A read-only file is made writable before its times change.
    changed.attributes = status.attributes;
    // Ten million 100-nanosecond units is one second later. The read-only flag is cleared in the
    // same call, and the time still changes.
    changed.lastWriteTime = NewYear2001 + 10000000;
    Native().SetFileStatus(scratch.Path("f.txt"), changed);
    Native().GetFileStatus(scratch.Path("f.txt"), after);
    EXPECT_EQ(after.lastWriteTime, NewYear2001 + 10000000);
    EXPECT_EQ(after.attributes & FILE_ATTRIBUTE_READONLY, 0u);

    auto missing = CatchAs<CFileException>(
        [&] { Native().GetFileStatus(CUnicodeString(u"no-such-file"), status); });
    ASSERT_NE(missing, nullptr);
    EXPECT_EQ(U16(missing->fileName), u"no-such-file");
}

TEST(NativeFileSystem, FreeSpaceIsCappedKilobytes) {
    ScratchFiles scratch;
    // The result is in kilobytes and capped at 0x7FFFFFFF, the largest int32_t, so a volume with
    // about 2 TiB or more free reports the cap.
    const int32_t kilobytes = Native().GetFreeSpaceKb(scratch.Path(""));
    EXPECT_GT(kilobytes, 0);
    const auto bytes = std::filesystem::space(scratch.path).available;
    // Mirrors that cap; the tolerance of 65536 KB allows 64 MiB of drift.
    const uint64_t expected = bytes / 1024 > 0x7FFFFFFF ? 0x7FFFFFFF : bytes / 1024;
    // Other programs write meanwhile: allow a little drift.
    EXPECT_NEAR(static_cast<double>(kilobytes), static_cast<double>(expected), 65536.0);
}

// Free space is that of the file system holding the path, not of the root's.
struct FreeSpaceRow {
    const char* name;
    const char* asked; // relative to a folder on a second file system
};

class FreeSpaceOfAnotherMount : public testing::TestWithParam<FreeSpaceRow> {};

TEST_P(FreeSpaceOfAnotherMount, IsThatMountsSpace) {
    const std::filesystem::path mount = "/dev/shm";
    std::error_code error;
    const auto mountSpace = std::filesystem::space(mount, error);
    const auto rootSpace = std::filesystem::space("/", error);
    // An equal capacity is taken to mean /dev/shm is on the same file system as the root, which
    // would make the test prove nothing.
    if (error || mountSpace.capacity == rootSpace.capacity) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    char pattern[] = "/dev/shm/freespace-XXXXXX";
    // mkdtemp rewrites the trailing X's in place, so pattern then names the created folder used
    // below.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The "new.txt" row asks about a file that does not exist yet; its space must still come from
    // the mount holding its folder.
    const std::u16string asked = (std::filesystem::path(pattern) / GetParam().asked).u16string();
    const int32_t kilobytes = Native().GetFreeSpaceKb(CUnicodeString(asked.c_str()));
    // The folder is removed right after the query, before the comparison.
    std::filesystem::remove_all(pattern, error);
    const uint64_t expected =
        mountSpace.available / 1024 > 0x7FFFFFFF ? 0x7FFFFFFF : mountSpace.available / 1024;
    EXPECT_NEAR(static_cast<double>(kilobytes), static_cast<double>(expected), 65536.0);
}

INSTANTIATE_TEST_SUITE_P(Table, FreeSpaceOfAnotherMount,
                         testing::Values(FreeSpaceRow{"folder", ""},
                                         FreeSpaceRow{"file-yet-to-be-written", "new.txt"}),
                         RowName());

// --- Routing ------------------------------------------------------------------------------

TEST(FileSystemRouting, VirtualPrefixIsClaimedAndFailsClearly) {
    const CUnicodeString virtualPath(u"//orvex/tarnobjects/virtualfiles$/a.txt");
    // The lower-case, forward-slash form is still claimed by the virtual file system.
    EXPECT_EQ(&TObj::GetFileSystem(virtualPath),
              static_cast<TObj::CFileSystemBase*>(&TObj::GetVirtualFileSystem()));
    // Backslashes, mixed case and a trailing separator also route to the virtual file system.
    EXPECT_EQ(&TObj::GetFileSystem(CUnicodeString(u"\\\\Orvex\\TarnObjects\\VirtualFiles$\\")),
              static_cast<TObj::CFileSystemBase*>(&TObj::GetVirtualFileSystem()));
    // The same prefix without a trailing separator stays native, so a separator must follow the
    // prefix for it to be claimed.
    EXPECT_EQ(&TObj::GetFileSystem(CUnicodeString(u"//Orvex/TarnObjects/VirtualFiles$")),
              static_cast<TObj::CFileSystemBase*>(&Native()));
    EXPECT_EQ(&TObj::GetFileSystem(CUnicodeString(u"/tmp/a")),
              static_cast<TObj::CFileSystemBase*>(&Native()));

    // GetFullPath returns a virtual path unchanged.
    EXPECT_EQ(U16(TObj::GetFullPath(virtualPath)), U16(virtualPath));
    TObj::CFile file;
    // Opening a virtual file fails with the generic code and names the path. The file is left
    // closed, and DirectoryExists answers false instead of throwing.
    auto exception = CatchAs<CFileException>([&] { file.Open(virtualPath, 0x20, 0x80); });
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(U16(exception->fileName), U16(virtualPath));
    EXPECT_EQ(exception->fileErrorCode, TObj::FileErrorGeneric);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(TObj::GetFileSystem(virtualPath).DirectoryExists(virtualPath));
}

} // namespace
