// Mail profiles: who sends, where the mail is kept and how it leaves the machine.
//
// Profiles live in the settings store, one key each below
//   HKEY_CURRENT_USER\Software\Orvex\Postlane Mail\Profiles\<name>
// with every setting a text value (REG_SZ) that people may read and edit in the hive file.
// The value DefaultProfile of "...\Postlane Mail" names the default profile. A value that
// is missing or empty takes its default (see Profile); a value that is present must be
// valid, or loading the profile fails with a message that names the profile, the value
// and what is allowed. No value holds a password: credentials come from a password
// command, the desktop keyring or a netrc file.
//
// Profile names are 1 to 64 characters without a backslash or control character, and
// compare without regard to case (as the settings store compares key names).
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/mailbox.h"
#include "core/profile_transport.h"
#include "core/value_text.h"

namespace mailsystem {

// How the SMTP connection is protected: STARTTLS that must succeed, TLS from the first
// byte (smtps://), or none at all.
enum class TlsPolicy { Required, Implicit, None };

// Where the password for SMTP authentication comes from.
enum class CredentialSource { None, Command, Keyring, Netrc };

enum class AuthMethod { Auto, Plain, Login, XOAuth2 };

// What the send form does: show itself where it can (auto), always ask, or decide alone.
enum class FormMode { Auto, Ask, Send, Cancel };

template <>
struct Words<TlsPolicy> {
    static constexpr std::array<std::pair<TlsPolicy, std::string_view>, 3> table{{
        {TlsPolicy::Required, "required"},
        {TlsPolicy::Implicit, "implicit"},
        {TlsPolicy::None, "none"},
    }};
};

template <>
struct Words<CredentialSource> {
    static constexpr std::array<std::pair<CredentialSource, std::string_view>, 4> table{{
        {CredentialSource::None, "none"},
        {CredentialSource::Command, "command"},
        {CredentialSource::Keyring, "keyring"},
        {CredentialSource::Netrc, "netrc"},
    }};
};

template <>
struct Words<AuthMethod> {
    static constexpr std::array<std::pair<AuthMethod, std::string_view>, 4> table{{
        {AuthMethod::Auto, "auto"},
        {AuthMethod::Plain, "plain"},
        {AuthMethod::Login, "login"},
        {AuthMethod::XOAuth2, "xoauth2"},
    }};
};

template <>
struct Words<FormMode> {
    static constexpr std::array<std::pair<FormMode, std::string_view>, 4> table{{
        {FormMode::Auto, "auto"},
        {FormMode::Ask, "ask"},
        {FormMode::Send, "send"},
        {FormMode::Cancel, "cancel"},
    }};
};

struct Profile {
    std::string name;
    Mailbox sender;                       // From; the address is required
    std::filesystem::path storeFolder;    // default $XDG_DATA_HOME/postlane-mail/<name>
    std::filesystem::path contactsFolder; // default $XDG_DATA_HOME/postlane-mail/contacts
    Transport transport;                  // default none
    TlsPolicy tls = TlsPolicy::None;      // default: what the transport's scheme implies
    std::string user;                     // for SMTP authentication; empty: none
    CredentialSource credentials = CredentialSource::None;
    // A program and its arguments, written as a shell would split them (quotes and
    // backslashes), but run without a shell; it prints the password.
    std::string passwordCommand;
    std::filesystem::path netrcFile;
    AuthMethod auth = AuthMethod::Auto;
    std::filesystem::path caFile; // empty: the system's certificate authorities
    bool verifyCertificates = true;
    unsigned connectTimeout = 30; // seconds to wait for a connection to the server
    unsigned replyTimeout = 300;  // seconds to wait for each reply of the server
    bool keepSent = true;
    unsigned giveUpDays = 5; // a message that keeps failing for this long goes to Failed
    FormMode form = FormMode::Auto;

    bool operator==(const Profile&) const = default;
};

inline constexpr const char* systemSendmail = "/usr/sbin/sendmail";

// The TLS policy a transport's scheme implies: STARTTLS required for smtp://, implicit
// for smtps://, none where there is no SMTP.
TlsPolicy DefaultTlsPolicy(const Transport& transport);

// A profile of that name with every default, the sender being the user (see
// UserMailbox) and the transport the sendmail program when it is executable.
Profile NewProfile(const std::string& name,
                   const std::filesystem::path& sendmailProgram = systemSendmail);

// The sender a text such as `Ann Example <ann@example.com>` or `ann@example.com` names;
// InvalidValue when it is not exactly one valid mailbox.
Mailbox ParseSender(std::string_view text);

// The program and arguments of the profile's password command.
std::vector<std::string> PasswordCommandArguments(const Profile& profile);

// Every setting as (value name, text), in the order they are stored and shown.
std::vector<std::pair<std::string_view, std::string>> ProfileSettings(const Profile& profile);

// Sets the setting of that stored name (e.g. "ReplyTimeout") from its text, as loading
// would; InvalidValue when the text is not a value of that setting.
void ReadSetting(Profile& profile, std::string_view name, std::string_view text);

// The names of the stored profiles, in the settings store's order.
std::vector<std::string> ProfileNames();

// The stored DefaultProfile, when it is set.
std::optional<std::string> DefaultProfileName();

// MailError NotFound: `The mail profile "X" does not exist.`; Invalid for a bad name or
// a stored value that is not valid; Storage when the settings cannot be read.
Profile LoadProfile(const std::string& name);

// The profile DefaultProfile names. Without it: the only stored profile, or when there is
// none the built-in profile "Default" (NewProfile, not saved); several stored profiles
// give MailError Ambiguous, asking the user to choose one.
Profile LoadDefaultProfile(const std::filesystem::path& sendmailProgram = systemSendmail);

// Validates the profile as loading would, then writes every value (creating the key when
// needed). MailError Invalid names the first value that is not valid.
void SaveProfile(const Profile& profile);

// SaveProfile for a profile that must not exist yet: MailError Invalid when it does.
void AddProfile(const Profile& profile);

// Removes the profile's settings (never its mail). When it was the default, no profile is
// the default afterwards. MailError NotFound when it does not exist.
void RemoveProfile(const std::string& name);

// MailError NotFound when no such profile exists.
void SetDefaultProfile(const std::string& name);

} // namespace mailsystem
