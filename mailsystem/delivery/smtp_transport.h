// Delivery to an SMTP server through libcurl, every message of a flush over one
// connection (see CurlSession for how the connection is protected and authenticated).
//
// A message goes out as it lies in its file: streamed, with the CRLF line ends it was
// stored with, libcurl adding the dot-stuffing SMTP needs and announcing the size, so
// that a server with a smaller limit refuses it before the data. Every recipient must be
// accepted, or the message is not sent at all.
//
// What came of it, from libcurl's result and the server's last reply:
//   Delivered  the server took the message (250 after the data)
//   Permanent  a 5xx reply (to the greeting, MAIL, RCPT, DATA or the data)
//   Unknown    the message went out whole, then the connection ended or timed out before
//              the server's reply: it may have been delivered
//   Temporary  everything else: a 4xx reply, no connection, no greeting in time, a TLS,
//              certificate or STARTTLS failure, authentication refused, or any refusal
//              when the profile has credentials the server offered no way to use (the user
//              mends the profile, then the queued message goes)
#pragma once

#include "delivery/curl_session.h"
#include "delivery/delivery.h"

namespace mailsystem {

class SmtpTransport : public MailTransport {
public:
    // Throws MailError(Invalid) as CurlSession does; nothing is sent before Deliver.
    SmtpTransport(const Profile& profile, const DeliveryOptions& options);

    // Throws MailError(Storage) naming the file when the message cannot be opened, and
    // what `dataSent` throws (the transfer is abandoned before its end); every problem of
    // the delivery itself is the result, whose reply is the server's or libcurl's reason.
    DeliveryResult Deliver(const Envelope& envelope, const std::filesystem::path& message,
                           const std::function<void()>& dataSent) override;

private:
    // The outcome of a transfer from libcurl's result, the server's last reply and whether
    // the message went out whole (`ended`, the replies counted then).
    DeliveryResult Judge(CURLcode result, bool ended, std::size_t repliesBeforeEnd) const;
    DeliveryResult Verdict(CURLcode result, bool ended, std::size_t repliesBeforeEnd) const;
    // The profile has credentials, but the server offered no AUTH, libcurl went on
    // without it, and the server's last reply was to the mail transaction.
    bool CredentialsUnused() const;

    CurlSession session_;
    bool usesCredentials_;
};

} // namespace mailsystem
