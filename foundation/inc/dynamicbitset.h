// CDynamicBitSet: a set of non-negative integers as a growable array of 32-bit words.
//
// Bit i is bit (i mod 32) of word i / 32. Words beyond the highest one written are absent
// and read as zero. The first word lives inside the object; setting bit i with i / 32 at
// or beyond the word count w grows the words to i / 32 + 1, the capacity by at least
// max(capacity / 2, 1) words, and zeroes the new words.
#pragma once

#include <cstdint>

#include "pointerarray.h"

namespace TObj {

class CDynamicBitSet {
public:
    // A negative index is an internal error, as are the queries below with one.
    void Set(int32_t index);
    void Clear(int32_t index);
    bool Test(int32_t index) const;
    int32_t CountSetBits() const noexcept;
    // The highest set bit at or below index, or -1.
    int32_t FindPreviousSet(int32_t index) const;
    // The lowest set bit above index (index may be -1 to search from 0), or -1.
    int32_t FindNextSet(int32_t index) const;

    int32_t GetWordCount() const noexcept { return words_.GetCount(); }
    int32_t GetWordCapacity() const noexcept { return words_.GetCapacity(); }
    bool CheckInvariants() const noexcept { return words_.CheckInvariants(); }

private:
    CArray<uint32_t, 1> words_;
};

} // namespace TObj
