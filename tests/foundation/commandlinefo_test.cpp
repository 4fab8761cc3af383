/*
 * Tests how a command line is split into arguments and how "@file" arguments are expanded from
 * response files. Split hands a whole text to SplitCommandLine and turns the resulting list into
 * standard strings, so each row can be checked with EXPECT_EQ. The ResponseFiles fixture writes
 * byte-exact files into a fresh temporary folder, and the splits in each test read those files.
 * Refusal rows build looping, too-deep or too-large sets of files and expect a check exception.
 * GetCommandLineArguments is tested last, for appending to an existing list and for leaving that
 * list untouched when expansion fails.
 */
#include "commandlinefo.h"

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message.h"
#include "owned_exception.h"
#include "row_name.h"

using TObj::CArray;
using TObj::CUnicodeString;

namespace {

using Strings = std::vector<std::u16string>;

Strings ToStrings(const CArray<CUnicodeString>& list) {
    Strings strings;
    for (const CUnicodeString& item : list) {
        // The length is passed explicitly, so an empty argument or one holding a NUL unit keeps
        // its exact content.
        strings.emplace_back(item.GetString(), static_cast<std::size_t>(item.GetLength()));
    }
    return strings;
}

Strings Split(const std::u16string& text) {
    CArray<CUnicodeString> list;
    // The size is passed explicitly, so a text with an embedded NUL (the nul-ends-text row)
    // reaches the splitter whole and does not stop at the first NUL here.
    TObj::SplitCommandLine(list, CUnicodeString(text.data(), static_cast<int32_t>(text.size())));
    return ToStrings(list);
}

struct SplitRow {
    std::string name;
    std::u16string text;
    Strings arguments;
};

class Splitting : public testing::TestWithParam<SplitRow> {};

TEST_P(Splitting, GivesTheArgumentsInOrder) {
    EXPECT_EQ(Split(GetParam().text), GetParam().arguments);
}

// RowName turns each row's name into its test name. The expected lists are compared in order, so
// splitting must keep argument order and drop nothing. The rows also fix several rules: a doubled
// quote inside quotes gives one quote, an unclosed quote runs to the end, a backslash has no
// special meaning, and "@@" gives a literal "@".
INSTANTIATE_TEST_SUITE_P(
    Texts, Splitting,
    testing::Values(
        SplitRow{"quoted-blank-joins", u"a \"b c\" d", {u"a", u"b c", u"d"}},
        SplitRow{"doubled-quote-inside-quotes", u"\"x\"\"y\"", {u"x\"y"}},
        SplitRow{"empty-quotes-give-empty-argument", u"\"\"", {u""}},
        SplitRow{"empty-quotes-inside-word", u"a\"\"b", {u"ab"}},
        SplitRow{"quoted-option-value", u"-s:\"two words\"", {u"-s:two words"}},
        SplitRow{"tabs-and-line-breaks", u"a\tb\r\nc\nd\v\fe", {u"a", u"b", u"c", u"d", u"e"}},
        SplitRow{"backslash-is-ordinary", u"a\\\"b c\" C:\\dir\\", {u"a\\b c", u"C:\\dir\\"}},
        SplitRow{"unclosed-quote-runs-to-end", u"x \"a  b", {u"x", u"a  b"}},
        SplitRow{"surrounding-blanks", u"   a    b   ", {u"a", u"b"}},
        SplitRow{"empty-text", u"", {}}, SplitRow{"only-blanks", u" \t\r\n ", {}},
        SplitRow{"double-at-is-literal", u"@@x @@", {u"@x", u"@"}},
        SplitRow{"lone-at", u"@", {u"@"}},
        SplitRow{"nul-ends-text", std::u16string(u"a b\0c d", 7), {u"a", u"b"}}),
    RowName());

// A scratch folder of response files, removed afterwards.
class ResponseFiles : public testing::Test {
protected:
    // The folder name carries a random number so that separate fixtures or runs do not share
    // files; create_directories also makes any missing parents.
    ResponseFiles() {
        std::random_device random;
        folder = std::filesystem::temp_directory_path() /
                 ("commandline-test-" + std::to_string(random()));
        std::filesystem::create_directories(folder);
    }
    // remove_all deletes every file the test wrote, so the next fixture starts from an empty
    // folder.
    ~ResponseFiles() override { std::filesystem::remove_all(folder); }

    std::u16string Write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path path = folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is returned. Binary mode writes the bytes unchanged.
        std::ofstream(path, std::ios::binary) << bytes;
        return path.u16string();
    }

    std::filesystem::path folder;
};

// The outer file mixes CRLF and LF line breaks and names the inner file. Each file's arguments
// must be spliced in where its "@" argument stood, so "last" comes after everything from both
// files.
TEST_F(ResponseFiles, ExpandInPlaceAndNest) {
    const std::u16string inner = Write("inner.rsp", "\"q r\"\tz");
    // The outer response file holds bytes, so the inner path is narrowed one code unit per byte
    // before it is written into it.
    const std::string innerUtf8(inner.begin(), inner.end());
    const std::u16string outer = Write("outer.rsp", "-r:x\r\n@" + innerUtf8 + "\n-s:y");
    EXPECT_EQ(Split(u"first @" + outer + u" last"),
              (Strings{u"first", u"-r:x", u"q r", u"z", u"-s:y", u"last"}));
    // The same file twice in a row is no loop.
    EXPECT_EQ(Split(u"@" + inner + u" @" + inner), (Strings{u"q r", u"z", u"q r", u"z"}));
}

// Each file holds the same two arguments in a different encoding, and both must decode to the same
// list.
TEST_F(ResponseFiles, TextEncodingsFollowTheByteOrderMark) {
    // "-s:ä" and "b" on two lines, UTF-16 little-endian with its mark.
    constexpr char utf16Bytes[] = "\xFF\xFE-\0s\0:\0\xE4\0\r\0\n\0b\0";
    const std::u16string utf16 =
        Write("utf16.rsp", std::string(utf16Bytes, sizeof(utf16Bytes) - 1));
    EXPECT_EQ(Split(u"@" + utf16), (Strings{u"-s:\u00E4", u"b"}));
    // After the UTF-8 mark, "\xC3\xA4" is the UTF-8 form of U+00E4. Here a blank separates the two
    // arguments instead of a line break.
    const std::u16string utf8 = Write("utf8.rsp", "\xEF\xBB\xBF-s:\xC3\xA4 b");
    EXPECT_EQ(Split(u"@" + utf8), (Strings{u"-s:\u00E4", u"b"}));
}

// Writes response file `number` of a chain: it names file number + 1 `times` times; the
// last one holds `leaf`. Gives the first file's path.
std::string WriteChain(const std::filesystem::path& folder, int count, int times,
                       const std::string& leaf) {
    // The files are written in order as chain0, chain1 and so on. Each file except the last names
    // the next one, so the nesting depth equals count.
    for (int number = 0; number < count; ++number) {
        std::string text = leaf;
        // Only the last file keeps leaf; every other file holds nothing but its references.
        if (number + 1 < count) {
            text.clear();
            for (int time = 0; time < times; ++time) {
                text += " @" + (folder / ("chain" + std::to_string(number + 1))).string();
            }
        }
        std::ofstream(folder / ("chain" + std::to_string(number)), std::ios::binary) << text;
    }
    return (folder / "chain0").string();
}

struct RefusalRow {
    const char* name;
    // Writes the files into the folder and gives the response file to expand.
    std::string (*write)(const std::filesystem::path& folder);
};

class ResponseFileRefusal : public ResponseFiles, public testing::WithParamInterface<RefusalRow> {};

// Response files that would expand without end, or far beyond any real command line, are
// refused as an invalid argument, naming the argument that went too far.
TEST_P(ResponseFileRefusal, IsAnInvalidArgument) {
    // The row's write function builds its files and returns the path that expansion starts from.
    const std::string path = GetParam().write(folder);
    auto exception =
        CatchException([&] { Split(u"@" + std::u16string(path.begin(), path.end())); });
    // A refusal must arrive as a check exception, not as a file error or an internal error.
    auto* check = dynamic_cast<TObj::CCheckException*>(exception.get());
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(std::u16string(check->message->GetName()),
              u"ERR_TOOLS_CONSOLE_APPLICATION_INVALID_ARGUMENT");
    // param0 holds the refused argument, which still starts with its "@".
    EXPECT_EQ(check->param0.GetString()[0], u'@');
}

INSTANTIATE_TEST_SUITE_P(
    Table, ResponseFileRefusal,
    testing::Values(RefusalRow{"includes-itself",
                               [](const std::filesystem::path& folder) {
                                   // The "." segment spells the path differently from the one
                                   // handed to Split. The reference inside the file therefore does
                                   // not match the starting path as text, yet it must still be
                                   // refused.
                                   std::ofstream(folder / "self.rsp")
                                       << "a @" << (folder / "." / "self.rsp").string();
                                   return (folder / "self.rsp").string();
                               }},
                    RefusalRow{"loop-through-two",
                               [](const std::filesystem::path& folder) {
                                   std::ofstream(folder / "first.rsp")
                                       << "@" << (folder / "second.rsp").string();
                                   std::ofstream(folder / "second.rsp")
                                       << "b @" << (folder / "first.rsp").string();
                                   return (folder / "first.rsp").string();
                               }},
                    RefusalRow{"nested-17-deep",
                               [](const std::filesystem::path& folder) {
                                   // A chain of seventeen files is one more than
                                   // NestingUpToTheLimitExpands accepts.
                                   return WriteChain(folder, 17, 1, "x");
                               }},
                    // 2^12 copies of a 2 Ki-character leaf: 8 Mi characters from 13 small files.
                    RefusalRow{"each-names-the-next-twice",
                               [](const std::filesystem::path& folder) {
                                   // Each leaf expands to one argument of 2047 characters; the
                                   // trailing blank separates the copies.
                                   return WriteChain(folder, 13, 2, std::string(2047, 'x') + " ");
                               }}),
    RowName());

// A chain of sixteen nested files is still expanded and gives the leaf's single argument.
TEST_F(ResponseFiles, NestingUpToTheLimitExpands) {
    const std::string path = WriteChain(folder, 16, 1, "x");
    EXPECT_EQ(Split(u"@" + std::u16string(path.begin(), path.end())), Strings{u"x"});
}

TEST_F(ResponseFiles, AMissingFileFailsAndLeavesTheListAlone) {
    CArray<CUnicodeString> list;
    list.Append(u"kept");
    // The missing reference comes after a plain argument "a", yet the test expects neither that
    // argument nor anything else to be appended.
    const std::u16string missing = u"a @" + (folder / "missing.rsp").u16string();
    auto exception = CatchException([&] { TObj::GetCommandLineArguments(list, missing.c_str()); });
    auto* fileError = dynamic_cast<TObj::CFileException*>(exception.get());
    ASSERT_NE(fileError, nullptr);
    EXPECT_EQ(ToStrings(list), Strings{u"kept"});
}

// The first argument is the program name. "@@r" gives the literal "@r" instead of opening a file
// named r.
TEST(CommandLineArguments, AppendAfterWhatTheListHolds) {
    CArray<CUnicodeString> list;
    list.Append(u"kept");
    TObj::GetCommandLineArguments(list, u"prog.exe -s:\"a b\" @@r");
    EXPECT_EQ(ToStrings(list), (Strings{u"kept", u"prog.exe", u"-s:a b", u"@r"}));
}

} // namespace
