/*
 * Converts between registry value data and the text the registry tool accepts and shows. The
 * typeNames table maps types to names in both directions. ParseData turns /d text into stored
 * bytes: strings become little-endian UTF-16 units closed by a NUL, and numbers are checked
 * against the type's width by ParseNumber. DisplayData turns stored bytes back into the text a
 * query prints.
 */
#include "reg_data.h"

#include <cinttypes>
#include <cstdio>
#include <iterator>

#include "platform/registry.h"

namespace {

struct TypeEntry {
    DWORD type;
    const char16_t* name;
};

constexpr TypeEntry typeNames[] = {
    {REG_NONE, u"REG_NONE"},     {REG_SZ, u"REG_SZ"},       {REG_EXPAND_SZ, u"REG_EXPAND_SZ"},
    {REG_BINARY, u"REG_BINARY"}, {REG_DWORD, u"REG_DWORD"}, {REG_MULTI_SZ, u"REG_MULTI_SZ"},
    {REG_QWORD, u"REG_QWORD"},
};

char16_t Upper(char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 0x20) : c;
}

std::u16string Ascii(const char* text) {
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Each UTF-16 unit becomes two bytes, low byte first: u'A' (0x0041) gives 41 00.
void AppendUnits(std::vector<BYTE>& data, const std::u16string& text) {
    for (const char16_t unit : text) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
}

std::optional<uint64_t> ParseNumber(const std::u16string& text, uint64_t limit) {
    // A 0x prefix counts only with at least one character after it, so "0x" alone is read as
    // decimal and fails on the x. Texts longer than 22 units are refused before any digit is read.
    const bool hex = text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X');
    const uint64_t base = hex ? 16 : 10;
    if (text.empty() || text.size() > 2 + 20) {
        return std::nullopt;
    }
    uint64_t number = 0;
    for (size_t i = hex ? 2 : 0; i < text.size(); ++i) {
        const char16_t c = Upper(text[i]);
        uint64_t digit = 0;
        if (c >= u'0' && c <= u'9') {
            digit = static_cast<uint64_t>(c - u'0');
        } else if (hex && c >= u'A' && c <= u'F') {
            digit = static_cast<uint64_t>(c - u'A' + 10);
        } else {
            return std::nullopt;
        }
        // Overflow is checked before multiplying. With limit 0xFF, "0x100" reaches 16 before its
        // last digit, and 16 > (255 - 0) / 16 = 15 rejects it.
        if (number > (limit - digit) / base) {
            return std::nullopt;
        }
        number = number * base + digit;
    }
    return number;
}

std::optional<std::vector<BYTE>> ParseHex(const std::u16string& text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::vector<BYTE> data;
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each pair is read as a 0x number limited to 0xFF, so "0aFF" gives 0A FF. Text of odd
        // length is refused, and empty text gives no bytes.
        const std::optional<uint64_t> byte = ParseNumber(u"0x" + text.substr(i, 2), 0xFF);
        if (!byte) {
            return std::nullopt;
        }
        data.push_back(static_cast<BYTE>(*byte));
    }
    return data;
}

std::u16string Units(const std::vector<BYTE>& data) {
    std::u16string units;
    // Pairs the bytes low first into units; an odd last byte is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        units += static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    }
    return units;
}

uint64_t LittleEndian(const std::vector<BYTE>& data) {
    uint64_t number = 0;
    // Reads the bytes from the last one back, so 78 56 34 12 gives 0x12345678.
    for (size_t i = data.size(); i-- > 0;) {
        number = (number << 8) | data[i];
    }
    return number;
}

} // namespace

std::optional<DWORD> ParseTypeName(const std::u16string& name) {
    std::u16string upper = name;
    for (char16_t& c : upper) {
        c = Upper(c);
    }
    for (const TypeEntry& entry : typeNames) {
        if (upper == entry.name) {
            return entry.type;
        }
    }
    return std::nullopt;
}

std::u16string TypeName(DWORD type) {
    for (const TypeEntry& entry : typeNames) {
        if (entry.type == type) {
            return entry.name;
        }
    }
    char number[16];
    // A type missing from the table shows as its number in lowercase hexadecimal, such as 0x1234.
    std::snprintf(number, sizeof number, "0x%" PRIx32, type);
    return Ascii(number);
}

std::optional<std::vector<BYTE>> ParseData(DWORD type, const std::u16string& text,
                                           const std::u16string& separator) {
    std::vector<BYTE> data;
    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        AppendUnits(data, text + u'\0');
        return data;
    case REG_MULTI_SZ: {
        for (size_t start = 0; start < text.size();) {
            // Splits at each occurrence of the separator. For example, "a\0b" with the separator
            // "\0" gives a NUL b NUL, then the closing NUL; empty text gives only the closing NUL.
            const size_t end = std::min(text.find(separator, start), text.size());
            AppendUnits(data, text.substr(start, end - start) + u'\0');
            start = end == text.size() ? end : end + separator.size();
        }
        AppendUnits(data, std::u16string(1, u'\0'));
        return data;
    }
    case REG_DWORD:
    case REG_QWORD: {
        const size_t bytes = type == REG_DWORD ? 4 : 8;
        // Empty text stores zero. For REG_DWORD the limit is 0xFFFFFFFF, so 4294967296 is refused.
        // The bytes are written low first.
        const std::optional<uint64_t> number =
            text.empty() ? 0 : ParseNumber(text, bytes == 4 ? 0xFFFFFFFFu : UINT64_MAX);
        if (!number) {
            return std::nullopt;
        }
        for (size_t i = 0; i < bytes; ++i) {
            data.push_back(static_cast<BYTE>(*number >> (8 * i)));
        }
        return data;
    }
    default:
        // REG_BINARY, REG_NONE and any type not named above take hexadecimal digit pairs.
        return ParseHex(text);
    }
}

std::u16string DisplayData(DWORD type, const std::vector<BYTE>& data) {
    char number[32];
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        const std::u16string units = Units(data);
        return units.substr(0, units.find(u'\0'));
    }
    if (type == REG_MULTI_SZ) {
        std::u16string units = Units(data);
        // Trailing NULs, including the closing one, are dropped, and each inner NUL is shown as
        // backslash zero, which is the form add splits at by default.
        while (!units.empty() && units.back() == u'\0') {
            units.pop_back();
        }
        std::u16string shown;
        for (const char16_t c : units) {
            shown += c == u'\0' ? std::u16string(u"\\0") : std::u16string(1, c);
        }
        return shown;
    }
    // Numbers are shown as numbers only at their exact width; any other size falls through to
    // hexadecimal pairs.
    if ((type == REG_DWORD && data.size() == 4) || (type == REG_QWORD && data.size() == 8)) {
        std::snprintf(number, sizeof number, "0x%" PRIx64, LittleEndian(data));
        return Ascii(number);
    }
    std::u16string hex;
    for (const BYTE byte : data) {
        std::snprintf(number, sizeof number, "%02X", byte);
        hex += Ascii(number);
    }
    return hex;
}
