// Property values of Extended MAPI: reading the values MAPI answers (a row of a table,
// the result of GetProps) by their tags, and setting single properties on an object.
#pragma once

#include "platform/mapi_extended.h"
#include "unicodestring.h"

namespace Mapi {

// A view of property values, read by tag rather than by position. A value MAPI could not
// give comes back as an error value, whose tag is not the one asked for, so it is never
// taken for the property; a missing value reads as 0, empty binary or empty text.
class CPropertyValues {
public:
    CPropertyValues(const SPropValue* values, ULONG count) noexcept
        : values_(values), count_(values == nullptr ? 0 : count) {}
    explicit CPropertyValues(const SRow& row) noexcept
        : CPropertyValues(row.lpProps, row.cValues) {}

    // The value of the tag; null when there is none.
    const SPropValue* Find(ULONG tag) const noexcept;
    ULONG GetLong(ULONG tag) const noexcept;
    SBinary GetBinary(ULONG tag) const noexcept;
    TObj::CUnicodeString GetText(ULONG tag) const;

private:
    const SPropValue* values_;
    ULONG count_;
};

// Each sets one property with HrSetOneProp; a failure raises as every MAPI call does.
void SetLongProperty(LPMAPIPROP object, ULONG tag, ULONG number);
void SetBooleanProperty(LPMAPIPROP object, ULONG tag, bool flag);
void SetTextProperty(LPMAPIPROP object, ULONG tag, const TObj::CUnicodeString& text);
void SetBinaryProperty(LPMAPIPROP object, ULONG tag, ULONG size, void* bytes);

} // namespace Mapi
