// Holders for what an Extended MAPI call hands out inside one operation of the wrappers:
// an interface reference, a MAPI buffer, the rows of a table. Each lets go of what it
// holds when it goes, so that a call that fails half-way through an operation leaves
// nothing behind.
#pragma once

#include <utility>

#include "platform/mapi_extended.h"

namespace Mapi {

// What a MAPI call handed out through an out-parameter, let go with Free on the way out.
template <class Type, void (*Free)(Type*)>
class CHeld {
public:
    CHeld() = default;
    CHeld(const CHeld&) = delete;
    CHeld& operator=(const CHeld&) = delete;
    ~CHeld() { Reset(); }

    Type** Out() noexcept { return &object_; }
    Type* Get() const noexcept { return object_; }
    void Reset() noexcept {
        if (object_ != nullptr) {
            Free(std::exchange(object_, nullptr));
        }
    }

private:
    Type* object_ = nullptr;
};

template <class Interface>
void ReleaseInterface(Interface* object) {
    object->Release();
}

template <class Type>
void FreeMapiBuffer(Type* buffer) {
    MAPIFreeBuffer(buffer);
}

// One reference to an interface, released on the way out.
template <class Interface>
using CReference = CHeld<Interface, ReleaseInterface<Interface>>;

// A buffer MAPI allocated, freed with MAPIFreeBuffer on the way out.
template <class Type>
using CMapiBuffer = CHeld<Type, FreeMapiBuffer<Type>>;

// The rows of a table, freed with FreeProws on the way out.
class CRows : public CHeld<SRowSet, FreeProws> {
public:
    ULONG GetCount() const noexcept { return Get() == nullptr ? 0 : Get()->cRows; }
    const SRow& operator[](ULONG index) const noexcept { return Get()->aRow[index]; }
};

} // namespace Mapi
