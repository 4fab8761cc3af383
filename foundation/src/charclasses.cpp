#include "charclasses.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "privateallocators.h"

namespace TObj {
namespace {

struct CRange {
    char16_t first;
    char16_t last;
};

// Blocks of 1024 bits, one per 1024 characters that hold a member of some class.
constexpr size_t BlockBits = 1024;
constexpr size_t BlockWords = BlockBits / 32;

uint32_t* AllocateTableBlock() {
    auto* block = static_cast<uint32_t*>(AllocCharacterTableBlock());
    std::memset(block, 0, BlockWords * sizeof(uint32_t));
    return block;
}

// A set of UTF-16 code units as a two-level bit table: the upper six bits of a character
// select a block (null when the block has no member), the lower ten bits a bit in it. A
// lookup is two loads and a shift, and only blocks that hold members cost memory.
class CCharacterClass {
public:
    explicit CCharacterClass(std::initializer_list<CRange> ranges) {
        for (const CRange& range : ranges) {
            for (uint32_t c = range.first; c <= range.last; ++c) {
                Add(static_cast<char16_t>(c));
            }
        }
    }
    CCharacterClass(const CCharacterClass&) = delete;
    CCharacterClass& operator=(const CCharacterClass&) = delete;

    bool Contains(char16_t character) const noexcept {
        const uint32_t* block = blocks[character >> 10];
        return block != nullptr && ((block[(character & 0x3FF) >> 5] >> (character & 31)) & 1) != 0;
    }

private:
    void Add(char16_t character) {
        uint32_t*& block = blocks[character >> 10];
        if (block == nullptr) {
            block = AllocateTableBlock();
        }
        block[(character & 0x3FF) >> 5] |= 1u << (character & 31);
    }

    std::array<uint32_t*, 64> blocks{};
};

// The tables stay for the life of the process: strings are trimmed and messages formatted
// until the last static destructor has run.
struct CCharacterClasses {
    CCharacterClass whiteSpace{
        {u'\t', u'\r'},         {u' ', u' '},           {u'\u0085', u'\u0085'},
        {u'\u00A0', u'\u00A0'}, {u'\u1680', u'\u1680'}, {u'\u2000', u'\u200A'},
        {u'\u2028', u'\u2029'}, {u'\u202F', u'\u202F'}, {u'\u3000', u'\u3000'}};
    CCharacterClass digits{{u'0', u'9'}};
};

const CCharacterClasses& Classes() {
    static const CCharacterClasses classes;
    return classes;
}

// Built during static initialisation, so no thread meets them half-made later.
[[maybe_unused]] const CCharacterClasses& builtAtStartup = Classes();

} // namespace

bool IsWhiteSpace(char16_t character) noexcept {
    return Classes().whiteSpace.Contains(character);
}

bool IsDigit(char16_t character) noexcept {
    return Classes().digits.Contains(character);
}

} // namespace TObj
