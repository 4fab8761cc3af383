/*
 * Implements a message being composed: the constructor creates a draft in the store and records
 * fixed properties, properties pass through a property bag, ModifyRecipients keeps resolved
 * mailboxes, and each attachment fills a numbered slot that it later sets through SetAttachment.
 * Submit gathers sender, recipients, subject, body and set attachments into MessageContent and
 * hands them with the draft to the submission code; unless a submission began, the destructor
 * discards the draft.
 */
#include "mapi/message.h"

#include "core/address.h"
#include "mapi/address_entries.h"
#include "mapi/attachment.h"
#include "mapi/entry_id.h"
#include "mapi/error_info.h"
#include "mapi/submission.h"
#include "mapi/text.h"

namespace mailsystem::mapi {
namespace {

constexpr ULONG kUnsent = 0x8;        // MSGFLAG_UNSENT
constexpr ULONG kReadWrite = 0x7;     // modify, read, delete
constexpr ULONG kAddRecipients = 0x2; // MODRECIP_ADD

SPropValue LongValue(ULONG tag, ULONG value) {
    SPropValue property{};
    property.ulPropTag = tag;
    property.Value.ul = value;
    return property;
}

// A recipient entry as the address book resolved it; nullopt when it is not resolved or
// its address is not one the mail system will send to.
std::optional<Mailbox> ResolvedRecipient(const ADRENTRY& entry) {
    // Only PR_EMAIL_ADDRESS_W is read, so an entry that carries its address in no such property
    // counts as unresolved.
    const SPropValue* address = FindEntryValue(entry, PR_EMAIL_ADDRESS_W);
    if (address == nullptr) {
        return std::nullopt;
    }
    std::optional<Mailbox> mailbox = ParseAddress(FromWide(address->Value.lpszW));
    // The display name is applied only when the address parsed; without one, the mailbox keeps the
    // name ParseAddress gave it.
    if (const SPropValue* name = FindEntryValue(entry, PR_DISPLAY_NAME_W); mailbox && name) {
        mailbox->name = FromWide(name->Value.lpszW);
    }
    return mailbox;
}

std::string TextProperty(const PropertyBag& properties, ULONG tag) {
    const SPropValue* value = properties.Find(tag);
    // An absent property reads as empty text, so a message without subject or body still composes.
    return value == nullptr ? std::string() : FromWide(value->Value.lpszW);
}

} // namespace

Message::Message(std::shared_ptr<Context> context)
    : context_(std::move(context)), draft_(context_->Store().CreateDraft()) {
    std::vector<BYTE> id = EncodeEntryId({EntryKind::Message, draft_.filename().string()});
    SPropValue entryId{};
    entryId.ulPropTag = PR_ENTRYID;
    entryId.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    SPropValue messageClass{};
    messageClass.ulPropTag = PR_MESSAGE_CLASS_W;
    messageClass.Value.lpszW = const_cast<LPWSTR>(u"IPM.Note");
    for (const SPropValue& value :
         {LongValue(PR_MESSAGE_FLAGS, kUnsent), LongValue(PR_ACCESS, kReadWrite),
          LongValue(PR_MSG_STATUS, 0), entryId, messageClass}) {
        properties_.Set(value);
    }
}

Message::~Message() {
    if (!submitted_) {
        context_->Store().DiscardDraft(draft_);
    }
}

HRESULT Message::SaveChanges(ULONG) {
    // Everything the message holds is in its draft already; it becomes a message of the
    // store when it is submitted.
    return submitted_ ? Fail(MAPI_E_INVALID_PARAMETER, "The message was already submitted.") : S_OK;
}

HRESULT Message::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
    return properties_.GetProps(tags, flags, count, values);
}

HRESULT Message::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
    return Guarded([&] { return SetPropsInto(properties_, count, values, problems); });
}

HRESULT Message::CreateAttach(LPCIID, ULONG, ULONG* attachmentNumber, LPATTACH* attachment) {
    if (attachment == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the new attachment.");
    }
    return Guarded([&] {
        // The number is the new slot's index, so attachments are numbered 0, 1, 2 in order of
        // creation; the slot stays empty until the attachment sets it.
        const auto number = static_cast<ULONG>(attachments_.size());
        attachments_.emplace_back();
        *attachment = new Attachment(this, number);
        if (attachmentNumber != nullptr) {
            *attachmentNumber = number;
        }
        return S_OK;
    });
}

HRESULT Message::ModifyRecipients(ULONG flags, LPADRLIST recipients) {
    if (recipients == nullptr || (flags & ~kAddRecipients) != 0) {
        return Fail(MAPI_E_INVALID_PARAMETER, "The recipient list or its flags are not valid.");
    }
    // With MODRECIP_ADD the entries are appended to the current recipients; with flags 0 they
    // replace them. The work is done on a copy, so a failure part-way leaves recipients_ as it
    // was.
    std::vector<Mailbox> resolved =
        (flags & kAddRecipients) != 0 ? recipients_ : std::vector<Mailbox>{};
    for (ULONG i = 0; i < recipients->cEntries; ++i) {
        std::optional<Mailbox> mailbox = ResolvedRecipient(EntryOf(*recipients, i));
        if (!mailbox) {
            // The number is one-based for the user: the third entry failing reports Recipient 3.
            return Fail(MAPI_E_INVALID_PARAMETER,
                        "Recipient " + std::to_string(i + 1) +
                            " has not been resolved to an e-mail address.");
        }
        resolved.push_back(std::move(*mailbox));
    }
    recipients_ = std::move(resolved);
    return S_OK;
}

std::filesystem::path Message::AttachmentFile(ULONG number) const {
    // Attachment 2 of a draft at D is encoded in D/attachment-2.
    return draft_ / ("attachment-" + std::to_string(number));
}

void Message::SetAttachment(ULONG number, AttachmentPart part) {
    // at throws std::out_of_range for a number CreateAttach never handed out.
    attachments_.at(number) = std::move(part);
}

MessageContent Message::Content() const {
    MessageContent content{context_->GetProfile().sender,
                           recipients_,
                           TextProperty(properties_, PR_SUBJECT_W),
                           TextProperty(properties_, PR_BODY_W),
                           {}};
    // An attachment never saved is no part of the message, as MAPI has it.
    for (const std::optional<AttachmentPart>& part : attachments_) {
        if (part) {
            content.attachments.push_back(*part);
        }
    }
    return content;
}

HRESULT Message::Submit(bool showForm) {
    if (submitted_) {
        return Fail(MAPI_E_INVALID_PARAMETER, "The message was already submitted.");
    }
    return Guarded([&] {
        // Set before the submission runs, so whatever this call answers, a second Submit is
        // refused and the destructor leaves the draft alone.
        submitted_ = true;
        const Submitted outcome = mapi::Submit(*context_, Content(), draft_, showForm);
        // Any outcome other than Cancelled answers S_OK.
        return outcome == Submitted::Cancelled ? MAPI_E_USER_CANCEL : S_OK;
    });
}

} // namespace mailsystem::mapi
