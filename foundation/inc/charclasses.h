// Character classes of the string and of message formatting.
//
// White space: U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F and U+3000. Digits: '0' to '9' only.
#pragma once

namespace TObj {

bool IsWhiteSpace(char16_t character) noexcept;
bool IsDigit(char16_t character) noexcept;

} // namespace TObj
