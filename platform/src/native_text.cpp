/*
 * Converts between UTF-16 and native bytes using the escape scheme that native_text.h describes.
 * FromNativeText decodes each valid UTF-8 sequence through ValidSequenceLength and AppendUtf16,
 * and turns every other byte into one escape unit. ToNativeText joins surrogate pairs, turns
 * escape units back into single bytes and encodes the remaining units with AppendUtf8. The
 * overloads without a length measure a NUL-terminated string and defer to the counted ones.
 */
#include "native_text.h"

#include <cstdint>
#include <cstring>

namespace {

// An escape unit is EscapeBase plus the byte. Only bytes 0x80–0xFF are ever escaped, giving
// U+DC80–U+DCFF.
constexpr char32_t EscapeBase = 0xDC00;

bool IsContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence at bytes[0..available), or 0 when it is not valid
// (overlong forms, surrogates and values above U+10FFFF are not valid).
size_t ValidSequenceLength(const unsigned char* bytes, size_t available, char32_t& value) {
    const unsigned char lead = bytes[0];
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        value = lead;
        return 1;
    }
    // The lead byte fixes both the length and the smallest value that length may encode. "C3 A9"
    // starts at 0x03, and (0x03 << 6) | 0x29 = 0xE9, which is at least 0x80, so the length is 2.
    if ((lead & 0xE0) == 0xC0) {
        length = 2, minimum = 0x80, value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, minimum = 0x800, value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, minimum = 0x10000, value = lead & 0x07;
    } else {
        // Stray continuation bytes (0x80–0xBF) and leads F8–FF end up here.
        return 0;
    }
    // A sequence cut off by the end of the input is invalid, so its lead byte is escaped on its
    // own.
    if (length > available) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        if (!IsContinuation(bytes[i])) {
            return 0;
        }
        value = (value << 6) | (bytes[i] & 0x3F);
    }
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    // The overlong "C0 80" decodes to 0, below the minimum 0x80, and is rejected. Leads F5–F7
    // decode above 0x10FFFF and are rejected too.
    return value < minimum || value > 0x10FFFF || surrogate ? 0 : length;
}

void AppendUtf16(std::u16string& out, char32_t value) {
    if (value < 0x10000) {
        out.push_back(static_cast<char16_t>(value));
        return;
    }
    // U+1F600 minus 0x10000 is 0xF600. The high unit is 0xD800 + 0x3D = D83D and the low unit is
    // 0xDC00 + 0x200 = DE00.
    value -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (value >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (value & 0x3FF)));
}

void AppendUtf8(std::string& out, char32_t value) {
    if (value < 0x80) {
        out.push_back(static_cast<char>(value));
    } else if (value < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (value >> 6)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else if (value < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (value >> 12)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (value >> 18)));
        out.push_back(static_cast<char>(0x80 | ((value >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((value >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
}

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool IsEscapedByte(char16_t unit) {
    return unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF;
}

} // namespace

std::string ToNativeText(const char16_t* text, size_t length) {
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        const char16_t unit = text[i];
        // Only a well-formed pair is combined. A high surrogate at the end, or one followed by a
        // unit that is not a low surrogate, falls through and is encoded alone.
        if (IsHighSurrogate(unit) && i + 1 < length && IsLowSurrogate(text[i + 1])) {
            const char32_t value =
                0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            AppendUtf8(out, value);
            ++i;
        } else if (IsEscapedByte(unit)) {
            out.push_back(static_cast<char>(unit - EscapeBase));
        } else {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::string ToNativeText(const char16_t* text) {
    size_t length = 0;
    while (text[length] != u'\0') {
        ++length;
    }
    return ToNativeText(text, length);
}

std::u16string FromNativeText(const char* bytes, size_t length) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes);
    std::u16string out;
    out.reserve(length);
    size_t i = 0;
    while (i < length) {
        char32_t value = 0;
        const size_t sequence = ValidSequenceLength(data + i, length - i, value);
        if (sequence == 0) {
            // Each invalid byte is escaped on its own and decoding resumes at the next byte, so
            // "\xE9A" gives U+DCE9 then 'A' and a bad lead never swallows what follows.
            out.push_back(static_cast<char16_t>(EscapeBase + data[i]));
            ++i;
        } else {
            AppendUtf16(out, value);
            i += sequence;
        }
    }
    return out;
}

std::u16string FromNativeText(const char* bytes) {
    return FromNativeText(bytes, std::strlen(bytes));
}
