// The address book: the contacts of a folder of vCard files, and one-off entries for
// addresses given as such. It turns the display text of a recipient entry into the
// mailbox to send to.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mailbox.h"
#include "core/vcard.h"

namespace mailsystem {

class AddressBook {
public:
    // contactsFolder holds the .vcf files (any case of the extension; subfolders are not
    // searched). A missing folder is an empty book; files that cannot be read, and files
    // over maxVCardFileSize, are skipped. Nothing is read before the first Resolve.
    explicit AddressBook(std::filesystem::path contactsFolder);

    struct Resolution {
        Mailbox mailbox;
        bool oneOff; // an address given as such, not a contact of the book
    };

    // Resolves one recipient entry's display text (UTF-8):
    //  - "Name[address]" or "[address]" with a valid address (see ParseAddress) is a
    //    one-off entry, named Name, or by its address when Name is empty;
    //  - text in brackets that could only be meant as an address (it holds '@', an
    //    "SMTP:" prefix or a control character, or is empty) and is not a valid one, and
    //    brackets that are unbalanced or not at the end, throw MailError(Invalid);
    //  - any other text in brackets, and plain text, is looked up among the contacts that
    //    have a valid address: by nickname, full name (FN, or N's given and family name)
    //    or e-mail address, ignoring case. Texts equal to one of those win; when none is,
    //    texts that begin with the lookup text count. One contact (or several with the
    //    same name and address) gives that contact: its name and preferred valid address;
    //    none throws MailError(NotFound), several MailError(Ambiguous) naming them.
    // Error texts show the user's text with its control characters escaped.
    Resolution Resolve(std::string_view displayText) const;

private:
    struct AddressKey {
        std::string folded;
        std::string address;
    };

    // A contact that has a valid address, as lookup sees it: its keys folded once.
    struct Entry {
        Mailbox mailbox;                   // its name and preferred address
        std::vector<std::string> names;    // nicknames, FN, given and family name
        std::vector<AddressKey> addresses; // every valid address, preferred first
    };

    static Entry EntryOf(const Contact& contact, const std::string& preferred);
    // The mailbox entry gives when one of its keys is key (exact) or begins with it.
    static std::optional<Mailbox> Match(const Entry& entry, std::string_view key, bool exact);

    const std::vector<Entry>& Entries() const;
    Mailbox LookUp(std::string_view text) const;

    std::filesystem::path contactsFolder_;
    mutable std::once_flag loaded_;
    mutable std::vector<Entry> entries_;
};

} // namespace mailsystem
