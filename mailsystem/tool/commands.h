// The tool's command groups. Each runs the arguments after its name and returns the exit
// status; failures of the mail system come as MailError and mistakes in the command line
// as UsageError, which the tool reports in one place.
#pragma once

#include <string_view>

#include "tool/options.h"

namespace mailsystem::tool {

inline constexpr int exitDone = 0;
inline constexpr int exitFailed = 1;
inline constexpr int exitUsage = 2;

struct CommandGroup {
    std::string_view name;
    std::string_view synopsis; // its command lines, for the tool's help
    int (*run)(Arguments arguments);
};

int RunProfileCommand(Arguments arguments);
int RunResolveCommand(Arguments arguments);

inline constexpr std::string_view profileSynopsis =
    "  profile add NAME [options]      add a mail profile\n"
    "  profile set NAME [options]      change the given settings of a profile\n"
    "  profile list                    list the profiles, the default marked\n"
    "  profile show NAME               show every setting of a profile\n"
    "  profile remove NAME             remove a profile's settings (its mail stays)\n"
    "  profile default NAME            make a profile the default\n";

inline constexpr std::string_view resolveSynopsis =
    "  resolve [--profile NAME] TEXT...  show how the address book resolves each text\n";

} // namespace mailsystem::tool
