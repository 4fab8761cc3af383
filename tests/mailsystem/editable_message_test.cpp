// A message rebuilt from the form's edited text: recipients resolved as the address book
// resolves them, attachments kept, renamed or encoded from new files into the draft, and
// an edit with any line that cannot be taken changing nothing at all.
#include "core/editable_message.h"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/attachment_digest.h"
#include "temporary_folder.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;

// SHA-256 of "abc" and of "new file".
constexpr const char* abcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
constexpr const char* newFileDigest =
    "b37d2cbfd875891e9ed073fcbe61f35a990bee8eecbdd07f9efc51339d5ffd66";

// Views the characters of `text` as bytes without copying them, so the span is only valid while
// the text's storage lives; the callers pass string literals, whose storage lasts for the whole
// run.
std::span<const std::byte> Bytes(std::string_view text) {
    return std::as_bytes(std::span(text.data(), text.size()));
}

// Each test gets its own temporary folder holding an address book folder with one contact, a draft
// folder with two encoded attachments, a profile and the message content, plus one plain file
// outside the draft to attach.
class EditableMessageTest : public testing::Test {
protected:
    EditableMessageTest() {
        // Each folder is made before a file is written into it, because an ofstream to a missing
        // folder fails without any error being reported.
        fs::create_directories(folder_ / "contacts");
        fs::create_directories(draft_);
        // The contact has the nickname "annie", which the edit test resolves to the FN and EMAIL
        // lines; the lines end in CRLF as vCard lines do.
        std::ofstream(folder_ / "contacts/ann.vcf")
            << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nNICKNAME:annie\r\n"
               "EMAIL:ann@example.com\r\nEND:VCARD\r\n";
        profile_.name = "Work";
        profile_.sender = {"Sam Sender", "sam@example.org"};
        // The two attachments are encoded into the draft as attachment-0 and attachment-1, the
        // only two files DraftFiles should list after a refused edit.
        content_ = {profile_.sender,
                    {{"Old", "old@example.com"}},
                    "Old subject",
                    "Old body",
                    {EncodeAttachment(draft_ / "attachment-0", "abc.txt", Bytes("abc")),
                     EncodeAttachment(draft_ / "attachment-1", "two.txt", Bytes("second"))}};
        // These 8 bytes are the ones newFileDigest is checked against once the file is attached.
        std::ofstream(folder_ / "new.txt") << "new file";
    }

    // The names are sorted because directory_iterator visits entries in no set order, and
    // ElementsAre compares positions.
    std::vector<std::string> DraftFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(draft_)) {
            names.push_back(entry.path().filename().string());
        }
        std::ranges::sort(names);
        return names;
    }

    // folder_ is declared first because members are built in declaration order, and the
    // initializers of draft_ and contacts_ use it.
    TemporaryFolder folder_;
    fs::path draft_ = folder_ / "draft";
    Profile profile_;
    MessageContent content_;
    AddressBook contacts_{folder_ / "contacts"};
};

// The size 3 is the byte count of "abc", and the digest is the one of those bytes.
TEST_F(EditableMessageTest, ShowsTheMessageWithEachAttachmentsDigest) {
    const EditableMessage message(profile_, content_, contacts_, draft_);
    const FormView view = message.View();
    EXPECT_EQ(view.profile, "Work");
    EXPECT_EQ(view.transport, "none");
    EXPECT_EQ(view.to, content_.to);
    ASSERT_EQ(view.attachments.size(), 2u);
    EXPECT_EQ(view.attachments[0].fileName, "abc.txt");
    EXPECT_EQ(view.attachments[0].size, 3u);
    EXPECT_EQ(view.attachments[0].sha256, abcDigest);
}

TEST_F(EditableMessageTest, AnEditRebuildsEveryPart) {
    EditableMessage message(profile_, content_, contacts_, draft_);
    // The order of the Attach: lines sets the new order: "#2" keeps the second attachment, the
    // path encodes a new one, and "#1 renamed.txt" keeps the first under a new name. Bob's display
    // name is quoted because of its comma.
    const std::vector<std::string> problems =
        message.Edit("From: Sam Sender <sam@example.org>\n"
                     "To: annie\n"
                     "To: \"Example, Bob\" <bob@example.net>\n"
                     "To: carol@example.org\n"
                     "Subject: New subject\n"
                     "Attach: #2\n"
                     "Attach: " +
                     (folder_ / "new.txt").string() +
                     "\n"
                     "Attach: #1 renamed.txt\n"
                     "\n"
                     "New body\n");
    EXPECT_THAT(problems, IsEmpty());
    const MessageContent& content = message.Content();
    EXPECT_EQ(content.from, profile_.sender);
    // "annie" is turned into the contact's full name and address, and a bare address gets an empty
    // display name.
    EXPECT_THAT(content.to, ElementsAre(Mailbox{"Ann Example", "ann@example.com"},
                                        Mailbox{"Example, Bob", "bob@example.net"},
                                        Mailbox{"", "carol@example.org"}));
    EXPECT_EQ(content.subject, "New subject");
    EXPECT_EQ(content.body, "New body\n");
    ASSERT_EQ(content.attachments.size(), 3u);
    // A kept attachment keeps its encoded file instead of being encoded again, so the former #2
    // still points at attachment-1.
    EXPECT_EQ(content.attachments[0].encodedFile, draft_ / "attachment-1");
    EXPECT_EQ(content.attachments[1].fileName, "new.txt");
    EXPECT_EQ(content.attachments[1].contentType, "text/plain");
    EXPECT_EQ(AttachmentDigest(content.attachments[1]), newFileDigest);
    EXPECT_EQ(content.attachments[2].fileName, "renamed.txt");
    EXPECT_EQ(content.attachments[2].encodedFile, draft_ / "attachment-0");

    // The view lists the attachments in their new order, so index 2, the renamed former #1, still
    // shows the digest of "abc".
    const FormView view = message.View();
    EXPECT_EQ(view.attachments[1].sha256, newFileDigest);
    EXPECT_EQ(view.attachments[2].sha256, abcDigest);
}

TEST_F(EditableMessageTest, AnEditWithAnyBadLineChangesNothing) {
    EditableMessage message(profile_, content_, contacts_, draft_);
    const std::vector<std::string> problems = message.Edit("Attach: /nonexistent/file.txt\n"
                                                           "Attach: " +
                                                           (folder_ / "new.txt").string() +
                                                           "\n"
                                                           "To: nobody\n"
                                                           "Bcc: x@example.com\n"
                                                           "To: Bob <bob@@example.com>\n"
                                                           "To: ann@example.com\n"
                                                           "Subject: New\n"
                                                           "\n"
                                                           "New body\n");
    // Problem line numbers count from 1 at the start of the edited text, headers included.
    EXPECT_THAT(problems,
                ElementsAre("line 1: The attachment \"/nonexistent/file.txt\" cannot be read: No "
                            "such file or directory.",
                            "line 3: No contact or address matches \"nobody\".",
                            "line 4: \"Bcc\" is not a header of the form: they are From:, To:, "
                            "Subject: and Attach:.",
                            "line 5: \"Bob <bob@@example.com>\" is not a recipient: it must be "
                            "one address, such as \"Ann Example <ann@example.com>\"."));
    EXPECT_EQ(message.Content().to, content_.to);
    EXPECT_EQ(message.Content().subject, "Old subject");
    EXPECT_EQ(message.Content().body, "Old body");
    EXPECT_EQ(message.Content().attachments.size(), 2u);
    EXPECT_THAT(DraftFiles(), ElementsAre("attachment-0", "attachment-1"))
        << "the file the refused edit encoded is gone again";
}

// A directory passes the existence check, so it is reported with the errno text of the failed
// read.
TEST_F(EditableMessageTest, AFolderIsNoAttachment) {
    EditableMessage message(profile_, content_, contacts_, draft_);
    EXPECT_THAT(message.Edit("Attach: " + folder_.Path().string() + "\n"),
                ElementsAre("line 1: The attachment \"" + folder_.Path().string() +
                            "\" cannot be read: Is a directory."));
}

} // namespace
} // namespace mailsystem
