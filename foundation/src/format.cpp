/*
 * Formats a printf-like pattern into a caller's fixed buffer, taking arguments in order from a
 * span. ReadConversion parses flags, width, precision and type after each '%', PutConversion
 * writes %s, %c, %d, %i, %u, %x or %X through the padding helpers, and COutput counts every
 * character even past the limit. When an argument is missing or of the wrong kind, the check fails
 * and the conversion text is copied as written. The result is the number of characters, or -1 when
 * the output was cut.
 */
#include "format.h"

#include <algorithm>

#include "errors.h"

namespace TObj {
namespace {

constexpr char16_t SourceName[] = u"format";

// Collects the output; counts what does not fit so the caller learns that it was cut.
class COutput {
public:
    COutput(char16_t* output, int32_t limit) noexcept : buffer_(output), room_(limit) {}

    void Put(char16_t character) noexcept {
        if (written_ < room_) {
            buffer_[written_] = character;
        }
        ++written_;
    }
    void Put(const char16_t* text, int64_t count) noexcept {
        for (int64_t i = 0; i < count; ++i) {
            Put(text[i]);
        }
    }
    void Repeat(char16_t character, int64_t count) noexcept {
        for (int64_t i = 0; i < count; ++i) {
            Put(character);
        }
    }
    // Writes the terminator at the end of what fit, so the buffer needs limit + 1 characters;
    // exactly limit characters still return that count, and more return -1.
    int32_t Finish() noexcept {
        buffer_[std::min<int64_t>(written_, room_)] = 0;
        return written_ > room_ ? -1 : static_cast<int32_t>(written_);
    }

private:
    char16_t* buffer_;
    int64_t room_;
    int64_t written_ = 0;
};

struct CConversion {
    bool leftJustify = false;
    bool zeroPad = false;
    int32_t width = 0;
    int32_t precision = -1; // none given
    char16_t type = 0;      // 0 when the format ended inside the conversion
};

bool IsAsciiDigit(char16_t character) noexcept {
    return character >= u'0' && character <= u'9';
}

// Widths and precisions beyond this only ever describe a mistake; capping keeps the
// arithmetic in range.
constexpr int32_t MaxFieldSize = 1 << 24;

// Digits accumulate until the value reaches the cap: "99999999" gives 16777216 and still consumes
// every digit.
int32_t ReadNumber(const char16_t*& position) noexcept {
    int32_t value = 0;
    while (IsAsciiDigit(*position)) {
        value = std::min(value * 10 + (*position - u'0'), MaxFieldSize);
        ++position;
    }
    return value;
}

// Reads what follows a '%'; position ends behind the conversion character.
CConversion ReadConversion(const char16_t*& position) noexcept {
    CConversion conversion;
    // Any mix of '-' and '0' flags may come first; a '.' with no digits sets precision 0, and an
    // 'l' is skipped. At the end of the format the position stays on the terminator, so the
    // caller's loop stops.
    for (;; ++position) {
        if (*position == u'-') {
            conversion.leftJustify = true;
        } else if (*position == u'0') {
            conversion.zeroPad = true;
        } else {
            break;
        }
    }
    conversion.width = ReadNumber(position);
    if (*position == u'.') {
        ++position;
        conversion.precision = ReadNumber(position);
    }
    if (*position == u'l') {
        ++position;
    }
    conversion.type = *position;
    if (*position != 0) {
        ++position;
    }
    return conversion;
}

void PutPadded(COutput& output, const CConversion& conversion, const char16_t* text,
               int64_t length) {
    const int64_t padding = std::max<int64_t>(conversion.width - length, 0);
    if (!conversion.leftJustify) {
        output.Repeat(u' ', padding);
    }
    output.Put(text, length);
    if (conversion.leftJustify) {
        output.Repeat(u' ', padding);
    }
}

void PutText(COutput& output, const CConversion& conversion, const char16_t* text) {
    // Null text prints as (null); a precision caps the characters taken, so %.3s of "abcdef" gives
    // abc.
    if (text == nullptr) {
        text = u"(null)";
    }
    int64_t length = 0;
    while ((conversion.precision < 0 || length < conversion.precision) && text[length] != 0) {
        ++length;
    }
    PutPadded(output, conversion, text, length);
}

void PutInteger(COutput& output, const CConversion& conversion, uint32_t bits) {
    const bool isSigned = conversion.type == u'd' || conversion.type == u'i';
    const bool negative = isSigned && static_cast<int32_t>(bits) < 0;
    // Negating in unsigned arithmetic also covers the smallest int: 0x80000000 stays 2147483648.
    // Sixteen digit slots exceed the ten a 32-bit value can need.
    uint32_t magnitude = negative ? 0u - bits : bits;
    const uint32_t radix = (conversion.type == u'x' || conversion.type == u'X') ? 16 : 10;
    const char16_t* digitSet = conversion.type == u'X' ? u"0123456789ABCDEF" : u"0123456789abcdef";

    char16_t digits[16];
    int32_t count = 0;
    while (magnitude != 0) {
        digits[count++] = digitSet[magnitude % radix];
        magnitude /= radix;
    }
    // printf prints "0" for zero, except that an explicit precision of 0 prints nothing.
    const int32_t minimumDigits = conversion.precision < 0 ? 1 : conversion.precision;
    const int64_t zeros = std::max(minimumDigits - count, 0);
    const int64_t length = (negative ? 1 : 0) + zeros + count;
    // The 0 flag is ignored when '-' or a precision is given; otherwise zeros go between the sign
    // and the digits, so -42 with %06d gives -00042.
    const bool padWithZeros =
        conversion.zeroPad && !conversion.leftJustify && conversion.precision < 0;
    const int64_t padding = std::max<int64_t>(conversion.width - length, 0);

    if (!conversion.leftJustify && !padWithZeros) {
        output.Repeat(u' ', padding);
    }
    if (negative) {
        output.Put(u'-');
    }
    output.Repeat(u'0', zeros + (padWithZeros ? padding : 0));
    while (count > 0) {
        output.Put(digits[--count]);
    }
    // %-5x of 255 gives ff followed by three spaces.
    if (conversion.leftJustify) {
        output.Repeat(u' ', padding);
    }
}

bool IsIntegerConversion(char16_t type) noexcept {
    return type == u'd' || type == u'i' || type == u'u' || type == u'x' || type == u'X' ||
           type == u'c';
}

// Formats one conversion that takes an argument; false when the argument does not suit it.
bool PutConversion(COutput& output, const CConversion& conversion,
                   const CFormatArgument& argument) {
    if (conversion.type == u's') {
        if (argument.GetKind() != CFormatArgument::Kind::Text) {
            return false;
        }
        PutText(output, conversion, argument.GetText());
        return true;
    }
    if (!IsIntegerConversion(conversion.type) ||
        argument.GetKind() != CFormatArgument::Kind::Integer) {
        return false;
    }
    if (conversion.type == u'c') {
        // Only the low 32 bits of the argument are used, cut to one 16-bit character for %c.
        const char16_t character = static_cast<char16_t>(argument.GetLow32());
        PutPadded(output, conversion, &character, 1);
    } else {
        PutInteger(output, conversion, argument.GetLow32());
    }
    return true;
}

} // namespace

int32_t FormatBounded(char16_t* output, int32_t limit, const char16_t* format,
                      std::span<const CFormatArgument> arguments) {
    COutput result(output, std::max(limit, 0));
    size_t nextArgument = 0;
    const char16_t* position = format;
    while (*position != 0) {
        if (*position != u'%') {
            result.Put(*position++);
            continue;
        }
        const char16_t* start = position++;
        const CConversion conversion = ReadConversion(position);
        // Any conversion ending in '%' prints a single '%', whatever flags or width came before.
        if (conversion.type == u'%') {
            result.Put(u'%');
            continue;
        }
        // A failed match does not consume the argument: the conversion is copied from its '%' as
        // written, and the next conversion tries the same argument.
        const bool done = nextArgument < arguments.size() &&
                          PutConversion(result, conversion, arguments[nextArgument]);
        TOBJ_ASSERT(done);
        if (done) {
            ++nextArgument;
        } else {
            result.Put(start, position - start);
        }
    }
    return result.Finish();
}

} // namespace TObj
