// What the program hands over as a recipient: e-mail addresses and the display text of a
// recipient entry. Both are checked here, where they enter the mail system, because the
// addresses later go on a sendmail command line and into SMTP commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/mailbox.h"

namespace mailsystem {

// The mailbox of address (UTF-8), with an empty name, or nullopt when it is not a valid
// address. An optional "SMTP:" prefix (any case) is removed first. What remains is valid
// when it:
//  - is valid UTF-8 and holds no control character (C0, DEL, C1), no space or tab, no
//    angle or square bracket, and does not start with '-' (it would read as an option);
//  - has an '@' with text on both sides;
//  - is exactly one mailbox to the MIME library's strict address parser, whose address,
//    as written or with its domain in IDNA form, is the text itself. Comments, display
//    names, routes and lists are therefore refused rather than silently dropped.
// Non-ASCII local parts and internationalised domains (in either form) are accepted:
// whether they can be sent is the transport's concern, not the address book's.
std::optional<Mailbox> ParseAddress(std::string_view address);

// The forms of a recipient entry's display text.
enum class DisplayForm {
    NameAndAddress, // "Name[address]"
    AddressOnly,    // "[address]"
    Name,           // plain text without brackets: a name to look up
    Malformed,      // brackets that are unbalanced or not at the end: never resolved
};

// A display text split into its parts; blanks around each part are removed. The address
// is whatever the brackets hold: it is not checked here.
struct DisplayText {
    DisplayForm form = DisplayForm::Malformed;
    std::string name;
    std::string address;

    bool operator==(const DisplayText&) const = default;
};

// Splits text by the program's own convention (not RFC syntax): when it holds a bracket,
// it must end in ']', the address is what lies between the last '[' and that ']' (so it
// holds no bracket), and the name is everything before that '['. Text without brackets
// is a name. Anything else is Malformed.
DisplayText ParseDisplayText(std::string_view text);

// text with every control character and every byte that is not UTF-8 written as an escape
// (\r, \n, \t, \0, \xNN, \u0085), so that a message can quote what the user gave.
std::string EscapeControlCharacters(std::string_view text);

} // namespace mailsystem
