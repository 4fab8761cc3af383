/*
 * Works out the user's base folders and default sender from the environment, the password database
 * and the resolver. Each step has a fallback, so only a missing login name makes UserMailbox
 * throw.
 */
#include "core/user_account.h"

#include <netdb.h>
#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/mail_error.h"

namespace mailsystem {
namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

const passwd* UserEntry() {
    return getpwuid(getuid());
}

std::filesystem::path HomeFolder() {
    const std::string home = Variable("HOME");
    if (!home.empty()) {
        return home;
    }
    const passwd* entry = UserEntry();
    // HOME wins even over the password entry; with neither, the root folder is used.
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "/";
}

// Relative values are to be ignored, as the base-directory convention says.
std::filesystem::path BaseFolder(const char* variable, const char* belowHome) {
    const std::filesystem::path value = Variable(variable);
    // An unset or empty variable gives an empty path, which is not absolute and so falls back as a
    // relative one does.
    return value.is_absolute() ? value : HomeFolder() / belowHome;
}

std::string HostName() {
    char name[HOST_NAME_MAX + 1] = {};
    // One byte is held back so the buffer stays terminated even when the name fills it.
    if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    // Without an answer from the resolver, the short name is used.
    if (getaddrinfo(name, nullptr, &hints, &found) != 0) {
        return name;
    }
    const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owner(found, freeaddrinfo);
    return found->ai_canonname != nullptr && found->ai_canonname[0] != '\0' ? found->ai_canonname
                                                                            : name;
}

} // namespace

std::filesystem::path DataHome() {
    return BaseFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path ConfigHome() {
    return BaseFolder("XDG_CONFIG_HOME", ".config");
}

Mailbox UserMailbox() {
    const passwd* entry = UserEntry();
    std::string login = entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "";
    if (login.empty()) {
        login = Variable("USER");
    }
    if (login.empty()) {
        throw MailError(ErrorKind::NotFound,
                        "The mail system cannot tell the user's login name, so it has no "
                        "sender address: set one with `postlane-mail profile add NAME --from "
                        "ADDRESS`.");
    }
    std::string fullName = entry != nullptr && entry->pw_gecos != nullptr ? entry->pw_gecos : "";
    // "A Name,Room 4,," gives "A Name"; a field without a comma is kept whole, since find then
    // answers npos.
    fullName = fullName.substr(0, fullName.find(','));
    return Mailbox{fullName.empty() ? login : fullName, login + "@" + HostName()};
}

} // namespace mailsystem
