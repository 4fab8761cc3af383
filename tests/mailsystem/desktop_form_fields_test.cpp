// The send form window's fields: what the window shows of a message, and the form text its
// fields come back as, read by the same reader as the terminal form's edits.
#include "core/desktop_form_fields.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/form_text.h"
#include "row_name.h"

namespace {

using mailsystem::EditedRecipient;
using mailsystem::EditedText;
using mailsystem::FieldsOf;
using mailsystem::FormTextOf;
using mailsystem::FormView;
using mailsystem::Mailbox;
using mailsystem::ReadFormText;
using mailsystem::RecipientTexts;
using mailsystem::WindowFields;
using testing::ElementsAre;
using testing::IsEmpty;

// `field` is the raw text of the window's To field; `recipients` are the texts RecipientTexts must
// split it into.
struct SplitRow {
    const char* name;
    const char* field;
    std::vector<std::string> recipients;
};

class SplitTable : public testing::TestWithParam<SplitRow> {};

TEST_P(SplitTable, NamesTheRecipients) {
    EXPECT_EQ(RecipientTexts(GetParam().field), GetParam().recipients);
}

// Commas and semicolons both separate, blanks are trimmed and empty pieces dropped, but a
// separator inside double quotes (with backslash escapes) or inside angle brackets does not split.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTable,
    testing::Values(
        SplitRow{"empty", "", {}}, SplitRow{"only-separators-and-blanks", " , ;\t, ", {}},
        SplitRow{
            "commas", "ann@example.com,bob@example.net", {"ann@example.com", "bob@example.net"}},
        SplitRow{"semicolon-and-blanks",
                 "  Ann <ann@example.com> ;  Bob Contact ",
                 {"Ann <ann@example.com>", "Bob Contact"}},
        SplitRow{"comma-in-quoted-name",
                 "\"Example, Bob\" <bob@example.net>, ann@example.com",
                 {"\"Example, Bob\" <bob@example.net>", "ann@example.com"}},
        SplitRow{"escaped-quote-in-name",
                 R"("Say \", hi" <s@example.com>;t@example.com)",
                 {R"("Say \", hi" <s@example.com>)", "t@example.com"}},
        SplitRow{"comma-in-brackets", "Odd <a,b@example.com>", {"Odd <a,b@example.com>"}},
        SplitRow{"quoted-local-part",
                 "\"a,b\"@example.com, c@example.com",
                 {"\"a,b\"@example.com", "c@example.com"}}),
    RowName());

// The recipients cover three cases: a name holding a comma, an empty name, and a name equal to its
// address. The subject holds a newline, and the body holds a CRLF and a blank line.
FormView ComposedView() {
    FormView view;
    view.profile = "Test";
    view.from = {"Sam Sender", "sam@example.org"};
    view.transport = "none";
    view.to = {{"Example, Bob", "bob@example.net"},
               {"", "ann@example.com"},
               {"carl@example.com", "carl@example.com"}};
    view.subject = "Report\nwith a line break";
    view.body = "First line\r\n\nlast line";
    view.attachments = {{"a.txt", 3, ""}, {"b.pdf", 5, ""}};
    return view;
}

TEST(WindowFields, ShowTheMessageAsAHeaderWritesIt) {
    const WindowFields fields = FieldsOf(ComposedView());

    // A name with a comma is quoted, an empty name shows the bare address, and a name equal to the
    // address shows the address once.
    EXPECT_EQ(fields.to, "\"Example, Bob\" <bob@example.net>, ann@example.com, carl@example.com");
    // The newline becomes one space.
    EXPECT_EQ(fields.subject, "Report with a line break");
    EXPECT_EQ(fields.body, "First line\r\n\nlast line");
    ASSERT_EQ(fields.attachments.size(), 2u);
    // `kept` is the attachment's index in the view's list.
    EXPECT_EQ(fields.attachments[0].kept, 0u);
    EXPECT_EQ(fields.attachments[1].kept, 1u);
}

TEST(WindowFields, ComeBackAsAFormTextThatReadsBackToThem) {
    const FormView view = ComposedView();
    WindowFields fields = FieldsOf(view);
    fields.to += "; Contact Name";
    fields.subject = "Edited\tsubject\r\nsecond line";
    fields.body = "To: not a header\n\nSubject: body text\n";
    // The first attachment (index 0) is dropped and the second (index 1) kept, and a new file
    // whose path holds a newline is added.
    fields.attachments = {{1, {}}, {std::nullopt, "/home/sam/new\nfile.txt"}};

    const EditedText read = ReadFormText(FormTextOf(fields), view.from, 2);

    EXPECT_THAT(read.problems, IsEmpty());
    std::vector<std::string> to;
    for (const EditedRecipient& recipient : read.to) {
        to.push_back(recipient.text);
    }
    EXPECT_THAT(to, ElementsAre("\"Example, Bob\" <bob@example.net>", "ann@example.com",
                                "carl@example.com", "Contact Name"));
    // Each of "\t", "\r" and "\n" becomes its own space, so "\r\n" turns into two.
    EXPECT_EQ(read.subject, "Edited subject  second line");
    // Header-like lines in the body come back as body text, unchanged.
    EXPECT_EQ(read.body, fields.body);
    ASSERT_EQ(read.attachments.size(), 2u);
    EXPECT_EQ(read.attachments[0].kept, 1u);
    EXPECT_EQ(read.attachments[0].name, "");
    EXPECT_FALSE(read.attachments[1].kept.has_value());
    // The newline in the path becomes a space.
    EXPECT_EQ(read.attachments[1].file, "/home/sam/new file.txt");
}

TEST(WindowFields, WithoutRecipientsOrAttachmentsGiveNone) {
    const Mailbox sender{"Sam Sender", "sam@example.org"};
    // Aggregate order: To " , " (separators only), subject "S", an empty body and no attachments.
    const EditedText read = ReadFormText(FormTextOf({" , ", "S", "", {}}), sender, 1);

    EXPECT_THAT(read.problems, IsEmpty());
    EXPECT_THAT(read.to, IsEmpty());
    EXPECT_THAT(read.attachments, IsEmpty());
    EXPECT_EQ(read.subject, "S");
    EXPECT_EQ(read.body, "");
}

} // namespace
