/*
 * Every IMAPISession call of a session opened without mail services fails the same way: each
 * method ignores its arguments, writes nothing to its output pointers and returns NoMail's result,
 * MAPI_E_NO_SUPPORT with text saying the session has no mail services.
 */
#include "mapi/probe_session.h"

#include "mapi/error_info.h"

namespace mailsystem::mapi {
namespace {

// All seven methods share this one helper, so the code and the text they report stay identical; it
// returns whatever Fail gives back for them.
HRESULT NoMail() {
    return Fail(MAPI_E_NO_SUPPORT, "This mail session was opened without mail services.");
}

} // namespace

HRESULT ProbeSession::GetMsgStoresTable(ULONG, LPMAPITABLE*) {
    return NoMail();
}
HRESULT ProbeSession::OpenMsgStore(ULONG_PTR, ULONG, LPENTRYID, LPCIID, ULONG, LPMDB*) {
    return NoMail();
}
HRESULT ProbeSession::OpenAddressBook(ULONG_PTR, LPCIID, ULONG, LPADRBOOK*) {
    return NoMail();
}
HRESULT ProbeSession::GetStatusTable(ULONG, LPMAPITABLE*) {
    return NoMail();
}
HRESULT ProbeSession::OpenEntry(ULONG, LPENTRYID, LPCIID, ULONG, ULONG*, LPUNKNOWN*) {
    return NoMail();
}
HRESULT ProbeSession::ShowForm(ULONG_PTR, LPMDB, LPMAPIFOLDER, LPCIID, ULONG, LPMESSAGE, ULONG,
                               ULONG, ULONG, ULONG, LPSTR) {
    return NoMail();
}
HRESULT ProbeSession::PrepareForm(LPCIID, LPMESSAGE, ULONG*) {
    return NoMail();
}

} // namespace mailsystem::mapi
