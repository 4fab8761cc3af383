#include "platform/locale.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/syscall_seam.h"
#include "row_name.h"
#include "scoped_environment.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;

struct LanguageRow {
    const char* name;
    const char* all;
    const char* messages;
    const char* lang;
    LANGID expected;
};

class SystemLanguage : public testing::TestWithParam<LanguageRow> {};

TEST_P(SystemLanguage, FollowsTheMessagesLocale) {
    const LanguageRow& row = GetParam();
    ScopedEnvironmentVariable all("LC_ALL", row.all);
    ScopedEnvironmentVariable messages("LC_MESSAGES", row.messages);
    ScopedEnvironmentVariable lang("LANG", row.lang);
    EXPECT_EQ(GetSystemDefaultLangID(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SystemLanguage,
    testing::Values(
        LanguageRow{"russian", nullptr, nullptr, "ru_RU.UTF-8", 0x0419},
        LanguageRow{"english-us", nullptr, nullptr, "en_US", 0x0409},
        LanguageRow{"english-gb-modifier", nullptr, nullptr, "en_GB.UTF-8@euro", 0x0809},
        LanguageRow{"portuguese-brazil", nullptr, nullptr, "pt_BR.UTF-8", 0x0416},
        LanguageRow{"serbian-cyrillic", nullptr, nullptr, "sr_RS", 0x0C1A},
        LanguageRow{"known-language-other-territory", nullptr, nullptr, "de_AT.UTF-8", 0x0407},
        LanguageRow{"language-only", nullptr, nullptr, "fr", 0x040C},
        LanguageRow{"c-locale", nullptr, nullptr, "C.UTF-8", 0x0409},
        LanguageRow{"posix-locale", nullptr, nullptr, "POSIX", 0x0409},
        LanguageRow{"unknown-language", nullptr, nullptr, "xx_YY", 0x0409},
        LanguageRow{"nothing-set", nullptr, nullptr, nullptr, 0x0409},
        LanguageRow{"lc-all-wins", "ja_JP.UTF-8", "de_DE", "ru_RU", 0x0411},
        LanguageRow{"lc-messages-before-lang", "", "de_DE", "ru_RU", 0x0407}),
    RowName());

struct ValidityRow {
    const char* name;
    LCID locale;
    DWORD flags;
    BOOL expected;
};

class LocaleValidity : public testing::TestWithParam<ValidityRow> {};

TEST_P(LocaleValidity, AnswersFromTheTable) {
    EXPECT_EQ(IsValidLocale(GetParam().locale, GetParam().flags), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LocaleValidity,
    testing::Values(ValidityRow{"english-installed", 0x0409, LCID_INSTALLED, TRUE},
                    ValidityRow{"russian-supported", 0x0419, LCID_SUPPORTED, TRUE},
                    ValidityRow{"thai-supported", 0x041E, LCID_SUPPORTED, TRUE},
                    ValidityRow{"not-in-table", 0x0436, LCID_SUPPORTED, FALSE},
                    ValidityRow{"empty-row-id", 0x0000, LCID_INSTALLED, FALSE},
                    ValidityRow{"other-sort-order", 0x00010409, LCID_INSTALLED, FALSE},
                    ValidityRow{"unknown-flag", 0x0409, 0x4, FALSE}),
    RowName());

// Asks in a child process with LOCPATH pointing at `folder`: the C library keeps what it
// found, and failed to find, under each LOCPATH for the life of the process and never
// frees it.
bool InstalledWithLocalePath(const std::filesystem::path& folder, LCID locale) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("LOCPATH", folder.c_str(), 1);
        _exit(IsValidLocale(locale, LCID_INSTALLED) ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// Whether a locale is installed is the C library's answer, here from a folder of our own
// that holds nothing, then a compiled Russian locale.
TEST(LocaleInstalled, FollowsTheLocalesThisMachineHas) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    EXPECT_FALSE(InstalledWithLocalePath(dir, 0x0419));
    EXPECT_TRUE(InstalledWithLocalePath(dir, 0x0409)) << "the C locale speaks English";

    const std::string command =
        "localedef -i ru_RU -f KOI8-R '" + (dir / "ru_RU").string() + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(dir / "ru_RU")) {
        GTEST_SKIP() << "localedef cannot compile ru_RU here";
    }
    EXPECT_TRUE(InstalledWithLocalePath(dir, 0x0419));
    EXPECT_FALSE(InstalledWithLocalePath(dir, 0x0407));
}

// The question goes through the system-call seam: a locale that the seam says every
// machine has counts as installed, one it refuses does not, and English needs no locale.
TEST(LocaleInstalled, AsksThroughTheSystemCallSeam) {
    platform::ScopedSystemCalls restore;
    platform::SystemCalls().newlocale = [](int mask, const char* name, void* base) -> void* {
        const std::string wanted = name;
        if (wanted.rfind("de_DE", 0) == 0) {
            return platform::RealSystemCalls().newlocale(mask, "C", base);
        }
        errno = ENOENT;
        return nullptr;
    };
    EXPECT_TRUE(IsValidLocale(0x0407, LCID_INSTALLED));
    EXPECT_FALSE(IsValidLocale(0x0419, LCID_INSTALLED));
    EXPECT_TRUE(IsValidLocale(0x0409, LCID_INSTALLED));
}

} // namespace
