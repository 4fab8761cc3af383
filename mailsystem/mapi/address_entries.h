// The entries of an ADRLIST. The structure ends in a one-element array that really holds
// cEntries entries, so they are reached through a pointer, never by indexing the array.
#pragma once

#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

inline ADRENTRY& EntryOf(ADRLIST& list, ULONG index) {
    return (&list.aEntries[0])[index];
}

// The value of `tag` among the entry's values, or null.
inline const SPropValue* FindEntryValue(const ADRENTRY& entry, ULONG tag) {
    for (ULONG i = 0; i < entry.cValues && entry.rgPropVals != nullptr; ++i) {
        if (entry.rgPropVals[i].ulPropTag == tag) {
            return &entry.rgPropVals[i];
        }
    }
    return nullptr;
}

} // namespace mailsystem::mapi
