/*
 * Reads vCard text into contacts. The text is first unfolded into logical lines. Each line is
 * parsed into a name, a preference and a still-escaped value, and the lines between BEGIN:VCARD
 * and END:VCARD go to a CardBuilder. The builder unescapes and keeps only FN, N, NICKNAME and
 * EMAIL; at END it sorts the e-mail values by preference and parses each one into an address. A
 * Property's fields are views into the unfolded line, so each one is used up before the loop moves
 * to the next line.
 */
#include "core/vcard.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include <glib.h>

#include "core/address.h"

namespace mailsystem {
namespace {

// Preferences run from 1 (most preferred) to 100; an address without one comes after.
constexpr int unranked = 101;

// Removed only when it stands at the very start of the text; anywhere else it is left in the bytes
// of a line.
constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// Compares ASCII letters without case and other bytes exactly; texts of different lengths never
// match.
bool EqualsIgnoringCase(std::string_view text, std::string_view other) {
    return text.size() == other.size() &&
           g_ascii_strncasecmp(text.data(), other.data(), text.size()) == 0;
}

// Only spaces and tabs count as blanks. For example, "  ab \t" gives first 2 and last 3, so the
// result is "ab".
std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The logical lines of text: line ends (CRLF or LF) removed, and a line that starts with
// a space or tab joined to the one before it without that character. Folding may split a
// UTF-8 sequence, so this works on bytes.
std::vector<std::string> UnfoldedLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        // find gives npos for the last line when it has no '\n', and min turns that into the
        // text's size.
        const size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        // Skips the '\n' as well; on the last unterminated line, end + 1 would run past the size,
        // so the prefix is clamped.
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        // A continuation before any line is kept as a line of its own. An empty line is kept too,
        // so a continuation after it joins the empty line rather than the one before. For example,
        // "EMAIL:a@b\r\n c" gives "EMAIL:a@bc".
        if (!lines.empty() && !line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            lines.back().append(line.substr(1));
        } else {
            lines.emplace_back(line);
        }
    }
    return lines;
}

// One content line: "[group.]NAME *(;PARAM) :VALUE".
struct Property {
    std::string_view name; // without its group
    // Starts as unranked and can only go down, because ParseLine keeps the minimum over all
    // parameters.
    int preference = unranked;
    std::string_view value; // still escaped
};

// Strips one pair of surrounding quotes; a lone quote or a one-character value is returned
// unchanged.
std::string_view Unquoted(std::string_view value) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        return value.substr(1, value.size() - 2);
    }
    return value;
}

// The preference one parameter gives: PREF=n, TYPE=...,pref,... (version 3.0), or a bare
// PREF (older writers leave out "TYPE=").
int PreferenceOf(std::string_view parameter) {
    const size_t equals = parameter.find('=');
    const std::string_view name = parameter.substr(0, equals);
    // Without '=', name is the whole parameter, so only a bare PREF counts, and it counts as
    // PREF=1.
    if (equals == std::string_view::npos) {
        return EqualsIgnoringCase(name, "PREF") ? 1 : unranked;
    }
    const std::string_view value = Unquoted(parameter.substr(equals + 1));
    if (EqualsIgnoringCase(name, "PREF")) {
        int preference = unranked;
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), preference);
        // The whole value must be digits, with no sign or trailing text, and must lie in 1 to 100.
        // For example, "05" gives 5, while "0", "+3", "2x" and an empty value give unranked.
        const bool inRange = error == std::errc() && end == value.data() + value.size() &&
                             preference >= 1 && preference <= 100;
        return inRange ? preference : unranked;
    }
    if (EqualsIgnoringCase(name, "TYPE")) {
        // Each comma-separated item is trimmed before it is compared, so TYPE="INTERNET, pref"
        // gives 1.
        for (std::string_view rest = value; !rest.empty();) {
            const size_t comma = std::min(rest.find(','), rest.size());
            if (EqualsIgnoringCase(TrimBlanks(rest.substr(0, comma)), "pref")) {
                return 1;
            }
            rest.remove_prefix(std::min(comma + 1, rest.size()));
        }
    }
    return unranked;
}

// Where the parameter that starts at begin ends: at the next ';' or ':' outside quotes.
size_t ParameterEnd(std::string_view line, size_t begin) {
    bool quoted = false;
    for (size_t at = begin; at < line.size(); ++at) {
        // Quotes toggle, so a ';' or ':' inside a quoted value such as TYPE="a;b" does not end the
        // parameter.
        if (line[at] == '"') {
            quoted = !quoted;
        } else if (!quoted && (line[at] == ';' || line[at] == ':')) {
            return at;
        }
    }
    // With no ';' or ':' after begin, the parameter never ends and ParseLine drops the line.
    return std::string_view::npos;
}

std::optional<Property> ParseLine(std::string_view line) {
    // The name ends at the first ';' or ':'; the name itself is not quote-aware.
    size_t at = line.find_first_of(";:");
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    Property property;
    property.name = line.substr(0, at);
    // The last dot decides, so "item1.EMAIL" gives "EMAIL".
    if (const size_t dot = property.name.rfind('.'); dot != std::string_view::npos) {
        property.name.remove_prefix(dot + 1);
    }
    // On each pass, at points to the ';' before a parameter. The loop stops once at points to the
    // ':' that opens the value. For example, "EMAIL;TYPE=work;PREF=2:a@b" gives a preference of 2
    // and the value "a@b".
    while (line[at] == ';') {
        const size_t end = ParameterEnd(line, at + 1);
        if (end == std::string_view::npos) {
            return std::nullopt;
        }
        property.preference =
            std::min(property.preference, PreferenceOf(line.substr(at + 1, end - at - 1)));
        at = end;
    }
    property.value = line.substr(at + 1);
    return property;
}

// Where the unescaped separator next stands in value, or value's size.
size_t SeparatorAt(std::string_view value, char separator) {
    for (size_t at = 0; at < value.size(); ++at) {
        // A backslash hides the byte after it, so "\;" is not a separator. A backslash as the last
        // byte ends the loop and yields the size.
        if (value[at] == '\\') {
            ++at;
        } else if (value[at] == separator) {
            return at;
        }
    }
    return value.size();
}

// Always returns at least one part, and the parts stay escaped. An empty value gives one empty
// part, and "a;b;" gives "a", "b" and "".
std::vector<std::string_view> SplitUnescaped(std::string_view value, char separator) {
    std::vector<std::string_view> parts;
    while (true) {
        const size_t at = SeparatorAt(value, separator);
        parts.push_back(value.substr(0, at));
        if (at == value.size()) {
            return parts;
        }
        value.remove_prefix(at + 1);
    }
}

// The value with its escapes undone and any byte that is not UTF-8 replaced.
std::string Unescape(std::string_view value) {
    std::string text;
    text.reserve(value.size());
    for (size_t at = 0; at < value.size(); ++at) {
        // A backslash as the last byte is kept literally.
        if (value[at] != '\\' || at + 1 == value.size()) {
            text += value[at];
            continue;
        }
        const char escaped = value[++at];
        // Only n and N have a meaning; any other escaped byte stands for itself, so "\;" gives ";"
        // and "\\" gives "\".
        text += escaped == 'n' || escaped == 'N' ? '\n' : escaped;
    }
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return text;
    }
    // The buffer glib returns is freed by the unique_ptr once it has been copied into the returned
    // string.
    const std::unique_ptr<gchar, decltype(&g_free)> valid(
        g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    return valid.get();
}

// A name's text: unescaped, on one line, without blanks around it. The text is valid
// UTF-8, so every control character is a byte of its own (C1 controls are two bytes).
std::string NameText(std::string_view value) {
    std::string text = Unescape(value);
    for (size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x20 || byte == 0x7F) {
            text[at] = ' ';
        } else if (byte == 0xC2 && at + 1 < text.size() &&
                   static_cast<unsigned char>(text[at + 1]) <= 0x9F) {
            text.replace(at, 2, " ");
        }
    }
    // Controls have become spaces by now, so a name such as "\nAnn\tLee\n" comes out as "Ann Lee"
    // with the inner tab also a space.
    return std::string(TrimBlanks(text));
}

StructuredName ParseStructuredName(std::string_view value) {
    const std::vector<std::string_view> parts = SplitUnescaped(value, ';');
    // Missing components give empty strings, and components after the fifth are ignored.
    const auto part = [&parts](size_t index) {
        return index < parts.size() ? NameText(parts[index]) : std::string();
    };
    // The order is family, given, additional, prefixes, suffixes.
    return {part(0), part(1), part(2), part(3), part(4)};
}

// Collects one card's properties; the e-mail addresses are ordered when it closes.
class CardBuilder {
public:
    // Only the first FN and the first N count, while every NICKNAME and EMAIL property adds to the
    // card. All other properties, VERSION included, are ignored.
    void Add(const Property& property) {
        if (EqualsIgnoringCase(property.name, "FN")) {
            if (!hasFormattedName_) {
                contact_.formattedName = NameText(property.value);
                hasFormattedName_ = true;
            }
        } else if (EqualsIgnoringCase(property.name, "N")) {
            if (!hasName_) {
                contact_.name = ParseStructuredName(property.value);
                hasName_ = true;
            }
        } else if (EqualsIgnoringCase(property.name, "NICKNAME")) {
            AddNicknames(property.value);
        } else if (EqualsIgnoringCase(property.name, "EMAIL")) {
            // The preference is stored alongside the text and is used only for sorting in Finish.
            emails_.push_back(
                {property.preference, std::string(TrimBlanks(Unescape(property.value)))});
        }
    }

    Contact Finish() {
        // A stable sort keeps the card's order among equal preferences, and unranked (101) places
        // addresses without a preference after all ranked ones.
        std::ranges::stable_sort(emails_, {}, &RankedEmail::preference);
        for (RankedEmail& email : emails_) {
            std::optional<Mailbox> mailbox = ParseAddress(email.text);
            std::optional<std::string> address;
            if (mailbox) {
                address = std::move(mailbox->address);
            }
            // The text is kept even when ParseAddress rejects it; address then stays empty.
            contact_.emails.push_back({std::move(email.text), std::move(address)});
        }
        // Moves the contact out, so the builder is spent; ReadVCards resets it right after.
        return std::move(contact_);
    }

private:
    struct RankedEmail {
        int preference;
        std::string text;
    };

    void AddNicknames(std::string_view value) {
        for (const std::string_view part : SplitUnescaped(value, ',')) {
            std::string nickname = NameText(part);
            // Empty items, as in "a,,b", add nothing.
            if (!nickname.empty()) {
                contact_.nicknames.push_back(std::move(nickname));
            }
        }
    }

    Contact contact_;
    std::vector<RankedEmail> emails_;
    bool hasFormattedName_ = false;
    bool hasName_ = false;
};

bool IsVCardMarker(const Property& property, std::string_view marker) {
    // The value is trimmed and compared without case, so "begin: vcard " matches too.
    return EqualsIgnoringCase(property.name, marker) &&
           EqualsIgnoringCase(TrimBlanks(property.value), "VCARD");
}

} // namespace

std::optional<std::string> Contact::PreferredAddress() const {
    // The emails are already sorted by preference, so the first one with a parsed address is the
    // preferred one.
    for (const ContactEmail& email : emails) {
        if (email.address) {
            return email.address;
        }
    }
    return std::nullopt;
}

std::vector<Contact> ReadVCards(std::string_view text) {
    std::vector<Contact> contacts;
    // The size is checked before any parsing, so an oversized text costs nothing.
    if (text.size() > maxVCardFileSize) {
        return contacts;
    }
    if (text.starts_with(byteOrderMark)) {
        text.remove_prefix(byteOrderMark.size());
    }
    std::optional<CardBuilder> card;
    // The vector of lines lives for the whole loop, so the views in each Property stay valid while
    // the card uses them.
    for (const std::string& line : UnfoldedLines(text)) {
        const std::optional<Property> property = ParseLine(line);
        if (!property) {
            continue;
        }
        if (IsVCardMarker(*property, "BEGIN")) {
            // A BEGIN while a card is open replaces that card, dropping what it had collected.
            card.emplace();
        } else if (IsVCardMarker(*property, "END")) {
            // An END with no open card is ignored, and so are properties outside a card.
            if (card) {
                contacts.push_back(card->Finish());
                card.reset();
            }
        } else if (card) {
            card->Add(*property);
        }
    }
    // A card still open when the lines run out never reaches Finish and is not returned.
    return contacts;
}

} // namespace mailsystem
