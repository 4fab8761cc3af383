// The library's string: CUnicodeString, reference-counted UTF-16 with copy on write, and
// CAnsiString, its 8-bit companion for code-page conversions and byte-oriented output.
// The buffer layout, sharing and growth rules are described in stringbuffer.h.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "format.h"
#include "platform/types.h"
#include "stringbuffer.h"

namespace TObj {

class CAnsiString;

class CUnicodeString : public CBasicString<char16_t, CUnicodeString> {
public:
    using CBasicString::CBasicString;
    using CBasicString::operator=;

    // Code page 0 is the system's ANSI code page, 1 its OEM code page; others are used as
    // given. Any failure gives the empty string, never a part of the text: so does input
    // that is invalid in the code page, except in the pages that take no conversion flags
    // (UTF-7, UTF-8, GB18030, ISO-2022 and a few more), which replace it with U+FFFD.
    static CUnicodeString FromAnsi(const CAnsiString& text, uint32_t codePage = 0);
    static CUnicodeString FromAnsi(const char* text, uint32_t codePage = 0);

    // Lower-cases in place by the runtime's current locale.
    void MakeLower();
    // Remove white space (see charclasses.h) at the end, or at both ends.
    void TrimRight();
    void Trim();
    // The number of white-space characters from start onwards.
    int32_t CountWhiteSpace(int32_t start) const;

    // Compares as the C runtime's case-insensitive comparison does: code unit by code
    // unit after towlower.
    int CompareNoCase(const char16_t* text) const;
    int CompareNoCase(const CUnicodeString& text) const { return CompareNoCase(text.GetString()); }

    // printf-style formatting; format.h gives the grammar.
    template <class... Arguments>
    static CUnicodeString Format(const char16_t* format, const Arguments&... arguments) {
        const std::array<CFormatArgument, sizeof...(Arguments)> list{
            FormatArgumentOf(arguments)...};
        return FormatList(format, list);
    }
    static CUnicodeString FormatList(const char16_t* format,
                                     std::span<const CFormatArgument> arguments);

    // value in radix 2 to 36, lower-case digits; a minus sign only in radix 10, other
    // radixes show the value's 32 bits unsigned.
    static CUnicodeString FromInteger(int32_t value, int32_t radix = 10);
    // Lower-case hexadecimal digits without a prefix.
    static CUnicodeString FromHex(uint32_t value);
    // "true" or "false".
    static CUnicodeString FromBool(bool value);

    // Whether text, white space around it ignored, is "true", "on", "yes" or "1" (value
    // becomes true) or "false", "off", "no" or "0" (false), in any case. On false, value
    // is left as it was.
    static bool ParseBool(const CUnicodeString& text, bool& value);
    // Whether length characters of text are one signed decimal number within 32 bits,
    // white space before and after allowed. On false, value is left as it was.
    static bool ParseInteger(const char16_t* text, int32_t length, int32_t& value);

    // "0x" and the address's low 32 bits in eight hexadecimal digits; when the address
    // lies in committed memory of a module, then " (", the module's full path and ")".
    static CUnicodeString DescribeAddress(const void* address);

    // Loads string resource id of module. True when it exists and is not empty; otherwise
    // the string becomes empty and the result is false. A null module is an internal
    // error.
    bool LoadString(HMODULE module, uint32_t id);

private:
    static CUnicodeString FromAnsi(const char* text, int32_t length, uint32_t codePage);
    static CFormatArgument FormatArgumentOf(const CUnicodeString& text) noexcept {
        return text.GetString();
    }
    template <class T>
    static CFormatArgument FormatArgumentOf(const T& value) noexcept {
        return CFormatArgument(value);
    }
};

// Compares two NUL-terminated texts as the C runtime's case-insensitive comparison does.
int CompareNoCase(const char16_t* left, const char16_t* right);

class CAnsiString : public CBasicString<char, CAnsiString> {
public:
    using CBasicString::CBasicString;
    using CBasicString::operator=;

    // Code pages as for CUnicodeString::FromAnsi; a conversion that fails gives the empty
    // string.
    static CAnsiString FromUnicode(const CUnicodeString& text, uint32_t codePage = 0);
    // Unsigned decimal.
    static CAnsiString FromUnsigned(uint32_t value);
};

extern template class CBasicString<char16_t, CUnicodeString>;
extern template class CBasicString<char, CAnsiString>;

} // namespace TObj
