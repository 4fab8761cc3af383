/*
 * Checks that failures of the underlying POSIX calls reach Win32 callers as the matching Win32
 * errors. Each test replaces entries of the table returned by platform::SystemCalls(). The
 * replacement either fails with a chosen errno or passes through to RealSystemCalls(), while a
 * ScopedSystemCalls object lives for the whole test body. A parameterised table pairs each
 * replaced call and errno with a small Win32 operation and the error that operation must leave.
 * Further tests cover interrupted transfers, partial writes, a failed copy and a move that falls
 * back to copying.
 */
#include "platform/syscall_seam.h"

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/files.h"
#include "row_name.h"
#include "temp_folder.h"

namespace {

using platform::RealSystemCalls;
using platform::SystemCallTable;

// The errno the replaced calls fail with, and how many calls still fail (-1: all).
int injectedErrno = 0;
// Every Failing* wrapper shares these two values, so each test sets both before it installs a
// wrapper.
int failuresLeft = -1;

// A positive budget counts down to zero, after which calls pass through; -1 never runs out. errno
// is set only on failure. For example, failuresLeft = 1 fails once and then returns false on every
// later call.
bool ShouldFail() {
    if (failuresLeft == 0) {
        return false;
    }
    if (failuresLeft > 0) {
        --failuresLeft;
    }
    errno = injectedErrno;
    return true;
}

int FailingOpen(const char* path, int flags, unsigned mode) {
    return ShouldFail() ? -1 : RealSystemCalls().open(path, flags, mode);
}
intptr_t FailingRead(int fd, void* buffer, size_t count) {
    return ShouldFail() ? -1 : RealSystemCalls().read(fd, buffer, count);
}
intptr_t FailingWrite(int fd, const void* buffer, size_t count) {
    return ShouldFail() ? -1 : RealSystemCalls().write(fd, buffer, count);
}
int FailingFsync(int fd) {
    return ShouldFail() ? -1 : RealSystemCalls().fsync(fd);
}
int FailingFtruncate(int fd, int64_t length) {
    return ShouldFail() ? -1 : RealSystemCalls().ftruncate(fd, length);
}
// The descriptor is gone either way, as with the real call's late errors.
int FailingClose(int fd) {
    RealSystemCalls().close(fd);
    return ShouldFail() ? -1 : 0;
}
int FailingRename(const char* from, const char* to, unsigned flags) {
    return ShouldFail() ? -1 : RealSystemCalls().rename(from, to, flags);
}
int FailingUnlink(const char* path) {
    return ShouldFail() ? -1 : RealSystemCalls().unlink(path);
}
int FailingMkdir(const char* path, unsigned mode) {
    return ShouldFail() ? -1 : RealSystemCalls().mkdir(path, mode);
}

HANDLE OpenNew(const TempFolder& folder, const char* name) {
    return CreateFileW(folder.Wide(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The error is saved and restored around CloseHandle, so the caller sees the error from WriteFile
// and not the one from the close.
BOOL WriteSome(const TempFolder& folder) {
    HANDLE file = OpenNew(folder, "file");
    const BOOL result = WriteFile(file, "data", 4, nullptr, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return result;
}

BOOL ReadSome(const TempFolder& folder) {
    // The file is written through std::ofstream and not through the seam, so only the read below
    // can meet an injected failure.
    folder.Write("file", "data");
    HANDLE file = CreateFileW(folder.Wide("file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    char buffer[4];
    DWORD got = 0;
    const BOOL result = ReadFile(file, buffer, 4, &got, nullptr);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return result;
}

BOOL OpenOne(const TempFolder& folder) {
    HANDLE file = OpenNew(folder, "file");
    if (file == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    CloseHandle(file);
    return TRUE;
}

// Runs a one-handle call such as FlushFileBuffers or SetEndOfFile on a new file and keeps that
// call's error across the close, as WriteSome does.
template <BOOL (*Call)(HANDLE)>
BOOL OnNewFile(const TempFolder& folder) {
    HANDLE file = OpenNew(folder, "file");
    const BOOL result = Call(file);
    const DWORD error = GetLastError();
    CloseHandle(file);
    SetLastError(error);
    return result;
}

BOOL CloseOne(const TempFolder& folder) {
    // The new file's handle is closed at once, so the value returned is the result of the close
    // alone.
    return CloseHandle(OpenNew(folder, "file"));
}

BOOL MoveOne(const TempFolder& folder) {
    folder.Write("from", "data");
    return MoveFileExW(folder.Wide("from").c_str(), folder.Wide("to").c_str(), 0);
}

BOOL DeleteOne(const TempFolder& folder) {
    folder.Write("file", "data");
    return DeleteFileW(folder.Wide("file").c_str());
}

BOOL MakeFolder(const TempFolder& folder) {
    return CreateDirectoryW(folder.Wide("sub").c_str(), nullptr);
}

// One table row holds how to install the failing wrapper, the errno it fails with, the Win32
// operation to run and the error GetLastError must give after that operation.
struct InjectionRow {
    const char* name;
    void (*install)(SystemCallTable&);
    int errnoValue;
    BOOL (*call)(const TempFolder&);
    DWORD expected;
};

class InjectedFailure : public testing::TestWithParam<InjectionRow> {};

TEST_P(InjectedFailure, ComesOutAsTheWin32Error) {
    const InjectionRow& row = GetParam();
    TempFolder folder;
    platform::ScopedSystemCalls restore;
    injectedErrno = row.errnoValue;
    // -1 makes every call of the replaced entry fail for the whole test.
    failuresLeft = -1;
    row.install(platform::SystemCalls());
    // The error is cleared first so that a stale value cannot pass the check.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(row.call(folder), FALSE);
    EXPECT_EQ(GetLastError(), row.expected);
}

// ENOSPC and EDQUOT both come out as ERROR_DISK_FULL. Each row installs one wrapper, and every
// other entry stays real.
INSTANTIATE_TEST_SUITE_P(
    Table, InjectedFailure,
    testing::Values(
        InjectionRow{"write-disk-full", [](SystemCallTable& calls) { calls.write = FailingWrite; },
                     ENOSPC, WriteSome, ERROR_DISK_FULL},
        InjectionRow{"write-quota", [](SystemCallTable& calls) { calls.write = FailingWrite; },
                     EDQUOT, WriteSome, ERROR_DISK_FULL},
        InjectionRow{"write-io-error", [](SystemCallTable& calls) { calls.write = FailingWrite; },
                     EIO, WriteSome, ERROR_IO_DEVICE},
        InjectionRow{"write-broken-pipe",
                     [](SystemCallTable& calls) { calls.write = FailingWrite; }, EPIPE, WriteSome,
                     ERROR_BROKEN_PIPE},
        InjectionRow{"read-io-error", [](SystemCallTable& calls) { calls.read = FailingRead; }, EIO,
                     ReadSome, ERROR_IO_DEVICE},
        InjectionRow{"open-access-denied", [](SystemCallTable& calls) { calls.open = FailingOpen; },
                     EACCES, OpenOne, ERROR_ACCESS_DENIED},
        InjectionRow{"open-too-many-files",
                     [](SystemCallTable& calls) { calls.open = FailingOpen; }, EMFILE, OpenOne,
                     ERROR_TOO_MANY_OPEN_FILES},
        InjectionRow{"flush-io-error", [](SystemCallTable& calls) { calls.fsync = FailingFsync; },
                     EIO, OnNewFile<FlushFileBuffers>, ERROR_IO_DEVICE},
        InjectionRow{"set-end-disk-full",
                     [](SystemCallTable& calls) { calls.ftruncate = FailingFtruncate; }, ENOSPC,
                     OnNewFile<SetEndOfFile>, ERROR_DISK_FULL},
        InjectionRow{"close-disk-full", [](SystemCallTable& calls) { calls.close = FailingClose; },
                     ENOSPC, CloseOne, ERROR_DISK_FULL},
        InjectionRow{"move-across-devices",
                     [](SystemCallTable& calls) { calls.rename = FailingRename; }, EXDEV, MoveOne,
                     ERROR_NOT_SAME_DEVICE},
        InjectionRow{"delete-busy", [](SystemCallTable& calls) { calls.unlink = FailingUnlink; },
                     EBUSY, DeleteOne, ERROR_BUSY},
        InjectionRow{"folder-access-denied",
                     [](SystemCallTable& calls) { calls.mkdir = FailingMkdir; }, EACCES, MakeFolder,
                     ERROR_ACCESS_DENIED}),
    RowName());

// Hands out at most three bytes per call and is interrupted before every other call.
bool interruptNext = false;
// interruptNext is shared with TrickleWrite, so interruptions alternate across reads and writes
// alike. A call made while the flag is false flips it and fails with EINTR, and the next call
// transfers data.
intptr_t Trickle(int fd, void* buffer, size_t count) {
    interruptNext = !interruptNext;
    if (interruptNext) {
        errno = EINTR;
        return -1;
    }
    return RealSystemCalls().read(fd, buffer, count < 3 ? count : 3);
}
intptr_t TrickleWrite(int fd, const void* buffer, size_t count) {
    interruptNext = !interruptNext;
    if (interruptNext) {
        errno = EINTR;
        return -1;
    }
    return RealSystemCalls().write(fd, buffer, count < 3 ? count : 3);
}

TEST(InterruptedTransfers, AreRepeatedUntilComplete) {
    TempFolder folder;
    platform::ScopedSystemCalls restore;
    platform::SystemCalls().read = Trickle;
    platform::SystemCalls().write = TrickleWrite;
    const std::string text = "a text longer than one piece";
    HANDLE file = OpenNew(folder, "file");
    DWORD count = 0;
    // The 28-byte text needs ten pieces of at most 3 bytes (9 × 3 + 1), each one after an EINTR.
    // WriteFile passes only if it repeats both interrupted and short writes.
    ASSERT_EQ(WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &count, nullptr), TRUE);
    EXPECT_EQ(count, text.size());
    ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0U);
    std::string back(text.size() + 10, '\0');
    // The buffer is 10 bytes longer than the text, so the read stops at end of file. The substr
    // check holds only if count comes back as exactly 28.
    ASSERT_EQ(ReadFile(file, back.data(), static_cast<DWORD>(back.size()), &count, nullptr), TRUE);
    EXPECT_EQ(back.substr(0, count), text);
    CloseHandle(file);
    EXPECT_EQ(folder.Read("file"), text);
}

TEST(InjectedFailures, AFailedWriteReportsWhatWasWritten) {
    TempFolder folder;
    platform::ScopedSystemCalls restore;
    HANDLE file = OpenNew(folder, "file");
    injectedErrno = ENOSPC;
    failuresLeft = -1;
    // The lambda captures nothing, so it converts to the plain function pointer the table holds.
    platform::SystemCalls().write = [](int fd, const void* buffer, size_t count) -> intptr_t {
        // The first piece goes through, then the disk is full.
        static bool wroteOnce = false;
        if (!wroteOnce) {
            wroteOnce = true;
            return RealSystemCalls().write(fd, buffer, count < 4 ? count : 4);
        }
        // With failuresLeft = -1 every later call fails with ENOSPC, yet WriteFile must still
        // report the 4 bytes of the first piece.
        return ShouldFail() ? -1 : 0;
    };
    DWORD written = 0;
    EXPECT_EQ(WriteFile(file, "12345678", 8, &written, nullptr), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_EQ(written, 4U);
    CloseHandle(file);
}

TEST(InjectedFailures, ACopyThatRunsOutOfSpaceLeavesNoTarget) {
    TempFolder folder;
    folder.Write("source", std::string(100000, 's'));
    platform::ScopedSystemCalls restore;
    injectedErrno = ENOSPC;
    failuresLeft = -1;
    // Every write fails, so the copy fails at its first write. The test then expects no partly
    // written copy to be left behind.
    platform::SystemCalls().write = FailingWrite;
    EXPECT_EQ(CopyFileW(folder.Wide("source").c_str(), folder.Wide("copy").c_str(), FALSE), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
    EXPECT_FALSE(folder.Exists("copy"));
}

TEST(InjectedFailures, AMoveAcrossDevicesCopiesWhenAllowed) {
    TempFolder folder;
    folder.Write("from", "content");
    platform::ScopedSystemCalls restore;
    injectedErrno = EXDEV;
    // Only the move itself crosses devices; the copy is put in place beside its target.
    failuresLeft = 1;
    platform::SystemCalls().rename = FailingRename;
    // MOVEFILE_COPY_ALLOWED lets the EXDEV failure turn into a copy. The move-across-devices row
    // passes no flags and expects ERROR_NOT_SAME_DEVICE instead.
    ASSERT_EQ(
        MoveFileExW(folder.Wide("from").c_str(), folder.Wide("to").c_str(), MOVEFILE_COPY_ALLOWED),
        TRUE);
    EXPECT_EQ(folder.Read("to"), "content");
    // The source must be gone afterwards, as after a plain rename.
    EXPECT_FALSE(folder.Exists("from"));
}

} // namespace
