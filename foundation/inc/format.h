// Formatting into UTF-16 text: the printf of the library.
//
// Grammar of a conversion, after a '%':
//
//     [flags][width][.precision][l]conversion
//
//   flags      '-' left-justifies within the width; '0' pads numbers with zeros on the
//              left (ignored together with '-' or with a precision), as printf does.
//   width      decimal digits: the minimum number of characters of the conversion.
//   precision  decimal digits: for 's' the most characters taken from the text; for the
//              integer conversions the minimum number of digits.
//   l          accepted for the formats written against the calling surface, where a
//              long is 32 bits; it changes nothing.
//   conversion d, i  signed decimal of the argument's low 32 bits
//              u     unsigned decimal of the low 32 bits
//              x, X  hexadecimal of the low 32 bits, lower or upper case, no prefix
//              c     the argument as one UTF-16 code unit
//              s     a NUL-terminated UTF-16 text; a null pointer prints "(null)"
//              %     a '%' sign; takes no argument
//
// Integers are always taken as 32 bits because the formats come from code written for a
// system where int and long are both 32 bits; "0x%08X" of an address prints its low half.
// Anything else after a '%', a missing argument, an integer given to 's' or a text given
// to a number is an internal error of the caller; when the check returns, the conversion is
// copied to the output as it stands and formatting goes on.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>

namespace TObj {

// One argument of a format, captured with its kind so the engine never reads a value of
// the wrong type.
class CFormatArgument {
public:
    enum class Kind { Integer, Text };

    template <std::integral T>
    requires(!std::same_as<T, bool>) CFormatArgument(T value)
    noexcept : kind_(Kind::Integer), integer_(static_cast<uint64_t>(value)) {}
    CFormatArgument(const char16_t* value) noexcept : kind_(Kind::Text), text_(value) {}
    CFormatArgument(std::nullptr_t) noexcept : kind_(Kind::Text), text_(nullptr) {}
    // An address is formatted as the integer it is.
    CFormatArgument(const void* address) noexcept
        : kind_(Kind::Integer), integer_(reinterpret_cast<uintptr_t>(address)) {}
    CFormatArgument(bool) = delete;
    // Texts are UTF-16; an 8-bit text would otherwise be taken for an address.
    CFormatArgument(const char*) = delete;

    Kind GetKind() const noexcept { return kind_; }
    uint32_t GetLow32() const noexcept { return static_cast<uint32_t>(integer_); }
    const char16_t* GetText() const noexcept { return text_; }

private:
    Kind kind_;
    union {
        uint64_t integer_;
        const char16_t* text_;
    };
};

// Formats into output, which has room for limit characters and a NUL. Returns the number
// of characters written, or -1 when the text needs more than limit characters; output
// then holds the first limit characters, terminated.
int32_t FormatBounded(char16_t* output, int32_t limit, const char16_t* format,
                      std::span<const CFormatArgument> arguments);

} // namespace TObj
