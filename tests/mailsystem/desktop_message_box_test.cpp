// The platform's message box on a desktop: a program without a terminal (a session of its
// own, its streams on files) shows the box as a window on the test's own X server, and the
// answer is the button the test presses there. The program is a probe that shows one box
// and prints the answer; it lies with the desktop module in a folder of the test, where
// the platform looks for the module beside the executable.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "platform/messagebox.h"
#include "row_name.h"
#include "temporary_folder.h"
#include "whole_file.h"

namespace {

namespace fs = std::filesystem;
using mailsystem::test::VirtualDesktop;
using testing::HasSubstr;
using testing::Not;

struct ProbeResult {
    int exitCode = -1;
    std::string output;
    std::string errors;
};

class MessageBoxOnDesktop : public testing::Test {
protected:
    void SetUp() override {
        if (!VirtualDesktop::Installed()) {
            GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
        }
        desktop_.emplace(folder_.Path());
        ASSERT_TRUE(desktop_->Started());
        fs::create_directories(folder_ / "bin");
        fs::copy_file(DESKTOP_PROBE, folder_ / "bin/desktop_message_box_probe");
        fs::copy_file(DESKTOP_MODULE, folder_ / "bin/libpostlane_desktop.so");
    }

    // Starts the probe without a terminal, on the test's display (or `display`).
    pid_t StartProbe(UINT style, const std::string& caption, const std::string& text,
                     const std::optional<std::string>& display = std::nullopt) {
        std::vector<std::string> environment = desktop_->Environment();
        if (display) {
            environment.front() = "DISPLAY=" + *display;
        }
        const auto replaced = [&](std::string_view variable) {
            for (const char* name :
                 {"POSTLANE_NONINTERACTIVE=", "LD_LIBRARY_PATH=", "WAYLAND_DISPLAY="}) {
                if (variable.starts_with(name)) {
                    return true;
                }
            }
            for (const std::string& own : desktop_->Environment()) {
                if (variable.starts_with(own.substr(0, own.find('=') + 1))) {
                    return true;
                }
            }
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry) {
            if (!replaced(*entry)) {
                environment.emplace_back(*entry);
            }
        }
        std::vector<std::string> arguments{(folder_ / "bin/desktop_message_box_probe").string(),
                                           std::to_string(style), caption, text};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& variable : environment) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (folder_ / "answer.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, (folder_ / "errors.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // A session of its own has no controlling terminal.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
        pid_t child = -1;
        EXPECT_EQ(posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), envp.data()), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        return child;
    }

    // Waits up to twenty seconds for the probe to end.
    ProbeResult FinishProbe(pid_t child) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = 0;
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > end) {
                ADD_FAILURE() << "the probe did not end";
                kill(child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ProbeResult result;
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.output = ReadWhole(folder_ / "answer.txt");
        result.errors = ReadWhole(folder_ / "errors.txt");
        return result;
    }

    bool Running(pid_t child) const { return waitpid(child, nullptr, WNOHANG) == 0; }

    TemporaryFolder folder_;
    std::optional<VirtualDesktop> desktop_;
};

// What the user does in the window: keys pressed, or the window closed.
struct BoxRow {
    const char* name;
    UINT style;
    std::vector<std::string> keys; // empty: the window is closed
    int answer;
};

class BoxTable : public MessageBoxOnDesktop, public testing::WithParamInterface<BoxRow> {};

TEST_P(BoxTable, AnswersTheButtonPressed) {
    const BoxRow& row = GetParam();
    const std::string caption = std::string("Question ") + row.name;
    const pid_t probe = StartProbe(row.style, caption, "Shall the report be sent now?");
    const std::string window = desktop_->WaitForWindow("^" + caption + "$");
    ASSERT_FALSE(window.empty()) << "no window came; the probe's errors:\n"
                                 << FinishProbe(probe).errors;
    if (row.keys.empty()) {
        desktop_->Close(window);
    } else {
        desktop_->Keys(window, row.keys);
    }
    const ProbeResult result = FinishProbe(probe);

    EXPECT_EQ(result.exitCode, 0) << result.errors;
    EXPECT_EQ(result.output, std::to_string(row.answer) + "\n");
    EXPECT_THAT(result.errors, Not(HasSubstr("Shall the report")))
        << "the box also went to standard error";
    EXPECT_FALSE(desktop_->Shows("^" + caption + "$")) << "the window stayed";
}

INSTANTIATE_TEST_SUITE_P(
    Table, BoxTable,
    testing::Values(
        BoxRow{"yes", MB_YESNO | MB_ICONQUESTION, {"alt+y"}, IDYES},
        BoxRow{"no", MB_YESNO | MB_ICONQUESTION, {"alt+n"}, IDNO},
        BoxRow{"enter-first-default", MB_YESNO, {"Return"}, IDYES},
        BoxRow{"enter-second-default", MB_YESNO | MB_DEFBUTTON2, {"Return"}, IDNO},
        BoxRow{"tab-then-space", MB_YESNO, {"Tab", "space"}, IDNO},
        BoxRow{"escape-with-cancel", MB_YESNOCANCEL | MB_ICONWARNING, {"Escape"}, IDCANCEL},
        BoxRow{"escape-without-cancel-does-nothing", MB_YESNO, {"Escape", "alt+n"}, IDNO},
        BoxRow{"closed-with-cancel", MB_OKCANCEL | MB_ICONERROR, {}, IDCANCEL},
        BoxRow{"retry", MB_RETRYCANCEL, {"alt+r"}, IDRETRY}),
    RowName());

TEST_F(MessageBoxOnDesktop, AClickOnAButtonAnswersIt) {
    const pid_t probe = StartProbe(MB_YESNO | MB_ICONQUESTION, "Click", "Send it now?");
    const std::string window = desktop_->WaitForWindow("^Click$");
    ASSERT_FALSE(window.empty()) << FinishProbe(probe).errors;
    // Inside the last button (No): the buttons sit in the bottom-right corner, inside the
    // box's margin.
    desktop_->ClickFromBottomRight(window, 30, 30);

    EXPECT_EQ(FinishProbe(probe).output, std::to_string(IDNO) + "\n");
}

TEST_F(MessageBoxOnDesktop, StaysUntilAnsweredAndCanBeSeen) {
    const pid_t probe = StartProbe(MB_ABORTRETRYIGNORE | MB_ICONERROR | MB_DEFBUTTON2, "Postlane",
                                   "The attachment report.pdf cannot be read.");
    const std::string window = desktop_->WaitForWindow("^Postlane$");
    ASSERT_FALSE(window.empty()) << FinishProbe(probe).errors;
    desktop_->Screenshot(window, "message-box-abort-retry-ignore");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(Running(probe)) << "the box did not wait for an answer";
    desktop_->Keys(window, {"alt+i"});

    EXPECT_EQ(FinishProbe(probe).output, std::to_string(IDIGNORE) + "\n");
}

// Where no window can be shown, the box is as before: its text on standard error, the
// default button the answer.
struct FallbackRow {
    const char* name;
    bool module;
    bool display; // the test's display; else one that does not exist
};

class Fallback : public MessageBoxOnDesktop, public testing::WithParamInterface<FallbackRow> {};

TEST_P(Fallback, GoesToStandardErrorWithTheDefaultAnswer) {
    if (!GetParam().module) {
        fs::remove(folder_ / "bin/libpostlane_desktop.so");
    }
    const pid_t probe =
        StartProbe(MB_YESNO | MB_DEFBUTTON2, "Fallback", "No window for this box.",
                   GetParam().display ? std::nullopt : std::optional<std::string>(":9999"));
    const ProbeResult result = FinishProbe(probe);

    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, std::to_string(IDNO) + "\n");
    EXPECT_THAT(result.errors, HasSubstr("Fallback\nNo window for this box.\n"));
}

INSTANTIATE_TEST_SUITE_P(Table, Fallback,
                         testing::Values(FallbackRow{"module-absent", false, true},
                                         FallbackRow{"display-cannot-be-opened", true, false}),
                         RowName());

} // namespace
