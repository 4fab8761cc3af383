/*
 * Parses a profile's one-line transport text and writes it back. ParseTransport first checks for
 * the exact word "none", then the sendmail prefix, then each scheme in smtpSchemes. The part after
 * an SMTP scheme goes to SmtpTransport, which splits it into host and port and checks each. Every
 * failure throws InvalidValue with a message that says what is wrong. TransportText goes the other
 * way: it writes the scheme in lower case, always writes the port, and puts brackets back around
 * an IPv6 host, so the text it gives for a parsed transport parses again.
 */
#include "core/profile_transport.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "core/value_text.h"

namespace mailsystem {
namespace {

// Matched without regard to case, so "SENDMAIL:/usr/sbin/sendmail" is a sendmail transport;
// TransportText always writes the prefix as shown here.
constexpr std::string_view sendmailPrefix = "sendmail:";

// One SMTP URL scheme: its prefix including "://", the kind it gives, and the port used when the
// URL names none.
struct Scheme {
    std::string_view prefix;
    TransportKind kind;
    std::uint16_t defaultPort;
};

// ParseTransport tries these in order, and TransportText takes index 0 for Smtp and 1 for Smtps,
// so the order must stay matched to those kinds.
constexpr std::array<Scheme, 2> smtpSchemes{{
    {"smtp://", TransportKind::Smtp, smtpSubmissionPort},
    {"smtps://", TransportKind::Smtps, smtpsPort},
}};

// The size test comes first so that std::equal never reads past the end of a text shorter than the
// prefix; letters compare after tolower on their unsigned byte value.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) ==
                      std::tolower(static_cast<unsigned char>(b));
           });
}

// A colon is not allowed here, so SmtpTransport must split off the port before it checks the host.
bool IsHostNameCharacter(char character) {
    return std::isalnum(static_cast<unsigned char>(character)) != 0 || character == '-' ||
           character == '.' || character == '_';
}

// Only plain decimal digits are accepted: "587" gives 587; "", "+587" and "5 87" fail the digit
// test; "0" and "65536" fail the range test.
std::uint16_t ParsePort(std::string_view digits) {
    const bool allDigits = std::all_of(digits.begin(), digits.end(), [](char character) {
        return std::isdigit(static_cast<unsigned char>(character)) != 0;
    });
    // Five digits at most keeps the value in range before the check below.
    if (digits.empty() || !allDigits || digits.size() > 5) {
        throw InvalidValue("the port must be 1 to 65535");
    }
    unsigned value = 0;
    for (const char digit : digits) {
        value = value * 10 + static_cast<unsigned>(digit - '0');
    }
    if (value < 1 || value > 65535) {
        throw InvalidValue("the port must be 1 to 65535");
    }
    return static_cast<std::uint16_t>(value);
}

// The authority of an smtp(s) URL: host[:port] or [IPv6][:port].
Transport SmtpTransport(const Scheme& scheme, std::string_view authority) {
    // Any '@' is refused, whether it came with a user name, a password or both.
    if (authority.find('@') != std::string_view::npos) {
        throw InvalidValue(
            "a user name or password does not belong in the URL: the profile has settings of "
            "their own for them");
    }
    // This check runs on the whole authority first, so "host/x" is reported as a path rather than
    // as a bad host character or port.
    if (authority.find_first_of("/?#") != std::string_view::npos) {
        throw InvalidValue("the URL must not have a path, query or fragment");
    }
    std::string_view host;
    std::string_view portPart; // empty, or ':' and the port
    // A bracketed host is stored without its brackets: "[::1]:2525" gives host "::1" and port part
    // ":2525", and "[::1]" gives an empty port part.
    if (authority.starts_with('[')) {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            throw InvalidValue("the IPv6 address has no closing bracket");
        }
        host = authority.substr(1, close - 1);
        portPart = authority.substr(close + 1);
        if (!portPart.empty() && !portPart.starts_with(':')) {
            throw InvalidValue("only a port may follow the IPv6 address");
        }
        in6_addr address{};
        // inet_pton needs a NUL-terminated string, which is why the view is copied; it accepts
        // only IPv6 text, so "[example.com]" is refused.
        if (inet_pton(AF_INET6, std::string(host).c_str(), &address) != 1) {
            throw InvalidValue("the host in brackets must be an IPv6 address");
        }
    } else {
        // One colon separates host and port, so more than one can only mean an IPv6 address
        // without brackets.
        if (std::count(authority.begin(), authority.end(), ':') > 1) {
            throw InvalidValue("an IPv6 address must be in brackets, as in smtp://[::1]:587");
        }
        // With no colon, find returns npos and min turns it into the size: "mail.example.com"
        // gives that whole text as the host and an empty port part.
        const size_t colon = std::min(authority.find(':'), authority.size());
        host = authority.substr(0, colon);
        portPart = authority.substr(colon);
        if (host.empty()) {
            throw InvalidValue("the host name is missing");
        }
        if (!std::all_of(host.begin(), host.end(), IsHostNameCharacter)) {
            throw InvalidValue("the host name may hold only letters, digits, '-', '.' and '_'");
        }
    }
    Transport transport;
    transport.kind = scheme.kind;
    transport.host = host;
    // substr(1) drops the colon, so "host:" passes an empty port to ParsePort, which refuses it.
    transport.port = portPart.empty() ? scheme.defaultPort : ParsePort(portPart.substr(1));
    return transport;
}

} // namespace

// "none" must match exactly, unlike the prefixes. Empty text matches nothing and reaches the final
// throw.
Transport ParseTransport(std::string_view text) {
    if (text == "none") {
        return Transport{};
    }
    if (StartsWithIgnoringCase(text, sendmailPrefix)) {
        Transport transport;
        transport.kind = TransportKind::Sendmail;
        transport.program = text.substr(sendmailPrefix.size());
        // A bare "sendmail:" gives an empty path, which is not absolute, so it is refused too.
        if (!transport.program.is_absolute()) {
            throw InvalidValue("the sendmail program must be given by its absolute path");
        }
        return transport;
    }
    for (const Scheme& scheme : smtpSchemes) {
        if (StartsWithIgnoringCase(text, scheme.prefix)) {
            return SmtpTransport(scheme, text.substr(scheme.prefix.size()));
        }
    }
    throw InvalidValue(
        "it must be smtp://host[:port], smtps://host[:port], sendmail:/absolute/path or none");
}

std::string TransportText(const Transport& transport) {
    switch (transport.kind) {
    case TransportKind::None:
        return "none";
    case TransportKind::Sendmail:
        return std::string(sendmailPrefix) + transport.program.string();
    case TransportKind::Smtp:
    case TransportKind::Smtps:
        break;
    }
    const std::string_view scheme =
        transport.kind == TransportKind::Smtp ? smtpSchemes[0].prefix : smtpSchemes[1].prefix;
    // Host names are checked to hold no colon, so a colon here marks an IPv6 host that needs its
    // brackets back.
    const bool ipv6 = transport.host.find(':') != std::string::npos;
    return std::string(scheme) + (ipv6 ? "[" + transport.host + "]" : transport.host) + ":" +
           std::to_string(transport.port);
}

} // namespace mailsystem
