/*
 * Turns the arguments of fake MAPI calls into readable text and appends finished lines to a log
 * file. Strings are quoted with escapes for backslash, quote and control characters. UTF-16 input
 * becomes UTF-8 with surrogate pairs joined, byte strings keep valid UTF-8 sequences and escape
 * stray bytes, and a null pointer prints as an unquoted null. Numbers, byte blocks, property
 * values, tag arrays and address lists build on these helpers, and AppendToLog writes a line only
 * when an environment variable names the log file.
 */
#include "call_log.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace fakemapi {
namespace {

void AppendEscapedByte(std::string& out, unsigned char byte) {
    char buffer[8];
    // Writes the byte as "\x" and two upper-case hex digits; eight chars hold those four and the
    // terminator.
    std::snprintf(buffer, sizeof buffer, "\\x%02X", byte);
    out += buffer;
}

// Escapes the characters that would make the line ambiguous; true when handled.
bool AppendAsciiEscape(std::string& out, char32_t c) {
    switch (c) {
    case '\\':
        out += "\\\\";
        return true;
    case '"':
        out += "\\\"";
        return true;
    case '\n':
        out += "\\n";
        return true;
    case '\r':
        out += "\\r";
        return true;
    case '\t':
        out += "\\t";
        return true;
    default:
        // Other controls below 0x20, and DEL, become \xHH; for example 0x1B gives "\x1B".
        // Everything else, including non-ASCII, is left to the caller.
        if (c < 0x20 || c == 0x7F) {
            AppendEscapedByte(out, static_cast<unsigned char>(c));
            return true;
        }
        return false;
    }
}

void AppendUtf8(std::string& out, char32_t c) {
    // Picks one to four bytes by the code point's range; for example 0x20AC (€) gives E2 82 AC,
    // and 0x1F600 gives F0 9F 98 80.
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at the start of `text`, 0 when it is not one.
size_t Utf8SequenceLength(std::string_view text) {
    // Reads text[0], so the caller must pass at least one byte. The leads C0, C1 and F5 and above
    // are refused at once, since they can only start overlong or out-of-range forms.
    const auto lead = static_cast<unsigned char>(text[0]);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text is invalid.
    if (text.size() < length) {
        return 0;
    }
    // 0x7F >> length keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    char32_t c = lead & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) {
            return 0;
        }
        c = (c << 6) | (next & 0x3F);
    }
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    // Overlong forms fail the minimum check; for example E0 80 80 decodes to 0, which is below
    // 0x800. Values above 0x10FFFF and surrogates fail too.
    return c < minimum || c > 0x10FFFF || surrogate ? 0 : length;
}

} // namespace

std::string Quote(std::u16string_view text) {
    std::string out = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        const bool high = c >= 0xD800 && c <= 0xDBFF;
        // Pairs are joined first; for example D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
        // 0x1F600.
        if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            char buffer[8];
            std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(c));
            out += buffer;
            continue;
        }
        if (!AppendAsciiEscape(out, c)) {
            AppendUtf8(out, c);
        }
    }
    return out + "\"";
}

std::string Quote(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // ASCII bytes go through the same escapes as UTF-16 text. The bytes of a valid UTF-8
        // sequence are copied whole, and any other byte is escaped alone, so the result is always
        // valid UTF-8.
        if (byte < 0x80) {
            if (!AppendAsciiEscape(out, byte)) {
                out += static_cast<char>(byte);
            }
            ++i;
        } else if (size_t length = Utf8SequenceLength(text.substr(i)); length != 0) {
            out += text.substr(i, length);
            i += length;
        } else {
            AppendEscapedByte(out, byte);
            ++i;
        }
    }
    return out + "\"";
}

std::string Quote(const char16_t* text) {
    // A null pointer prints as null without quotes, which keeps it apart from an empty string,
    // printed as "".
    return text == nullptr ? "null" : Quote(std::u16string_view(text));
}

std::string Quote(const char* text) {
    return text == nullptr ? "null" : Quote(std::string_view(text));
}

std::string Hex32(ULONG value) {
    char buffer[16];
    // Eight upper-case digits with a 0x prefix; for example 0x1F gives 0x0000001F.
    std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(value));
    return buffer;
}

std::string HexBytes(const BYTE* bytes, size_t count) {
    // A null pointer with a zero count gives an empty string, not "null".
    if (bytes == nullptr && count > 0) {
        return "null";
    }
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (size_t i = 0; i < count; ++i) {
        // High nibble first, two upper-case digits per byte with no separator, so {0x0A, 0xFF}
        // gives "0AFF".
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 0xF];
    }
    return out;
}

std::string Number(unsigned long long value) {
    return std::to_string(value);
}

std::string FormatValue(const SPropValue& value) {
    std::string out = Hex32(value.ulPropTag) + "=";
    const PropValueUnion& v = value.Value;
    // Chooses by the type held in the tag's low 16 bits; for example a three-byte binary prints as
    // "bin[3]:0A0B0C" after the tag, and types without a case print "?".
    switch (PROP_TYPE(value.ulPropTag)) {
    case PT_LONG:
        return out + Number(v.ul);
    case PT_BOOLEAN:
        return out + (v.b != 0 ? "true" : "false");
    case PT_UNICODE:
        return out + Quote(v.lpszW);
    case PT_STRING8:
        return out + Quote(v.lpszA);
    case PT_BINARY:
        return out + "bin[" + Number(v.bin.cb) + "]:" + HexBytes(v.bin.lpb, v.bin.cb);
    case PT_ERROR:
        return out + "error:" + Hex32(static_cast<ULONG>(v.err));
    default:
        return out + "?";
    }
}

std::string FormatValues(ULONG count, const SPropValue* values) {
    // A null array prints null whatever the count; a zero count prints {}.
    if (values == nullptr) {
        return "null";
    }
    std::string out = "{";
    for (ULONG i = 0; i < count; ++i) {
        out += (i == 0 ? "" : " ") + FormatValue(values[i]);
    }
    return out + "}";
}

std::string FormatTags(const SPropTagArray* tags) {
    if (tags == nullptr) {
        return "null";
    }
    std::string out = "[";
    for (ULONG i = 0; i < tags->cValues; ++i) {
        // Indexing from the first element reads all cValues tags, which are joined by commas
        // without spaces.
        out += (i == 0 ? "" : ",") + Hex32((&tags->aulPropTag[0])[i]);
    }
    return out + "]";
}

std::string FormatAdrList(const ADRLIST* list) {
    if (list == nullptr) {
        return "null";
    }
    const ADRENTRY* entries = &list->aEntries[0];
    std::string out = "[";
    for (ULONG i = 0; i < list->cEntries; ++i) {
        const ADRENTRY& entry = entries[i];
        std::string values = FormatValues(entry.cValues, entry.rgPropVals);
        // The braces from FormatValues are cut off so the values sit inside the entry's own
        // braces; an entry with no values prints as {reserved=0}, with no trailing space.
        values = entry.rgPropVals == nullptr ? "values=null" : values.substr(1, values.size() - 2);
        out += (i == 0 ? "{" : " {") + std::string("reserved=") + Number(entry.ulReserved1) +
               (values.empty() ? "" : " ") + values + "}";
    }
    return out + "]";
}

void AppendToLog(std::string_view line) {
    const char* path = std::getenv("POSTLANE_FAKEMAPI_LOG");
    // An unset or empty variable turns logging off.
    if (path == nullptr || *path == '\0') {
        return;
    }
    // The file is opened for appending on each call, so lines from separate calls follow one
    // another; if it cannot be opened, the stream stays failed and the write does nothing.
    std::ofstream log(path, std::ios::app | std::ios::binary);
    log << line << '\n';
}

} // namespace fakemapi
