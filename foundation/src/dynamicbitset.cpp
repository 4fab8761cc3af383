/*
 * Keeps a growable set of non-negative bit indices in 32-bit words, where index i lives in word i
 * / 32 at bit i % 32. Only Set grows the word array. Clear, Test and the searches treat indices
 * past the stored words as clear, and every negative index is reported as an assertion and then
 * ignored. FindPreviousSet and FindNextSet mask the first word and then scan whole words, using
 * the highest or lowest set bit of the first nonzero word.
 */
#include "dynamicbitset.h"

#include <array>

#include "errors.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"dynamicbitset";

constexpr int32_t WordBits = 32;

// Built at compile time as counts[v] = (v & 1) + counts[v >> 1], which counts set bits per byte
// value; for example, 6 gives 0 + counts[3] = 0 + 1 + counts[1] = 2.
constexpr std::array<uint8_t, 256> BitsPerByte = [] {
    std::array<uint8_t, 256> counts{};
    for (int value = 0; value < 256; ++value) {
        counts[static_cast<std::size_t>(value)] =
            static_cast<uint8_t>((value & 1) + counts[static_cast<std::size_t>(value >> 1)]);
    }
    return counts;
}();

// Reports a failed assertion at the caller's line and returns false, so the caller gives up if the
// report returns; lowest is -1 only for FindNextSet.
bool IsValidIndex(int32_t index, int32_t lowest, int32_t line) {
    if (index < lowest) {
        TOBJ_ASSERT_AT(false, line);
        return false;
    }
    return true;
}

uint32_t Bit(int32_t index) {
    return 1u << (index % WordBits);
}

} // namespace

void CDynamicBitSet::Set(int32_t index) {
    if (!IsValidIndex(index, 0, __LINE__)) {
        return;
    }
    const int32_t word = index / WordBits;
    if (word >= words_.GetCount()) {
        // New words come from SetSize; Set then ORs the bit in, so setting index 70 grows the
        // array to 3 words.
        words_.SetSize(word + 1);
    }
    words_[word] |= Bit(index);
}

void CDynamicBitSet::Clear(int32_t index) {
    if (IsValidIndex(index, 0, __LINE__) && index / WordBits < words_.GetCount()) {
        words_[index / WordBits] &= ~Bit(index);
    }
}

bool CDynamicBitSet::Test(int32_t index) const {
    return IsValidIndex(index, 0, __LINE__) && index / WordBits < words_.GetCount() &&
           (words_[index / WordBits] & Bit(index)) != 0;
}

int32_t CDynamicBitSet::CountSetBits() const noexcept {
    int32_t count = 0;
    for (uint32_t word : words_) {
        // Adds one table entry per byte and stops once the remaining high bytes are all zero.
        for (; word != 0; word >>= 8) {
            count += BitsPerByte[word & 0xFF];
        }
    }
    return count;
}

int32_t CDynamicBitSet::FindPreviousSet(int32_t index) const {
    if (!IsValidIndex(index, 0, __LINE__)) {
        return -1;
    }
    int32_t word = index / WordBits;
    uint32_t bits = 0;
    if (word >= words_.GetCount()) {
        // An index past the end searches from the last stored word, whole; with no words, word is
        // -1, bits is 0, and the loop returns -1.
        word = words_.GetCount() - 1;
        bits = word >= 0 ? words_.GetData()[word] : 0;
    } else {
        // Shifting left and back clears the bits above the index; for index 37, shift is 26, which
        // keeps bits 0 to 5 of word 1.
        const int32_t shift = WordBits - 1 - index % WordBits;
        bits = words_.GetData()[word] << shift >> shift;
    }
    for (;;) {
        if (bits != 0) {
            // bits is nonzero here, as __builtin_clz needs; 31 minus the leading zeros is the
            // highest set bit.
            return word * WordBits + (WordBits - 1 - __builtin_clz(bits));
        }
        if (--word < 0) {
            return -1;
        }
        bits = words_.GetData()[word];
    }
}

int32_t CDynamicBitSet::FindNextSet(int32_t index) const {
    // -1 is allowed so that the search starts at bit 0; INT32_MAX is refused because index + 1
    // would overflow.
    if (!IsValidIndex(index, -1, __LINE__) || index == INT32_MAX) {
        return -1;
    }
    const int32_t start = index + 1;
    int32_t word = start / WordBits;
    if (word >= words_.GetCount()) {
        return -1;
    }
    // Shifting right and back clears the bits below start; for start 33, bits 0 of word 1 is
    // dropped and the scan begins at bit 1.
    uint32_t bits = words_.GetData()[word] >> (start % WordBits) << (start % WordBits);
    for (;;) {
        if (bits != 0) {
            return word * WordBits + __builtin_ctz(bits);
        }
        if (++word >= words_.GetCount()) {
            return -1;
        }
        bits = words_.GetData()[word];
    }
}

} // namespace TObj
