// The Simple MAPI functions this library exports. The program never links them: it finds
// them by name at run time (platform/mapi.h gives their types).
#pragma once

#include "library.h"

FAKEMAPI_EXPORT ULONG MAPILogon(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags,
                                ULONG reserved, LPLHANDLE session);
FAKEMAPI_EXPORT ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message,
                                   FLAGS flags, ULONG reserved);
FAKEMAPI_EXPORT ULONG MAPILogoff(LHANDLE session, ULONG_PTR uiParam, FLAGS flags, ULONG reserved);
