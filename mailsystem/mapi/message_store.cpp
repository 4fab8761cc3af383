/*
 * Implements the profile's message store object: construction records its entry identifier (the
 * profile's name), the Outbox's identifier, object type and display name; OpenEntry turns a folder
 * identifier back into a Folder sharing the context; and GetReceiveFolder answers the Inbox's
 * identifier for every message class, in MAPI buffers the caller frees.
 */
#include "mapi/message_store.h"

#include <cstring>

#include "mapi/entry_id.h"
#include "mapi/error_info.h"
#include "mapi/folder.h"
#include "mapi/text.h"

namespace mailsystem::mapi {
namespace {

// The explicit message class answered by GetReceiveFolder: the default class, empty, in a
// buffer of its own that the caller frees.
HRESULT EmptyClass(bool unicode, LPTSTR* explicitClass) {
    LPVOID text = nullptr;
    // The empty class is a single NUL, two bytes wide for UTF-16 text and one byte otherwise.
    const HRESULT result = MAPIAllocateBuffer(unicode ? 2 : 1, &text);
    if (SUCCEEDED(result)) {
        std::memset(text, 0, unicode ? 2 : 1);
        *explicitClass = static_cast<LPTSTR>(text);
    }
    return result;
}

} // namespace

MessageStore::MessageStore(std::shared_ptr<Context> context) : context_(std::move(context)) {
    // Its result is dropped: the call is made so that whatever Store() throws ends construction of
    // the message store.
    context_->Store();
    SetBinary(PR_ENTRYID, EncodeEntryId({EntryKind::Store, context_->GetProfile().name}));
    SetBinary(PR_IPM_OUTBOX_ENTRYID,
              EncodeEntryId({EntryKind::Folder, FolderName(StoreFolder::Outbox)}));
    SetNumber(PR_OBJECT_TYPE, MAPI_STORE);
    SetText(PR_DISPLAY_NAME_W, ToWide(context_->GetProfile().name).c_str());
}

HRESULT MessageStore::OpenEntry(ULONG entryIdSize, LPENTRYID entryId, LPCIID, ULONG,
                                ULONG* objectType, LPUNKNOWN* object) {
    if (object == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the opened entry.");
    }
    const std::optional<EntryId> id = DecodeEntryId(entryIdSize, entryId);
    // An identifier that parses but names a store, status, message, one-off or unknown folder
    // answers MAPI_E_NOT_FOUND; bytes that do not parse answer MAPI_E_INVALID_ENTRYID.
    const std::optional<StoreFolder> folder =
        id && id->kind == EntryKind::Folder ? FolderNamed(id->payload) : std::nullopt;
    if (!folder) {
        return Fail(id ? MAPI_E_NOT_FOUND : MAPI_E_INVALID_ENTRYID,
                    "The mail store holds no such entry.");
    }
    return Guarded([&] {
        *object = new Folder(context_, *folder);
        if (objectType != nullptr) {
            *objectType = MAPI_FOLDER;
        }
        return S_OK;
    });
}

HRESULT MessageStore::GetReceiveFolder(LPTSTR, ULONG flags, ULONG* entryIdSize, LPENTRYID* entryId,
                                       LPTSTR* explicitClass) {
    if (entryIdSize == nullptr || entryId == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the receive folder.");
    }
    // Every message class is received in the store's root, the Inbox.
    const std::vector<BYTE> bytes =
        EncodeEntryId({EntryKind::Folder, FolderName(StoreFolder::Inbox)});
    LPVOID buffer = nullptr;
    HRESULT result = MAPIAllocateBuffer(static_cast<ULONG>(bytes.size()), &buffer);
    if (FAILED(result)) {
        return Fail(result, "Out of memory.");
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    // The class buffer is made only when asked for; if that fails, the identifier buffer is freed,
    // so the call leaves nothing allocated.
    if (explicitClass != nullptr) {
        result = EmptyClass((flags & MAPI_UNICODE) != 0, explicitClass);
    }
    if (FAILED(result)) {
        MAPIFreeBuffer(buffer);
        return Fail(result, "Out of memory.");
    }
    *entryIdSize = static_cast<ULONG>(bytes.size());
    *entryId = static_cast<LPENTRYID>(buffer);
    return S_OK;
}

} // namespace mailsystem::mapi
