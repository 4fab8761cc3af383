// Extended MAPI in small reference-counted wrappers: the MAPI subsystem, a session, a
// message store, a folder, a message and an address book.
//
// Each wrapper holds exactly one reference to one MAPI interface and offers the few
// operations that sending needs. Every failing MAPI call raises at once: E_OUTOFMEMORY as
// the library's out-of-memory error, any other failure as a CCOMException carrying the
// thread's error information, and a null interface where one is needed as a CCOMException
// with E_POINTER. A CMapi keeps OLE and MAPI initialised while it lives, so it must outlive
// every other wrapper and every MAPI buffer.
#pragma once

#include "Object.h"
#include "errors.h"
#include "platform/mapi_extended.h"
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

template <class Interface>
Interface* CMapiInterface<Interface>::GetInterface() const {
    if (interface_ == nullptr) {
        TObj::ThrowComException(E_POINTER, nullptr);
    }
    return interface_;
}

} // namespace Mapi
