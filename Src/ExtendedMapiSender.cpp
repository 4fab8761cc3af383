#include "ExtendedMapiSender.h"

#include "ConsoleTools.h"
#include "ExtendedMapiProperties.h"
#include "ExtendedMapiResults.h"
#include "message.h"
#include "messagehandlers.h"
#include "ownedexception.h"

using TObj::CArray;
using TObj::CUnicodeString;

namespace Mapi {
namespace {

const TObj::CMessage ERR_TOOLS_EMAIL_USER_CANCELED(u"ERR_TOOLS_EMAIL_USER_CANCELED");

} // namespace

CExtendedMapiSender::Result
CExtendedMapiSender::Send(const CUnicodeString& subject, const CUnicodeString& body,
                          const CArray<CMailEntry>& recipients,
                          const CArray<CUnicodeString>& attachmentPaths) {
    // Held outside the guard: a fault that reaches the guard by a long jump (a stack
    // overflow, code without unwind information) abandons the frames inside it without
    // running their destructors, and these must still be let go before MAPI is.
    CComposition composition;
    try {
        Console::RunWithSehTranslation(
            [&] { ComposeAndShow(subject, body, recipients, attachmentPaths, composition); });
    } catch (TObj::CCOMException* caught) {
        const TObj::OwnedException exception = TObj::TakeOwnership(caught);
        DetachErrorInfo(*caught);
        ReleaseAll(composition);
        if (caught->result == MAPI_E_USER_CANCEL) {
            return Cancelled;
        }
        TObj::ReportException(caught);
        return Failed;
    } catch (...) {
        ReleaseAll(composition);
        throw;
    }
    ReleaseAll(composition);
    return Sent;
}

void CExtendedMapiSender::Initialize() {
    if (!mapi_.IsEmpty()) {
        return;
    }
    mapi_ = new CMapi;
    session_ = mapi_->Logon();
    store_ = session_->OpenDefaultStore();
    outbox_ = store_->OpenOutbox();
    receiveFolder_ = store_->OpenReceiveFolder();
    addressBook_ = session_->OpenAddressBook();
}

void CExtendedMapiSender::Release() noexcept {
    addressBook_.Reset();
    receiveFolder_.Reset();
    outbox_.Reset();
    store_.Reset();
    session_.Reset();
    mapi_.Reset();
}

void CExtendedMapiSender::ReleaseAll(CComposition& composition) noexcept {
    // The message goes first, and the list's buffers are freed while MAPI is still
    // initialised.
    composition.message.Reset();
    composition.addressList.Reset();
    Release();
}

void CExtendedMapiSender::ComposeAndShow(const CUnicodeString& subject, const CUnicodeString& body,
                                         const CArray<CMailEntry>& recipients,
                                         const CArray<CUnicodeString>& attachmentPaths,
                                         CComposition& composition) {
    Initialize();
    composition.message = outbox_->CreateMessage();
    composition.addressList = new CMapiAddressList;
    CMapiAddressList& addressList = *composition.addressList;
    for (const CMailEntry& recipient : recipients) {
        addressList.Add(recipient.name, recipient.value, MAPI_TO);
    }
    CheckMapiResult(
        addressBook_->GetInterface()->ResolveName(0, MAPI_UNICODE, nullptr, addressList.GetList()));
    CMapiMessage& message = *composition.message;
    IMessage* mapiMessage = message.GetInterface();
    CheckMapiResult(mapiMessage->ModifyRecipients(0, addressList.GetList()));
    SetTextProperty(mapiMessage, PR_SUBJECT_W, subject);
    SetTextProperty(mapiMessage, PR_BODY_W, body);
    for (const CUnicodeString& path : attachmentPaths) {
        message.AddAttachment(path);
    }
    message.PrepareAndShowForm(*session_, *store_, *outbox_);
    session_->FlushOutgoingQueue();
}

void SendViaExtendedMapi(const CMailMessage& message) {
    CArray<CUnicodeString> paths;
    for (const CMailEntry& attachment : ExistingAttachments(message.attachments)) {
        paths.Append(attachment.value);
    }
    CExtendedMapiSender sender;
    const CExtendedMapiSender::Result result =
        sender.Send(message.subject, message.body, message.recipients, paths);
    sender.Release();
    // A script that runs the program must be able to tell that nothing went out. A failure
    // has been reported already and ends the run without a second text.
    if (result == CExtendedMapiSender::Cancelled) {
        TObj::GenerateCheck(ERR_TOOLS_EMAIL_USER_CANCELED);
    } else if (result == CExtendedMapiSender::Failed) {
        TObj::GenerateAbort();
    }
}

} // namespace Mapi
