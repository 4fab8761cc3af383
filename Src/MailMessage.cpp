/*
 * Filters attachments by asking each path's own file system whether the path exists, keeping the
 * passing entries in order, names included.
 */
#include "MailMessage.h"

#include "filesystem.h"

namespace Mapi {

TObj::CArray<CMailEntry> ExistingAttachments(const TObj::CArray<CMailEntry>& attachments) {
    TObj::CArray<CMailEntry> existing;
    for (const CMailEntry& attachment : attachments) {
        const TObj::CUnicodeString& path = attachment.value;
        if (TObj::GetFileSystem(path).CheckAccess(path, TObj::AccessExists)) {
            existing.Append(attachment);
        }
    }
    return existing;
}

} // namespace Mapi
