/*
 * Wraps Extended MAPI for composing and sending mail. CMapi initialises OLE and MAPI for its
 * lifetime and logs on to a CMapiSession. The session opens the default message store and the
 * address book and flushes the spooler's queue. The store opens the outbox or the receive folder,
 * a folder creates messages, and a message takes file attachments and is shown in a form. Each
 * returned object wraps a counted interface through Adopt. Entry identifiers point into buffers
 * that are released only after the entry has been opened.
 */
#include "ExtendedMapi.h"

#include <algorithm>
#include <memory>

#include "ExtendedMapiProperties.h"
#include "ExtendedMapiReferences.h"
#include "ExtendedMapiResults.h"
#include "file.h"
#include "filesystem.h"

using TObj::CAnsiString;
using TObj::CPtr;
using TObj::CUnicodeString;

namespace Mapi {
namespace {

// The line this internal error reports is part of what users see.
constexpr char16_t FileClassSourceName[] = u"basefile";
constexpr int32_t FileLengthLine = 56;

// A block of the library's allocator, for the bytes of an attachment.
struct CLibraryMemoryDeleter {
    // Attachment bytes come from the library's allocator, so they go back to that allocator.
    void operator()(void* block) const noexcept { TObj::FreeMemory(block); }
};
using CLibraryBlock = std::unique_ptr<void, CLibraryMemoryDeleter>;

LPENTRYID AsEntryId(const SBinary& binary) {
    // An SBinary's bytes are the entry identifier itself; the cast only reinterprets them, and the
    // byte count travels separately in cb.
    return reinterpret_cast<LPENTRYID>(binary.lpb);
}

void QueryAllRows(IMAPITable* table, ULONG firstColumn, CRows& rows) {
    // Two columns: the caller's property first, then the entry identifier used to open the row.
    SizedSPropTagArray<2> columns{2, {firstColumn, PR_ENTRYID}};
    CheckMapiResult(table->SetColumns(columns.get(), 0));
    // No restriction, no sort and a zero row limit fetch every row of the table.
    CheckMapiResult(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows.Out()));
}

// The row of the default store: the last one flagged as the primary store of the primary
// identity, or else the first one flagged as a default store; -1 when there is neither.
int64_t ChooseDefaultStore(const CRows& rows) {
    constexpr ULONG Primary = STATUS_PRIMARY_IDENTITY | STATUS_PRIMARY_STORE;
    int64_t chosen = -1;
    // Example: rows flagged default, primary, default. Row 0 sets chosen to 0 and row 1 replaces
    // it with 1, since a primary row always wins and a later one beats an earlier one. Row 2 is
    // skipped because a default store counts only while nothing is chosen, so the result is 1.
    for (ULONG index = 0; index < rows.GetCount(); ++index) {
        const ULONG flags = CPropertyValues(rows[index]).GetLong(PR_RESOURCE_FLAGS);
        if ((flags & Primary) == Primary) {
            chosen = index;
        } else if ((flags & STATUS_DEFAULT_STORE) != 0 && chosen < 0) {
            chosen = index;
        }
    }
    return chosen;
}

} // namespace

// ---- CMapi ---------------------------------------------------------------------------

CMapi::CMapi() {
    // OLE comes first here and is torn down last in the destructor.
    CheckMapiResult(OleInitialize(nullptr));
    try {
        CheckMapiResult(MAPIInitialize(nullptr));
    } catch (...) {
        // The destructor does not run for a half-built object: OLE must not stay
        // initialised behind a failed MAPI.
        OleUninitialize();
        throw;
    }
}

CMapi::~CMapi() {
    MAPIUninitialize();
    OleUninitialize();
}

CPtr<CMapiSession> CMapi::Logon() {
    // Logs on with the default profile, in a new session rather than a shared one, with Unicode
    // strings.
    constexpr ULONG Flags = MAPI_UNICODE | MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_NEW_SESSION;
    CReference<IMAPISession> session;
    CheckMapiResult(MAPILogonEx(0, nullptr, nullptr, Flags, session.Out()));
    return Adopt<CMapiSession, IMAPISession>(session);
}

// ---- CMapiSession --------------------------------------------------------------------

CPtr<CMapiMessageStore> CMapiSession::OpenDefaultStore() {
    CReference<IMAPITable> table;
    CheckMapiResult(GetInterface()->GetMsgStoresTable(0, table.Out()));
    CRows rows;
    QueryAllRows(Require(table.Get()), PR_RESOURCE_FLAGS, rows);
    const int64_t chosen = ChooseDefaultStore(rows);
    if (chosen < 0) {
        // A session with neither a primary nor a default store is reported as E_UNEXPECTED.
        TObj::ThrowComException(E_UNEXPECTED, nullptr);
    }
    // entryId points into rows, so rows stays alive until OpenMsgStore has used it.
    const SBinary entryId = CPropertyValues(rows[static_cast<ULONG>(chosen)]).GetBinary(PR_ENTRYID);
    CReference<IMsgStore> store;
    CheckMapiResult(GetInterface()->OpenMsgStore(0, entryId.cb, AsEntryId(entryId), nullptr,
                                                 MDB_WRITE, store.Out()));
    rows.Reset();
    return Adopt<CMapiMessageStore, IMsgStore>(store);
}

CPtr<CMapiAddressBook> CMapiSession::OpenAddressBook() {
    CReference<IAddrBook> addressBook;
    // AB_NO_DIALOG keeps the address book from showing any dialog.
    CheckMapiResult(GetInterface()->OpenAddressBook(0, nullptr, AB_NO_DIALOG, addressBook.Out()));
    return Adopt<CMapiAddressBook, IAddrBook>(addressBook);
}

void CMapiSession::FlushOutgoingQueue() {
    constexpr ULONG FlushFlags = FLUSH_UPLOAD | FLUSH_FORCE | FLUSH_NO_UI;
    CReference<IMAPITable> table;
    CheckMapiResult(GetInterface()->GetStatusTable(0, table.Out()));
    CRows rows;
    QueryAllRows(Require(table.Get()), PR_RESOURCE_TYPE, rows);
    for (ULONG index = 0; index < rows.GetCount(); ++index) {
        const CPropertyValues row(rows[index]);
        // Only the spooler's status row is flushed; every other resource type in the table is
        // skipped.
        if (row.GetLong(PR_RESOURCE_TYPE) != MAPI_SPOOLER) {
            continue;
        }
        const SBinary entryId = row.GetBinary(PR_ENTRYID);
        CReference<IUnknown> status;
        ULONG objectType = 0;
        CheckMapiResult(GetInterface()->OpenEntry(entryId.cb, AsEntryId(entryId), nullptr,
                                                  MAPI_MODIFY, &objectType, status.Out()));
        auto* spooler = Require(static_cast<IMAPIStatus*>(status.Get()));
        // Forces the outgoing queue to upload now, without any UI.
        CheckMapiResult(spooler->FlushQueues(0, 0, nullptr, FlushFlags));
    }
    rows.Reset();
}

// ---- CMapiMessageStore ---------------------------------------------------------------

CPtr<CMapiFolder> CMapiMessageStore::OpenOutbox() {
    CMapiBuffer<SPropValue> value;
    // HrGetOneProp allocates the value; the identifier read from it is used before value is reset.
    CheckMapiResult(HrGetOneProp(GetInterface(), PR_IPM_OUTBOX_ENTRYID, value.Out()));
    const SBinary entryId = CPropertyValues(value.Get(), 1).GetBinary(PR_IPM_OUTBOX_ENTRYID);
    CReference<IUnknown> folder;
    ULONG objectType = 0;
    CheckMapiResult(GetInterface()->OpenEntry(entryId.cb, AsEntryId(entryId), nullptr, MAPI_MODIFY,
                                              &objectType, folder.Out()));
    value.Reset();
    return Adopt<CMapiFolder, IMAPIFolder>(folder);
}

CPtr<CMapiFolder> CMapiMessageStore::OpenReceiveFolder() {
    ULONG entryIdSize = 0;
    CMapiBuffer<ENTRYID> entryId;
    // A null message class asks for the default receive folder. The store allocates the identifier
    // buffer, which is released only after OpenEntry.
    CheckMapiResult(GetInterface()->GetReceiveFolder(nullptr, MAPI_UNICODE, &entryIdSize,
                                                     entryId.Out(), nullptr));
    CReference<IUnknown> folder;
    ULONG objectType = 0;
    CheckMapiResult(GetInterface()->OpenEntry(entryIdSize, entryId.Get(), nullptr, MAPI_MODIFY,
                                              &objectType, folder.Out()));
    entryId.Reset();
    return Adopt<CMapiFolder, IMAPIFolder>(folder);
}

// ---- CMapiFolder ---------------------------------------------------------------------

CPtr<CMapiMessage> CMapiFolder::CreateMessage() {
    CReference<IMessage> message;
    CheckMapiResult(GetInterface()->CreateMessage(nullptr, 0, message.Out()));
    // The message is marked for deletion once it is submitted, so a sent copy does not stay in the
    // folder.
    SetBooleanProperty(Require(message.Get()), PR_DELETE_AFTER_SUBMIT, true);
    return Adopt<CMapiMessage, IMessage>(message);
}

// ---- CMapiMessage --------------------------------------------------------------------

void CMapiMessage::AddAttachment(const CUnicodeString& path) {
    CReference<IAttach> attachment;
    ULONG attachmentNumber = 0;
    CheckMapiResult(GetInterface()->CreateAttach(nullptr, 0, &attachmentNumber, attachment.Out()));
    IAttach* attach = Require(attachment.Get());
    // ATTACH_BY_VALUE stores the file's bytes in the message itself; the attachment carries only
    // the path's file name.
    SetLongProperty(attach, PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    SetTextProperty(attach, PR_ATTACH_FILENAME_W, TObj::ExtractFileName(path));

    TObj::CFile file;
    // The file is opened for reading with writers denied, so its length stays fixed while it is
    // read.
    file.Open(path, TObj::OF_Read | TObj::OF_ShareDenyWrite, FILE_ATTRIBUTE_NORMAL);
    // The whole file goes to the mail system in one value, whose size is a 32-bit count.
    const int64_t length = file.GetLength();
    // Example: a file of 2147483647 bytes or more is rejected before any memory is allocated.
    if (length < 0 || length >= 0x7FFFFFFF) {
        TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"",
                                    FileClassSourceName, FileLengthLine, 0);
        TObj::GenerateAbort();
    }
    const auto size = static_cast<int32_t>(length);
    // At least 8 bytes are allocated, so an empty file still has a block; a size of 0 is then
    // stored with no data pointer.
    CLibraryBlock buffer(TObj::AllocateMemory(std::max(size, 8)));
    // A read that returns fewer than size bytes is reported as end of file, under the file's name.
    if (file.Read(buffer.get(), size) < size) {
        TObj::ThrowFileErrorCode(TObj::FileErrorEndOfFile, file.GetFileName());
    }
    SetBinaryProperty(attach, PR_ATTACH_DATA_BIN, static_cast<ULONG>(size),
                      size == 0 ? nullptr : buffer.get());
    // The attachment is saved but kept open for reading and writing.
    CheckMapiResult(attach->SaveChanges(KEEP_OPEN_READWRITE));
}

void CMapiMessage::PrepareAndShowForm(CMapiSession& session, CMapiMessageStore& store,
                                      CMapiFolder& parentFolder) {
    IMAPISession* mapiSession = session.GetInterface();
    ULONG token = 0;
    // PrepareForm returns the token by which ShowForm finds this message.
    CheckMapiResult(mapiSession->PrepareForm(nullptr, GetInterface(), &token));

    SizedSPropTagArray<5> tags{
        5, {PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W, PR_ACCESS, PR_ENTRYID, PR_MSG_STATUS}};
    ULONG count = 0;
    CMapiBuffer<SPropValue> values;
    // The five values come back in tag order; CPropertyValues looks them up by tag.
    CheckMapiResult(GetInterface()->GetProps(tags.get(), 0, &count, values.Out()));
    const CPropertyValues properties(values.Get(), count);
    const CAnsiString messageClass =
        CAnsiString::FromUnicode(properties.GetText(PR_MESSAGE_CLASS_W));
    const ULONG status = properties.GetLong(PR_MSG_STATUS);
    const ULONG messageFlags = properties.GetLong(PR_MESSAGE_FLAGS);
    const ULONG access = properties.GetLong(PR_ACCESS);
    // Freed before the form runs the mail system's code: a fault there that reaches the
    // guard by a long jump would abandon this frame and the buffer with it.
    values.Reset();

    // MAPI_POST_MESSAGE is passed with the status, flags and access read above; the const_cast
    // only fits the non-const parameter type.
    CheckMapiResult(mapiSession->ShowForm(0, store.GetInterface(), parentFolder.GetInterface(),
                                          nullptr, token, nullptr, MAPI_POST_MESSAGE, status,
                                          messageFlags, access,
                                          const_cast<LPSTR>(messageClass.GetString())));
}

} // namespace Mapi
