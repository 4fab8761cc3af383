/*
 * Checks the text form of a registry hive in both directions. Each RegistryTextValue row is
 * written with WriteRegistryText under the hive header and compared with the exact expected file
 * text. It is then parsed back with ReadRegistryText and compared field by field.
 * RegistryTextMalformed feeds broken texts to the reader and expects a failure that reports the
 * line and part of the reason in RegistryTextError. A last test shows the reader accepting
 * hand-edited input. The PrintTo overloads let a failing row print as its name rather than as raw
 * bytes.
 */
#include "registry_text.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "registry_test_support.h"
#include "row_name.h"

namespace {

// One round-trip case: the value to store, and the single line the writer must produce for it
// between the key header and the final newline.
struct ValueRow {
    const char* name;
    RegistryValue value;
    std::string line; // how the value stands in the file
};

// Rows print as their name, so a failure names its case rather than raw bytes.
void PrintTo(const ValueRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryTextValue : public testing::TestWithParam<ValueRow> {};

// Each value is written, read back byte for byte, and stands in the file in the form the
// format documents: readable where that carries the bytes exactly, hex otherwise.
TEST_P(RegistryTextValue, IsWrittenReadablyAndReadBackExactly) {
    const ValueRow& row = GetParam();
    // A single section at path Key holding only the row's value, so the whole expected file can be
    // spelled out on the next line.
    const std::string text = WriteRegistryText(hiveFileHeader, {{u"Key", 0, {row.value}}});
    // The expected layout is the header line, a blank line, the bracketed key, then the value
    // line, each ended by a bare "\n".
    EXPECT_EQ(text, "postlane-hive 1\n\n[Key]\n" + row.line + "\n");

    std::vector<RegistrySection> sections;
    RegistryTextError error;
    // ASSERT stops the test on a failed parse, so the indexing below never runs on an empty
    // result; the parser's reason is printed with the failure.
    ASSERT_TRUE(ReadRegistryText(text, hiveFileHeader, sections, error)) << error.reason;
    ASSERT_EQ(sections.size(), 1u);
    ASSERT_EQ(sections[0].values.size(), 1u);
    const RegistryValue& read = sections[0].values[0];
    EXPECT_EQ(read.name, row.value.name);
    EXPECT_EQ(read.type, row.value.type);
    EXPECT_EQ(read.data, row.value.data);
}

// The writer uses a readable form only when it carries the bytes exactly. With sz, "ab" without a
// terminator falls back to hex(1):61,00,62,00. Three bytes are not whole UTF-16 units, so they
// also fall back to hex. Inner NULs before the final one are written as \0. A multi_sz needs a
// closing empty string, so "a\0" alone becomes hex(7). A dword's little-endian bytes
// {0x2A,0,0,0x80} read as 0x8000002a, while three bytes fall back to hex(4). An unknown type
// prints its number in hex(...).
INSTANTIATE_TEST_SUITE_P(
    Table, RegistryTextValue,
    testing::Values(
        ValueRow{
            "sz", {u"Name", REG_SZ, Utf16Bytes(std::u16string(u"on\0", 3))}, "\"Name\"=sz:\"on\""},
        ValueRow{
            "sz-without-terminator", {u"N", REG_SZ, Utf16Bytes(u"ab")}, "\"N\"=hex(1):61,00,62,00"},
        ValueRow{"sz-odd-size", {u"N", REG_SZ, {0x61, 0x00, 0x00}}, "\"N\"=hex(1):61,00,00"},
        ValueRow{"sz-no-bytes", {u"N", REG_SZ, {}}, "\"N\"=hex(1):"},
        ValueRow{"sz-embedded-nul",
                 {u"N", REG_SZ, Utf16Bytes(std::u16string(u"a\0b\0", 4))},
                 "\"N\"=sz:\"a\\0b\""},
        ValueRow{"sz-escapes",
                 {u"N", REG_SZ, Utf16Bytes(std::u16string(u"C:\\x \"q\"\t\r\n\x01\x7F\0", 14))},
                 "\"N\"=sz:\"C:\\\\x \\\"q\\\"\\t\\r\\n\\u0001\\u007F\""},
        ValueRow{"sz-non-ascii",
                 {u"N", REG_SZ, Utf16Bytes(std::u16string(u"\u00E9\u0416\U0001F4E7\0", 5))},
                 "\"N\"=sz:\"\xC3\xA9\xD0\x96\xF0\x9F\x93\xA7\""},
        ValueRow{"sz-lone-surrogates",
                 {u"N", REG_SZ, Utf16Bytes(std::u16string(u"\xD800x\xDC80\0", 4))},
                 "\"N\"=sz:\"\\uD800x\\uDC80\""},
        ValueRow{"expand-sz",
                 {u"P", REG_EXPAND_SZ, Utf16Bytes(std::u16string(u"%HOME%\0", 7))},
                 "\"P\"=expand_sz:\"%HOME%\""},
        ValueRow{"multi-sz",
                 {u"M", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0b,c\0\0", 7))},
                 "\"M\"=multi_sz:\"a\",\"b,c\""},
        ValueRow{"multi-sz-empty-list",
                 {u"M", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"\0", 1))},
                 "\"M\"=multi_sz:"},
        ValueRow{"multi-sz-one-empty-string",
                 {u"M", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"\0\0", 2))},
                 "\"M\"=multi_sz:\"\""},
        ValueRow{"multi-sz-without-final-nul",
                 {u"M", REG_MULTI_SZ, Utf16Bytes(std::u16string(u"a\0", 2))},
                 "\"M\"=hex(7):61,00,00,00"},
        ValueRow{"dword", {u"D", REG_DWORD, {0x2A, 0, 0, 0x80}}, "\"D\"=dword:0x8000002a"},
        ValueRow{"dword-short", {u"D", REG_DWORD, {1, 2, 3}}, "\"D\"=hex(4):01,02,03"},
        ValueRow{"qword",
                 {u"Q", REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0xFF}},
                 "\"Q\"=qword:0xff07060504030201"},
        ValueRow{"binary", {u"B", REG_BINARY, {0x00, 0xAB}}, "\"B\"=hex:00,ab"},
        ValueRow{"binary-empty", {u"B", REG_BINARY, {}}, "\"B\"=hex:"},
        ValueRow{"other-type", {u"T", 0x12345678, {9}}, "\"T\"=hex(12345678):09"},
        ValueRow{"default-name", {u"", REG_NONE, {}}, "@=hex(0):"},
        ValueRow{"name-with-escapes", {u"a\"\\=@", REG_BINARY, {}}, "\"a\\\"\\\\=@\"=hex:"}),
    RowName());

// One refused text: the full input, the line the error must report, and a fragment the reason must
// contain.
struct MalformedRow {
    const char* name;
    std::string text;
    size_t line;
    std::string reason; // a part of the reason
};

void PrintTo(const MalformedRow& row, std::ostream* out) {
    *out << row.name;
}

class RegistryTextMalformed : public testing::TestWithParam<MalformedRow> {};

TEST_P(RegistryTextMalformed, IsRefusedWithTheLineAndTheReason) {
    const MalformedRow& row = GetParam();
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    // The reader must return false, and the reported line must match exactly; only a substring of
    // the reason is required.
    EXPECT_FALSE(ReadRegistryText(row.text, hiveFileHeader, sections, error));
    EXPECT_EQ(error.line, row.line);
    EXPECT_NE(error.reason.find(row.reason), std::string::npos) << error.reason;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegistryTextMalformed,
    testing::Values(
        MalformedRow{"empty-file", "", 1, "empty"},
        MalformedRow{"export-header-in-hive", "postlane-export 1\n", 1, "first line"},
        MalformedRow{"value-before-key", "postlane-hive 1\n\"a\"=hex:\n", 2, "follow a key"},
        MalformedRow{"key-without-bracket", "postlane-hive 1\n[abc\n", 2, "end with ']'"},
        MalformedRow{"unclosed-quote", "postlane-hive 1\n[k]\n\"a=hex:\n", 3, "closing quote"},
        MalformedRow{"unknown-escape", "postlane-hive 1\n[k]\n\"a\\q\"=hex:\n", 3, "escape"},
        MalformedRow{"short-unicode-escape", "postlane-hive 1\n[k]\n@=sz:\"\\u12\"\n", 3, "\\u"},
        MalformedRow{"missing-equals", "postlane-hive 1\n[k]\n\"a\" hex:\n", 3, "'='"},
        MalformedRow{"unknown-type", "postlane-hive 1\n[k]\n@=text:\"x\"\n", 3, "unknown"},
        MalformedRow{"dword-too-big", "postlane-hive 1\n[k]\n@=dword:0x100000000\n", 3, "number"},
        MalformedRow{"decimal-dword-too-big", "postlane-hive 1\n[k]\n@=dword:4294967296\n", 3,
                     "number"},
        MalformedRow{"odd-hex-digits", "postlane-hive 1\n[k]\n@=hex:0,1\n", 3, "two hexadecimal"},
        MalformedRow{"trailing-comma", "postlane-hive 1\n[k]\n@=hex:01,\n", 3, "two hexadecimal"},
        MalformedRow{"text-after-value", "postlane-hive 1\n[k]\n@=sz:\"x\" y\n", 3, "unexpected"},
        MalformedRow{"value-twice", "postlane-hive 1\n[k]\n\"A\"=hex:\n\"a\"=hex:\n", 4, "twice"},
        MalformedRow{"invalid-utf8", "postlane-hive 1\n[caf\xE9]\n", 2, "UTF-8"}),
    RowName());

// People edit hives by hand: blanks, CR LF line ends, comments, a byte-order mark and
// decimal numbers are accepted.
TEST(RegistryText, AcceptsTheLibertiesOfHandEditing) {
    // A UTF-8 byte-order mark precedes the header, and every line ends in CR LF.
    const std::string text = "\xEF\xBB\xBFpostlane-hive 1\r\n"
                             "# settings\r\n"
                             "  [Software\\X]  \r\n"
                             "  \"Count\"  =  dword: 42 \r\n"
                             "@ = multi_sz: \"a\" , \"b\"\r\n"
                             "\"Bytes\" = hex: 01, 02\r\n";
    std::vector<RegistrySection> sections;
    RegistryTextError error;
    ASSERT_TRUE(ReadRegistryText(text, hiveFileHeader, sections, error)) << error.reason;
    ASSERT_EQ(sections.size(), 1u);
    EXPECT_EQ(sections[0].path, u"Software\\X");
    EXPECT_EQ(sections[0].line, 3u);
    ASSERT_EQ(sections[0].values.size(), 3u);
    // "dword: 42" is read as decimal and stored as four little-endian bytes.
    EXPECT_EQ(sections[0].values[0].data, (std::vector<BYTE>{42, 0, 0, 0}));
    // The spaces around the comma are dropped; "a" and "b" become a NUL b NUL plus the NUL that
    // closes the list.
    EXPECT_EQ(sections[0].values[1].data, Utf16Bytes(std::u16string(u"a\0b\0\0", 5)));
    EXPECT_EQ(sections[0].values[2].data, (std::vector<BYTE>{1, 2}));
}

} // namespace
