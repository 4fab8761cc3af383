// Recipient display texts and addresses over any bytes: the input is split into its parts,
// checked as an address, and resolved against an empty address book, so that every text
// either becomes a one-off entry or fails with a message. Properties checked:
//  - the parts rebuild the text: a name is the whole text without blanks around it and
//    holds no bracket; a name and an address are the text without the brackets and the
//    blanks around both, and the address holds no bracket; only a text with a bracket is
//    malformed;
//  - an address the parser accepts (the input's or a one-off entry's) holds no control
//    character, blank or bracket, does not start with '-', has an '@' with text on both
//    sides, and is accepted again unchanged;
//  - a one-off entry's address is the text in brackets, without its "SMTP:" prefix;
//  - an error's text never holds a raw control character or a stray byte.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/address.h"
#include "core/address_book.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"

namespace {

using mailsystem::DisplayForm;
using mailsystem::DisplayText;

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

bool IsBlank(char character) {
    return character == ' ' || character == '\t';
}

bool HasBracket(std::string_view text) {
    return text.find_first_of("[]") != std::string_view::npos;
}

// Moves text past its leading blanks and then past expected, when it starts with it there.
bool Consume(std::string_view& text, std::string_view expected) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    if (!text.starts_with(expected)) {
        return false;
    }
    text.remove_prefix(expected.size());
    return true;
}

bool IsTrimmed(std::string_view text) {
    return text.empty() || (!IsBlank(text.front()) && !IsBlank(text.back()));
}

void CheckDisplayText(std::string_view text, const DisplayText& parts) {
    if (parts.form == DisplayForm::Malformed) {
        Require(HasBracket(text) && parts.name.empty() && parts.address.empty());
        return;
    }
    Require(IsTrimmed(parts.name) && IsTrimmed(parts.address));
    Require(parts.form != DisplayForm::AddressOnly || parts.name.empty());
    Require(parts.form != DisplayForm::NameAndAddress || !parts.name.empty());
    std::string_view rest = text;
    if (parts.form == DisplayForm::Name) {
        Require(!HasBracket(text) && parts.address.empty());
        Require(Consume(rest, parts.name) && Consume(rest, ""));
    } else {
        Require(!HasBracket(parts.address));
        Require(Consume(rest, parts.name) && Consume(rest, "[") && Consume(rest, parts.address) &&
                Consume(rest, "]"));
    }
    Require(rest.empty());
}

// What makes an address safe on a command line and in an SMTP command.
void CheckAddress(const std::string& address) {
    Require(!address.empty() && address.front() != '-');
    Require(mailsystem::EscapeControlCharacters(address) == address);
    Require(address.find_first_of(" \t<>[]") == std::string::npos);
    const size_t at = address.rfind('@');
    Require(at != std::string::npos && at > 0 && at + 1 < address.size());
    const std::optional<mailsystem::Mailbox> again = mailsystem::ParseAddress(address);
    Require(again && again->address == address && again->name.empty());
}

std::string_view WithoutSmtpPrefix(std::string_view address) {
    const bool prefixed = address.size() >= 5 && (address[0] | 0x20) == 's' &&
                          (address[1] | 0x20) == 'm' && (address[2] | 0x20) == 't' &&
                          (address[3] | 0x20) == 'p' && address[4] == ':';
    return prefixed ? address.substr(5) : address;
}

void CheckResolution(std::string_view text, const DisplayText& parts) {
    // An empty path names no folder: the book has no contact, so nothing is looked up.
    static const mailsystem::AddressBook emptyBook{std::filesystem::path()};
    try {
        const mailsystem::AddressBook::Resolution resolution = emptyBook.Resolve(text);
        Require(resolution.oneOff);
        CheckAddress(resolution.mailbox.address);
        Require(resolution.mailbox.address == WithoutSmtpPrefix(parts.address));
    } catch (const mailsystem::MailError& error) {
        const std::string_view message = error.what();
        Require(mailsystem::EscapeControlCharacters(message) == message);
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
    if (const std::optional<mailsystem::Mailbox> mailbox = mailsystem::ParseAddress(text)) {
        CheckAddress(mailbox->address);
    }
    const DisplayText parts = mailsystem::ParseDisplayText(text);
    CheckDisplayText(text, parts);
    CheckResolution(text, parts);
    return 0;
}
