/*
 * Checks GetFileVersionInfoSizeW, GetFileVersionInfoW and VerQueryValueW against a resource DLL
 * and against the running test program. VersionBlock fetches a whole block and Text reads one
 * string from it. Parameterised tables then cover where a block is read from, files with no block,
 * damaged resource blobs, damaged blocks, copies that must be queried only within what was copied,
 * and errors injected through platform::SystemCalls(). Damaged files are made by reading the DLL's
 * bytes, changing a few at offsets found by search, and writing the result into a TempFolder.
 */
#include "platform/version.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/modules.h"
#include "platform/syscall_seam.h"
#include "row_name.h"
#include "scoped_environment.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

const fs::path kResourceDll = RESOURCE_DLL_PATH;

std::u16string Wide(const fs::path& path) {
    return FromNativeText(path.c_str());
}

// handle starts at 99 so the check proves the size call writes 0 into it. A size of 0 gives an
// empty vector and skips the second call, so callers test empty() to see that no block was found.
std::vector<uint8_t> VersionBlock(const std::u16string& file) {
    DWORD handle = 99;
    const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &handle);
    EXPECT_EQ(handle, 0u);
    std::vector<uint8_t> block(size);
    if (size != 0) {
        EXPECT_TRUE(GetFileVersionInfoW(file.c_str(), 0, size, block.data()));
    }
    return block;
}

// The text value at `path`, or "(none)" when the query fails.
std::u16string Text(const std::vector<uint8_t>& block, const char16_t* path) {
    void* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path, &value, &length)) {
        return u"(none)";
    }
    const auto* text = static_cast<const char16_t*>(value);
    // The string is cut at length - 1, so a 14-unit length yields 13 characters without the
    // terminator.
    EXPECT_EQ(text[length - 1], u'\0') << "the length counts the NUL";
    return std::u16string(text, length - 1);
}

struct SourceRow {
    const char* name;
    std::u16string (*file)();
    bool load;
};

class ResourceDllVersion : public testing::TestWithParam<SourceRow> {};

// The block reads the same from the file alone and while the module is loaded.
TEST_P(ResourceDllVersion, AnswersTheFixedInfoTranslationsAndStrings) {
    // The module is loaded by bare name only in rows with load set, so the same block is read both
    // with and without the module in memory. It is freed at the end.
    const HMODULE module = GetParam().load ? LoadLibraryExW(u"ResDll.dll", nullptr, 0) : nullptr;
    const std::vector<uint8_t> block = VersionBlock(GetParam().file());
    ASSERT_FALSE(block.empty()) << GetLastError();

    void* value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &length));
    // The root value is the fixed-info structure itself, so its length must match exactly before
    // memcpy copies it into a local.
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00050000u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00000052u);
    EXPECT_EQ(fixed.dwFileType, VFT_DLL);

    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &length));
    // The DLL's translation value is one pair of WORDs, 4 bytes. ProgramVersion below expects 8
    // bytes for two pairs.
    ASSERT_EQ(length, 4u);
    WORD pair[2];
    std::memcpy(pair, value, sizeof pair);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 0x04B0);

    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\FileDescription"), u"Resource DLL");
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\InternalName"), u"ResDll");
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\LegalCopyright"), u"© Resource test");
    // Keys and the translation part of the path match regardless of case.
    EXPECT_EQ(Text(block, u"\\stringfileinfo\\040904B0\\filedescription"), u"Resource DLL");
    // A missing key and a translation the block lacks both make the query fail, and Text turns
    // that failure into "(none)".
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\Comments"), u"(none)");
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\041904e3\\FileDescription"), u"(none)");
    if (module != nullptr) {
        FreeLibrary(module);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResourceDllVersion,
    testing::Values(SourceRow{"file-not-loaded", [] { return Wide(kResourceDll); }, false},
                    SourceRow{"file-while-loaded", [] { return Wide(kResourceDll); }, true},
                    SourceRow{"dll-name", [] { return std::u16string(u"ResDll.dll"); }, false}),
    RowName());

TEST(ProgramVersion, IsReadFromTheRunningExecutable) {
    char16_t path[4096];
    // A null module names the running executable. Its block carries two translations, so a string
    // is checked in each.
    const DWORD length = GetModuleFileNameW(nullptr, path, 4096);
    ASSERT_GT(length, 0u);
    const std::vector<uint8_t> block = VersionBlock(path);
    ASSERT_FALSE(block.empty());
    void* value = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\VarFileInfo\\Translation", &value, &size));
    ASSERT_EQ(size, 8u) << "two translations";
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\040904b0\\InternalName"), u"PlatformTests");
    EXPECT_EQ(Text(block, u"\\StringFileInfo\\041904e3\\InternalName"), u"Russian name");
    VS_FIXEDFILEINFO fixed;
    ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", &value, &size));
    std::memcpy(&fixed, value, sizeof fixed);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00050000u);
    EXPECT_EQ(fixed.dwFileType, VFT_APP);
}

// The program asks for its own version several times while it starts: once its image
// has been located, the block is answered from memory, whatever the file system says.
TEST(ProgramVersion, IsAnsweredFromTheMappedImageOnceLocated) {
    char16_t path[4096];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, 4096), 0u);
    const std::vector<uint8_t> first = VersionBlock(path);
    ASSERT_FALSE(first.empty());
    platform::ScopedSystemCalls restore;
    // Every open now fails with EACCES, so the second VersionBlock must not need to open the file
    // at all.
    platform::SystemCalls().open = [](const char*, int, unsigned) {
        errno = EACCES;
        return -1;
    };
    EXPECT_EQ(VersionBlock(path), first);
}

// Each row names a file given the test folder and gives the error GetLastError must report for it.
struct NoBlockRow {
    const char* name;
    std::u16string (*file)(const fs::path& folder);
    DWORD error;
};

class NoVersionBlock : public testing::TestWithParam<NoBlockRow> {};

TEST_P(NoVersionBlock, GivesSizeZeroAndTheReason) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    std::ofstream(dir / "text.dll") << "not an ELF file";
    const std::u16string file = GetParam().file(dir);
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(GetFileVersionInfoSizeW(file.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), GetParam().error);
    uint8_t buffer[16];
    EXPECT_FALSE(GetFileVersionInfoW(file.c_str(), 0, sizeof buffer, buffer));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoVersionBlock,
    testing::Values(NoBlockRow{"missing-file",
                               [](const fs::path& f) { return Wide(f / "none.so"); },
                               ERROR_FILE_NOT_FOUND},
                    NoBlockRow{"not-elf", [](const fs::path& f) { return Wide(f / "text.dll"); },
                               ERROR_BAD_EXE_FORMAT},
                    NoBlockRow{"no-resource-section",
                               [](const fs::path&) {
                                   char16_t path[4096];
                                   const DWORD n = GetModuleFileNameW(
                                       GetModuleHandleW(u"libc.so.6"), path, 4096);
                                   return std::u16string(path, n);
                               },
                               ERROR_RESOURCE_TYPE_NOT_FOUND}),
    RowName());

std::vector<uint8_t> ResourceDllBytes() {
    std::ifstream in(kResourceDll, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Returns bytes.size() when the pattern is absent, which is why callers assert that the result is
// below the size before using it.
size_t Find(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& pattern) {
    const auto at = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return static_cast<size_t>(at - bytes.begin());
}

struct DamageRow {
    const char* name;
    // Changes the file's first resource blob, given the offset of its header.
    void (*damage)(std::vector<uint8_t>& bytes, size_t blob);
    bool keepsBlock;
};

class DamagedResources : public testing::TestWithParam<DamageRow> {};

// A damaged file is refused quietly; the sanitizers prove that nothing reads outside it.
TEST_P(DamagedResources, GiveNoVersionBlock) {
    std::vector<uint8_t> bytes = ResourceDllBytes();
    // The first resource blob is found by searching for its header bytes, not by walking the
    // file's sections.
    const size_t blob = Find(bytes, {'P', 'S', 'R', 'C', 1, 0, 0, 0});
    ASSERT_LT(blob, bytes.size());
    GetParam().damage(bytes, blob);
    TempFolder folder;
    const fs::path& dir = folder.path;
    const fs::path damaged = dir / "damaged.so";
    std::ofstream(damaged, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Only whether a block is found is checked. untouched-copy shows that a byte-for-byte copy in
    // a new folder still yields one.
    EXPECT_EQ(GetFileVersionInfoSizeW(Wide(damaged).c_str(), nullptr) != 0, GetParam().keepsBlock);
}

void PutDword(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The version resource is the last of the three entries (types sort 6, 6, 16).
constexpr size_t kVersionEntry = 16 + 2 * 20;

// Offsets count from the blob header. +8 and +12 receive a huge blob size and entry count, and
// kVersionEntry + 12 and + 16 reach the version entry's offset and data size.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedResources,
    testing::Values(
        DamageRow{"untouched-copy", [](std::vector<uint8_t>&, size_t) {}, true},
        DamageRow{"bad-magic", [](std::vector<uint8_t>& b, size_t at) { b[at] = 'X'; }, false},
        DamageRow{"blob-larger-than-section",
                  [](std::vector<uint8_t>& b, size_t at) { PutDword(b, at + 8, 0x7FFFFFF0); },
                  false},
        DamageRow{"entry-count-beyond-blob",
                  [](std::vector<uint8_t>& b, size_t at) { PutDword(b, at + 12, 0x10000000); },
                  false},
        DamageRow{"data-beyond-blob",
                  [](std::vector<uint8_t>& b, size_t at) {
                      // The version entry's data size becomes 0xFFFFFF00, so its data would run
                      // far past the blob's end.
                      PutDword(b, at + kVersionEntry + 16, 0xFFFFFF00);
                  },
                  false},
        DamageRow{"offset-beyond-blob",
                  [](std::vector<uint8_t>& b, size_t at) {
                      // The version entry's data offset becomes 0xFFFFFFF0, so its data would
                      // start outside the blob.
                      PutDword(b, at + kVersionEntry + 12, 0xFFFFFFF0);
                  },
                  false}),
    RowName());

struct QueryDamageRow {
    const char* name;
    size_t offset; // of a WORD in the block
    WORD value;
    const char16_t* path;
};

class DamagedBlock : public testing::TestWithParam<QueryDamageRow> {};

// A block whose lengths lie is answered with FALSE, never with bytes outside it.
TEST_P(DamagedBlock, FailsTheQuery) {
    // Starts from a good block read from the DLL. At offset 0 the root length becomes 4, smaller
    // than its own header; at 2 its value length becomes 0xFFFF; at 92 the first child's length
    // becomes 0xFFF0 or 0.
    std::vector<uint8_t> block = VersionBlock(Wide(kResourceDll));
    // The WORD written must lie inside the block, so the block needs more than offset + 2 bytes.
    ASSERT_GT(block.size(), GetParam().offset + 2);
    std::memcpy(block.data() + GetParam().offset, &GetParam().value, sizeof(WORD));
    void* value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueW(block.data(), GetParam().path, &value, &length));
}

// The root node's key "VS_VERSION_INFO" starts at byte 6; its value (52 bytes) at 40;
// the first child, StringFileInfo, at 92.
INSTANTIATE_TEST_SUITE_P(
    Table, DamagedBlock,
    testing::Values(QueryDamageRow{"root-shorter-than-its-header", 0, 4, u"\\"},
                    QueryDamageRow{"value-beyond-node", 2, 0xFFFF, u"\\"},
                    QueryDamageRow{"child-beyond-parent", 92, 0xFFF0,
                                   u"\\StringFileInfo\\040904b0\\InternalName"},
                    QueryDamageRow{"child-of-zero-length", 92, 0,
                                   u"\\StringFileInfo\\040904b0\\InternalName"}),
    RowName());

struct CopyRow {
    const char* name;
    bool rootClaimsTooMuch; // the file's block claims 0xFFF0 bytes, far beyond its entry
    bool halfBuffer;        // the caller's buffer holds half the block
    const char16_t* path;   // found only by reading past what was copied
};

class BoundedCopy : public testing::TestWithParam<CopyRow> {};

// A query of a block copied from a file reads only what was copied. The caller's buffer
// goes on beyond the copy with bytes that a query reading too far would find: a stale
// copy of the whole block and then a node "Evil".
TEST_P(BoundedCopy, QueriesOnlyWhatWasCopied) {
    std::vector<uint8_t> bytes = ResourceDllBytes();
    const std::vector<uint8_t> whole = VersionBlock(Wide(kResourceDll));
    ASSERT_GT(whole.size(), 92u);
    // The block read through the API also lies byte for byte inside the file, and that position is
    // where the root length gets overwritten.
    const size_t root = Find(bytes, whole);
    ASSERT_LT(root, bytes.size());
    if (GetParam().rootClaimsTooMuch) {
        const WORD claimed = 0xFFF0;
        std::memcpy(bytes.data() + root, &claimed, sizeof claimed);
    }
    TempFolder folder;
    const fs::path file = folder.path / "block.so";
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    const DWORD size = GetFileVersionInfoSizeW(Wide(file).c_str(), nullptr);
    // The size must still equal the real block's size, so the root's claim of 0xFFF0 bytes must
    // not change it.
    ASSERT_EQ(size, whole.size());

    // The buffer starts as a full good copy followed by the "Evil" node, so any read past the
    // copied part finds plausible bytes instead of garbage.
    std::vector<uint8_t> buffer = whole;
    const uint8_t evil[] = {16, 0, 0, 0, 1, 0, 'E', 0, 'v', 0, 'i', 0, 'l', 0, 0, 0};
    buffer.insert(buffer.end(), std::begin(evil), std::end(evil));
    // With halfBuffer only the first half is copied, and the translation lies beyond it in the
    // stale part, so finding it would mean reading past the copy.
    const DWORD given = GetParam().halfBuffer ? size / 2 : size;
    ASSERT_TRUE(GetFileVersionInfoW(Wide(file).c_str(), 0, given, buffer.data()));
    void* value = nullptr;
    UINT length = 0;
    // In the root-length row, the Evil node sits right after the copied block, inside the 0xFFF0
    // bytes the root claims.
    EXPECT_FALSE(VerQueryValueW(buffer.data(), GetParam().path, &value, &length));
    EXPECT_TRUE(VerQueryValueW(buffer.data(), u"\\", &value, &length))
        << "what was copied can still be asked for";
}

INSTANTIATE_TEST_SUITE_P(Table, BoundedCopy,
                         testing::Values(CopyRow{"root-length-beyond-entry", true, false,
                                                 u"\\Evil"},
                                         CopyRow{"buffer-smaller-than-block", false, true,
                                                 u"\\VarFileInfo\\Translation"}),
                         RowName());

// Reading a file's version block through the system-call seam: which failure of the
// system becomes which Win32 error, and an interrupted read is simply repeated.
int injectedErrno = 0;
// Counts the successful reads left. Once it is used up, the next `failures` reads fail with
// injectedErrno, and later reads pass through again.
int readsBeforeFailure = 0;
int failures = 0;

intptr_t InjectedRead(int fd, void* buffer, size_t count) {
    // The post-decrement runs on every call. With readsBefore = 1 and failures = 3, the first read
    // succeeds, the next three fail, and the fifth reads normally.
    if (readsBeforeFailure-- > 0 || failures == 0) {
        return platform::RealSystemCalls().read(fd, buffer, count);
    }
    --failures;
    errno = injectedErrno;
    return -1;
}

// Fails every open with injectedErrno and never calls the real open.
int InjectedOpen(const char*, int, unsigned) {
    errno = injectedErrno;
    return -1;
}

struct SeamRow {
    const char* name;
    bool failOpen;
    int errnoValue;
    int readsBefore; // successful reads before the failures start
    int failureCount;
    DWORD error; // ERROR_SUCCESS: the block is read all the same
};

class VersionReadFailure : public testing::TestWithParam<SeamRow> {};

TEST_P(VersionReadFailure, GivesTheMappedError) {
    const SeamRow& row = GetParam();
    platform::ScopedSystemCalls restore;
    injectedErrno = row.errnoValue;
    readsBeforeFailure = row.readsBefore;
    failures = row.failureCount;
    if (row.failOpen) {
        platform::SystemCalls().open = InjectedOpen;
    }
    // Every row installs the read wrapper. With failures = 0, as in open-denied, it only passes
    // through.
    platform::SystemCalls().read = InjectedRead;
    SetLastError(ERROR_SUCCESS);
    const DWORD size = GetFileVersionInfoSizeW(Wide(kResourceDll).c_str(), nullptr);
    // A non-zero size is expected exactly when the row's error is ERROR_SUCCESS, and GetLastError
    // must match the row in both cases.
    EXPECT_EQ(size != 0, row.error == ERROR_SUCCESS);
    EXPECT_EQ(GetLastError(), row.error);
}

// header-read-fails fails the first read and later-read-fails the fourth. interrupted-reads-repeat
// interrupts three reads with EINTR and still expects the block, so EINTR must be retried and not
// reported.
INSTANTIATE_TEST_SUITE_P(
    Table, VersionReadFailure,
    testing::Values(SeamRow{"open-denied", true, EACCES, 0, 0, ERROR_ACCESS_DENIED},
                    SeamRow{"header-read-fails", false, EIO, 0, 1, ERROR_IO_DEVICE},
                    SeamRow{"later-read-fails", false, EIO, 3, 1, ERROR_IO_DEVICE},
                    SeamRow{"interrupted-reads-repeat", false, EINTR, 1, 3, ERROR_SUCCESS}),
    RowName());

} // namespace
