// The transport text of a profile: each row is a text and either the text it is stored
// as (the port always written) or the reason it is refused.
#include <string>

#include <gtest/gtest.h>

#include "core/profile_transport.h"
#include "core/value_text.h"
#include "row_name.h"

namespace mailsystem {
namespace {

struct TransportRow {
    std::string name;
    std::string text;
    std::string expected; // the stored text, or "refused: " and the reason
};

// The stored text, or what ParseTransport said.
std::string Outcome(const std::string& text) {
    try {
        return TransportText(ParseTransport(text));
    } catch (const InvalidValue& problem) {
        return std::string("refused: ") + problem.what();
    }
}

class TransportTable : public testing::TestWithParam<TransportRow> {};

TEST_P(TransportTable, ParsesOrRefuses) {
    EXPECT_EQ(Outcome(GetParam().text), GetParam().expected);
}

constexpr const char* noUserInUrl = "refused: a user name or password does not belong in the "
                                    "URL: the profile has settings of their own for them";
constexpr const char* badPort = "refused: the port must be 1 to 65535";
constexpr const char* noPath = "refused: the URL must not have a path, query or fragment";

INSTANTIATE_TEST_SUITE_P(
    Transport, TransportTable,
    testing::Values(
        TransportRow{"smtp-default-port", "smtp://mail.example.com", "smtp://mail.example.com:587"},
        TransportRow{"smtps-default-port", "smtps://mail.example.com",
                     "smtps://mail.example.com:465"},
        TransportRow{"scheme-any-case", "SMTP://mail.example.com:25", "smtp://mail.example.com:25"},
        TransportRow{"ipv4", "smtp://192.0.2.1:2525", "smtp://192.0.2.1:2525"},
        TransportRow{"ipv6-in-brackets", "smtps://[2001:db8::1]", "smtps://[2001:db8::1]:465"},
        TransportRow{"ipv6-with-port", "smtp://[::1]:1025", "smtp://[::1]:1025"},
        TransportRow{"port-1", "smtp://h:1", "smtp://h:1"},
        TransportRow{"port-65535", "smtp://h:65535", "smtp://h:65535"},
        TransportRow{"sendmail", "sendmail:/usr/sbin/sendmail", "sendmail:/usr/sbin/sendmail"},
        TransportRow{"none", "none", "none"}, TransportRow{"port-0", "smtp://h:0", badPort},
        TransportRow{"port-65536", "smtp://h:65536", badPort},
        TransportRow{"port-long", "smtp://h:0000000587", badPort},
        TransportRow{"port-empty", "smtp://h:", badPort},
        TransportRow{"port-not-digits", "smtp://h:25a", badPort},
        TransportRow{"port-negative", "smtp://h:-25", badPort},
        TransportRow{"user", "smtp://ann@mail.example.com", noUserInUrl},
        TransportRow{"user-and-password", "smtps://ann:secret@mail.example.com", noUserInUrl},
        TransportRow{"path", "smtp://mail.example.com/submit", noPath},
        TransportRow{"trailing-slash", "smtp://mail.example.com/", noPath},
        TransportRow{"query", "smtp://mail.example.com?tls=no", noPath},
        TransportRow{"fragment", "smtp://mail.example.com#x", noPath},
        TransportRow{"no-host", "smtp://", "refused: the host name is missing"},
        TransportRow{"port-without-host", "smtp://:25", "refused: the host name is missing"},
        TransportRow{"host-with-space", "smtp://mail example.com",
                     "refused: the host name may hold only letters, digits, '-', '.' and '_'"},
        TransportRow{"ipv6-without-brackets", "smtp://::1",
                     "refused: an IPv6 address must be in brackets, as in smtp://[::1]:587"},
        TransportRow{"ipv6-unclosed", "smtp://[::1",
                     "refused: the IPv6 address has no closing bracket"},
        TransportRow{"ipv6-invalid", "smtp://[::g]",
                     "refused: the host in brackets must be an IPv6 address"},
        TransportRow{"ipv4-in-brackets", "smtp://[192.0.2.1]",
                     "refused: the host in brackets must be an IPv6 address"},
        TransportRow{"after-brackets", "smtp://[::1]x",
                     "refused: only a port may follow the IPv6 address"},
        TransportRow{"sendmail-relative", "sendmail:sendmail",
                     "refused: the sendmail program must be given by its absolute path"},
        TransportRow{"sendmail-empty", "sendmail:",
                     "refused: the sendmail program must be given by its absolute path"},
        TransportRow{"other-scheme", "ftp://x",
                     "refused: it must be smtp://host[:port], smtps://host[:port], "
                     "sendmail:/absolute/path or none"},
        TransportRow{"empty", "",
                     "refused: it must be smtp://host[:port], smtps://host[:port], "
                     "sendmail:/absolute/path or none"}),
    RowName());

} // namespace
} // namespace mailsystem
