// Handing a stored message to a transport, and what came of it.
//
// A transport (SMTP through libcurl, or the local sendmail program) delivers one message
// at a time over what it keeps open for the whole flush: one connection per flush. The
// spooler owns the queue's rules; a transport only reports what happened, so that the
// queue can decide: delivered → Sent (or deleted), temporary → queued again later,
// permanent → Failed, unknown → held until the user says to send it again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "core/delivery_outcome.h"
#include "core/profile.h"

namespace mailsystem {

// Bytes of the message handed over so far, of `total`; for a progress display.
using DeliveryProgress = std::function<void(std::uint64_t sent, std::uint64_t total)>;

struct DeliveryOptions {
    bool trace = false;        // write the protocol dialogue to standard error, secrets redacted
    DeliveryProgress progress; // may be empty
};

class MailTransport {
public:
    virtual ~MailTransport() = default;
    // Delivers the stored message file (streamed, never read whole into memory) to the
    // envelope's recipients. `dataSent` is called once the last byte of the message has
    // been handed over and before the final reply is awaited, so that the queue can
    // journal that a lost connection from then on leaves the outcome unknown. Never
    // throws for a delivery problem: that is the result.
    virtual DeliveryResult Deliver(const Envelope& envelope, const std::filesystem::path& message,
                                   const std::function<void()>& dataSent) = 0;
};

// The transport of the profile. MailError(Invalid) when the profile cannot deliver (no
// transport, or credentials on a connection without TLS to a host that is not loopback),
// with a text saying why.
std::unique_ptr<MailTransport> MakeTransport(const Profile& profile,
                                             const DeliveryOptions& options);

// Initialises the libraries that delivery uses (libcurl with its TLS library, GMime),
// reading no setting of the user's, so that a spooler started ahead has done so by the
// time it is told to flush. A failure is left for the flush to report.
void PrepareDelivery() noexcept;

} // namespace mailsystem
