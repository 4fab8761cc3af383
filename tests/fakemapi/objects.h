// The scripted mail system's objects: reference counting and the property store that
// every object shares, and the factory of the session from which all others come.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "library.h"
#include "property_values.h"

namespace fakemapi {

// IUnknown for one interface: counts references, logs AddRef and Release, and is named
// and tracked as live by the library from construction to destruction.
template <class Interface>
class Unknown : public Interface {
public:
    HRESULT QueryInterface(REFIID, void** object) override {
        Call call("IUnknown::QueryInterface");
        call.Object(this);
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (object != nullptr) {
            *object = nullptr;
        }
        return call.Return(E_NOINTERFACE);
    }
    ULONG AddRef() override {
        Call call("IUnknown::AddRef");
        call.Object(this).CrashIfScheduled();
        return call.ReturnCode(++references_);
    }
    ULONG Release() override {
        Call call("IUnknown::Release");
        call.Object(this).CrashIfScheduled();
        const ULONG left = call.ReturnCode(--references_);
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    explicit Unknown(std::string_view kind) { GetLibrary().RegisterObject(this, kind); }
    virtual ~Unknown() { GetLibrary().UnregisterObject(this); }

private:
    ULONG references_ = 1;
};

// IMAPIProp over a map of values keyed by tag.
template <class Interface>
class Properties : public Unknown<Interface> {
public:
    HRESULT SaveChanges(ULONG flags) override {
        Call call("IMAPIProp::SaveChanges");
        call.Object(this).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        return call.Intercept(result) ? result : call.Return(S_OK);
    }

    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) override {
        Call call("IMAPIProp::GetProps");
        call.Object(this).Arg("tags", FormatTags(tags)).Arg("flags", Hex32(flags));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (count == nullptr || values == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        std::vector<Value> answer;
        if (tags == nullptr) {
            for (const auto& [tag, value] : values_) {
                answer.push_back(value);
            }
        }
        for (ULONG i = 0; tags != nullptr && i < tags->cValues; ++i) {
            const ULONG tag = (&tags->aulPropTag[0])[i];
            auto found = values_.find(tag);
            answer.push_back(found != values_.end() ? found->second
                                                    : ErrorValue(tag, MAPI_E_NOT_FOUND));
            result = found != values_.end() ? result : MAPI_W_ERRORS_RETURNED;
        }
        *count = static_cast<ULONG>(answer.size());
        *values = AllocateValues(answer);
        return call.Return(result, "values=" + FormatValues(*count, *values) +
                                       " buffer=" + GetLibrary().BufferName(*values));
    }

    HRESULT SetProps(ULONG count, LPSPropValue values, LPSPropProblemArray* problems) override {
        Call call("IMAPIProp::SetProps");
        call.Object(this).Arg("values", FormatValues(count, values));
        HRESULT result = S_OK;
        if (call.Intercept(result)) {
            return result;
        }
        if (values == nullptr) {
            return call.Return(E_INVALIDARG);
        }
        for (ULONG i = 0; i < count; ++i) {
            Set(CopyValue(values[i]));
        }
        if (problems != nullptr) {
            *problems = nullptr;
        }
        return call.Return(S_OK);
    }

protected:
    using Unknown<Interface>::Unknown;

    void Set(Value value) { values_[value.tag] = std::move(value); }

private:
    std::map<ULONG, Value> values_;
};

// A new session of the scenario's default profile, with one reference for the caller.
IMAPISession* NewSession();

} // namespace fakemapi
