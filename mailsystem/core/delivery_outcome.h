// What a delivery attempt is about and what came of it: the envelope a queued message
// keeps, and the outcome a transport reports. The queue decides by the outcome: delivered →
// Sent (or deleted), temporary → queued again later, permanent → Failed, unknown → held
// until the user says to send it again.
#pragma once

#include <string>
#include <vector>

namespace mailsystem {

// The SMTP envelope: addresses only, validated when the message was composed (none starts
// with '-' or holds a blank or control character).
struct Envelope {
    std::string sender;
    std::vector<std::string> recipients;
};

enum class Outcome {
    Delivered, // the server (or sendmail) took the message
    Temporary, // not taken, try again later: 4xx, refused or lost connection before the data
    Permanent, // not taken, never will be: 5xx, sendmail's permanent exit
    Unknown,   // the data went out but no final reply came: it may have been delivered
};

struct DeliveryResult {
    Outcome outcome = Outcome::Temporary;
    // The server's reply or the problem, for the user and the journal; never a secret.
    std::string reply;
};

} // namespace mailsystem
