// The SMTP dialogue as libcurl reports it to its debug callback. It keeps the server's
// replies, which tell why a transfer failed and what the server offers, and writes the
// trace a user asks for, with authentication replaced before it is written:
//   C: EHLO host            a command of ours
//   S: 250-SIZE 10240000    a line of the server's reply
//   C: AUTH PLAIN <redacted>
//   C: <redacted>           every line that answers a 334 challenge
//   C: (message, 1234 bytes)
//   * STARTTLS ...          libcurl's own notes
#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mailsystem {

struct SmtpReply {
    int code = 0;                   // 0 when the server's line had no reply code
    std::vector<std::string> lines; // as received, without line ends
    // The verb of the command it answers, in capitals ("DATA" also for the reply to the
    // message itself); empty for a greeting.
    std::string command;

    // The lines joined by newlines.
    std::string Text() const;
};

class SmtpDialogue {
public:
    // `trace` receives the dialogue when it is not null.
    explicit SmtpDialogue(std::FILE* trace) : trace_(trace) {}

    // Takes what libcurl hands its debug callback; lines may arrive in pieces.
    void Record(curl_infotype type, std::string_view bytes);

    // Forgets the replies of the transfer before; what the server said about itself stays.
    void StartTransfer() noexcept;

    // The last complete reply of this transfer, the answer to QUIT excepted: the reply a
    // failure is the server's.
    const std::optional<SmtpReply>& LastReply() const noexcept { return lastReply_; }
    // Complete replies received in this transfer.
    std::size_t RepliesReceived() const noexcept { return replies_; }

    // The first reply of the connection, and the server's last answer to EHLO.
    const SmtpReply& Greeting() const noexcept { return greeting_; }
    const SmtpReply& Capabilities() const noexcept { return capabilities_; }
    // Whether the server accepted an AUTH command (235).
    bool Authenticated() const noexcept { return authenticated_; }
    // Whether the last EHLO reply offered AUTH: libcurl goes on without authenticating
    // when it did not.
    bool OffersAuthentication() const;
    // The TLS protocol version libcurl negotiated ("TLSv1.3"), empty without TLS.
    const std::string& TlsVersion() const noexcept { return tlsVersion_; }

private:
    void ClientLine(std::string_view line);
    void ServerLine(std::string_view line);
    void CompleteReply();
    void Note(std::string_view text);
    void Trace(std::string_view prefix, std::string_view line) const;

    std::FILE* trace_;
    std::string pendingIn_;  // a server line not yet complete
    std::string pendingOut_; // a command not yet complete
    SmtpReply current_;
    std::optional<SmtpReply> lastReply_;
    std::size_t replies_ = 0;
    SmtpReply greeting_;
    SmtpReply capabilities_;
    std::string lastCommand_; // its verb in capitals; empty before the first
    bool answeringChallenge_ = false;
    bool authenticated_ = false;
    std::string tlsVersion_;
};

} // namespace mailsystem
