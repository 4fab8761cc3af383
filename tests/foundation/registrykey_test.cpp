/*
 * Tests for CRegistryKey inside the TemporaryRegistry fixture: the full name built from root and
 * subkey, opening for read or write, reading string, binary, type and size values with their
 * defaults, writing strings, the check exception for a refused write, and internal errors for
 * misuse. Raw values are planted and read back with the Windows registry functions directly, so
 * CRegistryKey is compared with what the registry holds. The last test turns the catcher off to
 * show that reported misuse lets each call carry on.
 */
#include "registrykey.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../platform/registry_test_support.h"
#include "message.h"
#include "owned_exception.h"
#include "recorded_texts.h"
#include "row_name.h"
#include "scratch_files.h"

using TObj::CRegistryKey;
using TObj::CUnicodeString;

namespace {

// The subkey every test works under; Store and the writing tests create it below
// HKEY_CURRENT_USER.
constexpr char16_t SettingsPath[] = u"Software\\Orvex\\Key Test";

class RegistryKeyTest : public TemporaryRegistry {
protected:
    // Stores raw bytes as a value of the settings key.
    static void Store(const char16_t* name, DWORD type, const std::vector<BYTE>& bytes) {
        // Writes the bytes untouched with RegSetValueExW, so rows can plant data CRegistryKey
        // would never write, such as an odd size or a missing terminator.
        HKEY key = CreateUserKey(SettingsPath);
        EXPECT_EQ(
            RegSetValueExW(key, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        CloseKeyOnly(key);
    }
};

// --- Names --------------------------------------------------------------------------------

struct FullNameRow {
    const char* name;
    HKEY root;
    const char16_t* subKey;
    std::u16string fullName;
};

class RegistryKeyFullName : public RegistryKeyTest,
                            public testing::WithParamInterface<FullNameRow> {};

// The result of Open is not checked: the name must be right even for roots where opening may fail.
TEST_P(RegistryKeyFullName, NamesRootAndSubkey) {
    CRegistryKey key;
    key.Open(GetParam().root, GetParam().subKey, CRegistryKey::ModeRead);
    EXPECT_EQ(Str(key.GetFullName()), GetParam().fullName);
}

// A handle value outside the listed roots; its row expects an empty root name before the
// backslash.
const HKEY NoRoot = reinterpret_cast<HKEY>(static_cast<intptr_t>(0x80000007));

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryKeyFullName,
    testing::Values(
        FullNameRow{"user-subkey", HKEY_CURRENT_USER, u"Software\\X",
                    u"HKEY_CURRENT_USER\\Software\\X"},
        FullNameRow{"user-empty", HKEY_CURRENT_USER, u"", u"HKEY_CURRENT_USER"},
        FullNameRow{"classes", HKEY_CLASSES_ROOT, u"", u"HKEY_CLASSES_ROOT"},
        FullNameRow{"machine", HKEY_LOCAL_MACHINE, u"A", u"HKEY_LOCAL_MACHINE\\A"},
        FullNameRow{"users", HKEY_USERS, u"", u"HKEY_USERS"},
        FullNameRow{"performance-data", HKEY_PERFORMANCE_DATA, u"", u"HKEY_PERFORMANCE_DATA"},
        FullNameRow{"performance-text", HKEY_PERFORMANCE_TEXT, u"", u"HKEY_PERFORMANCE_TEXT"},
        FullNameRow{"performance-nlstext", HKEY_PERFORMANCE_NLSTEXT, u"",
                    u"HKEY_PERFORMANCE_NLSTEXT"},
        FullNameRow{"current-config", HKEY_CURRENT_CONFIG, u"", u"HKEY_CURRENT_CONFIG"},
        FullNameRow{"dyn-data", HKEY_DYN_DATA, u"", u"HKEY_DYN_DATA"},
        FullNameRow{"no-root", NoRoot, u"Sub", u"\\Sub"}),
    RowName());

// --- Opening and closing ------------------------------------------------------------------

TEST_F(RegistryKeyTest, MissingKeyReadsAsDefaultsAndLeavesTheErrorBehind) {
    CRegistryKey key;
    // A failed open leaves the Windows error in GetLastError and keeps the requested mode, though
    // IsOpen is false; every read then gives its default or zero.
    EXPECT_FALSE(key.Open(HKEY_CURRENT_USER, u"Software\\Missing", CRegistryKey::ModeRead));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_EQ(key.GetMode(), CRegistryKey::ModeRead);
    EXPECT_EQ(Str(key.GetStringValue(u"Value", u"fallback")), u"fallback");
    EXPECT_EQ(key.GetValueType(u"Value"), 0u);
    EXPECT_EQ(key.GetValueSize(u"Value"), 0u);
    char buffer[4];
    EXPECT_EQ(key.GetBinaryValue(u"Value", buffer, 4), 0);
}

TEST_F(RegistryKeyTest, WriteModeCreatesTheKeyAndCloseForgetsIt) {
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeWrite));
    // Success also sets the last error to ERROR_SUCCESS.
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    // Close resets the mode to ModeClosed and clears the full name; after it Open may be called
    // again.
    key.Close();
    EXPECT_EQ(key.GetMode(), CRegistryKey::ModeClosed);
    EXPECT_FALSE(key.IsOpen());
    EXPECT_TRUE(key.GetFullName().IsEmpty());
    // Closed, it opens again; the key now exists for readers too.
    EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
}

// --- Reading strings ----------------------------------------------------------------------

struct StringValueRow {
    const char* name;
    DWORD type;
    std::vector<BYTE> bytes;
    std::u16string expected;
};

class RegistryKeyStringValue : public RegistryKeyTest,
                               public testing::WithParamInterface<StringValueRow> {};

TEST_P(RegistryKeyStringValue, ReadsWhatIsStoredOrTheDefault) {
    Store(u"Value", GetParam().type, GetParam().bytes);
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    // The result must satisfy CheckInvariants even when the stored bytes are malformed.
    const CUnicodeString text = key.GetStringValue(u"Value", u"default");
    EXPECT_EQ(Str(text), GetParam().expected);
    EXPECT_TRUE(text.CheckInvariants());
}

// Appends two zero bytes, one UTF-16 terminator, to the encoded text.
std::vector<BYTE> WithNul(std::u16string_view text) {
    std::vector<BYTE> bytes = Utf16Bytes(text);
    bytes.insert(bytes.end(), {0, 0});
    return bytes;
}

// A REG_SZ value loses one trailing terminator if present and is otherwise read whole;
// REG_EXPAND_SZ comes back unexpanded; non-string types, empty data and an odd byte count, which
// cannot hold whole UTF-16 units, give the default.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryKeyStringValue,
    testing::Values(
        StringValueRow{"terminated-loses-only-its-nul", REG_SZ, WithNul(u"abc"), u"abc"},
        StringValueRow{"unterminated-read-in-full", REG_SZ, Utf16Bytes(u"abc"), u"abc"},
        StringValueRow{"expand-not-expanded", REG_EXPAND_SZ, WithNul(u"%HOME%\\x"), u"%HOME%\\x"},
        StringValueRow{"only-a-nul-is-empty", REG_SZ, WithNul(u""), u""},
        StringValueRow{"dword-gives-default", REG_DWORD, {1, 0, 0, 0}, u"default"},
        StringValueRow{"odd-size-gives-default", REG_SZ, {'a', 0, 'b'}, u"default"},
        StringValueRow{"empty-data-gives-default", REG_SZ, {}, u"default"},
        StringValueRow{"binary-gives-default", REG_BINARY, Utf16Bytes(u"ab"), u"default"}),
    RowName());

TEST_F(RegistryKeyTest, MissingValueGivesDefaultAndZeroes) {
    Store(u"Other", REG_SZ, WithNul(u"x"));
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    EXPECT_EQ(Str(key.GetStringValue(u"Value", u"d")), u"d");
    EXPECT_EQ(key.GetValueType(u"Value"), 0u);
    EXPECT_EQ(key.GetValueSize(u"Value"), 0u);
    EXPECT_EQ(key.GetValueType(u"Other"), REG_SZ);
    // "x" plus its terminator is two UTF-16 units, 4 bytes.
    EXPECT_EQ(key.GetValueSize(u"Other"), 4u);
}

TEST_F(RegistryKeyTest, BinaryValueNeedsRoomForAllOfIt) {
    Store(u"Value", REG_BINARY, {1, 2, 3});
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    BYTE buffer[4] = {};
    // A 2-byte buffer cannot hold the 3 stored bytes, so the call returns 0; with room for 4 it
    // returns the 3 bytes read.
    EXPECT_EQ(key.GetBinaryValue(u"Value", buffer, 2), 0);
    EXPECT_EQ(key.GetBinaryValue(u"Value", buffer, 4), 3);
    EXPECT_EQ(buffer[2], 3);
}

// --- Writing ------------------------------------------------------------------------------

TEST_F(RegistryKeyTest, StringIsStoredWithItsTerminator) {
    {
        CRegistryKey key;
        ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeWrite));
        // The key is closed when it leaves the block, before the raw read below.
        key.SetStringValue(u"Value", u"hi");
    }
    HKEY key = CreateUserKey(SettingsPath);
    DWORD type = 0;
    BYTE data[16] = {};
    DWORD size = sizeof(data);
    EXPECT_EQ(RegQueryValueExW(key, u"Value", nullptr, &type, data, &size), ERROR_SUCCESS);
    CloseKeyOnly(key);
    EXPECT_EQ(type, REG_SZ);
    // "hi" is stored as REG_SZ in 6 bytes: two characters and the terminator.
    EXPECT_EQ(std::vector<BYTE>(data, data + size), WithNul(u"hi"));
}

// The name the refusal carries: the key when it could not be opened, the key and the
// value when the write itself was refused (here: the key was deleted after opening).
TEST_F(RegistryKeyTest, RefusedWritesRaiseNamingKeyOrValue) {
    CRegistryKey unopened;
    // Opening below HKEY_PERFORMANCE_DATA for writing fails, but the key keeps its name, which the
    // later exception reports.
    EXPECT_FALSE(unopened.Open(HKEY_PERFORMANCE_DATA, u"Software\\X", CRegistryKey::ModeWrite));
    auto refused = CatchAs<TObj::CCheckException>([&] { unopened.SetStringValue(u"v", u"x"); });
    ASSERT_NE(refused, nullptr);
    // The refusal is a CCheckException, not an internal error, naming the message
    // ERR_CANT_WRITE_TO_REGISTRY and carrying the key's full name as its first parameter.
    EXPECT_EQ(std::u16string(refused->message->GetName()), u"ERR_CANT_WRITE_TO_REGISTRY");
    EXPECT_EQ(Str(refused->param0), u"HKEY_PERFORMANCE_DATA\\Software\\X");

    CRegistryKey root;
    EXPECT_FALSE(root.Open(HKEY_PERFORMANCE_DATA, u"", CRegistryKey::ModeWrite));
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    refused = CatchAs<TObj::CCheckException>([&] { root.SetStringValue(u"v", u"x"); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(Str(refused->param0), u"HKEY_PERFORMANCE_DATA");

    CRegistryKey deleted;
    ASSERT_TRUE(deleted.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeWrite));
    // Deleting the key behind the open handle makes the write itself fail, so the value name is
    // appended to the reported key name.
    ASSERT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, SettingsPath), ERROR_SUCCESS);
    refused = CatchAs<TObj::CCheckException>([&] { deleted.SetStringValue(u"v", u"x"); });
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(Str(refused->param0), u"HKEY_CURRENT_USER\\Software\\Orvex\\Key Test\\v");
}

// --- Misuse -------------------------------------------------------------------------------

struct MisuseRow {
    const char* name;
    int32_t line;
    std::function<void(CRegistryKey& closed, CRegistryKey& reading)> misuse;
};

class RegistryKeyMisuse : public RegistryKeyTest, public testing::WithParamInterface<MisuseRow> {};

// The closed key was never opened and the reading key is open read-only; each misuse must raise an
// internal error tagged registrykey at the position its row names.
TEST_P(RegistryKeyMisuse, IsAnInternalErrorAtItsLine) {
    Store(u"Value", REG_SZ, WithNul(u"x"));
    CRegistryKey closed;
    CRegistryKey reading;
    ASSERT_TRUE(reading.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    auto error = CatchInternalError([&] { GetParam().misuse(closed, reading); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"registrykey");
    EXPECT_EQ(error->line, GetParam().line);
}

const char16_t* const NoText = nullptr;

// A key whose Open failed still counts as opened, so a second Open is misuse; a null subkey or
// name, the mode value 2, null data even with size 0 and writes on a read-only key are misuse too.
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryKeyMisuse,
    testing::Values(
        MisuseRow{"open-while-open", 89,
                  [](CRegistryKey&, CRegistryKey& r) { r.Open(HKEY_CURRENT_USER, u"", 0); }},
        MisuseRow{"open-after-failed-open", 90,
                  [](CRegistryKey& c, CRegistryKey&) {
                      c.Open(HKEY_CURRENT_USER, u"Software\\Missing", 0);
                      c.Open(HKEY_CURRENT_USER, u"", 0);
                  }},
        MisuseRow{"open-null-subkey", 91,
                  [](CRegistryKey& c, CRegistryKey&) { c.Open(HKEY_CURRENT_USER, NoText, 0); }},
        MisuseRow{"open-unknown-mode", 123,
                  [](CRegistryKey& c, CRegistryKey&) { c.Open(HKEY_CURRENT_USER, u"", 2); }},
        MisuseRow{"type-closed", 216, [](CRegistryKey& c, CRegistryKey&) { c.GetValueType(u"v"); }},
        MisuseRow{"type-null-name", 217,
                  [](CRegistryKey&, CRegistryKey& r) { r.GetValueType(NoText); }},
        MisuseRow{"size-closed", 233, [](CRegistryKey& c, CRegistryKey&) { c.GetValueSize(u"v"); }},
        MisuseRow{"size-null-name", 234,
                  [](CRegistryKey&, CRegistryKey& r) { r.GetValueSize(NoText); }},
        MisuseRow{"binary-closed", 247,
                  [](CRegistryKey& c, CRegistryKey&) { c.GetBinaryValue(u"v", nullptr, 0); }},
        MisuseRow{"binary-null-name", 248,
                  [](CRegistryKey&, CRegistryKey& r) { r.GetBinaryValue(NoText, nullptr, 0); }},
        MisuseRow{"binary-negative-size", 249,
                  [](CRegistryKey&, CRegistryKey& r) {
                      char buffer[1];
                      // A negative buffer size is refused before any read.
                      r.GetBinaryValue(u"v", buffer, -1);
                  }},
        MisuseRow{"binary-null-buffer", 250,
                  [](CRegistryKey&, CRegistryKey& r) { r.GetBinaryValue(u"v", nullptr, 1); }},
        MisuseRow{"string-closed", 263,
                  [](CRegistryKey& c, CRegistryKey&) { c.GetStringValue(u"v", u""); }},
        MisuseRow{"string-null-default", 264,
                  [](CRegistryKey&, CRegistryKey& r) { r.GetStringValue(u"Value", NoText); }},
        MisuseRow{"set-null-data", 301,
                  [](CRegistryKey&, CRegistryKey& r) { r.SetValue(u"v", REG_SZ, nullptr, 0); }},
        MisuseRow{"set-on-reading-key", 302,
                  [](CRegistryKey&, CRegistryKey& r) { r.SetStringValue(u"v", u"x"); }},
        MisuseRow{"set-null-text", 311,
                  [](CRegistryKey&, CRegistryKey& r) { r.SetStringValue(u"v", NoText); }}),
    RowName());

// Without a catcher the checks are shown and the call goes on as safely as it can.
TEST_F(RegistryKeyTest, ReportedMisuseGoesOnSafely) {
    // CRecordedTexts captures the shown texts and restores the catch state afterwards, so setting
    // noCatcher here does not leak into later tests.
    CRecordedTexts recorded;
    TObj::GetCatchState().noCatcher = true;
    Store(u"Value", REG_SZ, WithNul(u"x"));
    CRegistryKey key;
    // Reported instead of raised, the read on a closed key with a null default goes on and returns
    // an empty string.
    EXPECT_EQ(Str(key.GetStringValue(u"Value", NoText)), u"");
    EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    // Opening an already open key is reported yet still returns true, and the key keeps reading.
    EXPECT_TRUE(key.Open(HKEY_CURRENT_USER, SettingsPath, CRegistryKey::ModeRead));
    EXPECT_EQ(Str(key.GetStringValue(u"Value", u"")), u"x");
    // Four reports in all across the misused calls.
    EXPECT_EQ(recorded.Texts().size(), 4u);
}

} // namespace
