// The Extended MAPI sender: composes one message for all recipients in the outbox of the
// default store, resolves them through the address book, attaches the files by value and
// shows the message in the mail system's form.
#pragma once

#include <cstdint>

#include "ExtendedMapi.h"
#include "ExtendedMapiAddressList.h"
#include "MailMessage.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace Mapi {

// Composes one message for all recipients and shows it in the mail system's form. Empty
// between sends: no session, store or initialisation outlives one Send.
class CExtendedMapiSender {
public:
    enum Result : int32_t { Sent = 0, Cancelled = 1, Failed = 2 };

    CExtendedMapiSender() = default;
    CExtendedMapiSender(const CExtendedMapiSender&) = delete;
    CExtendedMapiSender& operator=(const CExtendedMapiSender&) = delete;

    // Cancelled when the user closed the form (nothing reported); Failed when a MAPI call
    // failed, which has then been reported through the current message handler. Other
    // failures (a file that cannot be read, a processor exception inside the send, which
    // arrives as a CSehException) are thrown on.
    Result Send(const TObj::CUnicodeString& subject, const TObj::CUnicodeString& body,
                const TObj::CArray<CMailEntry>& recipients,
                const TObj::CArray<TObj::CUnicodeString>& attachmentPaths);

    // Opens MAPI, the session, the default store, its outbox and receive folder, and the
    // address book, unless MAPI is already open.
    void Initialize();
    // Lets go of everything Initialize opened, in reverse order; MAPI and OLE last.
    void Release() noexcept;

private:
    // What one send composes; it lives in Send, outside the processor-exception guard.
    struct CComposition {
        TObj::CPtr<CMapiMessage> message;
        TObj::CPtr<CMapiAddressList> addressList;
    };

    // Every step of one send, from opening MAPI to flushing the outbox.
    void ComposeAndShow(const TObj::CUnicodeString& subject, const TObj::CUnicodeString& body,
                        const TObj::CArray<CMailEntry>& recipients,
                        const TObj::CArray<TObj::CUnicodeString>& attachmentPaths,
                        CComposition& composition);
    // Lets go of the message, then the address list, then everything Initialize opened.
    void ReleaseAll(CComposition& composition) noexcept;

    TObj::CPtr<CMapi> mapi_;
    TObj::CPtr<CMapiSession> session_;
    TObj::CPtr<CMapiMessageStore> store_;
    TObj::CPtr<CMapiFolder> outbox_;
    TObj::CPtr<CMapiFolder> receiveFolder_;
    TObj::CPtr<CMapiAddressBook> addressBook_;
};

} // namespace Mapi
