// Resolution of recipient entries against a contacts folder the test writes: one-off
// addresses, lookups by nickname, name and address, and the exact texts of the errors a
// user sees.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>

#include <gtest/gtest.h>

#include "core/address_book.h"
#include "core/mail_error.h"
#include "core/vcard.h"
#include "row_name.h"

namespace mailsystem {
namespace {

// Makes a fresh temporary folder for each instance and deletes it with everything inside when the
// instance is destroyed; copying is forbidden so that only one owner removes it.
class ContactsFolder {
public:
    ContactsFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "address-book-XXXXXX").string();
        // mkdtemp swaps the XXXXXX in place for a unique suffix, so it needs the string's writable
        // buffer.
        if (mkdtemp(pattern.data()) == nullptr) {
            // ADD_FAILURE does not stop the test, so if creation fails the path still holds the
            // unfilled pattern.
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        path = pattern;
    }
    ~ContactsFolder() {
        // The error_code overload keeps a failed removal from throwing inside the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ContactsFolder(const ContactsFolder&) = delete;
    ContactsFolder& operator=(const ContactsFolder&) = delete;

    void Write(const std::string& name, const std::string& content) const {
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before the next call. Binary mode keeps the CRLF line ends unchanged.
        std::ofstream(path / name, std::ios::binary) << content;
    }

    std::filesystem::path path;
};

// Wraps properties in a vCard 4.0 frame; each property passed in must end with its own CRLF.
std::string Card(const std::string& properties) {
    return "BEGIN:VCARD\r\nVERSION:4.0\r\n" + properties + "END:VCARD\r\n";
}

// What one resolution gives: a mailbox, or an error of a kind with its text.
struct Outcome {
    // An empty resolution marks a failure; kind and text matter only in that case.
    std::optional<AddressBook::Resolution> resolution;
    ErrorKind kind = ErrorKind::Invalid;
    std::string text;
};

Outcome Resolved(const std::string& name, const std::string& address, bool oneOff) {
    // The mailbox is built from the display name and the address. Kind and text are left
    // value-initialized because a success never compares them.
    return {AddressBook::Resolution{{name, address}, oneOff}, {}, {}};
}

Outcome Failed(ErrorKind kind, const std::string& text) {
    return {std::nullopt, kind, text};
}

// Turns a MailError into an Outcome so that successes and failures compare the same way. Any other
// exception passes through and fails the test.
Outcome Resolve(const AddressBook& book, const std::string& displayText) {
    try {
        return {book.Resolve(displayText), {}, {}};
    } catch (const MailError& error) {
        return {std::nullopt, error.Kind(), error.what()};
    }
}

void ExpectOutcome(const Outcome& actual, const Outcome& expected) {
    // On a mismatch the actual error text is printed. The ASSERT returns only from this helper, so
    // the caller's test goes on.
    ASSERT_EQ(actual.resolution.has_value(), expected.resolution.has_value()) << actual.text;
    if (expected.resolution) {
        EXPECT_EQ(actual.resolution->mailbox, expected.resolution->mailbox);
        EXPECT_EQ(actual.resolution->oneOff, expected.resolution->oneOff);
    } else {
        EXPECT_EQ(actual.kind, expected.kind);
        EXPECT_EQ(actual.text, expected.text);
    }
}

// The test body reads only displayText and expected from a row.
struct ResolveRow {
    std::string name;
    std::string displayText;
    Outcome expected;
};

// One folder for the whole table: the rows only read it.
class AddressBookTable : public testing::TestWithParam<ResolveRow> {
protected:
    // Runs once before all rows. Each contact written here exists for one rule that a row of the
    // table tests.
    static void SetUpTestSuite() {
        folder_ = new ContactsFolder;
        // Alan has two addresses. Looking him up by name gives the one marked PREF=1, while
        // looking him up by his other address gives that address.
        folder_->Write("alan.vcf", Card("FN:Alan Brown\r\nEMAIL:alan@example.org\r\n"
                                        "EMAIL;PREF=1:alan.brown@work.example\r\n"));
        // The nicknames are separated by a comma, and each one resolves to Alice on its own.
        folder_->Write("alice.vcf", Card("FN:Alice Smith\r\nNICKNAME:Ally,Smithy\r\n"
                                         "EMAIL:alice@example.com\r\n"));
        // N's given and family name count as a full name beside FN.
        folder_->Write("carol.vcf", Card("FN:Dr. Carol Jones\r\nN:Jones;Carol;;Dr.;\r\n"
                                         "EMAIL:carol@example.net\r\n"));
        // A second copy of the same person is no choice between two.
        folder_->Write("carol-copy.VCF", Card("FN:Dr. Carol Jones\r\nEMAIL:carol@example.net\r\n"));
        // Two cards in one file: "ann" equals Ann's full name exactly and is also the start of
        // "Anna Berg", and the exact match wins.
        folder_->Write("ann.vcf", Card("FN:Ann\r\nEMAIL:ann@example.com\r\n") +
                                      Card("FN:Anna Berg\r\nEMAIL:anna@example.com\r\n"));
        // Used to check case-insensitive matching of non-ASCII letters such as Ö and Ü.
        folder_->Write("joerg.vcf", Card("FN:Jörg Müller\r\nEMAIL:joerg@example.de\r\n"));
        // The only address has no @, so Dave never resolves and is reported as not found.
        folder_->Write("dave.vcf", Card("FN:Dave\r\nEMAIL:dave at example\r\n"));
        // Only files ending in .vcf are read, and the case of the ending does not matter
        // (carol-copy.VCF counts). A card in a .txt file is not seen.
        folder_->Write("erin.txt", Card("FN:Erin\r\nEMAIL:erin@example.com\r\n"));
        // A file whose name starts with a dot is skipped.
        folder_->Write(".frank.vcf", Card("FN:Frank\r\nEMAIL:frank@example.com\r\n"));
        // A folder named like a card must be skipped without making the lookup fail.
        std::filesystem::create_directory(folder_->path / "gina.vcf");
        // The padding alone is maxVCardFileSize bytes, so the whole file is over the limit and is
        // skipped even though a valid card comes first.
        folder_->Write("oscar.vcf", Card("FN:Oscar\r\nEMAIL:oscar@example.com\r\n") +
                                        std::string(maxVCardFileSize, '\n'));
        std::string team;
        // Twelve members, a through l, all start with "member". The ambiguity message lists ten of
        // them and then says "and 2 more".
        for (char digit = 'a'; digit <= 'l'; ++digit) {
            team += Card(std::string("FN:Member ") + digit + "\r\nEMAIL:" + digit +
                         "@team.example\r\n");
        }
        folder_->Write("team.vcf", team);
    }
    static void TearDownTestSuite() {
        // Deleting the folder removes every file written above.
        delete folder_;
        folder_ = nullptr;
    }

    static ContactsFolder* folder_;
};

ContactsFolder* AddressBookTable::folder_ = nullptr;

// A new book is made for each row. It reads the shared folder, which no row changes.
TEST_P(AddressBookTable, Resolves) {
    const AddressBook book(folder_->path);
    ExpectOutcome(Resolve(book, GetParam().displayText), GetParam().expected);
}

// Brackets hold an address that is sent as a one-off even when a contact has it, and an optional
// SMTP: prefix is removed. A name in front of the brackets becomes the display name. A bracketed
// nickname still finds its contact, and a name beside a bracketed nickname is ignored. Error texts
// quote the input with CR and LF escaped. An address starting with a dash is rejected, and so is
// any text that follows the closing bracket.
INSTANTIATE_TEST_SUITE_P(
    AddressBook, AddressBookTable,
    testing::Values(
        ResolveRow{"one-off", "[bob@example.org]",
                   Resolved("bob@example.org", "bob@example.org", true)},
        ResolveRow{"one-off-with-name", "Bob Jones [bob@example.org]",
                   Resolved("Bob Jones", "bob@example.org", true)},
        ResolveRow{"one-off-with-prefix", "Bob [SMTP:bob@example.org]",
                   Resolved("Bob", "bob@example.org", true)},
        ResolveRow{"one-off-even-for-a-contact", "[alice@example.com]",
                   Resolved("alice@example.com", "alice@example.com", true)},
        ResolveRow{"unique-nickname", "ally", Resolved("Alice Smith", "alice@example.com", false)},
        ResolveRow{"nickname-in-brackets", "[Smithy]",
                   Resolved("Alice Smith", "alice@example.com", false)},
        ResolveRow{"name-beside-a-nickname", "Someone [ally]",
                   Resolved("Alice Smith", "alice@example.com", false)},
        ResolveRow{"full-name-ignoring-case", "aLICE smith",
                   Resolved("Alice Smith", "alice@example.com", false)},
        ResolveRow{"given-and-family-name", "carol jones",
                   Resolved("Dr. Carol Jones", "carol@example.net", false)},
        ResolveRow{"non-ascii-case", "JÖRG MÜLLER",
                   Resolved("Jörg Müller", "joerg@example.de", false)},
        ResolveRow{"preferred-address", "Alan Brown",
                   Resolved("Alan Brown", "alan.brown@work.example", false)},
        ResolveRow{"by-other-address", "ALAN@example.org",
                   Resolved("Alan Brown", "alan@example.org", false)},
        ResolveRow{"unique-beginning", "jör", Resolved("Jörg Müller", "joerg@example.de", false)},
        ResolveRow{"exact-before-beginnings", "ann", Resolved("Ann", "ann@example.com", false)},
        ResolveRow{"duplicate-cards", "dr. carol jones",
                   Resolved("Dr. Carol Jones", "carol@example.net", false)},
        ResolveRow{"unknown-name", "zoe",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"zoe\".")},
        ResolveRow{"unknown-in-brackets", "[zed]",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"zed\".")},
        ResolveRow{"contact-without-valid-address", "Dave",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"Dave\".")},
        ResolveRow{"not-a-vcf-file", "Erin",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"Erin\".")},
        ResolveRow{"hidden-file", "Frank",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"Frank\".")},
        ResolveRow{"file-too-large", "Oscar",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"Oscar\".")},
        ResolveRow{"control-characters-escaped", "al\r\nice",
                   Failed(ErrorKind::NotFound, "No contact or address matches \"al\\r\\nice\".")},
        ResolveRow{"ambiguous", "al",
                   Failed(ErrorKind::Ambiguous,
                          "\"al\" matches several contacts: Alan Brown <alan.brown@work.example>, "
                          "Alice Smith <alice@example.com>.")},
        ResolveRow{"ambiguous-list-is-cut", "member",
                   Failed(ErrorKind::Ambiguous,
                          "\"member\" matches several contacts: Member a <a@team.example>, "
                          "Member b <b@team.example>, Member c <c@team.example>, Member d "
                          "<d@team.example>, Member e <e@team.example>, Member f "
                          "<f@team.example>, Member g <g@team.example>, Member h "
                          "<h@team.example>, Member i <i@team.example>, Member j "
                          "<j@team.example> and 2 more.")},
        ResolveRow{"closing-angle", "[a@b>]",
                   Failed(ErrorKind::Invalid, "\"a@b>\" is not a valid e-mail address.")},
        ResolveRow{"crlf-inside", "Mallory [m@example.com\r\nRCPT TO:x@example.com]",
                   Failed(ErrorKind::Invalid, "\"m@example.com\\r\\nRCPT TO:x@example.com\" is "
                                              "not a valid e-mail address.")},
        ResolveRow{"no-at-after-prefix", "[SMTP:bob]",
                   Failed(ErrorKind::Invalid, "\"SMTP:bob\" is not a valid e-mail address.")},
        ResolveRow{
            "leading-dash", "[-oQ@example.org]",
            Failed(ErrorKind::Invalid, "\"-oQ@example.org\" is not a valid e-mail address.")},
        ResolveRow{"empty-brackets", "Bob []",
                   Failed(ErrorKind::Invalid, "\"\" is not a valid e-mail address.")},
        ResolveRow{"unbalanced", "Bob [bob@example.org",
                   Failed(ErrorKind::Invalid,
                          "\"Bob [bob@example.org\" is not a valid recipient: an address goes in "
                          "brackets at its end, as in \"Name [name@example.com]\".")},
        ResolveRow{"text-after-brackets", "Bob [bob@example.org]\n",
                   Failed(ErrorKind::Invalid,
                          "\"Bob [bob@example.org]\\n\" is not a valid recipient: an address "
                          "goes in brackets at its end, as in \"Name [name@example.com]\".")},
        ResolveRow{"empty", " ",
                   Failed(ErrorKind::Invalid,
                          "A recipient is empty: it needs a name or an e-mail address.")}),
    RowName());

TEST(AddressBookTest, MissingFolderIsAnEmptyBook) {
    // A folder that does not exist behaves like an empty book and is not an error.
    const AddressBook book(std::filesystem::path(testing::TempDir()) / "no-such-contacts");
    ExpectOutcome(Resolve(book, "alice"),
                  Failed(ErrorKind::NotFound, "No contact or address matches \"alice\"."));
    // One-off addresses still resolve without any contacts.
    ExpectOutcome(Resolve(book, "[alice@example.com]"),
                  Resolved("alice@example.com", "alice@example.com", true));
}

// The book is built before any card exists, so the folder is read no earlier than the first
// Resolve.
TEST(AddressBookTest, ReadsTheFolderOnceAtTheFirstResolve) {
    const ContactsFolder folder;
    const AddressBook book(folder.path);
    folder.Write("alice.vcf", Card("FN:Alice\r\nEMAIL:alice@example.com\r\n"));
    ExpectOutcome(Resolve(book, "alice"), Resolved("Alice", "alice@example.com", false));
    // Bob's card is written after the first lookup and is not seen, which shows that the contacts
    // are kept from that first read.
    folder.Write("bob.vcf", Card("FN:Bob\r\nEMAIL:bob@example.com\r\n"));
    ExpectOutcome(Resolve(book, "bob"),
                  Failed(ErrorKind::NotFound, "No contact or address matches \"bob\"."));
}

} // namespace
} // namespace mailsystem
