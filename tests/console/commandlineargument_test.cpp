/*
 * Table tests for the console framework's command-line parsing. One table checks how
 * CCommandLineArgument splits an argument into its whole text, an option name and a value. The
 * other checks which candidate spellings IsOptionName accepts for a long and short option name. A
 * final test confirms that badly declared option names raise internal errors attributed to the
 * console framework.
 */
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "ConsoleApplication.h"
#include "owned_exception.h"
#include "row_name.h"

using Console::CCommandLineArgument;
using Console::IsOptionName;
using TObj::CUnicodeString;

namespace {

// Copies exactly GetLength characters from the string's buffer instead of relying on a terminator.
std::u16string Text(const CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<std::size_t>(text.GetLength()));
}

struct EntryRow {
    std::string name;
    std::u16string argument;
    std::u16string optionName;
    std::u16string value;
};

class Entry : public testing::TestWithParam<EntryRow> {};

TEST_P(Entry, SplitsIntoNameAndValue) {
    const EntryRow& row = GetParam();
    const CCommandLineArgument entry(CUnicodeString(row.argument.c_str()));
    EXPECT_EQ(Text(entry.text), row.argument);
    EXPECT_EQ(Text(entry.name), row.optionName);
    EXPECT_EQ(Text(entry.value), row.value);
}

// A leading '-' or '/' starts an option whose name runs to the first ':' after the prefix, with
// the rest as the value; later colons and spaces stay as given. Without a prefix, or with nothing
// after it, the whole argument becomes the value: "-" gives name "" and value "-".
INSTANTIATE_TEST_SUITE_P(
    Arguments, Entry,
    testing::Values(EntryRow{"dash-with-value", u"-s:two words", u"s", u"two words"},
                    EntryRow{"slash-with-value", u"/b:text", u"b", u"text"},
                    EntryRow{"value-keeps-later-colons", u"-a:b:c", u"a", u"b:c"},
                    EntryRow{"colon-after-prefix-is-name", u"-:x", u":x", u""},
                    EntryRow{"empty-value", u"-UiLanguage:", u"UiLanguage", u""},
                    EntryRow{"no-value", u"-nologo", u"nologo", u""},
                    EntryRow{"equals-is-ordinary", u"/UiLanguage=5", u"UiLanguage=5", u""},
                    EntryRow{"nothing-trimmed", u"- s : x ", u" s ", u" x "},
                    EntryRow{"lone-dash", u"-", u"", u"-"}, EntryRow{"lone-slash", u"/", u"", u"/"},
                    EntryRow{"plain-text", u"file.txt", u"", u"file.txt"},
                    EntryRow{"empty", u"", u"", u""}),
    RowName());

struct OptionNameRow {
    std::string name;
    std::u16string candidate;
    std::u16string longName;
    std::u16string shortName;
    bool matches;
};

class OptionName : public testing::TestWithParam<OptionNameRow> {};

TEST_P(OptionName, MatchesWholeShortOrAbbreviated) {
    const OptionNameRow& row = GetParam();
    EXPECT_EQ(IsOptionName(CUnicodeString(row.candidate.c_str()),
                           CUnicodeString(row.longName.c_str()),
                           CUnicodeString(row.shortName.c_str())),
              row.matches);
}

// A candidate matches if it is the short name, or, in any case, a prefix of the long name that is
// at least as long as the short name. With no short name, only the whole long name matches: "HELP"
// matches but "hel" does not.
INSTANTIATE_TEST_SUITE_P(
    Names, OptionName,
    testing::Values(OptionNameRow{"short-name", u"a", u"attachment", u"a", true},
                    OptionNameRow{"abbreviation-any-case", u"At", u"attachment", u"a", true},
                    OptionNameRow{"longer-abbreviation", u"atta", u"attachment", u"a", true},
                    OptionNameRow{"whole-upper-case", u"ATTACHMENT", u"attachment", u"a", true},
                    OptionNameRow{"empty-name", u"", u"attachment", u"a", false},
                    OptionNameRow{"longer-than-long-name", u"attachments", u"attachment", u"a",
                                  false},
                    OptionNameRow{"other-letter", u"b", u"attachment", u"a", false},
                    OptionNameRow{"shorter-than-short-name", u"u", u"UiLanguage", u"ui", false},
                    OptionNameRow{"not-a-prefix", u"atx", u"attachment", u"a", false},
                    OptionNameRow{"no-short-whole", u"HELP", u"Help", u"", true},
                    OptionNameRow{"no-short-abbreviation", u"hel", u"Help", u"", false},
                    OptionNameRow{"no-short-first-letter", u"h", u"Help", u"", false}),
    RowName());

TEST(OptionName, MisdeclaredOptionsAreInternalErrors) {
    // These declare an empty long name, a short name longer than the long name, and a short name
    // that is not a prefix of the long name.
    const std::function<void()> misuses[] = {
        [] { IsOptionName(u"x", u"", u""); },
        [] { IsOptionName(u"x", u"ab", u"abc"); },
        [] { IsOptionName(u"x", u"attachment", u"b"); },
    };
    for (const auto& misuse : misuses) {
        auto error = CatchInternalError(misuse);
        // A null result means the misuse raised no internal error.
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::u16string(error->file), u"ConsoleApplication");
    }
}

} // namespace
