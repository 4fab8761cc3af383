// Addresses and display texts as the program hands them over. The address rows hold the
// inputs that could break out of a sendmail argument or an SMTP command; each must be
// refused, while ordinary, quoted and international addresses pass unchanged.
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/address.h"
#include "row_name.h"

namespace mailsystem {
namespace {

using namespace std::string_literals;

struct AddressRow {
    std::string name;
    std::string input;
    std::optional<std::string> address; // nullopt: refused
};

class ParseAddressTable : public testing::TestWithParam<AddressRow> {};

TEST_P(ParseAddressTable, AcceptsExactlyTheSafeAddresses) {
    const AddressRow& row = GetParam();
    const std::optional<Mailbox> mailbox = ParseAddress(row.input);
    ASSERT_EQ(mailbox.has_value(), row.address.has_value());
    if (mailbox) {
        EXPECT_EQ(*mailbox, (Mailbox{"", *row.address}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Address, ParseAddressTable,
    testing::Values(
        AddressRow{"plain", "alice@example.com", "alice@example.com"},
        AddressRow{"single-label-domain", "root@localhost", "root@localhost"},
        AddressRow{"dash-inside", "a-b@example.com", "a-b@example.com"},
        AddressRow{"prefix-upper", "SMTP:alice@example.com", "alice@example.com"},
        AddressRow{"prefix-mixed-case", "sMtP:alice@example.com", "alice@example.com"},
        AddressRow{"prefix-alone", "SMTP:", std::nullopt},
        AddressRow{"prefix-twice", "SMTP:SMTP:alice@example.com", std::nullopt},
        AddressRow{"quoted-local-part", "\"a@b\"@example.com", "\"a@b\"@example.com"},
        // Non-ASCII local parts and domains pass: sending them is the transport's choice.
        AddressRow{"non-ascii-local-part", "jörg@example.com", "jörg@example.com"},
        AddressRow{"idn-domain-unicode", "user@bücher.de", "user@bücher.de"},
        AddressRow{"idn-domain-ascii-form", "user@xn--bcher-kva.de", "user@xn--bcher-kva.de"},
        AddressRow{"empty", "", std::nullopt}, AddressRow{"no-at", "alice", std::nullopt},
        AddressRow{"empty-local-part", "@example.com", std::nullopt},
        AddressRow{"empty-domain", "alice@", std::nullopt},
        AddressRow{"crlf-inside", "a@b.example\r\nRCPT TO:x@evil.example", std::nullopt},
        AddressRow{"lf-inside", "a@b\nc.example", std::nullopt},
        AddressRow{"nul-inside", "a@b\0.example"s, std::nullopt},
        AddressRow{"c0-control", "a\x01@example.com", std::nullopt},
        AddressRow{"del", "a\x7f@example.com", std::nullopt},
        AddressRow{"c1-control", "a\xC2\x85@example.com", std::nullopt},
        AddressRow{"not-utf8", "a\xFF@example.com", std::nullopt},
        AddressRow{"leading-dash", "-oQ/tmp/x@example.com", std::nullopt},
        AddressRow{"leading-dash-after-prefix", "SMTP:-f@example.com", std::nullopt},
        AddressRow{"blank-inside", "alice smith@example.com", std::nullopt},
        AddressRow{"tab-inside", "alice\t@example.com", std::nullopt},
        AddressRow{"blank-after", "alice@example.com ", std::nullopt},
        AddressRow{"closing-angle", "a@b>", std::nullopt},
        AddressRow{"in-angles", "<alice@example.com>", std::nullopt},
        AddressRow{"domain-literal", "a@[192.0.2.1]", std::nullopt},
        // What the MIME parser would repair or drop is refused, not rewritten.
        AddressRow{"comment", "alice(x)@example.com", std::nullopt},
        AddressRow{"two-ats", "a@b@example.com", std::nullopt},
        AddressRow{"trailing-dot", "alice@example.com.", std::nullopt},
        AddressRow{"list", "a@example.com,b@example.com", std::nullopt},
        AddressRow{"group", "team:a@example.com;", std::nullopt},
        AddressRow{"double-dot", "a..b@example.com", std::nullopt}),
    RowName());

struct DisplayRow {
    std::string name;
    std::string input;
    DisplayText expected;
};

class ParseDisplayTextTable : public testing::TestWithParam<DisplayRow> {};

TEST_P(ParseDisplayTextTable, SplitsNameAndAddress) {
    EXPECT_EQ(ParseDisplayText(GetParam().input), GetParam().expected);
}

constexpr DisplayForm nameAndAddress = DisplayForm::NameAndAddress;
constexpr DisplayForm addressOnly = DisplayForm::AddressOnly;
constexpr DisplayForm plainName = DisplayForm::Name;
const DisplayText malformed{DisplayForm::Malformed, "", ""};

INSTANTIATE_TEST_SUITE_P(
    DisplayText, ParseDisplayTextTable,
    testing::Values(
        DisplayRow{"name-and-address",
                   "Alice Smith [alice@example.com]",
                   {nameAndAddress, "Alice Smith", "alice@example.com"}},
        DisplayRow{"no-blank-before-bracket", "Alice[a@b]", {nameAndAddress, "Alice", "a@b"}},
        DisplayRow{"address-only", "[a@b]", {addressOnly, "", "a@b"}},
        DisplayRow{"blanks-only-before-bracket", " \t[a@b]", {addressOnly, "", "a@b"}},
        DisplayRow{"blanks-inside-brackets", "Alice [ a@b\t]", {nameAndAddress, "Alice", "a@b"}},
        DisplayRow{"brackets-hold-a-name", "[alice]", {addressOnly, "", "alice"}},
        DisplayRow{"empty-brackets", "Alice []", {nameAndAddress, "Alice", ""}},
        DisplayRow{"last-bracket-wins", "Team [x] [a@b]", {nameAndAddress, "Team [x]", "a@b"}},
        DisplayRow{"plain-name", "  Alice Smith ", {plainName, "Alice Smith", ""}},
        DisplayRow{"plain-address-is-a-name", "a@b", {plainName, "a@b", ""}},
        DisplayRow{"empty", "", {plainName, "", ""}},
        DisplayRow{"unclosed", "Alice [a@b", malformed},
        DisplayRow{"close-without-open", "Alice a@b]", malformed},
        DisplayRow{"text-after-close", "Alice [a@b] x", malformed},
        DisplayRow{"blank-after-close", "Alice [a@b] ", malformed},
        DisplayRow{"close-inside-address", "[a@b]c]", malformed},
        DisplayRow{"nested", "[[a@b]]", malformed},
        DisplayRow{"open-after-close", "Alice [a@b][", malformed}),
    RowName());

struct EscapeRow {
    std::string name;
    std::string input;
    std::string expected;
};

class EscapeTable : public testing::TestWithParam<EscapeRow> {};

TEST_P(EscapeTable, ShowsControlCharactersEscaped) {
    EXPECT_EQ(EscapeControlCharacters(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Escape, EscapeTable,
                         testing::Values(EscapeRow{"plain", "Jörg <a@b>", "Jörg <a@b>"},
                                         EscapeRow{"line-ends-and-tab", "a\r\n\tb", "a\\r\\n\\tb"},
                                         EscapeRow{"nul", "a\0b"s, "a\\0b"},
                                         EscapeRow{"other-c0-and-del", "\x01\x1F\x7F",
                                                   "\\x01\\x1F\\x7F"},
                                         EscapeRow{"c1", "a\xC2\x85z", "a\\u0085z"},
                                         EscapeRow{"not-utf8", "a\xFF\xC3", "a\\xFF\\xC3"}),
                         RowName());

} // namespace
} // namespace mailsystem
