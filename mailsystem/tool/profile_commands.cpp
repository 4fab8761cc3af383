/*
 * Implements the `profile` subcommands: add, set, list, show, remove and default.
 * RunProfileCommand looks up the subcommand in a table, parses the remaining arguments (with the
 * setting options only for add and set), checks the operand count and calls the subcommand's
 * function. Add and Set both go through Edit, which applies the parsed options to a ProfileEdit
 * and derives the TLS policy. They then store the profile and call Conclude, which sets the
 * default if --default was given and warns when certificates go unchecked.
 */
#include <filesystem>
#include <iomanip>
#include <iostream>
#include <optional>

#include "core/profile.h"
#include "tool/commands.h"

namespace mailsystem::tool {
namespace {

// A profile as `profile add` and `profile set` change it, and what the options asked for
// besides the settings themselves.
struct ProfileEdit {
    // Starts as either a fresh profile from NewProfile (add) or the stored one from LoadProfile
    // (set), so settings not named on the command line keep those values.
    Profile profile;
    // Set by every transport option, including --no-transport; Edit reads it after all options are
    // applied.
    bool transportGiven = false;
    bool tlsGiven = false;
    // Acted on by Conclude only after the profile has been stored.
    bool makeDefault = false;
};

// Relative paths are taken from the current folder now, since the profile is used from
// anywhere; empty stays empty (no file, or the default folder).
std::filesystem::path PathOption(const std::string& value) {
    // For example, "mail" given while the current folder is /home/ann becomes /home/ann/mail.
    return value.empty() ? std::filesystem::path() : std::filesystem::absolute(value);
}

// Every transport option goes through here, so Edit can see that the transport changed and give it
// the TLS policy it implies.
void SetTransport(ProfileEdit& edit, Transport transport) {
    edit.profile.transport = std::move(transport);
    edit.transportGiven = true;
}

// Writes the source, the command and the netrc file together, so the credential option applied
// last decides all three. For example, --netrc FILE leaves passwordCommand empty even if
// --password-command was also given.
void SetCredentials(ProfileEdit& edit, CredentialSource source, std::string command = {},
                    std::filesystem::path netrcFile = {}) {
    edit.profile.credentials = source;
    edit.profile.passwordCommand = std::move(command);
    edit.profile.netrcFile = std::move(netrcFile);
}

// Each entry gives the option's name, its value's name (empty for a flag), the help text and a
// setter that writes into the ProfileEdit. Word-valued settings add their list of choices for the
// help output.
const Option<ProfileEdit> settingOptions[] = {
    {"--from", "ADDRESS", "the sender, e.g. \"Ann Example <ann@example.com>\"",
     [](ProfileEdit& edit, const std::string& value) { edit.profile.sender = ParseSender(value); }},
    {"--smtp", "URL", "send through smtp://host[:port] (STARTTLS) or smtps://host[:port]",
     [](ProfileEdit& edit, const std::string& value) {
         Transport transport = ParseTransport(value);
         // ParseTransport also accepts other kinds, such as a sendmail: transport, which this
         // option must refuse.
         if (transport.kind != TransportKind::Smtp && transport.kind != TransportKind::Smtps) {
             throw InvalidValue("it must be an smtp:// or smtps:// URL");
         }
         SetTransport(edit, std::move(transport));
     }},
    {"--sendmail", "PATH", "send through the local sendmail program",
     [](ProfileEdit& edit, const std::string& value) {
         // The path is made absolute before the "sendmail:" transport text is built, so the stored
         // profile works from any folder.
         SetTransport(edit, ParseTransport("sendmail:" + PathOption(value).string()));
     }},
    {"--no-transport", "", "keep the messages in the outbox",
     [](ProfileEdit& edit, const std::string&) { SetTransport(edit, Transport{}); }},
    {"--tls", "POLICY", "how the SMTP connection is protected",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.tls = ParseWord<TlsPolicy>(value);
         // Edit checks this after all options are applied, so an explicit --tls wins whether it
         // comes before or after --smtp.
         edit.tlsGiven = true;
     },
     WordChoices<TlsPolicy>},
    {"--user", "USER", "the user name for SMTP authentication (empty: none)",
     [](ProfileEdit& edit, const std::string& value) { edit.profile.user = value; }},
    {"--password-command", "COMMAND",
     "a program and arguments that print the password (run without a shell)",
     [](ProfileEdit& edit, const std::string& value) {
         // The netrc file is cleared here through SetCredentials' default argument.
         SetCredentials(edit, CredentialSource::Command, value);
     }},
    {"--keyring", "", "take the password from the desktop keyring",
     [](ProfileEdit& edit, const std::string&) {
         SetCredentials(edit, CredentialSource::Keyring);
     }},
    {"--netrc", "FILE", "take the password from a netrc file",
     [](ProfileEdit& edit, const std::string& value) {
         SetCredentials(edit, CredentialSource::Netrc, {}, PathOption(value));
     }},
    {"--no-credentials", "", "use no password",
     [](ProfileEdit& edit, const std::string&) { SetCredentials(edit, CredentialSource::None); }},
    {"--auth", "METHOD", "the SMTP authentication method",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.auth = ParseWord<AuthMethod>(value);
     },
     WordChoices<AuthMethod>},
    {"--ca-file", "FILE", "trust the certificate authorities in FILE (empty: the system's)",
     [](ProfileEdit& edit, const std::string& value) { edit.profile.caFile = PathOption(value); }},
    {"--no-verify", "", "do not check the server's certificate (unsafe)",
     [](ProfileEdit& edit, const std::string&) { edit.profile.verifyCertificates = false; }},
    {"--verify", "", "check the server's certificate (the default)",
     [](ProfileEdit& edit, const std::string&) { edit.profile.verifyCertificates = true; }},
    {"--connect-timeout", "SECONDS", "how long to wait for the server to answer a connection",
     [](ProfileEdit& edit, const std::string& value) {
         // The number is parsed by ReadSetting under the setting's name rather than here.
         ReadSetting(edit.profile, "ConnectTimeout", value);
     }},
    {"--reply-timeout", "SECONDS", "how long to wait for each reply of the server",
     [](ProfileEdit& edit, const std::string& value) {
         ReadSetting(edit.profile, "ReplyTimeout", value);
     }},
    {"--give-up-after", "DAYS", "move a message that keeps failing to Failed after DAYS",
     [](ProfileEdit& edit, const std::string& value) {
         ReadSetting(edit.profile, "GiveUpDays", value);
     }},
    {"--keep-sent", "CHOICE", "keep a copy of each sent message",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.keepSent = ParseWord<bool>(value);
     },
     WordChoices<bool>},
    {"--store", "DIR", "the folder of the profile's mail (empty: the default)",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.storeFolder = PathOption(value);
     }},
    {"--contacts", "DIR", "the folder of the contacts' vCard files (empty: the default)",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.contactsFolder = PathOption(value);
     }},
    {"--form", "MODE", "what the send form does",
     [](ProfileEdit& edit, const std::string& value) {
         edit.profile.form = ParseWord<FormMode>(value);
     },
     WordChoices<FormMode>},
    {"--default", "", "make the profile the default",
     [](ProfileEdit& edit, const std::string&) { edit.makeDefault = true; }},
};

using ProfileCommandLine = CommandLine<ProfileEdit>;

// The profile that every default rule picks, without loading it: the one DefaultProfile
// names, or the only one there is.
std::optional<std::string> EffectiveDefault(const std::vector<std::string>& names) {
    // An explicitly named default wins even when there are several profiles.
    if (std::optional<std::string> name = DefaultProfileName()) {
        return name;
    }
    // For example, names {"Work"} with no named default gives "Work"; two names and no named
    // default gives nullopt, so no profile is marked.
    return names.size() == 1 ? std::optional(names.front()) : std::nullopt;
}

void WarnIfUnverified(const Profile& profile) {
    // This only warns on standard error; the command still succeeds.
    if (!profile.verifyCertificates) {
        std::cerr << "postlane-mail: warning: the mail profile " << Quote(profile.name)
                  << " does not check server certificates, so anyone on the way to the "
                     "server can read the mail and the password.\n";
    }
}

// Applies the options; a new transport brings the TLS policy its scheme implies unless
// --tls said otherwise.
ProfileEdit Edit(Profile profile, const ProfileCommandLine& line) {
    // The flags start false, so only the options on this command line can set them.
    ProfileEdit edit{std::move(profile)};
    ApplyOptions(line, edit);
    if (edit.transportGiven && !edit.tlsGiven) {
        edit.profile.tls = DefaultTlsPolicy(edit.profile.transport);
    }
    return edit;
}

void Conclude(const ProfileEdit& edit) {
    // This runs after AddProfile or SaveProfile, so a store that throws leaves the default
    // unchanged and never names an unsaved profile.
    if (edit.makeDefault) {
        SetDefaultProfile(edit.profile.name);
    }
    WarnIfUnverified(edit.profile);
}

void Add(const ProfileCommandLine& line) {
    // RunProfileCommand has already required one operand before run is called, so front() is the
    // profile name.
    const ProfileEdit edit = Edit(NewProfile(line.operands.front()), line);
    AddProfile(edit.profile);
    Conclude(edit);
}

void Set(const ProfileCommandLine& line) {
    const ProfileEdit edit = Edit(LoadProfile(line.operands.front()), line);
    SaveProfile(edit.profile);
    Conclude(edit);
}

void List(const ProfileCommandLine&) {
    const std::vector<std::string> names = ProfileNames();
    // Worked out once, not for each name.
    const std::optional<std::string> defaultName = EffectiveDefault(names);
    for (const std::string& name : names) {
        // Comparing against an empty optional is false, so with no effective default no line is
        // marked.
        std::cout << name << (name == defaultName ? " (default)" : "") << "\n";
    }
}

void ShowLine(std::string_view label, std::string_view text) {
    // Labels are padded to 20 columns so the values line up; an empty value prints only the label,
    // with no trailing blanks.
    const std::string head = std::string(label) + ":";
    if (text.empty()) {
        std::cout << head << "\n";
    } else {
        std::cout << std::left << std::setw(20) << head << text << "\n";
    }
}

void Show(const ProfileCommandLine& line) {
    const Profile profile = LoadProfile(line.operands.front());
    ShowLine("Name", profile.name);
    ShowLine("Default", profile.name == EffectiveDefault(ProfileNames()) ? "yes" : "no");
    // Each pair is a setting's name and its text as ProfileSettings gives them.
    for (const auto& [name, text] : ProfileSettings(profile)) {
        ShowLine(name, text);
    }
    WarnIfUnverified(profile);
}

void Remove(const ProfileCommandLine& line) {
    // Only the settings go; the command's summary says the profile's mail stays in place.
    RemoveProfile(line.operands.front());
}

void MakeDefault(const ProfileCommandLine& line) {
    SetDefaultProfile(line.operands.front());
}

struct Subcommand {
    std::string_view name;
    // Decides whether ExpectOperands requires one operand or none.
    bool takesName; // the one operand: a profile name
    // Decides whether settingOptions are parsed and whether PrintHelp lists them.
    bool takesSettings;
    std::string_view summary;
    void (*run)(const ProfileCommandLine& line);
};

constexpr Subcommand subcommands[] = {
    {"add", true, true, "Adds a mail profile; settings not given take their defaults.", Add},
    {"set", true, true, "Changes the given settings of a mail profile.", Set},
    {"list", false, false, "Lists the mail profiles, one a line, the default marked.", List},
    {"show", true, false, "Shows every setting of a mail profile.", Show},
    {"remove", true, false, "Removes a mail profile's settings; its mail stays where it is.",
     Remove},
    {"default", true, false, "Makes a mail profile the default.", MakeDefault},
};

void PrintHelp(const Subcommand& subcommand) {
    std::cout << "Usage: postlane-mail profile " << subcommand.name
              << (subcommand.takesName ? " NAME" : "")
              << (subcommand.takesSettings ? " [options]" : "") << "\n"
              << subcommand.summary << "\n";
    if (subcommand.takesSettings) {
        std::cout << "\nOptions:\n";
        // Only add and set reach this, since only they take settings.
        PrintOptions<ProfileEdit>(std::cout, settingOptions);
    }
}

} // namespace

int RunProfileCommand(Arguments arguments) {
    if (arguments.empty()) {
        throw UsageError("\"profile\" needs a command: add, set, list, show, remove or default");
    }
    // Only a leading --help gets the overall help; "profile add --help" reaches the parser and
    // sets line.help.
    if (arguments.front() == "--help") {
        std::cout << "Usage: postlane-mail profile COMMAND [ARGUMENTS]\n\nCommands:\n"
                  << profileSynopsis
                  << "\nRun \"postlane-mail profile COMMAND --help\" for what a command takes.\n";
        return exitDone;
    }
    const Subcommand* subcommand = nullptr;
    // Subcommand names are distinct, so at most one entry matches.
    for (const Subcommand& candidate : subcommands) {
        if (candidate.name == arguments.front()) {
            subcommand = &candidate;
        }
    }
    // Also serves as the command's name in the parser's and ExpectOperands' messages.
    const std::string command = "profile " + arguments.front();
    if (subcommand == nullptr) {
        throw UsageError("unknown command " + Quote(command));
    }
    // Subcommands that take no settings are parsed with an empty option table.
    const ProfileCommandLine line = ParseCommandLine<ProfileEdit>(
        arguments.subspan(1),
        subcommand->takesSettings ? std::span(settingOptions)
                                  : std::span<const Option<ProfileEdit>>(),
        command);
    // Help is checked before the operand count, so "profile add --help" works without a name.
    if (line.help) {
        PrintHelp(*subcommand);
        return exitDone;
    }
    ExpectOperands(line.operands, subcommand->takesName ? 1 : 0, "a profile name", command);
    subcommand->run(line);
    return exitDone;
}

} // namespace mailsystem::tool
