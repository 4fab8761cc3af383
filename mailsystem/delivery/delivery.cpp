/*
 * Chooses the transport a profile delivers through, and warms up the delivery libraries ahead of
 * use. A profile without a transport becomes an error naming the command that sets one. An
 * initialisation failure is swallowed here, so that the later flush initialises again and reports
 * it.
 */
#include "delivery/delivery.h"

#include "core/address.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"
#include "delivery/curl_session.h"
#include "delivery/sendmail_transport.h"
#include "delivery/smtp_transport.h"

namespace mailsystem {

std::unique_ptr<MailTransport> MakeTransport(const Profile& profile,
                                             const DeliveryOptions& options) {
    switch (profile.transport.kind) {
    case TransportKind::Smtp:
    case TransportKind::Smtps:
        return std::make_unique<SmtpTransport>(profile, options);
    case TransportKind::Sendmail:
        return std::make_unique<SendmailTransport>(profile);
    // None leaves the switch for the throw below, and so would any kind the switch does not name.
    case TransportKind::None:
        break;
    }
    throw MailError(ErrorKind::Invalid,
                    "The mail profile \"" + EscapeControlCharacters(profile.name) +
                        "\" has no transport, so its messages stay in the outbox. Set one with: "
                        "postlane-mail profile set " +
                        profile.name + " --smtp smtp://HOST:587 (or --sendmail PATH)");
}

void PrepareDelivery() noexcept {
    try {
        EnsureCurl();
        EnsureGMime();
    } catch (const MailError&) {
        // The flush initialises them again and says why they cannot be.
    }
}

} // namespace mailsystem
