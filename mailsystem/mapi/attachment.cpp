/*
 * Keeps an attachment's properties in a PropertyBag and its encoded content in part_, which goes
 * to the parent message on SaveChanges. Setting PR_ATTACH_DATA_BIN encodes the bytes at once,
 * using the file name known at that moment. SaveChanges sets the name again, so a name set after
 * the data still applies.
 */
#include "mapi/attachment.h"

#include "mapi/error_info.h"
#include "mapi/message.h"
#include "mapi/text.h"

namespace mailsystem::mapi {

// The reference keeps message_ valid for the later calls to Encode and SaveChanges.
Attachment::Attachment(Message* message, ULONG number) : message_(message), number_(number) {
    message_->AddRef();
}

Attachment::~Attachment() {
    message_->Release();
}

std::string Attachment::FileName() const {
    const SPropValue* name = properties_.Find(PR_ATTACH_FILENAME_W);
    return name == nullptr ? std::string() : FromWide(name->Value.lpszW);
}

void Attachment::Encode(std::span<const std::byte> data) {
    part_ = EncodeAttachment(message_->AttachmentFile(number_), FileName(), data);
}

HRESULT Attachment::SaveChanges(ULONG) {
    return Guarded([&] {
        // When no data was ever set, an empty part is encoded so that the message still gets a
        // file.
        if (!part_) {
            Encode({});
        }
        part_->fileName = FileName();
        message_->SetAttachment(number_, *part_);
        return S_OK;
    });
}

HRESULT Attachment::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                             LPSPropValue* values) {
    return properties_.GetProps(tags, flags, count, values);
}

HRESULT Attachment::SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) {
    if (values == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No property values were given.");
    }
    return Guarded([&] {
        for (ULONG i = 0; i < count; ++i) {
            if (values[i].ulPropTag == PR_ATTACH_DATA_BIN) {
                const SBinary& bin = values[i].Value.bin;
                // Each PR_ATTACH_DATA_BIN value replaces part_, and the bytes never go into
                // properties_.
                Encode({reinterpret_cast<const std::byte*>(bin.lpb), bin.cb});
            } else {
                properties_.Set(values[i]);
            }
        }
        if (problems != nullptr) {
            *problems = nullptr;
        }
        return S_OK;
    });
}

} // namespace mailsystem::mapi
