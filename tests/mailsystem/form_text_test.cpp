// The edited text of the send form: what a message's text holds, and what an edited text
// reads back as. Each row gives the text and a one-line description of the result, so
// that a row shows the whole outcome at a glance.
#include "core/form_text.h"

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "row_name.h"

namespace mailsystem {
namespace {

using testing::HasSubstr;

// The profile's sender: a From: line must name exactly this mailbox.
const Mailbox sender{"Sam Sender", "sam@example.org"};

// "to=[a|b] subject=[..] body=[..] attach=[#1 name|file path (name)] problems=[3: text|...]"
std::string Described(const EditedText& edited) {
    // Each recipient is shown with the 1-based line it came from, so a row also checks the line
    // numbering.
    std::string text = "to=[";
    for (std::size_t i = 0; i < edited.to.size(); ++i) {
        text += (i == 0 ? "" : "|") + std::to_string(edited.to[i].line) + ":" + edited.to[i].text;
    }
    text += "] subject=[" + edited.subject + "] body=[" + edited.body + "] attach=[";
    for (std::size_t i = 0; i < edited.attachments.size(); ++i) {
        const EditedAttachment& attachment = edited.attachments[i];
        text += i == 0 ? "" : "|";
        // `kept` is a 0-based index, so adding 1 gives the "#n" the text used; an added file shows
        // its path and the name taken from it.
        text += attachment.kept ? "#" + std::to_string(*attachment.kept + 1) + " " + attachment.name
                                : "file " + attachment.file.string() + " (" + attachment.name + ")";
    }
    text += "] problems=[";
    for (std::size_t i = 0; i < edited.problems.size(); ++i) {
        text += (i == 0 ? "" : "|") + ProblemText(edited.problems[i]);
    }
    return text + "]";
}

struct ReadCase {
    const char* name;
    std::string text; // read for `sender`, with two attachments
    std::string described;
};

class ReadFormTextTable : public testing::TestWithParam<ReadCase> {
protected:
    // HOME is overwritten so that "~/a b.txt" in the attachments row expands to /home/sam/a b.txt
    // on any machine.
    void SetUp() override { setenv("HOME", "/home/sam", 1); }
};

TEST_P(ReadFormTextTable, ReadsTheText) {
    // 2 is the number of attachments the message has, so "#3" and "#0" name none.
    EXPECT_EQ(Described(ReadFormText(GetParam().text, sender, 2)), GetParam().described);
}

// Values are trimmed and header names are matched in any case. "#notes.txt" has no number and so
// is read as a path, "Attach:" with no value is skipped, and "#1" with nothing after it keeps an
// empty name. A number too large to parse is reported like any number out of range. A From: line
// equal to the sender is not reported.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadFormTextTable,
    testing::Values(
        ReadCase{"header-names-in-any-case",
                 "from: Sam Sender <sam@example.org>\nTO:  a@example.com \nsubject:\tHi\n\nBody",
                 "to=[2:a@example.com] subject=[Hi] body=[Body] attach=[] problems=[]"},
        ReadCase{"crlf-line-ends", "To: a@example.com\r\nSubject: S\r\n\r\nline 1\r\nline 2\r\n",
                 "to=[1:a@example.com] subject=[S] body=[line 1\r\nline 2\r\n] attach=[] "
                 "problems=[]"},
        ReadCase{"no-empty-line-no-body", "To: a@example.com\nSubject: S",
                 "to=[1:a@example.com] subject=[S] body=[] attach=[] problems=[]"},
        ReadCase{"body-kept-as-it-stands",
                 "To: a@example.com\n\nTo: b@example.com\n\n# not a "
                 "comment\n",
                 "to=[1:a@example.com] subject=[] body=[To: b@example.com\n\n# not a comment\n] "
                 "attach=[] problems=[]"},
        ReadCase{"comments-and-empty-to-lines-skipped",
                 "# guide\nTo:\nTo: Ann <ann@example.com>\n#To: b@example.com\n\n",
                 "to=[3:Ann <ann@example.com>] subject=[] body=[] attach=[] problems=[]"},
        ReadCase{"attachments-kept-renamed-and-added",
                 "Attach: #2   new name.pdf \nAttach: #1\nAttach: /tmp/x/report.pdf\n"
                 "Attach: #notes.txt\nAttach: ~/a b.txt\nAttach:\n",
                 "to=[] subject=[] body=[] attach=[#2 new name.pdf|#1 |file /tmp/x/report.pdf "
                 "(report.pdf)|file #notes.txt (#notes.txt)|file /home/sam/a b.txt (a b.txt)] "
                 "problems=[]"},
        ReadCase{"unknown-header", "Cc: b@example.com\nTo: a@example.com\n",
                 "to=[2:a@example.com] subject=[] body=[] attach=[] problems=[line 1: \"Cc\" is "
                 "not a header of the form: they are From:, To:, Subject: and Attach:.]"},
        ReadCase{"line-without-colon-escaped", "To: a@example.com\nhello\x1b[2J\n",
                 "to=[1:a@example.com] subject=[] body=[] attach=[] problems=[line 2: "
                 "\"hello\\x1B[2J\" is not a header line: they are From:, To:, Subject: and "
                 "Attach:, and an empty line comes before the body.]"},
        ReadCase{"second-subject", "Subject: one\nSubject: two\n",
                 "to=[] subject=[one] body=[] attach=[] problems=[line 2: the message has one "
                 "subject: this is a second Subject: line.]"},
        ReadCase{"attachment-number-out-of-range",
                 "Attach: #3\nAttach: #0 x\nAttach: "
                 "#99999999999999999999999\n",
                 "to=[] subject=[] body=[] attach=[] problems=[line 1: \"#3\" names no "
                 "attachment: the message has 2.|line 2: \"#0\" names no attachment: the message "
                 "has 2.|line 3: \"#99999999999999999999999\" names no attachment: the message "
                 "has 2.]"},
        ReadCase{"sender-changed",
                 "From: Eve <eve@example.com>\nFrom: Sam Sender <sam@example.org>\n",
                 "to=[] subject=[] body=[] attach=[] problems=[line 1: the sender is the "
                 "profile's (Sam Sender <sam@example.org>) and cannot be changed here.]"}),
    RowName());

// Written out, each control character in the subject or a file name becomes one space, the two
// bytes after "C1 " become one space, and a display name with a comma or quotes is quoted with its
// quotes escaped.
TEST(FormTextTest, ReadsBackAsTheMessageItShows) {
    FormView view;
    view.from = sender;
    view.to = {{"Example, Bob \"B\"", "bob@example.com"}, {"", "ann@example.com"}};
    view.subject = "Line\nbreak\x1b[2J and tab\tand C1 \xC2\x9B end";
    view.body = "Body\nwith lines\n";
    view.attachments = {{"report\r\n.pdf", 3, "x"}, {"notes.txt", 1, "y"}};
    const std::string text = FormText(view);
    EXPECT_THAT(text, HasSubstr("\nFrom: Sam Sender <sam@example.org>\n"
                                "To: \"Example, Bob \\\"B\\\"\" <bob@example.com>\n"
                                "To: ann@example.com\n"
                                "Subject: Line break [2J and tab and C1   end\n"
                                "Attach: #1 report  .pdf\n"
                                "Attach: #2 notes.txt\n"
                                "\n"
                                "Body\nwith lines\n"));
    EXPECT_EQ(Described(ReadFormText(text, sender, 2)),
              "to=[5:\"Example, Bob \\\"B\\\"\" <bob@example.com>|6:ann@example.com] "
              "subject=[Line break [2J and tab and C1   end] body=[Body\nwith lines\n] "
              "attach=[#1 report  .pdf|#2 notes.txt] problems=[]");
}

// With no recipient, an empty To: line and an empty Subject: line are still written, followed by
// the empty line that starts the body.
TEST(FormTextTest, OffersAToLineWhenThereIsNoRecipient) {
    FormView view;
    view.from = sender;
    EXPECT_THAT(FormText(view), HasSubstr("\nFrom: Sam Sender <sam@example.org>\nTo: \n"
                                          "Subject: \n\n"));
}

} // namespace
} // namespace mailsystem
