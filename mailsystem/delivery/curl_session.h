// One libcurl easy handle set up for a profile's SMTP server, kept for as long as the
// caller talks to that server. libcurl keeps the connection open between transfers on the
// same handle, so a flush of many messages uses one connection, and says QUIT when the
// handle goes.
//
// The set-up is where the profile's rules for the connection are kept: STARTTLS that must
// succeed for smtp:// (unless the profile says none), TLS from the first byte for
// smtps://, certificate and host-name checks always on unless the profile turns them off,
// and authentication only after TLS, so that a failed STARTTLS ends the session before a
// password is sent. A password is never sent without TLS except to this machine.
#pragma once

#include <curl/curl.h>

#include <array>
#include <memory>
#include <string>

#include "core/profile.h"
#include "delivery/credentials.h"
#include "delivery/delivery.h"
#include "delivery/smtp_dialogue.h"

namespace mailsystem {

// Initialises libcurl (and its TLS library) once per process; MailError(Invalid) saying
// why when it cannot be.
void EnsureCurl();

class CurlSession {
public:
    // Checks that the profile can reach its SMTP server and loads its credentials (the
    // password command runs here, once). Throws MailError(Invalid) saying why and what to
    // change when it cannot: no SMTP transport, credentials without TLS to a host that is
    // not loopback, a user without a password source or the other way round, or the
    // credentials' own problems (see LoadCredentials).
    CurlSession(const Profile& profile, const DeliveryOptions& options);
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    // For the options of one transfer; those of the connection are set.
    CURL* Handle() const noexcept { return handle_.get(); }
    const SmtpDialogue& Dialogue() const noexcept { return dialogue_; }

    // Runs one transfer (connecting, or reusing the connection of the one before).
    CURLcode Perform();

    // Why the last transfer failed, in libcurl's words (its message for the transfer, or
    // the text of the code), or the system's reason when no connection could be made.
    // Never holds a secret.
    std::string ErrorText(CURLcode result) const;

    // "smtp://host:port", for messages.
    const std::string& ServerText() const noexcept { return serverText_; }

private:
    struct HandleFree {
        void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
    };

    void SetConnectionOptions(const Profile& profile);
    void SetSecurityOptions(const Profile& profile);
    void SetAuthenticationOptions(const Profile& profile);
    void SetCallbacks();

    static int Debug(CURL* handle, curl_infotype type, char* data, size_t size, void* session);
    static int Progress(void* session, curl_off_t downloadTotal, curl_off_t downloaded,
                        curl_off_t uploadTotal, curl_off_t uploaded);

    Credentials credentials_;
    DeliveryOptions options_;
    SmtpDialogue dialogue_;
    std::string serverText_;
    std::array<char, CURL_ERROR_SIZE> error_{};
    std::unique_ptr<CURL, HandleFree> handle_;
};

} // namespace mailsystem
