// The profile's message store: a Maildir++ folder whose root is the receive folder.
#pragma once

#include <memory>

#include "mapi/context.h"
#include "mapi/property_object.h"

namespace mailsystem::mapi {

class MessageStore final : public PropertyObject<IMsgStore> {
public:
    // Creates the store's folders; MailError(Storage) names one that cannot be created.
    explicit MessageStore(std::shared_ptr<Context> context);

    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                      ULONG* objectType, LPUNKNOWN* object) override;
    HRESULT GetReceiveFolder(LPTSTR messageClass, ULONG flags, ULONG* entryIdSize,
                             LPENTRYID* entryId, LPTSTR* explicitClass) override;

private:
    std::shared_ptr<Context> context_;
};

} // namespace mailsystem::mapi
