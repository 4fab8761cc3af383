// Extended MAPI in small reference-counted wrappers, and the sender that composes one
// message for all recipients in the outbox of the default store and shows it in the mail
// system's form.
//
// Each wrapper holds exactly one reference to one MAPI interface and offers the few
// operations that sending needs. Every failing MAPI call raises at once: E_OUTOFMEMORY as
// the library's out-of-memory error, any other failure as a CCOMException carrying the
// thread's error information, and a null interface where one is needed as a CCOMException
// with E_POINTER. A CMapi keeps OLE and MAPI initialised while it lives, so it must outlive
// every other wrapper and every MAPI buffer.
#pragma once

#include <cstdint>

#include "MailMessage.h"
#include "Object.h"
#include "errors.h"
#include "platform/mapi_extended.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace Mapi {

class CMapiSession;
class CMapiMessageStore;
class CMapiFolder;
class CMapiMessage;
class CMapiAddressBook;

// Holds one reference to a MAPI interface; the interface may be null, and reaching it then
// raises E_POINTER.
template <class Interface>
class CMapiInterface : public virtual TObj::IObject {
public:
    // The interface, never null: a null one raises E_POINTER.
    Interface* GetInterface() const;

protected:
    // Takes a reference of its own; the caller then releases the one it obtained.
    explicit CMapiInterface(Interface* object) noexcept : interface_(object) {
        if (interface_ != nullptr) {
            interface_->AddRef();
        }
    }
    ~CMapiInterface() override {
        if (interface_ != nullptr) {
            interface_->Release();
        }
    }

private:
    Interface* interface_;
};

// The MAPI subsystem: OLE and MAPI are initialised while it lives.
class CMapi : public virtual TObj::IObject {
public:
    CMapi();
    ~CMapi() override;

    // A new session on the default profile, without any dialog.
    TObj::CPtr<CMapiSession> Logon();
};

class CMapiSession : public CMapiInterface<IMAPISession> {
public:
    explicit CMapiSession(IMAPISession* session) noexcept : CMapiInterface(session) {}

    // The store the stores table marks as the primary one (the last such row) or, without
    // one, the first default store; E_UNEXPECTED when there is neither.
    TObj::CPtr<CMapiMessageStore> OpenDefaultStore();
    TObj::CPtr<CMapiAddressBook> OpenAddressBook();
    // Asks every spooler of the status table to upload what is queued.
    void FlushOutgoingQueue();
};

class CMapiMessageStore : public CMapiInterface<IMsgStore> {
public:
    explicit CMapiMessageStore(IMsgStore* store) noexcept : CMapiInterface(store) {}

    TObj::CPtr<CMapiFolder> OpenOutbox();
    // The receive folder of the default message class.
    TObj::CPtr<CMapiFolder> OpenReceiveFolder();
};

class CMapiFolder : public CMapiInterface<IMAPIFolder> {
public:
    explicit CMapiFolder(IMAPIFolder* folder) noexcept : CMapiInterface(folder) {}

    // A new message that the mail system deletes from the folder once it is submitted.
    TObj::CPtr<CMapiMessage> CreateMessage();
};

class CMapiMessage : public CMapiInterface<IMessage> {
public:
    explicit CMapiMessage(IMessage* message) noexcept : CMapiInterface(message) {}

    // Attaches the whole file by value, named after its file-name part. A file that cannot
    // be opened or read in full raises a CFileException.
    void AddAttachment(const TObj::CUnicodeString& path);
    // Shows the message in the mail system's form, with the parent folder as its place;
    // MAPI_E_USER_CANCEL when the user closes the form without sending.
    void PrepareAndShowForm(CMapiSession& session, CMapiMessageStore& store,
                            CMapiFolder& parentFolder);
};

class CMapiAddressBook : public CMapiInterface<IAddrBook> {
public:
    explicit CMapiAddressBook(IAddrBook* addressBook) noexcept : CMapiInterface(addressBook) {}
};

// A list of recipients for the address book to resolve. Each entry holds the display
// text and the recipient type; the texts stay alive as long as the list does.
class CMapiAddressList : public virtual TObj::IObject {
public:
    CMapiAddressList();
    ~CMapiAddressList() override;

    // The display text is "name[address]", or the name alone when the address is empty.
    void Add(const TObj::CUnicodeString& displayName, const TObj::CUnicodeString& address,
             ULONG recipientType);
    LPADRLIST GetList() const noexcept { return list_; }
    int32_t GetCapacity() const noexcept { return capacity_; }

private:
    static constexpr int32_t initialCapacity = 8;

    // Doubles the room of the list, keeping its entries.
    void Grow();

    LPADRLIST list_ = nullptr;
    int32_t capacity_ = 0;
    TObj::CArray<TObj::CUnicodeString> displayTexts_;
};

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
    // Every step of one send, releasing the sender also when a step fails.
    void SendGuarded(const TObj::CUnicodeString& subject, const TObj::CUnicodeString& body,
                     const TObj::CArray<CMailEntry>& recipients,
                     const TObj::CArray<TObj::CUnicodeString>& attachmentPaths);
    void ComposeAndShow(const TObj::CUnicodeString& subject, const TObj::CUnicodeString& body,
                        const TObj::CArray<CMailEntry>& recipients,
                        const TObj::CArray<TObj::CUnicodeString>& attachmentPaths);

    TObj::CPtr<CMapi> mapi_;
    TObj::CPtr<CMapiSession> session_;
    TObj::CPtr<CMapiMessageStore> store_;
    TObj::CPtr<CMapiFolder> outbox_;
    TObj::CPtr<CMapiFolder> receiveFolder_;
    TObj::CPtr<CMapiAddressBook> addressBook_;
};

template <class Interface>
Interface* CMapiInterface<Interface>::GetInterface() const {
    if (interface_ == nullptr) {
        TObj::ThrowComException(E_POINTER, nullptr);
    }
    return interface_;
}

} // namespace Mapi
