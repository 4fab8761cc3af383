// A desktop for one test: an X server of its own (Xvfb, software rendering) on a display
// number that it picks itself, and the real windows on it driven as a user would: keys
// typed with xdotool, a window closed by its close message (WM_DELETE_WINDOW, what a
// window manager sends for the close button), a screenshot taken with ImageMagick's
// import and kept as an artifact that a person can look at.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"

extern char** environ;

namespace mailsystem::test {

class VirtualDesktop {
public:
    static constexpr const char* server = "/usr/bin/Xvfb";

    // Whether the X server is installed; the tests that need it are skipped without it.
    static bool Installed() { return access(server, X_OK) == 0; }

    // Starts the server, its log in `folder`.
    explicit VirtualDesktop(const std::filesystem::path& folder) : log_(folder / "xvfb.log") {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            return;
        }
        // Above the descriptor it becomes in the server, so that duplicating it there
        // clears its close-on-exec flag.
        const int writeEnd = fcntl(ready[1], F_DUPFD_CLOEXEC, 10);
        close(ready[1]);
        ready[1] = writeEnd;
        // Xvfb writes the display number it took to descriptor 3 once it accepts clients.
        server_ = Spawn({server, "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten",
                         "tcp", "-noreset"},
                        environ, log_, ready[1]);
        close(ready[1]);
        std::string number;
        pollfd readable{ready[0], POLLIN, 0};
        char character = 0;
        while (poll(&readable, 1, 10000) == 1 && read(ready[0], &character, 1) == 1 &&
               character != '\n') {
            number += character;
        }
        close(ready[0]);
        if (number.empty()) {
            ADD_FAILURE() << "Xvfb did not start:\n" << ReadWhole(log_);
            return;
        }
        display_ = ":" + number;
    }
    ~VirtualDesktop() {
        if (server_ > 0) {
            kill(server_, SIGTERM);
            waitpid(server_, nullptr, 0);
        }
    }
    VirtualDesktop(const VirtualDesktop&) = delete;
    VirtualDesktop& operator=(const VirtualDesktop&) = delete;

    bool Started() const { return !display_.empty(); }

    // What a program needs to show its windows here ("NAME=value" each): the display
    // first, GTK drawing in software without OpenGL, accessibility services or settings
    // daemon (no session bus is running), and, for a sanitizer build, the suppressions of
    // what the toolkit's libraries keep or lose themselves (desktop_leaks.supp).
    std::vector<std::string> Environment() const {
        // The test's own options, as they were before any test set the programs' ones.
        static const std::string leakOptions = [] {
            const char* options = std::getenv("LSAN_OPTIONS");
            return std::string(options != nullptr ? options : "");
        }();
        return {"DISPLAY=" + display_,
                "GDK_BACKEND=x11",
                "GSK_RENDERER=cairo",
                "GDK_DEBUG=gl-disable",
                "GTK_A11Y=none",
                "NO_AT_BRIDGE=1",
                "GSETTINGS_BACKEND=memory",
                "LSAN_OPTIONS=" + leakOptions + ":fast_unwind_on_malloc=0:suppressions=" +
                    DESKTOP_SCRIPTS + "/desktop_leaks.supp"};
    }

    // The visible window whose title matches `title` (a regular expression), waiting up
    // to ten seconds for it; empty when none came.
    std::string WaitForWindow(const std::string& title) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const std::string found = Xdotool({"search", "--onlyvisible", "--name", title});
            if (!found.empty()) {
                return found.substr(0, found.find('\n'));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return {};
    }

    // Whether a window whose title matches `title` is visible now.
    bool Shows(const std::string& title) const {
        return !Xdotool({"search", "--onlyvisible", "--name", title}).empty();
    }

    // Gives `window` the keyboard, then presses `keys` (xdotool's names: "alt+t", "End").
    void Keys(const std::string& window, const std::vector<std::string>& keys) const {
        Focus(window);
        std::vector<std::string> arguments{"key", "--clearmodifiers", "--delay", "60"};
        arguments.insert(arguments.end(), keys.begin(), keys.end());
        Xdotool(arguments);
    }

    // Gives `window` the keyboard, then types `text`.
    void Type(const std::string& window, const std::string& text) const {
        Focus(window);
        Xdotool({"type", "--clearmodifiers", "--delay", "20", text});
    }

    // Clicks the first mouse button in `window`, `left` and `up` pixels from its
    // bottom-right corner.
    void ClickFromBottomRight(const std::string& window, int left, int up) const {
        const std::string geometry = Xdotool({"getwindowgeometry", "--shell", window});
        const auto value = [&](const std::string& name) {
            const std::size_t at = geometry.find(name + "=");
            return at == std::string::npos ? 0 : std::stoi(geometry.substr(at + name.size() + 1));
        };
        Xdotool({"mousemove", "--window", window, std::to_string(value("WIDTH") - left),
                 std::to_string(value("HEIGHT") - up)});
        Xdotool({"click", "1"});
    }

    // Asks `window` to close, as a window manager's close button does.
    void Close(const std::string& window) const {
        const std::filesystem::path script =
            std::filesystem::path(DESKTOP_SCRIPTS) / "desktop_close_window.py";
        EXPECT_EQ(Run({"/usr/bin/python3", script.string(), window}), 0) << ReadWhole(log_);
    }

    // Saves a picture of `window` as <artifacts>/<name>.png and says where. A window that
    // has just been mapped may not be drawn yet: the picture is taken again until it shows
    // more than one colour, for up to five seconds.
    std::filesystem::path Screenshot(const std::string& window, const std::string& name) const {
        const std::filesystem::path folder = DESKTOP_ARTIFACTS;
        std::filesystem::create_directories(folder);
        const std::filesystem::path picture = folder / (name + ".png");
        const std::filesystem::path colours = log_.parent_path() / "colours.txt";
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        bool drawn = false;
        while (!drawn && std::chrono::steady_clock::now() < end) {
            std::filesystem::remove(picture);
            EXPECT_EQ(Run({"import", "-display", display_, "-window", window, picture.string()}), 0)
                << ReadWhole(log_);
            Run({"identify", "-format", "%k", picture.string()}, colours);
            drawn = ReadWhole(colours) != "1";
            if (!drawn) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
        EXPECT_TRUE(drawn) << "the window was not drawn: " << picture;
        std::cout << "screenshot: " << picture.string() << std::endl;
        return picture;
    }

private:
    static pid_t Spawn(const std::vector<std::string>& arguments, char* const* environment,
                       const std::filesystem::path& output, int readyFd = -1) {
        int error = 0;
        const pid_t child = SpawnLogged(arguments, output, environment, error, readyFd);
        if (child < 0) {
            ADD_FAILURE() << "cannot start " << arguments.front() << ": " << strerror(error);
        }
        return child;
    }

    // Runs a client of the display to its end; answers its exit status (-1: it did not
    // exit). Its output goes to `output`, else to the server's log.
    int Run(const std::vector<std::string>& arguments,
            const std::optional<std::filesystem::path>& output = std::nullopt) const {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!std::string_view(*entry).starts_with("DISPLAY=")) {
                environment.emplace_back(*entry);
            }
        }
        environment.push_back("DISPLAY=" + display_);
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        const pid_t child = Spawn(arguments, envp.data(), output.value_or(log_));
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) {
            return -1;
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Runs xdotool with `arguments`; answers what it printed.
    std::string Xdotool(std::vector<std::string> arguments) const {
        const std::filesystem::path output = log_.parent_path() / "xdotool.out";
        std::filesystem::remove(output);
        arguments.insert(arguments.begin(), "xdotool");
        Run(arguments, output);
        return ReadWhole(output);
    }

    void Focus(const std::string& window) const { Xdotool({"windowfocus", "--sync", window}); }

    std::filesystem::path log_;
    pid_t server_ = -1;
    std::string display_;
};

} // namespace mailsystem::test
