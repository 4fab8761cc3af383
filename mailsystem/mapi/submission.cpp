#include "mapi/submission.h"

#include "core/form.h"
#include "core/mail_error.h"
#include "core/outbox_queue.h"

namespace mailsystem::mapi {
namespace {

FormView ViewOf(const Profile& profile, const MessageContent& content) {
    FormView view{profile.sender, TransportText(profile.transport),
                  content.to,     content.subject,
                  content.body,   {}};
    for (const AttachmentPart& part : content.attachments) {
        view.attachments.push_back({part.fileName, part.size});
    }
    return view;
}

// Removes the draft on every way out, the store having taken what it needs.
class DraftRemoval {
public:
    DraftRemoval(MaildirStore& store, const std::filesystem::path& draft)
        : store_(store), draft_(draft) {}
    ~DraftRemoval() { store_.DiscardDraft(draft_); }
    DraftRemoval(const DraftRemoval&) = delete;
    DraftRemoval& operator=(const DraftRemoval&) = delete;

private:
    MaildirStore& store_;
    const std::filesystem::path& draft_;
};

} // namespace

Submitted Submit(Context& context, const MessageContent& content,
                 const std::filesystem::path& draft, bool showForm) {
    MaildirStore& store = context.Store();
    DraftRemoval removal(store, draft);
    if (content.to.empty()) {
        throw MailError(ErrorKind::Invalid, "The message has no recipient.");
    }
    if (showForm) {
        const auto form = MakeForm(context.GetProfile().form);
        if (form->Show(ViewOf(context.GetProfile(), content)) == FormDecision::Cancel) {
            return Submitted::Cancelled;
        }
    }
    Envelope envelope{content.from.address, {}};
    for (const Mailbox& recipient : content.to) {
        envelope.recipients.push_back(recipient.address);
    }
    OutboxQueue(store, PolicyOf(context.GetProfile()))
        .Enqueue(
            envelope, [&](int fd) { ComposeMessage(content, fd); }, Clock::now());
    return Submitted::Queued;
}

} // namespace mailsystem::mapi
