// The address book as MAPI clients see it: resolves recipient entries in place through
// the profile's contacts and one-off entries.
#pragma once

#include <memory>

#include "mapi/context.h"
#include "mapi/property_object.h"

namespace mailsystem::mapi {

class AddressBookObject final : public PropertyObject<IAddrBook> {
public:
    explicit AddressBookObject(std::shared_ptr<Context> context);

    // Every entry's display text (PR_DISPLAY_NAME_W, or the narrow PR_DISPLAY_NAME_A
    // without MAPI_UNICODE) is resolved first; only when all resolve are the entries
    // replaced, each by one new buffer holding the display name, the recipient type it
    // had, the address type "SMTP", the address and an entry identifier. One entry that
    // does not resolve fails the call and leaves the list as it was.
    HRESULT ResolveName(ULONG_PTR uiParam, ULONG flags, LPTSTR newEntryTitle,
                        LPADRLIST recipients) override;

private:
    std::shared_ptr<Context> context_;
};

} // namespace mailsystem::mapi
