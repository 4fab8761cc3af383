// postlane-mail: the user's command line for the mail system.
#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "core/mail_error.h"
#include "tool/commands.h"

namespace mailsystem::tool {
namespace {

// Run matches a command's first word against `name`. queue, retry, remove and show have empty
// synopses because queueSynopsis, under flush, already lists their lines, so the help shows each
// only once.
constexpr CommandGroup groups[] = {
    {"profile", profileSynopsis, RunProfileCommand},
    {"resolve", resolveSynopsis, RunResolveCommand},
    {"flush", queueSynopsis, RunFlushCommand},
    {"queue", "", RunQueueCommand},
    {"retry", "", RunRetryCommand},
    {"remove", "", RunRemoveCommand},
    {"show", "", RunShowCommand},
    {"test", testSynopsis, RunTestCommand},
    {"setup", setupSynopsis, RunSetupCommand},
};

// The synopses are printed in table order.
void PrintHelp() {
    std::cout << "Usage: postlane-mail COMMAND [ARGUMENTS]\n\nCommands:\n";
    for (const CommandGroup& group : groups) {
        std::cout << group.synopsis;
    }
    std::cout << "\nRun \"postlane-mail COMMAND --help\" for what a command takes.\n";
}

// Only the first word can be "--help" here; a later "--help" is left to the command group.
int Run(Arguments arguments) {
    if (arguments.empty()) {
        throw UsageError("a command is needed (see \"postlane-mail --help\")");
    }
    if (arguments.front() == "--help") {
        PrintHelp();
        return exitDone;
    }
    for (const CommandGroup& group : groups) {
        if (group.name == arguments.front()) {
            // The group gets only what follows its name: "flush work --all" runs RunFlushCommand
            // with {"work", "--all"}.
            return group.run(arguments.subspan(1));
        }
    }
    throw UsageError("unknown command " + Quote(arguments.front()));
}

} // namespace
} // namespace mailsystem::tool

int main(int argc, char** argv) {
    using namespace mailsystem::tool;
    // argv[0], the program's own path, is left out.
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    try {
        return Run(arguments);
    } catch (const UsageError& error) {
        std::cerr << "postlane-mail: " << error.what() << "\n";
        return exitUsage;
    } catch (const std::exception& error) {
        std::cerr << "postlane-mail: " << error.what() << "\n";
        return exitFailed;
    }
}
