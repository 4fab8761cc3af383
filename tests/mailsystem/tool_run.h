// Runs the built postlane-mail as a user would: a child process in a temporary folder,
// with the settings store, HOME and the XDG folders moved there, its standard output and
// error kept in files that the test reads once it has ended.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "moved_environment.h"

namespace mailsystem {

struct ToolResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class ToolRun {
public:
    ToolRun() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "postlane-mail-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        folder = pattern;
    }
    ~ToolRun() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    ToolRun(const ToolRun&) = delete;
    ToolRun& operator=(const ToolRun&) = delete;

    std::filesystem::path Registry() const { return folder / "registry"; }
    std::filesystem::path DataHome() const { return folder / "home/data"; }

    ToolResult Run(const std::vector<std::string>& arguments) const {
        std::vector<std::string> environment = MovedEnvironment(folder);
        const std::vector<char*> envp = NullEnded(environment);
        std::vector<std::string> words{POSTLANE_MAIL_PROGRAM};
        words.insert(words.end(), arguments.begin(), arguments.end());
        const std::vector<char*> argv = NullEnded(words);

        const std::filesystem::path output = folder / "stdout.txt";
        const std::filesystem::path errors = folder / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ToolResult result;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << argv[0];
            return result;
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "postlane-mail died by a signal";
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.output = Read(output);
        result.errors = Read(errors);
        return result;
    }

    std::filesystem::path folder;

private:
    static std::string Read(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
};

} // namespace mailsystem
