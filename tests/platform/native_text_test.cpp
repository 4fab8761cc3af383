/*
 * Round-trips native byte strings through FromNativeText and ToNativeText. Valid UTF-8 decodes to
 * UTF-16, and each byte that cannot be decoded becomes its own code unit at 0xDC00 plus the byte
 * value, so encoding restores the exact bytes.
 */
#include "native_text.h"

#include <string>

#include <gtest/gtest.h>

#include "row_name.h"

namespace {

struct RoundTripRow {
    const char* name;
    std::string bytes;
    std::u16string text;
};

class NativeText : public testing::TestWithParam<RoundTripRow> {};

TEST_P(NativeText, DecodesAndEncodesBackToTheSameBytes) {
    const RoundTripRow& row = GetParam();
    const std::u16string decoded = FromNativeText(row.bytes.data(), row.bytes.size());
    EXPECT_EQ(decoded, row.text);
    EXPECT_EQ(ToNativeText(decoded.data(), decoded.size()), row.bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NativeText,
    testing::Values(RoundTripRow{"ascii", "report.txt", u"report.txt"},
                    RoundTripRow{"two-byte", "\xC3\xA9t\xC3\xA9", u"\u00E9t\u00E9"},
                    RoundTripRow{"astral", "\xF0\x9F\x93\xA7", u"\U0001F4E7"},
                    RoundTripRow{"latin1-byte", "caf\xE9", u"caf\xDCE9"},
                    RoundTripRow{"truncated-sequence", "\xE2\x82", u"\xDCE2\xDC82"},
                    RoundTripRow{"overlong-slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
                    RoundTripRow{"encoded-surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"}),
    RowName());

// A lone surrogate that decoding never produces is written in UTF-8's three-byte form, and the
// characters around it are kept.
TEST(NativeText, EncodesAForeignLoneSurrogateWithoutLosingTheRest) {
    const char16_t text[] = {u'a', 0xD800, u'b'};
    EXPECT_EQ(ToNativeText(text, 3), "a\xED\xA0\x80"
                                     "b");
}

} // namespace
