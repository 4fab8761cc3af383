/*
 * Maps the four store folders to the names carried in their entry identifiers, and implements a
 * folder object whose properties are its entry identifier and object type and which makes new
 * messages sharing the folder's context.
 */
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
    // A value outside the table gets the empty name, which FolderNamed never maps back to a
    // folder.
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
    // The identifier carries the folder's name, so MessageStore::OpenEntry can turn it back into
    // the same folder through FolderNamed.
    SetBinary(PR_ENTRYID, EncodeEntryId({EntryKind::Folder, FolderName(folder)}));
    SetNumber(PR_OBJECT_TYPE, MAPI_FOLDER);
}

HRESULT Folder::CreateMessage(LPCIID, ULONG, LPMESSAGE* message) {
    if (message == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No place was given for the new message.");
    }
    return Guarded([&] {
        // A message is made to be sent: the spooler loads while it is being composed.
        context_->PrepareSpooler();
        *message = new Message(context_);
        return S_OK;
    });
}

} // namespace mailsystem::mapi
