#include "ExtendedMapi.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "ConsoleTools.h"
#include "file.h"
#include "filesystem.h"
#include "message.h"
#include "messagehandlers.h"

using TObj::CAnsiString;
using TObj::CArray;
using TObj::CPtr;
using TObj::CUnicodeString;

namespace Mapi {
namespace {

constexpr char16_t SourceName[] = u"ExtendedMapi";

// The lines these internal errors report are part of what users see.
constexpr int32_t addressListCapacityLine = 224;
constexpr char16_t fileClassSourceName[] = u"basefile";
constexpr int32_t fileLengthLine = 56;

const TObj::CMessage ERR_TOOLS_EMAIL_USER_CANCELED(u"ERR_TOOLS_EMAIL_USER_CANCELED");

// Raises the COM error for a failed MAPI result; a success does nothing.
void CheckMapiResult(HRESULT result) {
    if (SUCCEEDED(result)) {
        return;
    }
    if (result == E_OUTOFMEMORY) {
        TObj::GenerateMemoryError();
    }
    TObj::GenerateComError(result);
    // Shown at once instead of thrown: the sequence must stop all the same.
    TObj::GenerateAbort();
}

// One reference to an interface that a MAPI call handed out, released on the way out.
template <class Interface>
class CReference {
public:
    CReference() = default;
    CReference(const CReference&) = delete;
    CReference& operator=(const CReference&) = delete;
    ~CReference() { Reset(); }

    Interface** Out() noexcept { return &object_; }
    Interface* Get() const noexcept { return object_; }
    void Reset() noexcept {
        if (object_ != nullptr) {
            std::exchange(object_, nullptr)->Release();
        }
    }

private:
    Interface* object_ = nullptr;
};

// A buffer that MAPI allocated, freed with MAPIFreeBuffer on the way out.
template <class Type>
class CMapiBuffer {
public:
    CMapiBuffer() = default;
    CMapiBuffer(const CMapiBuffer&) = delete;
    CMapiBuffer& operator=(const CMapiBuffer&) = delete;
    ~CMapiBuffer() { Reset(); }

    Type** Out() noexcept { return &buffer_; }
    Type* Get() const noexcept { return buffer_; }
    void Reset() noexcept {
        if (buffer_ != nullptr) {
            MAPIFreeBuffer(std::exchange(buffer_, nullptr));
        }
    }

private:
    Type* buffer_ = nullptr;
};

// The rows of a table, freed with FreeProws on the way out.
class CRows {
public:
    CRows() = default;
    CRows(const CRows&) = delete;
    CRows& operator=(const CRows&) = delete;
    ~CRows() { Reset(); }

    LPSRowSet* Out() noexcept { return &rows_; }
    ULONG GetCount() const noexcept { return rows_ == nullptr ? 0 : rows_->cRows; }
    const SRow& operator[](ULONG index) const noexcept { return rows_->aRow[index]; }
    void Reset() noexcept {
        if (rows_ != nullptr) {
            FreeProws(std::exchange(rows_, nullptr));
        }
    }

private:
    LPSRowSet rows_ = nullptr;
};

// A block of the library's allocator, for the bytes of an attachment.
struct CLibraryMemoryDeleter {
    void operator()(void* block) const noexcept { TObj::FreeMemory(block); }
};
using CLibraryBlock = std::unique_ptr<void, CLibraryMemoryDeleter>;

template <class Interface>
Interface* Require(Interface* object) {
    if (object == nullptr) {
        TObj::ThrowComException(E_POINTER, nullptr);
    }
    return object;
}

// Wraps the interface a call handed out: the wrapper takes its own reference, and the
// call's reference is released, so the wrapper holds exactly one.
template <class Wrapper, class Interface, class Held>
CPtr<Wrapper> Adopt(CReference<Held>& reference) {
    Interface* object = Require(static_cast<Interface*>(reference.Get()));
    CPtr<Wrapper> wrapper = new Wrapper(object);
    reference.Reset();
    return wrapper;
}

// A column of a table row, when the row has it: a missing value comes back as an error
// value of another tag, which must not be read as the column's own.
const SPropValue* FindColumn(const SRow& row, ULONG index, ULONG tag) {
    if (row.lpProps == nullptr || index >= row.cValues || row.lpProps[index].ulPropTag != tag) {
        return nullptr;
    }
    return &row.lpProps[index];
}

ULONG LongColumn(const SRow& row, ULONG index, ULONG tag) {
    const SPropValue* value = FindColumn(row, index, tag);
    return value == nullptr ? 0 : value->Value.ul;
}

SBinary BinaryColumn(const SRow& row, ULONG index, ULONG tag) {
    const SPropValue* value = FindColumn(row, index, tag);
    return value == nullptr ? SBinary{0, nullptr} : value->Value.bin;
}

LPENTRYID AsEntryId(const SBinary& binary) {
    return reinterpret_cast<LPENTRYID>(binary.lpb);
}

void SetProperty(LPMAPIPROP object, const SPropValue& value) {
    SPropValue copy = value;
    CheckMapiResult(HrSetOneProp(object, &copy));
}

void SetLongProperty(LPMAPIPROP object, ULONG tag, ULONG number) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.ul = number;
    SetProperty(object, value);
}

void SetBooleanProperty(LPMAPIPROP object, ULONG tag, bool flag) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.b = flag ? 1 : 0;
    SetProperty(object, value);
}

void SetTextProperty(LPMAPIPROP object, ULONG tag, const CUnicodeString& text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(text.GetString());
    SetProperty(object, value);
}

void SetBinaryProperty(LPMAPIPROP object, ULONG tag, ULONG size, void* bytes) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.bin = SBinary{size, static_cast<LPBYTE>(bytes)};
    SetProperty(object, value);
}

// The row of the default store: the last one flagged as the primary store of the primary
// identity, or else the first one flagged as a default store; -1 when there is neither.
int64_t ChooseDefaultStore(const CRows& rows) {
    constexpr ULONG primary = STATUS_PRIMARY_IDENTITY | STATUS_PRIMARY_STORE;
    int64_t chosen = -1;
    for (ULONG index = 0; index < rows.GetCount(); ++index) {
        const ULONG flags = LongColumn(rows[index], 0, PR_RESOURCE_FLAGS);
        if ((flags & primary) == primary) {
            chosen = index;
        } else if ((flags & STATUS_DEFAULT_STORE) != 0 && chosen < 0) {
            chosen = index;
        }
    }
    return chosen;
}

void QueryAllRows(IMAPITable* table, ULONG firstColumn, CRows& rows) {
    SizedSPropTagArray<2> columns{2, {firstColumn, PR_ENTRYID}};
    CheckMapiResult(table->SetColumns(columns.get(), 0));
    CheckMapiResult(HrQueryAllRows(table, nullptr, nullptr, nullptr, 0, rows.Out()));
}

// A value that GetProps answered, when it is the one asked for and not an error value.
const SPropValue* FindProperty(const SPropValue* values, ULONG count, ULONG index, ULONG tag) {
    if (values == nullptr || index >= count || values[index].ulPropTag != tag) {
        return nullptr;
    }
    return &values[index];
}

ULONG LongProperty(const SPropValue* values, ULONG count, ULONG index, ULONG tag) {
    const SPropValue* value = FindProperty(values, count, index, tag);
    return value == nullptr ? 0 : value->Value.ul;
}

CUnicodeString TextProperty(const SPropValue* values, ULONG count, ULONG index, ULONG tag) {
    const SPropValue* value = FindProperty(values, count, index, tag);
    return value == nullptr || value->Value.lpszW == nullptr ? CUnicodeString()
                                                             : CUnicodeString(value->Value.lpszW);
}

// The error information of a failed call may be an object of the mail system, which is
// unloaded with MAPI's last initialisation, before the exception is reported: the
// exception keeps a copy of its own instead.
void DetachErrorInfo(TObj::CCOMException& exception) {
    if (exception.errorInfo == nullptr) {
        return;
    }
    IErrorInfo* copy = nullptr;
    if (FAILED(CopyErrorInfoObject(exception.errorInfo, &copy))) {
        copy = nullptr;
    }
    std::exchange(exception.errorInfo, copy)->Release();
}

// Whether the default profile opens without a dialog. MAPI must be initialised; a failure
// is dropped while the mail system that may have described it is still loaded.
bool LogsOnToTheDefaultProfile() {
    CReference<IMAPISession> session;
    try {
        CheckMapiResult(
            MAPILogonEx(0, nullptr, nullptr, MAPI_NO_MAIL | MAPI_EXTENDED, session.Out()));
    } catch (TObj::CException* exception) {
        delete exception;
        return false;
    }
    return session.Get() != nullptr;
}

bool AttachmentExists(const CUnicodeString& path) {
    return TObj::GetFileSystem(path).CheckAccess(path, TObj::AccessExists);
}

} // namespace

// ---- CMapi ---------------------------------------------------------------------------

CMapi::CMapi() {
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
    constexpr ULONG flags = MAPI_UNICODE | MAPI_USE_DEFAULT | MAPI_EXTENDED | MAPI_NEW_SESSION;
    CReference<IMAPISession> session;
    CheckMapiResult(MAPILogonEx(0, nullptr, nullptr, flags, session.Out()));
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
        TObj::ThrowComException(E_UNEXPECTED, nullptr);
    }
    const SBinary entryId = BinaryColumn(rows[static_cast<ULONG>(chosen)], 1, PR_ENTRYID);
    CReference<IMsgStore> store;
    CheckMapiResult(GetInterface()->OpenMsgStore(0, entryId.cb, AsEntryId(entryId), nullptr,
                                                 MDB_WRITE, store.Out()));
    rows.Reset();
    return Adopt<CMapiMessageStore, IMsgStore>(store);
}

CPtr<CMapiAddressBook> CMapiSession::OpenAddressBook() {
    CReference<IAddrBook> addressBook;
    CheckMapiResult(GetInterface()->OpenAddressBook(0, nullptr, AB_NO_DIALOG, addressBook.Out()));
    return Adopt<CMapiAddressBook, IAddrBook>(addressBook);
}

void CMapiSession::FlushOutgoingQueue() {
    constexpr ULONG flushFlags = FLUSH_UPLOAD | FLUSH_FORCE | FLUSH_NO_UI;
    CReference<IMAPITable> table;
    CheckMapiResult(GetInterface()->GetStatusTable(0, table.Out()));
    CRows rows;
    QueryAllRows(Require(table.Get()), PR_RESOURCE_TYPE, rows);
    for (ULONG index = 0; index < rows.GetCount(); ++index) {
        const SRow& row = rows[index];
        if (LongColumn(row, 0, PR_RESOURCE_TYPE) != MAPI_SPOOLER) {
            continue;
        }
        const SBinary entryId = BinaryColumn(row, 1, PR_ENTRYID);
        CReference<IUnknown> status;
        ULONG objectType = 0;
        CheckMapiResult(GetInterface()->OpenEntry(entryId.cb, AsEntryId(entryId), nullptr,
                                                  MAPI_MODIFY, &objectType, status.Out()));
        auto* spooler = Require(static_cast<IMAPIStatus*>(status.Get()));
        CheckMapiResult(spooler->FlushQueues(0, 0, nullptr, flushFlags));
    }
    rows.Reset();
}

// ---- CMapiMessageStore ---------------------------------------------------------------

CPtr<CMapiFolder> CMapiMessageStore::OpenOutbox() {
    CMapiBuffer<SPropValue> value;
    CheckMapiResult(HrGetOneProp(GetInterface(), PR_IPM_OUTBOX_ENTRYID, value.Out()));
    const SBinary entryId =
        value.Get() != nullptr && value.Get()->ulPropTag == PR_IPM_OUTBOX_ENTRYID
            ? value.Get()->Value.bin
            : SBinary{0, nullptr};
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
    SetBooleanProperty(Require(message.Get()), PR_DELETE_AFTER_SUBMIT, true);
    return Adopt<CMapiMessage, IMessage>(message);
}

// ---- CMapiMessage --------------------------------------------------------------------

void CMapiMessage::AddAttachment(const CUnicodeString& path) {
    CReference<IAttach> attachment;
    ULONG attachmentNumber = 0;
    CheckMapiResult(GetInterface()->CreateAttach(nullptr, 0, &attachmentNumber, attachment.Out()));
    IAttach* attach = Require(attachment.Get());
    SetLongProperty(attach, PR_ATTACH_METHOD, ATTACH_BY_VALUE);
    SetTextProperty(attach, PR_ATTACH_FILENAME_W, TObj::ExtractFileName(path));

    TObj::CFile file;
    file.Open(path, TObj::OF_Read | TObj::OF_ShareDenyWrite, FILE_ATTRIBUTE_NORMAL);
    // The whole file goes to the mail system in one value, whose size is a 32-bit count.
    const int64_t length = file.GetLength();
    if (length < 0 || length >= 0x7FFFFFFF) {
        TObj::GenerateInternalError(TObj::TInternalErrorKind::Assertion, u"", u"", fileClassSourceName, fileLengthLine, 0);
        TObj::GenerateAbort();
    }
    const auto size = static_cast<int32_t>(length);
    CLibraryBlock buffer(TObj::AllocateMemory(std::max(size, 8)));
    if (file.Read(buffer.get(), size) < size) {
        TObj::ThrowFileErrorCode(TObj::FileErrorEndOfFile, file.GetFileName());
    }
    SetBinaryProperty(attach, PR_ATTACH_DATA_BIN, static_cast<ULONG>(size),
                      size == 0 ? nullptr : buffer.get());
    CheckMapiResult(attach->SaveChanges(KEEP_OPEN_READWRITE));
}

void CMapiMessage::PrepareAndShowForm(CMapiSession& session, CMapiMessageStore& store,
                                      CMapiFolder& parentFolder) {
    IMAPISession* mapiSession = session.GetInterface();
    ULONG token = 0;
    CheckMapiResult(mapiSession->PrepareForm(nullptr, GetInterface(), &token));

    SizedSPropTagArray<5> tags{
        5, {PR_MESSAGE_FLAGS, PR_MESSAGE_CLASS_W, PR_ACCESS, PR_ENTRYID, PR_MSG_STATUS}};
    ULONG count = 0;
    CMapiBuffer<SPropValue> values;
    CheckMapiResult(GetInterface()->GetProps(tags.get(), 0, &count, values.Out()));
    const SPropValue* props = values.Get();
    const CAnsiString messageClass =
        CAnsiString::FromUnicode(TextProperty(props, count, 1, PR_MESSAGE_CLASS_W));

    CheckMapiResult(mapiSession->ShowForm(
        0, store.GetInterface(), parentFolder.GetInterface(), nullptr, token, nullptr,
        MAPI_POST_MESSAGE, LongProperty(props, count, 4, PR_MSG_STATUS),
        LongProperty(props, count, 0, PR_MESSAGE_FLAGS), LongProperty(props, count, 2, PR_ACCESS),
        const_cast<LPSTR>(messageClass.GetString())));
}

// ---- CMapiAddressList ----------------------------------------------------------------

CMapiAddressList::CMapiAddressList() {
    void* list = nullptr;
    CheckMapiResult(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(initialCapacity)), &list));
    list_ = static_cast<LPADRLIST>(list);
    list_->cEntries = 0;
    capacity_ = initialCapacity;
}

CMapiAddressList::~CMapiAddressList() {
    if (list_ != nullptr) {
        FreePadrlist(list_);
    }
}

void CMapiAddressList::Add(const CUnicodeString& displayName, const CUnicodeString& address,
                           ULONG recipientType) {
    CUnicodeString text = displayName;
    if (!address.IsEmpty()) {
        text += u'[';
        text += address;
        text += u']';
    }
    displayTexts_.Append(text);
    if (list_->cEntries == static_cast<ULONG>(capacity_)) {
        Grow();
    }
    // The values are allocated before the entry counts, so that a failed allocation never
    // leaves an entry whose values the list would free without owning them.
    void* values = nullptr;
    CheckMapiResult(MAPIAllocateBuffer(2 * sizeof(SPropValue), &values));
    auto* props = static_cast<LPSPropValue>(values);
    props[0] = SPropValue{};
    props[0].ulPropTag = PR_DISPLAY_NAME_W;
    props[0].Value.lpszW =
        const_cast<LPWSTR>(displayTexts_[displayTexts_.GetCount() - 1].GetString());
    props[1] = SPropValue{};
    props[1].ulPropTag = PR_RECIPIENT_TYPE;
    props[1].Value.ul = recipientType;
    ADRENTRY& entry = list_->aEntries[list_->cEntries++];
    entry.ulReserved1 = 0;
    entry.cValues = 2;
    entry.rgPropVals = props;
}

void CMapiAddressList::Grow() {
    TOBJ_ASSERT_AT(capacity_ >= 1, addressListCapacityLine);
    const int32_t doubled = capacity_ * 2;
    void* grown = nullptr;
    CheckMapiResult(
        MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(static_cast<ULONG>(doubled))), &grown));
    std::copy_n(reinterpret_cast<const BYTE*>(list_), CbNewADRLIST(static_cast<ULONG>(capacity_)),
                static_cast<BYTE*>(grown));
    MAPIFreeBuffer(std::exchange(list_, static_cast<LPADRLIST>(grown)));
    capacity_ = doubled;
}

// ---- CExtendedMapiSender -------------------------------------------------------------

CExtendedMapiSender::Result
CExtendedMapiSender::Send(const CUnicodeString& subject, const CUnicodeString& body,
                          const CArray<CMailEntry>& recipients,
                          const CArray<CUnicodeString>& attachmentPaths) {
    try {
        Console::RunWithSehTranslation(
            [&] { SendGuarded(subject, body, recipients, attachmentPaths); });
    } catch (TObj::CCOMException* exception) {
        const std::unique_ptr<TObj::CCOMException> owned(exception);
        if (owned->result == MAPI_E_USER_CANCEL) {
            return Cancelled;
        }
        TObj::ReportException(owned.get());
        return Failed;
    }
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

void CExtendedMapiSender::SendGuarded(const CUnicodeString& subject, const CUnicodeString& body,
                                      const CArray<CMailEntry>& recipients,
                                      const CArray<CUnicodeString>& attachmentPaths) {
    try {
        ComposeAndShow(subject, body, recipients, attachmentPaths);
    } catch (TObj::CCOMException* exception) {
        DetachErrorInfo(*exception);
        Release();
        throw;
    } catch (...) {
        Release();
        throw;
    }
    Release();
}

void CExtendedMapiSender::ComposeAndShow(const CUnicodeString& subject, const CUnicodeString& body,
                                         const CArray<CMailEntry>& recipients,
                                         const CArray<CUnicodeString>& attachmentPaths) {
    Initialize();
    // Declared before the message so that, also on a failure, the message goes first and
    // the list's buffers are freed while MAPI is still initialised.
    CPtr<CMapiAddressList> addressList;
    CPtr<CMapiMessage> message = outbox_->CreateMessage();
    addressList = new CMapiAddressList;
    for (const CMailEntry& recipient : recipients) {
        addressList->Add(recipient.name, recipient.value, MAPI_TO);
    }
    CheckMapiResult(addressBook_->GetInterface()->ResolveName(0, MAPI_UNICODE, nullptr,
                                                              addressList->GetList()));
    IMessage* mapiMessage = message->GetInterface();
    CheckMapiResult(mapiMessage->ModifyRecipients(0, addressList->GetList()));
    SetTextProperty(mapiMessage, PR_SUBJECT_W, subject);
    SetTextProperty(mapiMessage, PR_BODY_W, body);
    for (const CUnicodeString& path : attachmentPaths) {
        message->AddAttachment(path);
    }
    message->PrepareAndShowForm(*session_, *store_, *outbox_);
    session_->FlushOutgoingQueue();
    message.Reset();
    addressList.Reset();
}

// ---- Entry points --------------------------------------------------------------------

bool IsExtendedMapiAvailable() {
    try {
        CPtr<CMapi> mapi = new CMapi;
        return LogsOnToTheDefaultProfile();
    } catch (TObj::CException* exception) {
        // Any failure only means that this transport is not there.
        delete exception;
        return false;
    }
}

void SendViaExtendedMapi(const CMailMessage& message) {
    CArray<CUnicodeString> paths;
    for (const CMailEntry& attachment : message.attachments) {
        if (AttachmentExists(attachment.value)) {
            paths.Append(attachment.value);
        }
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
