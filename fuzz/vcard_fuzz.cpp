// The vCard reader over any bytes, as a contacts folder may hold them. Properties checked:
//  - every e-mail value a contact reports as valid has an address that the address parser
//    accepts unchanged, and it is what the parser makes of the value; every value it does
//    not report as valid is one the parser refuses;
//  - the preferred address is the first valid one;
//  - names and nicknames are single-line UTF-8 text (no control character, no stray
//    byte), without blanks around them, and no nickname is empty.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/gmime_runtime.h"
#include "core/vcard.h"

namespace {

using mailsystem::Contact;
using mailsystem::ContactEmail;
using mailsystem::ParseAddress;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

void CheckEmail(const ContactEmail& email) {
    const std::optional<mailsystem::Mailbox> parsed = ParseAddress(email.text);
    Require(parsed.has_value() == email.address.has_value());
    if (email.address) {
        Require(parsed->address == *email.address);
        const std::optional<mailsystem::Mailbox> again = ParseAddress(*email.address);
        Require(again && again->address == *email.address);
    }
}

void CheckName(std::string_view name) {
    Require(mailsystem::EscapeControlCharacters(name) == name);
    Require(name.empty() || (name.front() != ' ' && name.back() != ' '));
}

void CheckContact(const Contact& contact) {
    std::optional<std::string> firstValid;
    for (const ContactEmail& email : contact.emails) {
        CheckEmail(email);
        if (!firstValid) {
            firstValid = email.address;
        }
    }
    Require(contact.PreferredAddress() == firstValid);
    for (const std::string_view name :
         {contact.formattedName, contact.name.family, contact.name.given, contact.name.additional,
          contact.name.prefixes, contact.name.suffixes}) {
        CheckName(name);
    }
    for (const std::string& nickname : contact.nicknames) {
        Require(!nickname.empty());
        CheckName(nickname);
    }
}

} // namespace

// GMime's process-wide state is set up before the first input, so that it never counts
// as memory an input leaked.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    mailsystem::EnsureGMime();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const Contact& contact : mailsystem::ReadVCards(text)) {
        CheckContact(contact);
    }
    return 0;
}
