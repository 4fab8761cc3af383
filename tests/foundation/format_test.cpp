/*
 * Checks CUnicodeString::Format, FormatList and FormatBounded against printf-style expectations. A
 * table pairs format strings and CFormatArgument lists with expected text. Other tests cover
 * direct variadic calls, growth of the result buffer, the return value of FormatBounded when
 * output is truncated, and misuse that must raise an internal error attributed to "format".
 * Arguments are built implicitly from strings, integers, characters, pointers and nullptr.
 */
#include "format.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"
#include "owned_exception.h"
#include "row_name.h"
#include "unicodestring.h"

namespace TObj {
namespace {

std::u16string Text(const CUnicodeString& text) {
    // Builds the copy from pointer and length, so the comparison covers exactly the reported
    // length.
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

struct FormatRow {
    const char* name;
    const char16_t* format;
    // Each braced literal converts implicitly to a CFormatArgument.
    std::vector<CFormatArgument> arguments;
    const char16_t* expected;
};

class Conversion : public testing::TestWithParam<FormatRow> {};

TEST_P(Conversion, FormatsAsPrintfDoes) {
    const FormatRow& row = GetParam();
    EXPECT_EQ(Text(CUnicodeString::FormatList(row.format, row.arguments)), row.expected);
}

// Only the low 32 bits reach %X, so 0x123456789ABCDEF0 prints as 9ABCDEF0.
const int64_t WideValue = 0x123456789ABCDEF0;
// As with WideValue, %08X of this pointer keeps only its low 32 bits, giving 00401000.
const void* const Address = reinterpret_cast<const void*>(uintptr_t{0x7F0000401000});

// The rows show that '-' beats '0', so zero padding goes after the sign (-42 in %05d gives
// "-0042"). Precision sets a minimum digit count, and %.0d of 0 prints nothing. %u and %x treat -1
// as 32-bit, %s of null gives "(null)", %c accepts integer code units, and extra arguments are
// ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, Conversion,
    testing::Values(FormatRow{"no-conversion", u"plain text", {}, u"plain text"},
                    FormatRow{"text", u"<%s>", {u"abc"}, u"<abc>"},
                    FormatRow{"text-null", u"%s", {nullptr}, u"(null)"},
                    FormatRow{"text-width-right", u"[%5s]", {u"ab"}, u"[   ab]"},
                    FormatRow{"text-width-left", u"[%-5s]", {u"ab"}, u"[ab   ]"},
                    FormatRow{"text-precision", u"%.2s", {u"abcdef"}, u"ab"},
                    FormatRow{"decimal-negative", u"%d", {-42}, u"-42"},
                    FormatRow{"decimal-minimum", u"%d", {INT32_MIN}, u"-2147483648"},
                    FormatRow{"decimal-i", u"%i", {7}, u"7"},
                    FormatRow{"decimal-long", u"%ld", {-5}, u"-5"},
                    FormatRow{"two-digits", u"%02d", {5}, u"05"},
                    FormatRow{"two-digits-wider-value", u"%02d", {123}, u"123"},
                    FormatRow{"zero-pad-after-sign", u"%05d", {-42}, u"-0042"},
                    FormatRow{"left-wins-over-zero", u"[%-05d]", {42}, u"[42   ]"},
                    FormatRow{"precision-digits", u"%.3d", {7}, u"007"},
                    FormatRow{"precision-zero-of-zero", u"[%.0d]", {0}, u"[]"},
                    FormatRow{"unsigned-of-minus-one", u"%u", {-1}, u"4294967295"},
                    FormatRow{"unsigned-long", u"%lu", {4000000000u}, u"4000000000"},
                    FormatRow{"hex-lower", u"%x", {0xABCDEFu}, u"abcdef"},
                    FormatRow{"hex-upper", u"%X", {0xABCDEFu}, u"ABCDEF"},
                    FormatRow{"hex-eight-upper", u"0x%08X", {0x401000u}, u"0x00401000"},
                    FormatRow{"hex-eight-long", u"%08lx", {0xBEEFu}, u"0000beef"},
                    FormatRow{"hex-of-negative", u"%x", {-1}, u"ffffffff"},
                    FormatRow{"wide-value-low-half", u"%X", {WideValue}, u"9ABCDEF0"},
                    FormatRow{"address-low-half", u"0x%08X", {Address}, u"0x00401000"},
                    FormatRow{"character", u"[%c]", {u'Z'}, u"[Z]"},
                    FormatRow{"character-from-int",
                              u"%c%c",
                              {0x263A, 65},
                              u"\u263A"
                              u"A"},
                    FormatRow{"percent", u"100%%", {}, u"100%"},
                    FormatRow{"mixed", u"%s=%d (%s)", {u"count", 3, u"ok"}, u"count=3 (ok)"},
                    FormatRow{"extra-arguments-ignored", u"%d", {1, 2}, u"1"}),
    RowName());

TEST(Format, TakesStringsNumbersAndCharactersDirectly) {
    const CUnicodeString name(u"Sales");
    const uint32_t code = 0xC0000005;
    // The arguments are passed directly: a CUnicodeString for %s, a uint32_t for %08X, a long for
    // %d and a char16_t for %c.
    EXPECT_EQ(Text(CUnicodeString::Format(u"%s: 0x%08X at %d%c", name, code, 12L, u'!')),
              u"Sales: 0xC0000005 at 12!");
}

// The first attempt has room for 256 characters; longer results need the doubling.
TEST(Format, LongResultsDoubleTheRoom) {
    // With the trailing '|', the results are 256, 257 and 258 characters, which lie on either side
    // of the first attempt's 256. The lengths 600 and 5000 need more than one doubling.
    for (const size_t length : {255u, 256u, 257u, 600u, 5000u}) {
        const std::u16string longText(length, u'q');
        const CUnicodeString result = CUnicodeString::Format(u"%s|", longText.c_str());
        EXPECT_EQ(Text(result), longText + u"|") << length;
        // The string's own invariants must hold after the buffer has grown.
        EXPECT_TRUE(result.CheckInvariants());
    }
}

struct BoundedRow {
    const char* name;
    int32_t limit;
    int32_t result;
    const char16_t* output;
};

class Bounded : public testing::TestWithParam<BoundedRow> {};

TEST_P(Bounded, ReportsTruncationAsNegative) {
    const BoundedRow& row = GetParam();
    // The buffer holds limit characters plus one slot for the terminator. The '#' fill would show
    // in the output if that terminator were not written.
    std::vector<char16_t> output(static_cast<size_t>(row.limit) + 1, u'#');
    const CFormatArgument arguments[] = {1234};
    // The call returns the length written when it fits, and -1 with as much as fits otherwise.
    // "ab1234" is 6 characters, so limit 6 fits exactly, while limit 5 stops at "ab123".
    EXPECT_EQ(FormatBounded(output.data(), row.limit, u"ab%d", arguments), row.result);
    EXPECT_EQ(std::u16string(output.data()), row.output);
}

INSTANTIATE_TEST_SUITE_P(Table, Bounded,
                         testing::Values(BoundedRow{"room-to-spare", 10, 6, u"ab1234"},
                                         BoundedRow{"exact-fit", 6, 6, u"ab1234"},
                                         BoundedRow{"one-short", 5, -1, u"ab123"},
                                         BoundedRow{"no-room", 0, -1, u""}),
                         RowName());

struct MisuseRow {
    const char* name;
    const char16_t* format;
    std::vector<CFormatArgument> arguments;
};

class Misuse : public testing::TestWithParam<MisuseRow> {};

TEST_P(Misuse, IsAnInternalErrorOfTheCaller) {
    const MisuseRow& row = GetParam();
    // CatchInternalError returns the caught error, or null when nothing was raised.
    const std::unique_ptr<CInternalError> error =
        CatchInternalError([&] { (void)CUnicodeString::FormatList(row.format, row.arguments); });
    ASSERT_NE(error, nullptr);
    // Every misuse row must report "format" as the error's file.
    EXPECT_EQ(std::u16string(error->file), u"format");
}

// A lone '%' at the end of the format counts as misuse, just as a missing or mismatched argument
// does.
INSTANTIATE_TEST_SUITE_P(Table, Misuse,
                         testing::Values(MisuseRow{"unsupported-conversion", u"%f", {1}},
                                         MisuseRow{"missing-argument", u"%d and %d", {1}},
                                         MisuseRow{"number-for-text", u"%s", {5}},
                                         MisuseRow{"text-for-number", u"%d", {u"five"}},
                                         MisuseRow{"format-ends-in-conversion", u"50%", {}}),
                         RowName());

} // namespace
} // namespace TObj
