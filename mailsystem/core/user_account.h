// What the mail system knows of the user it runs for: the base folders of the XDG
// convention and a sender address for when nothing has been set up.
#pragma once

#include <filesystem>

#include "core/mailbox.h"

namespace mailsystem {

// $XDG_DATA_HOME, or ~/.local/share when it is unset, empty or relative.
std::filesystem::path DataHome();

// $XDG_CONFIG_HOME, or ~/.config when it is unset, empty or relative.
std::filesystem::path ConfigHome();

// The user as a sender: the full name from the password database (the GECOS field up to
// its first comma; the login name when that is empty) and login@host, the host being the
// fully qualified name the resolver gives for the machine's name, or that name itself.
Mailbox UserMailbox();

} // namespace mailsystem
