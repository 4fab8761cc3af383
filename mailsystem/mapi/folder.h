// A folder of the store (Inbox, Outbox, Sent, Failed). New messages are composed in it;
// what the folder holds on disk is the store's business.
#pragma once

#include <memory>

#include "mapi/context.h"
#include "mapi/property_object.h"

namespace mailsystem::mapi {

class Folder final : public PropertyObject<IMAPIFolder> {
public:
    Folder(std::shared_ptr<Context> context, StoreFolder folder);

    HRESULT CreateMessage(LPCIID iid, ULONG flags, LPMESSAGE* message) override;

private:
    std::shared_ptr<Context> context_;
};

// The names folders carry in their entry identifiers.
const char* FolderName(StoreFolder folder);
std::optional<StoreFolder> FolderNamed(std::string_view name);

} // namespace mailsystem::mapi
