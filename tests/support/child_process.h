// Starting a built program as a user would, for the tests that run one: in a folder of
// the test's, with an environment of the test's choosing, standard input from /dev/null,
// standard output and error where the test wants them, and waiting for its end.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "moved_environment.h"
#include "whole_file.h"

// A descriptor the child writes to: a new file (truncated, owner-only), or the writing end
// of a pipe the caller made. The parent's copy is closed once the child has it.
class ChildOutput {
public:
    static ChildOutput File(const std::filesystem::path& path) {
        return ChildOutput(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    }
    static ChildOutput Descriptor(int descriptor) { return ChildOutput(descriptor); }

    ChildOutput(ChildOutput&& other) noexcept : descriptor_(other.descriptor_) {
        other.descriptor_ = -1;
    }
    ChildOutput(const ChildOutput&) = delete;
    ChildOutput& operator=(const ChildOutput&) = delete;
    ChildOutput& operator=(ChildOutput&&) = delete;
    ~ChildOutput() {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }

    int Get() const { return descriptor_; }

private:
    explicit ChildOutput(int descriptor) : descriptor_(descriptor) {}

    int descriptor_;
};

// Starts arguments[0] with the arguments and the environment ("NAME=value" each) in
// `folder`; -1 (and a test failure) when it cannot be started.
inline pid_t StartChild(std::vector<std::string> arguments, std::vector<std::string> environment,
                        const std::filesystem::path& folder, const ChildOutput& output,
                        const ChildOutput& errors) {
    const std::vector<char*> argv = NullEnded(arguments);
    const std::vector<char*> envp = NullEnded(environment);
    if (output.Get() < 0 || errors.Get() < 0) {
        ADD_FAILURE() << "no output for " << arguments[0];
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output.Get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errors.Get(), 2);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << arguments[0];
        return -1;
    }
    return child;
}

// Starts a peer or helper of a test: arguments[0], looked up in PATH when it holds no
// slash, with `environment` ("NAME=value" pointers, null-ended), standard input from
// /dev/null, standard output and error appended to the file `log`, and `extra`, unless it
// is -1, as its descriptor 3. The child's id, or -1 with posix_spawn's reason in `error`.
inline pid_t SpawnLogged(const std::vector<std::string>& arguments,
                         const std::filesystem::path& log, char* const* environment, int& error,
                         int extra = -1) {
    std::vector<std::string> words = arguments;
    const std::vector<char*> argv = NullEnded(words);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (extra >= 0) {
        posix_spawn_file_actions_adddup2(&actions, extra, 3);
    }
    pid_t child = -1;
    error = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environment);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? child : -1;
}

// Waits for a child StartChild began; its exit status (0 to 255), or -1 when it died by
// a signal, which is a test failure too.
inline int WaitForChild(pid_t child) {
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    EXPECT_TRUE(WIFEXITED(status)) << "the program died by a signal";
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Everything a child writes to a pipe or a terminal until its last writer is gone (end
// of file, or EIO for a terminal).
inline std::string ReadAll(int descriptor) {
    std::string received;
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(descriptor, buffer, sizeof buffer);
        if (got > 0) {
            received.append(buffer, static_cast<size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            return received;
        }
    }
}
