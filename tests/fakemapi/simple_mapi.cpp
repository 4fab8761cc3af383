// Simple MAPI log-on and log-off. MAPISendMail lives in a file of its own, so that a
// second build of the library can leave it out.
#include "simple_mapi_exports.h"

using namespace fakemapi;

FAKEMAPI_EXPORT ULONG MAPILogon(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags,
                                ULONG reserved, LPLHANDLE session) {
    Call call("MAPILogon");
    // The password is never written down, only whether one was given.
    call.Arg("ui", Number(uiParam))
        .Arg("profile", Quote(profileName))
        .Arg("password", password == nullptr ? "null" : "given")
        .Arg("flags", Hex32(flags))
        .Arg("reserved", Number(reserved));
    ULONG result = SUCCESS_SUCCESS;
    if (call.Intercept(result)) {
        return result;
    }
    if (session == nullptr) {
        return call.ReturnCode(MAPI_E_FAILURE);
    }
    if (!GetLibrary().GetScenario().hasProfile) {
        return call.ReturnCode(MAPI_E_LOGIN_FAILURE);
    }
    *session = call.NullOutput() ? 0 : GetLibrary().NextNumber("session-handle");
    if (*session != 0) {
        GetLibrary().SimpleSessions().insert(*session);
    }
    return call.ReturnCode(SUCCESS_SUCCESS, "session=" + Number(*session));
}

FAKEMAPI_EXPORT ULONG MAPILogoff(LHANDLE session, ULONG_PTR uiParam, FLAGS flags, ULONG reserved) {
    Call call("MAPILogoff");
    call.Arg("session", Number(session))
        .Arg("ui", Number(uiParam))
        .Arg("flags", Hex32(flags))
        .Arg("reserved", Number(reserved));
    ULONG result = SUCCESS_SUCCESS;
    if (call.Intercept(result)) {
        return result;
    }
    if (GetLibrary().SimpleSessions().erase(session) == 0) {
        return call.ReturnCode(MAPI_E_INVALID_SESSION);
    }
    return call.ReturnCode(SUCCESS_SUCCESS);
}
