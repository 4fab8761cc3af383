// Property values as the mail system's objects keep them (PropertyBag, deep copies owned
// by C++ objects) and as MAPI calls hand them out (copies in MAPI buffers).
//
// Supported types: PT_UNICODE, PT_STRING8 and PT_BINARY, whose strings and bytes are
// copied, and the fixed-size types PT_NULL, PT_I2, PT_LONG, PT_R4, PT_DOUBLE, PT_CURRENCY,
// PT_APPTIME, PT_ERROR, PT_BOOLEAN, PT_I8 and PT_SYSTIME, copied by value. Multi-valued
// types, objects, GUIDs and the rest are refused: no client of the mail system sets them.
// A string or binary with a null pointer is refused too (a binary of size 0 may have one).
//
// None of these functions publishes error information; the MAPI call that uses them
// decides what its caller is told.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/mapi_extended.h"

namespace mailsystem::mapi {

// The values of one object, one per property identifier, in the order they were first set.
class PropertyBag {
public:
    // Keeps a deep copy of `value`, in place of any value with the same property identifier
    // (whatever its type). Throws MailError (ErrorKind::Invalid) for a value of an
    // unsupported type or with a null string, and std::bad_alloc; the bag is then unchanged.
    void Set(const SPropValue& value);

    // The value with exactly this tag (identifier and type), or null. The pointer and what
    // it points to stay valid until the next Set or Remove.
    const SPropValue* Find(ULONG tag) const noexcept;

    // Forgets the value with the identifier of `tag`, whatever its type; nothing when none.
    void Remove(ULONG tag) noexcept;

    // IMAPIProp::GetProps over this bag: every value when `tags` is null, else the value of
    // each tag in order, where a tag without a value (or whose value has another type)
    // gives {PROP_TAG(PT_ERROR, id), MAPI_E_NOT_FOUND} and the call answers
    // MAPI_W_ERRORS_RETURNED. The array and everything it points to are one MAPI buffer
    // that the caller frees with MAPIFreeBuffer. `flags` is accepted and ignored: values
    // come back in the type they were set with. MAPI_E_INVALID_PARAMETER for a null
    // `count` or `values`, MAPI_E_NOT_ENOUGH_MEMORY when memory runs out; on failure
    // *count is 0 and *values null.
    HRESULT GetProps(LPSPropTagArray tags, ULONG flags, ULONG* count,
                     LPSPropValue* values) const noexcept;
    // The same with the tags as a span; nullopt asks for every value.
    HRESULT GetProps(std::optional<std::span<const ULONG>> tags, ULONG* count,
                     LPSPropValue* values) const noexcept;

    std::size_t Size() const noexcept { return entries_.size(); }

private:
    struct Entry {
        SPropValue value;
        // The string or bytes the value points to; null for a fixed-size type. Held on the
        // heap, so that the value's pointer survives moves of the entry.
        std::unique_ptr<std::byte[]> data;
    };

    std::vector<Entry> entries_;
};

// The common body of IMAPIProp::SetProps: checks every value first, then sets them all, so
// a refused value leaves the bag unchanged. Sets *problems to null when `problems` is given
// (no value is ever refused one by one). MAPI_E_INVALID_PARAMETER for null `values` or for
// a value that Set would refuse. Throws std::bad_alloc (the values set before it stay).
HRESULT SetPropsInto(PropertyBag& bag, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems);

// Copies `count` values and what they point to into one new MAPI buffer that the caller
// frees with MAPIFreeBuffer. MAPI_E_INVALID_PARAMETER for a null `copy`, for null `values`
// with a count above 0, or for an unsupported value; MAPI_E_NOT_ENOUGH_MEMORY when memory
// runs out. On failure nothing is left allocated and *copy is null.
HRESULT CopyToBuffer(ULONG count, const SPropValue* values, LPSPropValue* copy) noexcept;

// The same copy in blocks linked to `root` (a live MAPIAllocateBuffer root), freed with it:
// for the values of ADRLIST entries and rows that belong to a larger structure. Failures as
// CopyToBuffer, plus MAPI_E_INVALID_PARAMETER when `root` is not a live root; the blocks
// already linked on failure are freed with the root.
HRESULT CopyLinked(ULONG count, const SPropValue* values, LPVOID root, LPSPropValue* copy) noexcept;

} // namespace mailsystem::mapi
