// The argument-entry builder, option-name matching and the splitting of a value into name
// and address, over any UTF-16 text. The first input byte gives the short name's length
// (low four bits); the rest, UTF-16 low byte first, is cut at U+FFFF into an argument and
// a long option name. Properties checked:
//  - an argument entry keeps the argument as its text and rebuilds it: prefix, name, and
//    ':' and value when the name was cut at a colon; the name never holds a colon after
//    its first character; a non-option has no name and the whole text as its value;
//  - for a long name with a short name that is its prefix (in either ASCII case), every
//    prefix of the long name at least as long as the short name is its name, a shorter or
//    a longer text is not, and the answer never depends on ASCII case; without a short
//    name only the whole long name is;
//  - a value that ends in '>' and has a '<' splits into a name and an address without
//    white space around them that rebuild the value: white space, the name, white space,
//    '<', white space, the address (which holds no '<'), white space, '>'. Any other
//    value is all address, as it stands.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ConsoleApplication.h"
#include "Postlane.h"
#include "charclasses.h"
#include "fuzz_support.h"

namespace {

using fuzz::Require;
using fuzz::Str;
using fuzz::Text;

bool IsOptionPrefix(char16_t character) {
    return character == u'-' || character == u'/';
}

void CheckArgumentEntry(const std::u16string& argument) {
    const Console::CCommandLineArgument entry(Text(argument));
    const std::u16string name = Str(entry.name);
    const std::u16string value = Str(entry.value);
    Require(Str(entry.text) == argument);
    if (argument.size() < 2 || !IsOptionPrefix(argument[0])) {
        Require(name.empty() && value == argument);
        return;
    }
    Require(!name.empty());
    Require(name.find(u':', 1) == std::u16string::npos);
    const bool cutAtColon = argument.size() > 1 + name.size();
    Require(cutAtColon || value.empty());
    const std::u16string rebuilt =
        argument.substr(0, 1) + name + (cutAtColon ? u":" + value : std::u16string());
    Require(rebuilt == argument);
}

// The text with its ASCII letters in the other case; every case-insensitive comparison
// agrees on those, whatever it does with the rest.
std::u16string FlipAsciiCase(std::u16string text) {
    for (char16_t& character : text) {
        if (character >= u'a' && character <= u'z') {
            character = static_cast<char16_t>(character - u'a' + u'A');
        } else if (character >= u'A' && character <= u'Z') {
            character = static_cast<char16_t>(character - u'A' + u'a');
        }
    }
    return text;
}

bool Matches(const std::u16string& name, const std::u16string& longName,
             const std::u16string& shortName) {
    return Console::IsOptionName(Text(name), Text(longName), Text(shortName));
}

// The lengths of candidate names worth trying: none, both ends of the range the short
// name opens, one inside it, and one past the long name. (Every length would make each
// input cost the square of the name's length.)
std::vector<size_t> CandidateLengths(size_t shortLength, size_t longLength) {
    std::vector<size_t> lengths{0, shortLength, (shortLength + longLength) / 2, longLength,
                                longLength + 1};
    if (shortLength > 0) {
        lengths.push_back(shortLength - 1);
    }
    return lengths;
}

void CheckOptionName(const std::u16string& name, const std::u16string& longName,
                     size_t shortLength) {
    const std::u16string shortName = FlipAsciiCase(longName.substr(0, shortLength));
    for (const size_t length : CandidateLengths(shortLength, longName.size())) {
        const std::u16string candidate =
            length <= longName.size() ? longName.substr(0, length) : longName + u'x';
        const bool expected = shortName.empty()
                                  ? length == longName.size()
                                  : length >= shortLength && length <= longName.size();
        Require(Matches(candidate, longName, shortName) == expected);
        Require(Matches(FlipAsciiCase(candidate), longName, shortName) == expected);
    }
    Require(Matches(name, longName, shortName) ==
            Matches(FlipAsciiCase(name), longName, shortName));
    if (name.size() < shortLength || name.size() > longName.size()) {
        Require(!Matches(name, longName, shortName));
    }
}

// Moves at past white space, then past expected when text continues with it there.
bool Consume(const std::u16string& text, size_t& at, const std::u16string& expected) {
    while (at < text.size() && TObj::IsWhiteSpace(text[at])) {
        ++at;
    }
    if (text.compare(at, expected.size(), expected) != 0) {
        return false;
    }
    at += expected.size();
    return true;
}

bool IsTrimmed(const std::u16string& text) {
    return text.empty() || (!TObj::IsWhiteSpace(text.front()) && !TObj::IsWhiteSpace(text.back()));
}

void CheckNameAndAddress(const std::u16string& value) {
    const Mapi::CMailEntry entry = SplitNameAndAddress(Text(value));
    const std::u16string name = Str(entry.name);
    const std::u16string address = Str(entry.value);
    if (!value.ends_with(u'>') || value.find(u'<') == std::u16string::npos) {
        Require(name.empty() && address == value);
        return;
    }
    Require(IsTrimmed(name) && IsTrimmed(address));
    Require(address.find(u'<') == std::u16string::npos);
    size_t at = 0;
    Require(Consume(value, at, name) && Consume(value, at, u"<") && Consume(value, at, address) &&
            Consume(value, at, u">") && at == value.size());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::AllowLibraryExceptions();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    std::u16string text = fuzz::Units(data + 1, size - 1);
    const size_t cut = text.find(u'\uFFFF');
    CheckArgumentEntry(text);
    if (!text.empty()) {
        CheckNameAndAddress(text);
    }
    if (cut == std::u16string::npos) {
        return 0;
    }
    // Arguments come from the splitter, which never gives a NUL character.
    for (char16_t& character : text) {
        character = character == 0 ? u'0' : character;
    }
    const std::u16string longName = text.substr(cut + 1);
    const size_t shortLength = data[0] & 15;
    if (longName.empty() || shortLength > longName.size()) {
        return 0;
    }
    CheckOptionName(text.substr(0, cut), longName, shortLength);
    return 0;
}
