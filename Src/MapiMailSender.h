// Simple MAPI: one message to one recipient through the mail system's send dialog.
//
// MAPI32.dll is loaded at run time, so that the program starts on a machine without a
// mail system, and it is loaded, logged on to, logged off from and unloaded once per
// message: no session and no loaded library outlives one Send.
#pragma once

#include <cstdint>
#include <type_traits>

#include "DllTools.h"
#include "MailMessage.h"
#include "platform/mapi.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace Mapi {

class CMapiMailSender {
public:
    enum Result : int32_t { Sent = 0, Cancelled = 1, Failed = 2 };

    CMapiMailSender() = default;
    // Logs off and unloads when a send left anything behind.
    ~CMapiMailSender();
    CMapiMailSender(const CMapiMailSender&) = delete;
    CMapiMailSender& operator=(const CMapiMailSender&) = delete;

    // Hands one message to the mail system's dialog. A recipient without an address
    // leaves the message without recipients, for the user to fill in. A mail system that
    // cannot be loaded, or that lacks one of its functions, is thrown; the mail system's
    // own refusals are the result.
    Result Send(const TObj::CUnicodeString& subject, const TObj::CArray<CMailEntry>& attachments,
                const TObj::CUnicodeString& body, const TObj::CUnicodeString& address,
                const TObj::CUnicodeString& displayName);
    // Loads MAPI32.dll and finds its three functions, unless it is loaded already.
    void LoadFunctions();
    // Ends the session, if there is one, and unloads MAPI32.dll.
    void Logoff();

private:
    Result Deliver(MapiMessage& message);

    TObj::CDll dll_;
    TObj::CDllFunction<std::remove_pointer_t<LPMAPILOGON>> logon_;
    TObj::CDllFunction<std::remove_pointer_t<LPMAPILOGOFF>> logoff_;
    TObj::CDllFunction<std::remove_pointer_t<LPMAPISENDMAIL>> sendMail_;
    LHANDLE session_ = 0;
    // No parent window: every call passes 0.
    ULONG_PTR uiParam_ = 0;
};

} // namespace Mapi
