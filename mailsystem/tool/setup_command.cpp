// `postlane-mail setup`: the first-run set-up. A few questions on standard input (the
// sender, the SMTP server, the user name and where the password comes from), a test of
// the connection, and the profile saved as the default. The MAPI layer runs it on the
// user's terminal when a log-on may ask and no profile exists yet.
//
// Each answer is checked as it is given and asked again when it is not valid; the end
// of input stops the set-up without saving anything (exit status 3).
#include <cstdlib>
#include <iostream>
#include <string>

#include "core/address.h"
#include "core/mail_error.h"
#include "core/profile.h"
#include "delivery/server_probe.h"
#include "tool/commands.h"

namespace mailsystem::tool {
namespace {

struct SetupRequest {};

// The user stopped the set-up: the end of input, or "no" to saving.
struct SetupStopped {};

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    return first == std::string::npos
               ? std::string()
               : text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

// A line of standard input without the blanks at either end.
std::string ReadAnswer() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        std::cout << "\n";
        throw SetupStopped{};
    }
    return Trimmed(line);
}

// The answer to `question`, or `suggestion` for an empty one.
std::string Ask(const std::string& question, const std::string& suggestion = {}) {
    std::cout << question;
    if (!suggestion.empty()) {
        std::cout << " [" << EscapeControlCharacters(suggestion) << "]";
    }
    std::cout << ": " << std::flush;
    const std::string answer = ReadAnswer();
    return answer.empty() ? suggestion : answer;
}

bool AskYes(const std::string& question, bool suggestion) {
    for (;;) {
        std::cout << question << (suggestion ? " [Y/n]: " : " [y/N]: ") << std::flush;
        const std::string answer = ReadAnswer();
        if (answer.empty()) {
            return suggestion;
        }
        if (answer == "y" || answer == "Y" || answer == "yes") {
            return true;
        }
        if (answer == "n" || answer == "N" || answer == "no") {
            return false;
        }
        std::cout << "  Please answer y or n.\n";
    }
}

// The sender as the question suggests it, in a form that reads back as the same mailbox.
std::string SenderText(const Mailbox& sender) {
    if (sender.name.empty()) {
        return sender.address;
    }
    if (sender.name.find_first_of(",;:<>()[]@\\\".") == std::string::npos) {
        return sender.name + " <" + sender.address + ">";
    }
    std::string quoted;
    for (const char character : sender.name) {
        if (character == '"' || character == '\\') {
            quoted += '\\';
        }
        quoted += character;
    }
    return "\"" + quoted + "\" <" + sender.address + ">";
}

// Asks until `take` accepts the answer; `take` throws InvalidValue saying why it does not.
template <typename Take>
void AskUntilValid(const std::string& question, const std::string& suggestion, Take take) {
    for (;;) {
        const std::string answer = Ask(question, suggestion);
        try {
            take(answer);
            return;
        } catch (const InvalidValue& problem) {
            std::cout << "  " << Quote(answer) << " will not do: " << problem.what() << ".\n";
        }
    }
}

// host, host:port or an smtp:// or smtps:// URL; port 587 with STARTTLS when not said.
Transport ServerTransport(const std::string& answer) {
    const Transport transport =
        ParseTransport(answer.find("://") == std::string::npos ? "smtp://" + answer : answer);
    if (transport.kind != TransportKind::Smtp && transport.kind != TransportKind::Smtps) {
        throw InvalidValue("it must be a server name, name:port, or an smtp:// or smtps:// URL");
    }
    return transport;
}

void AskServer(Profile& profile) {
    AskUntilValid("SMTP server, as name or name:port (port " + std::to_string(smtpSubmissionPort) +
                      " with STARTTLS when none is given)",
                  {}, [&](const std::string& answer) {
                      if (answer.empty()) {
                          throw InvalidValue("the mail has to go through a server");
                      }
                      profile.transport = ServerTransport(answer);
                  });
    profile.tls = DefaultTlsPolicy(profile.transport);
    if (profile.transport.kind == TransportKind::Smtp &&
        !AskYes("Protect the connection with STARTTLS (the server must offer it)?", true)) {
        profile.tls = TlsPolicy::None;
    }
}

void AskCredentials(Profile& profile) {
    AskUntilValid("User name on the server (empty: it needs none)", {},
                  [&](const std::string& answer) {
                      profile.user.clear();
                      if (!answer.empty()) {
                          ReadSetting(profile, "User", answer);
                      }
                  });
    if (profile.user.empty()) {
        return;
    }
    AskUntilValid("Where does the password come from: command, keyring or netrc?", "keyring",
                  [&](const std::string& answer) {
                      profile.credentials = ParseWord<CredentialSource>(answer);
                      if (profile.credentials == CredentialSource::None) {
                          throw InvalidValue("a user name needs a password");
                      }
                  });
    if (profile.credentials == CredentialSource::Command) {
        AskUntilValid("Password command, run without a shell (e.g. pass show mail)", {},
                      [&](const std::string& answer) {
                          if (answer.empty()) {
                              throw InvalidValue("it must name a program");
                          }
                          ReadSetting(profile, "PasswordCommand", answer);
                      });
    } else if (profile.credentials == CredentialSource::Netrc) {
        const char* home = std::getenv("HOME");
        AskUntilValid(
            "netrc file", home == nullptr ? "" : std::string(home) + "/.netrc",
            [&](const std::string& answer) { ReadSetting(profile, "NetrcFile", answer); });
    }
}

void ShowFacts(const ServerFacts& facts, const Profile& profile) {
    std::cout << "  Greeting:       " << EscapeControlCharacters(facts.greeting) << "\n"
              << "  TLS:            " << (facts.tlsVersion.empty() ? "none" : facts.tlsVersion)
              << "\n"
              << "  Authentication: "
              << (profile.user.empty()  ? "not used"
                  : facts.authenticated ? "accepted"
                                        : "not tried")
              << "\n";
}

// Whether the profile is to be saved: it passed the test, or the user wants it anyway.
bool Tested(const Profile& profile) {
    std::cout << "\nTesting the connection to " << TransportText(profile.transport)
              << " (nothing is sent)...\n";
    try {
        ShowFacts(ProbeServer(profile, {}), profile);
        return true;
    } catch (const MailError& error) {
        std::cout << "The connection test failed: " << EscapeControlCharacters(error.what())
                  << "\n";
    }
    return AskYes("Save the profile all the same?", false);
}

bool Exists(const std::string& name) {
    try {
        LoadProfile(name);
    } catch (const MailError& error) {
        return error.Kind() != ErrorKind::NotFound;
    }
    return true;
}

int RunSetup(const std::string& name) {
    Profile profile = NewProfile(name);
    if (Exists(name)) {
        throw MailError(ErrorKind::Invalid, "The mail profile " + Quote(name) +
                                                " exists already: change it with `postlane-mail "
                                                "profile set`, or give the set-up another name.");
    }
    std::cout << "Setting up the mail profile " << Quote(name)
              << ". An empty answer takes the suggestion in brackets;\nthe end of input (Ctrl-D) "
                 "stops without saving anything.\n\n";
    AskUntilValid("Sender, e.g. Ann Example <ann@example.com>", SenderText(profile.sender),
                  [&](const std::string& answer) { profile.sender = ParseSender(answer); });
    AskServer(profile);
    AskCredentials(profile);
    if (!Tested(profile)) {
        throw SetupStopped{};
    }
    AddProfile(profile);
    SetDefaultProfile(profile.name);
    std::cout << "The mail profile " << Quote(name) << " is saved and is the default.\n";
    return exitDone;
}

} // namespace

int RunSetupCommand(Arguments arguments) {
    const CommandLine<SetupRequest> line =
        ParseCommandLine<SetupRequest>(arguments, std::span<const Option<SetupRequest>>(), "setup");
    if (line.help) {
        std::cout << "Usage: postlane-mail setup [PROFILE]\n"
                     "Asks for the sender, the SMTP server, the user name and the password's\n"
                     "source, tests the connection, and saves the profile (\"Default\" unless\n"
                     "named) as the default.\n";
        return exitDone;
    }
    ExpectOperands(line.operands, line.operands.empty() ? 0 : 1, "at most a profile name", "setup");
    try {
        return RunSetup(line.operands.empty() ? "Default" : line.operands.front());
    } catch (const SetupStopped&) {
        std::cout << "The set-up was stopped; nothing was saved.\n";
        return exitStopped;
    }
}

} // namespace mailsystem::tool
