#include "charclasses.h"

#include <cstdint>

#include <gtest/gtest.h>

namespace TObj {
namespace {

bool ListedWhiteSpace(uint32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x3000;
}

// Every code unit, so a bit set in the wrong block or word shows up.
TEST(CharacterClasses, MatchTheListedMembersExactly) {
    for (uint32_t c = 0; c <= 0xFFFF; ++c) {
        const auto unit = static_cast<char16_t>(c);
        ASSERT_EQ(IsWhiteSpace(unit), ListedWhiteSpace(c)) << std::hex << c;
        ASSERT_EQ(IsDigit(unit), c >= u'0' && c <= u'9') << std::hex << c;
    }
}

} // namespace
} // namespace TObj
