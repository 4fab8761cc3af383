#include "mapi/folder.h"

#include <array>

#include "mapi/entry_id.h"
#include "mapi/error_info.h"
#include "mapi/message.h"

namespace mailsystem::mapi {
namespace {

struct FolderEntry {
    StoreFolder folder;
    const char* name;
};
constexpr std::array kFolders{
    FolderEntry{StoreFolder::Inbox, "Inbox"}, FolderEntry{StoreFolder::Outbox, "Outbox"},
    FolderEntry{StoreFolder::Sent, "Sent"}, FolderEntry{StoreFolder::Failed, "Failed"}};

} // namespace

const char* FolderName(StoreFolder folder) {
    for (const FolderEntry& entry : kFolders) {
        if (entry.folder == folder) {
            return entry.name;
        }
    }
    return "";
}

std::optional<StoreFolder> FolderNamed(std::string_view name) {
    for (const FolderEntry& entry : kFolders) {
        if (name == entry.name) {
            return entry.folder;
        }
    }
    return std::nullopt;
}

Folder::Folder(std::shared_ptr<Context> context, StoreFolder folder)
    : context_(std::move(context)) {
    std::vector<BYTE> id = EncodeEntryId({EntryKind::Folder, FolderName(folder)});
    SPropValue entryId{};
    entryId.ulPropTag = PR_ENTRYID;
    entryId.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    properties_.Set(entryId);
    SPropValue type{};
    type.ulPropTag = PR_OBJECT_TYPE;
    type.Value.ul = MAPI_FOLDER;
    properties_.Set(type);
}

HRESULT Folder::SaveChanges(ULONG) {
    return S_OK;
}

HRESULT Folder::GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count, LPSPropValue* values) {
    return properties_.GetProps(tags, flags, count, values);
}

HRESULT Folder::SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) {
    return Fail(MAPI_E_NO_SUPPORT, "The folders of the mail store cannot be changed.");
}

HRESULT Folder::CreateMessage(LPCIID, ULONG, LPMESSAGE* message) {
    if (message == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the new message.");
    }
    return Guarded([&] {
        *message = new Message(context_);
        return S_OK;
    });
}

} // namespace mailsystem::mapi
