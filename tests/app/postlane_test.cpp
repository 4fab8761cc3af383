/*
 * Tests how text becomes parts of a Mapi::CMailMessage: SplitNameAndAddress splitting a value into
 * a name and an address, and the application's argument handling filling subject, body, recipients
 * and attachments. COptionsUnderTest feeds arguments one at a time to ProcessArgument and keeps
 * the first exception's text, and each row then compares the resulting message field by field.
 * Empty recipients or attachments must raise an internal error attributed to Postlane.
 */
#include "Postlane.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "owned_exception.h"
#include "row_name.h"

namespace {

using TObj::CUnicodeString;
using Pair = std::pair<std::u16string, std::u16string>;

// Copies exactly GetLength characters, so the result does not depend on a terminating NUL.
std::u16string Text(const CUnicodeString& text) {
    return std::u16string(text.GetString(), static_cast<size_t>(text.GetLength()));
}

// Flattens entries into (name, value) pairs so that whole lists compare with one EXPECT_EQ.
std::vector<Pair> Pairs(const TObj::CArray<Mapi::CMailEntry>& entries) {
    std::vector<Pair> pairs;
    for (const Mapi::CMailEntry& entry : entries) {
        pairs.emplace_back(Text(entry.name), Text(entry.value));
    }
    return pairs;
}

struct SplitRow {
    const char* name;
    std::u16string value;
    Pair expected;
};

class SplitNameAndAddressTest : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitNameAndAddressTest, GivesNameAndAddress) {
    const Mapi::CMailEntry entry = SplitNameAndAddress(GetParam().value.c_str());
    EXPECT_EQ(Pair(Text(entry.name), Text(entry.value)), GetParam().expected);
}

// The rows show the rule: a value ending in '>' that contains a '<' splits at the last '<', with
// name and address trimmed of blanks and tabs; any other value becomes the address unchanged with
// an empty name. So "<a<b>" gives name "<a" and address "b", and "a b <c> " stays whole because it
// ends in a blank.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitNameAndAddressTest,
    testing::Values(SplitRow{"name-and-address", u"Sales Desk <addr1>", {u"Sales Desk", u"addr1"}},
                    SplitRow{"address-only", u"addr1", {u"", u"addr1"}},
                    SplitRow{"last-open-bracket-wins", u"<a<b>", {u"<a", u"b"}},
                    SplitRow{"empty-brackets", u"<>", {u"", u""}},
                    SplitRow{"no-open-bracket", u"x>", {u"", u"x>"}},
                    SplitRow{"not-ending-in-bracket", u"a b <c> ", {u"", u"a b <c> "}},
                    SplitRow{"no-closing-bracket", u"Name <addr1", {u"", u"Name <addr1"}},
                    SplitRow{"white-space-trimmed",
                             u"\t Front Office\t< addr2 \t>",
                             {u"Front Office", u"addr2"}},
                    SplitRow{"single-closing-bracket", u">", {u"", u">"}}),
    RowName());

// An empty value must not yield an empty entry; CatchInternalError returns null when no internal
// error is raised.
TEST(SplitNameAndAddress, AnEmptyValueIsAnInternalErrorOfTheProgram) {
    const auto error = CatchInternalError([] { SplitNameAndAddress(u""); });
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(std::u16string(error->file), u"Postlane");
}

// The application's option handling, one argument at a time.
class COptionsUnderTest : public CPostlaneApplication {
public:
    // Each call adds to the same application's mail message, so state builds up across calls.
    void TakeOne(const std::u16string& text) {
        ProcessArgument(Console::CCommandLineArgument(text.c_str()));
    }
    // The text of the exception the first failing argument raised; empty when all passed.
    std::u16string Take(const std::vector<std::u16string>& texts) {
        // Arguments after the first failure are never processed: in stops-at-first-invalid,
        // "-s:late" leaves the subject empty.
        for (const std::u16string& text : texts) {
            const auto exception = CatchException([&] { TakeOne(text); });
            if (exception != nullptr) {
                return Text(exception->GetText());
            }
        }
        return {};
    }
};

struct OptionRow {
    const char* name;
    std::vector<std::u16string> arguments;
    std::u16string subject;
    std::u16string body;
    std::vector<Pair> recipients;
    std::vector<Pair> attachments;
    std::u16string error;
};

class Options : public testing::TestWithParam<OptionRow> {};

// A fresh application per row keeps the rows independent of each other.
TEST_P(Options, FillTheMessage) {
    const OptionRow& row = GetParam();
    COptionsUnderTest application;
    EXPECT_EQ(application.Take(row.arguments), row.error);
    const Mapi::CMailMessage& message = application.GetMailMessage();
    EXPECT_EQ(Text(message.subject), row.subject);
    EXPECT_EQ(Text(message.body), row.body);
    EXPECT_EQ(Pairs(message.recipients), row.recipients);
    EXPECT_EQ(Pairs(message.attachments), row.attachments);
}

// The rows show how options match: '-' or '/', any case, the short name or an abbreviation of the
// long one, but not text longer than it, so "-subjects:Hi" fails. Only the first colon separates
// the value, an option without one sets an empty value, and a later option replaces an earlier
// one. An attachment without a name takes the part after the last backslash or slash as its name.
INSTANTIATE_TEST_SUITE_P(
    Table, Options,
    testing::Values(
        OptionRow{"short-name", {u"-s:Hi"}, u"Hi", u"", {}, {}, u""},
        OptionRow{"abbreviation", {u"-Sub:Hi"}, u"Hi", u"", {}, {}, u""},
        OptionRow{"long-name-upper-case", {u"/SUBJECT:Hi"}, u"Hi", u"", {}, {}, u""},
        OptionRow{"later-subject-wins", {u"-s:one", u"-s:two"}, u"two", u"", {}, {}, u""},
        OptionRow{"without-colon-empties", {u"-s:one", u"-subj"}, u"", u"", {}, {}, u""},
        OptionRow{"value-keeps-colons", {u"-b:a:b"}, u"", u"a:b", {}, {}, u""},
        OptionRow{"longer-than-long-name",
                  {u"-subjects:Hi"},
                  u"",
                  u"",
                  {},
                  {},
                  u"The argument -subjects:Hi is invalid."},
        OptionRow{"recipients-and-attachments-in-order",
                  {u"-r:addr1", u"-r:Front Office <addr2>", u"-a:C:\\f.txt",
                   u"-attachment:Report <C:\\r.doc>"},
                  u"",
                  u"",
                  {{u"", u"addr1"}, {u"Front Office", u"addr2"}},
                  {{u"f.txt", u"C:\\f.txt"}, {u"Report", u"C:\\r.doc"}},
                  u""},
        OptionRow{"attachment-posix-path",
                  {u"-a:/tmp/x.pdf"},
                  u"",
                  u"",
                  {},
                  {{u"x.pdf", u"/tmp/x.pdf"}},
                  u""},
        OptionRow{
            "common-option-passed-on", {u"-nologo", u"-r:x"}, u"", u"", {{u"", u"x"}}, {}, u""},
        OptionRow{"stops-at-first-invalid",
                  {u"-r:x", u"stray", u"-s:late"},
                  u"",
                  u"",
                  {{u"", u"x"}},
                  {},
                  u"The argument stray is invalid."}),
    RowName());

TEST(Options, AnEmptyRecipientOrAttachmentIsAnInternalErrorOfTheProgram) {
    COptionsUnderTest application;
    // "-r:" has an empty value and "-a" none at all; both must fail, and the checks after the loop
    // show nothing was added.
    for (const char16_t* text : {u"-r:", u"-a"}) {
        const auto error = CatchInternalError([&] { application.TakeOne(text); });
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(std::u16string(error->file), u"Postlane");
    }
    EXPECT_TRUE(application.GetMailMessage().recipients.IsEmpty());
    EXPECT_TRUE(application.GetMailMessage().attachments.IsEmpty());
}

TEST(Options, ManyRecipientsKeepTheirOrder) {
    COptionsUnderTest application;
    std::vector<std::u16string> arguments;
    std::vector<Pair> expected;
    for (int i = 0; i < 40; ++i) {
        // u'0' + i goes past '9' from i = 10 on, giving ':' and the characters after it, so the 40
        // addresses stay distinct.
        const std::u16string address = u"a" + std::u16string(1, static_cast<char16_t>(u'0' + i));
        arguments.push_back(u"-r:" + address);
        expected.emplace_back(u"", address);
    }
    EXPECT_EQ(application.Take(arguments), u"");
    EXPECT_EQ(Pairs(application.GetMailMessage().recipients), expected);
    // Besides the order, the test fixes the array's capacity after 40 appends at 54.
    EXPECT_EQ(application.GetMailMessage().recipients.GetCapacity(), 54);
}

} // namespace
