/*
 * Resolves each entry of an ADRLIST through the context's contacts and rewrites it with new
 * property values. The work runs in three passes: resolve every display text, build every
 * replacement buffer, then swap the buffers in. A failure in the second pass therefore leaves the
 * caller's list untouched. Each replacement is one MAPI root, which its holder later frees with
 * MAPIFreeBuffer.
 */
#include "mapi/address_book_object.h"

#include "mapi/address_entries.h"
#include "mapi/entry_id.h"
#include "mapi/error_info.h"
#include "mapi/text.h"

namespace mailsystem::mapi {
namespace {

// The wide name is used only when the caller passed MAPI_UNICODE. Otherwise, or when there is no
// wide name, the narrow name is used, and with neither the result is an empty string.
std::string DisplayText(const ADRENTRY& entry, bool unicode) {
    if (const SPropValue* wide = FindEntryValue(entry, PR_DISPLAY_NAME_W); wide && unicode) {
        return FromWide(wide->Value.lpszW);
    }
    const SPropValue* narrow = FindEntryValue(entry, PR_DISPLAY_NAME_A);
    return narrow == nullptr ? std::string() : FromAnsi(narrow->Value.lpszA);
}

// An entry without PR_RECIPIENT_TYPE is treated as a To recipient.
ULONG RecipientType(const ADRENTRY& entry) {
    const SPropValue* type = FindEntryValue(entry, PR_RECIPIENT_TYPE);
    return type == nullptr ? MAPI_TO : type->Value.ul;
}

// The value points at `text`, which must outlive it.
SPropValue TextValue(ULONG tag, const char16_t* text) {
    SPropValue value{};
    value.ulPropTag = tag;
    value.Value.lpszW = const_cast<LPWSTR>(text);
    return value;
}

// The resolved entry's values in one new buffer.
HRESULT ResolvedValues(const AddressBook::Resolution& resolution, ULONG recipientType,
                       LPSPropValue* values) {
    // TextValue and entryId only point into these locals, so the locals stay alive across the
    // CopyToBuffer call that fills the new buffer.
    const std::u16string name = ToWide(resolution.mailbox.name);
    const std::u16string address = ToWide(resolution.mailbox.address);
    std::vector<BYTE> id = EncodeEntryId(
        {EntryKind::OneOff, resolution.mailbox.name + '\0' + resolution.mailbox.address});
    SPropValue type{};
    type.ulPropTag = PR_RECIPIENT_TYPE;
    type.Value.ul = recipientType;
    SPropValue entryId{};
    entryId.ulPropTag = PR_ENTRYID;
    entryId.Value.bin = {static_cast<ULONG>(id.size()), id.data()};
    const SPropValue resolved[] = {TextValue(PR_DISPLAY_NAME_W, name.c_str()), type,
                                   TextValue(PR_ADDRTYPE_W, u"SMTP"),
                                   TextValue(PR_EMAIL_ADDRESS_W, address.c_str()), entryId};
    return CopyToBuffer(static_cast<ULONG>(std::size(resolved)), resolved, values);
}

} // namespace

AddressBookObject::AddressBookObject(std::shared_ptr<Context> context)
    : context_(std::move(context)) {}

HRESULT AddressBookObject::ResolveName(ULONG_PTR, ULONG flags, LPTSTR, LPADRLIST recipients) {
    if (recipients == nullptr) {
        return Fail(MAPI_E_INVALID_PARAMETER, "No recipient list was given.");
    }
    return Guarded([&] {
        const bool unicode = (flags & MAPI_UNICODE) != 0;
        std::vector<AddressBook::Resolution> resolutions;
        for (ULONG i = 0; i < recipients->cEntries; ++i) {
            // Every entry is resolved before any buffer is made, so an entry that fails to resolve
            // stops the call before anything is allocated.
            resolutions.push_back(
                context_->Contacts().Resolve(DisplayText(EntryOf(*recipients, i), unicode)));
        }
        // replacements[i] belongs to entry i. On failure, every buffer built so far is freed, and
        // no entry has been changed yet.
        std::vector<LPSPropValue> replacements;
        for (ULONG i = 0; i < recipients->cEntries; ++i) {
            LPSPropValue values = nullptr;
            const HRESULT result =
                ResolvedValues(resolutions[i], RecipientType(EntryOf(*recipients, i)), &values);
            if (FAILED(result)) {
                for (LPSPropValue made : replacements) {
                    MAPIFreeBuffer(made);
                }
                return Fail(result, "Out of memory while resolving the recipients.");
            }
            replacements.push_back(values);
        }
        for (ULONG i = 0; i < recipients->cEntries; ++i) {
            ADRENTRY& entry = EntryOf(*recipients, i);
            // The entry's old values are freed only here, once a replacement exists for every
            // entry.
            MAPIFreeBuffer(entry.rgPropVals);
            entry.rgPropVals = replacements[i];
            // 5 is the number of values in `resolved` within ResolvedValues.
            entry.cValues = 5;
        }
        return S_OK;
    });
}

} // namespace mailsystem::mapi
