/*
 * Exercises the Win32-style registry functions, which keep each root's keys in a text hive file.
 * Most tests run in the TemporaryRegistry fixture: they create keys, then set, query, enumerate
 * and delete values through HKEY handles, and check both the returned status and the hive file on
 * disk. Parameterized suites pass tables of rows (value types, bad paths, injected system-call
 * failures, planted files, damaged hives, environment settings) through one test body each, and
 * each row's PrintTo gives the test its name. Failure injection swaps entries in the platform
 * system-call table inside a ScopedSystemCalls scope. The concurrency tests fork processes or
 * start threads that write separate values into one shared key, then read every value back.
 */
#include "platform/registry.h"

#include <atomic>
#include <cerrno>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/syscall_seam.h"
#include "registry_store.h"
#include "registry_test_support.h"
#include "row_name.h"

namespace {

// The access masks the registry key class passes, by number.
constexpr REGSAM readAccess = KEY_READ | KEY_WOW64_64KEY;
// Tests that expect writes to fail with ERROR_ACCESS_DENIED open with readAccess alone;
// readWriteAccess adds the write rights.
constexpr REGSAM readWriteAccess = KEY_READ | KEY_WRITE | KEY_WOW64_64KEY;
// Pins both masks to fixed numbers, so a change in any of the KEY_ constants stops the build here
// instead of silently changing what every test below passes.
static_assert(readAccess == 0x00020119 && readWriteAccess == 0x0002011F);

// A key path of `levels` names, each "k".
std::u16string KeyPath(size_t levels) {
    // Starting with one name and adding "\k" per further level keeps separators between names
    // only, so KeyPath(3) is "k\k\k"; KeyPath(1) and KeyPath(0) both give "k".
    std::u16string path = u"k";
    for (size_t i = 1; i < levels; ++i) {
        path += u"\\k";
    }
    return path;
}

// Narrows each UTF-16 unit to a char by plain conversion, which keeps the text intact only for
// ASCII; the deep KeyPath used in a damaged-hive row is all ASCII.
std::string Ascii(const std::u16string& text) {
    return {text.begin(), text.end()};
}

// Callers store and compare the roots as the 32-bit values widened with their sign.
TEST(RegistryRoots, AreTheStandardValuesSignExtended) {
    // Sign extension fills the upper 32 bits with ones because the top bit of each 32-bit root
    // value is set, so the widened pointer value begins with eight F digits.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_CLASSES_ROOT), 0xFFFFFFFF80000000u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_CURRENT_USER), 0xFFFFFFFF80000001u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_LOCAL_MACHINE), 0xFFFFFFFF80000002u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(HKEY_PERFORMANCE_NLSTEXT), 0xFFFFFFFF80000060u);
}

// One case of the value-type table: a label that becomes the test name, the type stored unchanged,
// and the exact bytes to write.
struct TypeRow {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
};

// Rows print as their name, so a failure names its case rather than raw bytes.
void PrintTo(const TypeRow& row, std::ostream* out) {
    *out << row.name;
}

// Each row of the type table runs through RoundTripExactly in the TemporaryRegistry fixture.
class RegistryValueTypes : public TemporaryRegistry, public testing::WithParamInterface<TypeRow> {};

// A value set through one handle comes back from the hive file with its type and exactly
// its bytes, through a fresh handle, by query and by enumeration.
TEST_P(RegistryValueTypes, RoundTripExactly) {
    const TypeRow& row = GetParam();
    // The writer handle is closed before reading, so the value has to come back through a handle
    // opened afresh.
    HKEY writer = CreateUserKey(u"Software\\Types");
    ASSERT_EQ(RegSetValueExW(writer, u"Value", 0, row.type, row.data.data(),
                             static_cast<DWORD>(row.data.size())),
              ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(writer), ERROR_SUCCESS);

    HKEY reader = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Types", 0, readAccess, &reader),
              ERROR_SUCCESS);
    // The buffer is 8 bytes longer than the data and filled with 0xEE, so only the returned size
    // marks where the value ends; comparing the first `size` bytes with the row fails if the size
    // is too small or too large.
    std::vector<BYTE> data(row.data.size() + 8, 0xEE);
    DWORD type = 0;
    DWORD size = static_cast<DWORD>(data.size());
    ASSERT_EQ(RegQueryValueExW(reader, u"Value", nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + size), row.data);

    char16_t name[16];
    DWORD nameChars = 16;
    // The query overwrote size and type, so both are reset for enumeration to report afresh.
    size = static_cast<DWORD>(data.size());
    type = 0;
    // The key holds a single value, so index 0 must give the same name, type and bytes as the
    // query.
    ASSERT_EQ(RegEnumValueW(reader, 0, name, &nameChars, nullptr, &type, data.data(), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, nameChars), u"Value");
    EXPECT_EQ(type, row.type);
    EXPECT_EQ(std::vector<BYTE>(data.begin(), data.begin() + size), row.data);
    RegCloseKey(reader);
}

// A REG_SZ is stored as given, with or without its terminator and even at an odd byte count, and a
// type number the code does not name is kept as is. The explicit lengths passed to std::u16string
// keep the embedded NULs that would otherwise end the literal early.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryValueTypes,
    testing::Values(
        TypeRow{"sz-with-terminator", REG_SZ, Utf16Bytes(std::u16string(u"Temp\0", 5))},
        TypeRow{"sz-without-terminator", REG_SZ, Utf16Bytes(u"Temp")},
        TypeRow{"sz-odd-size", REG_SZ, {'a', 0, 'b'}},
        TypeRow{"expand-sz", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%TEMP%\\x\0", 9))},
        TypeRow{"multi-sz", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0\u00E9\0\0", 5))},
        TypeRow{"dword", REG_DWORD, {0x78, 0x56, 0x34, 0x12}},
        TypeRow{"qword", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 8}},
        TypeRow{"binary", REG_BINARY, {0x00, 0xFF, 0x0A, 0x0D}},
        TypeRow{"binary-empty", REG_BINARY, {}}, TypeRow{"unnamed-type", 0xABCD, {1}}),
    RowName());

TEST_F(TemporaryRegistry, QueryGivesTypeOrSizeAloneAndRefusesASmallBuffer) {
    HKEY key = CreateUserKey(u"Software\\Query");
    const std::vector<BYTE> text = Utf16Bytes(std::u16string(u"abc\0", 4));
    // Eight bytes: the four UTF-16 units of "abc" and its NUL, two bytes each.
    ASSERT_EQ(RegSetValueExW(key, u"Text", 0, REG_SZ, text.data(), 8), ERROR_SUCCESS);

    DWORD type = 0;
    // Value names match without regard to case, since "text" and "TEXT" both find "Text". Passing
    // null for data and size asks for the type alone.
    EXPECT_EQ(RegQueryValueExW(key, u"text", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"TEXT", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 8u);

    // A 7-byte buffer is one byte short: the call fails with ERROR_MORE_DATA, reports the 8 bytes
    // needed in size, and writes nothing into the buffer.
    std::vector<BYTE> buffer(7, 0xEE);
    size = 7;
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buffer.data(), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(buffer, std::vector<BYTE>(7, 0xEE));

    buffer.assign(8, 0);
    // size still holds 8 from the failed call, so the retry passes the right length.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buffer.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(buffer, text);

    // A missing value reports not found even when only the type and size are asked for.
    EXPECT_EQ(RegQueryValueExW(key, u"Missing", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    // A data buffer without a size pointer is refused, because the call has no length for the
    // buffer.
    EXPECT_EQ(RegQueryValueExW(key, u"Text", nullptr, &type, buffer.data(), nullptr),
              ERROR_INVALID_PARAMETER);
    RegCloseKey(key);
}

TEST_F(TemporaryRegistry, TheDefaultValueHasTheEmptyOrNullName) {
    HKEY key = CreateUserKey(u"Software\\Default");
    const BYTE data[] = {1, 0, 0, 0};
    // A null name writes the default value; it is then read and deleted as "" and found gone when
    // asked for by null, so both names address the same value.
    ASSERT_EQ(RegSetValueExW(key, nullptr, 0, REG_DWORD, data, 4), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(RegDeleteValueW(key, u""), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);
}

TEST_F(TemporaryRegistry, KeysOpenWithoutRegardToCaseAndKeepTheirSpelling) {
    HKEY key = nullptr;
    // Opening never creates a missing key, and a failed open leaves the out handle null.
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex", 0, readAccess, &key),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(key, nullptr);

    DWORD disposition = 0;
    // The first create reports a new key. The second, spelled with other case and one trailing
    // backslash, reports the existing key, so a single trailing backslash is accepted and the
    // match ignores case.
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Tarn Objects", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, readWriteAccess, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"SOFTWARE\\orvex\\TARN OBJECTS\\", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, readWriteAccess, nullptr, &key,
                              &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(key);

    // Enumerating the parent gives the subkey's name as it was first created, not as spelled by
    // the later calls.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\ORVEX", 0, readAccess, &key),
              ERROR_SUCCESS);
    char16_t name[256];
    DWORD chars = 256;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, chars), u"Tarn Objects");
    RegCloseKey(key);
}

// One malformed key path with the label that names its test.
struct PathRow {
    const char* name;
    std::u16string path;
};

void PrintTo(const PathRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryBadPaths : public TemporaryRegistry, public testing::WithParamInterface<PathRow> {};

// Each bad path is refused by both create and open with ERROR_INVALID_PARAMETER, the handle stays
// null, and no user hive file appears, so nothing reaches the disk before the path is checked.
TEST_P(RegistryBadPaths, AreRefusedByOpenAndCreate) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, GetParam().path.c_str(), 0, nullptr,
                              REG_OPTION_NON_VOLATILE, readWriteAccess, nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, GetParam().path.c_str(), 0, readAccess, &key),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(key, nullptr);
    EXPECT_FALSE(std::filesystem::exists(UserHive()));
}

// Two trailing backslashes are refused although one was accepted above. The last two rows sit one
// past each limit: a 256-character name and a path of 513 levels.
INSTANTIATE_TEST_SUITE_P(Table, RegistryBadPaths,
                         testing::Values(PathRow{"leading-backslash", u"\\Software"},
                                         PathRow{"empty-name", u"Software\\\\X"},
                                         PathRow{"two-trailing-backslashes", u"Software\\\\"},
                                         PathRow{"control-character", u"Soft\nware"},
                                         PathRow{"unpaired-surrogate", u"Soft\xD800"},
                                         PathRow{"name-over-255", std::u16string(256, u'k')},
                                         PathRow{"deeper-than-512-levels", KeyPath(513)}),
                         RowName());

TEST_F(TemporaryRegistry, KeysLieAtMost512LevelsBelowTheirRoot) {
    // Depth counts from the root, not from the handle: below the 512-level key even a one-name
    // relative path is refused, while the full 512-level path from HKEY_CURRENT_USER still opens.
    HKEY deepest = CreateUserKey(KeyPath(512).c_str());
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(deepest, u"k", 0, nullptr, REG_OPTION_NON_VOLATILE, readWriteAccess,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegOpenKeyExW(deepest, u"k", 0, readAccess, &key), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, KeyPath(512).c_str(), 0, readAccess, &key),
              ERROR_SUCCESS);
    RegCloseKey(key);
    RegCloseKey(deepest);
}

TEST_F(TemporaryRegistry, EnumerationListsSubkeysByNameAndValuesInOrderSet) {
    HKEY key = CreateUserKey(u"Software\\List");
    // Subkeys and values are made in the order beta, Alpha, gamma. A null data pointer with length
    // 0 stores an empty binary value.
    for (const char16_t* name : {u"beta", u"Alpha", u"gamma"}) {
        HKEY subkey = nullptr;
        ASSERT_EQ(
            RegCreateKeyExW(key, name, 0, nullptr, 0, readWriteAccess, nullptr, &subkey, nullptr),
            ERROR_SUCCESS);
        RegCloseKey(subkey);
        ASSERT_EQ(RegSetValueExW(key, name, 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    }
    std::vector<std::u16string> keys;
    std::vector<std::u16string> values;
    char16_t name[256];
    DWORD chars = 256;
    // chars is reset after each step because a successful call overwrites it with the name's
    // length; each loop ends at the first failing index, the fourth.
    for (DWORD i = 0;
         RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, chars = 256) {
        keys.emplace_back(name, chars);
    }
    for (DWORD i = 0;
         RegEnumValueW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, chars = 256) {
        values.emplace_back(name, chars);
    }
    // Subkeys come back sorted by name, while values come back in the order they were set.
    EXPECT_EQ(keys, (std::vector<std::u16string>{u"Alpha", u"beta", u"gamma"}));
    EXPECT_EQ(values, (std::vector<std::u16string>{u"beta", u"Alpha", u"gamma"}));

    // Index 3 is one past the last of three entries, for both subkeys and values.
    chars = 256;
    EXPECT_EQ(RegEnumKeyExW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegEnumValueW(key, 3, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    chars = 5; // "Alpha" needs 6 with its NUL
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    RegCloseKey(key);
}

TEST_F(TemporaryRegistry, DeletingKeysAndValues) {
    HKEY key = CreateUserKey(u"Software\\Doomed\\Leaf");
    HKEY parent = CreateUserKey(u"Software\\Doomed");
    ASSERT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    // Deleting a value ignores case; the second delete finds nothing.
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key, u"v"), ERROR_FILE_NOT_FOUND);

    // A key that still has the subkey Leaf cannot be deleted. Deleting through the parent handle
    // with the name spelled "LEAF" then removes the leaf.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\Doomed"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(parent, u"LEAF"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(parent, u"Leaf"), ERROR_FILE_NOT_FOUND);
    // A handle names its key's path; once the key is gone, the handle says so.
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, nullptr, 0), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    // The empty name would name the root key itself, which cannot be deleted.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u""), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
    RegCloseKey(parent);
}

TEST_F(TemporaryRegistry, HandlesCarryTheirRightsAndDieWhenClosed) {
    CloseKeyOnly(CreateUserKey(u"Software\\Rights"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Rights", 0, readAccess, &key),
              ERROR_SUCCESS);
    // A read-only handle refuses both setting a value and creating a subkey; the create asks for
    // read access only on the new key, so the refusal comes from the rights of the parent handle.
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, nullptr, 0), ERROR_ACCESS_DENIED);
    HKEY subkey = nullptr;
    EXPECT_EQ(RegCreateKeyExW(key, u"Sub", 0, nullptr, 0, readAccess, nullptr, &subkey, nullptr),
              ERROR_ACCESS_DENIED);
    HKEY same = nullptr;
    // Opening the same key by the empty subkey name gives a second handle with KEY_SET_VALUE
    // alone, and that handle may write: rights belong to handles, not to keys.
    ASSERT_EQ(RegOpenKeyExW(key, u"", 0, KEY_SET_VALUE, &same), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(same, u"V", 0, REG_BINARY, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(same), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);

    // Once closed, a handle is invalid for a second close and for queries; a null handle is
    // invalid too. Closing a predefined root reports success.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, nullptr),
              ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CURRENT_USER), ERROR_SUCCESS);
    // Volatile keys are refused with ERROR_NOT_SUPPORTED.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Volatile", 0, nullptr,
                              REG_OPTION_VOLATILE, readWriteAccess, nullptr, &key, nullptr),
              ERROR_NOT_SUPPORTED);
}

TEST_F(TemporaryRegistry, RootsThatKeepNothingReadEmptyAndRefuseWrites) {
    HKEY key = nullptr;
    // HKEY_PERFORMANCE_DATA opens with the empty path and lists no subkeys; HKEY_DYN_DATA has no
    // "X"; creating under performance data is denied.
    ASSERT_EQ(RegOpenKeyExW(HKEY_PERFORMANCE_DATA, u"", 0, readAccess, &key), ERROR_SUCCESS);
    char16_t name[8];
    DWORD chars = 8;
    EXPECT_EQ(RegEnumKeyExW(key, 0, name, &chars, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
    EXPECT_EQ(RegOpenKeyExW(HKEY_DYN_DATA, u"X", 0, readAccess, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExW(HKEY_PERFORMANCE_DATA, u"X", 0, nullptr, 0, readWriteAccess, nullptr,
                              &key, nullptr),
              ERROR_ACCESS_DENIED);
}

// The hive is a text a person can read and edit.
TEST_F(TemporaryRegistry, TheHiveFileIsReadableText) {
    // Only the leaf is created, yet each ancestor gets its own section. Values appear in the order
    // set; the 6-byte string (two characters and a NUL) is written without its terminator, and 42
    // is written as eight hex digits.
    HKEY key = CreateUserKey(u"Software\\Orvex\\Tarn Objects");
    const std::vector<BYTE> on = Utf16Bytes(std::u16string(u"on\0", 3));
    const BYTE count[] = {42, 0, 0, 0};
    ASSERT_EQ(RegSetValueExW(key, u"KeepTempFiles", 0, REG_SZ, on.data(), 6), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, u"Count", 0, REG_DWORD, count, 4), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(ReadWhole(UserHive()), "postlane-hive 1\n"
                                     "\n[Software]\n"
                                     "\n[Software\\Orvex]\n"
                                     "\n[Software\\Orvex\\Tarn Objects]\n"
                                     "\"KeepTempFiles\"=sz:\"on\"\n"
                                     "\"Count\"=dword:0x0000002a\n");
}

// Reads are served from the hive as last parsed only while its file is unchanged: a file
// rewritten in place by another writer (same inode, same size) or replaced by a rename is
// read again.
TEST_F(TemporaryRegistry, ReadsSeeTheFileAsItIsNow) {
    HKEY key = CreateUserKey(u"Software\\Orvex");
    const std::vector<BYTE> first = Utf16Bytes(std::u16string(u"one\0", 4));
    ASSERT_EQ(RegSetValueExW(key, u"Mode", 0, REG_SZ, first.data(), 8), ERROR_SUCCESS);
    // Reads the value through the handle opened once at the top, so each call shows what that same
    // handle sees after the file changes.
    const auto read = [&] {
        char16_t text[8] = {};
        DWORD size = sizeof text;
        EXPECT_EQ(
            RegQueryValueExW(key, u"Mode", nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
        return std::u16string(text);
    };
    ASSERT_EQ(read(), u"one");

    // Swapping "one" for "two" keeps the file's size, and the fstream opened for both input and
    // output does not truncate, so the inode and size stay the same while the content changes.
    std::string text = ReadWhole(UserHive());
    text.replace(text.find("\"one\""), 5, "\"two\"");
    {
        std::fstream inPlace(UserHive(), std::ios::in | std::ios::out | std::ios::binary);
        inPlace << text;
    }
    EXPECT_EQ(read(), u"two");

    text.replace(text.find("\"two\""), 5, "\"six\"");
    // A complete new file written beside the hive and renamed over it gives the hive path a
    // different file.
    WriteFile(Folder() / "replacement", text);
    std::filesystem::rename(Folder() / "replacement", UserHive());
    EXPECT_EQ(read(), u"six");

    // With the file gone, the key no longer exists, so the query reports ERROR_KEY_DELETED.
    std::filesystem::remove(UserHive());
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"Mode", nullptr, nullptr, nullptr, &size), ERROR_KEY_DELETED)
        << "a removed hive is not answered from what was parsed before";
    RegCloseKey(key);
}

// One injected failure: inject replaces entries in the system-call table, and expected is the
// status RegSetValueExW must return.
struct InjectionRow {
    const char* name;
    void (*inject)(platform::SystemCallTable& calls);
    DWORD expected;
};

void PrintTo(const InjectionRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryInjectedFailure : public TemporaryRegistry,
                                public testing::WithParamInterface<InjectionRow> {};

// A system call that fails while the hive is replaced comes out as its Win32 error; the
// hive stays as it was and no temporary file is left behind. An interrupted call is
// simply made again.
TEST_P(RegistryInjectedFailure, ComesOutAsItsErrorAndKeepsTheHive) {
    HKEY key = CreateUserKey(u"Software\\X");
    const std::string before = ReadWhole(UserHive());
    const BYTE data[] = {1, 2, 3};
    LSTATUS status = ERROR_SUCCESS;
    {
        // The injection is made inside the block that holds `restore`, and only the set call runs
        // inside it; the checks after the block run outside it.
        const platform::ScopedSystemCalls restore;
        GetParam().inject(platform::SystemCalls());
        status = RegSetValueExW(key, u"V", 0, REG_BINARY, data, 3);
    }
    EXPECT_EQ(status, static_cast<LSTATUS>(GetParam().expected));
    EXPECT_FALSE(TemporaryFileLeft());
    DWORD size = 0;
    // Only the interrupted-and-short-writes row succeeds, and then the value must hold its 3
    // bytes. Every other row must leave the hive byte for byte as it was.
    if (GetParam().expected == ERROR_SUCCESS) {
        EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(size, 3u);
    } else {
        EXPECT_EQ(ReadWhole(UserHive()), before);
    }
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryInjectedFailure,
    testing::Values(InjectionRow{"disk-full-on-write",
                                 [](platform::SystemCallTable& calls) {
                                     // Every write fails with ENOSPC, which must come out as
                                     // ERROR_DISK_FULL.
                                     calls.write = [](int, const void*, size_t) -> intptr_t {
                                         errno = ENOSPC;
                                         return -1;
                                     };
                                 },
                                 ERROR_DISK_FULL},
                    InjectionRow{"io-error-on-flush",
                                 [](platform::SystemCallTable& calls) {
                                     // The flush fails with EIO, which must come out as
                                     // ERROR_IO_DEVICE.
                                     calls.fsync = [](int) {
                                         errno = EIO;
                                         return -1;
                                     };
                                 },
                                 ERROR_IO_DEVICE},
                    InjectionRow{"rename-refused",
                                 [](platform::SystemCallTable& calls) {
                                     // The rename fails with EACCES, which must come out as
                                     // ERROR_ACCESS_DENIED.
                                     calls.rename = [](const char*, const char*, unsigned) {
                                         errno = EACCES;
                                         return -1;
                                     };
                                 },
                                 ERROR_ACCESS_DENIED},
                    InjectionRow{"temporary-file-refused",
                                 [](platform::SystemCallTable& calls) {
                                     // Only the open of a path ending in ".tmp" fails; EDQUOT maps
                                     // to ERROR_DISK_FULL, as ENOSPC does. Any other open goes to
                                     // the real call.
                                     calls.open = [](const char* path, int flags, unsigned mode) {
                                         if (std::string_view(path).ends_with(".tmp")) {
                                             errno = EDQUOT;
                                             return -1;
                                         }
                                         return platform::RealSystemCalls().open(path, flags, mode);
                                     };
                                 },
                                 ERROR_DISK_FULL},
                    InjectionRow{"lock-file-refused",
                                 [](platform::SystemCallTable& calls) {
                                     // Only the open of the ".lock" file fails, with EACCES, so
                                     // the update fails before it writes anything.
                                     calls.open = [](const char* path, int flags, unsigned mode) {
                                         if (std::string_view(path).ends_with(".lock")) {
                                             errno = EACCES;
                                             return -1;
                                         }
                                         return platform::RealSystemCalls().open(path, flags, mode);
                                     };
                                 },
                                 ERROR_ACCESS_DENIED},
                    InjectionRow{"interrupted-and-short-writes",
                                 [](platform::SystemCallTable& calls) {
                                     calls.write = [](int fd, const void* buffer,
                                                      size_t count) -> intptr_t {
                                         // The static flag persists across calls and starts true,
                                         // so the first call flips it and fails with EINTR, the
                                         // second writes at most 2 bytes, the third fails again,
                                         // and so on. A 10-byte buffer then takes five real writes
                                         // and five interrupts, so success needs both a retry
                                         // after EINTR and a loop until every byte is written.
                                         static bool interrupt = true;
                                         interrupt = !interrupt;
                                         if (!interrupt) {
                                             errno = EINTR;
                                             return -1;
                                         }
                                         return platform::RealSystemCalls().write(
                                             fd, buffer, count < 2 ? count : 2);
                                     };
                                 },
                                 ERROR_SUCCESS}),
    RowName());

// Something left at a name beside the hive that another writer could have chosen: the
// update neither writes through it nor is blocked by it.
struct PlantedRow {
    // One entry planted at the hive's ".tmp" name: plant receives that path and the file a link
    // could point to.
    const char* name;
    void (*plant)(const std::filesystem::path& at, const std::filesystem::path& victim);
};

void PrintTo(const PlantedRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryPlantedTemporary : public TemporaryRegistry,
                                 public testing::WithParamInterface<PlantedRow> {};

TEST_P(RegistryPlantedTemporary, NeitherRedirectsNorBlocksTheUpdate) {
    HKEY key = CreateUserKey(u"Software\\X");
    // A file with known content; after the update it must still read "precious", so nothing was
    // written through the planted entry.
    const std::filesystem::path victim = Folder() / "victim";
    WriteFile(victim, "precious");
    const std::filesystem::path planted = UserHive().string() + ".tmp";
    GetParam().plant(planted, victim);
    const BYTE data[] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(key, u"V", 0, REG_BINARY, data, 3), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, u"V", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(ReadWhole(victim), "precious");
    RegCloseKey(key);
}

INSTANTIATE_TEST_SUITE_P(Table, RegistryPlantedTemporary,
                         testing::Values(PlantedRow{"link-to-another-file",
                                                    [](const std::filesystem::path& at,
                                                       const std::filesystem::path& victim) {
                                                        // A symbolic link from the temporary name to the
                                                        // victim: opening it by following the link would
                                                        // overwrite the victim.
                                                        std::filesystem::create_symlink(victim, at);
                                                    }},
                                         PlantedRow{"stale-entry-that-cannot-be-opened",
                                                    [](const std::filesystem::path& at,
                                                       const std::filesystem::path&) {
                                                        // A directory at the temporary name cannot be opened
                                                        // as a file, yet the update must still succeed.
                                                        std::filesystem::create_directory(at);
                                                    }}),
                         RowName());

// A damaged hive text; where is the ":LINE: " part that must follow the hive path at the start of
// the problem message.
struct DamageRow {
    const char* name;
    std::string text;
    std::string where; // "FILE:LINE" suffix expected in the problem
};

void PrintTo(const DamageRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryDamagedHive : public TemporaryRegistry,
                            public testing::WithParamInterface<DamageRow> {};

// Every call that needs a damaged hive fails, names the place, and never rewrites it.
TEST_P(RegistryDamagedHive, FailsEveryCallAndStaysUntouched) {
    // This handle is opened while the hive is still sound; WriteFile then replaces the file with
    // the damaged text.
    HKEY early = CreateUserKey(u"Software\\X");
    WriteFile(UserHive(), GetParam().text);

    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\X", 0, readAccess, &key),
              ERROR_REGISTRY_CORRUPT);
    // rfind with position 0 matches only at the start, so the problem message must begin with the
    // hive path followed by the row's ":LINE: "; the message itself is printed on failure.
    EXPECT_EQ(LastHiveProblem().rfind(UserHive().string() + GetParam().where, 0), 0u)
        << LastHiveProblem();
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Y", 0, nullptr, 0, readWriteAccess,
                              nullptr, &key, nullptr),
              ERROR_REGISTRY_CORRUPT);
    // The handle opened before the damage fails too, so no call is answered from the tree parsed
    // earlier.
    EXPECT_EQ(RegSetValueExW(early, u"V", 0, REG_BINARY, nullptr, 0), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Software\\X"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryValueExW(early, u"V", nullptr, nullptr, nullptr, nullptr),
              ERROR_REGISTRY_CORRUPT);
    // After all five failed calls the damaged text is still byte for byte what was written.
    EXPECT_EQ(ReadWhole(UserHive()), GetParam().text);
    RegCloseKey(early);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryDamagedHive,
    testing::Values(
        DamageRow{"truncated-to-nothing", "", ":1: "},
        DamageRow{"bad-value-line", "postlane-hive 1\n[Software\\X]\n\"V\"=hex:1\n", ":3: "},
        DamageRow{"bad-key-path", "postlane-hive 1\n[Software\\\\X]\n", ":2: "},
        DamageRow{"key-listed-twice", "postlane-hive 1\n[A]\n[a]\n", ":3: "},
        // Reading and writing a hive recurse into its tree; this one overflowed the stack.
        DamageRow{"key-path-100000-levels-deep",
                  "postlane-hive 1\n[" + Ascii(KeyPath(100000)) + "]\n", ":2: "},
        // The second spelling would otherwise replace the first one's value.
        DamageRow{"key-listed-twice-with-trailing-backslash",
                  "postlane-hive 1\n[A]\n\"V\"=sz:\"1\"\n[a\\]\n\"V\"=sz:\"2\"\n", ":4: "}),
    RowName());

// Concurrent writers, each setting its own values in one key. Every writer re-reads the
// hive under the lock before its change, so no value is lost.
class RegistryConcurrentWriters : public TemporaryRegistry {
protected:
    // Four writers with twelve values each, 48 values in all in the one shared key.
    static constexpr int writers = 4;
    static constexpr int valuesEach = 12;

    // One digit for the writer and one letter for the value, so writer 2's fourth value is "w2vD";
    // names stay distinct only while writers stays at most 10 and valuesEach at most 26.
    static std::u16string ValueName(int writer, int value) {
        return u"w" + std::u16string(1, static_cast<char16_t>(u'0' + writer)) + u"v" +
               std::u16string(1, static_cast<char16_t>(u'A' + value));
    }

    // The number of calls that failed.
    static int WriteValues(int writer) {
        int failures = 0;
        for (int v = 0; v < valuesEach; ++v) {
            // The key is created or opened again for each value, so every set is its own update of
            // the hive.
            HKEY key = nullptr;
            failures += RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, nullptr, 0,
                                        readWriteAccess, nullptr, &key, nullptr) != 0;
            // writer * 100 + v is unique while v stays below 100: writer 3's twelfth value stores
            // 311.
            const DWORD data = static_cast<DWORD>(writer * 100 + v);
            failures += RegSetValueExW(key, ValueName(writer, v).c_str(), 0, REG_DWORD,
                                       reinterpret_cast<const BYTE*>(&data), 4) != 0;
            failures += RegCloseKey(key) != 0;
        }
        return failures;
    }

    // Reads all 48 values through one read-only handle, checks each value's number, and checks
    // that no temporary file is left.
    void ExpectEveryValue() const {
        HKEY key = nullptr;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Shared", 0, readAccess, &key),
                  ERROR_SUCCESS);
        for (int w = 0; w < writers; ++w) {
            for (int v = 0; v < valuesEach; ++v) {
                DWORD data = 0;
                DWORD size = 4;
                EXPECT_EQ(RegQueryValueExW(key, ValueName(w, v).c_str(), nullptr, nullptr,
                                           reinterpret_cast<BYTE*>(&data), &size),
                          ERROR_SUCCESS);
                EXPECT_EQ(data, static_cast<DWORD>(w * 100 + v));
            }
        }
        RegCloseKey(key);
        EXPECT_FALSE(TemporaryFileLeft());
    }
};

TEST_F(RegistryConcurrentWriters, InSeveralProcessesLoseNothing) {
    std::vector<pid_t> children;
    for (int w = 0; w < writers; ++w) {
        // Each child writes its values and leaves through _exit with 0 only when no call failed;
        // _exit skips the test framework's teardown in the child.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            _exit(WriteValues(w) == 0 ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        // Each child must have exited normally with status 0.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    ExpectEveryValue();
}

// Threads of one process exclude each other as processes do (a lock owned by the whole
// process would let them overwrite each other's changes).
TEST_F(RegistryConcurrentWriters, InSeveralThreadsLoseNothing) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int w = 0; w < writers; ++w) {
        // Each thread adds its failure count to the shared atomic, which must be 0 after all are
        // joined.
        threads.emplace_back([w, &failures] { failures += WriteValues(w); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failures, 0);
    ExpectEveryValue();
}

// A user who may not write the machine hive's folder cannot open the machine's keys for
// writing, as the event-log registration expects; reading still works.
TEST_F(TemporaryRegistry, MachineKeysRefuseWritesToAUserWhoMayNotWriteTheFolder) {
    HKEY key = nullptr;
    // The machine hive exists before the child starts, so the denied calls meet an existing file
    // rather than a missing one.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Existing", 0, nullptr, 0,
                              readWriteAccess, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    // 0755 lets another user read the folder but not write it, and the hive's contents are taken
    // for comparison afterwards.
    ASSERT_EQ(chmod(Folder().c_str(), 0755), 0);
    const std::string before = ReadWhole(Folder() / "HKEY_LOCAL_MACHINE.hive");

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Root may write anywhere: take the identity of an ordinary user first; an
        // ordinary user takes the write permission away from the folder instead.
        if (geteuid() == 0) {
            // The group must be changed before the user: once the process has given up root, it
            // can no longer change its group. Exit codes 100 and 101 tell a failed setup apart
            // from a failed check.
            if (setgid(65534) != 0 || setuid(65534) != 0) {
                _exit(100);
            }
        } else if (chmod(Folder().c_str(), 0555) != 0) {
            _exit(101);
        }
        HKEY opened = nullptr;
        // Creating a new key and opening an existing one for writing must both be denied, while
        // opening it for reading must succeed; the child exits 0 only when all three hold.
        const LSTATUS create = RegCreateKeyExW(
            HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\App",
            0, nullptr, 0, readWriteAccess, nullptr, &opened, nullptr);
        const LSTATUS openWrite =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Existing", 0, readWriteAccess, &opened);
        const LSTATUS openRead =
            RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\Existing", 0, readAccess, &opened);
        _exit(create == ERROR_ACCESS_DENIED && openWrite == ERROR_ACCESS_DENIED &&
                      openRead == ERROR_SUCCESS
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The folder's owner-only permissions are restored before the checks below.
    chmod(Folder().c_str(), 0700);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The denied calls left the machine hive unchanged.
    EXPECT_EQ(ReadWhole(Folder() / "HKEY_LOCAL_MACHINE.hive"), before);
}

// One environment setting and the hive file expected for a root; an empty optional leaves that
// variable without a value from the row.
struct LocationRow {
    const char* name;
    HKEY root;
    std::optional<std::string> moved; // POSTLANE_REGISTRY
    std::optional<std::string> configHome;
    std::string home;
    std::string file;
};

void PrintTo(const LocationRow& row, std::ostream* out) {
    *out << row.name;
}

// Uses plain TestWithParam rather than TemporaryRegistry; the test only calls LocateHive and
// compares the path.
class RegistryHiveLocation : public testing::TestWithParam<LocationRow> {};

TEST_P(RegistryHiveLocation, FollowsTheEnvironment) {
    const LocationRow& row = GetParam();
    const EnvironmentOverride moved(POSTLANE_REGISTRY_VARIABLE, row.moved);
    const EnvironmentOverride configHome("XDG_CONFIG_HOME", row.configHome);
    const EnvironmentOverride home("HOME", row.home);
    HiveLocation location;
    // All three variables come from the row before LocateHive reads them.
    ASSERT_TRUE(LocateHive(row.root, location));
    EXPECT_EQ(location.file, row.file);
}

// The user hive goes under XDG_CONFIG_HOME when it is absolute and under HOME/.config otherwise,
// so "cfg" is ignored. Machine and classes-root hives go under /etc whatever the config home. A
// relocation value replaces the folder for every root, and "/reg/" gives no doubled slash.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryHiveLocation,
    testing::Values(LocationRow{"user-default", HKEY_CURRENT_USER, std::nullopt, std::nullopt,
                                "/home/u", "/home/u/.config/postlane/HKEY_CURRENT_USER.hive"},
                    LocationRow{"user-config-home", HKEY_CURRENT_USER, std::nullopt, "/cfg",
                                "/home/u", "/cfg/postlane/HKEY_CURRENT_USER.hive"},
                    LocationRow{"relative-config-home-ignored", HKEY_CURRENT_USER, std::nullopt,
                                "cfg", "/home/u",
                                "/home/u/.config/postlane/HKEY_CURRENT_USER.hive"},
                    LocationRow{"machine-default", HKEY_LOCAL_MACHINE, std::nullopt, "/cfg",
                                "/home/u", "/etc/postlane/HKEY_LOCAL_MACHINE.hive"},
                    LocationRow{"moved-user", HKEY_CURRENT_USER, "/reg/", "/cfg", "/home/u",
                                "/reg/HKEY_CURRENT_USER.hive"},
                    LocationRow{"moved-machine", HKEY_LOCAL_MACHINE, "/reg", std::nullopt,
                                "/home/u", "/reg/HKEY_LOCAL_MACHINE.hive"},
                    LocationRow{"classes-root", HKEY_CLASSES_ROOT, std::nullopt, std::nullopt,
                                "/home/u", "/etc/postlane/HKEY_CLASSES_ROOT.hive"}),
    RowName());

// Without POSTLANE_REGISTRY the user's hive is made under the configuration folder,
// private to the user.
TEST_F(TemporaryRegistry, TheUserHiveIsCreatedPrivatelyUnderTheConfigurationFolder) {
    // With the relocation variable unset and the config home inside the fixture folder, creating
    // one key must make the folder with mode 0700 and the hive file with mode 0600.
    const EnvironmentOverride moved(POSTLANE_REGISTRY_VARIABLE, std::nullopt);
    const EnvironmentOverride configHome("XDG_CONFIG_HOME", (Folder() / "config").string());
    CloseKeyOnly(CreateUserKey(u"Software\\X"));
    struct stat status {};
    ASSERT_EQ(stat((Folder() / "config/postlane").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((Folder() / "config/postlane/HKEY_CURRENT_USER.hive").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

} // namespace
