// The built program with the real mail system found beside it, run as a user runs it: in
// a temporary folder with the settings store and the XDG folders moved there, no
// environment variable pointing at the mail system. What it leaves in the store is read
// back with a strict MIME parser.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/profile.h"
#include "row_name.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

struct ProgramResult {
    int exitCode = 0;
    std::string output; // the program's standard output, UTF-16 decoded when it wrote that
};

std::string Hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 0xF];
    }
    return hex;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A program folder (the program and its mail system side by side, as installed) and a
// home with the settings store, for one test.
class ProgramFolder : public testing::Test {
protected:
    ProgramFolder() {
        std::string pattern = (fs::temp_directory_path() / "postlane-mail-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot create a temporary folder";
        }
        root_ = pattern;
        fs::create_directories(root_ / "bin");
        fs::copy_file(POSTLANE_PROGRAM, root_ / "bin" / "postlane");
        fs::copy_file(MAPI32_LIBRARY, root_ / "bin" / "libmapi32.so");
        // The test process writes the profiles into the same moved settings store.
        for (const auto& [name, value] : Environment()) {
            setenv(name.c_str(), value.c_str(), 1);
        }
    }
    ~ProgramFolder() override {
        std::error_code ignored;
        fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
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

    ProgramResult Postlane(std::vector<std::string> arguments) const {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (!text.starts_with("LD_LIBRARY_PATH=")) {
                environment.push_back(text);
            }
        }
        std::vector<char*> envp;
        for (std::string& entry : environment) {
            envp.push_back(entry.data());
        }
        envp.push_back(nullptr);
        arguments.insert(arguments.begin(), {(root_ / "bin/postlane").string(), "-nologo"});
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        const std::string output = (root_ / "output.txt").string();
        std::remove(output.c_str());
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // A pipe would do as well; a new file makes the program write UTF-16, decoded below.
        posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT, 0600);
        posix_spawn_file_actions_addchdir_np(&actions, root_.c_str());
        pid_t child = 0;
        const int spawned =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ProgramResult run;
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start the program";
            return run;
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status)) << "the program died by a signal";
        run.exitCode = WIFEXITED(status) ? static_cast<signed char>(WEXITSTATUS(status)) : 0;
        run.output = Narrow(ReadFile(output));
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
        EXPECT_EQ(std::system(command.c_str()), 0) << ReadFile(message);
        std::vector<std::string> result;
        std::ifstream file(lines);
        for (std::string line; std::getline(file, line);) {
            result.push_back(line);
        }
        return result;
    }

    fs::path root_;

private:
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
};

std::string Header(const std::string& name, const std::string& value) {
    return "header " + name + " " + Hex(value);
}

TEST_F(ProgramFolder, QueuesOneMessageThatParsesBackToWhatWasGiven) {
    SaveProfile();
    const std::string attachment("report\0bytes\r\n--boundary\n", 25);
    Write("report.bin", attachment);
    const ProgramResult run =
        Postlane({"-s:Quarterly r\xC3\xA9sum\xC3\xA9", "-b:See the attachment.",
                  "-r:Ann Example <ann@example.com>", "-a:report.bin"});
    const std::vector<fs::path> queued = Outbox();
    ASSERT_EQ(queued.size(), 1u) << run.output;
    EXPECT_THAT(Files(root_ / "store/compose"), testing::IsEmpty()) << "a draft was left";
    EXPECT_THAT(Files(root_ / "store/.Outbox/tmp"), testing::IsEmpty());
    const std::vector<std::string> parsed = Parse(queued[0]);
    EXPECT_THAT(parsed, testing::Contains(Header("Subject", "Quarterly r\xC3\xA9sum\xC3\xA9")));
    EXPECT_THAT(parsed, testing::Contains(Header("From", "Sam Sender <sam@example.org>")));
    EXPECT_THAT(parsed, testing::Contains(Header("To", "Ann Example <ann@example.com>")));
    EXPECT_THAT(parsed, testing::Contains("body " + Hex("See the attachment.\r\n")));
    EXPECT_THAT(parsed, testing::Contains("attachment " + Hex("report.bin") +
                                          " application/octet-stream " + Hex(attachment)));
    // The profile has no transport: the message stays queued, and the user is told where
    // and how to go on.
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr((root_ / "store/.Outbox").string()));
    EXPECT_THAT(run.output, HasSubstr("postlane-mail profile set Test --smtp"));
}

TEST_F(ProgramFolder, FindsTheMailSystemInTheInstalledLibraryFolder) {
    SaveProfile();
    fs::create_directories(root_ / "lib");
    fs::rename(root_ / "bin/libmapi32.so", root_ / "lib/libmapi32.so");
    Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(Outbox().size(), 1u);
}

TEST_F(ProgramFolder, ResolvesAContactByNickname) {
    const mailsystem::Profile profile = SaveProfile();
    fs::create_directories(profile.contactsFolder);
    std::ofstream(profile.contactsFolder / "ann.vcf")
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:Ann Example\r\nNICKNAME:annie\r\n"
           "EMAIL:ann@example.com\r\nEND:VCARD\r\n";
    Postlane({"-s:S", "-r:annie"});
    const std::vector<fs::path> queued = Outbox();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_THAT(Parse(queued[0]), testing::Contains(Header("To", "Ann Example <ann@example.com>")));
}

struct RefusedCase {
    const char* name;
    const char* recipient;
    const char* text;
};

class RefusedRecipient : public ProgramFolder, public testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedRecipient, NothingIsQueuedAndTheReasonShown) {
    SaveProfile();
    const ProgramResult run = Postlane({"-s:S", std::string("-r:") + GetParam().recipient});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(GetParam().text));
    EXPECT_THAT(Outbox(), testing::IsEmpty());
    EXPECT_THAT(Files(root_ / "store/compose"), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, RefusedRecipient,
                         testing::Values(RefusedCase{"unknown_name", "alice",
                                                     "No contact or address matches \"alice\"."},
                                         RefusedCase{"address_without_at", "Bob <bob.example.com>",
                                                     "bob.example.com"}),
                         RowName());

// A settings problem stops the send with a text that names its cause; nothing is queued.
struct SettingsCase {
    const char* name;
    const char* hive; // the current user's settings file as it is found
    const char* text;
};

class BrokenSettings : public ProgramFolder, public testing::WithParamInterface<SettingsCase> {};

TEST_P(BrokenSettings, TheProgramNamesTheCause) {
    SaveProfile();
    if (*GetParam().hive != '\0') {
        const fs::path hive = root_ / "registry/HKEY_CURRENT_USER.hive";
        std::string content = ReadFile(hive);
        const std::string good = "\"Transport\"=sz:\"none\"";
        ASSERT_NE(content.find(good), std::string::npos) << content;
        content.replace(content.find(good), good.size(), GetParam().hive);
        std::ofstream(hive, std::ios::binary | std::ios::trunc) << content;
    }
    const ProgramResult run = Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr(GetParam().text));
    EXPECT_THAT(Outbox(), testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, BrokenSettings,
    testing::Values(SettingsCase{"unknown_transport", "\"Transport\"=sz:\"ftp://mail.example.com\"",
                                 "ftp://mail.example.com"},
                    SettingsCase{"port_out_of_range",
                                 "\"Transport\"=sz:\"smtp://mail.example.com:70000\"",
                                 "1 to 65535"},
                    SettingsCase{"damaged_hive", "\"Transport\"=sz:\"none", "HKEY_CURRENT_USER"}),
    RowName());

TEST_F(ProgramFolder, AStoreFolderThatCannotBeCreatedIsNamed) {
    mailsystem::Profile profile = SaveProfile();
    Write("blocker", "a file where the store's parent folder should be");
    profile.storeFolder = root_ / "blocker" / "store";
    mailsystem::SaveProfile(profile);
    const ProgramResult run = Postlane({"-s:S", "-r:ann@example.com"});
    EXPECT_EQ(run.exitCode, -1);
    EXPECT_THAT(run.output, HasSubstr((root_ / "blocker").string()));
}

} // namespace
