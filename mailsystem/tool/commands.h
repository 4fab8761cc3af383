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
inline constexpr int exitStopped = 3; // the user stopped a dialogue (`setup`)

struct CommandGroup {
    std::string_view name;
    std::string_view synopsis; // its command lines, for the tool's help
    int (*run)(Arguments arguments);
};

int RunProfileCommand(Arguments arguments);
int RunResolveCommand(Arguments arguments);
int RunFlushCommand(Arguments arguments);
int RunQueueCommand(Arguments arguments);
int RunRetryCommand(Arguments arguments);
int RunRemoveCommand(Arguments arguments);
int RunShowCommand(Arguments arguments);
int RunTestCommand(Arguments arguments);
int RunSetupCommand(Arguments arguments);

inline constexpr std::string_view profileSynopsis =
    "  profile add NAME [options]      add a mail profile\n"
    "  profile set NAME [options]      change the given settings of a profile\n"
    "  profile list                    list the profiles, the default marked\n"
    "  profile show NAME               show every setting of a profile\n"
    "  profile remove NAME             remove a profile's settings (its mail stays)\n"
    "  profile default NAME            make a profile the default\n";

inline constexpr std::string_view resolveSynopsis =
    "  resolve [--profile NAME] TEXT...  show how the address book resolves each text\n";

inline constexpr std::string_view queueSynopsis =
    "  flush [PROFILE] [--scheduled] [--all] [--trace]\n"
    "                                  deliver the queued messages now\n"
    "  queue [--profile NAME]          list the queued and failed messages\n"
    "  retry ID|--all [--force]        queue messages again, to be tried at once\n"
    "  remove ID                       remove a message that is not being sent\n"
    "  show ID [--raw]                 show a queued or failed message\n";

inline constexpr std::string_view testSynopsis =
    "  test [PROFILE]                  check the connection to the profile's server; sends "
    "nothing\n";

inline constexpr std::string_view setupSynopsis =
    "  setup [PROFILE]                 set up the default profile by a few questions\n";

} // namespace mailsystem::tool
