/*
 * Builds the ADRLIST that the address book resolves in place. The constructor allocates room for
 * eight entries with none used. Add appends one entry holding the display text and the recipient
 * type, calling Grow first when the list is full. The destructor frees the list and its entries'
 * values with FreePadrlist. Each entry's name points into displayTexts_, which the list keeps.
 */
#include "ExtendedMapiAddressList.h"

#include <algorithm>
#include <utility>

#include "ExtendedMapiResults.h"

using TObj::CUnicodeString;

namespace Mapi {
namespace {

constexpr char16_t SourceName[] = u"ExtendedMapi";

// The line this internal error reports is part of what users see.
constexpr int32_t AddressListCapacityLine = 224;

} // namespace

CMapiAddressList::CMapiAddressList() {
    void* list = nullptr;
    CheckMapiResult(MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(InitialCapacity)), &list));
    list_ = static_cast<LPADRLIST>(list);
    list_->cEntries = 0;
    capacity_ = InitialCapacity;
}

CMapiAddressList::~CMapiAddressList() {
    if (list_ != nullptr) {
        FreePadrlist(list_);
    }
}

void CMapiAddressList::Add(const CUnicodeString& displayName, const CUnicodeString& address,
                           ULONG recipientType) {
    // For example, "Ann" with "a@x" gives "Ann[a@x]", and "Ann" with an empty address gives "Ann".
    CUnicodeString text = displayName;
    if (!address.IsEmpty()) {
        text += u'[';
        text += address;
        text += u']';
    }
    displayTexts_.Append(text);
    // The list is full when the used count reaches the capacity: the ninth Add on a capacity of 8
    // grows it to 16.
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
    // Points into the text just appended, which lives as long as the list.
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
    TOBJ_ASSERT_AT(capacity_ >= 1, AddressListCapacityLine);
    const int32_t doubled = capacity_ * 2;
    void* grown = nullptr;
    CheckMapiResult(
        MAPIAllocateBuffer(static_cast<ULONG>(CbNewADRLIST(static_cast<ULONG>(doubled))), &grown));
    // Copies the header and the old capacity's entries byte for byte, so their value pointers now
    // belong to the new buffer. The old buffer is then freed with MAPIFreeBuffer alone, because
    // FreePadrlist would also free those values.
    std::copy_n(reinterpret_cast<const BYTE*>(list_), CbNewADRLIST(static_cast<ULONG>(capacity_)),
                static_cast<BYTE*>(grown));
    MAPIFreeBuffer(std::exchange(list_, static_cast<LPADRLIST>(grown)));
    capacity_ = doubled;
}

} // namespace Mapi
