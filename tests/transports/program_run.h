// Runs the built program as a user would: in a temporary folder, with the settings store
// moved there, the scripted mail system reachable and its scenario and call log in that
// folder. Standard output is read through a pipe, as a calling script reads it.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_log_reader.h"
#include "child_process.h"
#include "moved_environment.h"
#include "temporary_folder.h"

namespace transport_tests {

struct ProgramResult {
    int exitCode = 0;
    std::string output;
};

class ProgramRun {
    // First, so that it exists before `folder` names it.
    TemporaryFolder scratch_;

public:
    ProgramRun() { std::filesystem::create_directory(folder / "registry"); }

    std::string Write(const std::string& name, const std::string& content) const {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Runs the program with the arguments; the mail system is the one built as `library`.
    ProgramResult Run(const std::vector<std::string>& arguments, const std::string& scenario,
                      const char* library) const {
        std::vector<std::string> words{POSTLANE_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe";
            return {};
        }
        pid_t child = -1;
        {
            const ChildOutput output = ChildOutput::Descriptor(pipeEnds[1]);
            child = StartChild(words, Environment(scenario, library), folder, output,
                               ChildOutput::File(folder / "stderr.txt"));
        }
        ProgramResult result;
        result.output = ReadAll(pipeEnds[0]);
        close(pipeEnds[0]);
        // The program's exit code is a 32-bit int; the system keeps its low byte.
        result.exitCode = static_cast<signed char>(WaitForChild(child));
        return result;
    }

    std::vector<std::string> Log() const { return ReadCallLog(folder / "calls.log"); }

    // The log lines of one call name, in order.
    std::vector<std::string> Lines(const std::string& call) const { return CallLines(Log(), call); }

    const std::filesystem::path folder = scratch_.Path();

private:
    std::vector<std::string> Environment(const std::string& scenario, const char* library) const {
        std::vector<std::string> extra{"POSTLANE_NONINTERACTIVE=1",
                                       "LD_LIBRARY_PATH=" +
                                           std::filesystem::path(library).parent_path().string(),
                                       "POSTLANE_FAKEMAPI_LOG=" + (folder / "calls.log").string()};
        if (!scenario.empty()) {
            extra.push_back("POSTLANE_FAKEMAPI_SCENARIO=" + Write("scenario.txt", scenario));
        }
        return MovedEnvironment(folder, extra);
    }
};

} // namespace transport_tests
