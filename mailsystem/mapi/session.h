// A log-on to one profile: the stores and status tables, the store, the address book,
// the spooler's status object and the form.
#pragma once

#include <map>
#include <memory>

#include "mapi/context.h"
#include "mapi/unknown.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

class Message;

class Session final : public ComObject<IMAPISession> {
public:
    explicit Session(Profile profile);
    ~Session() override;

    HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) override;
    HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid,
                         ULONG flags, LPMDB* store) override;
    HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags,
                            LPADRBOOK* addressBook) override;
    HRESULT GetStatusTable(ULONG flags, LPMAPITABLE* table) override;
    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                      ULONG* objectType, LPUNKNOWN* object) override;
    // Shows the prepared message in the profile's form and submits it to the Outbox, or
    // answers MAPI_E_USER_CANCEL (the message's draft is gone either way).
    HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid,
                     ULONG messageToken, LPMESSAGE sentMessage, ULONG flags, ULONG messageStatus,
                     ULONG messageFlags, ULONG access, LPSTR messageClass) override;
    // Keeps a reference to the message until ShowForm takes its token.
    HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) override;

private:
    std::shared_ptr<Context> context_;
    std::map<ULONG, Message*> prepared_;
    ULONG nextToken_ = 1;
};

} // namespace mailsystem::mapi
