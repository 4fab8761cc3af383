/*
 * Reads property values by a linear search for an exact tag, and sets single properties through
 * HrSetOneProp. Each setter fills a zeroed SPropValue with one member of its union and hands it to
 * SetProperty, which raises on failure.
 */
#include "ExtendedMapiProperties.h"

#include "ExtendedMapiResults.h"

using TObj::CUnicodeString;

namespace Mapi {
namespace {

void SetProperty(LPMAPIPROP object, SPropValue value) {
    CheckMapiResult(HrSetOneProp(object, &value));
}

} // namespace

const SPropValue* CPropertyValues::Find(ULONG tag) const noexcept {
    // The first match wins, so if a tag appears twice the earlier value is returned.
    for (ULONG index = 0; index < count_; ++index) {
        if (values_[index].ulPropTag == tag) {
            return &values_[index];
        }
    }
    return nullptr;
}

ULONG CPropertyValues::GetLong(ULONG tag) const noexcept {
    const SPropValue* value = Find(tag);
    return value == nullptr ? 0 : value->Value.ul;
}

SBinary CPropertyValues::GetBinary(ULONG tag) const noexcept {
    const SPropValue* value = Find(tag);
    // A missing value gives size 0 and null bytes.
    return value == nullptr ? SBinary{0, nullptr} : value->Value.bin;
}

CUnicodeString CPropertyValues::GetText(ULONG tag) const {
    const SPropValue* value = Find(tag);
    // A text value whose pointer is null reads as empty, just as a missing one does.
    return value == nullptr || value->Value.lpszW == nullptr ? CUnicodeString()
                                                             : CUnicodeString(value->Value.lpszW);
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

} // namespace Mapi
