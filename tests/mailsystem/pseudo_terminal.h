// A pseudo-terminal for tests of what the mail system asks on the user's terminal. The
// test holds the master side: it types keys and reads what was written there. Programs
// are started in a session of their own, so that the terminal is their controlling
// terminal (/dev/tty) when one of their standard streams is it, and they have none at
// all otherwise.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace mailsystem::test {

// Where a started program's standard streams go: the terminal, or a file (empty: the
// terminal).
struct TerminalStreams {
    std::string input = "/dev/null";
    std::string output;     // empty: the terminal
    std::string errors;     // empty: the terminal
    bool onTerminal = true; // false: no stream is the terminal, so the program has none
};

class PseudoTerminal {
public:
    PseudoTerminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
            ADD_FAILURE() << "cannot open a pseudo-terminal";
            return;
        }
        slaveName_ = ptsname(master_);
        // Held open by the test, so that the terminal (and its modes) stays while no
        // program has it.
        slave_ = open(slaveName_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        const winsize size{24, 80, 0, 0};
        ioctl(master_, TIOCSWINSZ, &size);
    }
    ~PseudoTerminal() {
        close(slave_);
        close(master_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& SlaveName() const { return slaveName_; }

    termios Modes() const {
        termios modes{};
        tcgetattr(slave_, &modes);
        return modes;
    }

    // Starts `arguments` in a session of its own with `environment`, in `folder`.
    pid_t Start(const std::vector<std::string>& arguments, std::vector<std::string> environment,
                const std::string& folder, const TerminalStreams& streams) const {
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The first terminal a session leader opens becomes its controlling terminal.
        const auto stream = [&](int fd, const std::string& file, int flags) {
            const bool terminal = file.empty() && streams.onTerminal;
            const std::string& path = terminal ? slaveName_ : file.empty() ? devNull : file;
            posix_spawn_file_actions_addopen(&actions, fd, path.c_str(), terminal ? O_RDWR : flags,
                                             0600);
        };
        stream(STDIN_FILENO, streams.input, O_RDONLY);
        stream(STDOUT_FILENO, streams.output, O_WRONLY | O_CREAT | O_TRUNC);
        stream(STDERR_FILENO, streams.errors, O_WRONLY | O_CREAT | O_TRUNC);
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t child = -1;
        const int error =
            posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (error != 0) {
            ADD_FAILURE() << "cannot start " << arguments.front();
            return -1;
        }
        return child;
    }

    // Reads what was written on the terminal until `text` appears in what was read since
    // the last Type, for at most ten seconds.
    bool WaitFor(std::string_view text) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (output_.find(text, mark_) == std::string::npos) {
            if (std::chrono::steady_clock::now() > end) {
                return false;
            }
            ReadFor(100);
        }
        return true;
    }

    void Type(std::string_view keys) {
        mark_ = output_.size();
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

    // Waits for the program to end, reading the terminal meanwhile so that it never
    // blocks on a full one; kills it after twenty seconds. Answers its wait status.
    int Wait(pid_t child) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the program did not end; the terminal shows:\n" << output_;
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            ReadFor(20);
        }
        ReadFor(0);
        return status;
    }

    // Everything written on the terminal so far.
    const std::string& Output() const { return output_; }

private:
    void ReadFor(int milliseconds) {
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, milliseconds) == 1 && (ready.revents & POLLIN) != 0) {
            char buffer[4096];
            const ssize_t count = read(master_, buffer, sizeof buffer);
            if (count <= 0) {
                return;
            }
            output_.append(buffer, static_cast<size_t>(count));
            milliseconds = 0;
        }
    }

    inline static const std::string devNull = "/dev/null";
    int master_ = -1;
    int slave_ = -1;
    std::string slaveName_;
    std::string output_;
    std::size_t mark_ = 0;
};

// Waits until `ready` holds, for at most ten seconds.
template <typename Ready>
bool Eventually(Ready ready) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The modes a program must leave as it found them.
inline bool SameModes(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc);
}

} // namespace mailsystem::test
