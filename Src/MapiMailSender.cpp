#include "MapiMailSender.h"

#include "errors.h"
#include "filesystem.h"
#include "message.h"

using TObj::CAnsiString;
using TObj::CArray;
using TObj::CUnicodeString;

namespace Mapi {
namespace {

constexpr char16_t SourceName[] = u"MapiMailSender";

// The lines these internal errors report are part of what users see.
constexpr int32_t EmptyAttachmentNameLine = 193;
constexpr int32_t EmptyAttachmentPathLine = 194;

// Typed, so that the calls through the loaded functions convert nothing.
constexpr FLAGS NoFlags = 0;
constexpr ULONG NoReserved = 0;

const TObj::CMessage ERR_TOOLS_INVALID_MAPI_DLL(u"ERR_TOOLS_INVALID_MAPI_DLL");
const TObj::CMessage ERR_TOOLS_EMAIL_USER_CANCELED(u"ERR_TOOLS_EMAIL_USER_CANCELED");
const TObj::CMessage ERR_TOOLS_FAILED_MAPI_SEND(u"ERR_TOOLS_FAILED_MAPI_SEND");

// The narrow texts of one message. The records point into them, so they live until the
// mail system has returned; the texts' own buffers never move, whatever the array does.
class CNarrowTexts {
public:
    LPSTR Add(const CUnicodeString& text) {
        texts_.Append(CAnsiString::FromUnicode(text));
        return const_cast<LPSTR>(texts_[texts_.GetCount() - 1].GetString());
    }

private:
    CArray<CAnsiString> texts_;
};

template <class Function>
void Resolve(TObj::CDll& dll, const char16_t* name, TObj::CDllFunction<Function>& function) {
    function = dll.GetFunction(CUnicodeString(name));
    if (function.IsEmpty()) {
        TObj::GenerateCheck(ERR_TOOLS_INVALID_MAPI_DLL);
    }
}

} // namespace

CMapiMailSender::~CMapiMailSender() {
    Logoff();
}

CMapiMailSender::Result CMapiMailSender::Send(const CUnicodeString& subject,
                                              const CArray<CMailEntry>& attachments,
                                              const CUnicodeString& body,
                                              const CUnicodeString& address,
                                              const CUnicodeString& displayName) {
    CNarrowTexts texts;
    MapiMessage message{};
    if (!subject.IsEmpty()) {
        message.lpszSubject = texts.Add(subject);
    }
    if (!body.IsEmpty()) {
        message.lpszNoteText = texts.Add(body);
    }
    MapiRecipDesc recipient{};
    if (!address.IsEmpty()) {
        recipient.ulRecipClass = MAPI_TO;
        recipient.lpszName = texts.Add(displayName);
        recipient.lpszAddress = texts.Add(address);
        message.nRecipCount = 1;
        message.lpRecips = &recipient;
    }
    CArray<MapiFileDesc> files;
    files.SetCapacity(attachments.GetCount());
    for (const CMailEntry& attachment : attachments) {
        TOBJ_ASSERT_AT(!attachment.name.IsEmpty(), EmptyAttachmentNameLine);
        TOBJ_ASSERT_AT(!attachment.value.IsEmpty(), EmptyAttachmentPathLine);
        MapiFileDesc file{};
        // Kept out of the body text.
        file.nPosition = 0xFFFFFFFF;
        file.lpszPathName = texts.Add(attachment.value);
        file.lpszFileName = texts.Add(TObj::ExtractFileName(attachment.name));
        files.Append(file);
    }
    message.nFileCount = static_cast<ULONG>(files.GetCount());
    message.lpFiles = files.IsEmpty() ? nullptr : files.GetData();
    return Deliver(message);
}

CMapiMailSender::Result CMapiMailSender::Deliver(MapiMessage& message) {
    ULONG status = MAPI_E_FAILURE;
    try {
        uiParam_ = 0;
        LoadFunctions();
        if (session_ == 0) {
            status = logon_(uiParam_, nullptr, nullptr, MAPI_LOGON_UI, NoReserved, &session_);
        }
        if (session_ != 0) {
            status = sendMail_(session_, uiParam_, &message, MAPI_DIALOG, NoReserved);
        } else if (status == SUCCESS_SUCCESS) {
            // A log-on that answers success without a session has sent nothing.
            status = MAPI_E_FAILURE;
        }
    } catch (...) {
        Logoff();
        throw;
    }
    Logoff();
    if (status == SUCCESS_SUCCESS) {
        return Sent;
    }
    return status == MAPI_USER_ABORT ? Cancelled : Failed;
}

void CMapiMailSender::LoadFunctions() {
    if (dll_.IsLoaded()) {
        return;
    }
    dll_.Load(CUnicodeString(u"MAPI32.dll"));
    Resolve(dll_, u"MAPILogon", logon_);
    Resolve(dll_, u"MAPILogoff", logoff_);
    Resolve(dll_, u"MAPISendMail", sendMail_);
}

void CMapiMailSender::Logoff() {
    if (dll_.IsLoaded()) {
        if (session_ != 0) {
            logoff_(session_, uiParam_, NoFlags, NoReserved);
            session_ = 0;
        }
        dll_.Free();
    }
    uiParam_ = 0;
}

void SendViaSimpleMapi(const CMailMessage& message) {
    const CArray<CMailEntry> attachments = ExistingAttachments(message.attachments);
    bool cancelled = false;
    bool failed = false;
    {
        CMapiMailSender sender;
        for (const CMailEntry& recipient : message.recipients) {
            const CMapiMailSender::Result result = sender.Send(
                message.subject, attachments, message.body, recipient.value, recipient.name);
            cancelled = cancelled || result == CMapiMailSender::Cancelled;
            failed = failed || result == CMapiMailSender::Failed;
        }
    }
    // Every recipient has had its dialog; a script that runs the program must still be
    // able to tell that a message did not go out. A failure outranks a cancel: the user
    // knows what they cancelled, but only this text tells them a message was lost.
    if (failed) {
        TObj::GenerateCheck(ERR_TOOLS_FAILED_MAPI_SEND);
    } else if (cancelled) {
        TObj::GenerateCheck(ERR_TOOLS_EMAIL_USER_CANCELED);
    }
}

} // namespace Mapi
