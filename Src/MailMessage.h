// The message that an application hands to a mail transport. The transports only read it.
#pragma once

#include "pointerarray.h"
#include "unicodestring.h"

namespace Mapi {

// One recipient (display name, address) or one attachment (display name, path). The
// display name may be empty.
struct CMailEntry {
    TObj::CUnicodeString name;
    TObj::CUnicodeString value;
};

struct CMailMessage {
    TObj::CUnicodeString subject;
    TObj::CUnicodeString body;
    TObj::CArray<CMailEntry> recipients;
    TObj::CArray<CMailEntry> attachments;
};

// The attachments whose paths pass the file-system existence test (an empty path fails;
// an existing file or folder passes), in their order; the others are dropped without a
// word, as both transports do.
TObj::CArray<CMailEntry> ExistingAttachments(const TObj::CArray<CMailEntry>& attachments);

// Whether an Extended MAPI session can be opened on the default profile without a dialog;
// opens and closes everything it needs, false on any failure. (ExtendedMapi)
bool IsExtendedMapiAvailable();
// One message for all recipients through the mail system's form. (ExtendedMapi)
void SendViaExtendedMapi(const CMailMessage& message);
// One message per recipient through the mail system's dialog. (MapiMailSender)
void SendViaSimpleMapi(const CMailMessage& message);

} // namespace Mapi
