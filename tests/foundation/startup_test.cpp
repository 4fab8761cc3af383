// Library start-up and shut-down, run as a program does: a small program copied into a
// temporary folder runs them as a child process, with the settings store moved there too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "row_name.h"
#include "scratch_files.h"

// POSIX has programs declare this themselves. Environment() walks it to copy the test process's
// variables into the child's environment.
extern char** environ;

namespace {

// The outcome of one child run: how it ended, plus everything it wrote to standard output.
struct ProbeResult {
    // This also stays at -1 when the spawn or the wait failed, because Run then returns a default
    // result.
    int exitCode = -1; // -1 when a signal ended the program
    // This stays 0 when the program exited on its own.
    int signal = 0;
    // Only standard output is captured. Run sends standard error to /dev/null, so error text never
    // reaches the comparisons.
    std::string out;
};

// Moves the settings store into the scratch folder for the test process (which writes the
// settings) and for the child (which inherits it).
class CStartUpRegistryMove {
public:
    // The previous value is kept so that the destructor can put it back. Passing 1 to setenv
    // replaces any value already there.
    explicit CStartUpRegistryMove(const std::filesystem::path& folder) {
        // The pointer from getenv can be invalidated by the setenv call below, so the old value is
        // copied into a string first.
        if (const char* old = std::getenv(POSTLANE_REGISTRY_VARIABLE)) {
            old_ = old;
        }
        setenv(POSTLANE_REGISTRY_VARIABLE, folder.c_str(), 1);
    }
    // Restores exactly what was there before: the old value, or no variable at all if none was
    // set.
    ~CStartUpRegistryMove() {
        if (old_) {
            setenv(POSTLANE_REGISTRY_VARIABLE, old_->c_str(), 1);
        } else {
            unsetenv(POSTLANE_REGISTRY_VARIABLE);
        }
    }
    CStartUpRegistryMove(const CStartUpRegistryMove&) = delete;
    CStartUpRegistryMove& operator=(const CStartUpRegistryMove&) = delete;

private:
    // An empty optional means the variable was unset. This differs from a variable set to an empty
    // string, which is restored as such.
    std::optional<std::string> old_;
};

class StartUp : public testing::Test {
protected:
    // This initializer reads scratch_, which works because scratch_ is declared before registry_
    // and so is built first. The probe is copied into the scratch folder so that files the library
    // writes beside the program land where Beside() looks.
    StartUp() : registry_(scratch_.Native("registry")) {
        std::filesystem::copy_file(STARTUP_PROBE_PATH, Program());
    }

    // The copied program is called "tool", so its file title is "tool".
    std::filesystem::path Program() const { return scratch_.Native("tool"); }
    // Paths next to the copied program, where the tests expect the log and the message dumps.
    std::filesystem::path Beside(const char* name) const { return scratch_.Native(name); }

    // Creates or opens the settings key under root and writes one string value. ASSERT_EQ in a
    // void helper returns only from this helper, not from the calling test.
    static void SetSetting(HKEY root, const char16_t* name, const std::u16string& value) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root, u"Software\\Orvex\\Tarn Objects", 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        // The size is in bytes and includes the terminator. For example, u"yes" gives (3 + 1) * 2
        // = 8.
        EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t))),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    static void SetUserSetting(const char16_t* name, const std::u16string& value) {
        SetSetting(HKEY_CURRENT_USER, name, value);
    }
    static void SetMachineSetting(const char16_t* name, const std::u16string& value) {
        SetSetting(HKEY_LOCAL_MACHINE, name, value);
    }

    // Runs the program with the commands; its locale settings name a locale this machine
    // has, so that taking the user's locale is visible.
    ProbeResult Run(const std::vector<std::string>& commands,
                    const std::vector<std::string>& extraVariables = {}) const {
        // Standard output goes to a file in the scratch folder. O_TRUNC and the removal at the end
        // let one test call Run more than once.
        const std::string outFile = scratch_.Native("probe.out").string();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        // Standard error is discarded, so only what the probe prints on standard output is
        // compared.
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const std::string program = Program().string();
        // argv[0] is the program's path, and each command follows as its own argument. The strings
        // stay alive until posix_spawn returns.
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& command : commands) {
            argv.push_back(const_cast<char*>(command.c_str()));
        }
        // Both argv and envp must end with a null pointer for posix_spawn.
        argv.push_back(nullptr);
        // Caller-supplied variables are appended after the fixed set that Environment() builds.
        std::vector<std::string> variables = Environment();
        variables.insert(variables.end(), extraVariables.begin(), extraVariables.end());
        std::vector<char*> envp;
        // data() needs non-const strings, so variables is a local copy. It is not resized after
        // this point, so the pointers stay valid.
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);

        ProbeResult result;
        pid_t child = 0;
        // posix_spawn returns an error number rather than setting errno. Zero means the child
        // started.
        const int spawned =
            posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        // The file actions are used only during the spawn, so they can be released at once.
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        // Because of the short-circuit, waitpid runs only when the spawn succeeded. On failure,
        // result keeps exitCode -1, signal 0 and empty out.
        if (spawned != 0 || waitpid(child, &status, 0) != child) {
            ADD_FAILURE() << "the program did not run";
            return result;
        }
        // A normal exit fills exitCode. A death by signal fills signal and leaves exitCode at -1.
        if (WIFEXITED(status)) {
            result.exitCode = WEXITSTATUS(status);
        } else if (WIFSIGNALED(status)) {
            result.signal = WTERMSIG(status);
        }
        // The output is read only after waitpid, so the child has finished writing it. The file is
        // then removed for the next run.
        result.out = scratch_.Read("probe.out");
        std::filesystem::remove(scratch_.Native("probe.out"));
        return result;
    }

    // Splits the log beside the program at '\n' only. Any '\r' before it stays at the end of each
    // line, which the regex in LogHasOneLinePerStepInItsFormat and the ends_with check expect.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream log(scratch_.Read("TarnObjLog.txt"));
        for (std::string line; std::getline(log, line, '\n');) {
            lines.push_back(line);
        }
        return lines;
    }

    ScratchFiles scratch_;

private:
    // Copies the test process's environment except LC_ALL and every XDG_ variable, then adds fixed
    // ones. This makes the child's locale and its config and data folders the same on every
    // machine, all inside the scratch folder.
    std::vector<std::string> Environment() const {
        std::vector<std::string> variables;
        for (char** variable = environ; *variable != nullptr; ++variable) {
            const std::string entry = *variable;
            if (!entry.starts_with("LC_ALL=") && !entry.starts_with("XDG_")) {
                variables.push_back(entry);
            }
        }
        // The fixed locale makes init's switch to the user's locale visible: "locale C" before
        // init, "locale C.UTF-8" after.
        variables.push_back("LC_ALL=C.UTF-8");
        variables.push_back("POSTLANE_NONINTERACTIVE=1");
        // Because of these two variables, the probe's appdata lines start with the scratch
        // folder's data path.
        variables.push_back("XDG_CONFIG_HOME=" + scratch_.Native("config").string());
        variables.push_back("XDG_DATA_HOME=" + scratch_.Native("data").string());
        return variables;
    }

    CStartUpRegistryMove registry_;
};

// A C program starts in the "C" locale, and init changes it to the environment's C.UTF-8. The
// flags stay 0x8 throughout. With no settings, no log or dump files appear beside the program.
TEST_F(StartUp, WithoutSettingsKeepsFlagsSetsLocaleAndWritesNothing) {
    const ProbeResult result =
        Run({"flags", "locale", "init", "state", "flags", "locale", "appdata", "deinit", "state"});
    EXPECT_EQ(result.exitCode, 0);
    // The expected folder is the XDG data folder from Environment() followed by the subfolder text
    // the probe prints, which ends in the program's title "tool".
    const std::string appData = scratch_.Native("data").string() + "/Orvex\\tool";
    EXPECT_EQ(result.out, "flags 0x8\nlocale C\ninit true\nstate 2\nflags 0x8\nlocale C.UTF-8\n"
                          "appdata " +
                              appData + "\nstate 4\n");
    EXPECT_FALSE(std::filesystem::exists(Beside("TarnObjLog.txt")));
    EXPECT_FALSE(std::filesystem::exists(Beside("tool.txt")));
    EXPECT_FALSE(std::filesystem::exists(Beside("tool all messages.txt")));
}

// Each boolean setting is read leniently: the padded " ON " still counts as true. The expected
// 0xc01 is the whole flag word after all six settings are applied.
TEST_F(StartUp, FlagsFollowTheirSettings) {
    SetUserSetting(u"KeepTempFiles", u" ON ");
    SetUserSetting(u"SaveAllMessages", u"yes");
    SetUserSetting(u"CheckMessagesParamsCount", u"1");
    SetUserSetting(u"EnableHeapSwitching", u"perhaps"); // not a boolean: cleared
    SetUserSetting(u"ShowHeapMemoryLeaks", u"false");
    SetUserSetting(u"BreakOnMemoryException", u""); // empty: kept
    const ProbeResult result = Run({"init", "flags"});
    EXPECT_EQ(result.out, "init true\nflags 0xc01\n");
}

// name becomes the row's test-name suffix through RowName(). setting is the SetLocale value, and
// locale is the runtime locale expected after init.
struct LocaleRow {
    const char* name;
    const char16_t* setting;
    const char* locale;
};

class StartUpLocale : public StartUp, public testing::WithParamInterface<LocaleRow> {};

// Only values that parse as false, such as "0" or "OfF", keep "C". An unparseable value like
// "maybe" acts as if the setting were absent and switches the locale.
TEST_P(StartUpLocale, OnlyAnExplicitFalseKeepsTheRuntimeLocale) {
    SetUserSetting(u"SetLocale", GetParam().setting);
    const ProbeResult result = Run({"init", "locale"});
    EXPECT_EQ(result.out, std::string("init true\nlocale ") + GetParam().locale + "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, StartUpLocale,
                         testing::Values(LocaleRow{"zero", u"0", "C"},
                                         LocaleRow{"off-any-case", u"OfF", "C"},
                                         LocaleRow{"not-a-boolean", u"maybe", "C.UTF-8"},
                                         LocaleRow{"true", u"true", "C.UTF-8"}),
                         RowName());

// A machine-level setting turns the log on. Every start-up and shut-down step must write exactly
// one line, in this order.
TEST_F(StartUp, LogHasOneLinePerStepInItsFormat) {
    SetMachineSetting(u"WriteMessageLog", u"true");
    const ProbeResult result = Run({"init", "deinit"});
    EXPECT_EQ(result.out, "init true\n");
    const std::vector<std::string> expected = {
        "TarnObj: Debug flags initialized.",
        "TarnObj: CRT locale changed.",
        "TarnObj: Application data path initialized.",
        "TarnObj: Registry paths initialized.",
        "TarnObj: Resource base initialized.",
        "TarnObj: All modules initialized.",
        "TarnObj: Deinitializing...",
        "TarnObj: All modules terminated.",
        "TarnObj: Temporary files system terminated.",
        "TarnObj: Resource base deinitialized.",
        "TarnObj: Deinitialization complete.",
    };
    const std::vector<std::string> lines = LogLines();
    // Checking the size first lets the loop index expected without going past its end.
    ASSERT_EQ(lines.size(), expected.size());
    // The pattern is a hh:mm:ss time, "ProcessID:" with a positive number that has no leading
    // zero, one space, the captured message, and the '\r' left by LogLines. An example is
    // "12:03:45 ProcessID:4711 " followed by the message.
    const std::regex format(R"(\d\d:\d\d:\d\d ProcessID:[1-9]\d* (.*)\r)");
    for (size_t i = 0; i < lines.size(); ++i) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lines[i], match, format)) << lines[i];
        EXPECT_EQ(match[1].str(), expected[i]);
    }
}

// Nested pairs count: the second init and the first deinit change nothing visible (state stays 2).
// The log holds one start, one shut-down, and ends with the completion line.
TEST_F(StartUp, NestedPairsStartAndStopOnce) {
    SetMachineSetting(u"WriteMessageLog", u"1");
    const ProbeResult result = Run({"init", "init", "deinit", "state", "deinit", "state"});
    EXPECT_EQ(result.out, "init true\ninit true\nstate 2\nstate 4\n");
    const std::vector<std::string> lines = LogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Debug flags initialized.") != std::string::npos;
                            }),
              1);
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("Deinitializing...") != std::string::npos;
                            }),
              1);
    EXPECT_NE(lines.back().find("Deinitialization complete."), std::string::npos);
}

// A failing module routine makes init return false and leaves state 3. The following deinit does
// nothing, and a later init fails again. The "Deinitializ" prefix matches both "Deinitializing..."
// and "Deinitialization complete.".
TEST_F(StartUp, FailedStartIsNotUndone) {
    SetMachineSetting(u"WriteMessageLog", u"yes");
    const ProbeResult result =
        Run({"failing-module", "init", "state", "deinit", "state", "init", "state"});
    // The routine's failure is reported once, on standard output, by the default handler.
    EXPECT_EQ(result.out, "loaded yes\nERR_PROBE_MODULE   \r\ninit false\nstate 3\nstate 3\n"
                          "init false\nstate 3\n");
    for (const std::string& line : LogLines()) {
        EXPECT_EQ(line.find("Deinitializ"), std::string::npos) << line;
    }
}

// The module's routines print once, at the first init and at the last deinit. ends_with is used
// because each log line starts with the time and process id.
TEST_F(StartUp, ModuleRoutinesRunOnceAtStartUpAndAtTheLastShutDown) {
    SetMachineSetting(u"WriteMessageLog", u"on");
    const ProbeResult result =
        Run({"announced-module", "init", "init", "deinit", "deinit", "state"});
    EXPECT_EQ(result.out, "loaded yes\nmodule initialized\ninit true\ninit true\n"
                          "module terminated\nstate 4\n");
    const std::vector<std::string> lines = LogLines();
    const std::string initializing = "TarnObj: Initializing " + Program().string() + "\r";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.ends_with(initializing); }),
              1);
}

// An exception that nothing catches ends the program through the library's abort, with
// its exit code, as every other abort does.
TEST_F(StartUp, AnUncaughtExceptionEndsWithTheLibrarysAbort) {
    // A default terminate would end the process with a signal. Signal 0 with exit code 3 shows
    // that the library's abort ran instead, right after "init true".
    const ProbeResult result = Run({"init", "terminate"});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "init true\n");
}

// A check that fails while static objects are built has no catcher yet: it is shown and
// the program goes on.
TEST_F(StartUp, ACheckFailingBeforeTheEntryIsShownAndReturns) {
    // PROBE_EARLY_CHECK reaches only the child, through extraVariables. "state 0" shows the
    // library was never started.
    const ProbeResult result = Run({"state"}, {"PROBE_EARLY_CHECK=1"});
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 0);
    // The check's text goes to standard output too, ahead of the probe's line.
    EXPECT_NE(result.out.find("early check returned\nstate 0\n"), std::string::npos);
}

// With both dump settings on, shut-down writes both files. Each file must begin with the same two
// bytes.
TEST_F(StartUp, ShutDownWritesBothDumpsBesideTheProgram) {
    SetUserSetting(u"SaveAllMessages", u"true");
    SetUserSetting(u"SaveUndefinedMessages", u"true");
    const ProbeResult result = Run({"init", "deinit"});
    EXPECT_EQ(result.out, "init true\n");
    for (const char* name : {"tool all messages.txt", "tool.txt"}) {
        const std::string dump = scratch_.Read(name);
        ASSERT_GE(dump.size(), 2u) << name;
        EXPECT_EQ(dump.substr(0, 2), "\xFF\xFE") << name;
    }
}

// Only the dumps may fail silently: a module's termination that fails with a file error
// is reported like any other failure, and the sequence goes on.
TEST_F(StartUp, ShutDownDropsTheDumpsFileFailuresAndReportsTheOthers) {
    SetUserSetting(u"SaveAllMessages", u"true");
    SetUserSetting(u"SaveUndefinedMessages", u"true");
    // Folders in the place of the dumps: neither file can be written.
    std::filesystem::create_directory(Beside("tool all messages.txt"));
    std::filesystem::create_directory(Beside("tool.txt"));
    const ProbeResult result = Run({"file-failing-module", "init", "deinit", "state"});
    // The module's file error is printed, while the two dumps that failed print nothing. "state 4"
    // shows that shut-down still completed.
    EXPECT_EQ(result.out, "loaded yes\ninit true\nprobe.dat was not found.\r\nstate 4\n");
}

// Start-up gives the native file system the application-data folders; shut-down ends the
// file systems, and a new start-up gives them afresh.
TEST_F(StartUp, ShutDownEndsTheFileSystemsApplicationDataFolders) {
    // After deinit the probe prints an empty appdata. The second init brings back the same folder.
    const std::string appData = scratch_.Native("data").string() + "/Orvex\\tool";
    const ProbeResult result = Run({"init", "appdata", "deinit", "appdata", "init", "appdata"});
    EXPECT_EQ(result.out,
              "init true\nappdata " + appData + "\nappdata \ninit true\nappdata " + appData + "\n");
}

// Before init the temporary folder is empty. After init it is exactly the machine-level Temp
// value.
TEST_F(StartUp, TempSettingBecomesTheTemporaryFolder) {
    const std::string folder = scratch_.Native("temporary").string();
    // The registry value is UTF-16, so the path is passed as a u16string.
    SetMachineSetting(u"Temp", std::filesystem::path(folder).u16string());
    const ProbeResult result = Run({"temp", "init", "temp"});
    EXPECT_EQ(result.out, "temp \ninit true\ntemp " + folder + "\n");
}

// Before init and after deinit the text has the capitalized heading. While the library runs, the
// heading comes from the messages and differs in case.
TEST_F(StartUp, InternalErrorTextsComeFromMessagesOnlyWhileTheLibraryRuns) {
    const ProbeResult result = Run(
        {"internal-error-text", "init", "internal-error-text", "deinit", "internal-error-text"});
    EXPECT_EQ(result.out, "text Internal Program Error:\nprobe, 3.\ninit true\n"
                          "text Internal program error:\nprobe, 3.\n"
                          "text Internal Program Error:\nprobe, 3.\n");
}

// A breakpoint trap without a debugger ends the program with SIGTRAP; the stop modes are
// read once per process, so each row runs in a program of its own.
struct StopModeRow {
    const char* name;
    const char16_t* assertStopMode;
    const char16_t* errorStopMode;
    // The probe command that raises the assertion or error.
    const char* raise;
    // Whether the run must end with SIGTRAP instead of printing "thrown".
    bool traps;
};

class StopMode : public StartUp, public testing::WithParamInterface<StopModeRow> {};

// When the trap fires, the probe dies before printing, so out stays empty.
TEST_P(StopMode, BreaksOnlyWhenTheUserSettingSaysSo) {
    SetUserSetting(u"AssertStopMode", GetParam().assertStopMode);
    SetUserSetting(u"ErrorStopMode", GetParam().errorStopMode);
    const ProbeResult result = Run({GetParam().raise});
    if (GetParam().traps) {
        EXPECT_EQ(result.signal, SIGTRAP);
        EXPECT_EQ(result.out, "");
    } else {
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.out, "thrown\n");
    }
}

// Mode values match in any case. An unknown assertion mode falls back to debug and an unknown
// error mode to never, and neither traps here. The error mode never applies to assertions: the
// "assert-never" row sets it to always and still does not trap.
INSTANTIATE_TEST_SUITE_P(
    Table, StopMode,
    testing::Values(
        StopModeRow{"assert-always-any-case", u"aLwAyS", u"", "raise-assertion", true},
        StopModeRow{"error-always-last-error", u"", u"ALWAYS", "raise-last-error", true},
        StopModeRow{"error-always-check", u"", u"Always", "raise-check", true},
        StopModeRow{"assert-never", u"never", u"always", "raise-assertion", false},
        StopModeRow{"unknown-assert-falls-back-to-debug", u"sometimes", u"", "raise-assertion",
                    false},
        StopModeRow{"unknown-error-falls-back-to-never", u"", u"sometimes", "raise-check", false},
        StopModeRow{"error-mode-leaves-assertions-alone", u"", u"always", "raise-assertion",
                    false}),
    RowName());

} // namespace
