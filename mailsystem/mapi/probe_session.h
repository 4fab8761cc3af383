// The session of a log-on without mail services (MAPI_NO_MAIL): it proves that the mail
// system is there and answers nothing else. It loads no profile, so a profile that is
// missing or damaged is reported by the log-on that goes on to send, where the user
// sees why, and not taken as "no mail system here".
#pragma once

#include "mapi/unknown.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

class ProbeSession final : public ComObject<IMAPISession> {
public:
    HRESULT GetMsgStoresTable(ULONG flags, LPMAPITABLE* table) override;
    HRESULT OpenMsgStore(ULONG_PTR uiParam, ULONG entryIdSize, LPENTRYID entryId, LPCIID iid,
                         ULONG flags, LPMDB* store) override;
    HRESULT OpenAddressBook(ULONG_PTR uiParam, LPCIID iid, ULONG flags,
                            LPADRBOOK* addressBook) override;
    HRESULT GetStatusTable(ULONG flags, LPMAPITABLE* table) override;
    HRESULT OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID iid, ULONG flags,
                      ULONG* objectType, LPUNKNOWN* object) override;
    HRESULT ShowForm(ULONG_PTR uiParam, LPMDB store, LPMAPIFOLDER parentFolder, LPCIID iid,
                     ULONG messageToken, LPMESSAGE sentMessage, ULONG flags, ULONG messageStatus,
                     ULONG messageFlags, ULONG access, LPSTR messageClass) override;
    HRESULT PrepareForm(LPCIID iid, LPMESSAGE message, ULONG* messageToken) override;
};

} // namespace mailsystem::mapi
