/*
 * Tests CFile opening, reading, writing, seeking and length, its checks against misuse with and
 * without a catcher, and the text-file reader and writer. Each test gets a ScratchFiles folder:
 * Path gives the name to open, and Read and Write handle the bytes directly, so results are
 * checked without going through CFile. Table tests cover open flags, the fallbacks taken without a
 * catcher, and the encodings ReadTextFile recognizes. The last test replaces the write system call
 * through the syscall seam to simulate a full disk.
 */
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "file.h"
#include "message.h"
#include "platform/syscall_seam.h"
#include "recorded_texts.h"
#include "row_name.h"
#include "scratch_files.h"

using TObj::CFile;
using TObj::CFileException;
using TObj::CUnicodeString;

namespace {

// --- Open flags ------------------------------------------------------------------------

struct OpenRow {
    const char* name;
    const char* fileName; // a leading '.' makes the file hidden
    bool exists;
    uint32_t flags;
    // Expected: the file's length after opening, or -1 with a file error code, or -2 for
    // an internal error.
    int64_t length;
    uint32_t fileError;
};

class OpenFlagsTable : public testing::TestWithParam<OpenRow> {};

TEST_P(OpenFlagsTable, OpensAsTheFlagsSay) {
    const OpenRow& row = GetParam();
    ScratchFiles scratch;
    // An existing file holds "content", which is 7 bytes, so an expected length of 7 means it was
    // kept and 0 means it was truncated.
    if (row.exists) {
        scratch.Write(row.fileName, "content");
    }
    CFile file;
    auto exception = CatchException(
        [&] { file.Open(scratch.Path(row.fileName), row.flags, FILE_ATTRIBUTE_NORMAL); });
    if (row.length >= 0) {
        ASSERT_EQ(exception, nullptr);
        EXPECT_EQ(file.GetLength(), row.length);
        // The stored file name must be the path exactly as it was given.
        EXPECT_EQ(U16(file.GetFileName()), U16(scratch.Path(row.fileName)));
        return;
    }
    ASSERT_NE(exception, nullptr);
    // A failed open leaves the object closed.
    EXPECT_FALSE(file.IsOpen());
    if (row.length == -2) {
        EXPECT_NE(dynamic_cast<TObj::CInternalError*>(exception.get()), nullptr);
    } else {
        auto* fileException = dynamic_cast<CFileException*>(exception.get());
        ASSERT_NE(fileException, nullptr);
        EXPECT_EQ(fileException->fileErrorCode, row.fileError);
    }
}

// Rows with length -2 use flag values the open must reject as misuse, not as a file error.
INSTANTIATE_TEST_SUITE_P(
    Files, OpenFlagsTable,
    testing::Values(
        // Recreating a hidden file works only because the hidden attribute is added.
        OpenRow{"create-truncates-hidden", ".hidden", true, 0x1021, 0, 0},
        OpenRow{"create-keep-leaves-hidden-content", ".hidden", true, 0x3021, 7, 0},
        OpenRow{"create-truncates-visible", "plain", true, 0x1021, 0, 0},
        OpenRow{"create-makes-missing", "plain", false, 0x1021, 0, 0},
        OpenRow{"read-existing", "plain", true, 0x20, 7, 0},
        OpenRow{"read-write-deny-none", "plain", true, 0x42, 7, 0},
        OpenRow{"read-missing", "plain", false, 0x20, -1, TObj::FileErrorNotFound},
        OpenRow{"access-3-is-internal", "plain", true, 0x23, -2, 0},
        OpenRow{"share-0-is-internal", "plain", true, 0x0, -2, 0},
        OpenRow{"share-0x50-is-internal", "plain", true, 0x50, -2, 0}),
    RowName());

TEST(Files, ErrorsNameTheFullPathInTheirText) {
    ScratchFiles scratch;
    // A folder stands where the test asks for a writable file.
    std::filesystem::create_directory(scratch.Native("folder"));
    const CUnicodeString missing = scratch.Path("missing");
    // A folder cannot be opened for writing, whoever asks.
    const CUnicodeString locked = scratch.Path("folder");

    CFile file;
    auto notFound = CatchAs<CFileException>([&] { file.Open(missing, 0x20, 0x80); });
    ASSERT_NE(notFound, nullptr);
    // The text names the full path, not just its last part.
    EXPECT_EQ(U16(notFound->GetText()), U16(missing) + u" was not found.");

    auto denied = CatchAs<CFileException>([&] { file.Open(locked, 0x21, 0x80); });
    ASSERT_NE(denied, nullptr);
    EXPECT_EQ(U16(denied->GetText()), u"Access to " + U16(locked) + u" was denied.");

    auto inFolder = CatchAs<CFileException>(
        [&] { file.Open(scratch.Path("missing-folder/a.txt"), 0x20, 0x80); });
    ASSERT_NE(inFolder, nullptr);
    // A missing folder on the way gives a bad-path code, not not-found.
    EXPECT_EQ(inFolder->fileErrorCode, TObj::FileErrorBadPath);
}

// --- Forwarding ------------------------------------------------------------------------

TEST(Files, ClosedFileAllowsOnlyEmptyTransfers) {
    CFile file;
    char byte = 0;
    // A zero-length read or write on a closed file is allowed and does nothing. Any nonzero count,
    // or any query that needs an open file, is an internal error.
    EXPECT_EQ(file.Read(&byte, 0), 0);
    EXPECT_EQ(CatchException([&] { file.Write(nullptr, 0); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.Read(&byte, 1); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.Write(&byte, 1); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.GetPosition(); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.GetFileName(); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.Flush(); }), nullptr);
    // Closing or aborting a closed file does nothing.
    EXPECT_EQ(CatchException([&] { file.Close(); }), nullptr);
    EXPECT_EQ(CatchException([&] { file.Abort(); }), nullptr);
}

TEST(Files, OpenFileRejectsBadArguments) {
    ScratchFiles scratch;
    CFile file;
    file.Open(scratch.Path("f"), 0x1022, 0x80);
    char byte = 0;
    EXPECT_NE(CatchInternalError([&] { file.Read(nullptr, 1); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.Read(&byte, -1); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { file.SetLength(-1); }), nullptr);
    // Opening an object that is already open is misuse, and the first file stays open.
    EXPECT_NE(CatchInternalError([&] { file.Open(scratch.Path("g"), 0x1022, 0x80); }), nullptr);
    EXPECT_TRUE(file.IsOpen());
}

// Without a catcher a failed check is shown and returns; the call then goes on as on an
// empty file: never through the missing implementation, never with a negative count.
struct NoCatcherRow {
    const char* name;
    bool open; // on a file holding "content", positioned at its start; else on a closed one
    int64_t (*call)(CFile& file);
    int64_t expected;
};

class NoCatcherTable : public testing::TestWithParam<NoCatcherRow> {};

TEST_P(NoCatcherTable, ShowsTheCheckAndGoesOnSafely) {
    ScratchFiles scratch;
    CFile file;
    if (GetParam().open) {
        // These calls run before noCatcher is set, so they behave normally. The seek puts the
        // position back at the start, which the checks below expect to stay unchanged.
        file.Open(scratch.Path("f"), 0x1022, 0x80);
        file.Write("content", 7);
        file.Seek(0, 0);
    }
    {
        CRecordedTexts shown;
        // This is set inside the block with shown, so each failed check must give exactly one
        // shown text.
        TObj::GetCatchState().noCatcher = true;
        EXPECT_EQ(GetParam().call(file), GetParam().expected);
        EXPECT_EQ(CRecordedTexts::Texts().size(), 1u);
    }
    // A failed call must neither move the position nor change the length.
    if (GetParam().open) {
        EXPECT_EQ(file.GetPosition(), 0);
        EXPECT_EQ(file.GetLength(), 7);
    }
}

// Capture-less lambdas convert to the row's function pointer, so they use this global buffer
// instead of a local one.
char g_byte = 0;

// A closed file reports length and position 0, counts as being at its end and has an empty name.
// Bad counts or a null buffer on an open file transfer nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, NoCatcherTable,
    testing::Values(
        NoCatcherRow{"closed-read", false, [](CFile& f) -> int64_t { return f.Read(&g_byte, 1); },
                     0},
        NoCatcherRow{"closed-write", false,
                     [](CFile& f) -> int64_t {
                         f.Write(&g_byte, 1);
                         return 0;
                     },
                     0},
        NoCatcherRow{"closed-position", false, [](CFile& f) { return f.GetPosition(); }, 0},
        NoCatcherRow{"closed-seek", false, [](CFile& f) { return f.Seek(5, 0); }, 0},
        NoCatcherRow{"closed-length", false, [](CFile& f) { return f.GetLength(); }, 0},
        NoCatcherRow{"closed-set-length", false,
                     [](CFile& f) -> int64_t {
                         f.SetLength(3);
                         return 0;
                     },
                     0},
        NoCatcherRow{"closed-flush", false,
                     [](CFile& f) -> int64_t {
                         f.Flush();
                         return 0;
                     },
                     0},
        NoCatcherRow{"closed-is-at-end", false,
                     [](CFile& f) -> int64_t { return f.IsEndOfFile() ? 1 : 0; }, 1},
        NoCatcherRow{"closed-file-name", false,
                     [](CFile& f) -> int64_t { return f.GetFileName().GetLength(); }, 0},
        NoCatcherRow{"negative-read-count", true,
                     [](CFile& f) -> int64_t { return f.Read(&g_byte, -1); }, 0},
        NoCatcherRow{"null-read-buffer", true,
                     [](CFile& f) -> int64_t { return f.Read(nullptr, 4); }, 0},
        NoCatcherRow{"negative-write-count", true,
                     [](CFile& f) -> int64_t {
                         f.Write(&g_byte, -1);
                         return 0;
                     },
                     0},
        NoCatcherRow{"negative-length", true,
                     [](CFile& f) -> int64_t {
                         f.SetLength(-1);
                         return 0;
                     },
                     0}),
    RowName());

TEST(Files, PositionLengthAndReopening) {
    ScratchFiles scratch;
    CFile file;
    file.Open(scratch.Path("f"), 0x1022, 0x80);
    file.Write("hello world", 11);
    EXPECT_EQ(file.GetPosition(), 11);
    EXPECT_TRUE(file.IsEndOfFile());
    // Shortening the file below the position moves the position to the new end.
    file.SetLength(5);
    EXPECT_EQ(file.GetPosition(), 5);
    EXPECT_EQ(file.GetLength(), 5);
    // Two bytes before the end of a 5-byte file is position 3.
    EXPECT_EQ(file.Seek(-2, TObj::SeekEnd), 3);
    EXPECT_FALSE(file.IsEndOfFile());
    char buffer[8] = {};
    // Only "lo" remains after position 3, and the zeroed buffer ends the string after it.
    EXPECT_EQ(file.Read(buffer, 8), 2);
    EXPECT_EQ(std::string(buffer), "lo");
    EXPECT_EQ(file.Read(buffer, 8), 0);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    // Close leaves the shortened content on disk.
    EXPECT_EQ(scratch.Read("f"), "hello");

    // Seeking before the start fails with the file's name; the file stays usable.
    file.Open(scratch.Path("f"), 0x20, 0x80);
    auto badSeek = CatchAs<CFileException>([&] { file.Seek(-1, TObj::SeekBegin); });
    ASSERT_NE(badSeek, nullptr);
    EXPECT_EQ(U16(badSeek->fileName), U16(scratch.Path("f")));
    EXPECT_EQ(file.GetLength(), 5);
    // Abort also leaves the file closed.
    file.Abort();
    EXPECT_FALSE(file.IsOpen());
}

TEST(Files, WritingToAReadOnlyOpenFails) {
    ScratchFiles scratch;
    scratch.Write("f", "x");
    CFile file;
    file.Open(scratch.Path("f"), 0x20, 0x80);
    auto exception = CatchAs<CFileException>([&] { file.Write("y", 1); });
    ASSERT_NE(exception, nullptr);
    // The refused write is a file error with the access-denied code, and the file keeps its one
    // byte.
    EXPECT_EQ(exception->fileErrorCode, TObj::FileErrorAccessDenied);
    EXPECT_EQ(scratch.Read("f"), "x");
}

// --- Text files ------------------------------------------------------------------------

struct ReadRow {
    const char* name;
    std::string bytes;
    std::u16string text;
};

class ReadTextTable : public testing::TestWithParam<ReadRow> {};

// The mark at the start of the file selects the decoding; bytes with no mark are read as ANSI.
TEST_P(ReadTextTable, ReadsTheEncodingTheFileStartsWith) {
    ScratchFiles scratch;
    scratch.Write("t", GetParam().bytes);
    EXPECT_EQ(U16(TObj::ReadTextFile(scratch.Path("t"))), GetParam().text);
}

using namespace std::string_literals;

// Literals are split after "\xFE" because a following "a" would otherwise become part of the hex
// escape. The s suffix keeps embedded NULs in the std::string. In every encoding a NUL becomes a
// space, and short files without a mark are read as plain bytes.
INSTANTIATE_TEST_SUITE_P(
    Files, ReadTextTable,
    testing::Values(ReadRow{"empty", "", u""}, ReadRow{"utf16-mark-only", "\xFF\xFE", u""},
                    ReadRow{"utf8-mark-only", "\xEF\xBB\xBF", u""},
                    ReadRow{"one-ansi-byte", "A", u"A"},
                    ReadRow{"utf16-le",
                            "\xFF\xFE"
                            "a\0b\0"s,
                            u"ab"},
                    ReadRow{"utf16-be", "\xFE\xFF\0a\0b"s, u"ab"},
                    ReadRow{"utf16-nul-is-space",
                            "\xFF\xFE"
                            "a\0\0\0b\0"s,
                            u"a b"},
                    ReadRow{"utf16-non-latin", "\xFF\xFE\xAC\x20"s, u"\u20AC"},
                    ReadRow{"utf8-with-mark", "\xEF\xBB\xBFz\xC3\xA9"s, u"z\u00E9"},
                    ReadRow{"utf8-nul-is-space", "\xEF\xBB\xBFx\0y"s, u"x y"},
                    ReadRow{"ansi-nul-is-space", "x\0y"s, u"x y"},
                    ReadRow{"two-plain-bytes", "ab", u"ab"},
                    ReadRow{"three-plain-bytes", "abc", u"abc"}),
    RowName());

TEST(TextFiles, OddUtf16LengthIsABadTextFile) {
    ScratchFiles scratch;
    // Two mark bytes and three data bytes leave half a UTF-16 unit at the end.
    scratch.Write("odd", "\xFF\xFE"
                         "a\0b"s);
    auto exception =
        CatchAs<TObj::CCheckException>([&] { TObj::ReadTextFile(scratch.Path("odd")); });
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(std::u16string(exception->message->GetName()), u"ERR_BAD_TEXT_FILE");
    // The check names the file in its first parameter.
    EXPECT_EQ(U16(exception->param0), U16(scratch.Path("odd")));
}

TEST(TextFiles, MissingFileIsNotFound) {
    ScratchFiles scratch;
    auto exception = CatchAs<CFileException>([&] { TObj::ReadTextFile(scratch.Path("none")); });
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(exception->fileErrorCode, TObj::FileErrorNotFound);
}

TEST(TextFiles, WritesUtf16WithLineBreaksBetweenLines) {
    ScratchFiles scratch;
    TObj::CArray<CUnicodeString> lines;
    // Even an empty list gets the UTF-16 little-endian mark.
    TObj::WriteTextFile(scratch.Path("none"), lines);
    EXPECT_EQ(scratch.Read("none"), "\xFF\xFE");

    lines.Append(CUnicodeString(u"a"));
    lines.Append(CUnicodeString(u"b"));
    TObj::WriteTextFile(scratch.Path("ab"), lines);
    // Lines are joined by CR LF, with no line break after the last one.
    EXPECT_EQ(scratch.Read("ab"), "\xFF\xFE"
                                  "a\0\r\0\n\0b\0"s);
}

TEST(TextFiles, LongTextCrossesTheWriteBufferIntact) {
    ScratchFiles scratch;
    std::u16string longLine;
    // The line is 5000 letters, and a non-ASCII unit is added at its end.
    for (int index = 0; index < 5000; ++index) {
        longLine += static_cast<char16_t>(u'A' + index % 26);
    }
    longLine += u"\u20AC";
    TObj::CArray<CUnicodeString> lines;
    lines.Append(CUnicodeString(longLine.c_str()));
    lines.Append(CUnicodeString(u"end"));
    TObj::WriteTextFile(scratch.Path("long"), lines);
    // The expected size is 2 bytes for the mark plus (5001 units + 2 for CR LF + 3 for "end")
    // times 2, which is 10014 bytes.
    EXPECT_EQ(scratch.Read("long").size(), 2 + (longLine.size() + 2 + 3) * 2);
    EXPECT_EQ(U16(TObj::ReadTextFile(scratch.Path("long"))), longLine + u"\r\nend");
}

TEST(TextFiles, WritingReplacesAHiddenFile) {
    ScratchFiles scratch;
    // A leading dot makes the file hidden, and replacing it must still succeed.
    scratch.Write(".settings", "old content");
    TObj::CArray<CUnicodeString> lines;
    lines.Append(CUnicodeString(u"n"));
    TObj::WriteTextFile(scratch.Path(".settings"), lines);
    EXPECT_EQ(scratch.Read(".settings"), "\xFF\xFE"
                                         "n\0"s);
}

TEST(TextFiles, FullDiskIsReportedWithTheFileName) {
    ScratchFiles scratch;
    // restore puts the real system calls back when the test ends, so later tests write normally.
    platform::ScopedSystemCalls restore;
    // Every write now fails with ENOSPC.
    platform::SystemCalls().write = [](int, const void*, size_t) -> intptr_t {
        errno = ENOSPC;
        return -1;
    };
    TObj::CArray<CUnicodeString> lines;
    lines.Append(CUnicodeString(u"text"));
    auto exception =
        CatchAs<CFileException>([&] { TObj::WriteTextFile(scratch.Path("full"), lines); });
    ASSERT_NE(exception, nullptr);
    // ENOSPC maps to the disk-full code, and the exception names the file being written.
    EXPECT_EQ(exception->fileErrorCode, TObj::FileErrorDiskFull);
    EXPECT_EQ(U16(exception->fileName), U16(scratch.Path("full")));
}

} // namespace
