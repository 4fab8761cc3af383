/*
 * Tests a profile's SMTP server by opening the same libcurl session a delivery would, asking it
 * only for a NOOP. It then reads the session's recorded dialogue for the greeting, the EHLO
 * capabilities, the TLS version and whether authentication succeeded. Capability words are matched
 * without regard to case, so SIZE and either form of AUTH are found however the server writes
 * them.
 */
#include "delivery/server_probe.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

#include "core/address.h"
#include "core/error_text.h"
#include "core/mail_error.h"
#include "delivery/curl_session.h"

namespace mailsystem {
namespace {

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// The words of one EHLO line after its reply code: "250-SIZE 1000" gives SIZE 1000.
std::vector<std::string> Words(const std::string& line) {
    // The first four characters are the code and its separator, so a line of four characters or
    // fewer has no words.
    std::istringstream stream(line.size() > 4 ? line.substr(4) : std::string());
    std::vector<std::string> words;
    for (std::string word; stream >> word;) {
        words.push_back(word);
    }
    return words;
}

// Reads SIZE and AUTH (also the old form AUTH=PLAIN LOGIN) from the EHLO reply. The first
// line greets and is skipped.
void ReadCapabilities(const SmtpReply& reply, ServerFacts& facts) {
    for (std::size_t i = 1; i < reply.lines.size(); ++i) {
        std::vector<std::string> words = Words(reply.lines[i]);
        if (words.empty()) {
            continue;
        }
        std::string keyword = Upper(words.front());
        // The old form joins the first method to the keyword: erasing the five characters of
        // "AUTH=" from "AUTH=PLAIN LOGIN" leaves the methods PLAIN and LOGIN. In the new form the
        // keyword word itself is dropped.
        if (keyword.starts_with("AUTH=")) {
            words.front().erase(0, 5);
            keyword = "AUTH";
        } else if (keyword == "AUTH") {
            words.erase(words.begin());
        }
        if (keyword == "AUTH") {
            for (const std::string& method : words) {
                // Methods are stored upper-cased and once each, so a server that lists both forms
                // gives no duplicates.
                if (!method.empty() && std::ranges::find(facts.authMethods, Upper(method)) ==
                                           facts.authMethods.end()) {
                    facts.authMethods.push_back(Upper(method));
                }
            }
        } else if (keyword == "SIZE" && words.size() == 2) {
            std::uint64_t limit = 0;
            const std::string& digits = words[1];
            const auto [end, error] =
                std::from_chars(digits.data(), digits.data() + digits.size(), limit);
            // SIZE 0 announces the extension without a limit.
            if (error == std::errc() && end == digits.data() + digits.size() && limit > 0) {
                facts.sizeLimit = limit;
            }
        }
    }
}

} // namespace

ServerFacts ProbeServer(const Profile& profile, const DeliveryOptions& options) {
    // Checked before CurlSession, whose own check would only report that there is no SMTP
    // transport.
    if (profile.transport.kind == TransportKind::Sendmail) {
        throw MailError(ErrorKind::Invalid,
                        "The mail profile " + Quoted(profile.name) +
                            " delivers through the sendmail program " +
                            Quoted(profile.transport.program.string()) +
                            ": there is no server connection, so nothing to test.");
    }
    CurlSession session(profile, options);
    // With no recipient and no body, libcurl sends just this command once it has greeted
    // and authenticated.
    curl_easy_setopt(session.Handle(), CURLOPT_CUSTOMREQUEST, "NOOP");
    curl_easy_setopt(session.Handle(), CURLOPT_NOBODY, 1L);
    const CURLcode result = session.Perform();
    const SmtpDialogue& dialogue = session.Dialogue();
    // A server reply of 400 or above, such as 535 after AUTH, explains the failure better than
    // libcurl's code. With no reply, or a lower one, libcurl's text is used.
    if (result != CURLE_OK) {
        const std::optional<SmtpReply>& reply = dialogue.LastReply();
        const std::string reason =
            reply && reply->code >= 400 ? reply->Text() : session.ErrorText(result);
        throw MailError(ErrorKind::Invalid, "The mail server of the profile " +
                                                Quoted(profile.name) + " (" + session.ServerText() +
                                                ") cannot be used: " + reason);
    }
    ServerFacts facts;
    facts.greeting = dialogue.Greeting().Text();
    ReadCapabilities(dialogue.Capabilities(), facts);
    facts.tlsVersion = dialogue.TlsVersion();
    facts.authenticated = dialogue.Authenticated();
    return facts;
}

} // namespace mailsystem
