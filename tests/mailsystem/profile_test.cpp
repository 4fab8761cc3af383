// Mail profiles in a settings store of the test's own: what is saved loads back, a damaged
// value is refused with a message naming the profile, the value and what is allowed, and
// the default profile follows its rules.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "core/mail_error.h"
#include "core/profile.h"
#include "core/settings_key.h"
#include "platform/registry.h"
#include "row_name.h"

namespace mailsystem {
namespace {

const std::string productKey = "Software\\Orvex\\Postlane Mail";
const std::string profilesKey = productKey + "\\Profiles";

// Moves the settings store and the XDG folders into a temporary folder before the first
// registry call, and removes it afterwards.
class ProfileTest : public testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "profile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        setenv("POSTLANE_REGISTRY", (folder / "registry").c_str(), 1);
        setenv("HOME", (folder / "home").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
        setenv("XDG_DATA_HOME", (folder / "data").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // A valid profile as `profile add NAME --from ann@example.com --smtp ...` makes it.
    Profile Plain(const std::string& name) const {
        Profile profile;
        profile.name = name;
        profile.sender = {"Ann", "ann@example.com"};
        profile.storeFolder = folder / "data/postlane-mail" / name;
        profile.contactsFolder = folder / "data/postlane-mail/contacts";
        profile.transport = ParseTransport("smtp://mail.example.com");
        profile.tls = TlsPolicy::Required;
        return profile;
    }

    static void Store(const std::string& name, const std::string& valueName,
                      const std::string& text) {
        SettingsKey::Create(profilesKey + "\\" + name).WriteText(valueName, text);
    }

    std::filesystem::path folder;
};

// The error a call throws, as kind and text.
template <typename Call>
std::pair<ErrorKind, std::string> ErrorOf(Call call) {
    try {
        call();
    } catch (const MailError& error) {
        return {error.Kind(), error.what()};
    }
    ADD_FAILURE() << "no MailError";
    return {};
}

struct RoundTripRow {
    std::string name;
    void (*change)(Profile&);
};

class RoundTripTable : public ProfileTest, public testing::WithParamInterface<RoundTripRow> {};

TEST_P(RoundTripTable, LoadsWhatWasSaved) {
    Profile profile = Plain("Work");
    GetParam().change(profile);
    SaveProfile(profile);
    EXPECT_EQ(LoadProfile("Work"), profile);
}

INSTANTIATE_TEST_SUITE_P(
    Profile, RoundTripTable,
    testing::Values(RoundTripRow{"defaults", [](Profile&) {}},
                    RoundTripRow{"every-field-changed",
                                 [](Profile& p) {
                                     p.sender = {"Ann Example, Ph.D. \xC3\xA9", "ann@example.org"};
                                     p.storeFolder = "/srv/mail/ann";
                                     p.contactsFolder = "/srv/contacts";
                                     p.transport = ParseTransport("smtps://[2001:db8::1]:2465");
                                     p.tls = TlsPolicy::Implicit;
                                     p.user = "ann";
                                     p.credentials = CredentialSource::Command;
                                     p.passwordCommand = "pass show 'mail account'";
                                     p.auth = AuthMethod::XOAuth2;
                                     p.caFile = "/etc/ssl/own-ca.pem";
                                     p.verifyCertificates = false;
                                     p.keepSent = false;
                                     p.form = FormMode::Cancel;
                                 }},
                    RoundTripRow{"netrc-and-sendmail",
                                 [](Profile& p) {
                                     p.transport = ParseTransport("sendmail:/usr/lib/sendmail");
                                     p.tls = TlsPolicy::None;
                                     p.credentials = CredentialSource::Netrc;
                                     p.netrcFile = "/home/ann/.netrc";
                                     p.auth = AuthMethod::Login;
                                     p.form = FormMode::Ask;
                                 }},
                    RoundTripRow{"keyring-plain-without-tls",
                                 [](Profile& p) {
                                     p.sender.name.clear();
                                     p.tls = TlsPolicy::None;
                                     p.credentials = CredentialSource::Keyring;
                                     p.auth = AuthMethod::Plain;
                                     p.form = FormMode::Send;
                                 }},
                    RoundTripRow{"no-transport",
                                 [](Profile& p) {
                                     p.transport = Transport{};
                                     p.tls = TlsPolicy::None;
                                 }}),
    RowName());

TEST_F(ProfileTest, StoresReadableTextValues) {
    Profile profile = Plain("Work");
    profile.credentials = CredentialSource::Command;
    profile.passwordCommand = "pass show mail";
    SaveProfile(profile);
    const std::optional<SettingsKey> key = SettingsKey::Open(profilesKey + "\\Work");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->ReadText("Transport"), "smtp://mail.example.com:587");
    EXPECT_EQ(key->ReadText("TLS"), "required");
    EXPECT_EQ(key->ReadText("Credentials"), "command");
    EXPECT_EQ(key->ReadText("PasswordCommand"), "pass show mail");
    EXPECT_EQ(PasswordCommandArguments(LoadProfile("Work")),
              (std::vector<std::string>{"pass", "show", "mail"}));
}

TEST_F(ProfileTest, MissingValuesTakeTheirDefaults) {
    Store("Hand", "FromAddress", "hand@example.com");
    Store("Hand", "Transport", "smtps://mail.example.com");
    Profile expected = Plain("Hand");
    expected.sender = {"", "hand@example.com"};
    expected.transport = ParseTransport("smtps://mail.example.com");
    expected.tls = TlsPolicy::Implicit; // what smtps:// implies
    EXPECT_EQ(LoadProfile("Hand"), expected);
}

struct DamagedRow {
    std::string name;
    std::string valueName;
    std::string text;
    std::string message;
};

class DamagedValueTable : public ProfileTest, public testing::WithParamInterface<DamagedRow> {};

// Saving refuses what loading refuses, with the same text.
TEST_P(DamagedValueTable, RefusedByNameValueAndWhatIsAllowed) {
    SaveProfile(Plain("Work"));
    Store("Work", GetParam().valueName, GetParam().text);
    const auto [kind, text] = ErrorOf([] { LoadProfile("Work"); });
    EXPECT_EQ(kind, ErrorKind::Invalid);
    EXPECT_EQ(text, GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Profile, DamagedValueTable,
    testing::Values(
        DamagedRow{"port-out-of-range", "Transport", "smtp://mail.example.com:70000",
                   "The mail profile \"Work\" has an invalid transport "
                   "\"smtp://mail.example.com:70000\": the port must be 1 to 65535."},
        DamagedRow{"unknown-scheme", "Transport", "ftp://x",
                   "The mail profile \"Work\" has an invalid transport \"ftp://x\": it must be "
                   "smtp://host[:port], smtps://host[:port], sendmail:/absolute/path or none."},
        DamagedRow{"tls-maybe", "TLS", "maybe",
                   "The mail profile \"Work\" has an invalid TLS policy \"maybe\": it must be "
                   "required, implicit or none."},
        DamagedRow{"password-is-no-source", "Credentials", "password",
                   "The mail profile \"Work\" has an invalid credential source \"password\": it "
                   "must be none, command, keyring or netrc."},
        DamagedRow{"auth-unknown", "Authentication", "cram-md5",
                   "The mail profile \"Work\" has an invalid authentication method "
                   "\"cram-md5\": it must be auto, plain, login or xoauth2."},
        DamagedRow{"form-unknown", "Form", "later",
                   "The mail profile \"Work\" has an invalid form mode \"later\": it must be "
                   "auto, ask, send or cancel."},
        DamagedRow{"keep-sent-true", "KeepSent", "true",
                   "The mail profile \"Work\" has an invalid keep-sent setting \"true\": it must "
                   "be yes or no."},
        DamagedRow{"verify-off", "VerifyCertificates", "off",
                   "The mail profile \"Work\" has an invalid certificate check setting \"off\": "
                   "it must be yes or no."},
        DamagedRow{"words-are-lower-case", "TLS", "Required",
                   "The mail profile \"Work\" has an invalid TLS policy \"Required\": it must be "
                   "required, implicit or none."},
        DamagedRow{"sender-not-an-address", "FromAddress", "Ann Example",
                   "The mail profile \"Work\" has an invalid sender address \"Ann Example\": it "
                   "must be an e-mail address such as ann@example.com."},
        DamagedRow{"sender-name-line-break", "FromName", "Ann\r\nBcc: x@example.com",
                   "The mail profile \"Work\" has an invalid sender name \"Ann\\r\\nBcc: "
                   "x@example.com\": it must be UTF-8 text without control characters."},
        DamagedRow{"store-relative", "Store", "Mail",
                   "The mail profile \"Work\" has an invalid store folder \"Mail\": it must be "
                   "an absolute path."},
        DamagedRow{"ca-file-relative", "CAFile", "ca.pem",
                   "The mail profile \"Work\" has an invalid CA file \"ca.pem\": it must be an "
                   "absolute path."},
        DamagedRow{"command-quote-open", "PasswordCommand", "pass 'show mail",
                   "The mail profile \"Work\" has an invalid password command \"pass 'show "
                   "mail\": it must be a program and its arguments, with every quote closed."},
        DamagedRow{"command-without-program", "PasswordCommand", "  ",
                   "The mail profile \"Work\" has an invalid password command \"  \": it must be "
                   "a program and its arguments, with every quote closed."},
        DamagedRow{"implicit-tls-on-smtp", "TLS", "implicit",
                   "The mail profile \"Work\" has the TLS policy \"implicit\" with the transport "
                   "\"smtp://mail.example.com:587\": implicit TLS needs an smtps:// transport."},
        DamagedRow{"smtps-without-tls", "Transport", "smtps://mail.example.com",
                   "The mail profile \"Work\" has the TLS policy \"required\" with the transport "
                   "\"smtps://mail.example.com:465\": smtps:// always uses implicit TLS."},
        DamagedRow{"command-source-without-command", "Credentials", "command",
                   "The mail profile \"Work\" takes its password from a command but has no "
                   "password command."},
        DamagedRow{"command-without-its-source", "PasswordCommand", "pass show mail",
                   "The mail profile \"Work\" has a password command, but its credential "
                   "source is \"none\"."},
        DamagedRow{"netrc-source-without-file", "Credentials", "netrc",
                   "The mail profile \"Work\" takes its password from a netrc file but names "
                   "none."},
        DamagedRow{"xoauth2-without-command", "Authentication", "xoauth2",
                   "The mail profile \"Work\" uses the authentication method \"xoauth2\", which "
                   "needs a password command to give the access token."},
        DamagedRow{"no-sender", "FromAddress", "",
                   "The mail profile \"Work\" has no sender address: set one with "
                   "`postlane-mail profile set Work --from ADDRESS`."}),
    RowName());

TEST_F(ProfileTest, StoreFolderMustNotBeTheContactsFolder) {
    SaveProfile(Plain("Work"));
    Store("Work", "Store", "/srv/mail");
    Store("Work", "Contacts", "/srv/mail");
    EXPECT_EQ(ErrorOf([] { LoadProfile("Work"); }),
              std::pair(ErrorKind::Invalid,
                        std::string("The mail profile \"Work\" keeps its mail in its contacts "
                                    "folder \"/srv/mail\": the two must differ.")));
}

TEST_F(ProfileTest, SaveRefusesWhatLoadRefuses) {
    Profile profile = Plain("Work");
    profile.tls = TlsPolicy::Implicit;
    const auto [kind, text] = ErrorOf([&] { SaveProfile(profile); });
    EXPECT_EQ(kind, ErrorKind::Invalid);
    EXPECT_EQ(text, "The mail profile \"Work\" has the TLS policy \"implicit\" with the transport "
                    "\"smtp://mail.example.com:587\": implicit TLS needs an smtps:// transport.");
    EXPECT_TRUE(ProfileNames().empty());
}

TEST_F(ProfileTest, ValueThatIsNotTextIsRefused) {
    SaveProfile(Plain("Work"));
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Orvex\\Postlane Mail\\Profiles\\Work", 0,
                            KEY_WRITE, &key),
              ERROR_SUCCESS);
    const DWORD one = 1;
    RegSetValueExW(key, u"KeepSent", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof one);
    RegCloseKey(key);
    const auto [kind, text] = ErrorOf([] { LoadProfile("Work"); });
    EXPECT_EQ(kind, ErrorKind::Invalid);
    EXPECT_EQ(text, "The setting \"KeepSent\" in \"HKEY_CURRENT_USER\\Software\\Orvex\\Postlane "
                    "Mail\\Profiles\\Work\" is not a text (REG_SZ) value.");
}

TEST_F(ProfileTest, MissingProfile) {
    const std::string message = "The mail profile \"Nope\" does not exist.";
    for (const auto& call : std::vector<void (*)()>{
             [] { LoadProfile("Nope"); },
             [] { RemoveProfile("Nope"); },
             [] { SetDefaultProfile("Nope"); },
         }) {
        EXPECT_EQ(ErrorOf(call), std::pair(ErrorKind::NotFound, message));
    }
}

TEST_F(ProfileTest, AddRefusesAnExistingProfileWhateverItsCase) {
    AddProfile(Plain("Work"));
    EXPECT_EQ(
        ErrorOf([&] { AddProfile(Plain("WORK")); }),
        std::pair(ErrorKind::Invalid, std::string("The mail profile \"Work\" already exists.")));
}

TEST_F(ProfileTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
    SaveProfile(Plain("Work"));
    EXPECT_EQ(LoadProfile("wORK").name, "Work");
    SetDefaultProfile("work");
    EXPECT_EQ(DefaultProfileName(), "Work");
}

struct NameRow {
    std::string name;
    std::string profileName;
    std::string reason; // empty: a valid name
};

class NameTable : public ProfileTest, public testing::WithParamInterface<NameRow> {};

TEST_P(NameTable, ChecksTheName) {
    Profile profile = Plain("x");
    profile.name = GetParam().profileName;
    if (GetParam().reason.empty()) {
        SaveProfile(profile);
        EXPECT_EQ(LoadProfile(profile.name).name, profile.name);
        return;
    }
    const auto [kind, text] = ErrorOf([&] { SaveProfile(profile); });
    EXPECT_EQ(kind, ErrorKind::Invalid);
    EXPECT_EQ(text, GetParam().reason);
    EXPECT_TRUE(ProfileNames().empty());
}

const std::string badCharacter = "it must not hold a backslash, a slash or a control character.";

INSTANTIATE_TEST_SUITE_P(
    Profile, NameTable,
    testing::Values(
        NameRow{"64-characters", std::string(64, 'w'), ""},
        NameRow{"64-two-byte-characters",
                [] {
                    std::string name;
                    for (int i = 0; i < 64; ++i) {
                        name += "\xC3\xA9";
                    }
                    return name;
                }(),
                ""},
        NameRow{"spaces-and-dots", "Work (old) v1.2", ""},
        NameRow{"empty", "",
                "\"\" is not a valid mail profile name: it must have 1 to 64 characters."},
        NameRow{"65-characters", std::string(65, 'w'),
                "\"" + std::string(65, 'w') +
                    "\" is not a valid mail profile name: it must have 1 to 64 characters."},
        NameRow{"backslash", "Work\\Old",
                "\"Work\\Old\" is not a valid mail profile name: " + badCharacter},
        NameRow{"slash", "Work/Old",
                "\"Work/Old\" is not a valid mail profile name: " + badCharacter},
        NameRow{"tab", "Work\tOld",
                "\"Work\\tOld\" is not a valid mail profile name: " + badCharacter},
        NameRow{"not-utf8", "Work\xFF",
                "\"Work\\xFF\" is not a valid mail profile name: " + badCharacter},
        NameRow{"parent-folder", "..",
                "\"..\" is not a valid mail profile name: it cannot be a folder name."}),
    RowName());

TEST_F(ProfileTest, WithoutProfilesTheBuiltInDefaultSendsThroughAnExecutableSendmail) {
    const std::filesystem::path sendmail = folder / "sendmail";
    std::ofstream(sendmail) << "#!/bin/sh\n";
    ASSERT_EQ(chmod(sendmail.c_str(), 0644), 0);
    const Profile withoutSendmail = LoadDefaultProfile(sendmail);
    EXPECT_EQ(withoutSendmail.transport.kind, TransportKind::None);

    ASSERT_EQ(chmod(sendmail.c_str(), 0755), 0);
    const Profile builtIn = LoadDefaultProfile(sendmail);
    EXPECT_EQ(builtIn.name, "Default");
    EXPECT_EQ(TransportText(builtIn.transport), "sendmail:" + sendmail.string());
    EXPECT_EQ(builtIn.storeFolder, folder / "data/postlane-mail/Default");
    EXPECT_EQ(builtIn.contactsFolder, folder / "data/postlane-mail/contacts");
    EXPECT_FALSE(builtIn.sender.name.empty());
    const std::string login = builtIn.sender.address.substr(0, builtIn.sender.address.find('@'));
    EXPECT_FALSE(login.empty());
    EXPECT_GT(builtIn.sender.address.size(), login.size() + 1);
    EXPECT_TRUE(ProfileNames().empty()) << "the built-in profile is never saved";
}

TEST_F(ProfileTest, DefaultProfileRules) {
    SaveProfile(Plain("Work"));
    EXPECT_EQ(LoadDefaultProfile().name, "Work") << "the only profile";

    SaveProfile(Plain("Home"));
    EXPECT_EQ(ErrorOf([] { LoadDefaultProfile(); }),
              std::pair(ErrorKind::Ambiguous,
                        std::string("There are 2 mail profiles and none is the default: choose "
                                    "one with `postlane-mail profile default NAME`.")));

    SetDefaultProfile("Home");
    EXPECT_EQ(LoadDefaultProfile().name, "Home");

    RemoveProfile("Home");
    EXPECT_FALSE(DefaultProfileName()) << "removing the default leaves none";
    EXPECT_EQ(LoadDefaultProfile().name, "Work");
}

TEST_F(ProfileTest, DefaultNamingAMissingProfileIsNotFound) {
    SaveProfile(Plain("Work"));
    SettingsKey::Create(productKey).WriteText("DefaultProfile", "Gone");
    EXPECT_EQ(
        ErrorOf([] { LoadDefaultProfile(); }),
        std::pair(ErrorKind::NotFound, std::string("The mail profile \"Gone\" does not exist.")));
}

TEST_F(ProfileTest, DamagedSettingsFileIsNamedAndLeftAlone) {
    const std::filesystem::path hive = folder / "registry/HKEY_CURRENT_USER.hive";
    std::filesystem::create_directories(hive.parent_path());
    const std::string damaged = "postlane-hive 1\n[Software\n";
    std::ofstream(hive) << damaged;
    const std::string message = "The settings file \"" + hive.string() +
                                "\" is damaged, so the mail profiles cannot be read or changed; "
                                "it was left as it is: repair it or move it away.";
    EXPECT_EQ(ErrorOf([] { LoadDefaultProfile(); }), std::pair(ErrorKind::Storage, message));
    EXPECT_EQ(ErrorOf([&] { SaveProfile(Plain("Work")); }), std::pair(ErrorKind::Storage, message));
    std::ifstream file(hive);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), damaged);
}

struct SenderRow {
    std::string name;
    std::string text;
    Mailbox expected; // empty address: refused
};

class SenderTable : public testing::TestWithParam<SenderRow> {};

TEST_P(SenderTable, ParsesOneMailbox) {
    Mailbox parsed;
    try {
        parsed = ParseSender(GetParam().text);
    } catch (const InvalidValue&) {
    }
    EXPECT_EQ(parsed, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Profile, SenderTable,
    testing::Values(SenderRow{"name-and-address",
                              "Ann Example <ann@example.com>",
                              {"Ann Example", "ann@example.com"}},
                    SenderRow{"address-only", "ann@example.com", {"", "ann@example.com"}},
                    SenderRow{"quoted-name-with-comma",
                              "\"Example, Ann\" <ann@example.com>",
                              {"Example, Ann", "ann@example.com"}},
                    SenderRow{"encoded-word-name",
                              "=?UTF-8?Q?Ren=C3=A9?= <rene@example.com>",
                              {"Ren\xC3\xA9", "rene@example.com"}},
                    SenderRow{"two-addresses", "ann@example.com, bob@example.com", {}},
                    SenderRow{"group", "team: ann@example.com;", {}},
                    SenderRow{"no-domain", "Ann <ann>", {}}, SenderRow{"empty", "", {}}),
    RowName());

} // namespace
} // namespace mailsystem
