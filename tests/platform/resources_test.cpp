/*
 * Tests the string and resource lookups of the platform layer against a resource module loaded
 * from ResDll.dll and against the test program's own resources. The ResourceDll fixture loads the
 * module when it is constructed, checks it in SetUp and frees it in TearDown. Its Load helper
 * fills the buffer with '#', so a test can see where LoadStringW put its terminating NUL.
 * Parameterized tables cover truncation at buffer limits and the choice of language by LC_ALL.
 * Other tests cover the zero-count pointer form, block lookup, error codes for missing resources
 * and a module with no resources.
 */
#include "platform/resources.h"

#include <string>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/modules.h"
#include "row_name.h"
#include "scoped_environment.h"
#include "temp_folder.h"

namespace {

// The 200-character string 4098 of the resource module.
std::u16string LongString() {
    std::u16string text =
        u"Long string of two hundred characters for the loop that doubles its buffer: ";
    // Appends the digits 0 to 9 in turn until the text reaches 200 characters, so any prefix of it
    // shows exactly where a copy was cut.
    for (size_t i = 0; text.size() < 200; ++i) {
        text += static_cast<char16_t>(u'0' + i % 10);
    }
    return text;
}

class ResourceDll : public testing::Test {
protected:
    // The field initializer loaded the module before SetUp runs; a null handle stops the test here
    // and prints the loader's last error.
    void SetUp() override { ASSERT_NE(module, nullptr) << GetLastError(); }
    void TearDown() override {
        if (module != nullptr) {
            FreeLibrary(module);
        }
    }

    // maxCount is the buffer size in characters. Because of the '#' fill, only a NUL written by
    // LoadStringW at index count can pass the check. For example, string 4098 with maxCount 127
    // gives count 126, and buffer[126] must be NUL.
    std::u16string Load(UINT id, INT maxCount = 1024) const {
        std::u16string buffer(static_cast<size_t>(maxCount), u'#');
        const INT count = LoadStringW(module, id, buffer.data(), maxCount);
        EXPECT_EQ(buffer[static_cast<size_t>(count)], u'\0') << "NUL after the copied text";
        return buffer.substr(0, static_cast<size_t>(count));
    }

    HMODULE module = LoadLibraryExW(u"ResDll.dll", nullptr, 0);
};

TEST_F(ResourceDll, LoadsStringsStoredUnderLanguage1049) {
    // The locale is fixed to English (US), so these strings must load whatever language they are
    // stored under, without a match to the locale.
    ScopedEnvironmentVariable english("LC_ALL", "en_US.UTF-8");
    EXPECT_EQ(Load(4096), u"Русский (Russian)");
    EXPECT_EQ(Load(4098), LongString());
    EXPECT_EQ(Load(4099), u"Line one\nLine two\twith a tab and a \"quote\"");
    EXPECT_EQ(Load(4200), u"In another block");
}

TEST_F(ResourceDll, GivesZeroForAbsentAndEmptyStrings) {
    // Each id must give count 0 and a NUL at index 0, whether its slot in a block is empty or its
    // block does not exist.
    for (UINT id : {4097u, 4100u, 4111u, 4112u, 1u, 70000u}) {
        // Cleared before each call, so an error left by a previous id cannot satisfy the check
        // below.
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(Load(id), u"") << id;
        EXPECT_NE(GetLastError(), ERROR_SUCCESS) << id;
    }
}

struct TruncationRow {
    const char* name;
    INT maxCount;
    INT expected;
};

class StringTruncation : public ResourceDll, public testing::WithParamInterface<TruncationRow> {};

// The string loader grows its buffer from 127 characters, doubling while a result of
// limit - 1 says the text may have been cut.
TEST_P(StringTruncation, CopiesAtMostOneLessThanTheBuffer) {
    const TruncationRow& row = GetParam();
    // Row first-limit-cuts: a 127-character buffer holds 126 characters and the NUL, so the count
    // is 126 and the text is the first 126 characters of LongString().
    const std::u16string text = Load(4098, row.maxCount);
    EXPECT_EQ(static_cast<INT>(text.size()), row.expected);
    EXPECT_EQ(text, LongString().substr(0, static_cast<size_t>(row.expected)));
}

INSTANTIATE_TEST_SUITE_P(Table, StringTruncation,
                         testing::Values(TruncationRow{"first-limit-cuts", 127, 126},
                                         TruncationRow{"second-limit-fits", 254, 200},
                                         TruncationRow{"exactly-one-short", 200, 199},
                                         TruncationRow{"room-for-the-nul", 201, 200},
                                         TruncationRow{"only-the-nul", 1, 0}),
                         RowName());

TEST_F(ResourceDll, ZeroCountGivesAPointerIntoTheModule) {
    const char16_t* text = nullptr;
    // A count of 0 makes LoadStringW store a pointer to the text inside the module through the
    // buffer argument, hence the cast of &text. The return is the length, which alone bounds the
    // text.
    const INT length = LoadStringW(module, 4098, reinterpret_cast<LPWSTR>(&text), 0);
    ASSERT_EQ(length, 200);
    EXPECT_EQ(std::u16string(text, static_cast<size_t>(length)), LongString());
    // String tables are stored in blocks of sixteen ids, so id 4098 is in block 4098 / 16 + 1 =
    // 257. The returned pointer must fall inside that block's locked data.
    const HRSRC block = FindResourceW(module, MAKEINTRESOURCEW(4098 / 16 + 1), RT_STRING);
    const auto* data = static_cast<const char*>(LockResource(LoadResource(module, block)));
    EXPECT_GE(reinterpret_cast<const char*>(text), data);
    EXPECT_LT(reinterpret_cast<const char*>(text), data + SizeofResource(module, block));
}

TEST_F(ResourceDll, FindsBlocksAndTellsWhatIsMissing) {
    const HRSRC block = FindResourceW(module, MAKEINTRESOURCEW(257), RT_STRING);
    ASSERT_NE(block, nullptr);
    // Looking the block up again under language 1049 must give the same handle.
    EXPECT_EQ(FindResourceExW(module, RT_STRING, MAKEINTRESOURCEW(257), 1049), block);
    // Block 257 holds ids 4096 to 4111: sixteen counts and the texts of 4096, 4098, 4099.
    const std::u16string expected = u"Русский (Russian)";
    // The sixteen 16-bit counts take 32 bytes, and the texts of 4096 and 4098 take 2 × (17 + 200)
    // = 434 more, so the block must exceed 466 bytes.
    EXPECT_GT(SizeofResource(module, block), 32u + 2u * (expected.size() + 200u));
    const auto* words = static_cast<const char16_t*>(LockResource(LoadResource(module, block)));
    // Each entry is a count followed by that many characters with no NUL; the block's first entry
    // is string 4096.
    EXPECT_EQ(std::u16string(words + 1, words[0]), expected);

    struct Missing {
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
        DWORD error;
    };
    // Each lookup fails at a different level: the module has no icon group type, no string block
    // 1, and no block named by text, and block 257 has no 0x0407 copy.
    for (const Missing& missing :
         {Missing{RT_GROUP_ICON, MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_TYPE_NOT_FOUND},
          Missing{RT_STRING, MAKEINTRESOURCEW(1), 0, ERROR_RESOURCE_NAME_NOT_FOUND},
          Missing{RT_STRING, MAKEINTRESOURCEW(257), 0x0407, ERROR_RESOURCE_LANG_NOT_FOUND},
          Missing{RT_STRING, u"NAMED", 0, ERROR_RESOURCE_NAME_NOT_FOUND}}) {
        EXPECT_EQ(FindResourceExW(module, missing.type, missing.name, missing.language), nullptr);
        EXPECT_EQ(GetLastError(), missing.error);
    }
    // A null block handle yields null and a size of 0.
    EXPECT_EQ(LoadResource(module, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(module, nullptr), 0u);
}

struct LanguageRow {
    const char* name;
    const char* locale;
    const char16_t* expected;
};

class LanguageChoice : public testing::TestWithParam<LanguageRow> {};

// The test program has string 1 in English (US) and in Russian.
TEST_P(LanguageChoice, PrefersTheSystemLanguageThenEnglish) {
    ScopedEnvironmentVariable locale("LC_ALL", GetParam().locale);
    char16_t buffer[64];
    // A null module means the test program itself.
    const INT count = LoadStringW(nullptr, 1, buffer, 64);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(count)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LanguageChoice,
    testing::Values(LanguageRow{"russian-system", "ru_RU.UTF-8", u"Русский один"},
                    LanguageRow{"english-system", "en_GB.UTF-8", u"English one"},
                    LanguageRow{"c-locale", "C", u"English one"},
                    LanguageRow{"other-language", "de_DE", u"English one"}),
    RowName());

TEST(ProgramResources, AreFoundThroughTheProgramsHandleToo) {
    char16_t buffer[64];
    // GetModuleHandleW(nullptr) names the same program, so its resources must be found through
    // this handle as well.
    const INT count = LoadStringW(GetModuleHandleW(nullptr), 4123, buffer, 64);
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(count)), u"No recipients specified");
}

TEST(ModuleWithoutResources, HasNoTypes) {
    const HMODULE libc = GetModuleHandleW(u"libc.so.6");
    ASSERT_NE(libc, nullptr);
    EXPECT_EQ(FindResourceW(libc, MAKEINTRESOURCEW(1), RT_STRING), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
    char16_t buffer[8] = u"#######";
    // Even on failure, LoadStringW must write an empty string, replacing the '#' at index 0.
    EXPECT_EQ(LoadStringW(libc, 1, buffer, 8), 0);
    EXPECT_EQ(buffer[0], u'\0');
    int local = 0;
    // An address that is not a module gives ERROR_MOD_NOT_FOUND, unlike a real module without
    // resources.
    EXPECT_EQ(FindResourceW(reinterpret_cast<HMODULE>(&local), MAKEINTRESOURCEW(1), RT_STRING),
              nullptr);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

} // namespace
