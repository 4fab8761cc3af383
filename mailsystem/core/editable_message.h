// A composed message as the send form shows it and the user edits it: the edited text
// (form_text.h) is checked line by line and the message rebuilt from it, recipients
// resolved by the address book and new files encoded into the message's draft folder, as
// when the message was first composed.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/address_book.h"
#include "core/composer.h"
#include "core/form.h"
#include "core/form_text.h"
#include "core/profile.h"

namespace mailsystem {

class EditableMessage final : public FormMessage {
public:
    // `profile` and `contacts` must outlive the message; `draft` is the message's draft
    // folder, where an edit encodes the files it adds (they go with the draft).
    EditableMessage(const Profile& profile, MessageContent content, const AddressBook& contacts,
                    std::filesystem::path draft);

    // Each attachment's SHA-256 is worked out the first time it is shown. Throws
    // MailError(Storage) when an attachment's encoded file cannot be read.
    FormView View() const override;

    // Every line is checked before anything changes: a To: value must resolve (an
    // address, "Name <address>", or a contact's name), an Attach: file must be readable.
    std::vector<std::string> Edit(std::string_view text) override;

    const MessageContent& Content() const noexcept { return content_; }

private:
    struct Rebuilt {
        MessageContent content;
        std::vector<std::filesystem::path> newFiles; // removed again if the edit is refused
    };

    Mailbox Recipient(std::string_view text) const;
    AttachmentPart Attachment(const EditedAttachment& line, Rebuilt& rebuilt);

    const Profile& profile_;
    MessageContent content_;
    const AddressBook& contacts_;
    std::filesystem::path draft_;
    mutable std::vector<std::optional<std::string>> digests_; // one per attachment
    std::size_t encoded_ = 0; // files encoded by edits so far, which names the next
};

} // namespace mailsystem
