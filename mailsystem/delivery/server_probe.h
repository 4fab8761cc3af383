// What a profile's SMTP server offers, found the way a delivery would connect (TLS,
// certificate checks, authentication) without sending anything: no sender, no recipient,
// no message. It lets the user see that a profile works before mail depends on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/profile.h"
#include "delivery/delivery.h"

namespace mailsystem {

struct ServerFacts {
    std::string greeting;                   // the server's first reply
    std::optional<std::uint64_t> sizeLimit; // SIZE in the EHLO reply, when it names one
    std::vector<std::string> authMethods;   // AUTH in the EHLO reply, e.g. PLAIN LOGIN
    std::string tlsVersion;                 // e.g. "TLSv1.3"; empty without TLS
    bool authenticated = false;             // the server accepted the profile's credentials
};

// Connects to the profile's server, says EHLO, does STARTTLS and authenticates when the
// profile has a user, then a NOOP and QUIT. Throws MailError(Invalid) when the profile
// cannot deliver (see CurlSession), for a sendmail profile ("nothing to test"), and with
// the server's reply or libcurl's reason when any step fails.
ServerFacts ProbeServer(const Profile& profile, const DeliveryOptions& options);

} // namespace mailsystem
