// Any UTF-16 text: ParseInteger accepts exactly one signed decimal within 32 bits with
// white space around it, and what it accepts prints back as the same number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "charclasses.h"
#include "unicodestring.h"

namespace {

// The number's canonical text ("-0" and "+5" become "0" and "5", leading zeros go), or
// an empty text when the trimmed input is no sign-and-digits run within 32 bits.
std::u16string Canonical(const std::u16string& text) {
    size_t first = 0;
    size_t last = text.size();
    while (first < last && TObj::IsWhiteSpace(text[first])) {
        ++first;
    }
    while (last > first && TObj::IsWhiteSpace(text[last - 1])) {
        --last;
    }
    bool negative = false;
    if (first < last && (text[first] == u'-' || text[first] == u'+')) {
        negative = text[first++] == u'-';
    }
    if (first == last) {
        return {};
    }
    for (size_t i = first; i < last; ++i) {
        if (text[i] < u'0' || text[i] > u'9') {
            return {};
        }
    }
    while (last - first > 1 && text[first] == u'0') {
        ++first;
    }
    const std::u16string digits = text.substr(first, last - first);
    const std::u16string limit = negative ? u"2147483648" : u"2147483647";
    if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit)) {
        return {};
    }
    return (negative && digits != u"0" ? u"-" : u"") + digits;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::u16string text(size / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    }
    int32_t value = 0;
    const bool accepted =
        TObj::CUnicodeString::ParseInteger(text.data(), static_cast<int32_t>(text.size()), value);
    const std::u16string expected = Canonical(text);
    if (accepted != !expected.empty()) {
        std::abort();
    }
    if (accepted) {
        const TObj::CUnicodeString printed = TObj::CUnicodeString::FromInteger(value);
        if (std::u16string(printed.GetString()) != expected) {
            std::abort();
        }
    }
    return 0;
}
