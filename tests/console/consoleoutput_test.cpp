
/*
 * Checks how console output picks its encoding for each standard-output target, how line ends are
 * completed, and how raw bytes are written. A brand-new empty file receives a UTF-16LE byte-order
 * mark and UTF-16 text. A non-empty file, a pipe and a terminal receive bytes in the console
 * output code page, and the null device receives nothing. WriteAllBytes is observed by swapping
 * the platform's write call, through the system-call seam, for a recorder that can also fail with
 * a chosen errno.
 */
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConsoleTools.h"
#include "owned_exception.h"
#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/syscall_seam.h"
#include "redirected_output.h"
#include "row_name.h"

namespace {

using TObj::CUnicodeString;

// Little-endian UTF-16, low byte first; for example u'€' (0x20AC) gives "\xAC\x20".
std::string Utf16Bytes(const std::u16string& text) {
    std::string bytes;
    for (const char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

std::string CodePageBytes(const std::u16string& text) {
    // Four bytes per unit plus one leave room for the longest form in the code page; the buffer is
    // then cut to the length the conversion returns.
    std::string bytes(text.size() * 4 + 1, '\0');
    const int length =
        WideCharToMultiByte(GetConsoleOutputCP(), 0, text.data(), static_cast<int>(text.size()),
                            bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr);
    bytes.resize(static_cast<size_t>(length));
    return bytes;
}

struct TargetRow {
    const char* name;
    // What the target holds after the two writes of the test.
    std::string expected;
};

class ConsoleOutputTargets : public RedirectedOutput,
                             public testing::WithParamInterface<TargetRow> {};

// Two writes: the decision is made once per handle, so the second one must neither repeat
// the byte-order mark nor change the encoding.
TEST_P(ConsoleOutputTargets, EncodeAsTheTargetNeeds) {
    const TargetRow& row = GetParam();
    // The row's name also selects the target, so Received reads back from the same one.
    RedirectTo(row.name);
    // The "\n" in the format become "\r\n" in the output, as printed shows.
    Console::PrintToConsole(u"\n%s\n\n", u"Gr\u00fc\u00dfe \u20ac");
    // Text that already ends in "\r\n" passes through unchanged.
    Console::WriteToConsole(u"2\r\n");
    EXPECT_EQ(Received(row.name), row.expected);
}

// Both writes together after line-end completion, the same for every target; only the encoding
// differs.
const std::u16string printed = u"\r\nGr\u00fc\u00dfe \u20ac\r\n\r\n2\r\n";

INSTANTIATE_TEST_SUITE_P(
    Table, ConsoleOutputTargets,
    testing::Values(TargetRow{"new-file", "\xFF\xFE" + Utf16Bytes(printed)},
                    TargetRow{"non-empty-file", "data" + CodePageBytes(printed)},
                    TargetRow{"pipe", CodePageBytes(printed)},
                    TargetRow{"terminal", CodePageBytes(printed)},
                    // No console: falls back to bytes, which the device swallows.
                    TargetRow{"null-device", ""}),
    RowName());

// Even a zero-length write settles a new file's encoding and writes the mark, so the next write is
// UTF-16 without a second mark: "x" adds 'x' and a zero byte.
TEST_F(RedirectedOutput, EmptyFirstWriteStillMarksANewFile) {
    RedirectTo("new-file");
    Console::WriteToConsole(u"");
    EXPECT_EQ(Received("new-file"), "\xFF\xFE");
    Console::WriteToConsole(u"x");
    EXPECT_EQ(Received("new-file"), "\xFF\xFEx" + std::string(1, '\0'));
}

TEST_F(RedirectedOutput, AnUnusableHandleRaisesItsErrorEveryTime) {
    // The invalid handle is set directly, not through RedirectTo, so no target is opened.
    SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The last error is set before each write, so the raised exception can be checked for that
        // code; the second attempt shows that the failure is raised again, not cached for the
        // handle.
        SetLastError(ERROR_INVALID_HANDLE);
        const auto exception = CatchException([] { Console::WriteToConsole(u"x"); });
        const auto* lastError = dynamic_cast<TObj::CLastErrorException*>(exception.get());
        ASSERT_NE(lastError, nullptr) << "attempt " << attempt;
        EXPECT_EQ(lastError->errorCode, ERROR_INVALID_HANDLE);
    }
}

struct LineEndRow {
    const char* name;
    std::u16string text;
    std::u16string expected;
};

class LineEnds : public testing::TestWithParam<LineEndRow> {};

TEST_P(LineEnds, GetCarriageReturnsWhereMissing) {
    // Only a "\n" without a "\r" before it gets one; a lone "\r" stays as it is, and "\r\r\n"
    // keeps both returns.
    const CUnicodeString result = Console::NormalizeLineEnds(GetParam().text.c_str());
    EXPECT_EQ(std::u16string(result.GetString(), static_cast<size_t>(result.GetLength())),
              GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, LineEnds,
                         testing::Values(LineEndRow{"mixed", u"a\nb\r\nc\n", u"a\r\nb\r\nc\r\n"},
                                         LineEndRow{"leading-line-feed", u"\nx", u"\r\nx"},
                                         LineEndRow{"consecutive-line-feeds", u"\n\n", u"\r\n\r\n"},
                                         LineEndRow{"lone-carriage-return-kept", u"a\rb\r\r\n",
                                                    u"a\rb\r\r\n"},
                                         LineEndRow{"empty", u"", u""}),
                         RowName());

// Records the size of every write the platform makes, optionally failing them.
std::vector<size_t> writeSizes;
// 0 lets writes through to the real call; any other value makes each write fail with that errno.
int failingErrno = 0;

intptr_t RecordingWrite(int fd, const void* buffer, size_t count) {
    // The size is recorded before the failure check, so failed attempts are counted too.
    writeSizes.push_back(count);
    if (failingErrno != 0) {
        errno = failingErrno;
        return -1;
    }
    return platform::RealSystemCalls().write(fd, buffer, count);
}

class WriteAllBytesTest : public RedirectedOutput {
protected:
    void SetUp() override {
        // The globals outlive each test, so they are reset before the redirect.
        writeSizes.clear();
        failingErrno = 0;
        RedirectTo("non-empty-file");
    }
};

TEST_F(WriteAllBytesTest, WritesInPiecesOfAtMost4096Bytes) {
    const std::string bytes(10000, 'z');
    {
        const platform::ScopedSystemCalls scoped;
        platform::SystemCalls().write = RecordingWrite;
        // 10000 bytes go out as 4096 + 4096 + 1808.
        Console::WriteAllBytes(target_, bytes.data(), static_cast<int32_t>(bytes.size()));
        // A zero count makes no write call at all, as the three recorded sizes confirm.
        Console::WriteAllBytes(target_, bytes.data(), 0);
    }
    EXPECT_EQ(writeSizes, (std::vector<size_t>{4096, 4096, 1808}));
    // Comparing inside EXPECT_TRUE keeps a failure from printing both 10000-byte strings.
    EXPECT_TRUE(Received("non-empty-file") == "data" + bytes);
}

TEST_F(WriteAllBytesTest, AFailedWriteRaisesItsError) {
    const platform::ScopedSystemCalls scoped;
    platform::SystemCalls().write = RecordingWrite;
    // ENOSPC is turned into a last-error exception carrying the platform's ERROR_DISK_FULL.
    failingErrno = ENOSPC;
    const auto diskFull = CatchException([this] { Console::WriteAllBytes(target_, "ab", 2); });
    const auto* lastError = dynamic_cast<TObj::CLastErrorException*>(diskFull.get());
    ASSERT_NE(lastError, nullptr);
    EXPECT_EQ(lastError->errorCode, ERROR_DISK_FULL);

    // ENOMEM raises a memory exception instead of a last-error exception.
    failingErrno = ENOMEM;
    const auto noMemory = CatchException([this] { Console::WriteAllBytes(target_, "ab", 2); });
    EXPECT_NE(dynamic_cast<TObj::CMemoryException*>(noMemory.get()), nullptr);
}

TEST_F(WriteAllBytesTest, RejectsBadArgumentsAsInternalErrors) {
    const char byte = 'b';
    // Both a null handle and INVALID_HANDLE_VALUE are refused as internal errors naming the tools'
    // file.
    for (const HANDLE handle : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
        const auto error = CatchInternalError([&] { Console::WriteAllBytes(handle, &byte, 1); });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::u16string(error->file), u"ConsoleTools");
    }
    // A null buffer and a negative count are refused the same way.
    EXPECT_NE(CatchInternalError([this] { Console::WriteAllBytes(target_, nullptr, 1); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { Console::WriteAllBytes(target_, &byte, -1); }), nullptr);
    // None of the rejected calls wrote anything, so the file holds only the "data" that RedirectTo
    // put there.
    EXPECT_EQ(Received("non-empty-file"), "data");
}

} // namespace
