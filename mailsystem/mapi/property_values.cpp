/*
 * Property values are deep-copied in two directions: PropertyBag::Set copies a caller's value into
 * heap storage owned by the bag, and GetProps, CopyToBuffer and CopyLinked copy values out into
 * MAPI buffers. LayoutOf is the gate every path asks first, so the accepted types are the same
 * everywhere; it sorts a value into fixed-size or pointer-carrying kinds and gives the pointed-to
 * bytes and their size. PointAt then redirects the copy's pointer to the new storage. Out-copies
 * put the SPropValue array in one block and link each string or binary to the same root with
 * MAPIAllocateMore, so one MAPIFreeBuffer of the root frees everything.
 */
#include "mapi/property_values.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "core/mail_error.h"

namespace mailsystem::mapi {
namespace {

// The fixed-size types that the platform's declarations leave out.
constexpr ULONG PT_NULL = 0x0001;
constexpr ULONG PT_I2 = 0x0002;
constexpr ULONG PT_R4 = 0x0004;
constexpr ULONG PT_DOUBLE = 0x0005;
constexpr ULONG PT_CURRENCY = 0x0006;
constexpr ULONG PT_APPTIME = 0x0007;
constexpr ULONG PT_I8 = 0x0014;
constexpr ULONG PT_SYSTIME = 0x0040;

// Fixed values are copied whole by assigning the SPropValue; the other three kinds carry a pointer
// that each copy must redirect to bytes of its own.
enum class Kind { Fixed, Narrow, Wide, Binary };

// What a value points to: the data and its size in bytes, a string's terminator included.
struct Layout {
    Kind kind;
    // Null for Fixed; otherwise the pointer read from the value's union member for its type.
    const void* data;
    // For example, the narrow string "ab" gives 3 and the wide string u"ab" gives 6, the
    // terminator included.
    std::size_t size;
};

// The layout of a supported value; nullopt for a value that is refused. A string or binary
// must fit a MAPI buffer, whose size is a ULONG.
std::optional<Layout> LayoutOf(const SPropValue& value) noexcept {
    const PropValueUnion& v = value.Value;
    std::optional<Layout> layout;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_NULL:
    case PT_I2:
    case PT_LONG:
    case PT_R4:
    case PT_DOUBLE:
    case PT_CURRENCY:
    case PT_APPTIME:
    case PT_ERROR:
    case PT_BOOLEAN:
    case PT_I8:
    case PT_SYSTIME:
        // Fixed types return at once: there is no pointer to follow and no size limit to check.
        return Layout{Kind::Fixed, nullptr, 0};
    case PT_STRING8:
        if (v.lpszA != nullptr) {
            layout = Layout{Kind::Narrow, v.lpszA, std::strlen(v.lpszA) + 1};
        }
        break;
    case PT_UNICODE:
        if (v.lpszW != nullptr) {
            const std::size_t length = std::char_traits<char16_t>::length(v.lpszW);
            layout = Layout{Kind::Wide, v.lpszW, (length + 1) * sizeof(char16_t)};
        }
        break;
    case PT_BINARY:
        // A binary with cb 0 is accepted even when lpb is null; a nonzero cb with a null lpb is
        // refused like an unsupported type.
        if (v.bin.lpb != nullptr || v.bin.cb == 0) {
            layout = Layout{Kind::Binary, v.bin.lpb, v.bin.cb};
        }
        break;
    default:
        break;
    }
    // A size above UINT32_MAX is treated as refused, so the ULONG casts of the size in CopyValue
    // never truncate.
    if (layout && layout->size > UINT32_MAX) {
        layout.reset();
    }
    return layout;
}

// Only the union member of the given kind is rewritten; the tag and a binary's cb keep what the
// earlier whole-value copy put there.
void PointAt(SPropValue& value, Kind kind, void* data) noexcept {
    switch (kind) {
    case Kind::Fixed:
        break;
    case Kind::Narrow:
        value.Value.lpszA = static_cast<LPSTR>(data);
        break;
    case Kind::Wide:
        value.Value.lpszW = static_cast<LPWSTR>(data);
        break;
    case Kind::Binary:
        value.Value.bin.lpb = static_cast<LPBYTE>(data);
        break;
    }
}

// Copies `from` into `to`, and what it points to into a block linked to `root`.
HRESULT CopyValue(const SPropValue& from, LPVOID root, SPropValue& to) noexcept {
    const std::optional<Layout> layout = LayoutOf(from);
    if (!layout) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // Copies the tag and any fixed value; for the pointer kinds the source pointer copied here is
    // replaced by PointAt once the new block exists.
    to = from;
    if (layout->kind == Kind::Fixed) {
        return S_OK;
    }
    LPVOID data = nullptr;
    // The block is linked to root, so it is freed together with the root and needs no free of its
    // own on any failure path.
    const HRESULT result = MAPIAllocateMore(static_cast<ULONG>(layout->size), root, &data);
    if (FAILED(result)) {
        return result;
    }
    // A zero-size binary still gets a block, but nothing is copied, because its source pointer may
    // be null.
    if (layout->size != 0) {
        std::memcpy(data, layout->data, layout->size);
    }
    PointAt(to, layout->kind, data);
    return S_OK;
}

// Stops at the first failure; the values already copied stay in blocks linked to root, and the
// caller frees them with it.
HRESULT CopyValues(ULONG count, const SPropValue* values, LPVOID root, LPSPropValue copy) noexcept {
    for (ULONG i = 0; i < count; ++i) {
        const HRESULT result = CopyValue(values[i], root, copy[i]);
        if (FAILED(result)) {
            return result;
        }
    }
    return S_OK;
}

// The byte size of an array of `count` values, when it fits a MAPI buffer.
std::optional<ULONG> ArrayBytes(std::size_t count) noexcept {
    // Dividing the limit, not multiplying the count, keeps the check itself from overflowing; with
    // a 16-byte SPropValue, at most 268435455 values fit.
    if (count > UINT32_MAX / sizeof(SPropValue)) {
        return std::nullopt;
    }
    return static_cast<ULONG>(count * sizeof(SPropValue));
}

// Checks the arguments that both copies share and gives the byte size of the array.
HRESULT CheckCopy(ULONG count, const SPropValue* values, LPSPropValue* copy,
                  ULONG& bytes) noexcept {
    // Only a null `copy` returns before *copy is cleared, so every later failure, here or in the
    // caller, leaves it null.
    if (copy == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *copy = nullptr;
    // A null array is accepted for a count of 0, which gives a zero-byte array.
    if (values == nullptr && count != 0) {
        return MAPI_E_INVALID_PARAMETER;
    }
    const std::optional<ULONG> size = ArrayBytes(count);
    if (!size) {
        // Too many values is reported as running out of memory, not as a bad parameter.
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    bytes = *size;
    return S_OK;
}

SPropValue NotFound(ULONG tag) noexcept {
    SPropValue value{};
    // Keeps the identifier of the requested tag but gives it the type PT_ERROR, so the caller can
    // match the slot to its request.
    value.ulPropTag = PROP_TAG(PT_ERROR, PROP_ID(tag));
    value.Value.err = MAPI_E_NOT_FOUND;
    return value;
}

// The whole tag, type included, goes into the message so the refused type can be seen; the fixed
// text plus eight hex digits fit in 128 bytes.
[[noreturn]] void Refuse(ULONG tag) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "The value of property 0x%08X has an unsupported type or no data.", tag);
    throw MailError(ErrorKind::Invalid, text);
}

} // namespace

void PropertyBag::Set(const SPropValue& value) {
    const std::optional<Layout> layout = LayoutOf(value);
    if (!layout) {
        Refuse(value.ulPropTag);
    }
    // The copy is complete before the bag changes, so `value` may point into the bag.
    Entry entry{value, nullptr};
    // Fixed values need no storage of their own; entry.value already holds them.
    if (layout->kind != Kind::Fixed) {
        // The bytes are left uninitialised because memcpy fills all of them; for a zero-size
        // binary nothing is copied and the value points at the empty array.
        entry.data = std::make_unique_for_overwrite<std::byte[]>(layout->size);
        if (layout->size != 0) {
            std::memcpy(entry.data.get(), layout->data, layout->size);
        }
        PointAt(entry.value, layout->kind, entry.data.get());
    }
    // Matching on the identifier alone means a PT_UNICODE value set after a PT_STRING8 value with
    // the same identifier replaces it, keeping the first one's position.
    const auto same = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& kept) {
        return PROP_ID(kept.value.ulPropTag) == PROP_ID(value.ulPropTag);
    });
    if (same != entries_.end()) {
        *same = std::move(entry);
    } else {
        entries_.push_back(std::move(entry));
    }
}

// Compares the whole tag, so a value kept under the same identifier with another type is not
// found, and GetProps reports it as missing.
const SPropValue* PropertyBag::Find(ULONG tag) const noexcept {
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&](const Entry& kept) { return kept.value.ulPropTag == tag; });
    return found == entries_.end() ? nullptr : &found->value;
}

void PropertyBag::Remove(ULONG tag) noexcept {
    // At most one entry can match, since Set keeps one value per identifier.
    std::erase_if(entries_,
                  [&](const Entry& kept) { return PROP_ID(kept.value.ulPropTag) == PROP_ID(tag); });
}

HRESULT PropertyBag::GetProps(LPSPropTagArray tags, ULONG, ULONG* count,
                              LPSPropValue* values) const noexcept {
    if (tags == nullptr) {
        return GetProps(std::nullopt, count, values);
    }
    // The span is built from cValues as given: a tag array with cValues 0 asks for nothing and
    // gives an empty answer, unlike a null array, which gives every value.
    return GetProps(std::span<const ULONG>(tags->aulPropTag, tags->cValues), count, values);
}

HRESULT PropertyBag::GetProps(std::optional<std::span<const ULONG>> tags, ULONG* count,
                              LPSPropValue* values) const noexcept {
    if (count == nullptr || values == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    *count = 0;
    *values = nullptr;
    const std::size_t size = tags ? tags->size() : entries_.size();
    const std::optional<ULONG> bytes = ArrayBytes(size);
    if (!bytes) {
        return MAPI_E_NOT_ENOUGH_MEMORY;
    }
    LPVOID root = nullptr;
    // The array is the root block; CopyValue links each value's string or bytes to it, so the
    // single MAPIFreeBuffer below releases everything on failure.
    HRESULT result = MAPIAllocateBuffer(*bytes, &root);
    if (FAILED(result)) {
        return result;
    }
    auto* answer = static_cast<LPSPropValue>(root);
    bool missing = false;
    // The loop stops at the first failed copy; values after it are never touched.
    for (std::size_t i = 0; i < size && SUCCEEDED(result); ++i) {
        // Without tags the entries are read by index, so every slot is filled and none is missing.
        const SPropValue* found = tags ? Find((*tags)[i]) : &entries_[i].value;
        if (found != nullptr) {
            result = CopyValue(*found, root, answer[i]);
        } else {
            // Reached only when tags were given, because without them `found` is never null.
            answer[i] = NotFound((*tags)[i]);
            missing = true;
        }
    }
    if (FAILED(result)) {
        MAPIFreeBuffer(root);
        return result;
    }
    *count = static_cast<ULONG>(size);
    *values = answer;
    // For example, asking for two tags of which one is stored gives count 2, one PT_ERROR slot and
    // MAPI_W_ERRORS_RETURNED, which is a success code.
    return missing ? MAPI_W_ERRORS_RETURNED : S_OK;
}

HRESULT SetPropsInto(PropertyBag& bag, ULONG count, LPSPropValue values,
                     LPSPropProblemArray* problems) {
    if (problems != nullptr) {
        *problems = nullptr;
    }
    if (values == nullptr) {
        return MAPI_E_INVALID_PARAMETER;
    }
    // With a count of 0, all_of is true, so the call succeeds and changes nothing.
    const bool allSupported = std::all_of(values, values + count, [](const SPropValue& value) {
        return LayoutOf(value).has_value();
    });
    if (!allSupported) {
        return MAPI_E_INVALID_PARAMETER;
    }
    for (ULONG i = 0; i < count; ++i) {
        bag.Set(values[i]);
    }
    return S_OK;
}

HRESULT CopyToBuffer(ULONG count, const SPropValue* values, LPSPropValue* copy) noexcept {
    ULONG bytes = 0;
    HRESULT result = CheckCopy(count, values, copy, bytes);
    if (FAILED(result)) {
        return result;
    }
    LPVOID root = nullptr;
    result = MAPIAllocateBuffer(bytes, &root);
    if (SUCCEEDED(result)) {
        // The array is the root itself, so the strings linked to it are released by the same
        // single free when a copy fails.
        result = CopyValues(count, values, root, static_cast<LPSPropValue>(root));
    }
    if (FAILED(result)) {
        MAPIFreeBuffer(root);
        return result;
    }
    *copy = static_cast<LPSPropValue>(root);
    return S_OK;
}

HRESULT CopyLinked(ULONG count, const SPropValue* values, LPVOID root,
                   LPSPropValue* copy) noexcept {
    ULONG bytes = 0;
    HRESULT result = CheckCopy(count, values, copy, bytes);
    if (FAILED(result)) {
        return result;
    }
    LPVOID block = nullptr;
    // The array is linked to the caller's root, not to a new one; on failure it and any string
    // blocks stay linked and go with that root, so nothing is freed here and *copy stays null.
    result = MAPIAllocateMore(bytes, root, &block);
    if (SUCCEEDED(result)) {
        result = CopyValues(count, values, root, static_cast<LPSPropValue>(block));
    }
    if (SUCCEEDED(result)) {
        *copy = static_cast<LPSPropValue>(block);
    }
    return result;
}

} // namespace mailsystem::mapi
