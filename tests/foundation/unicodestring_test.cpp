/*
 * Checks CUnicodeString and CAnsiString against exact numbers. The numbers cover the block and
 * capacity chosen for each length, growth on append, copy-on-write sharing, aliasing sources, the
 * contents of new strings, case and white-space handling, ordering, number and boolean texts,
 * code-page conversion, address descriptions and resource loading. Most groups are tables of rows
 * run through TestWithParam and named by RowName(). Calls that must fail an internal check are run
 * through ExpectInternalError, which also checks which source raised it.
 */
#include "unicodestring.h"

#include <clocale>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "errors.h"
#include "owned_exception.h"
#include "platform/codepage.h"
#include "platform/modules.h"
#include "row_name.h"

namespace TObj {
namespace {

// The string is built from a null-terminated copy, so its length comes from the terminator. count
// must not be negative.
CUnicodeString Repeated(char16_t character, int32_t count) {
    return CUnicodeString(std::u16string(static_cast<size_t>(count), character).c_str());
}

// Copies exactly GetLength() characters, so comparisons do not depend on the terminator.
std::u16string Text(const CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// The block the allocator reserves for a fresh UTF-16 buffer of length characters.
int32_t BlockFor(size_t length) {
    if (length == 0) {
        return 2; // the shared empty buffer
    }
    const auto bytes = static_cast<int32_t>(length * 2 + 14);
    return bytes <= 32 ? 32 : bytes <= 64 ? 64 : bytes <= 128 ? 128 : bytes;
}

// Runs a call that must fail an internal check of source.
template <class Call>
void ExpectInternalError(Call call, const std::u16string& source) {
    // A null result means the call returned without raising an internal error.
    const std::unique_ptr<CInternalError> error = CatchInternalError(call);
    ASSERT_NE(error, nullptr);
    // The error's file names the source whose check failed.
    EXPECT_EQ(std::u16string(error->file), source);
}

// ---- Buffer sizes: what the allocator reserves for a fresh string ----

struct SizeRow {
    const char* name;
    int32_t length;
    // Chooses CUnicodeString when true and CAnsiString when false.
    bool wide;
    // The size of the block in bytes.
    int32_t allocationSize;
    // The capacity in characters.
    int32_t capacity;
};

class BufferSize : public testing::TestWithParam<SizeRow> {};

TEST_P(BufferSize, FreshStringTakesItsBlock) {
    const SizeRow& row = GetParam();
    int32_t allocationSize = 0;
    int32_t capacity = 0;
    if (row.wide) {
        const CUnicodeString text = Repeated(u'w', row.length);
        ASSERT_EQ(text.GetLength(), row.length);
        EXPECT_TRUE(text.CheckInvariants());
        allocationSize = text.GetAllocationSize();
        capacity = text.GetCapacity();
    } else {
        const CAnsiString text(std::string(static_cast<size_t>(row.length), 'n').c_str());
        ASSERT_EQ(text.GetLength(), row.length);
        EXPECT_TRUE(text.CheckInvariants());
        allocationSize = text.GetAllocationSize();
        capacity = text.GetCapacity();
    }
    EXPECT_EQ(allocationSize, row.allocationSize);
    EXPECT_EQ(capacity, row.capacity);
}

// Wide capacity is (block - 14) / 2, so 32 gives 9, 64 gives 25 and 128 gives 57. Narrow capacity
// is block - 13, so 32 gives 19. Past the 128 block the capacity is the length itself: 58 wide
// characters give 58 * 2 + 14 = 130.
INSTANTIATE_TEST_SUITE_P(Table, BufferSize,
                         testing::Values(SizeRow{"wide-empty-shared", 0, true, 2, 0},
                                         SizeRow{"wide-1", 1, true, 32, 9},
                                         SizeRow{"wide-9-fills-32", 9, true, 32, 9},
                                         SizeRow{"wide-10-needs-64", 10, true, 64, 25},
                                         SizeRow{"wide-25-fills-64", 25, true, 64, 25},
                                         SizeRow{"wide-26-needs-128", 26, true, 128, 57},
                                         SizeRow{"wide-57-fills-128", 57, true, 128, 57},
                                         SizeRow{"wide-58-exact-130", 58, true, 130, 58},
                                         SizeRow{"wide-100-exact-214", 100, true, 214, 100},
                                         SizeRow{"narrow-empty-shared", 0, false, 1, 0},
                                         SizeRow{"narrow-19-fills-32", 19, false, 32, 19},
                                         SizeRow{"narrow-20-needs-64", 20, false, 64, 51},
                                         SizeRow{"narrow-115-fills-128", 115, false, 128, 115},
                                         SizeRow{"narrow-116-exact-129", 116, false, 129, 116}),
                         RowName());

// ---- Growth: what an append does to the room ----

struct GrowthRow {
    const char* name;
    // The length the string starts with.
    int32_t initialLength;
    // How many single characters are appended to it.
    int32_t appended;
    // The capacity expected after the appends.
    int32_t capacity;
};

class Growth : public testing::TestWithParam<GrowthRow> {};

TEST_P(Growth, AppendingOneCharacterAtATime) {
    const GrowthRow& row = GetParam();
    CUnicodeString text = Repeated(u'g', row.initialLength);
    for (int32_t i = 0; i < row.appended; ++i) {
        text += u'+';
    }
    EXPECT_EQ(text.GetLength(), row.initialLength + row.appended);
    EXPECT_EQ(text.GetCapacity(), row.capacity);
    EXPECT_TRUE(text.CheckInvariants());
}

// Inside the pools, growth moves to the next block. Past them, the capacity gains a fifth of the
// old one: 57 becomes 57 + 11 = 68, 100 becomes 120, and 120 becomes 144. Room left over is used
// first, so 100 + 20 still fits in 120.
INSTANTIATE_TEST_SUITE_P(Table, Growth,
                         testing::Values(GrowthRow{"empty-takes-smallest-block", 0, 1, 9},
                                         GrowthRow{"pooled-moves-to-next-block", 9, 1, 25},
                                         GrowthRow{"pooled-block-up-to-57", 26, 31, 57},
                                         GrowthRow{"leaving-pools-gains-a-fifth", 57, 1, 68},
                                         GrowthRow{"100-grows-to-120", 100, 1, 120},
                                         GrowthRow{"room-used-before-growing", 100, 20, 120},
                                         GrowthRow{"120-full-grows-to-144", 100, 21, 144}),
                         RowName());

// The first append raises the capacity to 120. The next 19 characters fill it up without moving
// the buffer.
TEST(Growth, AppendWithinRoomKeepsTheBuffer) {
    CUnicodeString text = Repeated(u'a', 100);
    text += u'b';
    const char16_t* before = text.GetString();
    for (int i = 0; i < 19; ++i) {
        text += u'c';
    }
    EXPECT_EQ(text.GetString(), before);
}

// An empty string has no room of its own, so GetBuffer(5) takes a fresh block: 5 * 2 + 14 = 24
// fits in 32. The terminator is written before any character is.
TEST(Growth, GetBufferWritesTheTerminatorAndSetLengthEndsTheWrite) {
    CUnicodeString text;
    char16_t* characters = text.GetBuffer(5);
    EXPECT_EQ(characters[5], u'\0');
    std::u16string(u"hello").copy(characters, 5);
    text.SetLength(5);
    EXPECT_EQ(Text(text), u"hello");
    EXPECT_EQ(text.GetAllocationSize(), 32);
    EXPECT_TRUE(text.CheckInvariants());
}

// "abc" sits in a 32-byte block with room for 9, so 10 is out of range, and the failed call leaves
// the string as it was.
TEST(Growth, SetLengthBeyondTheRoomIsAnInternalError) {
    CUnicodeString text(u"abc");
    ExpectInternalError([&] { text.SetLength(10); }, u"unicodestring");
    EXPECT_EQ(Text(text), u"abc");
}

// ---- Sharing and copy on write ----

TEST(Sharing, CopiesShareUntilOneChanges) {
    // A copy shares the buffer until one holder changes. After that both are sole owners.
    CUnicodeString original(u"shared text");
    CUnicodeString copy = original;
    EXPECT_TRUE(copy.SharesBufferWith(original));
    EXPECT_TRUE(original.IsShared());

    copy += u'!';
    EXPECT_EQ(Text(original), u"shared text");
    EXPECT_EQ(Text(copy), u"shared text!");
    EXPECT_FALSE(copy.SharesBufferWith(original));
    EXPECT_FALSE(original.IsShared());
    EXPECT_FALSE(copy.IsShared());
}

// A shared buffer with room to spare is copied, not written: the other holder must not
// see the change.
TEST(Sharing, WriteToSharedBufferWithRoomCopiesIt) {
    CUnicodeString original(u"abc"); // 32-byte block: room for 9
    const CUnicodeString copy = original;
    // Even with room to spare, GetBuffer on a shared buffer must give this string its own copy
    // first.
    original.GetBuffer(3)[0] = u'X';
    EXPECT_EQ(Text(copy), u"abc");
    EXPECT_EQ(Text(original), u"Xbc");
}

// Every way of making an empty string ends on the one shared buffer. Its block is 2 bytes wide and
// 1 byte narrow.
TEST(Sharing, EveryEmptyStringSharesOneBuffer) {
    const CUnicodeString none;
    const std::vector<CUnicodeString> empties = {
        CUnicodeString(u""),
        CUnicodeString(u"abc").Mid(1, 0),
        none + none,
        CUnicodeString(u"x", 0),
        CUnicodeString(static_cast<const char16_t*>(nullptr)),
    };
    for (const CUnicodeString& empty : empties) {
        EXPECT_TRUE(empty.SharesBufferWith(none));
        EXPECT_EQ(empty.GetAllocationSize(), 2);
        EXPECT_TRUE(empty.CheckInvariants());
    }
    EXPECT_TRUE(CAnsiString("").SharesBufferWith(CAnsiString()));
    EXPECT_EQ(CAnsiString().GetAllocationSize(), 1);
}

// Assignment drops text's old buffer. Empty() lets go of other's buffer, so other is no longer
// shared.
TEST(Sharing, AssignmentReleasesAndEmptyReturnsToTheSharedBuffer) {
    CUnicodeString text(u"first");
    const CUnicodeString other(u"second");
    text = other;
    EXPECT_TRUE(text.SharesBufferWith(other));
    text.Empty();
    EXPECT_TRUE(text.SharesBufferWith(CUnicodeString()));
    EXPECT_FALSE(other.IsShared());
}

TEST(Sharing, MovedFromStringIsEmpty) {
    CUnicodeString from(u"moving");
    const CUnicodeString to = std::move(from);
    EXPECT_EQ(Text(to), u"moving");
    EXPECT_TRUE(from.IsEmpty());
    EXPECT_TRUE(from.CheckInvariants());
}

// Four threads each make and drop 200000 copies of one buffer. Once all are gone the count must be
// back to one holder, so IsShared() is false.
TEST(Sharing, CountsStayExactWhenThreadsCopyAndRelease) {
    const CUnicodeString shared = Repeated(u's', 100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&shared] {
            for (int i = 0; i < 100000; ++i) {
                CUnicodeString copy = shared;
                CUnicodeString second = copy;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_FALSE(shared.IsShared());
}

// ---- Text taken from the string itself ----

TEST(Aliasing, AppendingItselfWhileGrowing) {
    CUnicodeString text(u"123456789"); // full 32-byte block: the append must reallocate
    // The source is the string's own buffer, which this append has to reallocate.
    text += text;
    EXPECT_EQ(Text(text), u"123456789123456789");
    // The append reads characters 9 to 17 of the string's own buffer while growing it.
    text.Append(text.GetString() + 9, 9);
    EXPECT_EQ(Text(text), u"123456789123456789123456789");
    EXPECT_TRUE(text.CheckInvariants());
}

TEST(Aliasing, AssigningPartOfItself) {
    CUnicodeString text(u"abcdefgh");
    // The source starts two characters into the buffer being replaced.
    text.Assign(text.GetString() + 2, 4);
    EXPECT_EQ(Text(text), u"cdef");
    EXPECT_TRUE(text.CheckInvariants());
}

// ---- New strings ----

TEST(Concatenation, EveryFormGivesAnExactBuffer) {
    // Each result gets the block for exactly its length. For example, thirty + thirty is 60
    // characters, so 134 bytes, and thirty + u'z' is 31 characters, so 76 bytes rounded up to 128.
    const CUnicodeString thirty = Repeated(u'a', 30);
    const std::u16string thirtyText(30, u'a');
    struct Case {
        CUnicodeString result;
        std::u16string expected;
    };
    const Case cases[] = {
        {thirty + thirty, thirtyText + thirtyText},
        {thirty + u"bc", thirtyText + u"bc"},
        {u"bc" + thirty, u"bc" + thirtyText},
        {thirty + u'z', thirtyText + u"z"},
        {CUnicodeString() + u"", u""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Text(c.result), c.expected);
        EXPECT_EQ(c.result.GetAllocationSize(), BlockFor(c.expected.size()));
        EXPECT_TRUE(c.result.CheckInvariants());
    }
}

// The expected values are plain char strings, compared through CAnsiString's operator==.
TEST(Concatenation, NarrowForms) {
    const CAnsiString left("left");
    EXPECT_EQ(left + CAnsiString("+right"), "left+right");
    EXPECT_EQ(left + "!", "left!");
    EXPECT_EQ("<" + left, "<left");
}

struct MidRow {
    const char* name;
    int32_t start;
    int32_t count; // -1: to the end
    const char16_t* expected;
};

class Mid : public testing::TestWithParam<MidRow> {};

// A negative count in the row selects the one-argument Mid, which copies up to the end.
TEST_P(Mid, CopiesTheRange) {
    const MidRow& row = GetParam();
    const CUnicodeString text(u"0123456789");
    const CUnicodeString part =
        row.count < 0 ? text.Mid(row.start) : text.Mid(row.start, row.count);
    EXPECT_EQ(Text(part), row.expected);
    EXPECT_TRUE(part.CheckInvariants());
}

INSTANTIATE_TEST_SUITE_P(Table, Mid,
                         testing::Values(MidRow{"middle", 3, 4, u"3456"},
                                         MidRow{"whole", 0, 10, u"0123456789"},
                                         MidRow{"tail", 7, -1, u"789"},
                                         MidRow{"count-zero", 5, 0, u""},
                                         MidRow{"start-at-end", 10, -1, u""}),
                         RowName());

// 2 + 3 runs past the length 4, and a negative start is out of range too.
TEST(Mid, RangeOutsideTheStringIsAnInternalError) {
    const CUnicodeString text(u"0123");
    ExpectInternalError([&] { (void)text.Mid(2, 3); }, u"unicodestring");
    ExpectInternalError([&] { (void)text.Mid(-1); }, u"unicodestring");
}

// At most the limit is read, and reading stops earlier at a NUL. So buffer + 4 needs no terminator
// within its 4 characters.
TEST(FixedBuffer, StopsAtTheFirstNulOrTheLimit) {
    const char16_t buffer[8] = {u'a', u'b', u'c', 0, u'x', u'y', u'z', u'w'};
    EXPECT_EQ(Text(CUnicodeString::FromFixedBuffer(buffer, 8)), u"abc");
    EXPECT_EQ(Text(CUnicodeString::FromFixedBuffer(buffer + 4, 4)), u"xyzw");
    EXPECT_EQ(Text(CUnicodeString::FromFixedBuffer(buffer, 2)), u"ab");
}

// ---- Case and white space ----

TEST(MakeLower, LowersAPrivateCopyOnly) {
    // MakeLower on a shared buffer first makes a private copy, so copy keeps the mixed case.
    CUnicodeString text(u"MiXeD 123 ABC");
    const CUnicodeString copy = text;
    text.MakeLower();
    EXPECT_EQ(Text(text), u"mixed 123 abc");
    EXPECT_EQ(Text(copy), u"MiXeD 123 ABC");
}

// Lower-casing follows the runtime's locale: beyond ASCII only where the locale says so.
TEST(MakeLower, FollowsTheLocale) {
    // The locale name is copied because the pointer setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string previous = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) {
        GTEST_SKIP() << "no C.UTF-8 locale";
    }
    CUnicodeString text(u"\u00C4\u0416\u0391X");
    text.MakeLower();
    EXPECT_EQ(Text(text), u"\u00E4\u0436\u03B1x");
    // The free CompareNoCase follows the same locale as MakeLower.
    EXPECT_EQ(CompareNoCase(u"\u00C4\u0416", u"\u00E4\u0436"), 0);
    std::setlocale(LC_CTYPE, previous.c_str());
}

struct TrimRow {
    const char* name;
    const char16_t* text;
    const char16_t* trimmedRight;
    const char16_t* trimmed;
};

class Trimming : public testing::TestWithParam<TrimRow> {};

TEST_P(Trimming, RemovesTheWhiteSpaceClass) {
    const TrimRow& row = GetParam();
    CUnicodeString right(row.text);
    // copy shares the buffer, so the trim must not reach it.
    const CUnicodeString copy = right;
    right.TrimRight();
    EXPECT_EQ(Text(right), row.trimmedRight);
    CUnicodeString both(row.text);
    both.Trim();
    EXPECT_EQ(Text(both), row.trimmed);
    EXPECT_EQ(Text(copy), row.text);
    EXPECT_TRUE(right.CheckInvariants());
    EXPECT_TRUE(both.CheckInvariants());
}

// The white-space class covers tab through CR, space, U+0085, U+00A0, U+2000 to U+200A, U+2028,
// U+202F and U+3000. U+200B is not in it. Inner spaces are never removed.
INSTANTIATE_TEST_SUITE_P(
    Table, Trimming,
    testing::Values(
        TrimRow{"none", u"word", u"word", u"word"},
        TrimRow{"ascii-controls", u"\t\n\v\f\r x \r\n", u"\t\n\v\f\r x", u"x"},
        TrimRow{"unicode-spaces", u"\u00A0\u3000x\u2028\u202F\u0085", u"\u00A0\u3000x", u"x"},
        TrimRow{"zero-width-space-stays", u"\u200Bx\u200B", u"\u200Bx\u200B", u"\u200Bx\u200B"},
        TrimRow{"inner-space-stays", u" a b ", u" a b", u"a b"},
        TrimRow{"only-white", u" \u2000\u200A ", u"", u""}),
    RowName());

// Positions 1 to 3 hold space, tab and U+3000, which gives 3. Position 0 is a letter. Position 5
// equals the length and is allowed, giving 0.
TEST(WhiteSpace, CountsTheRunFromAPosition) {
    const CUnicodeString text(u"a \t\u3000b");
    EXPECT_EQ(text.CountWhiteSpace(1), 3);
    EXPECT_EQ(text.CountWhiteSpace(0), 0);
    EXPECT_EQ(text.CountWhiteSpace(5), 0);
}

// ---- Comparison ----

struct CompareRow {
    const char* name;
    const char16_t* left;
    const char16_t* right;
    int ordinal; // sign only
    int noCase;  // sign only
};

class Comparison : public testing::TestWithParam<CompareRow> {};

// Reduces any result to -1, 0 or 1, because the rows fix only the sign.
int Sign(int value) {
    return (value > 0) - (value < 0);
}

TEST_P(Comparison, OrdinalAndCaseInsensitive) {
    const CompareRow& row = GetParam();
    const CUnicodeString left(row.left);
    EXPECT_EQ(Sign(left.Compare(row.right)), row.ordinal);
    EXPECT_EQ(Sign(left.CompareNoCase(row.right)), row.noCase);
    // Swapping the operands must flip the sign.
    EXPECT_EQ(Sign(CompareNoCase(row.right, row.left)), -row.noCase);
}

// The ordinal order compares code units as unsigned numbers. So "B" (0x42) sorts before "a"
// (0x61), while ignoring case puts it after. U+FFFF sorts after every ASCII letter.
INSTANTIATE_TEST_SUITE_P(Table, Comparison,
                         testing::Values(CompareRow{"equal", u"abc", u"abc", 0, 0},
                                         CompareRow{"case-only", u"ABC", u"abc", -1, 0},
                                         CompareRow{"upper-before-lower", u"B", u"a", -1, 1},
                                         CompareRow{"prefix", u"ab", u"abc", -1, -1},
                                         CompareRow{"empty", u"", u"a", -1, -1},
                                         CompareRow{"high-units-unsigned", u"\uFFFF", u"a", 1, 1}),
                         RowName());

// The operators use the ordinal order, so "X" < "x".
TEST(Comparison, OperatorsAreOrdinal) {
    EXPECT_EQ(CUnicodeString(u"x"), CUnicodeString(u"x"));
    EXPECT_NE(CUnicodeString(u"x"), CUnicodeString(u"X"));
    EXPECT_LT(CUnicodeString(u"X"), CUnicodeString(u"x"));
    EXPECT_TRUE(CUnicodeString(u"abc") == u"abc");
}

// ---- Number and boolean texts ----

struct IntegerTextRow {
    const char* name;
    int32_t value;
    int32_t radix;
    const char16_t* expected;
};

class IntegerText : public testing::TestWithParam<IntegerTextRow> {};

TEST_P(IntegerText, InRadix) {
    const IntegerTextRow& row = GetParam();
    EXPECT_EQ(Text(CUnicodeString::FromInteger(row.value, row.radix)), row.expected);
}

// Digits past 9 are lower-case letters. Outside radix 10 a negative value is printed as its 32-bit
// unsigned pattern, so -1 in hex becomes ffffffff.
INSTANTIATE_TEST_SUITE_P(Table, IntegerText,
                         testing::Values(IntegerTextRow{"zero", 0, 10, u"0"},
                                         IntegerTextRow{"negative-decimal", -123, 10, u"-123"},
                                         IntegerTextRow{"minimum", INT32_MIN, 10, u"-2147483648"},
                                         IntegerTextRow{"maximum", INT32_MAX, 10, u"2147483647"},
                                         IntegerTextRow{"hex-lower-case", 0xBEEF, 16, u"beef"},
                                         IntegerTextRow{"negative-hex-unsigned", -1, 16,
                                                        u"ffffffff"},
                                         IntegerTextRow{"binary", 5, 2, u"101"},
                                         IntegerTextRow{"binary-negative-32-bits", INT32_MIN, 2,
                                                        u"10000000000000000000000000000000"},
                                         IntegerTextRow{"radix-36", 35, 36, u"z"}),
                         RowName());

TEST(IntegerText, HexBooleanAndUnsignedNarrow) {
    EXPECT_EQ(Text(CUnicodeString::FromHex(0xDEADBEEF)), u"deadbeef");
    EXPECT_EQ(Text(CUnicodeString::FromHex(0)), u"0");
    EXPECT_EQ(Text(CUnicodeString::FromBool(true)), u"true");
    EXPECT_EQ(Text(CUnicodeString::FromBool(false)), u"false");
    EXPECT_EQ(CAnsiString::FromUnsigned(0), "0");
    EXPECT_EQ(CAnsiString::FromUnsigned(4294967295u), "4294967295");
}

// The radix must lie in 2 to 36, and both bounds are checked.
TEST(IntegerText, RadixOutsideTwoToThirtySixIsAnInternalError) {
    ExpectInternalError([] { (void)CUnicodeString::FromInteger(5, 37); }, u"unicodestring");
    ExpectInternalError([] { (void)CUnicodeString::FromInteger(5, 1); }, u"unicodestring");
}

struct ParseIntegerRow {
    const char* name;
    const char16_t* text;
    bool accepted;
    int32_t value;
};

class ParseInteger : public testing::TestWithParam<ParseIntegerRow> {};

// value starts at 777, which shows that a rejected text leaves the output untouched.
TEST_P(ParseInteger, WholeRunOrNothing) {
    const ParseIntegerRow& row = GetParam();
    const std::u16string text(row.text);
    int32_t value = 777;
    EXPECT_EQ(CUnicodeString::ParseInteger(text.data(), static_cast<int32_t>(text.size()), value),
              row.accepted);
    EXPECT_EQ(value, row.accepted ? row.value : 777);
}

// White space around the number and one sign are allowed, and the rest must be ASCII digits. The
// range is exact: "-2147483648" is accepted, while "2147483648", one past INT32_MAX, is rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseInteger,
    testing::Values(
        ParseIntegerRow{"plain", u"42", true, 42}, ParseIntegerRow{"leading-zeros", u"01", true, 1},
        ParseIntegerRow{"white-space-around", u" \t\u300042\u2028 ", true, 42},
        ParseIntegerRow{"signed", u"-17", true, -17}, ParseIntegerRow{"plus", u"+5", true, 5},
        ParseIntegerRow{"minimum", u"-2147483648", true, INT32_MIN},
        ParseIntegerRow{"maximum", u"2147483647", true, INT32_MAX},
        ParseIntegerRow{"overflow-by-one", u"2147483648", false, 0},
        ParseIntegerRow{"long-overflow", u"99999999999999999999", false, 0},
        ParseIntegerRow{"empty", u"", false, 0}, ParseIntegerRow{"white-only", u"  ", false, 0},
        ParseIntegerRow{"sign-only", u"-", false, 0},
        ParseIntegerRow{"inner-space", u"4 2", false, 0},
        ParseIntegerRow{"trailing-letter", u"12a", false, 0},
        ParseIntegerRow{"arabic-indic-digit", u"\u0663", false, 0}),
    RowName());

struct ParseBoolRow {
    const char* name;
    const char16_t* text;
    bool accepted;
    bool value;
};

class ParseBool : public testing::TestWithParam<ParseBoolRow> {};

// Running once with the output preset to false and once to true shows that a rejected word changes
// neither.
TEST_P(ParseBool, AcceptsTheWordsInAnyCase) {
    const ParseBoolRow& row = GetParam();
    for (const bool before : {false, true}) {
        bool value = before;
        EXPECT_EQ(CUnicodeString::ParseBool(row.text, value), row.accepted);
        EXPECT_EQ(value, row.accepted ? row.value : before);
    }
}

// yes, on, true and 1 mean true, and no, off, false and 0 mean false, in any case and with white
// space around. Anything else is rejected, even a near miss like "yess".
INSTANTIATE_TEST_SUITE_P(Table, ParseBool,
                         testing::Values(ParseBoolRow{"yes-padded", u" Yes ", true, true},
                                         ParseBoolRow{"on-upper", u"ON", true, true},
                                         ParseBoolRow{"true", u"True", true, true},
                                         ParseBoolRow{"one", u"1", true, true},
                                         ParseBoolRow{"false", u"FALSE", true, false},
                                         ParseBoolRow{"off", u"\toff\u3000", true, false},
                                         ParseBoolRow{"no", u"no", true, false},
                                         ParseBoolRow{"zero", u"0", true, false},
                                         ParseBoolRow{"two", u"2", false, false},
                                         ParseBoolRow{"empty", u"", false, false},
                                         ParseBoolRow{"longer-word", u"yess", false, false},
                                         ParseBoolRow{"split-word", u"o n", false, false}),
                         RowName());

// ---- Code-page conversions ----

struct ToWideRow {
    const char* name;
    std::string bytes;
    uint32_t codePage;
    std::u16string expected;
};

class ToWide : public testing::TestWithParam<ToWideRow> {};

TEST_P(ToWide, ConvertsOrGivesEmpty) {
    const ToWideRow& row = GetParam();
    // The explicit length keeps the embedded NUL in the bytes. The last row shows that the
    // conversion still stops there.
    const CAnsiString bytes(row.bytes.data(), static_cast<int32_t>(row.bytes.size()));
    const CUnicodeString text = CUnicodeString::FromAnsi(bytes, row.codePage);
    EXPECT_EQ(Text(text), row.expected);
    EXPECT_TRUE(text.CheckInvariants());
}

// Invalid input in a code page that takes the strict flags gives an empty result, never a partial
// one. An unknown code page also gives empty.
INSTANTIATE_TEST_SUITE_P(
    Table, ToWide,
    testing::Values(ToWideRow{"utf8", "h\xC3\xA9llo", 65001, u"h\u00E9llo"},
                    ToWideRow{"latin1", "caf\xE9", 28591, u"caf\u00E9"},
                    ToWideRow{"windows-1252-euro", "\x80", 1252, u"\u20AC"},
                    ToWideRow{"shift-jis", "\x82\xA0", 932, u"\u3042"},
                    ToWideRow{"invalid-byte-with-flags-gives-empty", "ab\x81", 1252, u""},
                    ToWideRow{"invalid-shift-jis-gives-empty", "a\x82", 932, u""},
                    // These code pages refuse flags; with none, bad UTF-8 becomes U+FFFD.
                    ToWideRow{"utf8-takes-no-flags",
                              "a\xFF"
                              "b",
                              65001, u"a\uFFFDb"},
                    ToWideRow{"gb18030-takes-no-flags", "abc", 54936, u"abc"},
                    ToWideRow{"utf7-takes-no-flags", "abc", 65000, u"abc"},
                    ToWideRow{"unknown-code-page", "abc", 12345, u""},
                    ToWideRow{"empty", "", 65001, u""},
                    ToWideRow{"stops-at-embedded-nul", std::string("ab\0cd", 5), 65001, u"ab"}),
    RowName());

struct ToNarrowRow {
    const char* name;
    std::u16string text;
    uint32_t codePage;
    std::string expected;
};

class ToNarrow : public testing::TestWithParam<ToNarrowRow> {};

TEST_P(ToNarrow, ConvertsOrGivesEmpty) {
    const ToNarrowRow& row = GetParam();
    const CAnsiString bytes = CAnsiString::FromUnicode(row.text.c_str(), row.codePage);
    EXPECT_EQ(std::string(bytes.GetString(), static_cast<size_t>(bytes.GetLength())), row.expected);
    EXPECT_TRUE(bytes.CheckInvariants());
}

// A character the code page cannot hold becomes '?'. An unknown code page gives an empty result.
INSTANTIATE_TEST_SUITE_P(Table, ToNarrow,
                         testing::Values(ToNarrowRow{"utf8", u"h\u00E9llo", 65001, "h\xC3\xA9llo"},
                                         ToNarrowRow{"latin1", u"caf\u00E9", 28591, "caf\xE9"},
                                         ToNarrowRow{"windows-1252-euro", u"\u20AC", 1252, "\x80"},
                                         ToNarrowRow{"unmappable-becomes-question-mark", u"a\u3042",
                                                     1252, "a?"},
                                         ToNarrowRow{"utf7-takes-no-flags", u"abc", 65000, "abc"},
                                         ToNarrowRow{"unknown-code-page", u"abc", 12345, ""},
                                         ToNarrowRow{"empty", u"", 65001, ""}),
                         RowName());

// Code page 0 must match GetACP() and 1 must match GetOEMCP(), whatever the bytes convert to.
// FromUnicode without a code page uses the ANSI one.
TEST(Conversion, CodePageZeroIsTheAnsiCodePageAndOneTheOem) {
    const char* bytes = "d\xC3\xA9j\xC3\xA0 \xE9";
    EXPECT_EQ(CUnicodeString::FromAnsi(bytes, 0), CUnicodeString::FromAnsi(bytes, GetACP()));
    EXPECT_EQ(CUnicodeString::FromAnsi(bytes, 1), CUnicodeString::FromAnsi(bytes, GetOEMCP()));
    const CUnicodeString text(u"d\u00E9j\u00E0 \u20AC");
    EXPECT_EQ(CAnsiString::FromUnicode(text), CAnsiString::FromUnicode(text, GetACP()));
    EXPECT_EQ(CAnsiString::FromUnicode(text, 1), CAnsiString::FromUnicode(text, GetOEMCP()));
}

// ---- Address descriptions ----

std::u16string LowHex(const void* address) {
    // The address as 0x and eight upper-case hex digits: the form DescribeAddress is expected to
    // give.
    return Text(CUnicodeString::Format(u"0x%08X", address));
}

// Neither 0x10 nor a heap block lies in a module, so only the hex text is expected.
TEST(DescribeAddress, AddressOutsideModulesIsItsLowHalfOnly) {
    EXPECT_EQ(Text(CUnicodeString::DescribeAddress(reinterpret_cast<const void*>(0x10))),
              u"0x00000010");
    const std::vector<int> heapBlock(4);
    EXPECT_EQ(Text(CUnicodeString::DescribeAddress(heapBlock.data())), LowHex(heapBlock.data()));
}

// A function of the test program lies in its module, so the description adds that module's path in
// parentheses.
TEST(DescribeAddress, AddressInAModuleNamesItsFile) {
    char16_t path[MAX_PATH + 1] = {};
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH + 1), 0u);
    const void* code = reinterpret_cast<const void*>(&LowHex);
    EXPECT_EQ(Text(CUnicodeString::DescribeAddress(code)), LowHex(code) + u" (" + path + u")");
}

// ---- String resources (tests/foundation/string_test.resources) ----

std::u16string Digits(size_t length) {
    // Cycles through "0123456789", so length 12 gives "012345678901".
    std::u16string text;
    for (size_t i = 0; i < length; ++i) {
        text += static_cast<char16_t>(u'0' + i % 10);
    }
    return text;
}

struct LoadRow {
    const char* name;
    uint32_t id;
    bool found;
    std::u16string expected;
    int32_t lastLimit; // the room of the last attempt: shows how often it doubled
};

class LoadString : public testing::TestWithParam<LoadRow> {};

// The old text "previous" is replaced even when nothing is found, which leaves the string empty.
TEST_P(LoadString, DoublesTheRoomUntilTheTextFits) {
    const LoadRow& row = GetParam();
    CUnicodeString text(u"previous");
    EXPECT_EQ(text.LoadString(GetModuleHandleW(nullptr), row.id), row.found);
    EXPECT_EQ(Text(text), row.expected);
    EXPECT_EQ(text.GetCapacity(), row.lastLimit);
    EXPECT_TRUE(text.CheckInvariants());
}

// The first attempt has room 127, and each retry doubles it: 254, 508, 1016. A retry happens while
// the text reaches room - 1. So 125 fits at once, 126 and 200 need 254, 253 needs 508, and 600
// needs 1016.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadString,
    testing::Values(LoadRow{"short", 1, true, u"Short text", 127},
                    LoadRow{"empty-counts-as-absent", 2, false, u"", 127},
                    LoadRow{"absent", 99, false, u"", 127},
                    LoadRow{"125-fits-the-first-room", 3, true, Digits(125), 127},
                    LoadRow{"126-may-be-cut-so-second-attempt", 4, true, Digits(126), 254},
                    LoadRow{"200-second-attempt", 5, true, Digits(200), 254},
                    LoadRow{"253-third-attempt", 6, true, Digits(253), 508},
                    LoadRow{"600-fourth-attempt", 7, true, Digits(600), 1016}),
    RowName());

// A null module is not taken to mean the program. It fails an internal check instead.
TEST(LoadString, NullModuleIsAnInternalError) {
    CUnicodeString text;
    ExpectInternalError([&] { (void)text.LoadString(nullptr, 1); }, u"unicodestring");
}

} // namespace
} // namespace TObj
