/*
 * Checks the Win32-style text conversion calls against tables. Each ToWide and ToBytes row first
 * asks for the needed size with a null buffer, then converts into a '#'-filled buffer of exactly
 * that size, so both the count and the written text are compared. Rows with an empty expected text
 * are failures, where the call must return 0 and leave the listed last error. Further tests cover
 * -1 lengths, rejected arguments, byte-by-byte round trips through single-byte Windows code pages,
 * codeset names mapped to code page numbers, and the code page the environment's locale selects.
 */
#include "platform/codepage.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "codeset.h"
#include "platform/errors.h"
#include "row_name.h"

namespace {

using namespace std::string_literals;

// Most single-byte rows pass these two flags together; with MB_ERR_INVALID_CHARS an undefined byte
// fails the call instead of becoming U+FFFD, as the two cp1251-undefined-byte rows show, and UTF-8
// refuses the pair outright.
constexpr DWORD precomposedAndFail = MB_PRECOMPOSED | MB_ERR_INVALID_CHARS;
// cp1251 and cp1252 accept these flags, while UTF-8 refuses them with ERROR_INVALID_FLAGS.
constexpr DWORD compositeAndSeparate = WC_COMPOSITECHECK | WC_SEPCHARS;

// One MultiByteToWideChar case; error is checked only on failure rows and is 0 on the others.
struct ToWideRow {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::string input;
    std::u16string expected; // empty: the call fails with `error`
    DWORD error;
};

class ToWide : public testing::TestWithParam<ToWideRow> {};

TEST_P(ToWide, ConvertsOrFailsAsTheCodePageSays) {
    const ToWideRow& row = GetParam();
    // The length is given explicitly rather than as -1, so an embedded NUL is converted as an
    // ordinary character and no terminator joins the count.
    const int length = static_cast<int>(row.input.size());
    // The error is cleared first, so a failure row cannot pass on an error left over from an
    // earlier call.
    SetLastError(ERROR_SUCCESS);
    // A null buffer with size 0 asks only for the number of UTF-16 units needed.
    const int needed =
        MultiByteToWideChar(row.codePage, row.flags, row.input.data(), length, nullptr, 0);
    if (row.expected.empty()) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), row.error);
        return;
    }
    // The row stops here when the size differs, because the buffer below is sized from the
    // expected text.
    ASSERT_EQ(needed, static_cast<int>(row.expected.size()));
    // The buffer is filled with '#' first, so any unit the call leaves unwritten shows up in the
    // comparison.
    std::u16string out(row.expected.size(), u'#');
    ASSERT_EQ(MultiByteToWideChar(row.codePage, row.flags, row.input.data(), length, out.data(),
                                  static_cast<int>(out.size())),
              needed);
    EXPECT_EQ(out, row.expected);
}

// Worked cases: utf8-text turns 15 bytes into 9 units because its last character needs a surrogate
// pair. Without MB_ERR_INVALID_CHARS each bad or cut-off byte becomes its own U+FFFD, so
// "a\xFF\xC3z" gives four units and the unfinished "\xE2\x82" gives two. With that flag, invalid,
// overlong and surrogate encodings fail. A flag combination a page does not take fails with
// ERROR_INVALID_FLAGS, and an unknown page number fails with ERROR_INVALID_PARAMETER.
INSTANTIATE_TEST_SUITE_P(
    Table, ToWide,
    testing::Values(
        ToWideRow{"utf8-text", CP_UTF8, 0,
                  "Gr\xC3\xBC\xC3\x9F"
                  "e \xE2\x82\xAC\xF0\x9F\x98\x80",
                  u"Grüße €😀", 0},
        ToWideRow{"utf8-invalid-fails-with-flag", CP_UTF8, MB_ERR_INVALID_CHARS, "a\xFFz", u"",
                  ERROR_NO_UNICODE_TRANSLATION},
        ToWideRow{"utf8-invalid-becomes-fffd", CP_UTF8, 0, "a\xFF\xC3z", u"a\uFFFD\uFFFDz", 0},
        ToWideRow{"utf8-truncated-at-end", CP_UTF8, 0, "a\xE2\x82", u"a\uFFFD\uFFFD", 0},
        ToWideRow{"utf8-overlong-slash", CP_UTF8, MB_ERR_INVALID_CHARS, "\xC0\xAF", u"",
                  ERROR_NO_UNICODE_TRANSLATION},
        ToWideRow{"utf8-encoded-surrogate", CP_UTF8, MB_ERR_INVALID_CHARS, "\xED\xA0\x80", u"",
                  ERROR_NO_UNICODE_TRANSLATION},
        ToWideRow{"utf8-precomposed-flag-refused", CP_UTF8, precomposedAndFail, "a", u"",
                  ERROR_INVALID_FLAGS},
        ToWideRow{"utf7-takes-no-fail-flag", CP_UTF7, MB_ERR_INVALID_CHARS, "a", u"",
                  ERROR_INVALID_FLAGS},
        ToWideRow{"embedded-nul-is-converted", CP_UTF8, 0, "a\0b"s, u"a\0b"s, 0},
        ToWideRow{"cp1251-cyrillic", 1251, precomposedAndFail, "\xCF\xF0\xE8\xE2\xE5\xF2",
                  u"Привет", 0},
        ToWideRow{"cp1251-undefined-byte-fails", 1251, precomposedAndFail, "\xCF\x98", u"",
                  ERROR_NO_UNICODE_TRANSLATION},
        ToWideRow{"cp1251-undefined-byte-without-flag", 1251, MB_PRECOMPOSED, "\xCF\x98",
                  u"П\uFFFD", 0},
        ToWideRow{"cp1252-euro-and-umlaut", 1252, precomposedAndFail, "\x80 \xFC", u"€ ü", 0},
        ToWideRow{"cp1252-precomposed-and-composite", 1252, MB_PRECOMPOSED | MB_COMPOSITE, "a", u"",
                  ERROR_INVALID_FLAGS},
        ToWideRow{"cp1252-unknown-flag", 1252, 0x100, "a", u"", ERROR_INVALID_FLAGS},
        ToWideRow{"unknown-code-page", 12345, 0, "a", u"", ERROR_INVALID_PARAMETER}),
    RowName());

// One WideCharToMultiByte case: defaultChar is the replacement handed to the call, and usedDefault
// is the flag value the call must report; it is checked only for non-Unicode pages.
struct ToBytesRow {
    const char* name;
    UINT codePage;
    DWORD flags;
    std::u16string input;
    const char* defaultChar;
    std::string expected; // empty: the call fails with `error`
    DWORD error;
    BOOL usedDefault;
};

class ToBytes : public testing::TestWithParam<ToBytesRow> {};

TEST_P(ToBytes, ConvertsOrFailsAsTheCodePageSays) {
    const ToBytesRow& row = GetParam();
    const int length = static_cast<int>(row.input.size());
    // UTF-8 and UTF-7 get a null used-default pointer because those pages take no default
    // character; the utf8-default-char-refused row shows that a non-null defaultChar fails with
    // ERROR_INVALID_PARAMETER.
    const bool unicode = row.codePage == CP_UTF8 || row.codePage == CP_UTF7;
    // -1 is neither TRUE nor FALSE, so the later check proves the call wrote the flag.
    BOOL usedDefault = -1;
    BOOL* usedDefaultArgument = unicode ? nullptr : &usedDefault;
    SetLastError(ERROR_SUCCESS);
    const int needed = WideCharToMultiByte(row.codePage, row.flags, row.input.data(), length,
                                           nullptr, 0, row.defaultChar, usedDefaultArgument);
    if (row.expected.empty()) {
        EXPECT_EQ(needed, 0);
        EXPECT_EQ(GetLastError(), row.error);
        return;
    }
    // This is the same pattern as the ToWide test: the first call counts bytes, and the second
    // fills a '#'-filled buffer of exactly that size.
    ASSERT_EQ(needed, static_cast<int>(row.expected.size()));
    std::string out(row.expected.size(), '#');
    ASSERT_EQ(WideCharToMultiByte(row.codePage, row.flags, row.input.data(), length, out.data(),
                                  static_cast<int>(out.size()), row.defaultChar,
                                  usedDefaultArgument),
              needed);
    EXPECT_EQ(out, row.expected);
    if (!unicode) {
        EXPECT_EQ(usedDefault, row.usedDefault);
    }
}

// Worked cases: a character a single-byte page lacks becomes '?', or the given defaultChar such as
// "*", and sets usedDefault, so "aЖb" in 1252 gives "a?b" or "a*b". A surrogate pair counts as one
// character and yields one '?', as does a lone surrogate. In UTF-8 a lone surrogate becomes the
// three replacement bytes unless WC_ERR_INVALID_CHARS makes it fail. GB18030 keeps a language-tag
// character as four bytes, while 1251 replaces both tag characters.
INSTANTIATE_TEST_SUITE_P(
    Table, ToBytes,
    testing::Values(
        ToBytesRow{"utf8-text", CP_UTF8, 0, u"Grüße €😀", nullptr,
                   "Gr\xC3\xBC\xC3\x9F"
                   "e \xE2\x82\xAC\xF0\x9F\x98\x80",
                   0, FALSE},
        ToBytesRow{"utf8-lone-surrogate-becomes-fffd", CP_UTF8, 0, u"a\xD800z", nullptr,
                   "a\xEF\xBF\xBDz", 0, FALSE},
        ToBytesRow{"utf8-lone-surrogate-fails-with-flag", CP_UTF8, WC_ERR_INVALID_CHARS, u"a\xDC00",
                   nullptr, "", ERROR_NO_UNICODE_TRANSLATION, FALSE},
        ToBytesRow{"utf8-composite-flags-refused", CP_UTF8, compositeAndSeparate, u"a", nullptr, "",
                   ERROR_INVALID_FLAGS, FALSE},
        ToBytesRow{"utf8-default-char-refused", CP_UTF8, 0, u"a", "*", "", ERROR_INVALID_PARAMETER,
                   FALSE},
        ToBytesRow{"cp1251-cyrillic", 1251, compositeAndSeparate, u"Привет", nullptr,
                   "\xCF\xF0\xE8\xE2\xE5\xF2", 0, FALSE},
        ToBytesRow{"cp1251-unmappable-umlaut", 1251, compositeAndSeparate, u"Пü", nullptr, "\xCF?",
                   0, TRUE},
        ToBytesRow{"cp1252-euro", 1252, compositeAndSeparate, u"€ ü", nullptr, "\x80 \xFC", 0,
                   FALSE},
        ToBytesRow{"cp1252-unmappable-cyrillic", 1252, compositeAndSeparate, u"aЖb", nullptr, "a?b",
                   0, TRUE},
        ToBytesRow{"cp1252-given-default-char", 1252, 0, u"aЖb", "*", "a*b", 0, TRUE},
        ToBytesRow{"cp1252-pair-is-one-character", 1252, 0, u"😀", nullptr, "?", 0, TRUE},
        ToBytesRow{"cp1252-lone-surrogate-gets-default", 1252, 0, u"\xD800", nullptr, "?", 0, TRUE},
        // U+E0001 and U+E007F, the first and last language-tag characters.
        ToBytesRow{"cp1251-tag-characters-get-default", 1251, 0, u"a\U000E0001b\U000E007F", nullptr,
                   "a?b?", 0, TRUE},
        ToBytesRow{"gb18030-tag-character-kept", 54936, 0, u"a\U000E0001", nullptr,
                   "a\xD3\x36\x95\x39", 0, FALSE},
        ToBytesRow{"cp1252-refuses-invalid-flag", 1252, WC_ERR_INVALID_CHARS, u"a", nullptr, "",
                   ERROR_INVALID_FLAGS, FALSE},
        ToBytesRow{"unknown-code-page", 12345, 0, u"a", nullptr, "", ERROR_INVALID_PARAMETER,
                   FALSE}),
    RowName());

TEST(Conversion, SizesAndTerminators) {
    // -1 converts and counts the terminating NUL.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, nullptr, 0), 3);
    // The buffer is filled first so the written terminator is visible: the result must be a, b and
    // NUL.
    char16_t wide[3] = {u'#', u'#', u'#'};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "ab", -1, wide, 3), 3);
    EXPECT_EQ(std::u16string(wide, 3), u"ab\0"s);
    // In 1252 the single ü plus its NUL gives 2 bytes.
    EXPECT_EQ(WideCharToMultiByte(1252, 0, u"\u00FC", -1, nullptr, 0, nullptr, nullptr), 2);

    // 3 units are needed but only 2 are offered, so the call returns 0 with
    // ERROR_INSUFFICIENT_BUFFER.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abc", 3, wide, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    char narrow[2];
    // ü takes 2 UTF-8 bytes, so a 1-byte buffer is too small as well.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"ü", 1, narrow, 1, nullptr, nullptr), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// Each malformed argument set must fail with 0 and ERROR_INVALID_PARAMETER: a source length of 0
// counts as bad, unlike -1, and so do lengths below -1 and a null target given a non-zero size.
TEST(Conversion, RefusesBadBuffers) {
    char16_t wide[4];
    char text[4] = "abc";
    const struct {
        const char* name;
        const char* source;
        int sourceLength;
        char16_t* target;
        int targetLength;
    } cases[] = {
        {"null-source", nullptr, 3, wide, 4},           {"zero-length", text, 0, wide, 4},
        {"length-below-minus-one", text, -2, wide, 4},  {"negative-target-size", text, 3, wide, -1},
        {"null-target-with-size", text, 3, nullptr, 4},
    };
    for (const auto& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(
            MultiByteToWideChar(CP_UTF8, 0, c.source, c.sourceLength, c.target, c.targetLength), 0)
            << c.name;
        EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << c.name;
    }
    // The target is the source's own memory seen as bytes, so input and output overlap and the
    // call refuses.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, wide, 1, reinterpret_cast<char*>(wide), 4, nullptr,
                                  nullptr),
              0)
        << "source and target must differ";
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

// Pairs a code page with one byte and the UTF-16 unit that byte must decode to.
struct WindowsPageRow {
    const char* name;
    UINT codePage;
    char sampleByte;
    char16_t sampleCharacter;
};

class WindowsCodePage : public testing::TestWithParam<WindowsPageRow> {};

// Every byte the code page defines decodes to one character that encodes back to it; the
// bytes it leaves undefined are invalid input. A letter typical of the page shows that the
// right table is used.
TEST_P(WindowsCodePage, RoundTripsEveryDefinedByte) {
    const WindowsPageRow& row = GetParam();
    ASSERT_EQ(IsValidCodePage(row.codePage), TRUE);
    // Byte 0 is skipped; every other value is tried on its own as a one-byte input.
    for (int value = 1; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        char16_t wide = 0;
        if (MultiByteToWideChar(row.codePage, precomposedAndFail, &byte, 1, &wide, 1) != 1) {
            EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
            // Only the upper half may be undefined: every byte below 0x80 must decode.
            EXPECT_GE(value, 0x80);
            continue;
        }
        char back = 0;
        // The flag starts as TRUE, so FALSE after the call proves no default character was needed.
        BOOL usedDefault = TRUE;
        ASSERT_EQ(WideCharToMultiByte(row.codePage, 0, &wide, 1, &back, 1, nullptr, &usedDefault),
                  1);
        EXPECT_EQ(back, byte) << "byte " << value;
        EXPECT_EQ(usedDefault, FALSE);
    }
    char16_t sample = 0;
    ASSERT_EQ(MultiByteToWideChar(row.codePage, 0, &row.sampleByte, 1, &sample, 1), 1);
    EXPECT_EQ(sample, row.sampleCharacter);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsCodePage,
                         testing::Values(WindowsPageRow{"thai-874", 874, '\xA1', u'\u0E01'},
                                         WindowsPageRow{"central-european-1250", 1250, '\xA3',
                                                        u'\u0141'},
                                         WindowsPageRow{"cyrillic-1251", 1251, '\xC0', u'\u0410'},
                                         WindowsPageRow{"western-1252", 1252, '\x80', u'\u20AC'},
                                         WindowsPageRow{"greek-1253", 1253, '\xC1', u'\u0391'},
                                         WindowsPageRow{"turkish-1254", 1254, '\xD0', u'\u011E'},
                                         WindowsPageRow{"hebrew-1255", 1255, '\xE0', u'\u05D0'},
                                         WindowsPageRow{"arabic-1256", 1256, '\xC7', u'\u0627'},
                                         WindowsPageRow{"baltic-1257", 1257, '\xC0', u'\u0104'}),
                         RowName());

struct CodesetRow {
    const char* name;
    const char* codeset;
    UINT expected;
};

class Codeset : public testing::TestWithParam<CodesetRow> {};

TEST_P(Codeset, GivesTheWindowsCodePage) {
    EXPECT_EQ(CodePageFromCodeset(GetParam().codeset), GetParam().expected);
}

// For UTF-8, letter case and the dash do not matter, and both the C locale's codeset name and an
// unknown name fall back to 65001.
INSTANTIATE_TEST_SUITE_P(Table, Codeset,
                         testing::Values(CodesetRow{"utf8", "UTF-8", 65001},
                                         CodesetRow{"utf8-lower-without-dash", "utf8", 65001},
                                         CodesetRow{"c-locale", "ANSI_X3.4-1968", 65001},
                                         CodesetRow{"cp1251", "CP1251", 1251},
                                         CodesetRow{"iso-8859-5", "ISO-8859-5", 28595},
                                         CodesetRow{"koi8-r", "KOI8-R", 20866},
                                         CodesetRow{"gb18030", "GB18030", 54936},
                                         CodesetRow{"unknown", "NO-SUCH-SET", 65001}),
                         RowName());

// Restores an environment variable when the test ends.
class ScopedVariable {
public:
    // The old value is copied into a std::string because the pointer getenv returns may not stay
    // valid once setenv changes the variable.
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            saved_ = old;
            hadValue_ = true;
        }
        setenv(name, value, 1);
    }
    // The saved value is put back, or the variable is removed when it did not exist before, so
    // later tests see the environment unchanged.
    ~ScopedVariable() {
        if (hadValue_) {
            setenv(name_, saved_.c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // The name is not owned and must outlive the object, as the string literals used here do.
    const char* name_;
    std::string saved_;
    bool hadValue_ = false;
};

// Each block ends its ScopedVariable before the next one starts, so every check sees exactly one
// LC_ALL value and the original is back afterwards.
TEST(EnvironmentCodePage, FollowsTheLocaleTheEnvironmentNames) {
    {
        ScopedVariable all("LC_ALL", "C");
        EXPECT_EQ(CodePageOfEnvironment(), 65001U) << "the C locale counts as UTF-8";
    }
    {
        ScopedVariable all("LC_ALL", "C.UTF-8");
        EXPECT_EQ(CodePageOfEnvironment(), 65001U);
    }
    {
        ScopedVariable all("LC_ALL", "xx_NOT.INSTALLED");
        EXPECT_EQ(CodePageOfEnvironment(), 65001U) << "a missing locale falls back to C";
    }
    // These check that the ANSI, OEM and console output code pages agree.
    EXPECT_EQ(GetACP(), GetConsoleOutputCP());
    EXPECT_EQ(GetOEMCP(), GetACP());
}

} // namespace
