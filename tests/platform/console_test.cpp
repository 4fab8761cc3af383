/*
 * Checks the console and standard-handle calls against real POSIX targets: a pseudo-terminal, disk
 * files, a pipe and /dev/null. FileTypes opens each target with CreateFileW and checks that
 * GetFileType reports its kind and that only a terminal accepts WriteConsoleW and GetConsoleMode.
 * A separate test writes to a pty and reads the master side to confirm the bytes use the console
 * output code page. The remaining tests redirect descriptor 2 or replace the input handle and
 * check that the standard handles follow.
 */
#include "platform/console.h"

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "platform/codepage.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "row_name.h"
#include "scratch_folder.h"

namespace {

struct TypeRow {
    const char* name;
    DWORD expectedType;
    bool isConsole;
};

// Opens one kind of target per row; the descriptors it creates are kept in members so the
// destructor closes them even when an assertion stops the test.
class FileTypes : public testing::TestWithParam<TypeRow> {
protected:
    // Opens the kind of target the row names and returns its handle.
    HANDLE OpenTarget(const std::string& kind) {
        std::string path;
        if (kind == "terminal") {
            OpenTerminal();
            // The terminal is reached through the pty's slave path.
            path = ptsname(master_);
        } else if (kind == "new-file") {
            // CREATE_NEW below needs a path that does not exist yet.
            path = folder_.Native("new");
        } else if (kind == "non-empty-file") {
            folder_.Write("full", "data");
            path = folder_.Native("full");
        } else if (kind == "pipe") {
            EXPECT_EQ(pipe(pair_), 0);
            // The write end of the pipe is opened again by its path under /proc/self/fd.
            path = "/proc/self/fd/" + std::to_string(pair_[1]);
        } else {
            // Any other row name, here null-device, opens /dev/null.
            path = "/dev/null";
        }
        const DWORD disposition = kind == "new-file" ? CREATE_NEW : OPEN_EXISTING;
        return CreateFileW(FromNativeText(path.c_str()).c_str(), GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    void OpenTerminal() {
        // O_NOCTTY keeps the pty from becoming the process's controlling terminal, and grantpt and
        // unlockpt must succeed before the slave side can be opened.
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master_, 0);
        ASSERT_EQ(grantpt(master_), 0);
        ASSERT_EQ(unlockpt(master_), 0);
    }

    // -1 marks a descriptor that was never opened, and only real ones are closed; the handle
    // itself is closed by the test.
    ~FileTypes() override {
        for (const int fd : {master_, pair_[0], pair_[1]}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }

    ScratchFolder folder_;
    int master_ = -1;
    int pair_[2] = {-1, -1};
};

TEST_P(FileTypes, AreDetectedAndOnlyTerminalsAreConsoles) {
    const TypeRow& row = GetParam();
    HANDLE handle = OpenTarget(row.name);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // A different error is set first, so the next check proves that GetFileType sets success.
    SetLastError(ERROR_ACCESS_DENIED);
    EXPECT_EQ(GetFileType(handle), row.expectedType);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);

    // The count starts at 99, so a failed write must visibly reset it to 0.
    DWORD written = 99;
    const BOOL wrote = WriteConsoleW(handle, u"h\u00e9", 2, &written, nullptr);
    EXPECT_EQ(wrote, row.isConsole ? TRUE : FALSE);
    EXPECT_EQ(written, row.isConsole ? 2U : 0U);
    if (!row.isConsole) {
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
    DWORD mode = 0;
    EXPECT_EQ(GetConsoleMode(handle, &mode), row.isConsole ? TRUE : FALSE);
    EXPECT_EQ(CloseHandle(handle), TRUE);
}

// null-device has the terminal's type, FILE_TYPE_CHAR, yet is no console, so the file type alone
// does not make a handle a console.
INSTANTIATE_TEST_SUITE_P(Table, FileTypes,
                         testing::Values(TypeRow{"terminal", FILE_TYPE_CHAR, true},
                                         TypeRow{"new-file", FILE_TYPE_DISK, false},
                                         TypeRow{"non-empty-file", FILE_TYPE_DISK, false},
                                         TypeRow{"pipe", FILE_TYPE_PIPE, false},
                                         TypeRow{"null-device", FILE_TYPE_CHAR, false}),
                         RowName());

// The text is written through the slave and read back raw from the master, and the expected bytes
// are the same text converted with GetConsoleOutputCP, so the write must use that code page.
TEST(Console, WritesTheConsoleCodePageToTheTerminal) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    HANDLE terminal =
        CreateFileW(FromNativeText(ptsname(master)).c_str(), GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(terminal, INVALID_HANDLE_VALUE);
    const std::u16string text = u"Gr\u00fc\u00dfe \u20ac";
    ASSERT_EQ(
        WriteConsoleW(terminal, text.data(), static_cast<DWORD>(text.size()), nullptr, nullptr),
        TRUE);

    char expected[64] = {};
    const int length =
        WideCharToMultiByte(GetConsoleOutputCP(), 0, text.data(), static_cast<int>(text.size()),
                            expected, sizeof expected, nullptr, nullptr);
    std::string received(64, '\0');
    const ssize_t got = read(master, received.data(), received.size());
    ASSERT_GT(got, 0);
    received.resize(static_cast<size_t>(got));
    EXPECT_EQ(received, std::string(expected, static_cast<size_t>(length)));
    CloseHandle(terminal);
    close(master);
}

// Redirects standard error into a file for the test and puts it back afterwards.
class RedirectedStandardError : public testing::Test {
protected:
    // Descriptor 2 is saved and then pointed at an empty scratch file; the extra descriptor is
    // closed because dup2 leaves 2 with its own copy.
    void SetUp() override {
        saved_ = dup(2);
        folder_.Write("out", "");
        const int file = open(folder_.Native("out").c_str(), O_WRONLY);
        dup2(file, 2);
        close(file);
    }
    void TearDown() override {
        dup2(saved_, 2);
        close(saved_);
    }

    ScratchFolder folder_;
    int saved_ = -1;
};

// The standard error handle follows descriptor 2 into the file: it is a disk file, refuses console
// writes, starts at position 0 and is at 2 after two bytes, which then appear in the file.
TEST_F(RedirectedStandardError, TheStandardHandleWritesAndKnowsItsPosition) {
    HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
    ASSERT_NE(handle, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE), handle) << "the value stays the same";
    EXPECT_EQ(GetFileType(handle), FILE_TYPE_DISK);
    EXPECT_EQ(WriteConsoleW(handle, u"x", 1, nullptr, nullptr), FALSE);

    LARGE_INTEGER zero{};
    LARGE_INTEGER position{};
    ASSERT_EQ(SetFilePointerEx(handle, zero, &position, FILE_CURRENT), TRUE);
    EXPECT_EQ(position.QuadPart, 0);
    DWORD written = 0;
    ASSERT_EQ(WriteFile(handle, "\xFF\xFE", 2, &written, nullptr), TRUE);
    ASSERT_EQ(SetFilePointerEx(handle, zero, &position, FILE_CURRENT), TRUE);
    EXPECT_EQ(position.QuadPart, 2);
    EXPECT_EQ(folder_.Read("out"), "\xFF\xFE");
}

TEST(StandardHandles, CanBeReplacedAndRefuseUnknownSlots) {
    // 42 is no standard slot, so the call refuses it.
    EXPECT_EQ(GetStdHandle(42), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    HANDLE original = GetStdHandle(STD_INPUT_HANDLE);
    ScratchFolder folder;
    folder.Write("in", "typed");
    HANDLE file = CreateFileW(folder.Wide("in").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Reads through GetStdHandle then come from the file, 5 bytes into an 8-byte buffer, and the
    // original handle is put back before the file is closed.
    ASSERT_EQ(SetStdHandle(STD_INPUT_HANDLE, file), TRUE);
    char buffer[8] = {};
    DWORD got = 0;
    ASSERT_EQ(ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr), TRUE);
    EXPECT_EQ(std::string(buffer, got), "typed");
    ASSERT_EQ(SetStdHandle(STD_INPUT_HANDLE, original), TRUE);
    CloseHandle(file);
}

} // namespace
