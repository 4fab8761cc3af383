/*
 * Checks the Win32-style error layer. Errno values map to Win32 codes, both when converted
 * directly and when stored as the last error. The last error is kept per thread. FormatMessageW
 * gives system text ending in CRLF, either in a buffer it allocates itself or in a caller buffer
 * that is large enough.
 */
#include "platform/errors.h"

#include <cerrno>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "row_name.h"

namespace {

struct ErrnoRow {
    const char* name;
    int errnoValue;
    DWORD expected;
};

class ErrnoMapping : public testing::TestWithParam<ErrnoRow> {};

TEST_P(ErrnoMapping, GivesTheWin32Code) {
    const ErrnoRow& row = GetParam();
    // The plain conversion and the stored last error are both checked, so SetLastErrorFromErrno
    // must use the same table as Win32ErrorFromErrno.
    EXPECT_EQ(Win32ErrorFromErrno(row.errnoValue), row.expected);
    SetLastErrorFromErrno(row.errnoValue);
    EXPECT_EQ(GetLastError(), row.expected);
}

// EDOM has no entry of its own and shows the fallback: any errno without a mapping becomes
// ERROR_INVALID_FUNCTION. Zero maps to ERROR_SUCCESS.
INSTANTIATE_TEST_SUITE_P(Table, ErrnoMapping,
                         testing::Values(ErrnoRow{"none", 0, ERROR_SUCCESS},
                                         ErrnoRow{"enoent", ENOENT, ERROR_FILE_NOT_FOUND},
                                         ErrnoRow{"enotdir", ENOTDIR, ERROR_PATH_NOT_FOUND},
                                         ErrnoRow{"eacces", EACCES, ERROR_ACCESS_DENIED},
                                         ErrnoRow{"eperm", EPERM, ERROR_ACCESS_DENIED},
                                         ErrnoRow{"eexist", EEXIST, ERROR_FILE_EXISTS},
                                         ErrnoRow{"enospc", ENOSPC, ERROR_DISK_FULL},
                                         ErrnoRow{"emfile", EMFILE, ERROR_TOO_MANY_OPEN_FILES},
                                         ErrnoRow{"enomem", ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
                                         ErrnoRow{"ebadf", EBADF, ERROR_INVALID_HANDLE},
                                         ErrnoRow{"unmapped", EDOM, ERROR_INVALID_FUNCTION}),
                         RowName());

TEST(LastError, IsPerThread) {
    SetLastError(ERROR_ACCESS_DENIED);
    // The starting value differs from ERROR_SUCCESS, so the check also fails if the thread never
    // stored anything.
    DWORD seenByOtherThread = 12345;
    // The new thread starts with its own last error, not the ERROR_ACCESS_DENIED set here, and the
    // value here is not changed by it.
    std::thread([&] { seenByOtherThread = GetLastError(); }).join();
    EXPECT_EQ(seenByOtherThread, ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST(FormatMessage, AllocatesTheTextEndingInCrLf) {
    LPWSTR text = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the buffer argument is taken as the address of a
    // pointer, hence the cast of &text. The returned length excludes the terminator, so it is used
    // directly to build the string.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY,
        nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    ASSERT_NE(text, nullptr);
    const std::u16string result(text, length);
    EXPECT_EQ(result, u"Access is denied.\r\n");
    // LocalFree returns null when it frees the block.
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(FormatMessage, FailsForACodeWithoutText) {
    LPWSTR text = nullptr;
    // A code with no system text fails and returns 0. It leaves the output pointer null and sets
    // ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr,
                             997, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr),
              0u);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(FormatMessage, CopiesIntoACallerBufferOnlyWhenItFits) {
    char16_t small[4];
    // A 4-character buffer cannot hold the message, so the call fails with
    // ERROR_INSUFFICIENT_BUFFER and does not truncate.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, small, 4,
                             nullptr),
              0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    char16_t large[128];
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND,
                                        0, large, 128, nullptr);
    EXPECT_EQ(std::u16string(large), u"The file could not be found.\r\n");
    // The length counts characters without the terminating zero.
    EXPECT_EQ(length, std::u16string(large).size());
}

} // namespace
