// Simple MAPI: the records, flags and result codes of the mail system's simple interface.
//
// MAPI32.dll is the shared library libmapi32.so, found like any DLL (platform/modules.h).
// The three functions are not linked: the program loads the library at run time and finds
// them by name with GetProcAddress, so that it still starts on a machine without a mail
// system. The function types below are what GetProcAddress's result is cast to.
//
// Strings in these records are narrow text in the ANSI code page. Every pointer field that
// the caller does not fill stays null. The layouts are the mail system's binary interface:
// the order and the sizes of the fields must not change.
#pragma once

#pragma GCC visibility push(default)

#include <cstddef>

#include "platform/types.h"

using LHANDLE = ULONG_PTR;
using LPLHANDLE = LHANDLE*;
using FLAGS = ULONG;

// One attachment. nPosition 0xFFFFFFFF keeps it out of the body text.
struct MapiFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    LPSTR lpszPathName;
    LPSTR lpszFileName;
    LPVOID lpFileType;
};
using lpMapiFileDesc = MapiFileDesc*;

// One recipient (or the originator).
struct MapiRecipDesc {
    ULONG ulReserved;
    ULONG ulRecipClass;
    LPSTR lpszName;
    LPSTR lpszAddress;
    ULONG ulEIDSize;
    LPVOID lpEntryID;
};
using lpMapiRecipDesc = MapiRecipDesc*;

struct MapiMessage {
    ULONG ulReserved;
    LPSTR lpszSubject;
    LPSTR lpszNoteText;
    LPSTR lpszMessageType;
    LPSTR lpszDateReceived;
    LPSTR lpszConversationID;
    FLAGS flFlags;
    lpMapiRecipDesc lpOriginator;
    ULONG nRecipCount;
    lpMapiRecipDesc lpRecips;
    ULONG nFileCount;
    lpMapiFileDesc lpFiles;
};
using lpMapiMessage = MapiMessage*;

static_assert(sizeof(MapiFileDesc) == 40 && offsetof(MapiFileDesc, lpszPathName) == 16);
static_assert(sizeof(MapiRecipDesc) == 40 && offsetof(MapiRecipDesc, lpEntryID) == 32);
static_assert(sizeof(MapiMessage) == 96 && offsetof(MapiMessage, lpFiles) == 88);

// Recipient class, shared with Extended MAPI's recipient type.
inline constexpr ULONG MAPI_TO = 1;

// Flags of MAPILogon and MAPISendMail.
inline constexpr FLAGS MAPI_LOGON_UI = 0x00000001;
inline constexpr FLAGS MAPI_DIALOG = 0x00000008;

// Result codes of the Simple MAPI functions (not HRESULTs).
inline constexpr ULONG SUCCESS_SUCCESS = 0;
inline constexpr ULONG MAPI_USER_ABORT = 1;
inline constexpr ULONG MAPI_E_FAILURE = 2;
inline constexpr ULONG MAPI_E_LOGIN_FAILURE = 3;
inline constexpr ULONG MAPI_E_INVALID_SESSION = 19;

inline constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr ULONG MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr ULONG MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr ULONG MAPI_E_INVALID_RECIPS = 25;

// MAPILogon(uiParam, profileName, password, flags, reserved, session): fills *session with
// a non-zero handle on success; the result code stands when no session comes back.
using LPMAPILOGON = ULONG (*)(ULONG_PTR, LPSTR, LPSTR, FLAGS, ULONG, LPLHANDLE);
// MAPISendMail(session, uiParam, message, flags, reserved): 0 sent, MAPI_USER_ABORT when
// the user cancelled the dialog, anything else failed.
using LPMAPISENDMAIL = ULONG (*)(LHANDLE, ULONG_PTR, lpMapiMessage, FLAGS, ULONG);
// MAPILogoff(session, uiParam, flags, reserved).
using LPMAPILOGOFF = ULONG (*)(LHANDLE, ULONG_PTR, FLAGS, ULONG);

// The same functions as the mail system defines and exports them.
extern "C" {
ULONG MAPILogon(ULONG_PTR uiParam, LPSTR profileName, LPSTR password, FLAGS flags, ULONG reserved,
                LPLHANDLE session);
ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message, FLAGS flags,
                   ULONG reserved);
ULONG MAPILogoff(LHANDLE session, ULONG_PTR uiParam, FLAGS flags, ULONG reserved);
}

#pragma GCC visibility pop
