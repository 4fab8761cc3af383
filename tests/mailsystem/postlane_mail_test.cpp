// postlane-mail run as a user runs it: each row is a command line with the exit status,
// standard output and standard error it must give ($DATA and $REGISTRY stand for the
// run's data and settings folders).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "row_name.h"
#include "tool_run.h"

namespace mailsystem {
namespace {

// One command line of the tool, with the exit status and the exact standard output and error it
// must give; output and errors may hold placeholders.
struct Step {
    std::string name;
    std::vector<std::string> arguments;
    int exitCode;
    std::string output;
    std::string errors;
};

// Replaces every $DATA and $REGISTRY with the run's data and settings folders; text is taken by
// value, so the caller's expectation stays as written.
std::string Expand(std::string text, const ToolRun& run) {
    for (const auto& [placeholder, path] :
         {std::pair<std::string, std::filesystem::path>{"$DATA", run.DataHome()},
          {"$REGISTRY", run.Registry()}}) {
        // Searches again from the start after each replacement until no placeholder is left.
        for (size_t at; (at = text.find(placeholder)) != std::string::npos;) {
            text.replace(at, placeholder.size(), path.string());
        }
    }
    return text;
}

// Runs one step and compares all three results, expanding placeholders only in the expectations;
// SCOPED_TRACE names the step in any failure.
void Expect(const ToolRun& run, const Step& step) {
    SCOPED_TRACE(step.name);
    const ToolResult result = run.Run(step.arguments);
    EXPECT_EQ(result.exitCode, step.exitCode);
    EXPECT_EQ(result.output, Expand(step.output, run));
    EXPECT_EQ(result.errors, Expand(step.errors, run));
}

// Warning on standard error for profile Work once its certificate checks are off; the later steps
// show both set and show printing it.
const std::string unverifiedWork =
    "postlane-mail: warning: the mail profile \"Work\" does not check server certificates, so "
    "anyone on the way to the server can read the mail and the password.\n";

// The steps share one run, so each sees the profiles the steps before it left.
TEST(PostlaneMailTest, ProfileLifecycle) {
    const ToolRun run;
    // The first profile added becomes default; show fills in defaults such as port 587 for smtp
    // and 465 for smtps; names match in any case; a relative store is made absolute against the
    // run folder; removing the default makes the remaining profile default.
    const std::vector<Step> steps{
        {"add",
         {"profile", "add", "Work", "--from", "Ann Example <ann@example.com>", "--smtp",
          "smtp://mail.example.com", "--user", "ann", "--password-command=pass show mail"},
         0,
         "",
         ""},
        {"show-added",
         {"profile", "show", "Work"},
         0,
         "Name:               Work\n"
         "Default:            yes\n"
         "FromName:           Ann Example\n"
         "FromAddress:        ann@example.com\n"
         "Store:              $DATA/postlane-mail/Work\n"
         "Contacts:           $DATA/postlane-mail/contacts\n"
         "Transport:          smtp://mail.example.com:587\n"
         "TLS:                required\n"
         "User:               ann\n"
         "Credentials:        command\n"
         "PasswordCommand:    pass show mail\n"
         "NetrcFile:\n"
         "Authentication:     auto\n"
         "CAFile:\n"
         "VerifyCertificates: yes\n"
         "ConnectTimeout:     30\n"
         "ReplyTimeout:       300\n"
         "KeepSent:           yes\n"
         "GiveUpDays:         5\n"
         "Form:               auto\n",
         ""},
        {"add-default",
         {"profile", "add", "Home", "--from", "home@example.org", "--no-transport", "--form",
          "cancel", "--store", "mail", "--default"},
         0,
         "",
         ""},
        {"list-two", {"profile", "list"}, 0, "Home (default)\nWork\n", ""},
        {"set-some-fields",
         {"profile", "set", "Work", "--smtp", "smtps://mail.example.com", "--no-verify",
          "--keep-sent", "no", "--keyring"},
         0,
         "",
         unverifiedWork},
        {"show-changed-any-case",
         {"profile", "show", "wORK"},
         0,
         "Name:               Work\n"
         "Default:            no\n"
         "FromName:           Ann Example\n"
         "FromAddress:        ann@example.com\n"
         "Store:              $DATA/postlane-mail/Work\n"
         "Contacts:           $DATA/postlane-mail/contacts\n"
         "Transport:          smtps://mail.example.com:465\n"
         "TLS:                implicit\n"
         "User:               ann\n"
         "Credentials:        keyring\n"
         "PasswordCommand:\n"
         "NetrcFile:\n"
         "Authentication:     auto\n"
         "CAFile:\n"
         "VerifyCertificates: no\n"
         "ConnectTimeout:     30\n"
         "ReplyTimeout:       300\n"
         "KeepSent:           no\n"
         "GiveUpDays:         5\n"
         "Form:               auto\n",
         unverifiedWork},
        {"relative-store-made-absolute",
         {"profile", "show", "Home"},
         0,
         "Name:               Home\n"
         "Default:            yes\n"
         "FromName:\n"
         "FromAddress:        home@example.org\n"
         "Store:              " +
             run.folder.string() +
             "/mail\n"
             "Contacts:           $DATA/postlane-mail/contacts\n"
             "Transport:          none\n"
             "TLS:                none\n"
             "User:\n"
             "Credentials:        none\n"
             "PasswordCommand:\n"
             "NetrcFile:\n"
             "Authentication:     auto\n"
             "CAFile:\n"
             "VerifyCertificates: yes\n"
             "ConnectTimeout:     30\n"
             "ReplyTimeout:       300\n"
             "KeepSent:           yes\n"
             "GiveUpDays:         5\n"
             "Form:               cancel\n",
         ""},
        {"default", {"profile", "default", "Work"}, 0, "", ""},
        {"list-new-default", {"profile", "list"}, 0, "Home\nWork (default)\n", ""},
        {"remove-default", {"profile", "remove", "Work"}, 0, "", ""},
        {"list-the-only-one-is-default", {"profile", "list"}, 0, "Home (default)\n", ""},
        {"show-removed",
         {"profile", "show", "Work"},
         1,
         "",
         "postlane-mail: The mail profile \"Work\" does not exist.\n"},
        {"remove-again",
         {"profile", "remove", "Work"},
         1,
         "",
         "postlane-mail: The mail profile \"Work\" does not exist.\n"},
    };
    // Expect does not stop on a failure, so later steps still run and report.
    for (const Step& step : steps) {
        Expect(run, step);
    }
}

class RefusedCommandTable : public testing::TestWithParam<Step> {};

// A refused command leaves no profile behind.
TEST_P(RefusedCommandTable, ExitsWithItsMessage) {
    // A fresh run for each row, so the list afterwards shows only what this row could have saved.
    const ToolRun run;
    Expect(run, GetParam());
    // An empty listing proves the refused command stored no profile.
    Expect(run, {"nothing-saved", {"profile", "list"}, 0, "", ""});
}

// Error lines carry the tool's name as a prefix and end with a newline.
std::string Usage(const std::string& text) {
    return "postlane-mail: " + text + "\n";
}

// Exit status 2 is for a malformed command line; 1 is for values that parse but are refused, such
// as contradicting settings, a bad name or a missing profile.
INSTANTIATE_TEST_SUITE_P(
    PostlaneMail, RefusedCommandTable,
    testing::Values(
        Step{"no-command", {}, 2, "", Usage("a command is needed (see \"postlane-mail --help\")")},
        Step{"unknown-command", {"frob"}, 2, "", Usage("unknown command \"frob\"")},
        Step{"profile-without-command",
             {"profile"},
             2,
             "",
             Usage("\"profile\" needs a command: add, set, list, show, remove or default")},
        Step{"unknown-profile-command",
             {"profile", "frob"},
             2,
             "",
             Usage("unknown command \"profile frob\"")},
        Step{"unknown-option",
             {"profile", "add", "X", "--smpt", "smtp://h"},
             2,
             "",
             Usage("unknown option \"--smpt\" for \"profile add\"")},
        Step{"option-of-another-command",
             {"profile", "list", "--default"},
             2,
             "",
             Usage("unknown option \"--default\" for \"profile list\"")},
        Step{"invalid-word",
             {"profile", "add", "X", "--tls", "maybe"},
             2,
             "",
             Usage("invalid value \"maybe\" for \"--tls\": it must be required, implicit or none")},
        Step{"missing-value",
             {"profile", "add", "X", "--tls"},
             2,
             "",
             Usage("option \"--tls\" for \"profile add\" needs a value")},
        Step{"value-for-a-switch",
             {"profile", "add", "X", "--keyring=yes"},
             2,
             "",
             Usage("option \"--keyring\" for \"profile add\" takes no value")},
        Step{"port-out-of-range",
             {"profile", "add", "X", "--smtp=smtp://h:70000"},
             2,
             "",
             Usage("invalid value \"smtp://h:70000\" for \"--smtp\": the port must be 1 to 65535")},
        Step{"smtp-option-with-sendmail",
             {"profile", "add", "X", "--smtp", "sendmail:/usr/sbin/sendmail"},
             2,
             "",
             Usage("invalid value \"sendmail:/usr/sbin/sendmail\" for \"--smtp\": it must be an "
                   "smtp:// or smtps:// URL")},
        Step{"two-senders",
             {"profile", "add", "X", "--from", "a@example.com, b@example.com"},
             2,
             "",
             Usage("invalid value \"a@example.com, b@example.com\" for \"--from\": it must be one "
                   "address, such as \"Ann Example <ann@example.com>\"")},
        Step{"no-name", {"profile", "add"}, 2, "", Usage("\"profile add\" needs a profile name")},
        Step{"two-names",
             {"profile", "show", "A", "B"},
             2,
             "",
             Usage("unexpected argument \"B\" for \"profile show\"")},
        Step{"resolve-without-text",
             {"resolve"},
             2,
             "",
             Usage("\"resolve\" needs a text to resolve")},
        Step{"contradicting-tls",
             {"profile", "add", "X", "--from", "x@example.com", "--smtp", "smtp://h", "--tls",
              "implicit"},
             1,
             "",
             Usage("The mail profile \"X\" has the TLS policy \"implicit\" with the transport "
                   "\"smtp://h:587\": implicit TLS needs an smtps:// transport.")},
        Step{"xoauth2-without-command",
             {"profile", "add", "X", "--from", "x@example.com", "--auth", "xoauth2", "--keyring"},
             1,
             "",
             Usage("The mail profile \"X\" uses the authentication method \"xoauth2\", which "
                   "needs a password command to give the access token.")},
        Step{"invalid-name",
             {"profile", "add", "Work\\Old", "--from", "x@example.com"},
             1,
             "",
             Usage("\"Work\\Old\" is not a valid mail profile name: it must not hold a "
                   "backslash, a slash or a control character.")},
        Step{"set-missing",
             {"profile", "set", "Nope", "--user", "ann"},
             1,
             "",
             Usage("The mail profile \"Nope\" does not exist.")}),
    RowName());

// Every command and subcommand answers --help with usage on standard output, exit status 0 and
// nothing on standard error.
TEST(PostlaneMailTest, EveryCommandHasHelp) {
    const ToolRun run;
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"--help"},
             {"profile", "--help"},
             {"profile", "add", "--help"},
             {"profile", "set", "X", "--help"},
             {"profile", "list", "--help"},
             {"profile", "show", "--help"},
             {"profile", "remove", "--help"},
             {"profile", "default", "--help"},
             {"resolve", "--help"},
         }) {
        const ToolResult result = run.Run(arguments);
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_TRUE(result.output.starts_with("Usage:")) << result.output;
        EXPECT_EQ(result.errors, "");
    }
    // Spot checks that the top help shows each command's form and that the add help names its
    // options and TLS words.
    const std::string top = run.Run({"--help"}).output;
    EXPECT_NE(top.find("profile add NAME [options]"), std::string::npos) << top;
    EXPECT_NE(top.find("resolve [--profile NAME] TEXT..."), std::string::npos) << top;
    const std::string add = run.Run({"profile", "add", "--help"}).output;
    EXPECT_NE(add.find("--password-command COMMAND"), std::string::npos) << add;
    EXPECT_NE(add.find("required, implicit or none"), std::string::npos) << add;
}

// Writes a minimal version 4.0 vCard with CRLF line ends, named after the contact, creating the
// folder first.
void WriteContact(const std::filesystem::path& folder, const std::string& name,
                  const std::string& address) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / (name + ".vcf"), std::ios::binary)
        << "BEGIN:VCARD\r\nVERSION:4.0\r\nFN:" << name << "\r\nEMAIL:" << address
        << "\r\nEND:VCARD\r\n";
}

TEST(PostlaneMailTest, ResolveShowsEachTextOrWhyNot) {
    const ToolRun run;
    // Puts the contact in the contacts folder under the data folder, the one show reported for the
    // profiles in ProfileLifecycle.
    WriteContact(run.DataHome() / "postlane-mail/contacts", "Bob Builder", "bob@example.com");
    // Three texts: a contact's name, a one-off name with its address in brackets, and a name that
    // matches nothing.
    const ToolResult result = run.Run({"resolve", "Bob", "Ann[ann@example.org]", "Carl"});
    // One unresolved text makes the exit status 1, while the resolved ones are still printed.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output, "Bob -> Bob Builder <bob@example.com> (contact)\n"
                             "Ann[ann@example.org] -> Ann <ann@example.org> (one-off)\n");
    EXPECT_TRUE(result.errors.starts_with("Carl: ")) << result.errors;
    // The error for Carl is a single line, its only newline at the end.
    EXPECT_EQ(result.errors.find('\n'), result.errors.size() - 1) << result.errors;

    // A contacts folder given to --contacts relative to the run folder is the one resolve
    // --profile searches.
    WriteContact(run.folder / "other", "Dora", "dora@example.net");
    Expect(run, {"add-other",
                 {"profile", "add", "Other", "--from", "o@example.com", "--contacts", "other"},
                 0,
                 "",
                 ""});
    Expect(run, {"resolve-in-profile",
                 {"resolve", "--profile", "Other", "Dora"},
                 0,
                 "Dora -> Dora <dora@example.net> (contact)\n",
                 ""});
}

TEST(PostlaneMailTest, DamagedSettingsFileIsNamed) {
    const ToolRun run;
    std::filesystem::create_directories(run.Registry());
    // A header line followed by a section with no closing bracket leaves the settings file
    // unreadable.
    std::ofstream(run.Registry() / "HKEY_CURRENT_USER.hive") << "postlane-hive 1\n[Software\n";
    // The tool names the file, leaves it as it is, and exits with 1 instead of overwriting it.
    Expect(run, {"list",
                 {"profile", "list"},
                 1,
                 "",
                 "postlane-mail: The settings file \"$REGISTRY/HKEY_CURRENT_USER.hive\" is "
                 "damaged, so the mail profiles cannot be read or changed; it was left as it is: "
                 "repair it or move it away.\n"});
}

} // namespace
} // namespace mailsystem
