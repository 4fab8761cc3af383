/*
 * Keeps a composed message that a form shows and rebuilds from edited text. View lists the fields
 * and caches each attachment's SHA-256 in digests_, kept parallel to content_.attachments. Edit
 * resolves every recipient and attachment of the read text into a separate Rebuilt, and replaces
 * content and digests together only when no line failed; otherwise it deletes what it encoded and
 * returns the problems by line.
 */
#include "core/editable_message.h"

#include <algorithm>

#include "core/address.h"
#include "core/attachment_digest.h"
#include "core/mail_error.h"
#include "core/mapped_file.h"
#include "core/value_text.h"

namespace mailsystem {

// Each attachment starts with an empty digest slot, filled by the first View that shows it.
EditableMessage::EditableMessage(const Profile& profile, MessageContent content,
                                 const AddressBook& contacts, std::filesystem::path draft)
    : profile_(profile), content_(std::move(content)), contacts_(contacts),
      draft_(std::move(draft)), digests_(content_.attachments.size()) {}

FormView EditableMessage::View() const {
    FormView view{profile_.name,
                  content_.from,
                  TransportText(profile_.transport),
                  content_.to,
                  content_.subject,
                  content_.body,
                  {}};
    for (std::size_t i = 0; i < content_.attachments.size(); ++i) {
        const AttachmentPart& part = content_.attachments[i];
        // Only an empty slot is computed; digests_ is mutable so that this const view can fill it.
        if (!digests_[i]) {
            digests_[i] = AttachmentDigest(part);
        }
        view.attachments.push_back({part.fileName, part.size, *digests_[i]});
    }
    return view;
}

std::vector<std::string> EditableMessage::Edit(std::string_view text) {
    const EditedText edited = ReadFormText(text, content_.from, content_.attachments.size());
    std::vector<TextProblem> problems = edited.problems;
    // Built apart from content_, so that a refused edit leaves the message as it was.
    Rebuilt rebuilt{{content_.from, {}, edited.subject, edited.body, {}}, {}};
    for (const EditedRecipient& recipient : edited.to) {
        try {
            rebuilt.content.to.push_back(Recipient(recipient.text));
        } catch (const MailError& error) {
            problems.push_back({recipient.line, error.what()});
        }
    }
    std::vector<std::optional<std::string>> digests;
    for (const EditedAttachment& line : edited.attachments) {
        try {
            rebuilt.content.attachments.push_back(Attachment(line, rebuilt));
            // A kept attachment carries its cached digest over (#2 reads digests_[1]), a new file
            // an empty one; this runs only after Attachment succeeds, so both vectors stay the
            // same length.
            digests.push_back(line.kept ? digests_[*line.kept] : std::nullopt);
        } catch (const MailError& error) {
            problems.push_back({line.line, error.what()});
        }
    }
    if (!problems.empty()) {
        for (const std::filesystem::path& file : rebuilt.newFiles) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        }
        // Reading problems come first, then recipients, then attachments; the stable sort keeps
        // that order within one line.
        std::ranges::stable_sort(problems, {}, &TextProblem::line);
        std::vector<std::string> texts;
        for (const TextProblem& problem : problems) {
            texts.push_back(ProblemText(problem));
        }
        return texts;
    }
    content_ = std::move(rebuilt.content);
    digests_ = std::move(digests);
    return {};
}

Mailbox EditableMessage::Recipient(std::string_view text) const {
    // Text with an '@' is an address, alone or with a name; any other is a contact's name.
    if (text.find('@') == std::string_view::npos) {
        return contacts_.Resolve(text).mailbox;
    }
    try {
        return ParseSender(text);
    } catch (const InvalidValue& problem) {
        // Edit records this MailError as a problem at the recipient's line.
        throw MailError(ErrorKind::Invalid, "\"" + EscapeControlCharacters(text) +
                                                "\" is not a recipient: " + problem.what() + ".");
    }
}

AttachmentPart EditableMessage::Attachment(const EditedAttachment& line, Rebuilt& rebuilt) {
    if (line.kept) {
        AttachmentPart part = content_.attachments[*line.kept];
        if (!line.name.empty()) {
            part.fileName = line.name;
        }
        return part;
    }
    const MappedFile mapped(line.file);
    // Incremented first and never reset, so names start at edited-1 and stay distinct even across
    // refused edits.
    const std::filesystem::path encoded = draft_ / ("edited-" + std::to_string(++encoded_));
    AttachmentPart part = EncodeAttachment(encoded, line.name, mapped.Bytes());
    rebuilt.newFiles.push_back(encoded);
    return part;
}

} // namespace mailsystem
