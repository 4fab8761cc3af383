// Runs the built program as a user would: in a temporary folder, with the settings store
// moved there, the scripted mail system reachable and its scenario and call log in that
// folder. Standard output is read through a pipe, as a calling script reads it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "call_log_reader.h"
#include "moved_environment.h"

namespace transport_tests {

struct ProgramResult {
    int exitCode = 0;
    std::string output;
};

class ProgramRun {
public:
    ProgramRun() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "postlane-run-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        folder = pattern;
        std::filesystem::create_directory(folder / "registry");
    }
    ~ProgramRun() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ProgramRun(const ProgramRun&) = delete;
    ProgramRun& operator=(const ProgramRun&) = delete;

    std::string Write(const std::string& name, const std::string& content) const {
        const std::filesystem::path path = folder / name;
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Runs the program with the arguments; the mail system is the one built as `library`.
    ProgramResult Run(const std::vector<std::string>& arguments, const std::string& scenario,
                      const char* library) const {
        std::vector<std::string> environment = Environment(scenario, library);
        const std::vector<char*> envp = NullEnded(environment);
        std::vector<std::string> args{POSTLANE_PROGRAM};
        args.insert(args.end(), arguments.begin(), arguments.end());
        const std::vector<char*> argv = NullEnded(args);

        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) {
            ADD_FAILURE() << "pipe";
            return {};
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        const std::string errors = (folder / "stderr.txt").string();
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        ProgramResult result;
        char buffer[4096];
        for (ssize_t count; (count = read(pipeEnds[0], buffer, sizeof buffer)) > 0;) {
            result.output.append(buffer, static_cast<size_t>(count));
        }
        close(pipeEnds[0]);
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return result;
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "the program died by a signal";
        result.exitCode = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : 0;
        return result;
    }

    std::vector<std::string> Log() const { return ReadCallLog(folder / "calls.log"); }

    // The log lines of one call name, in order.
    std::vector<std::string> Lines(const std::string& call) const { return CallLines(Log(), call); }

    std::filesystem::path folder;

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
