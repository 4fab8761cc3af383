// The Extended MAPI entry points of the library: initialisation and log-on. The helper
// functions on tables and properties live with the objects they serve.
#include <atomic>

#include "mapi/error_info.h"
#include "mapi/logon.h"
#include "mapi/probe_session.h"
#include "mapi/session.h"
#include "mapi/text.h"

namespace {

// MAPIInitialize and MAPIUninitialize pair up; a log-on needs at least one pairing open.
std::atomic<int> initializations{0};

constexpr ULONG kLogonFlags = MAPI_UNICODE | MAPI_NEW_SESSION | MAPI_EXTENDED | MAPI_USE_DEFAULT |
                              MAPI_NO_MAIL | 0x1 /* MAPI_LOGON_UI */ | 0x8 /* MAPI_ALLOW_OTHERS */ |
                              0x10 /* MAPI_EXPLICIT_PROFILE */ | 0x100 /* MAPI_FORCE_DOWNLOAD */ |
                              0x1000 /* MAPI_SERVICE_UI_ALWAYS */ | 0x10000 /* MAPI_PASSWORD_UI */;

} // namespace

using namespace mailsystem;
using namespace mailsystem::mapi;

extern "C" {

HRESULT MAPIInitialize(LPVOID) {
    ++initializations;
    return S_OK;
}

void MAPIUninitialize() {
    int current = initializations.load();
    while (current > 0 && !initializations.compare_exchange_weak(current, current - 1)) {
    }
}

HRESULT MAPILogonEx(ULONG_PTR, LPTSTR profileName, LPTSTR, ULONG flags, LPMAPISESSION* session) {
    if (initializations.load() == 0) {
        return Fail(MAPI_E_NOT_INITIALIZED, "MAPIInitialize has not been called.");
    }
    if (session == nullptr || (flags & ~kLogonFlags) != 0) {
        return Fail(MAPI_E_INVALID_PARAMETER, "The log-on's arguments are not valid.");
    }
    *session = nullptr;
    if ((flags & MAPI_NO_MAIL) != 0) {
        return Guarded([&] {
            *session = new ProbeSession();
            return S_OK;
        });
    }
    const bool useDefault = (flags & MAPI_USE_DEFAULT) != 0 || profileName == nullptr;
    const std::string name =
        useDefault ? std::string() : FromCallText(profileName, (flags & MAPI_UNICODE) != 0);
    const HRESULT result = Guarded([&] {
        *session = new Session(ProfileForLogon(name));
        return S_OK;
    });
    if (FAILED(result) && result != MAPI_E_NOT_ENOUGH_MEMORY) {
        // A profile that is missing or damaged refuses the log-on; the error information
        // keeps the text that says why.
        return MAPI_E_LOGON_FAILED;
    }
    return result;
}

} // extern "C"
