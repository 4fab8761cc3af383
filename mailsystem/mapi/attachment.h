// An attachment of a message being composed. Its bytes (PR_ATTACH_DATA_BIN) are encoded
// into the message's draft folder the moment they are set, and are not kept in memory: a
// caller may hand over a buffer of hundreds of megabytes and free it at once.
#pragma once

#include <optional>

#include "core/composer.h"
#include "mapi/property_values.h"
#include "mapi/unknown.h"

namespace mailsystem::mapi {

class Message;

class Attachment final : public ComObject<IAttach> {
public:
    // Holds a reference to `message` for as long as it lives.
    Attachment(Message* message, ULONG number);
    ~Attachment() override;

    // Hands the attachment to its message (a file of no bytes when none were set).
    HRESULT SaveChanges(ULONG flags) override;
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override;
    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override;

private:
    std::string FileName() const;
    void Encode(std::span<const std::byte> data);

    Message* message_;
    ULONG number_;
    PropertyBag properties_;
    std::optional<AttachmentPart> part_;
};

} // namespace mailsystem::mapi
