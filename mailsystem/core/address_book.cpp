/*
 * Turns a recipient entry's display text into a mailbox to send to. Resolve splits the text and
 * sends anything that can only be an address to ParseAddress; any other text goes to LookUp.
 * LookUp folds the text and compares it with the book's entries, which Entries builds from the
 * folder's vCard files on first use. The once_flag means concurrent const calls share that one
 * load. EntryOf folds each contact's keys once, so a lookup only compares strings, and Match tests
 * one entry exactly or by beginning.
 */
#include "core/address_book.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <glib.h>

#include "core/address.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

// An ambiguous name lists at most this many candidates, so that a short text in a large
// book still gives a readable message.
constexpr size_t listedCandidates = 10;

// Escaping first means a message shows control characters in the user's text as escapes and not as
// raw bytes.
std::string Quoted(std::string_view text) {
    return '"' + EscapeControlCharacters(text) + '"';
}

bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           g_ascii_strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// Text in brackets that no contact's name could be: it can only have been meant as an
// address.
bool IsMeantAsAddress(std::string_view text) {
    return text.empty() || text.find_first_of("@<>") != std::string_view::npos ||
           StartsWithIgnoringCase(text, "SMTP:") || EscapeControlCharacters(text) != text;
}

using GlibText = std::unique_ptr<gchar, decltype(&g_free)>;

// The form in which names compare: valid UTF-8, case-folded, then composed, so that case
// and the two ways of writing an accented letter do not matter.
std::string Folded(std::string_view text) {
    // The length is passed, so text need not end in a NUL; invalid bytes are replaced before
    // casefolding, which needs valid UTF-8.
    const GlibText valid(g_utf8_make_valid(text.data(), static_cast<gssize>(text.size())), &g_free);
    const GlibText folded(g_utf8_casefold(valid.get(), -1), &g_free);
    const GlibText composed(g_utf8_normalize(folded.get(), -1, G_NORMALIZE_DEFAULT_COMPOSE),
                            &g_free);
    // When normalizing gives null, the case-folded text is used as it stands.
    return composed ? composed.get() : folded.get();
}

// "Ann" and "Lee" give "Ann Lee"; "" and "Lee" give "Lee"; two empty parts give "".
std::string Joined(std::string_view first, std::string_view second) {
    if (first.empty() || second.empty()) {
        return std::string(first.empty() ? second : first);
    }
    return std::string(first) + ' ' + std::string(second);
}

// A folder that cannot be opened yields no files, and an error while iterating stops the listing
// with what was gathered. Sorting by path fixes the order of entries and so of listed candidates.
std::vector<std::filesystem::path> VCardFiles(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const std::filesystem::path& path = entry->path();
        std::error_code ignored;
        // Hidden files are editors' locks and backups, not contacts.
        if (entry->is_regular_file(ignored) && !path.filename().string().starts_with('.') &&
            g_ascii_strcasecmp(path.extension().c_str(), ".vcf") == 0) {
            files.push_back(path);
        }
    }
    std::ranges::sort(files);
    return files;
}

// The file's text, or nullopt when it cannot be read or is too large to be a contacts file.
std::optional<std::string> ReadVCardFile(const std::filesystem::path& file) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(file, error);
    // A size error, for example a file removed since it was listed, skips the file just as an
    // oversized one does.
    if (error || size > maxVCardFileSize) {
        return std::nullopt;
    }
    std::ifstream stream(file, std::ios::binary);
    if (!stream.is_open()) {
        return std::nullopt;
    }
    // One byte more than the size seen, to notice a file that grew past the limit since.
    std::string text(static_cast<size_t>(size) + 1, '\0');
    stream.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A read of more than maxVCardFileSize bytes can only mean the file grew past the limit. A
    // shorter read, of a file that shrank, keeps what was read.
    if (stream.bad() || static_cast<size_t>(stream.gcount()) > maxVCardFileSize) {
        return std::nullopt;
    }
    text.resize(static_cast<size_t>(stream.gcount()));
    return text;
}

// Shows the address alone when the name is the address, which EntryOf sets for a contact with no
// name.
std::string CandidateText(const Mailbox& mailbox) {
    if (mailbox.name == mailbox.address) {
        return mailbox.address;
    }
    return mailbox.name + " <" + mailbox.address + '>';
}

[[noreturn]] void ThrowAmbiguous(std::string_view text, const std::vector<Mailbox>& candidates) {
    std::string message = Quoted(text) + " matches several contacts: ";
    // With 13 candidates, 10 are listed and the message ends " and 3 more.".
    const size_t listed = std::min(candidates.size(), listedCandidates);
    for (size_t index = 0; index < listed; ++index) {
        message += (index == 0 ? "" : ", ") + CandidateText(candidates[index]);
    }
    if (listed < candidates.size()) {
        message += " and " + std::to_string(candidates.size() - listed) + " more";
    }
    throw MailError(ErrorKind::Ambiguous, message + '.');
}

} // namespace

AddressBook::AddressBook(std::filesystem::path contactsFolder)
    : contactsFolder_(std::move(contactsFolder)) {}

// Malformed text is refused first. Plain text and bracketed text that looks like a name are looked
// up and give oneOff false. Only bracketed address-like text is parsed as a one-off address.
AddressBook::Resolution AddressBook::Resolve(std::string_view displayText) const {
    const DisplayText parts = ParseDisplayText(displayText);
    if (parts.form == DisplayForm::Malformed) {
        throw MailError(ErrorKind::Invalid,
                        Quoted(displayText) +
                            " is not a valid recipient: an address goes in brackets at its "
                            "end, as in \"Name [name@example.com]\".");
    }
    if (parts.form == DisplayForm::Name) {
        if (parts.name.empty()) {
            throw MailError(ErrorKind::Invalid,
                            "A recipient is empty: it needs a name or an e-mail address.");
        }
        return {LookUp(parts.name), false};
    }
    // For "Name[Al]" the bracket text "Al" is looked up and the name before it is not used.
    if (!IsMeantAsAddress(parts.address)) {
        return {LookUp(parts.address), false};
    }
    std::optional<Mailbox> mailbox = ParseAddress(parts.address);
    if (!mailbox) {
        throw MailError(ErrorKind::Invalid,
                        Quoted(parts.address) + " is not a valid e-mail address.");
    }
    mailbox->name = parts.name.empty() ? mailbox->address : parts.name;
    return {std::move(*mailbox), true};
}

// The display name is FN, else given and family name joined, else the preferred address. Both FN
// and the joined name become keys, beside every nickname. Only emails with an address give address
// keys.
AddressBook::Entry AddressBook::EntryOf(const Contact& contact, const std::string& preferred) {
    const std::string fullName = Joined(contact.name.given, contact.name.family);
    Entry entry;
    entry.mailbox.name = !contact.formattedName.empty() ? contact.formattedName
                         : !fullName.empty()            ? fullName
                                                        : preferred;
    entry.mailbox.address = preferred;
    for (const std::string& nickname : contact.nicknames) {
        entry.names.push_back(Folded(nickname));
    }
    for (const std::string& name : {contact.formattedName, fullName}) {
        if (!name.empty()) {
            entry.names.push_back(Folded(name));
        }
    }
    for (const ContactEmail& email : contact.emails) {
        if (email.address) {
            entry.addresses.push_back({Folded(*email.address), *email.address});
        }
    }
    return entry;
}

// Names are tried before addresses. A name match gives the preferred address, and an address match
// gives that address under the contact's name. So "bob@work" matching a contact's second address
// sends there, not to the preferred one.
std::optional<Mailbox> AddressBook::Match(const Entry& entry, std::string_view key, bool exact) {
    const auto matches = [key, exact](std::string_view folded) {
        return exact ? folded == key : folded.starts_with(key);
    };
    if (std::ranges::any_of(entry.names, matches)) {
        return entry.mailbox;
    }
    const auto address = std::ranges::find_if(entry.addresses, matches, &AddressKey::folded);
    if (address == entry.addresses.end()) {
        return std::nullopt;
    }
    return Mailbox{entry.mailbox.name, address->address};
}

const std::vector<AddressBook::Entry>& AddressBook::Entries() const {
    // Files that cannot be read, and contacts without a preferred address, are left out of
    // entries_.
    std::call_once(loaded_, [this] {
        for (const std::filesystem::path& file : VCardFiles(contactsFolder_)) {
            const std::optional<std::string> text = ReadVCardFile(file);
            if (!text) {
                continue;
            }
            for (const Contact& contact : ReadVCards(*text)) {
                if (const std::optional<std::string> preferred = contact.PreferredAddress()) {
                    entries_.push_back(EntryOf(contact, *preferred));
                }
            }
        }
    });
    return entries_;
}

// Exact matches first: a name that is also the beginning of others (Al, Alice) must stay
// reachable. Only when nothing matches exactly do beginnings count.
Mailbox AddressBook::LookUp(std::string_view text) const {
    const std::string key = Folded(text);
    std::vector<Mailbox> candidates;
    // With entries "Al" and "Alice", "al" matches "Al" exactly and stops after the first pass.
    // "ali" matches nothing exactly, so the second pass finds "Alice" by its beginning.
    for (const bool exact : {true, false}) {
        for (const Entry& entry : Entries()) {
            std::optional<Mailbox> found = Match(entry, key, exact);
            // Two cards of one person (the same name and address) are not a choice.
            if (found && std::ranges::find(candidates, *found) == candidates.end()) {
                candidates.push_back(std::move(*found));
            }
        }
        if (!candidates.empty()) {
            break;
        }
    }
    if (candidates.empty()) {
        throw MailError(ErrorKind::NotFound, "No contact or address matches " + Quoted(text) + '.');
    }
    if (candidates.size() > 1) {
        ThrowAmbiguous(text, candidates);
    }
    return std::move(candidates.front());
}

} // namespace mailsystem
