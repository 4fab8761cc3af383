/*
 * Tests the library's registry settings, its message log and the application title. Each fixture
 * test holds the lock on the folder beside the module and deletes the log both before and after it
 * runs, so every log check starts with no file. SetSetting writes a string value under the
 * library's key in the chosen hive. The tests then check what the library's getters return, or
 * whether WriteMessageLog created the log and what bytes it holds.
 */
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "../platform/registry_test_support.h"
#include "filesystem.h"
#include "module_log_lock.h"
#include "platform/process.h"
#include "recorded_texts.h"
#include "tarnobjects.h"

using TObj::CUnicodeString;

namespace {

// The key that SetSetting writes under in either hive; the getters and the log switch are checked
// against values stored here.
constexpr char16_t SettingsPath[] = u"Software\\Orvex\\Tarn Objects";

class LibrarySettingsTest : public TemporaryRegistry {
protected:
    // lock_ is declared before log_, so it is built first and the log is removed only while the
    // lock is held; the removal lets "no file" mean the library wrote nothing.
    LibrarySettingsTest() : lock_(LogPath().parent_path()), log_(LogPath()) {
        std::filesystem::remove_all(log_);
    }
    ~LibrarySettingsTest() override { std::filesystem::remove_all(log_); }

    // ASSERT_EQ in a void helper returns from the helper only, so a failed key creation skips the
    // write but not the caller's checks.
    static void SetSetting(HKEY root, const char16_t* name, std::u16string_view value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, SettingsPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_READ | KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        std::vector<BYTE> bytes = Utf16Bytes(value);
        // Appends the two-byte UTF-16 terminator, and the stored size counts it: "off" is 6 bytes
        // of text plus 2, so 8.
        bytes.insert(bytes.end(), {0, 0});
        EXPECT_EQ(
            RegSetValueExW(key, name, 0, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size())),
            ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The log lives beside the module that holds the library: here, the test program.
    static std::filesystem::path LogPath() {
        return std::filesystem::path(Str(TObj::GetModuleFolder())) / "TarnObjLog.txt";
    }
    std::string ReadLog() const { return ReadWhole(log_); }

    CModuleLogLock lock_;
    std::filesystem::path log_;
};

// Each getter reads only its own hive: a value set in one hive reads as empty through the other
// getter.
TEST_F(LibrarySettingsTest, SettingsComeFromTheirOwnHive) {
    SetSetting(HKEY_CURRENT_USER, u"SetLocale", u"off");
    SetSetting(HKEY_LOCAL_MACHINE, u"Temp", u"/var/tmp/x");
    EXPECT_EQ(Str(TObj::GetUserSetting(u"SetLocale")), u"off");
    EXPECT_EQ(Str(TObj::GetMachineSetting(u"Temp")), u"/var/tmp/x");
    EXPECT_EQ(Str(TObj::GetUserSetting(u"Temp")), u"");
    EXPECT_EQ(Str(TObj::GetMachineSetting(u"SetLocale")), u"");
}

TEST_F(LibrarySettingsTest, NoSettingsKeyReadsEmpty) {
    EXPECT_EQ(Str(TObj::GetUserSetting(u"KeepTempFiles")), u"");
    EXPECT_EQ(Str(TObj::GetMachineSetting(u"WriteMessageLog")), u"");
}

// Empty, "no" and "maybe" all leave logging off; on failure only the value's length is printed (0,
// 2 or 5).
TEST_F(LibrarySettingsTest, LogIsWrittenOnlyWhenTheMachineSettingIsTrue) {
    for (const char16_t* off : {u"", u"no", u"maybe"}) {
        SetSetting(HKEY_LOCAL_MACHINE, u"WriteMessageLog", off);
        TObj::WriteMessageLog(CUnicodeString(u"quiet"));
        EXPECT_FALSE(std::filesystem::exists(log_)) << Str(CUnicodeString(off)).size();
    }
    // The user's hive does not switch it on.
    SetSetting(HKEY_CURRENT_USER, u"WriteMessageLog", u"yes");
    TObj::WriteMessageLog(CUnicodeString(u"quiet"));
    EXPECT_FALSE(std::filesystem::exists(log_));
}

// " Yes ", with spaces and a capital, still switches logging on. Lines are appended after the
// existing "kept" line, and each is HH:MM:SS, " ProcessID:", the process id, a space, the text and
// CRLF; the text's own "\n" is written as it stands.
TEST_F(LibrarySettingsTest, LogLinesAreAppendedWithTimeAndProcess) {
    SetSetting(HKEY_LOCAL_MACHINE, u"WriteMessageLog", u" Yes ");
    WriteFile(log_, "kept\r\n");
    TObj::WriteMessageLog(CUnicodeString(u"TarnObj: first"));
    TObj::WriteMessageLog(CUnicodeString(u"two\nlines"));
    const std::string pid = std::to_string(GetCurrentProcessId());
    const std::regex expected("kept\r\n"
                              "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ProcessID:" +
                              pid +
                              " TarnObj: first\r\n"
                              "[0-2][0-9]:[0-5][0-9]:[0-5][0-9] ProcessID:" +
                              pid + " two\nlines\r\n");
    EXPECT_TRUE(std::regex_match(ReadLog(), expected)) << ReadLog();
}

// A directory in the log's place makes the open fail; the line is dropped without any text
// reaching the recording handler, and the directory is left as it was.
TEST_F(LibrarySettingsTest, LogThatCannotBeOpenedLosesTheLineQuietly) {
    SetSetting(HKEY_LOCAL_MACHINE, u"WriteMessageLog", u"1");
    std::filesystem::create_directory(log_);
    CRecordedTexts recorded;
    TObj::WriteMessageLog(CUnicodeString(u"lost"));
    EXPECT_TRUE(std::filesystem::is_directory(log_));
    EXPECT_TRUE(recorded.Texts().empty());
}

// A plain test, not in the fixture. An empty title brings the library's name back, so the title is
// unset again for later tests.
TEST(ApplicationTitle, ReadsTheLibraryNameWhileUnset) {
    EXPECT_EQ(Str(TObj::GetApplicationTitle()), u"Tarn Objects");
    TObj::SetApplicationTitle(CUnicodeString(u"Postlane"));
    EXPECT_EQ(Str(TObj::GetApplicationTitle()), u"Postlane");
    TObj::SetApplicationTitle(CUnicodeString());
    EXPECT_EQ(Str(TObj::GetApplicationTitle()), u"Tarn Objects");
}

} // namespace
