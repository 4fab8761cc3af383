#include "core/address.h"

#include <memory>

#include <gmime/gmime.h>

#include "core/gmime_runtime.h"

namespace mailsystem {
namespace {

constexpr std::string_view smtpPrefix = "SMTP:";

bool IsControl(gunichar character) {
    return character < 0x20 || character == 0x7F || (character >= 0x80 && character <= 0x9F);
}

bool IsBlank(char character) {
    return character == ' ' || character == '\t';
}

bool IsBracket(gunichar character) {
    return character == '<' || character == '>' || character == '[' || character == ']';
}

// The length of the UTF-8 sequence that lead starts.
size_t SequenceLength(char lead) {
    return static_cast<size_t>(g_utf8_skip[static_cast<unsigned char>(lead)]);
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) {
        return false;
    }
    return g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

std::string_view WithoutSmtpPrefix(std::string_view address) {
    return StartsWithIgnoringCase(address, smtpPrefix) ? address.substr(smtpPrefix.size())
                                                       : address;
}

// Valid UTF-8 (which also rules out NUL) without a character that could end or split an
// argument, a command line or an SMTP command.
bool HasSafeCharacters(std::string_view address) {
    if (address.empty() || address.front() == '-' ||
        !g_utf8_validate(address.data(), static_cast<gssize>(address.size()), nullptr)) {
        return false;
    }
    for (size_t at = 0; at < address.size(); at += SequenceLength(address[at])) {
        const gunichar character = g_utf8_get_char(address.data() + at);
        if (IsControl(character) || IsBlank(address[at]) || IsBracket(character)) {
            return false;
        }
    }
    return true;
}

// The last '@' separates them: a quoted local part may hold an '@' of its own.
bool HasLocalPartAndDomain(std::string_view address) {
    const size_t at = address.rfind('@');
    return at != std::string_view::npos && at > 0 && at + 1 < address.size();
}

struct ParserOptionsFree {
    void operator()(GMimeParserOptions* options) const { g_mime_parser_options_free(options); }
};

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};

// Whether the MIME library reads address back as a single mailbox of that very address.
// The strict parser refuses what the lenient one would repair, and comparing the result
// refuses what it silently drops (comments, a second '@', a trailing '.').
bool IsOneMailbox(const std::string& address) {
    EnsureGMime();
    const std::unique_ptr<GMimeParserOptions, ParserOptionsFree> options(
        g_mime_parser_options_new());
    g_mime_parser_options_set_address_compliance_mode(options.get(), GMIME_RFC_COMPLIANCE_STRICT);
    const std::unique_ptr<InternetAddressList, ObjectUnref> list(
        internet_address_list_parse(options.get(), address.c_str()));
    if (list == nullptr || internet_address_list_length(list.get()) != 1) {
        return false;
    }
    InternetAddress* const parsed = internet_address_list_get_address(list.get(), 0);
    if (!INTERNET_ADDRESS_IS_MAILBOX(parsed)) {
        return false;
    }
    auto* const mailbox = INTERNET_ADDRESS_MAILBOX(parsed);
    // The library shows a domain in IDNA form as Unicode; either form is the address.
    return address == internet_address_mailbox_get_addr(mailbox) ||
           address == internet_address_mailbox_get_idn_addr(mailbox);
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// Appends prefix and value in digits upper-case hexadecimal digits.
void AppendHex(std::string& result, std::string_view prefix, gunichar value, int digits) {
    result += prefix;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        result += "0123456789ABCDEF"[(value >> shift) & 0xF];
    }
}

void AppendEscape(std::string& result, gunichar character) {
    switch (character) {
    case '\r':
        result += "\\r";
        return;
    case '\n':
        result += "\\n";
        return;
    case '\t':
        result += "\\t";
        return;
    case '\0':
        result += "\\0";
        return;
    default:
        if (character < 0x80) {
            AppendHex(result, "\\x", character, 2);
        } else {
            AppendHex(result, "\\u", character, 4);
        }
    }
}

} // namespace

std::optional<Mailbox> ParseAddress(std::string_view address) {
    address = WithoutSmtpPrefix(address);
    if (!HasSafeCharacters(address) || !HasLocalPartAndDomain(address)) {
        return std::nullopt;
    }
    std::string text(address);
    if (!IsOneMailbox(text)) {
        return std::nullopt;
    }
    return Mailbox{std::string(), std::move(text)};
}

DisplayText ParseDisplayText(std::string_view text) {
    const size_t open = text.rfind('[');
    if (open == std::string_view::npos) {
        if (text.find(']') != std::string_view::npos) {
            return {};
        }
        return {DisplayForm::Name, std::string(TrimBlanks(text)), std::string()};
    }
    const size_t close = text.find(']', open);
    if (close != text.size() - 1) {
        return {};
    }
    const std::string_view name = TrimBlanks(text.substr(0, open));
    const std::string_view address = TrimBlanks(text.substr(open + 1, close - open - 1));
    return {name.empty() ? DisplayForm::AddressOnly : DisplayForm::NameAndAddress,
            std::string(name), std::string(address)};
}

std::string EscapeControlCharacters(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    while (!text.empty()) {
        const gunichar character =
            g_utf8_get_char_validated(text.data(), static_cast<gssize>(text.size()));
        // An invalid or cut-off sequence, or NUL (which the validator refuses), costs one
        // byte, shown as such.
        if (character == static_cast<gunichar>(-1) || character == static_cast<gunichar>(-2)) {
            const auto byte = static_cast<unsigned char>(text.front());
            if (byte < 0x80) {
                AppendEscape(result, byte);
            } else {
                AppendHex(result, "\\x", byte, 2);
            }
            text.remove_prefix(1);
            continue;
        }
        const size_t length = SequenceLength(text.front());
        if (IsControl(character)) {
            AppendEscape(result, character);
        } else {
            result.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return result;
}

} // namespace mailsystem
