// Entry identifiers of the mail system's objects.
//
// An identifier is the four flag bytes MAPI puts first (all zero: long-term), the
// system's mark "PLMS", a kind and a payload:
//   store    the profile's name            folder   Inbox, Outbox, Sent or Failed
//   status   "spooler"                     message  the draft's folder name
//   oneoff   display name, NUL, address    (a recipient resolved from an address)
// The payload is UTF-8. Identifiers are compared byte for byte; one that does not parse
// names no object (MAPI_E_INVALID_ENTRYID from OpenEntry).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

enum class EntryKind { Store, Folder, Status, Message, OneOff };

struct EntryId {
    EntryKind kind;
    std::string payload;

    bool operator==(const EntryId&) const = default;
};

std::vector<BYTE> EncodeEntryId(const EntryId& id);
std::optional<EntryId> DecodeEntryId(ULONG size, const ENTRYID* bytes);
// The identifier as a PT_BINARY value of `tag`, its bytes in a buffer linked to `root`.
HRESULT EntryIdValue(ULONG tag, const EntryId& id, LPVOID root, SPropValue& value);

} // namespace mailsystem::mapi
