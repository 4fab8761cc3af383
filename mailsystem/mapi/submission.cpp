/*
 * Submit wraps the composed message in an EditableMessage, lets the profile's form show it when
 * asked, and then checks for recipients. It builds the envelope from the From address and each To
 * address and hands it to an OutboxQueue with the profile's policy, which calls back to compose
 * the content into a descriptor. A DraftRemoval guard discards the draft however Submit leaves:
 * Queued, Cancelled or a throw.
 */
#include "mapi/submission.h"

#include "core/editable_message.h"
#include "core/form.h"
#include "core/mail_error.h"
#include "core/outbox_queue.h"

namespace mailsystem::mapi {
namespace {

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
    // A reference: the path must outlive the guard, as Submit's parameter does.
    const std::filesystem::path& draft_;
};

} // namespace

Submitted Submit(Context& context, const MessageContent& composed,
                 const std::filesystem::path& draft, bool showForm) {
    MaildirStore& store = context.Store();
    // Declared before `message`, so it is destroyed after it, and the draft goes only once the
    // message is gone.
    DraftRemoval removal(store, draft);
    EditableMessage message(context.GetProfile(), composed, context.Contacts(), draft);
    if (showForm && MakeForm(context.GetProfile())->Show(message) == FormDecision::Cancel) {
        return Submitted::Cancelled;
    }
    // Read after the form, so edits made there count.
    const MessageContent& content = message.Content();
    if (content.to.empty()) {
        throw MailError(ErrorKind::Invalid, "The message has no recipient.");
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
