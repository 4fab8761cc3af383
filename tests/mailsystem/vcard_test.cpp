// The vCard reader over the shapes the usual contact tools write (3.0 and 4.0, folded
// lines, groups, escapes, several cards) and over damaged files, where only the damaged
// part may be lost.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/vcard.h"
#include "row_name.h"

namespace mailsystem {

// Failing rows show the contacts read, not their bytes.
void PrintTo(const Contact& contact, std::ostream* out);
// gtest finds this overload through argument-dependent lookup because it sits in Contact's
// namespace, so a failing row prints each contact as {FN="…"
// N="family;given;additional;prefixes;suffixes" NICKNAME="…" EMAIL="…"(valid) }.
void PrintTo(const Contact& contact, std::ostream* out) {
    *out << "{FN=\"" << contact.formattedName << "\" N=\"" << contact.name.family << ';'
         << contact.name.given << ';' << contact.name.additional << ';' << contact.name.prefixes
         << ';' << contact.name.suffixes << "\" NICKNAME=";
    // Each nickname is quoted and followed by a blank, so an empty nickname still shows as a pair
    // of quotes.
    for (const std::string& nickname : contact.nicknames) {
        *out << '"' << nickname << "\" ";
    }
    *out << "EMAIL=";
    // An e-mail shows its kept text and whether the reader found an address in it, so Valid(x) and
    // Invalid(x) print differently even though their text is the same.
    for (const ContactEmail& email : contact.emails) {
        *out << '"' << email.text << "\"" << (email.address ? "(valid) " : "(invalid) ");
    }
    *out << '}';
}

namespace {

// One table case: name labels the row, text is the whole file handed to the reader, and expected
// lists the contacts in file order, empty for files that yield none.
struct VCardRow {
    std::string name;
    std::string text;
    std::vector<Contact> expected;
};

// An e-mail value that is a valid address, as the reader reports it.
ContactEmail Valid(const std::string& address) {
    return {address, address};
}

// The text is kept with no address, which is how the reader marks a value that is not a usable
// address.
ContactEmail Invalid(const std::string& text) {
    return {text, std::nullopt};
}

// The arguments come in a different order from the Contact members they fill (formattedName, name,
// nicknames, emails), so rows with only a name and e-mails can leave the structured name and
// nicknames at their empty defaults.
Contact Card(std::string formattedName, std::vector<ContactEmail> emails, StructuredName name = {},
             std::vector<std::string> nicknames = {}) {
    return {std::move(formattedName), std::move(name), std::move(nicknames), std::move(emails)};
}

class ReadVCardsTable : public testing::TestWithParam<VCardRow> {};

// The whole vector is compared, so both card order and e-mail order count: preferred addresses
// come first by rising PREF number, then the rest in file order, e.g. PREF=2, PREF=50, then the
// unmarked one and the PREF=0 one as they appear.
TEST_P(ReadVCardsTable, ReadsTheContacts) {
    EXPECT_EQ(ReadVCards(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    VCard, ReadVCardsTable,
    testing::Values(
        VCardRow{"version-4",
                 "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Alice Smith\r\nN:Smith;Alice;Jane;Dr.;PhD\r\n"
                 "NICKNAME:Ally,Al\r\nEMAIL;TYPE=home:alice@home.example\r\n"
                 "EMAIL;PREF=1:alice@work.example\r\nEND:VCARD\r\n",
                 {Card("Alice Smith", {Valid("alice@work.example"), Valid("alice@home.example")},
                       {"Smith", "Alice", "Jane", "Dr.", "PhD"}, {"Ally", "Al"})}},
        VCardRow{"pref-numbers-order-addresses",
                 "BEGIN:VCARD\nFN:A\nEMAIL:none@x.example\nEMAIL;PREF=50:fifty@x.example\n"
                 "EMAIL;PREF=2:two@x.example\nEMAIL;PREF=0:zero-is-no-pref@x.example\n"
                 "END:VCARD\n",
                 {Card("A", {Valid("two@x.example"), Valid("fifty@x.example"),
                             Valid("none@x.example"), Valid("zero-is-no-pref@x.example")})}},
        VCardRow{"version-3-type-pref",
                 "BEGIN:VCARD\nVERSION:3.0\nFN:Bob\nEMAIL;TYPE=INTERNET:b1@x.example\n"
                 "EMAIL;TYPE=INTERNET,PREF:b2@x.example\nEMAIL;TYPE=work;TYPE=pref:b3@x.example\n"
                 "EMAIL;PREF;INTERNET:b4@x.example\nEND:VCARD\n",
                 {Card("Bob", {Valid("b2@x.example"), Valid("b3@x.example"), Valid("b4@x.example"),
                               Valid("b1@x.example")})}},
        VCardRow{"quoted-parameter-holds-colon",
                 "BEGIN:VCARD\nFN:Q\nEMAIL;X-LABEL=\"a:b;c\";PREF=1:q@x.example\n"
                 "EMAIL:r@x.example\nEND:VCARD\n",
                 {Card("Q", {Valid("q@x.example"), Valid("r@x.example")})}},
        // A fold may fall inside a UTF-8 sequence ("ö" is C3 B6).
        VCardRow{"folded-lines",
                 "BEGIN:VCARD\r\nFN:J\xC3\r\n \xB6rg\r\n\t M\xC3\xBCller\nEMAIL:jo\n erg@x.exam\r\n"
                 "\tple\nEND:VCARD\n",
                 {Card("Jörg Müller", {Valid("joerg@x.example")})}},
        VCardRow{"groups-and-any-case",
                 "begin:vcard\nitem1.fn:Carol\nITEM2.Email;type=work:carol@x.example\n"
                 "item2.X-ABLabel:work\nEnd:VCard\n",
                 {Card("Carol", {Valid("carol@x.example")})}},
        VCardRow{"escapes",
                 "BEGIN:VCARD\nFN:Smith\\, Alice\\nJr.\\\\\nN:Smith\\;Jones;Alice\n"
                 "NICKNAME:Al\\,ice,,Ally\\;\nEMAIL:alice@x.example\nEND:VCARD\n",
                 {Card("Smith, Alice Jr.\\", {Valid("alice@x.example")},
                       {"Smith;Jones", "Alice", "", "", ""}, {"Al,ice", "Ally;"})}},
        VCardRow{"several-cards-and-byte-order-mark",
                 "\xEF\xBB\xBF"
                 "BEGIN:VCARD\nFN:One\nEMAIL:one@x.example\nEND:VCARD\n"
                 "BEGIN:VCARD\nFN:Two\nNICKNAME:2\nNICKNAME:deux\nEND:VCARD\n",
                 {Card("One", {Valid("one@x.example")}), Card("Two", {}, {}, {"2", "deux"})}},
        VCardRow{"first-fn-and-n-count",
                 "BEGIN:VCARD\nFN:First\nFN:Second\nN:A;B\nN:C;D\nEND:VCARD\n",
                 {Card("First", {}, {"A", "B", "", "", ""})}},
        VCardRow{"invalid-addresses-kept-but-not-valid",
                 "BEGIN:VCARD\nFN:Eve\nEMAIL;PREF=1:eve at example\n"
                 "EMAIL:eve@x.example\\nRCPT TO:<m@x.example>\nEMAIL: SMTP:eve@x.example \n"
                 "END:VCARD\n",
                 {Card("Eve", {Invalid("eve at example"),
                               Invalid("eve@x.example\nRCPT TO:<m@x.example>"),
                               {"SMTP:eve@x.example", "eve@x.example"}})}},
        VCardRow{"damaged-lines-skipped",
                 "BEGIN:VCARD\nno colon here\nEMAIL;X-Q=\"unclosed:lost@x.example\n"
                 "FN:Dan\n:value without name\nEMAIL:dan@x.example\nEND:VCARD\n",
                 {Card("Dan", {Valid("dan@x.example")})}},
        VCardRow{"unclosed-card-dropped",
                 "FN:outside\nEND:VCARD\nBEGIN:VCARD\nFN:Lost\nEMAIL:lost@x.example\n"
                 "BEGIN:VCARD\nFN:Kept\nEMAIL:kept@x.example\nEND:VCARD\n"
                 "BEGIN:VCARD\nFN:Truncated\nEMAIL:truncated@x.exa",
                 {Card("Kept", {Valid("kept@x.example")})}},
        VCardRow{"not-utf8-replaced",
                 "BEGIN:VCARD\nFN:Ren\xE9\nEND:VCARD\n",
                 {Card("Ren\xEF\xBF\xBD", {})}},
        VCardRow{"control-characters-in-names-become-blanks",
                 "BEGIN:VCARD\nFN:A\x01"
                 "B\xC2\x85"
                 "C\nEND:VCARD\n",
                 {Card("A B C", {})}},
        VCardRow{"too-large",
                 "BEGIN:VCARD\nFN:Big\nEMAIL:big@x.example\nEND:VCARD\n" +
                     std::string(maxVCardFileSize, '\n'),
                 {}},
        VCardRow{"empty", "", {}}),
    RowName());

TEST(ContactTest, PreferredAddressIsTheFirstValidOne) {
    const Contact contact =
        Card("Eve", {Invalid("eve at example"), Valid("eve@x.example"), Valid("eve2@x.example")});
    EXPECT_EQ(contact.PreferredAddress(), "eve@x.example");
    // With no valid e-mail at all the result is an empty optional, not an empty string.
    EXPECT_EQ(Card("None", {Invalid("none")}).PreferredAddress(), std::nullopt);
}

} // namespace
} // namespace mailsystem
