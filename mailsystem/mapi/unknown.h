// The IUnknown part that every object of the mail system shares: a reference count that
// deletes the object at the last Release, and a count of live objects for the checks that
// nothing outlives the last user of the library.
#pragma once

#include <atomic>
#include <cstddef>

#include "platform/com.h"

namespace mailsystem::mapi {

namespace detail {
inline std::atomic<std::size_t> liveObjects{0};
} // namespace detail

// The number of ComObjects created and not yet deleted.
inline std::size_t LiveObjects() {
    return detail::liveObjects.load();
}

// Implements IUnknown for one COM interface. The object starts with one reference, its
// creator's, and is deleted (through the virtual destructor, so the derived object's
// members go too) when Release drops the count to 0. QueryInterface answers the object
// itself, with a new reference, for IID_IUnknown and E_NOINTERFACE (null in *object) for
// every other identifier; a null `object` answers E_POINTER. A derived class that answers
// further identifiers overrides QueryInterface and calls this one for the rest.
template <class Interface>
class ComObject : public Interface {
public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (!IsEqualGUID(iid, IID_IUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }

    ULONG AddRef() override { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

    ULONG Release() override {
        // acq_rel: every other holder's last use happens before the deletion.
        const ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }

protected:
    ComObject() noexcept { ++detail::liveObjects; }
    virtual ~ComObject() { --detail::liveObjects; }

private:
    std::atomic<ULONG> references_{1};
};

} // namespace mailsystem::mapi
