/*
 * Sets up one libcurl easy handle for sending mail through a profile's SMTP server. The
 * constructor checks the profile, initialises libcurl once per process, loads the credentials and
 * then sets connection, TLS, login and callback options in turn, each setter relying on the handle
 * and credentials already in place. The Debug and Progress callbacks get the session through their
 * user pointer: Debug records the server dialogue and Progress reports upload progress to the
 * caller. Perform runs one transfer, and ErrorText turns its result into a message.
 */
#include "delivery/curl_session.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/address.h"
#include "core/error_text.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

// Prefixes every refusal with the profile's quoted name; problem continues the sentence.
[[noreturn]] void Refuse(const Profile& profile, const std::string& problem) {
    throw MailError(ErrorKind::Invalid, "The mail profile " + Quoted(profile.name) + " " + problem);
}

// Builds the command line a user can run to change the setting, shown in back quotes inside error
// texts.
std::string SetCommand(const Profile& profile, std::string_view options) {
    return "`postlane-mail profile set " + profile.name + " " + std::string(options) + "`";
}

// Where a password may travel without TLS: nowhere but this machine.
bool IsLoopback(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    if (::inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
        return IN6_IS_ADDR_LOOPBACK(&v6);
    }
    // Only this exact name counts; other host names are not resolved.
    return host == "localhost";
}

void CheckProfile(const Profile& profile) {
    const TransportKind kind = profile.transport.kind;
    if (kind != TransportKind::Smtp && kind != TransportKind::Smtps) {
        Refuse(profile, "does not send through an SMTP server: set one with " +
                            SetCommand(profile, "--smtp smtp://HOST:587") + ".");
    }
    // A netrc file supplies the login itself, so only command and keyring sources require a user
    // name.
    const bool hasCredentials = profile.credentials != CredentialSource::None;
    const bool needsUser = hasCredentials && profile.credentials != CredentialSource::Netrc;
    if (!profile.user.empty() && !hasCredentials) {
        Refuse(profile, "has the user name " + Quoted(profile.user) +
                            " but no source for its password: set one with " +
                            SetCommand(profile, "--password-command COMMAND") +
                            " (or --keyring, or --netrc FILE).");
    }
    if (needsUser && profile.user.empty()) {
        Refuse(profile, "takes a password from its " + std::string(WordOf(profile.credentials)) +
                            " but has no user name: set one with " +
                            SetCommand(profile, "--user USER") + ".");
    }
    // The transport kind is checked first so that every refusal after it concerns an SMTP profile.
    if (hasCredentials && profile.tls == TlsPolicy::None && !IsLoopback(profile.transport.host)) {
        Refuse(profile, "would send its password without TLS to " + Quoted(profile.transport.host) +
                            ": use TLS with " + SetCommand(profile, "--tls required") +
                            " (or an smtps:// transport), or send through a server on this "
                            "machine.");
    }
}

// The name we greet the server with; the machine's name when it is a plain host name.
std::string HelloName() {
    char name[256] = {};
    // The buffer is zeroed and one byte is held back, so name stays NUL-terminated even when the
    // name is cut short.
    if (::gethostname(name, sizeof name - 1) != 0) {
        return "localhost";
    }
    const std::string_view text(name);
    // Only letters, digits, dots and hyphens pass. An empty name, or one with any other byte,
    // gives "localhost".
    const bool plain =
        !text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyz"
                                                "ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "0123456789.-") == std::string_view::npos;
    return plain ? std::string(text) : "localhost";
}

// The server's URL; with a login before the host when one is given.
std::string ServerUrl(const Transport& transport, const std::string& login = {}) {
    const bool ipv6 = transport.host.find(':') != std::string::npos;
    std::string userPart;
    if (!login.empty()) {
        // The login is percent-escaped so that a user such as "a@b" becomes "a%40b" and cannot be
        // read as the end of the user part.
        char* const escaped = curl_easy_escape(nullptr, login.data(), int(login.size()));
        userPart = std::string(escaped == nullptr ? "" : escaped) + "@";
        curl_free(escaped);
    }
    return std::string(transport.kind == TransportKind::Smtps ? "smtps://" : "smtp://") + userPart +
           (ipv6 ? "[" + transport.host + "]" : transport.host) + ":" +
           std::to_string(transport.port);
}

const char* LoginOptions(AuthMethod method) {
    switch (method) {
    case AuthMethod::Plain:
        return "AUTH=PLAIN";
    case AuthMethod::Login:
        return "AUTH=LOGIN";
    case AuthMethod::XOAuth2:
        return "AUTH=XOAUTH2";
    case AuthMethod::Auto:
        break;
    }
    return nullptr; // whatever the server offers, libcurl choosing the strongest
}

} // namespace

void EnsureCurl() {
    static std::once_flag once;
    static CURLcode initialised = CURLE_OK;
    // curl_global_init runs once per process. Its result is kept, so a failure is thrown again on
    // every later call.
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initialised != CURLE_OK) {
        throw MailError(ErrorKind::Invalid, std::string("libcurl cannot be initialised: ") +
                                                curl_easy_strerror(initialised) + ".");
    }
}

CurlSession::CurlSession(const Profile& profile, const DeliveryOptions& options)
    : options_(options), dialogue_(options.trace ? stderr : nullptr) {
    // The profile is checked before LoadCredentials, so no password is fetched for a profile that
    // would be refused anyway.
    CheckProfile(profile);
    EnsureCurl();
    credentials_ = LoadCredentials(profile);
    // Built without a login, for use in error texts.
    serverText_ = ServerUrl(profile.transport);
    handle_.reset(curl_easy_init());
    if (handle_ == nullptr) {
        throw MailError(ErrorKind::Invalid, "libcurl cannot make a connection handle.");
    }
    SetConnectionOptions(profile);
    SetSecurityOptions(profile);
    SetAuthenticationOptions(profile);
    SetCallbacks();
}

CurlSession::~CurlSession() = default;

void CurlSession::SetConnectionOptions(const Profile& profile) {
    CURL* const handle = handle_.get();
    // libcurl looks a netrc file up only without CURLOPT_USERNAME; a user name in the URL
    // picks that login's entry. The URL's path is the name libcurl gives in EHLO.
    const bool netrc = !credentials_.netrcFile.empty();
    // The login appears in the URL only for netrc, where it selects the entry libcurl looks up.
    const std::string url =
        ServerUrl(profile.transport, netrc ? profile.user : std::string()) + "/" + HelloName();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    curl_easy_setopt(handle, CURLOPT_TCP_NODELAY, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, long(profile.connectTimeout));
    // Each reply, the greeting and the one after the data included.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(profile.replyTimeout));
    // While the message goes out, the same time for a server that stops taking it.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, long(profile.replyTimeout));
    // libcurl writes failure details into this buffer, so it must stay valid as long as the handle
    // does.
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_.data());
}

void CurlSession::SetSecurityOptions(const Profile& profile) {
    CURL* const handle = handle_.get();
    curl_easy_setopt(handle, CURLOPT_USE_SSL,
                     long(profile.tls == TlsPolicy::None ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
    const bool verify = profile.verifyCertificates;
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, verify ? 1L : 0L);
    // The value 2 checks that the certificate names the host; 0 turns both checks off.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, verify ? 2L : 0L);
    if (!profile.caFile.empty()) {
        // The profile's authorities instead of the system's, not besides them.
        curl_easy_setopt(handle, CURLOPT_CAINFO, profile.caFile.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
}

void CurlSession::SetAuthenticationOptions(const Profile& profile) {
    CURL* const handle = handle_.get();
    if (!credentials_.netrcFile.empty()) {
        curl_easy_setopt(handle, CURLOPT_NETRC_FILE, credentials_.netrcFile.c_str());
        // With REQUIRED, libcurl takes the password only from the netrc file and ignores one in
        // the URL.
        curl_easy_setopt(handle, CURLOPT_NETRC, long(CURL_NETRC_REQUIRED));
    } else if (!credentials_.password.Empty()) {
        curl_easy_setopt(handle, CURLOPT_USERNAME, profile.user.c_str());
        // For xoauth2 the secret is sent as a bearer token instead of a password.
        curl_easy_setopt(
            handle, profile.auth == AuthMethod::XOAuth2 ? CURLOPT_XOAUTH2_BEARER : CURLOPT_PASSWORD,
            credentials_.password.CString());
    }
    // A null value from LoginOptions leaves the mechanism to libcurl.
    curl_easy_setopt(handle, CURLOPT_LOGIN_OPTIONS, LoginOptions(profile.auth));
}

void CurlSession::SetCallbacks() {
    CURL* const handle = handle_.get();
    // The replies are kept whether or not a trace was asked for: libcurl reports them only
    // when verbose.
    curl_easy_setopt(handle, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(handle, CURLOPT_DEBUGFUNCTION, &CurlSession::Debug);
    curl_easy_setopt(handle, CURLOPT_DEBUGDATA, this);
    // Progress reports are turned on only when the caller gave a progress function.
    if (options_.progress) {
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &CurlSession::Progress);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, this);
    }
}

int CurlSession::Debug(CURL*, curl_infotype type, char* data, size_t size, void* session) {
    // Nothing may unwind through libcurl; a note lost for want of memory is no failure.
    try {
        static_cast<CurlSession*>(session)->dialogue_.Record(type, std::string_view(data, size));
    } catch (...) {
    }
    // libcurl requires a debug callback to return 0.
    return 0;
}

int CurlSession::Progress(void* session, curl_off_t, curl_off_t, curl_off_t uploadTotal,
                          curl_off_t uploaded) {
    try {
        // libcurl counts the dots it adds; the caller knows the size of the file.
        const curl_off_t sent = uploadTotal > 0 ? std::min(uploaded, uploadTotal) : uploaded;
        static_cast<CurlSession*>(session)->options_.progress(std::uint64_t(sent),
                                                              std::uint64_t(uploadTotal));
    } catch (...) {
    }
    // Always 0, so a failing progress function never aborts the transfer.
    return 0;
}

CURLcode CurlSession::Perform() {
    dialogue_.StartTransfer();
    // Cleared so that ErrorText does not report a message left over from an earlier transfer.
    error_[0] = '\0';
    return curl_easy_perform(handle_.get());
}

std::string CurlSession::ErrorText(CURLcode result) const {
    long osError = 0;
    // For a refused connection, the operating system's reason together with the server's URL is
    // clearer than libcurl's generic text.
    if (result == CURLE_COULDNT_CONNECT &&
        curl_easy_getinfo(handle_.get(), CURLINFO_OS_ERRNO, &osError) == CURLE_OK && osError != 0) {
        return "cannot connect to " + serverText_ + ": " + std::strerror(int(osError));
    }
    // libcurl's detailed buffer wins when it was filled; otherwise the generic text for the code
    // is used.
    return error_[0] != '\0' ? std::string(error_.data()) : curl_easy_strerror(result);
}

} // namespace mailsystem
