// CHashTable: the slot table of map.h (same layout, overflow groups, redirects, prime
// list and rehash) with CUnicodeString keys.
//
// Hash: h = 0; for each character c, h = h * 33 + upper(c), in unsigned 32-bit arithmetic;
// the empty key hashes to 0. upper() maps 'a'..'z' to 'A'..'Z' and leaves every other
// character alone, which is what the runtime's upper-casing does in its initial locale.
// It is fixed rather than following the current locale, so a table filled before start-up
// sets the user's locale still finds its keys afterwards.
//
// Keys compare equal only as exact strings (ordinal): the upper-casing only groups keys,
// so "abc" and "ABC" share a chain but are two keys.
#pragma once

#include <cstdint>
#include <string>

#include "map.h"
#include "unicodestring.h"

namespace TObj {

inline uint32_t HashStringKey(const char16_t* text, int32_t length) noexcept {
    uint32_t hash = 0;
    for (int32_t i = 0; i < length; ++i) {
        const char16_t c = text[i];
        hash = hash * 33 + static_cast<uint32_t>(c >= u'a' && c <= u'z' ? c - (u'a' - u'A') : c);
    }
    return hash;
}

struct CStringKeyTraits {
    static constexpr const char16_t* SourceName = u"hashtable";
    static uint64_t Hash(const CUnicodeString& key) noexcept {
        return HashStringKey(key.GetString(), key.GetLength());
    }
    static bool Equal(const CUnicodeString& a, const CUnicodeString& b) noexcept {
        return a.GetLength() == b.GetLength() &&
               std::char_traits<char16_t>::compare(a.GetString(), b.GetString(),
                                                   static_cast<std::size_t>(a.GetLength())) == 0;
    }
};

template <class Value>
using CHashTable = CSlotTable<CUnicodeString, Value, CStringKeyTraits>;

} // namespace TObj
