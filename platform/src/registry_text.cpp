/*
 * Turns registry sections into the line-based text and back. Writing gives a value a typed form
 * (sz, expand_sz, multi_sz, dword, qword, hex) only when its bytes have the exact shape that the
 * matching reader rebuilds; any other value is written as hex(N) with its raw bytes. Reading
 * splits the text at newlines and checks the header line. ReadLine then sorts each further line
 * into a blank or comment line, a key line or a value line. A LineReader consumes a value line
 * from its front. Reading stops at the first bad line and reports its number and a reason.
 */
#include "registry_text.h"

#include <cinttypes>
#include <cstdio>
#include <set>

#include "native_text.h"
#include "platform/registry.h"

namespace {

// The characters with a short escape in quoted texts, and their escape letters.
struct ShortEscape {
    char16_t unit;
    char16_t letter;
};

// One table serves both directions: writing looks a unit up to find its letter, and reading looks
// a letter up to find its unit.
constexpr ShortEscape ShortEscapes[] = {
    {u'\\', u'\\'}, {u'"', u'"'}, {u'\0', u'0'}, {u'\t', u't'}, {u'\n', u'n'}, {u'\r', u'r'},
};

// The member pointer picks which column is searched, so the same loop maps unit to letter and
// letter to unit; null when the value is in neither.
const ShortEscape* FindEscape(char16_t ShortEscape::*field, char16_t value) {
    for (const ShortEscape& escape : ShortEscapes) {
        if (escape.*field == value) {
            return &escape;
        }
    }
    return nullptr;
}

// ---- Writing ----

bool IsSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDFFF;
}

// A high surrogate at i followed by a low one at i+1; the size test comes before text[i + 1] is
// read.
bool IsPairAt(std::u16string_view text, size_t i) {
    return text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
           text[i + 1] <= 0xDFFF;
}

// Quotes a text: backslash, quote, NUL, tab, CR and LF get short escapes, every other
// control character and every unpaired surrogate (which UTF-8 cannot carry) becomes
// \uXXXX, the rest is written as UTF-8.
std::string Quote(std::u16string_view text) {
    // The escaped text is built in UTF-16 and converted to UTF-8 once at the end; the two extra
    // units are for the quotes.
    std::u16string escaped;
    escaped.reserve(text.size() + 2);
    escaped += u'"';
    for (size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (const ShortEscape* escape = FindEscape(&ShortEscape::unit, c)) {
            escaped += u'\\';
            escaped += escape->letter;
            continue;
        }
        // A valid pair is copied whole and i steps past its low half, so neither half is taken for
        // an unpaired surrogate.
        if (IsPairAt(text, i)) {
            escaped += c;
            escaped += text[++i];
        } else if (c < 0x20 || c == 0x7F || IsSurrogate(c)) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", static_cast<unsigned>(c));
            escaped.append(hex, hex + 6);
        } else {
            escaped += c;
        }
    }
    escaped += u'"';
    return ToNativeText(escaped.data(), escaped.size());
}

// Little-endian byte pairs; an odd trailing byte is dropped by the division.
std::u16string Units(const std::vector<BYTE>& data) {
    std::u16string units(data.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i) {
        units[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    return units;
}

// A string value has its readable form when it is whole UTF-16 units ending in one NUL.
bool HasStringForm(const std::vector<BYTE>& data) {
    return data.size() >= 2 && data.size() % 2 == 0 && data[data.size() - 1] == 0 &&
           data[data.size() - 2] == 0;
}

// A multi-string is a run of NUL-terminated strings closed by one more NUL; the empty
// list is a lone NUL. Anything else (a missing final NUL, odd size) has no list form.
bool SplitMultiString(const std::vector<BYTE>& data, std::vector<std::u16string>& strings) {
    if (!HasStringForm(data)) {
        return false;
    }
    std::u16string units = Units(data);
    // The terminating NUL comes off; what is left must be empty or end with the last string's NUL.
    // Bytes of "a\0b\0\0" leave "a\0b\0", which splits into "a" and "b"; "\0\0" leaves "\0", which
    // gives one empty string.
    units.pop_back();
    if (!units.empty() && units.back() != u'\0') {
        return false;
    }
    strings.clear();
    size_t start = 0;
    while (start < units.size()) {
        const size_t end = units.find(u'\0', start);
        strings.push_back(units.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

// Reads from the last byte down, so data[0] ends up lowest; callers pass 4 or 8 bytes only.
uint64_t LittleEndian(const std::vector<BYTE>& data) {
    uint64_t number = 0;
    for (size_t i = data.size(); i-- > 0;) {
        number = (number << 8) | data[i];
    }
    return number;
}

std::string HexBytes(const std::vector<BYTE>& data) {
    std::string text;
    char pair[4];
    for (size_t i = 0; i < data.size(); ++i) {
        // pair holds ",xx" plus its terminator, e.g. {0x01, 0xab} gives "01,ab"; empty data gives
        // an empty text.
        std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ",%02x", data[i]);
        text += pair;
    }
    return text;
}

// Each typed form is used only when the bytes fit it: a REG_DWORD of 3 bytes, or a REG_SZ with no
// final NUL, falls through to hex(N) so that no byte is lost or invented.
std::string DataText(const RegistryValue& value) {
    const std::vector<BYTE>& data = value.data;
    std::vector<std::u16string> strings;
    // Room enough for the longest form: "qword:0x" plus 16 digits is 24 characters.
    char number[32];
    if ((value.type == REG_SZ || value.type == REG_EXPAND_SZ) && HasStringForm(data)) {
        std::u16string units = Units(data);
        // The closing NUL is implied by the quoted form; the reader appends it again. A NUL inside
        // the text is still written, as \0.
        units.pop_back();
        return (value.type == REG_SZ ? "sz:" : "expand_sz:") + Quote(units);
    }
    if (value.type == REG_MULTI_SZ && SplitMultiString(data, strings)) {
        std::string text = "multi_sz:";
        for (size_t i = 0; i < strings.size(); ++i) {
            text += (i == 0 ? "" : ",") + Quote(strings[i]);
        }
        return text;
    }
    if (value.type == REG_DWORD && data.size() == 4) {
        std::snprintf(number, sizeof number, "dword:0x%08" PRIx64, LittleEndian(data));
        return number;
    }
    if (value.type == REG_QWORD && data.size() == 8) {
        std::snprintf(number, sizeof number, "qword:0x%016" PRIx64, LittleEndian(data));
        return number;
    }
    if (value.type == REG_BINARY) {
        return "hex:" + HexBytes(data);
    }
    // The type goes out in hexadecimal, which is what ParseHexType reads back.
    std::snprintf(number, sizeof number, "hex(%x):", static_cast<unsigned>(value.type));
    return number + HexBytes(data);
}

// ---- Reading ----

class LineReader {
public:
    // rest_ is the unread part of the line, a view, so the line must outlive the reader; the Take
    // methods move its front forward.
    explicit LineReader(std::u16string_view line) : rest_(line) {}

    bool AtEnd() const { return rest_.empty(); }
    void SkipBlanks() {
        while (!rest_.empty() && (rest_.front() == u' ' || rest_.front() == u'\t')) {
            rest_.remove_prefix(1);
        }
    }
    bool Take(char16_t c) {
        if (rest_.empty() || rest_.front() != c) {
            return false;
        }
        rest_.remove_prefix(1);
        return true;
    }
    // Letters, digits, '_' and a parenthesised suffix: the type word before ':'.
    std::u16string_view TakeWord() {
        size_t length = 0;
        // It stops only at ':' or a space, so an empty word or one with any other characters is
        // returned as it is, and ParseData refuses it as an unknown type.
        while (length < rest_.size() && rest_[length] != u':' && rest_[length] != u' ') {
            ++length;
        }
        const std::u16string_view word = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return word;
    }
    // After an item of a comma-separated list: whether another item follows.
    enum class ListStep { End, Next, Bad };
    // A trailing comma, as in "01," or "\"a\",", is Bad, as is anything other than a comma after
    // an item.
    ListStep TakeSeparator() {
        SkipBlanks();
        if (AtEnd()) {
            return ListStep::End;
        }
        if (!Take(u',')) {
            return ListStep::Bad;
        }
        SkipBlanks();
        return AtEnd() ? ListStep::Bad : ListStep::Next;
    }
    bool TakeQuoted(std::u16string& text, std::string& reason);
    bool TakeNumber(uint64_t limit, uint64_t& number, std::string& reason);
    bool TakeHexBytes(std::vector<BYTE>& data, std::string& reason);

private:
    bool TakeHexDigits(size_t maxDigits, uint64_t& number);

    std::u16string_view rest_;
};

int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') {
        return c - u'0';
    }
    if (c >= u'a' && c <= u'f') {
        return c - u'a' + 10;
    }
    if (c >= u'A' && c <= u'F') {
        return c - u'A' + 10;
    }
    return -1;
}

bool LineReader::TakeHexDigits(size_t maxDigits, uint64_t& number) {
    size_t count = 0;
    number = 0;
    // More than maxDigits digits in a row fails and leaves rest_ as it was, so "0x" followed by 17
    // digits is refused before the 64-bit number could overflow.
    while (count < rest_.size() && HexDigit(rest_[count]) >= 0) {
        number = (number << 4) | static_cast<uint64_t>(HexDigit(rest_[count]));
        if (++count > maxDigits) {
            return false;
        }
    }
    rest_.remove_prefix(count);
    return count > 0;
}

bool LineReader::TakeQuoted(std::u16string& text, std::string& reason) {
    // On failure rest_ may be partly consumed; callers give up on the whole line.
    text.clear();
    if (!Take(u'"')) {
        reason = "a quoted text is expected";
        return false;
    }
    while (!rest_.empty()) {
        const char16_t c = rest_.front();
        rest_.remove_prefix(1);
        if (c == u'"') {
            return true;
        }
        if (c != u'\\') {
            text += c;
            continue;
        }
        // A backslash at the very end reads as escape '\0', which is no escape letter, so it is
        // reported as an unknown escape.
        const char16_t escape = rest_.empty() ? u'\0' : rest_.front();
        rest_.remove_prefix(rest_.empty() ? 0 : 1);
        if (const ShortEscape* found = FindEscape(&ShortEscape::letter, escape)) {
            text += found->unit;
            continue;
        }
        if (escape != u'u') {
            reason = "unknown escape in a quoted text";
            return false;
        }
        // Exactly four digits: the text after the escape may well go on with hex letters.
        char16_t unit = 0;
        for (size_t i = 0; i < 4; ++i) {
            const int digit = i < rest_.size() ? HexDigit(rest_[i]) : -1;
            if (digit < 0) {
                reason = "\\u needs four hexadecimal digits";
                return false;
            }
            unit = static_cast<char16_t>((unit << 4) | digit);
        }
        rest_.remove_prefix(4);
        text += unit;
    }
    reason = "a quoted text has no closing quote";
    return false;
}

bool LineReader::TakeNumber(uint64_t limit, uint64_t& number, std::string& reason) {
    // Set before any test, so every false return below carries this reason.
    reason = "a number is expected (decimal, or hexadecimal after 0x) that fits the type";
    if (rest_.size() >= 2 && rest_[0] == u'0' && (rest_[1] == u'x' || rest_[1] == u'X')) {
        rest_.remove_prefix(2);
        // Up to 16 digits, then checked against the limit: "0xFFFFFFFF" fits a dword, and
        // "0x100000000" does not.
        return TakeHexDigits(16, number) && number <= limit;
    }
    size_t count = 0;
    number = 0;
    while (count < rest_.size() && rest_[count] >= u'0' && rest_[count] <= u'9') {
        const uint64_t digit = static_cast<uint64_t>(rest_[count] - u'0');
        // This keeps number * 10 + digit within the limit. For a dword, 429496729 followed by 5
        // gives (4294967295 - 5) / 10 = 429496729, not greater, so the result is 4294967295.
        // Followed by 6 it gives 429496728, which is smaller, so the number is refused.
        if (number > (limit - digit) / 10) {
            return false;
        }
        number = number * 10 + digit;
        ++count;
    }
    rest_.remove_prefix(count);
    // No digits at all, as in "dword:" alone, fails.
    return count > 0;
}

bool LineReader::TakeHexBytes(std::vector<BYTE>& data, std::string& reason) {
    data.clear();
    SkipBlanks();
    while (!AtEnd()) {
        uint64_t byte = 0;
        // The first two tests reject a lone digit such as "1,", and TakeHexDigits(2) rejects a
        // third digit such as "123"; so each byte is exactly two digits. An empty list gives empty
        // data, matching what HexBytes writes for none.
        if (rest_.size() < 2 || HexDigit(rest_[0]) < 0 || HexDigit(rest_[1]) < 0 ||
            !TakeHexDigits(2, byte)) {
            reason = "bytes are expected as two hexadecimal digits each, separated by commas";
            return false;
        }
        data.push_back(static_cast<BYTE>(byte));
        if (TakeSeparator() == ListStep::Bad) {
            reason = "bytes are expected as two hexadecimal digits each, separated by commas";
            return false;
        }
    }
    return true;
}

// Low byte first, the layout that Units reads back.
void AppendUnits(std::vector<BYTE>& data, std::u16string_view units) {
    for (const char16_t unit : units) {
        data.push_back(static_cast<BYTE>(unit & 0xFF));
        data.push_back(static_cast<BYTE>(unit >> 8));
    }
}

// The lowest `bytes` bytes of the number, low first; the caller has already bounded the number to
// that width.
void AppendNumber(std::vector<BYTE>& data, uint64_t number, size_t bytes) {
    for (size_t i = 0; i < bytes; ++i) {
        data.push_back(static_cast<BYTE>(number >> (8 * i)));
    }
}

// Appends each text followed by a NUL, then one more NUL. No items gives a lone NUL and `""` gives
// two, which is what SplitMultiString splits back into zero strings and one empty string.
bool ParseStrings(LineReader& reader, std::vector<BYTE>& data, std::string& reason) {
    std::u16string text;
    reader.SkipBlanks();
    while (!reader.AtEnd()) {
        if (!reader.TakeQuoted(text, reason)) {
            return false;
        }
        AppendUnits(data, text);
        AppendUnits(data, std::u16string_view(u"\0", 1));
        if (reader.TakeSeparator() == LineReader::ListStep::Bad) {
            reason = "quoted texts are expected, separated by commas";
            return false;
        }
    }
    AppendUnits(data, std::u16string_view(u"\0", 1));
    return true;
}

// "hex(N)" with N the type in hexadecimal, as the writer puts it.
bool ParseHexType(std::u16string_view word, DWORD& type) {
    // The bounds allow one to eight digits, so the type always fits a DWORD; "hex()" and nine
    // digits are refused.
    constexpr std::u16string_view prefix = u"hex(";
    if (word.size() <= prefix.size() + 1 || word.size() > prefix.size() + 9 ||
        word.substr(0, prefix.size()) != prefix || word.back() != u')') {
        return false;
    }
    type = 0;
    for (const char16_t c : word.substr(prefix.size(), word.size() - prefix.size() - 1)) {
        if (HexDigit(c) < 0) {
            return false;
        }
        type = (type << 4) | static_cast<DWORD>(HexDigit(c));
    }
    return true;
}

// The type word fixes the byte layout; any text left after the data is checked by ParseValueLine,
// not here.
bool ParseData(LineReader& reader, RegistryValue& value, std::string& reason) {
    const std::u16string word(reader.TakeWord());
    if (!reader.Take(u':')) {
        reason = "a type and ':' are expected after '='";
        return false;
    }
    uint64_t number = 0;
    if (word == u"sz" || word == u"expand_sz") {
        value.type = word == u"sz" ? REG_SZ : REG_EXPAND_SZ;
        std::u16string text;
        reader.SkipBlanks();
        if (!reader.TakeQuoted(text, reason)) {
            return false;
        }
        AppendUnits(value.data, text);
        AppendUnits(value.data, std::u16string_view(u"\0", 1));
        return true;
    }
    if (word == u"multi_sz") {
        value.type = REG_MULTI_SZ;
        return ParseStrings(reader, value.data, reason);
    }
    if (word == u"dword" || word == u"qword") {
        const size_t bytes = word == u"dword" ? 4 : 8;
        value.type = word == u"dword" ? REG_DWORD : REG_QWORD;
        reader.SkipBlanks();
        // The limit follows the width, so a dword above 0xFFFFFFFF is refused rather than cut to
        // four bytes.
        if (!reader.TakeNumber(bytes == 4 ? 0xFFFFFFFFu : UINT64_MAX, number, reason)) {
            return false;
        }
        AppendNumber(value.data, number, bytes);
        return true;
    }
    if (word == u"hex") {
        value.type = REG_BINARY;
        return reader.TakeHexBytes(value.data, reason);
    }
    // The bytes are kept as they are under type N, the reverse of DataText's fallback.
    if (ParseHexType(word, value.type)) {
        return reader.TakeHexBytes(value.data, reason);
    }
    reason = "unknown value type '" + ToNativeText(word.data(), word.size()) + "'";
    return false;
}

bool ParseValueLine(std::u16string_view line, RegistryValue& value, std::string& reason) {
    LineReader reader(line);
    // Cleared first, because the Append helpers add to value.data instead of replacing it.
    value = RegistryValue{};
    // '@' and a quoted `""` both give the empty name, so the duplicate check in ReadLine treats
    // them as the same value.
    if (!reader.Take(u'@') && !reader.TakeQuoted(value.name, reason)) {
        // A line that opens with a quote keeps TakeQuoted's more precise reason, such as a missing
        // closing quote. front() is never called on an empty line, because ReadLine returns before
        // that.
        if (line.front() != u'"') {
            reason = "a value line starts with a quoted name or @";
        }
        return false;
    }
    reader.SkipBlanks();
    if (!reader.Take(u'=')) {
        reason = "'=' is expected after the value name";
        return false;
    }
    reader.SkipBlanks();
    if (!ParseData(reader, value, reason)) {
        return false;
    }
    reader.SkipBlanks();
    if (!reader.AtEnd()) {
        reason = "unexpected text after the value";
        return false;
    }
    return true;
}

// Trailing CR goes too, so CRLF files read like LF files; leading blanks are dropped, so "#" and
// "[" are recognised after indentation.
std::string_view TrimmedLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
        line.remove_suffix(1);
    }
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        line.remove_prefix(1);
    }
    return line;
}

bool HasUnpairedSurrogate(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsPairAt(text, i)) {
            ++i;
        } else if (IsSurrogate(text[i])) {
            return true;
        }
    }
    return false;
}

// `names` holds the folded names of the values read so far in the latest key: a set, so
// that a key with thousands of values is not read in quadratic time on every call.
bool ReadLine(std::string_view bytes, std::vector<RegistrySection>& sections,
              std::set<std::u16string>& names, size_t lineNumber, std::string& reason) {
    const std::u16string line = FromNativeText(bytes.data(), bytes.size());
    // Valid UTF-8 never decodes to an unpaired surrogate; the codec gives one for each
    // byte that is not part of a valid sequence.
    if (HasUnpairedSurrogate(line)) {
        reason = "the line is not valid UTF-8";
        return false;
    }
    if (line.empty() || line.front() == u'#') {
        return true;
    }
    if (line.front() == u'[') {
        // "[]" passes, with an empty path; a lone "[" fails at the first test.
        if (line.back() != u']' || line.size() < 2) {
            reason = "a key line must end with ']'";
            return false;
        }
        // The section keeps its line number for messages reported after reading.
        sections.push_back(RegistrySection{line.substr(1, line.size() - 2), lineNumber, {}});
        // Value names are unique only within one key, so the set starts over at each key line.
        names.clear();
        return true;
    }
    if (sections.empty()) {
        reason = "a value line must follow a key line";
        return false;
    }
    RegistryValue value;
    if (!ParseValueLine(line, value, reason)) {
        return false;
    }
    // Names are compared folded, so two spellings that fold alike count as a duplicate.
    if (!names.insert(FoldRegistryName(value.name)).second) {
        reason = "the value is listed twice in this key";
        return false;
    }
    sections.back().values.push_back(std::move(value));
    return true;
}

} // namespace

std::string WriteRegistryText(std::string_view header,
                              const std::vector<RegistrySection>& sections) {
    // The header line, then a blank line before each key line.
    std::string text(header);
    text += "\n";
    for (const RegistrySection& section : sections) {
        text += "\n[" + ToNativeText(section.path.data(), section.path.size()) + "]\n";
        for (const RegistryValue& value : section.values) {
            // The empty name is written as '@'.
            text += value.name.empty() ? std::string("@") : Quote(value.name);
            text += "=" + DataText(value) + "\n";
        }
    }
    return text;
}

bool ReadRegistryText(std::string_view text, std::string_view header,
                      std::vector<RegistrySection>& sections, RegistryTextError& error) {
    // On failure, whatever was read up to the bad line is left in sections.
    sections.clear();
    constexpr std::string_view ByteOrderMark = "\xEF\xBB\xBF";
    // A UTF-8 byte order mark before the header is skipped.
    if (text.substr(0, ByteOrderMark.size()) == ByteOrderMark) {
        text.remove_prefix(ByteOrderMark.size());
    }
    size_t lineNumber = 0;
    std::set<std::u16string> names;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = TrimmedLine(text.substr(0, end));
        // A last line with no newline is read as well.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++lineNumber;
        // The header is compared after trimming, so a CRLF or a trailing blank on it is accepted.
        if (lineNumber == 1) {
            if (line != header) {
                error = {1, "the first line must be '" + std::string(header) + "'"};
                return false;
            }
            continue;
        }
        if (!ReadLine(line, sections, names, lineNumber, error.reason)) {
            error.line = lineNumber;
            return false;
        }
    }
    // No line at all: the text was empty, or only a byte order mark.
    if (lineNumber == 0) {
        error = {1, "the file is empty; its first line must be '" + std::string(header) + "'"};
        return false;
    }
    return true;
}
