// A message being composed in a folder of the store. Its attachments are encoded into
// the message's draft folder as they arrive, so no attachment is held whole in memory
// beyond the caller's own buffer; the message itself is composed when it is submitted.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "core/composer.h"
#include "mapi/context.h"
#include "mapi/property_values.h"
#include "mapi/unknown.h"

namespace mailsystem::mapi {

class Message final : public ComObject<IMessage> {
public:
    // Creates the message's draft folder; MailError(Storage) when it cannot.
    explicit Message(std::shared_ptr<Context> context);
    ~Message() override;

    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override;
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;
    HRESULT CreateAttach(LPCIID iid, ULONG flags, ULONG* attachmentNumber,
                         LPATTACH* attachment) override;
    HRESULT ModifyRecipients(ULONG flags, LPADRLIST recipients) override;

    // Shows the form (when `showForm`) and submits the message to the Outbox:
    // MAPI_E_USER_CANCEL when the user cancelled. Either way the draft is gone afterwards
    // and the message cannot be submitted again.
    HRESULT Submit(bool showForm);

    // Where an attachment encodes its bytes, and how it hands its part back.
    std::filesystem::path AttachmentFile(ULONG number) const;
    void SetAttachment(ULONG number, AttachmentPart part);

private:
    MessageContent Content() const;

    std::shared_ptr<Context> context_;
    std::filesystem::path draft_;
    PropertyBag properties_;
    std::vector<Mailbox> recipients_;
    std::vector<std::optional<AttachmentPart>> attachments_;
    bool submitted_ = false;
};

} // namespace mailsystem::mapi
