// Property values as the scripted mail system keeps them, and their conversion to and
// from MAPI's SPropValue.
#pragma once

#include <string>
#include <vector>

#include "platform/mapi_extended.h"

namespace fakemapi {

// The value's type is the type of its tag; only the member of that type is used.
struct Value {
    ULONG tag = 0;
    ULONG number = 0; // PT_LONG, PT_BOOLEAN, PT_ERROR
    std::u16string wide;
    std::string narrow;
    std::vector<BYTE> bytes;
};

Value LongValue(ULONG tag, ULONG number);
Value WideValue(ULONG tag, std::u16string text);
Value BinaryValue(ULONG tag, std::vector<BYTE> bytes);
// A PT_ERROR value standing for `tag`, as GetProps answers a missing property.
Value ErrorValue(ULONG tag, HRESULT code);

Value CopyValue(const SPropValue& value);

// One MAPI buffer holding the array and everything its values point to, so that one
// MAPIFreeBuffer frees it all, as the caller of GetProps or a row's owner expects.
LPSPropValue AllocateValues(const std::vector<Value>& values);

} // namespace fakemapi
