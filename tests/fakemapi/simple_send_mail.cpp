// Simple MAPI's MAPISendMail: logs every field of the message handed over.
#include "simple_mapi_exports.h"

using namespace fakemapi;

namespace {

// The entry ID bytes are never logged, only their size and whether a pointer was given, e.g.
// "eid=0:null".
std::string FormatRecipient(const MapiRecipDesc& recipient) {
    return "{reserved=" + Number(recipient.ulReserved) +
           " class=" + Number(recipient.ulRecipClass) + " name=" + Quote(recipient.lpszName) +
           " address=" + Quote(recipient.lpszAddress) + " eid=" + Number(recipient.ulEIDSize) +
           ":" + (recipient.lpEntryID == nullptr ? "null" : "given") + "}";
}

std::string FormatFile(const MapiFileDesc& file) {
    return "{reserved=" + Number(file.ulReserved) + " flags=" + Hex32(file.flFlags) +
           " position=" + Hex32(file.nPosition) + " path=" + Quote(file.lpszPathName) +
           " name=" + Quote(file.lpszFileName) +
           " type=" + (file.lpFileType == nullptr ? "null" : "given") + "}";
}

// A null array gives "null" whatever the count. Otherwise exactly count records are formatted,
// separated by spaces inside brackets, so count 0 with a non-null pointer gives "[]".
template <class Record, class Format>
std::string FormatArray(const Record* records, ULONG count, Format format) {
    if (records == nullptr) {
        return "null";
    }
    std::string out = "[";
    for (ULONG i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + format(records[i]);
    }
    return out + "]";
}

// The field order is fixed, and the tests match whole log lines against it.
std::string FormatMessage(const MapiMessage& message) {
    return "msgreserved=" + Number(message.ulReserved) + " subject=" + Quote(message.lpszSubject) +
           " note=" + Quote(message.lpszNoteText) + " type=" + Quote(message.lpszMessageType) +
           " date=" + Quote(message.lpszDateReceived) +
           " conversation=" + Quote(message.lpszConversationID) +
           " msgflags=" + Hex32(message.flFlags) + " originator=" +
           (message.lpOriginator == nullptr ? "null" : FormatRecipient(*message.lpOriginator)) +
           " recipcount=" + Number(message.nRecipCount) +
           " recips=" + FormatArray(message.lpRecips, message.nRecipCount, FormatRecipient) +
           " filecount=" + Number(message.nFileCount) +
           " files=" + FormatArray(message.lpFiles, message.nFileCount, FormatFile);
}

} // namespace

FAKEMAPI_EXPORT ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, lpMapiMessage message,
                                   FLAGS flags, ULONG reserved) {
    Call call("MAPISendMail");
    call.Arg("session", Number(session))
        .Arg("ui", Number(uiParam))
        .Arg("flags", Hex32(flags))
        .Arg("reserved", Number(reserved));
    // The message goes into the line before Intercept, so the line records it even when a scenario
    // action decides the result.
    call.Words(message == nullptr ? "message=null" : FormatMessage(*message));
    ULONG result = SUCCESS_SUCCESS;
    if (call.Intercept(result)) {
        return result;
    }
    // Reached only when no action intercepted the call. A null message fails before the session is
    // checked.
    if (message == nullptr) {
        return call.ReturnCode(MAPI_E_FAILURE);
    }
    // The session must have come from MAPILogon and not yet have been logged off.
    if (GetLibrary().SimpleSessions().count(session) == 0) {
        return call.ReturnCode(MAPI_E_INVALID_SESSION);
    }
    // dialogCancelled is set by the scenario's "dialog cancel" line, and the test table sees
    // MAPI_USER_ABORT as 1.
    return GetLibrary().GetScenario().dialogCancelled
               ? call.ReturnCode(MAPI_USER_ABORT, "dialog=cancelled")
               : call.ReturnCode(SUCCESS_SUCCESS, "dialog=sent");
}
