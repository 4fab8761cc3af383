// A folder for one test of the built programs, run as a user runs them: postlane, its mail
// system and the spooler side by side in bin/ (as installed), the settings store, HOME and
// the XDG folders moved into the folder (for the test process too, which writes the
// profiles), no environment variable pointing at the mail system. What they leave in the
// store is read back with a strict MIME parser.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "core/profile.h"
#include "temporary_folder.h"

extern char** environ;

namespace mailsystem::test {

namespace fs = std::filesystem;

struct ProgramResult {
    int exitCode = 0;
    std::string output; // the program's standard output, UTF-16 decoded when it wrote that
    std::string errors; // its standard error
};

inline std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

// Every message file below a store folder: queued, sent, failed or a draft's.
inline std::vector<fs::path> FilesInStore(const fs::path& store) {
    std::vector<fs::path> files;
    std::error_code error;
    for (const auto& entry : fs::recursive_directory_iterator(store, error)) {
        if (entry.is_regular_file() && entry.path().filename() != "maildirfolder") {
            files.push_back(entry.path());
        }
    }
    return files;
}

// A program folder (the program and its mail system side by side, as installed) and a
// home with the settings store, for one test.
class ProgramFolder : public testing::Test {
    // First, so that it exists before `root_` names it.
    TemporaryFolder scratch_;

protected:
    ProgramFolder() {
        fs::create_directories(root_ / "bin");
        fs::copy_file(POSTLANE_PROGRAM, root_ / "bin" / "postlane");
        fs::copy_file(MAPI32_LIBRARY, root_ / "bin" / "libmapi32.so");
        fs::copy_file(POSTLANE_MAIL_PROGRAM, root_ / "bin" / "postlane-mail");
        // The test process writes the profiles into the same moved settings store.
        for (const auto& [name, value] : Environment()) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    std::vector<std::pair<std::string, std::string>> Environment() const {
        return {{"HOME", (root_ / "home").string()},
                {"XDG_CONFIG_HOME", (root_ / "home/config").string()},
                {"XDG_DATA_HOME", (root_ / "home/data").string()},
                {"POSTLANE_REGISTRY", (root_ / "registry").string()},
                {"POSTLANE_NONINTERACTIVE", "1"},
                {"LANG", "C.UTF-8"}};
    }

    fs::path Write(const std::string& name, const std::string& content) const {
        std::ofstream(root_ / name, std::ios::binary) << content;
        return root_ / name;
    }

    // A profile with transport none and its store in the test's folder.
    mailsystem::Profile SaveProfile(const std::string& name = "Test") const {
        mailsystem::Profile profile = mailsystem::NewProfile(name, "/nonexistent/sendmail");
        profile.sender = {"Sam Sender", "sam@example.org"};
        profile.storeFolder = root_ / "store";
        mailsystem::SaveProfile(profile);
        mailsystem::SetDefaultProfile(name);
        return profile;
    }

    // Runs postlane with -nologo and `arguments` to its end.
    ProgramResult Postlane(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {(root_ / "bin/postlane").string(), "-nologo"});
        ProgramResult run = Finish(Start(arguments));
        run.output = Narrow(run.output);
        return run;
    }

    // Runs postlane-mail with `arguments` to its end.
    ProgramResult Mail(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), (root_ / "bin/postlane-mail").string());
        return Finish(Start(arguments));
    }

    // Starts a program of bin/ in the folder, its output and errors going to files of the
    // run; Finish waits for it. Runs started at once write files of their own.
    pid_t Start(std::vector<std::string> arguments) const {
        // A new file makes postlane write UTF-16, which Postlane decodes.
        const fs::path output = root_ / ("run-" + std::to_string(++runs_) + ".out");
        const fs::path errors = root_ / ("run-" + std::to_string(runs_) + ".err");
        const pid_t child =
            StartChild(std::move(arguments), InheritedEnvironment({"LD_LIBRARY_PATH="}), root_,
                       ChildOutput::File(output), ChildOutput::File(errors));
        if (child >= 0) {
            outputs_.push_back({child, output, errors});
        }
        return child;
    }

    // Waits for a run Start began and reads what it wrote.
    ProgramResult Finish(pid_t child) const {
        ProgramResult run;
        if (child < 0) {
            return run;
        }
        // The program's exit code is a 32-bit int; the system keeps its low byte.
        run.exitCode = static_cast<signed char>(WaitForChild(child));
        for (const RunFiles& files : outputs_) {
            if (files.child == child) {
                run.output = ReadWhole(files.output);
                run.errors = ReadWhole(files.errors);
            }
        }
        return run;
    }

    std::vector<fs::path> Outbox() const { return Files(root_ / "store/.Outbox/new"); }

    // Every file below `folder`.
    static std::vector<fs::path> Files(const fs::path& folder) {
        std::vector<fs::path> files;
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
        return files;
    }

    // The parsed message, a line each (see parse_message.py); empty when it does not
    // parse strictly.
    std::vector<std::string> Parse(const fs::path& message) const {
        const std::string lines = (root_ / "parsed.txt").string();
        const std::string command =
            "/usr/bin/python3 " MESSAGE_PARSER " '" + message.string() + "' > '" + lines + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadWhole(message);
        std::vector<std::string> result;
        std::ifstream file(lines);
        for (std::string line; std::getline(file, line);) {
            result.push_back(line);
        }
        return result;
    }

    const fs::path root_ = scratch_.Path();

    // The program's UTF-16 text (after its byte-order mark) as UTF-8, for ASCII texts and
    // the paths the tests use.
    static std::string Narrow(const std::string& utf16) {
        std::string text;
        for (size_t i = 2; i + 1 < utf16.size(); i += 2) {
            const unsigned unit = static_cast<unsigned char>(utf16[i]) |
                                  (static_cast<unsigned char>(utf16[i + 1]) << 8);
            text += unit < 0x80 ? static_cast<char>(unit) : '?';
        }
        return text;
    }

    // The test's environment (the moved folders were set in it) without the variables
    // that start with one of `dropped` ("NAME="): at least the library path, so that the
    // programs find their libraries as installed ones do.
    static std::vector<std::string> InheritedEnvironment(const std::vector<std::string>& dropped) {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto isDropped = [&](const std::string& name) { return text.starts_with(name); };
            if (std::none_of(dropped.begin(), dropped.end(), isDropped)) {
                environment.push_back(text);
            }
        }
        return environment;
    }

private:
    struct RunFiles {
        pid_t child;
        fs::path output;
        fs::path errors;
    };

    mutable int runs_ = 0;
    mutable std::vector<RunFiles> outputs_;
};

} // namespace mailsystem::test
