/*
 * Reads, checks and writes mail profiles, one settings-store key per profile, with each stored
 * value tied to a Profile member through the table of Field entries. Loading starts from defaults,
 * applies each non-empty stored text through its field's reader, takes the TLS policy from the
 * transport when none is stored, then checks the settings against each other. Saving runs the same
 * path over the profile's own texts before anything is written, so a profile is stored only when
 * its texts pass the checks that loading applies. Names match without regard to case, and the
 * default profile is a value beside the profiles' key.
 */
#include "core/profile.h"

#include <unistd.h>

#include <charconv>
#include <functional>
#include <memory>

#include <gmime/gmime.h>

#include "core/address.h"
#include "core/error_text.h"
#include "core/gmime_runtime.h"
#include "core/mail_error.h"
#include "core/settings_key.h"
#include "core/user_account.h"
#include "core/utf8.h"

namespace mailsystem {
namespace {

const std::string productKey = "Software\\Orvex\\Postlane Mail";
const std::string profilesKey = productKey + "\\Profiles";
const std::string defaultProfileValue = "DefaultProfile";
constexpr glong maxNameCharacters = 64;

// C0 controls, DEL and the C1 range 0x80–0x9F are refused; every code point above stays allowed,
// so a no-break space (U+00A0) passes.
bool IsControl(gunichar character) {
    return character < 0x20 || character == 0x7F || (character >= 0x80 && character <= 0x9F);
}

// Valid UTF-8 without control characters: a line break in a name or user would end a
// header or an SMTP command.
bool IsPlainText(std::string_view text) {
    // Validation must come first, because g_utf8_get_char in the walk below expects well-formed
    // sequences.
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
        return false;
    }
    for (const char* at = text.data(); at < text.data() + text.size(); at = NextCharacter(at)) {
        if (IsControl(g_utf8_get_char(at))) {
            return false;
        }
    }
    return true;
}

void CheckPlainText(std::string_view text) {
    if (!IsPlainText(text)) {
        throw InvalidValue("it must be UTF-8 text without control characters");
    }
}

// The name is a key of the settings store and, by default, the store folder's name.
void CheckName(const std::string& name) {
    // Each check throws, so the first failing rule ends the function and only its reason is
    // reported.
    const auto refuse = [&](const std::string& reason) {
        throw MailError(ErrorKind::Invalid,
                        Quoted(name) + " is not a valid mail profile name: " + reason + ".");
    };
    // The backslash would open a deeper level under ProfileKey, and a slash would put the default
    // store folder below MailFolder in a subfolder.
    if (!IsPlainText(name) || name.find_first_of("\\/") != std::string::npos) {
        refuse("it must not hold a backslash, a slash or a control character");
    }
    // Counted in characters, not bytes: a name of 64 two-byte letters is 128 bytes and passes; an
    // empty name counts 0 and is refused.
    const glong length = g_utf8_strlen(name.data(), static_cast<gssize>(name.size()));
    if (length < 1 || length > maxNameCharacters) {
        refuse("it must have 1 to 64 characters");
    }
    // These would make the default store folder MailFolder itself or its parent.
    if (name == "." || name == "..") {
        refuse("it cannot be a folder name");
    }
}

std::string ProfileKey(const std::string& name) {
    return profilesKey + "\\" + name;
}

std::filesystem::path MailFolder() {
    return DataHome() / "postlane-mail";
}

// Only the form is checked: the folder need not exist, and "/a/../b" passes as written.
std::filesystem::path AbsolutePath(std::string_view text) {
    std::filesystem::path path(text);
    if (!path.is_absolute()) {
        throw InvalidValue("it must be an absolute path");
    }
    return path;
}

// Frees the null-terminated vector that g_shell_parse_argv returns, strings and array together.
struct ShellStrings {
    void operator()(char** strings) const { g_strfreev(strings); }
};

// The words of a command as a shell would split them; the parser refuses text that names
// no program.
std::vector<std::string> CommandWords(const std::string& command) {
    char** words = nullptr;
    if (!IsPlainText(command) || !g_shell_parse_argv(command.c_str(), nullptr, &words, nullptr)) {
        throw InvalidValue("it must be a program and its arguments, with every quote closed");
    }
    // Ownership is taken only after the parse succeeded, so the deleter sees only a vector the
    // parser filled.
    const std::unique_ptr<char*, ShellStrings> owner(words);
    std::vector<std::string> arguments;
    for (char** word = words; *word != nullptr; ++word) {
        arguments.emplace_back(*word);
    }
    return arguments;
}

// One stored value of a profile. Empty and missing values keep the default, so `read`
// sees non-empty text only; it throws InvalidValue for text that is not a value.
struct Field {
    // The same name is the value name that ProfileFromTexts looks up and that WriteProfile writes.
    std::string_view name;  // in the settings store and in `profile show`
    std::string_view label; // in messages: "has an invalid <label>"
    // Gives the member as stored text; for an unset path or user this is empty, which reads back
    // as the default.
    std::string (*text)(const Profile&);
    // Parses and assigns one member, throwing InvalidValue; members set by earlier readers stay as
    // they are.
    void (*read)(Profile&, std::string_view);
};

// A whole number from 1 to `largest`, written in decimal digits only.
unsigned ReadCount(std::string_view text, unsigned largest) {
    // from_chars takes no sign and no spaces, and reports overflow as an error. With largest 3600,
    // "30" and "030" give 30, while " 30", "30s", "0", "3601" and "99999999999" are all refused.
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 1 || value > largest) {
        throw InvalidValue("it must be a whole number from 1 to " + std::to_string(largest));
    }
    return value;
}

constexpr unsigned largestTimeout = 3600; // seconds
constexpr unsigned largestGiveUpDays = 365;

template <typename Enum>
std::string Word(Enum value) {
    return std::string(WordOf(value));
}

// Table order is the order that ProfileSettings lists and WriteProfile writes the values, and the
// order that loading reads them.
const Field fields[] = {
    {"FromName", "sender name", [](const Profile& p) { return p.sender.name; },
     [](Profile& p, std::string_view text) {
         CheckPlainText(text);
         p.sender.name = text;
     }},
    {"FromAddress", "sender address", [](const Profile& p) { return p.sender.address; },
     [](Profile& p, std::string_view text) {
         // The text is stored as written; ParseAddress only decides whether it is accepted.
         if (!ParseAddress(text)) {
             throw InvalidValue("it must be an e-mail address such as ann@example.com");
         }
         p.sender.address = text;
     }},
    {"Store", "store folder", [](const Profile& p) { return p.storeFolder.string(); },
     [](Profile& p, std::string_view text) { p.storeFolder = AbsolutePath(text); }},
    {"Contacts", "contacts folder", [](const Profile& p) { return p.contactsFolder.string(); },
     [](Profile& p, std::string_view text) { p.contactsFolder = AbsolutePath(text); }},
    {"Transport", "transport", [](const Profile& p) { return TransportText(p.transport); },
     [](Profile& p, std::string_view text) { p.transport = ParseTransport(text); }},
    {"TLS", "TLS policy", [](const Profile& p) { return Word(p.tls); },
     [](Profile& p, std::string_view text) { p.tls = ParseWord<TlsPolicy>(text); }},
    {"User", "user name", [](const Profile& p) { return p.user; },
     [](Profile& p, std::string_view text) {
         CheckPlainText(text);
         p.user = text;
     }},
    {"Credentials", "credential source", [](const Profile& p) { return Word(p.credentials); },
     [](Profile& p, std::string_view text) { p.credentials = ParseWord<CredentialSource>(text); }},
    {"PasswordCommand", "password command", [](const Profile& p) { return p.passwordCommand; },
     [](Profile& p, std::string_view text) {
         p.passwordCommand = text;
         // The split words are thrown away; this call only refuses a command that cannot be
         // parsed. PasswordCommandArguments splits it again when it is used.
         CommandWords(p.passwordCommand);
     }},
    {"NetrcFile", "netrc file", [](const Profile& p) { return p.netrcFile.string(); },
     [](Profile& p, std::string_view text) { p.netrcFile = AbsolutePath(text); }},
    {"Authentication", "authentication method", [](const Profile& p) { return Word(p.auth); },
     [](Profile& p, std::string_view text) { p.auth = ParseWord<AuthMethod>(text); }},
    {"CAFile", "CA file", [](const Profile& p) { return p.caFile.string(); },
     [](Profile& p, std::string_view text) { p.caFile = AbsolutePath(text); }},
    {"VerifyCertificates", "certificate check setting",
     [](const Profile& p) { return Word(p.verifyCertificates); },
     [](Profile& p, std::string_view text) { p.verifyCertificates = ParseWord<bool>(text); }},
    {"ConnectTimeout", "connect time-out",
     [](const Profile& p) { return std::to_string(p.connectTimeout); },
     [](Profile& p, std::string_view text) { p.connectTimeout = ReadCount(text, largestTimeout); }},
    {"ReplyTimeout", "reply time-out",
     [](const Profile& p) { return std::to_string(p.replyTimeout); },
     [](Profile& p, std::string_view text) { p.replyTimeout = ReadCount(text, largestTimeout); }},
    {"KeepSent", "keep-sent setting", [](const Profile& p) { return Word(p.keepSent); },
     [](Profile& p, std::string_view text) { p.keepSent = ParseWord<bool>(text); }},
    {"GiveUpDays", "give-up period", [](const Profile& p) { return std::to_string(p.giveUpDays); },
     [](Profile& p, std::string_view text) { p.giveUpDays = ReadCount(text, largestGiveUpDays); }},
    {"Form", "form mode", [](const Profile& p) { return Word(p.form); },
     [](Profile& p, std::string_view text) { p.form = ParseWord<FormMode>(text); }},
};

[[noreturn]] void Refuse(const Profile& profile, const std::string& problem) {
    throw MailError(ErrorKind::Invalid, "The mail profile " + Quoted(profile.name) + " " + problem);
}

// The rules that tie settings together, once each value is valid on its own.
void CheckCombination(const Profile& profile) {
    // A stored profile without FromAddress keeps the empty default sender, so it is refused here
    // on load.
    if (profile.sender.address.empty()) {
        Refuse(profile, "has no sender address: set one with `postlane-mail profile set " +
                            profile.name + " --from ADDRESS`.");
    }
    const std::string transport = Quoted(TransportText(profile.transport));
    const std::string tls = Quoted(WordOf(profile.tls));
    // With the next check, smtp with implicit TLS is refused, as is smtps with any other policy;
    // sendmail and no transport pass either policy here.
    if (profile.transport.kind == TransportKind::Smtp && profile.tls == TlsPolicy::Implicit) {
        Refuse(profile, "has the TLS policy " + tls + " with the transport " + transport +
                            ": implicit TLS needs an smtps:// transport.");
    }
    if (profile.transport.kind == TransportKind::Smtps && profile.tls != TlsPolicy::Implicit) {
        Refuse(profile, "has the TLS policy " + tls + " with the transport " + transport +
                            ": smtps:// always uses implicit TLS.");
    }
    const std::string source = Quoted(WordOf(profile.credentials));
    // Comparing the two conditions refuses both mismatches. Source Command with no command gives
    // true == true; a command kept with source Netrc gives false == false.
    if ((profile.credentials == CredentialSource::Command) == profile.passwordCommand.empty()) {
        Refuse(profile,
               profile.passwordCommand.empty()
                   ? "takes its password from a command but has no password command."
                   : "has a password command, but its credential source is " + source + ".");
    }
    // The same pairing for the netrc file: a file is named exactly when the source is Netrc.
    if ((profile.credentials == CredentialSource::Netrc) == profile.netrcFile.empty()) {
        Refuse(profile, profile.netrcFile.empty()
                            ? "takes its password from a netrc file but names none."
                            : "names a netrc file, but its credential source is " + source + ".");
    }
    if (profile.auth == AuthMethod::XOAuth2 && profile.credentials != CredentialSource::Command) {
        Refuse(profile, "uses the authentication method \"xoauth2\", which needs a password "
                        "command to give the access token.");
    }
    // Compared as path texts, not as folders on disk, so two spellings of one folder pass.
    if (profile.storeFolder == profile.contactsFolder) {
        Refuse(profile, "keeps its mail in its contacts folder " +
                            Quoted(profile.storeFolder.string()) + ": the two must differ.");
    }
}

// A profile named `name` from its stored texts (`lookup` gives "" for a missing value),
// with the defaults where a text is empty. MailError Invalid for any value not allowed.
Profile ProfileFromTexts(const std::string& name,
                         const std::function<std::string(std::string_view)>& lookup) {
    Profile profile;
    profile.name = name;
    // The default store folder follows the name, so each profile gets its own folder unless Store
    // is set.
    profile.storeFolder = MailFolder() / name;
    profile.contactsFolder = MailFolder() / "contacts";
    for (const Field& field : fields) {
        const std::string text = lookup(field.name);
        // Empty and missing texts alike leave the default in place.
        if (text.empty()) {
            continue;
        }
        try {
            field.read(profile, text);
        } catch (const InvalidValue& problem) {
            // The reader's reason is wrapped with the field's label and text. ConnectTimeout "0"
            // is reported as having an invalid connect time-out, followed by the whole-number
            // rule.
            Refuse(profile, "has an invalid " + std::string(field.label) + " " + Quoted(text) +
                                ": " + problem.what() + ".");
        }
    }
    // This runs after every field, so the default follows the stored transport. A stored TLS value
    // is kept even when it clashes, and CheckCombination then refuses it.
    if (lookup("TLS").empty()) {
        profile.tls = DefaultTlsPolicy(profile.transport);
    }
    CheckCombination(profile);
    return profile;
}

std::optional<SettingsKey> OpenProfile(const std::string& name, bool writable = false) {
    // The name is checked before it is joined into a key path, so a name with a backslash cannot
    // open some other key.
    CheckName(name);
    return SettingsKey::Open(ProfileKey(name), writable);
}

[[noreturn]] void ThrowMissing(const std::string& name) {
    throw MailError(ErrorKind::NotFound, "The mail profile " + Quoted(name) + " does not exist.");
}

// Names compare as the settings store compares key names: without regard to case.
bool SameName(const std::string& a, const std::string& b) {
    // g_utf8_casefold returns new strings; the owners free them with g_free when the comparison
    // ends.
    const std::unique_ptr<gchar, decltype(&g_free)> foldedA(
        g_utf8_casefold(a.data(), static_cast<gssize>(a.size())), g_free);
    const std::unique_ptr<gchar, decltype(&g_free)> foldedB(
        g_utf8_casefold(b.data(), static_cast<gssize>(b.size())), g_free);
    return std::string_view(foldedA.get()) == std::string_view(foldedB.get());
}

// The name as the profile's key spells it, for a name that may differ in case.
std::string StoredName(const std::string& name) {
    // The first name that matches is used; with no match the name is returned as given, as for a
    // profile not yet stored.
    for (std::string& stored : ProfileNames()) {
        if (SameName(stored, name)) {
            return stored;
        }
    }
    return name;
}

void WriteProfile(const Profile& profile, SettingsKey& key) {
    // Every field is written, empty ones included, so a value cleared in the profile replaces the
    // stored text rather than leaving it.
    for (const auto& [valueName, text] : ProfileSettings(profile)) {
        key.WriteText(std::string(valueName), text);
    }
}

void Validate(const Profile& profile) {
    CheckName(profile.name);
    const auto settings = ProfileSettings(profile);
    // The loaded result is discarded; only the throw matters, and it comes from the same checks
    // LoadProfile applies.
    ProfileFromTexts(profile.name, [&](std::string_view valueName) {
        for (const auto& [candidate, text] : settings) {
            if (candidate == valueName) {
                return text;
            }
        }
        return std::string();
    });
}

struct ListFree {
    void operator()(InternetAddressList* list) const { g_object_unref(list); }
};

} // namespace

TlsPolicy DefaultTlsPolicy(const Transport& transport) {
    switch (transport.kind) {
    case TransportKind::Smtp:
        return TlsPolicy::Required;
    case TransportKind::Smtps:
        return TlsPolicy::Implicit;
    case TransportKind::None:
    case TransportKind::Sendmail:
        break;
    }
    return TlsPolicy::None;
}

// Not checked by CheckCombination: the sender comes from UserMailbox and may lack an address.
Profile NewProfile(const std::string& name, const std::filesystem::path& sendmailProgram) {
    CheckName(name);
    Profile profile;
    profile.name = name;
    profile.sender = UserMailbox();
    profile.storeFolder = MailFolder() / name;
    profile.contactsFolder = MailFolder() / "contacts";
    // Sendmail is picked only when this process may execute the program; otherwise the transport
    // keeps its default kind.
    if (access(sendmailProgram.c_str(), X_OK) == 0) {
        profile.transport.kind = TransportKind::Sendmail;
        profile.transport.program = sendmailProgram;
    }
    profile.tls = DefaultTlsPolicy(profile.transport);
    return profile;
}

Mailbox ParseSender(std::string_view text) {
    // GMime must be set up before internet_address_list_parse is called.
    EnsureGMime();
    const std::string copy(text);
    const std::unique_ptr<InternetAddressList, ListFree> list(
        internet_address_list_parse(nullptr, copy.c_str()));
    if (list == nullptr || internet_address_list_length(list.get()) != 1 ||
        !INTERNET_ADDRESS_IS_MAILBOX(internet_address_list_get_address(list.get(), 0))) {
        throw InvalidValue("it must be one address, such as \"Ann Example <ann@example.com>\"");
    }
    InternetAddress* const address = internet_address_list_get_address(list.get(), 0);
    const char* const addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    const char* const name = internet_address_get_name(address);
    // GMime's parse is lenient, so the address goes through ParseAddress as well.
    if (addr == nullptr || !ParseAddress(addr)) {
        throw InvalidValue("it must hold a valid e-mail address, such as ann@example.com");
    }
    // A bare address has no name, and the sender name is then empty.
    Mailbox sender{name == nullptr ? std::string() : name, addr};
    if (!IsPlainText(sender.name)) {
        throw InvalidValue("the name must not hold control characters");
    }
    return sender;
}

std::vector<std::string> PasswordCommandArguments(const Profile& profile) {
    return CommandWords(profile.passwordCommand);
}

std::vector<std::pair<std::string_view, std::string>> ProfileSettings(const Profile& profile) {
    std::vector<std::pair<std::string_view, std::string>> settings;
    for (const Field& field : fields) {
        settings.emplace_back(field.name, field.text(profile));
    }
    return settings;
}

// Matches the exact value name, case included, and sets only that member; no combination check is
// made here.
void ReadSetting(Profile& profile, std::string_view name, std::string_view text) {
    for (const Field& field : fields) {
        if (field.name == name) {
            field.read(profile, text);
            return;
        }
    }
    throw InvalidValue("there is no such setting");
}

std::vector<std::string> ProfileNames() {
    const std::optional<SettingsKey> profiles = SettingsKey::Open(profilesKey);
    // A missing profiles key means there are no profiles, not an error.
    return profiles ? profiles->SubkeyNames() : std::vector<std::string>();
}

std::optional<std::string> DefaultProfileName() {
    const std::optional<SettingsKey> product = SettingsKey::Open(productKey);
    std::optional<std::string> name;
    if (product) {
        name = product->ReadText(defaultProfileValue);
    }
    // An empty stored default counts as no default.
    if (name && name->empty()) {
        name.reset();
    }
    return name;
}

Profile LoadProfile(const std::string& name) {
    const std::optional<SettingsKey> key = OpenProfile(name);
    if (!key) {
        ThrowMissing(name);
    }
    // StoredName makes the loaded profile carry its key's spelling even when looked up as "work"
    // for "Work"; a missing value reads as empty and keeps its default.
    return ProfileFromTexts(StoredName(name), [&](std::string_view valueName) {
        return key->ReadText(std::string(valueName)).value_or(std::string());
    });
}

Profile LoadDefaultProfile(const std::filesystem::path& sendmailProgram) {
    // A default that names no profile ends in NotFound from LoadProfile; the fallbacks below are
    // not tried.
    if (const std::optional<std::string> name = DefaultProfileName()) {
        return LoadProfile(*name);
    }
    const std::vector<std::string> names = ProfileNames();
    if (names.empty()) {
        // The new profile is returned unsaved, so later calls build it again until something
        // stores it.
        return NewProfile("Default", sendmailProgram);
    }
    if (names.size() == 1) {
        return LoadProfile(names.front());
    }
    throw MailError(ErrorKind::Ambiguous,
                    "There are " + std::to_string(names.size()) +
                        " mail profiles and none is the default: choose one with "
                        "`postlane-mail profile default NAME`.");
}

void SaveProfile(const Profile& profile) {
    Validate(profile);
    // Create opens an existing key as well, so saving overwrites a profile of that name.
    SettingsKey key = SettingsKey::Create(ProfileKey(profile.name));
    WriteProfile(profile, key);
}

void AddProfile(const Profile& profile) {
    Validate(profile);
    SettingsKey key = SettingsKey::Create(ProfileKey(profile.name));
    // Validate has run by now, so an invalid profile never creates a key. Adding "work" beside a
    // stored "Work" is refused, and the message names "Work".
    if (!key.CreatedNew()) {
        throw MailError(ErrorKind::Invalid, "The mail profile " + Quoted(StoredName(profile.name)) +
                                                " already exists.");
    }
    WriteProfile(profile, key);
}

void RemoveProfile(const std::string& name) {
    CheckName(name);
    // Looked up before deleting, because ProfileNames no longer lists the key afterwards.
    const std::string stored = StoredName(name);
    std::optional<SettingsKey> profiles = SettingsKey::Open(profilesKey, true);
    // A missing profiles key and a missing profile both end in NotFound.
    if (!profiles || !profiles->DeleteSubkey(name)) {
        ThrowMissing(name);
    }
    // A default that names no profile would make every later default lookup fail.
    if (const std::optional<std::string> current = DefaultProfileName();
        current && SameName(*current, stored)) {
        // With no product key there is no default value to clear.
        if (std::optional<SettingsKey> product = SettingsKey::Open(productKey, true)) {
            product->DeleteValue(defaultProfileValue);
        }
    }
}

void SetDefaultProfile(const std::string& name) {
    if (!OpenProfile(name)) {
        ThrowMissing(name);
    }
    // The key's own spelling is stored, so DefaultProfileName gives the name exactly as the
    // profiles list shows it.
    SettingsKey::Create(productKey).WriteText(defaultProfileValue, StoredName(name));
}

} // namespace mailsystem
