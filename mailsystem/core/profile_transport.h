// How a profile's messages leave the machine, and its one-line text form:
//   smtp://host[:port]      SMTP submission (port 587 when not given), STARTTLS
//   smtps://host[:port]     SMTP with TLS from the first byte (port 465 when not given)
//   sendmail:/absolute/path the local sendmail interface
//   none                    messages stay in the outbox
// The host is a name, an IPv4 address or an IPv6 address in brackets. The URL carries
// nothing else: user names and passwords have settings of their own (and passwords are
// never stored), and a path, query or fragment would mean nothing to a mail server.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace mailsystem {

enum class TransportKind { None, Smtp, Smtps, Sendmail };

struct Transport {
    TransportKind kind = TransportKind::None;
    std::string host;              // Smtp, Smtps: IPv6 addresses without their brackets
    std::uint16_t port = 0;        // Smtp, Smtps
    std::filesystem::path program; // Sendmail

    bool operator==(const Transport&) const = default;
};

inline constexpr std::uint16_t smtpSubmissionPort = 587;
inline constexpr std::uint16_t smtpsPort = 465;

// The transport a text names; InvalidValue saying what is wrong otherwise. Scheme names
// are matched without regard to case.
Transport ParseTransport(std::string_view text);

// The text form; the port is always written, so that a stored profile shows where it
// connects.
std::string TransportText(const Transport& transport);

} // namespace mailsystem
