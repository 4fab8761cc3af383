// IMAPIProp over a PropertyBag, the common part of every object of the mail system: its
// properties are answered from the bag; objects whose properties a client may not change
// keep the refusing SetProps, the others override it.
#pragma once

#include <vector>

#include "mapi/error_info.h"
#include "mapi/property_values.h"
#include "mapi/unknown.h"
#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

template <class Interface>
class PropertyObject : public ComObject<Interface> {
public:
    // Nothing of these objects is kept beyond what they already wrote to the store.
    HRESULT SaveChanges(ULONG) override { return S_OK; }
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override {
        return properties_.GetProps(tags, flags, count, values);
    }
    HRESULT SetProps(ULONG, LPSPropValue, LPSPropProblemArray*) override {
        return Fail(MAPI_E_NO_SUPPORT, "The properties of this object cannot be changed.");
    }

protected:
    void SetNumber(ULONG tag, ULONG number) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.ul = number;
        properties_.Set(value);
    }
    void SetBinary(ULONG tag, std::vector<BYTE> bytes) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.bin = {static_cast<ULONG>(bytes.size()), bytes.data()};
        properties_.Set(value);
    }
    void SetText(ULONG tag, const char16_t* text) {
        SPropValue value{};
        value.ulPropTag = tag;
        value.Value.lpszW = const_cast<LPWSTR>(text);
        properties_.Set(value);
    }

    PropertyBag properties_;
};

} // namespace mailsystem::mapi
