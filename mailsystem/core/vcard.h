// A reader of vCard files (versions 3.0 and 4.0, as the usual contact tools write them).
// It keeps only what the address book resolves by: the formatted name, the structured
// name, the nicknames and the e-mail addresses.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailsystem {

// Larger files are not read at all: a contacts file of that size is not one a person
// keeps, and the limit bounds what one damaged or hostile file can cost.
inline constexpr size_t maxVCardFileSize = 1024 * 1024;

// The N property's components, unescaped.
struct StructuredName {
    std::string family;
    std::string given;
    std::string additional;
    std::string prefixes;
    std::string suffixes;

    bool operator==(const StructuredName&) const = default;
};

struct ContactEmail {
    std::string text;                   // the value as the card gives it, unescaped
    std::optional<std::string> address; // the address to send to, when text is valid

    bool operator==(const ContactEmail&) const = default;
};

struct Contact {
    std::string formattedName; // FN
    StructuredName name;       // N
    std::vector<std::string> nicknames;
    std::vector<ContactEmail> emails; // preferred first, then in the card's order

    // The first valid address: the one mail to this contact goes to.
    std::optional<std::string> PreferredAddress() const;

    bool operator==(const Contact&) const = default;
};

// Every complete card (BEGIN:VCARD ... END:VCARD) of text, in order.
//  - Lines are unfolded (a line break, CRLF or LF, followed by a space or tab continues the
//    line); property and parameter names are matched in any case, and a group prefix
//    ("item1.EMAIL") is ignored.
//  - Values are unescaped (\, \; \n \\); N is split at unescaped ';', NICKNAME at
//    unescaped ','. Names are single-line: control characters in them become spaces.
//  - E-mail preference: a PREF parameter (1 most preferred) or TYPE=pref (as PREF=1).
//  - Damage costs only the damaged part: a line without ':' is skipped, a card that is not
//    closed before the next BEGIN or the end of the text is dropped, bytes that are not
//    UTF-8 become U+FFFD. Nothing is thrown for any input.
//  - Text longer than maxVCardFileSize gives no contact.
std::vector<Contact> ReadVCards(std::string_view text);

} // namespace mailsystem
