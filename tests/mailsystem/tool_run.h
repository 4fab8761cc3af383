// Runs the built postlane-mail as a user would: a child process in a temporary folder,
// with the settings store, HOME and the XDG folders moved there, its standard output and
// error kept in files that the test reads once it has ended.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "moved_environment.h"
#include "temporary_folder.h"

namespace mailsystem {

struct ToolResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class ToolRun {
    // First, so that it exists before `folder` names it.
    TemporaryFolder scratch_;

public:
    std::filesystem::path Registry() const { return folder / "registry"; }
    std::filesystem::path DataHome() const { return folder / "home/data"; }

    ToolResult Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> words{POSTLANE_MAIL_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const std::filesystem::path output = folder / "stdout.txt";
        const std::filesystem::path errors = folder / "stderr.txt";
        const pid_t child = StartChild(words, MovedEnvironment(folder), folder,
                                       ChildOutput::File(output), ChildOutput::File(errors));
        ToolResult result;
        result.exitCode = WaitForChild(child);
        result.output = ReadWhole(output);
        result.errors = ReadWhole(errors);
        return result;
    }

    const std::filesystem::path folder = scratch_.Path();
};

} // namespace mailsystem
