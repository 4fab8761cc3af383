/*
 * Checks the Win32-style file layer on POSIX. CreateFileW is tested for creation dispositions and
 * error codes, and share modes are tested between handles and between processes. Reads, writes,
 * seeks and truncation follow Win32 rules. Attributes come from file names and permission bits.
 * Deletion, moving and copying are also covered. Several tests replace read, write, fsync or
 * unlink through the platform::SystemCalls seam to watch or fail the calls the layer makes. The
 * ScopedSystemCalls object in scope puts the real calls back when it is destroyed. Each test works
 * inside its own TempFolder, and Open and ReadAll shorten the common calls.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/syscall_seam.h"
#include "row_name.h"
#include "temp_folder.h"

namespace {

// shareAll also shares deletion, so an opener using it never refuses a later opener for sharing
// reasons.
constexpr DWORD readWrite = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD shareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Open passes no security attributes and no template handle. The attributes argument also carries
// flags such as FILE_FLAG_BACKUP_SEMANTICS or FILE_FLAG_DELETE_ON_CLOSE.
HANDLE Open(const std::u16string& path, DWORD access, DWORD share, DWORD disposition,
            DWORD attributes = FILE_ATTRIBUTE_NORMAL) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, attributes, nullptr);
}

// ReadAll reads at most count bytes from the current position and shrinks the result to the number
// actually read. A failed read records a test failure and returns an empty string.
std::string ReadAll(HANDLE file, DWORD count) {
    std::string bytes(count, '\0');
    DWORD got = 0;
    EXPECT_EQ(ReadFile(file, bytes.data(), count, &got, nullptr), TRUE);
    bytes.resize(got);
    return bytes;
}

// Each row gives one disposition together with whether the file existed beforehand, and what must
// hold afterwards.
struct DispositionRow {
    const char* name;
    bool exists;
    DWORD disposition;
    DWORD expectedError; // last error after the call, success or failure
    bool opens;
    const char* contentAfter; // null: the file must not exist afterwards
};

class Disposition : public testing::TestWithParam<DispositionRow> {};

TEST_P(Disposition, CreatesOpensOrRefusesAsAsked) {
    const DispositionRow& row = GetParam();
    TempFolder folder;
    if (row.exists) {
        folder.Write("file", "old");
    }
    // Share mode 0 makes no difference here, because no other handle is open.
    HANDLE file = Open(folder.Wide("file"), readWrite, 0, row.disposition);
    // The last error is checked even on success. CREATE_ALWAYS and OPEN_ALWAYS on an existing file
    // succeed but leave ERROR_ALREADY_EXISTS.
    EXPECT_EQ(GetLastError(), row.expectedError);
    EXPECT_EQ(file != INVALID_HANDLE_VALUE, row.opens);
    if (file != INVALID_HANDLE_VALUE) {
        EXPECT_EQ(CloseHandle(file), TRUE);
    }
    // This is an assertion, because reading the content of a file that should not exist would be
    // meaningless.
    ASSERT_EQ(folder.Exists("file"), row.contentAfter != nullptr);
    if (row.contentAfter != nullptr) {
        EXPECT_EQ(folder.Read("file"), row.contentAfter);
    }
}

// For example, create-always-existing opens "old", truncates it to "" and reports
// ERROR_ALREADY_EXISTS. The value 9 is no disposition at all, so the call is refused and the file
// is left untouched.
INSTANTIATE_TEST_SUITE_P(
    Table, Disposition,
    testing::Values(
        DispositionRow{"create-new-missing", false, CREATE_NEW, ERROR_SUCCESS, true, ""},
        DispositionRow{"create-new-existing", true, CREATE_NEW, ERROR_FILE_EXISTS, false, "old"},
        DispositionRow{"create-always-missing", false, CREATE_ALWAYS, ERROR_SUCCESS, true, ""},
        DispositionRow{"create-always-existing", true, CREATE_ALWAYS, ERROR_ALREADY_EXISTS, true,
                       ""},
        DispositionRow{"open-existing-missing", false, OPEN_EXISTING, ERROR_FILE_NOT_FOUND, false,
                       nullptr},
        DispositionRow{"open-existing-existing", true, OPEN_EXISTING, ERROR_SUCCESS, true, "old"},
        DispositionRow{"open-always-missing", false, OPEN_ALWAYS, ERROR_SUCCESS, true, ""},
        DispositionRow{"open-always-existing", true, OPEN_ALWAYS, ERROR_ALREADY_EXISTS, true,
                       "old"},
        DispositionRow{"truncate-existing", true, TRUNCATE_EXISTING, ERROR_SUCCESS, true, ""},
        DispositionRow{"truncate-missing", false, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND, false,
                       nullptr},
        DispositionRow{"unknown-disposition", true, 9, ERROR_INVALID_PARAMETER, false, "old"}),
    RowName());

TEST(CreateFile, NamesTheMissingFolderAndRefusesFolders) {
    TempFolder folder;
    // A missing parent folder gives ERROR_PATH_NOT_FOUND rather than ERROR_FILE_NOT_FOUND, both
    // when opening and when creating.
    EXPECT_EQ(Open(folder.Wide("missing/file"), GENERIC_READ, 0, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
    EXPECT_EQ(Open(folder.Wide("missing/file"), GENERIC_WRITE, 0, CREATE_ALWAYS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    std::filesystem::create_directory(folder.Native("sub"));
    // A folder opened without FILE_FLAG_BACKUP_SEMANTICS is refused with ERROR_ACCESS_DENIED. With
    // the flag it opens.
    EXPECT_EQ(Open(folder.Wide("sub"), GENERIC_READ, shareAll, OPEN_EXISTING),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE directory =
        Open(folder.Wide("sub"), GENERIC_READ, shareAll, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    ASSERT_NE(directory, INVALID_HANDLE_VALUE);
    CloseHandle(directory);
}

TEST(CreateFile, TakesBackslashesAsSeparators) {
    TempFolder folder;
    std::filesystem::create_directory(folder.Native("sub"));
    // The backslash is treated as a separator, so the file must land inside sub and not in a file
    // whose name contains a backslash.
    std::u16string path = folder.Wide("sub") + u"\\file";
    HANDLE file = Open(path, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    EXPECT_TRUE(folder.Exists("sub/file"));
}

TEST(CreateFile, RefusesToTruncateAHiddenFileUnlessAskedForHidden) {
    TempFolder folder;
    // A leading dot makes a file hidden. Truncating it with CREATE_ALWAYS fails unless the caller
    // also asks for FILE_ATTRIBUTE_HIDDEN, and the content stays as it was.
    folder.Write(".hidden", "keep");
    EXPECT_EQ(Open(folder.Wide(".hidden"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(folder.Read(".hidden"), "keep");

    // OPEN_ALWAYS does not truncate, so it is allowed on a hidden file without the hidden
    // attribute.
    HANDLE kept = Open(folder.Wide(".hidden"), GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS);
    ASSERT_NE(kept, INVALID_HANDLE_VALUE) << "opening without truncation is allowed";
    CloseHandle(kept);
    HANDLE truncated = Open(folder.Wide(".hidden"), GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_HIDDEN);
    ASSERT_NE(truncated, INVALID_HANDLE_VALUE);
    CloseHandle(truncated);
    EXPECT_EQ(folder.Read(".hidden"), "");
}

// The first handle is opened and kept open. The second is tried while the first is still open, and
// then again after the first is closed.
struct ShareRow {
    const char* name;
    DWORD firstAccess;
    DWORD firstShare;
    DWORD secondAccess;
    DWORD secondShare;
    bool secondOpens;
};

class ShareModes : public testing::TestWithParam<ShareRow> {};

TEST_P(ShareModes, AreEnforcedBetweenTwoHandles) {
    const ShareRow& row = GetParam();
    TempFolder folder;
    folder.Write("file", "content");
    HANDLE first = Open(folder.Wide("file"), row.firstAccess, row.firstShare, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // A second open is refused when its access conflicts with the first handle's share mode, and
    // also when its own share mode denies what the first handle already has.
    HANDLE second = Open(folder.Wide("file"), row.secondAccess, row.secondShare, OPEN_EXISTING);
    if (row.secondOpens) {
        EXPECT_NE(second, INVALID_HANDLE_VALUE);
        CloseHandle(second);
    } else {
        EXPECT_EQ(second, INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
    CloseHandle(first);
    // Every row must open here, because the first handle's denial ends with its close.
    HANDLE afterClose = Open(folder.Wide("file"), row.secondAccess, row.secondShare, OPEN_EXISTING);
    EXPECT_NE(afterClose, INVALID_HANDLE_VALUE) << "closing the first handle lifts its denial";
    CloseHandle(afterClose);
}

// An opener that asks for no data access, as in the last row, is never refused. Its own share mode
// of 0 does not lock out the reader already holding the file.
INSTANTIATE_TEST_SUITE_P(Table, ShareModes,
                         testing::Values(ShareRow{"deny-write-refuses-a-writer", GENERIC_READ,
                                                  FILE_SHARE_READ, GENERIC_WRITE, shareAll, false},
                                         ShareRow{"deny-write-admits-a-reader", GENERIC_READ,
                                                  FILE_SHARE_READ, GENERIC_READ, shareAll, true},
                                         ShareRow{"exclusive-refuses-a-reader", GENERIC_READ, 0,
                                                  GENERIC_READ, shareAll, false},
                                         ShareRow{"deny-read-refuses-a-reader", GENERIC_WRITE,
                                                  FILE_SHARE_WRITE, GENERIC_READ, shareAll, false},
                                         ShareRow{"a-writer-refuses-a-deny-write", GENERIC_WRITE,
                                                  shareAll, GENERIC_READ, FILE_SHARE_READ, false},
                                         ShareRow{"a-reader-refuses-a-deny-read", GENERIC_READ,
                                                  shareAll, GENERIC_WRITE, FILE_SHARE_WRITE, false},
                                         ShareRow{"shared-writers-both-open", readWrite, shareAll,
                                                  GENERIC_WRITE, shareAll, true},
                                         ShareRow{"attributes-only-is-never-refused", GENERIC_READ,
                                                  0, 0, 0, true}),
                         RowName());

// Overwriting is writing: a file that an opener shares for reading only is not truncated
// by anyone, whatever access the truncating opener asks for.
TEST(ShareModesBetween, ARefusedOpenerDoesNotTruncate) {
    TempFolder folder;
    folder.Write("file", "content");
    HANDLE first = Open(folder.Wide("file"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The loop tries write access, read access and no access. Each is refused with a sharing
    // violation, and the content stays.
    for (const DWORD access : {DWORD{GENERIC_WRITE}, DWORD{GENERIC_READ}, DWORD{0}}) {
        EXPECT_EQ(Open(folder.Wide("file"), access, shareAll, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(folder.Read("file"), "content");
    }
    CloseHandle(first);
    // Once the reader that denied writing is closed, even a read-only opener may truncate the file
    // with CREATE_ALWAYS.
    HANDLE reader = Open(folder.Wide("file"), GENERIC_READ, shareAll, CREATE_ALWAYS);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << "a reader may overwrite once nobody objects";
    CloseHandle(reader);
    EXPECT_EQ(folder.Read("file"), "");
}

TEST(ShareModesBetween, ProcessesAreEnforcedToo) {
    TempFolder folder;
    folder.Write("file", "content");
    HANDLE mine = Open(folder.Wide("file"), GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(mine, INVALID_HANDLE_VALUE);
    // The child asks for write access while the parent's handle shares reading only. The refusal
    // must therefore reach across process boundaries.
    const pid_t child = fork();
    if (child == 0) {
        HANDLE theirs = Open(folder.Wide("file"), GENERIC_WRITE, shareAll, OPEN_EXISTING);
        // The exit status carries the child's last error, or 0 if the open succeeded.
        _exit(theirs == INVALID_HANDLE_VALUE ? static_cast<int>(GetLastError()) : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(ERROR_SHARING_VIOLATION));
    CloseHandle(mine);
}

TEST(FileData, ReadsWritesSeeksAndTruncates) {
    TempFolder folder;
    HANDLE file = Open(folder.Wide("file"), readWrite, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_EQ(WriteFile(file, "hello world", 11, &written, nullptr), TRUE);
    EXPECT_EQ(written, 11U);

    // After the 11-byte write, moving to 6 leaves "world". A request for 100 bytes returns only
    // those 5, and a second read at the end returns 0 bytes and succeeds.
    EXPECT_EQ(SetFilePointer(file, 6, nullptr, FILE_BEGIN), 6U);
    EXPECT_EQ(ReadAll(file, 100), "world") << "a read stops at the end of the file";
    EXPECT_EQ(ReadAll(file, 10), "") << "at the end a read gives 0 bytes and succeeds";

    // 5 bytes back from the end of 11 is 6. Another 7 back from there would be -1, so it fails
    // with ERROR_NEGATIVE_SEEK. The value 7 is no move method, so it fails as an invalid
    // parameter.
    EXPECT_EQ(SetFilePointer(file, -5, nullptr, FILE_END), 6U);
    EXPECT_EQ(SetFilePointer(file, -7, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
    EXPECT_EQ(SetFilePointer(file, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

    LARGE_INTEGER distance{};
    distance.QuadPart = 5;
    LARGE_INTEGER position{};
    // The pointer moves to 5 and SetEndOfFile cuts the file there, so "hello world" becomes
    // "hello".
    ASSERT_EQ(SetFilePointerEx(file, distance, &position, FILE_BEGIN), TRUE);
    EXPECT_EQ(position.QuadPart, 5);
    ASSERT_EQ(SetEndOfFile(file), TRUE);
    // high starts at 99 to prove that GetFileSize writes the upper half. The last error is checked
    // because GetFileSize signals failure through it, and the returned value alone cannot show it.
    DWORD high = 99;
    EXPECT_EQ(GetFileSize(file, &high), 5U);
    EXPECT_EQ(high, 0U);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    EXPECT_EQ(FlushFileBuffers(file), TRUE);
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_EQ(folder.Read("file"), "hello");
}

TEST(FileData, PositionsBeyondFourGigabytesUseTheHighHalf) {
    TempFolder folder;
    HANDLE file = Open(folder.Wide("sparse"), readWrite, 0, CREATE_NEW);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    // A high part of 1 with a low part of 16 gives the position 2^32 + 16. SetEndOfFile extends
    // the file to that size without writing any data.
    LONG high = 1;
    EXPECT_EQ(SetFilePointer(file, 16, &high, FILE_BEGIN), 16U);
    EXPECT_EQ(high, 1);
    ASSERT_EQ(SetEndOfFile(file), TRUE);
    DWORD sizeHigh = 0;
    EXPECT_EQ(GetFileSize(file, &sizeHigh), 16U);
    EXPECT_EQ(sizeHigh, 1U);
    LARGE_INTEGER size{};
    ASSERT_EQ(GetFileSizeEx(file, &size), TRUE);
    // The 64-bit size 4294967312 equals a high half of 1 and a low half of 16, as GetFileSize
    // reported.
    EXPECT_EQ(size.QuadPart, (int64_t{1} << 32) + 16);
    CloseHandle(file);
}

TEST(FileData, HandlesKeepTheirAccess) {
    TempFolder folder;
    folder.Write("file", "data");
    char buffer[4];
    DWORD count = 0;
    HANDLE reader = Open(folder.Wide("file"), GENERIC_READ, shareAll, OPEN_EXISTING);
    // A handle opened for reading cannot write or truncate, and one opened for writing cannot
    // read. Each refusal gives ERROR_ACCESS_DENIED.
    EXPECT_EQ(WriteFile(reader, "x", 1, &count, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetEndOfFile(reader), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    HANDLE writer = Open(folder.Wide("file"), GENERIC_WRITE, shareAll, OPEN_EXISTING);
    EXPECT_EQ(ReadFile(writer, buffer, 4, &count, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    CloseHandle(reader);
    CloseHandle(writer);

    // writer is already closed, so this second close fails. A null handle is likewise invalid for
    // reading.
    EXPECT_EQ(CloseHandle(writer), FALSE) << "a closed handle is gone";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(ReadFile(nullptr, buffer, 4, &count, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FileData, DeleteOnCloseRemovesTheName) {
    TempFolder folder;
    // The name stays visible while the delete-on-close handle is open and disappears only when the
    // handle is closed.
    HANDLE file = Open(folder.Wide("scratch"), readWrite, 0, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(folder.Exists("scratch"));
    CloseHandle(file);
    EXPECT_FALSE(folder.Exists("scratch"));
}

struct AttributeRow {
    const char* name;
    const char* fileName;
    bool folder;
    bool readOnly;
    DWORD expected;
};

class Attributes : public testing::TestWithParam<AttributeRow> {};

// A leading dot gives FILE_ATTRIBUTE_HIDDEN, and removing the write bits gives
// FILE_ATTRIBUTE_READONLY. A folder gives FILE_ATTRIBUTE_DIRECTORY. A plain file with no other
// attribute reports FILE_ATTRIBUTE_NORMAL alone.
TEST_P(Attributes, FollowNameAndPermissions) {
    const AttributeRow& row = GetParam();
    TempFolder folder;
    if (row.folder) {
        std::filesystem::create_directory(folder.Native(row.fileName));
    } else {
        folder.Write(row.fileName, "12345");
    }
    if (row.readOnly) {
        chmod(folder.Native(row.fileName).c_str(), 0555);
    }
    EXPECT_EQ(GetFileAttributesW(folder.Wide(row.fileName).c_str()), row.expected);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_EQ(GetFileAttributesExW(folder.Wide(row.fileName).c_str(), GetFileExInfoStandard, &data),
              TRUE);
    EXPECT_EQ(data.dwFileAttributes, row.expected);
    // Files hold the 5 bytes written above, while folders report size 0.
    EXPECT_EQ(data.nFileSizeLow, row.folder ? 0U : 5U);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Attributes,
    testing::Values(AttributeRow{"plain-file", "plain", false, false, FILE_ATTRIBUTE_NORMAL},
                    AttributeRow{"hidden-file", ".hidden", false, false, FILE_ATTRIBUTE_HIDDEN},
                    AttributeRow{"read-only-file", "locked", false, true, FILE_ATTRIBUTE_READONLY},
                    AttributeRow{"hidden-read-only", ".both", false, true,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY},
                    AttributeRow{"folder", "sub", true, false, FILE_ATTRIBUTE_DIRECTORY},
                    AttributeRow{"hidden-folder", ".sub", true, false,
                                 FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN}),
    RowName());

TEST(AttributesOfFiles, ReadOnlyCanBeSetAndClearedAndBlocksDeletion) {
    TempFolder folder;
    folder.Write("file", "x");
    const std::u16string path = folder.Wide("file");
    // Setting read-only blocks DeleteFileW with ERROR_ACCESS_DENIED. Setting FILE_ATTRIBUTE_NORMAL
    // lifts the block. After deletion, GetFileAttributesW returns INVALID_FILE_ATTRIBUTES with
    // ERROR_FILE_NOT_FOUND.
    ASSERT_EQ(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY), TRUE);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_READONLY);
    EXPECT_EQ(DeleteFileW(path.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL), TRUE);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(DeleteFileW(path.c_str()), TRUE);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(AttributesOfFiles, SetFileTimeChangesTheLastWriteTime) {
    TempFolder folder;
    folder.Write("file", "x");
    HANDLE file = Open(folder.Wide("file"), GENERIC_WRITE, shareAll, OPEN_EXISTING);
    // 2001-02-03 04:05:06 UTC in 100 ns units since 1601.
    const uint64_t when = (uint64_t{981173106} + 11644473600ULL) * 10000000ULL;
    // The 64-bit count is split into the low and high 32-bit halves of a FILETIME.
    const FILETIME time{static_cast<DWORD>(when & 0xFFFFFFFF), static_cast<DWORD>(when >> 32)};
    // Only the last-write time is given. The null creation and access times leave those unchanged.
    ASSERT_EQ(SetFileTime(file, nullptr, nullptr, &time), TRUE);
    CloseHandle(file);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_EQ(GetFileAttributesExW(folder.Wide("file").c_str(), GetFileExInfoStandard, &data),
              TRUE);
    EXPECT_EQ(data.ftLastWriteTime.dwLowDateTime, time.dwLowDateTime);
    EXPECT_EQ(data.ftLastWriteTime.dwHighDateTime, time.dwHighDateTime);
    struct stat status {};
    stat(folder.Native("file").c_str(), &status);
    // The native modification time must equal the Unix seconds the FILETIME was built from.
    EXPECT_EQ(status.st_mtime, 981173106);
}

TEST(FileOperations, DeletingAndMovingRespectDeleteSharing) {
    TempFolder folder;
    folder.Write("file", "x");
    const std::u16string path = folder.Wide("file");
    // This handle does not share deletion, so both deleting and moving the name fail with
    // ERROR_SHARING_VIOLATION.
    HANDLE open = Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    EXPECT_EQ(DeleteFileW(path.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(MoveFileExW(path.c_str(), folder.Wide("moved").c_str(), 0), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    CloseHandle(open);

    open = Open(path, GENERIC_READ, shareAll, OPEN_EXISTING);
    EXPECT_EQ(DeleteFileW(path.c_str()), TRUE) << "an opener that shares deletion allows it";
    CloseHandle(open);
}

TEST(FileOperations, MoveReplacesOnlyWhenAsked) {
    TempFolder folder;
    folder.Write("source", "new");
    folder.Write("target", "old");
    const std::u16string source = folder.Wide("source");
    const std::u16string target = folder.Wide("target");
    // Without MOVEFILE_REPLACE_EXISTING an existing target is kept, and the move fails with
    // ERROR_ALREADY_EXISTS.
    EXPECT_EQ(MoveFileW(source.c_str(), target.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(folder.Read("target"), "old");

    // A target without write bits is not replaced even when replacing is asked for. The write bit
    // is restored before the move that must succeed.
    chmod(folder.Native("target").c_str(), 0444);
    EXPECT_EQ(MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "a read-only target is not replaced";
    chmod(folder.Native("target").c_str(), 0644);

    ASSERT_EQ(MoveFileExW(source.c_str(), target.c_str(),
                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH),
              TRUE);
    EXPECT_EQ(folder.Read("target"), "new");
    EXPECT_FALSE(folder.Exists("source"));
    // The source name is gone after the move, so moving it again gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(MoveFileW(source.c_str(), target.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(FileOperations, CopyKeepsContentAndReadOnlyAndRefusesWhatItMust) {
    TempFolder folder;
    folder.Write("source", std::string(200000, 'z'));
    chmod(folder.Native("source").c_str(), 0444);
    const std::u16string source = folder.Wide("source");
    const std::u16string copy = folder.Wide("copy");
    // The copy receives all 200000 bytes and takes the source's read-only attribute.
    ASSERT_EQ(CopyFileW(source.c_str(), copy.c_str(), TRUE), TRUE);
    EXPECT_EQ(folder.Read("copy"), std::string(200000, 'z'));
    EXPECT_EQ(GetFileAttributesW(copy.c_str()), FILE_ATTRIBUTE_READONLY);

    // With fail-if-exists set to TRUE, an existing target gives ERROR_FILE_EXISTS. With FALSE, the
    // read-only copy refuses to be overwritten.
    EXPECT_EQ(CopyFileW(source.c_str(), copy.c_str(), TRUE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
    EXPECT_EQ(CopyFileW(source.c_str(), copy.c_str(), FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED) << "the copy is read-only now";
    EXPECT_EQ(CopyFileW(folder.Wide("missing").c_str(), copy.c_str(), FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    // Copying a file onto itself fails and leaves its content intact.
    EXPECT_EQ(CopyFileW(source.c_str(), source.c_str(), FALSE), FALSE);
    EXPECT_EQ(folder.Read("source"), std::string(200000, 'z'))
        << "copying onto itself destroys nothing";
}

// What the copy's descriptor allowed others while data was written into it.
mode_t modeSeenWhileWriting = 0;

// The data is never readable by others before the copy is whole, and the copy gets the
// source's permissions in the end.
TEST(FileOperations, CopyIsPrivateUntilWhole) {
    TempFolder folder;
    folder.Write("source", "secret");
    chmod(folder.Native("source").c_str(), 0644);
    modeSeenWhileWriting = 0;
    {
        // restore puts the real system calls back when this block ends, so the replacement write
        // affects only this copy.
        const platform::ScopedSystemCalls restore;
        // Before each real write, the replacement reads the group and other permission bits of the
        // descriptor being written.
        platform::SystemCalls().write = [](int fd, const void* buffer, size_t count) -> intptr_t {
            struct stat status {};
            fstat(fd, &status);
            // The bits are ORed together across writes, so a single write made while others had
            // access leaves them nonzero.
            modeSeenWhileWriting |= status.st_mode & 077;
            return platform::RealSystemCalls().write(fd, buffer, count);
        };
        ASSERT_EQ(CopyFileW(folder.Wide("source").c_str(), folder.Wide("copy").c_str(), TRUE),
                  TRUE);
    }
    EXPECT_EQ(modeSeenWhileWriting, 0u);
    struct stat status {};
    stat(folder.Native("copy").c_str(), &status);
    // After the copy is finished, the target has the source's 0644 permissions.
    EXPECT_EQ(status.st_mode & 07777, 0644u);
    EXPECT_EQ(folder.Read("copy"), "secret");
}

// A copy that fails on the way leaves the target it was to replace as it was, and nothing
// of its own beside it.
TEST(FileOperations, FailedCopyKeepsTheOldTarget) {
    TempFolder folder;
    folder.Write("source", "new content");
    folder.Write("target", "old content");
    {
        const platform::ScopedSystemCalls restore;
        // Every write fails with ENOSPC, so the copy cannot finish.
        platform::SystemCalls().write = [](int, const void*, size_t) -> intptr_t {
            errno = ENOSPC;
            return -1;
        };
        EXPECT_EQ(CopyFileW(folder.Wide("source").c_str(), folder.Wide("target").c_str(), FALSE),
                  FALSE);
        // ENOSPC becomes ERROR_DISK_FULL, following the errno table.
        EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    }
    EXPECT_EQ(folder.Read("target"), "old content");
    int entries = 0;
    // Exactly two entries, source and target, means no partial file remains beside the target.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path)) {
        ++entries;
    }
    EXPECT_EQ(entries, 2);
}

// The calls of a write-through move across file systems, in order: "sync" for a flushed
// regular file, "unlink" for a removed name.
std::vector<std::string> moveCalls;

TEST(FileOperations, WriteThroughMoveAcrossFileSystemsFlushesTheCopyBeforeDeletingTheSource) {
    // The test takes /dev/shm as a file system separate from the temporary folder, so the move has
    // to copy and delete instead of renaming.
    if (!std::filesystem::is_directory("/dev/shm")) {
        GTEST_SKIP() << "no second file system at /dev/shm";
    }
    TempFolder folder;
    folder.Write("source", "moved data");
    char pattern[] = "/dev/shm/platform-move-XXXXXX";
    // mkdtemp replaces the X characters in place, giving a fresh folder name.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path other = pattern;
    const std::u16string target = FromNativeText((other / "target").c_str());
    moveCalls.clear();
    {
        const platform::ScopedSystemCalls restore;
        // Only fsync calls on regular files are recorded, so flushing a folder does not appear in
        // the sequence.
        platform::SystemCalls().fsync = [](int fd) {
            struct stat status {};
            if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
                moveCalls.push_back("sync");
            }
            return platform::RealSystemCalls().fsync(fd);
        };
        platform::SystemCalls().unlink = [](const char* path) {
            moveCalls.push_back("unlink");
            return platform::RealSystemCalls().unlink(path);
        };
        // MOVEFILE_COPY_ALLOWED permits copying across file systems. MOVEFILE_WRITE_THROUGH
        // requires the copy to be flushed before the source is deleted.
        EXPECT_EQ(MoveFileExW(folder.Wide("source").c_str(), target.c_str(),
                              MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH),
                  TRUE);
    }
    std::error_code ignored;
    // The target is copied back into the temporary folder so folder.Read can check it, and then
    // the /dev/shm folder is removed.
    std::filesystem::copy_file(other / "target", folder.path / "moved", ignored);
    std::filesystem::remove_all(other, ignored);
    EXPECT_EQ(folder.Read("moved"), "moved data");
    EXPECT_FALSE(folder.Exists("source"));
    // The sequence must be exactly one flush of the copy followed by one removal of the source.
    EXPECT_EQ(moveCalls, (std::vector<std::string>{"sync", "unlink"}));
}

// A handle that may only append (as a shell's ">>" gives one) can still have the file's
// beginning read through a second handle, also once the name is gone.
TEST(FileData, ReopeningGivesAccessTheOriginalLacks) {
    TempFolder folder;
    folder.Write("file", "head");
    // FILE_APPEND_DATA alone grants no read access, so the read just below is refused.
    HANDLE appender = Open(folder.Wide("file"), FILE_APPEND_DATA, shareAll, OPEN_EXISTING);
    ASSERT_NE(appender, INVALID_HANDLE_VALUE);
    char byte = 0;
    EXPECT_EQ(ReadFile(appender, &byte, 1, nullptr, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    // Deleting succeeds because the handle shares deletion. After this, the file can be reached
    // only through the handle.
    ASSERT_EQ(DeleteFileW(folder.Wide("file").c_str()), TRUE);
    // ReOpenFile works from the existing handle rather than the path, so it still reaches the
    // unnamed file and adds read access.
    HANDLE reader = ReOpenFile(appender, GENERIC_READ, shareAll, 0);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    EXPECT_EQ(ReadAll(reader, 4), "head");
    EXPECT_EQ(CloseHandle(reader), TRUE);
    EXPECT_EQ(CloseHandle(appender), TRUE);
    // A closed handle cannot be reopened, and the call gives ERROR_INVALID_HANDLE.
    EXPECT_EQ(ReOpenFile(appender, GENERIC_READ, shareAll, 0), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A read that waits inside the system call until the test lets it go on.
struct HeldRead {
    std::mutex lock;
    std::condition_variable changed;
    int fd = -1; // the descriptor the held read uses, once it is inside
    // The test sets release, under the lock, to let the held read continue.
    bool release = false;
};
// The replacement read captures nothing, so it reaches the state it shares with the test through
// this global.
HeldRead heldRead;

// A handle closed while another thread reads through it keeps its descriptor until that
// read returns; the number can therefore not go to another file under the running read.
TEST(FileData, CloseWhileAnotherThreadReadsWaitsForTheRead) {
    TempFolder folder;
    folder.Write("file", "data");
    HANDLE file = Open(folder.Wide("file"), GENERIC_READ, shareAll, OPEN_EXISTING);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    heldRead.fd = -1;
    heldRead.release = false;
    // The replacement stays installed until the test ends, after the reader thread has been
    // joined.
    const platform::ScopedSystemCalls restore;
    // The replacement publishes its descriptor, wakes the test and then blocks until released,
    // before making the real read.
    platform::SystemCalls().read = [](int fd, void* buffer, size_t count) -> intptr_t {
        std::unique_lock guard(heldRead.lock);
        heldRead.fd = fd;
        heldRead.changed.notify_all();
        heldRead.changed.wait(guard, [] { return heldRead.release; });
        guard.unlock();
        return platform::RealSystemCalls().read(fd, buffer, count);
    };
    std::string got(4, '\0');
    BOOL readOk = FALSE;
    std::thread reader([&] { readOk = ReadFile(file, got.data(), 4, nullptr, nullptr); });
    int fd = -1;
    {
        std::unique_lock guard(heldRead.lock);
        // The test waits until the read is inside the system call, so the close below really races
        // a running read.
        heldRead.changed.wait(guard, [] { return heldRead.fd >= 0; });
        fd = heldRead.fd;
    }
    // The close returns TRUE at once. The descriptor must stay open, so its number cannot be given
    // to another file while the read is still using it.
    EXPECT_EQ(CloseHandle(file), TRUE);
    EXPECT_NE(fcntl(fd, F_GETFD), -1) << "the descriptor stays while the read runs";
    {
        std::lock_guard guard(heldRead.lock);
        // release is set under the lock, and waiters are woken after the lock is released, so the
        // wait predicate sees the new value.
        heldRead.release = true;
    }
    heldRead.changed.notify_all();
    reader.join();
    EXPECT_EQ(readOk, TRUE);
    EXPECT_EQ(got, "data");
    // Once the read has returned, the deferred close has happened and the descriptor is gone.
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "and goes when the read has returned";
}

TEST(FileOperations, FoldersAreCreatedAndRemovedWithTheRightErrors) {
    TempFolder folder;
    const std::u16string sub = folder.Wide("sub");
    ASSERT_EQ(CreateDirectoryW(sub.c_str(), nullptr), TRUE);
    // Creating an existing folder gives ERROR_ALREADY_EXISTS. Creating inside a missing parent
    // gives ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(CreateDirectoryW(sub.c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(CreateDirectoryW(folder.Wide("a/b").c_str(), nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

    folder.Write("sub/file", "x");
    // A folder that is not empty gives ERROR_DIR_NOT_EMPTY. RemoveDirectoryW on a file gives
    // ERROR_DIRECTORY, and DeleteFileW on a folder gives ERROR_ACCESS_DENIED.
    EXPECT_EQ(RemoveDirectoryW(sub.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
    EXPECT_EQ(RemoveDirectoryW(folder.Wide("sub/file").c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
    EXPECT_EQ(DeleteFileW(sub.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    ASSERT_EQ(DeleteFileW(folder.Wide("sub/file").c_str()), TRUE);
    EXPECT_EQ(RemoveDirectoryW(sub.c_str()), TRUE);
    // A second removal finds nothing and gives ERROR_FILE_NOT_FOUND.
    EXPECT_EQ(RemoveDirectoryW(sub.c_str()), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

struct DriveRow {
    const char* name;
    const char16_t* root;
    UINT expected;
};

class DriveType : public testing::TestWithParam<DriveRow> {};

// Only the root, written with either slash, or null for the current root, is a fixed drive. Any
// other folder and any drive letter give DRIVE_NO_ROOT_DIR.
TEST_P(DriveType, KnowsOnlyTheOneRoot) {
    EXPECT_EQ(GetDriveTypeW(GetParam().root), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, DriveType,
                         testing::Values(DriveRow{"slash", u"/", DRIVE_FIXED},
                                         DriveRow{"backslash", u"\\", DRIVE_FIXED},
                                         DriveRow{"current", nullptr, DRIVE_FIXED},
                                         DriveRow{"folder", u"/tmp/", DRIVE_NO_ROOT_DIR},
                                         DriveRow{"drive-letter", u"C:\\", DRIVE_NO_ROOT_DIR}),
                         RowName());

TEST(DiskSpace, ReportsTheVolumeOfAFolder) {
    TempFolder folder;
    ULARGE_INTEGER available{};
    ULARGE_INTEGER total{};
    ULARGE_INTEGER free{};
    // The test asks about the volume that holds the temporary folder. The space a caller may use
    // cannot exceed the free space, which cannot exceed the total.
    ASSERT_EQ(GetDiskFreeSpaceExW(folder.Wide("").c_str(), &available, &total, &free), TRUE);
    EXPECT_GT(total.QuadPart, 0U);
    EXPECT_LE(available.QuadPart, free.QuadPart);
    EXPECT_LE(free.QuadPart, total.QuadPart);
    // The total and free outputs may be null. A missing folder still fails, with
    // ERROR_PATH_NOT_FOUND.
    EXPECT_EQ(
        GetDiskFreeSpaceExW(folder.Wide("missing/deeper").c_str(), &available, nullptr, nullptr),
        FALSE);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST(ErrorMode, IsKeptAndReturned) {
    // SetErrorMode returns the previous mode. The second call puts it back and returns the mode
    // set by the first call.
    const UINT before = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    EXPECT_EQ(SetErrorMode(before), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

TEST(FileData, AWriteToAPipeWithoutReaderFailsInsteadOfEndingTheProcess) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    const std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
    // The write end of the pipe is opened by its /proc path, so the handle gets its own
    // descriptor. That is why both pipe ends can be closed afterwards, leaving no reader.
    HANDLE writer = CreateFileW(FromNativeText(path.c_str()).c_str(), GENERIC_WRITE, shareAll,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    close(ends[0]);
    close(ends[1]);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    DWORD written = 99;
    // With no reader left, the write fails with ERROR_BROKEN_PIPE, reports 0 bytes written and
    // does not end the process.
    EXPECT_EQ(WriteFile(writer, "lost", 4, &written, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
    EXPECT_EQ(written, 0U);
    CloseHandle(writer);
}

} // namespace
