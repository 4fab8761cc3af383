/*
 * Converts between the stored Value form and MAPI's SPropValue. The constructors build Values by
 * tag, CopyValue copies a caller's SPropValue into owned strings and bytes, and AllocateValues
 * lays out an array followed by every string and binary payload in one library buffer. Sizes are
 * computed twice with the same PayloadSize, once to size the block and once to step the payload
 * pointer during Fill, so the two must agree.
 */
#include "property_values.h"

#include <cstring>

#include "library.h"

namespace fakemapi {
namespace {

// Rounds up to a multiple of 8 so each payload starts 8-byte aligned: 10 becomes 16, 16 stays 16,
// 0 stays 0.
size_t AlignUp(size_t size) {
    return (size + 7) & ~size_t{7};
}

// Bytes a value needs beyond its SPropValue. Strings count their terminator, so an empty
// PT_UNICODE string still takes 2 bytes, rounded to 8. Other types fit inside the SPropValue and
// need none.
size_t PayloadSize(const Value& value) {
    switch (PROP_TYPE(value.tag)) {
    case PT_UNICODE:
        return AlignUp((value.wide.size() + 1) * sizeof(char16_t));
    case PT_STRING8:
        return AlignUp(value.narrow.size() + 1);
    case PT_BINARY:
        return AlignUp(value.bytes.size());
    default:
        return 0;
    }
}

// Fills `out` from `value`, copying its payload to `payload`.
void Fill(SPropValue& out, const Value& value, BYTE* payload) {
    out.ulPropTag = value.tag;
    out.dwAlignPad = 0;
    switch (PROP_TYPE(value.tag)) {
    case PT_UNICODE:
        std::memcpy(payload, value.wide.c_str(), (value.wide.size() + 1) * sizeof(char16_t));
        out.Value.lpszW = reinterpret_cast<LPWSTR>(payload);
        break;
    case PT_STRING8:
        std::memcpy(payload, value.narrow.c_str(), value.narrow.size() + 1);
        out.Value.lpszA = reinterpret_cast<LPSTR>(payload);
        break;
    case PT_BINARY:
        out.Value.bin.cb = static_cast<ULONG>(value.bytes.size());
        // An empty binary gets a null pointer and no copy, matching its zero PayloadSize.
        out.Value.bin.lpb = value.bytes.empty() ? nullptr : payload;
        if (!value.bytes.empty()) {
            std::memcpy(payload, value.bytes.data(), value.bytes.size());
        }
        break;
    case PT_BOOLEAN:
        // Any nonzero number becomes 1.
        out.Value.b = static_cast<USHORT>(value.number != 0);
        break;
    case PT_ERROR:
        out.Value.err = static_cast<SCODE>(value.number);
        break;
    default:
        out.Value.ul = value.number;
        break;
    }
}

} // namespace

Value LongValue(ULONG tag, ULONG number) {
    Value value;
    value.tag = tag;
    value.number = number;
    return value;
}

Value WideValue(ULONG tag, std::u16string text) {
    Value value;
    value.tag = tag;
    value.wide = std::move(text);
    return value;
}

Value BinaryValue(ULONG tag, std::vector<BYTE> bytes) {
    Value value;
    value.tag = tag;
    value.bytes = std::move(bytes);
    return value;
}

Value ErrorValue(ULONG tag, HRESULT code) {
    // Keeps the property id but swaps the type to PT_ERROR, so the answer's tag differs from the
    // requested one only in its type bits.
    return LongValue(PROP_TAG(PT_ERROR, PROP_ID(tag)), static_cast<ULONG>(code));
}

Value CopyValue(const SPropValue& value) {
    Value copy;
    copy.tag = value.ulPropTag;
    const PropValueUnion& v = value.Value;
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_UNICODE:
        // A null string pointer is copied as an empty string.
        copy.wide = v.lpszW == nullptr ? u"" : v.lpszW;
        break;
    case PT_STRING8:
        copy.narrow = v.lpszA == nullptr ? "" : v.lpszA;
        break;
    case PT_BINARY:
        // A null lpb yields no bytes even when cb is nonzero.
        if (v.bin.lpb != nullptr) {
            copy.bytes.assign(v.bin.lpb, v.bin.lpb + v.bin.cb);
        }
        break;
    case PT_BOOLEAN:
        copy.number = v.b != 0 ? 1 : 0;
        break;
    case PT_ERROR:
        copy.number = static_cast<ULONG>(v.err);
        break;
    default:
        copy.number = v.ul;
        break;
    }
    return copy;
}

LPSPropValue AllocateValues(const std::vector<Value>& values) {
    // Layout is the SPropValue array rounded up to 8, then each value's payload in order; for
    // example, one PT_UNICODE value of 3 characters adds AlignUp(8) = 8 bytes after the array.
    size_t size = AlignUp(sizeof(SPropValue) * values.size());
    for (const Value& value : values) {
        size += PayloadSize(value);
    }
    auto* block = static_cast<BYTE*>(GetLibrary().AllocateBuffer(size));
    auto* array = reinterpret_cast<LPSPropValue>(block);
    // Payloads start after the aligned array and advance by the same PayloadSize summed above, so
    // the writes end exactly at the block's size.
    BYTE* payload = block + AlignUp(sizeof(SPropValue) * values.size());
    for (size_t i = 0; i < values.size(); ++i) {
        Fill(array[i], values[i], payload);
        payload += PayloadSize(values[i]);
    }
    return array;
}

} // namespace fakemapi
