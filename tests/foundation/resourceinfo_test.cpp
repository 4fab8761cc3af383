#include "resourceinfo.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "libraryflags.h"
#include "message.h"
#include "messagehandlers.h"
#include "owned_exception.h"
#include "platform/modules.h"
#include "platform/resources.h"
#include "platform/syscall_seam.h"
#include "recorded_texts.h"
#include "row_name.h"
#include "scratch_files.h"

namespace {

namespace fs = std::filesystem;
using TObj::CUnicodeString;

constexpr int32_t English = 0;
constexpr int32_t German = 2;
constexpr int32_t Dutch = 7;

// The POSIX languages (such as "de") whose locales the machine pretends to have; every
// other locale is missing, except the English one that needs none.
std::vector<std::string>& InstalledLanguages() {
    static std::vector<std::string> languages;
    return languages;
}

void* PretendedNewLocale(int mask, const char* name, void* base) {
    for (const std::string& language : InstalledLanguages()) {
        if (std::string(name).rfind(language + "_", 0) == 0) {
            return platform::RealSystemCalls().newlocale(mask, "C", base);
        }
    }
    errno = ENOENT;
    return nullptr;
}

// Sets an environment variable for the life of the object and puts the old value back.
class CResourceTestVariable {
public:
    CResourceTestVariable(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        hadValue_ = old != nullptr;
        oldValue_ = hadValue_ ? old : "";
        setenv(name, value, 1);
    }
    ~CResourceTestVariable() {
        if (hadValue_) {
            setenv(name_.c_str(), oldValue_.c_str(), 1);
        } else {
            unsetenv(name_.c_str());
        }
    }
    CResourceTestVariable(const CResourceTestVariable&) = delete;
    CResourceTestVariable& operator=(const CResourceTestVariable&) = delete;

private:
    std::string name_;
    std::string oldValue_;
    bool hadValue_ = false;
};

std::u16string FoundText(const char16_t* name) {
    CUnicodeString text;
    if (!TObj::FindMessageText(CUnicodeString(name), text)) {
        return u"<not found>";
    }
    return U16(text);
}

// Family DLLs are copies of the three built language modules in folders of a scratch
// folder. Whatever a test does to the process-wide resource base is undone afterwards.
class ResourceBaseTest : public testing::Test {
protected:
    ResourceBaseTest() {
        InstalledLanguages() = {"de"};
        platform::SystemCalls().newlocale = &PretendedNewLocale;
    }
    ~ResourceBaseTest() override {
        TObj::DeinitializeResourceBase();
        TObj::SetThreadLanguage(TObj::NoLanguage);
        TObj::SetLibraryFlags(savedFlags_);
    }

    // Copies a module into folder under the file name given; returns the copy's path.
    fs::path Place(const char* module, const std::string& folder, const std::string& name) {
        fs::create_directories(files.Native(folder));
        const fs::path target = files.Native(folder) / name;
        fs::copy_file(module, target, fs::copy_options::overwrite_existing);
        return target;
    }
    void AddFamily(const char16_t* prefix, const std::string& folder) {
        TObj::AddModuleFamily(CUnicodeString(prefix), files.Path(folder));
    }
    // Family "lang" with English, German and Dutch; family "extra" (in its own folder) with
    // English and a German whose module names the language "Nederlands".
    void PlaceTwoFamilies() {
        Place(LANGUAGE_ENGLISH_PATH, "lang", "lang0.dll");
        Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
        Place(LANGUAGE_DUTCH_PATH, "lang", "lang7.dll");
        Place(LANGUAGE_ENGLISH_PATH, "extra", "extra0.dll");
        Place(LANGUAGE_DUTCH_PATH, "extra", "extra2.dll");
        AddFamily(u"lang", "lang");
        AddFamily(u"extra", "extra");
    }

    ScratchFiles files;
    CRecordedTexts shown;

private:
    platform::ScopedSystemCalls systemCalls_;
    CResourceTestVariable language_{"LC_ALL", "de_DE.UTF-8"};
    uint32_t savedFlags_ = TObj::GetLibraryFlags();
};

TEST_F(ResourceBaseTest, WithoutFamiliesNoLanguageAndTextsFromTheProgram) {
    TObj::InitializeResourceBase();
    EXPECT_EQ(TObj::GetCurrentLanguage(), TObj::NoLanguage);
    for (int32_t code = -1; code <= 128; ++code) {
        EXPECT_EQ(TObj::IsLanguageAvailable(code), -1) << code;
    }
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hello %0!");
    EXPECT_TRUE(shown.Texts().empty());
}

struct ScanRow {
    const char* name;
    const char* module;
    const char* fileName;
    const char* trace; // the one trace line expected after the folder; "" for none
};

class ScanFileNames : public ResourceBaseTest, public testing::WithParamInterface<ScanRow> {};

// Only a decimal code between prefix and extension counts, white space around it allowed,
// and only a module described as a resource DLL; the scan traces each candidate it tries,
// under the name the code gives.
TEST_P(ScanFileNames, TakeWellNamedResourceModulesOnly) {
    const ScanRow& row = GetParam();
    Place(row.module, "lang", row.fileName);
    AddFamily(u"lang", "lang");
    std::string trace;
    {
        CResourceTestVariable debugOutput("POSTLANE_DEBUG_OUTPUT", "1");
        testing::internal::CaptureStderr();
        TObj::InitializeResourceBase();
        trace = testing::internal::GetCapturedStderr();
    }
    const std::string prefix = "TarnObjects: Resource DLL ";
    if (*row.trace == '\0') {
        EXPECT_EQ(trace.find(prefix), std::string::npos) << trace;
        EXPECT_EQ(TObj::GetCurrentLanguage(), TObj::NoLanguage);
        return;
    }
    const std::string folder = files.Native("lang").string();
    EXPECT_EQ(trace.rfind(prefix, 0), 0u) << trace;
    EXPECT_NE(trace.find(folder + row.trace), std::string::npos) << trace;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ScanFileNames,
    testing::Values(ScanRow{"plain", LANGUAGE_DUTCH_PATH, "lang7.dll", "/lang7.dll is loaded."},
                    ScanRow{"blanks-around", LANGUAGE_DUTCH_PATH, "lang 7 .dll",
                            "/lang7.dll not found."},
                    ScanRow{"letter-after", LANGUAGE_DUTCH_PATH, "lang7a.dll", ""},
                    ScanRow{"past-127", LANGUAGE_DUTCH_PATH, "lang200.dll", ""},
                    ScanRow{"negative", LANGUAGE_DUTCH_PATH, "lang-1.dll", ""},
                    ScanRow{"too-long", LANGUAGE_DUTCH_PATH, "lang99999999999.dll", ""},
                    ScanRow{"other-prefix", LANGUAGE_DUTCH_PATH, "other7.dll", ""},
                    ScanRow{"foreign-module", VERSIONINFO_MODULE_PATH, "lang7.dll",
                            "/lang7.dll has invalid version info"}),
    RowName());

TEST_F(ResourceBaseTest, LanguagesAreThoseEveryFamilyHasWithTheFirstNameGiven) {
    PlaceTwoFamilies();
    TObj::InitializeResourceBase();

    EXPECT_EQ(TObj::IsLanguageAvailable(English), 0);
    EXPECT_EQ(TObj::IsLanguageAvailable(German), 1);
    EXPECT_EQ(TObj::IsLanguageAvailable(Dutch), -1) << "missing from the second family";
    EXPECT_EQ(U16(TObj::GetLanguageName(English)), u"English (test)");
    EXPECT_EQ(U16(TObj::GetLanguageName(German)), u"Nederlands")
        << "the first family names no language for the code; the second does";
    EXPECT_TRUE(shown.Texts().empty()) << "the missing-module report is off";
}

TEST_F(ResourceBaseTest, UnnamedLanguageIsCalledByItsCode) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    EXPECT_EQ(U16(TObj::GetLanguageName(German)), u"2");
}

TEST_F(ResourceBaseTest, ReportsTheModulesAFamilyLacks) {
    PlaceTwoFamilies();
    Place(LANGUAGE_ENGLISH_PATH, "lang", "lang9.dll");
    TObj::SetLibraryFlags(TObj::GetLibraryFlags() | TObj::CheckAllResourceModulesExistance);
    TObj::InitializeResourceBase();

    const auto& texts = shown.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0].text,
              u"For prefix 'extra' resource modules for following languages: 7, 9 are missing.");
    EXPECT_EQ(texts[0].flags, 0x1010u);
}

struct DefaultRow {
    const char* name;
    const char* systemLocale;
    std::vector<std::string> installed;
    std::vector<const char*> modules; // file names in the family folder
    int32_t expected;
};

class DefaultLanguage : public ResourceBaseTest, public testing::WithParamInterface<DefaultRow> {};

TEST_P(DefaultLanguage, IsChosenFromTheSystemSettings) {
    const DefaultRow& row = GetParam();
    CResourceTestVariable systemLocale("LC_ALL", row.systemLocale);
    InstalledLanguages() = row.installed;
    for (const char* name : row.modules) {
        Place(LANGUAGE_DUTCH_PATH, "lang", name);
    }
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    EXPECT_EQ(TObj::GetCurrentLanguage(), row.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DefaultLanguage,
    testing::Values(
        DefaultRow{"system-language", "de_DE.UTF-8", {"de"}, {"lang0.dll", "lang2.dll"}, German},
        DefaultRow{
            "system-language-not-installed", "de_DE", {}, {"lang0.dll", "lang2.dll"}, English},
        DefaultRow{"first-installed-otherwise", "fr_FR", {"nl"}, {"lang7.dll", "lang2.dll"}, Dutch},
        DefaultRow{"first-available-when-none-installed",
                   "fr_FR",
                   {},
                   {"lang7.dll", "lang2.dll"},
                   German}),
    RowName());

// The current language's modules answer first, from the last family to the first; an
// empty text there, or a name they lack, goes on to the neutral modules.
TEST_F(ResourceBaseTest, LanguageModulesAnswerBeforeNeutralOnes) {
    PlaceTwoFamilies();
    TObj::InitializeResourceBase();
    ASSERT_EQ(TObj::GetCurrentLanguage(), German);

    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hallo uit de Nederlandse module");
    EXPECT_EQ(FoundText(u"ERR_FILE_NOT_FOUND"), u"%0 was not found.");
    EXPECT_EQ(FoundText(u"TEST_NOWHERE"), u"<not found>");

    TObj::CArray<CUnicodeString> names;
    TObj::GetAllMessageNames(names);
    std::vector<std::u16string> listed;
    for (const CUnicodeString& name : names) {
        listed.push_back(U16(name));
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"TEST_LANGUAGE_ONLY"), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), u"TEST_HELLO"), listed.end());
    EXPECT_EQ(std::count(listed.begin(), listed.end(), u"TEST_HELLO"), 1);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
}

TEST_F(ResourceBaseTest, ThreadLanguageOverridesTheCurrentOneForThatThreadOnly) {
    PlaceTwoFamilies();
    TObj::InitializeResourceBase();

    std::u16string otherThread;
    std::thread([&] {
        // English is available but not loaded: nothing but the neutral modules answers.
        TObj::SetThreadLanguage(English);
        otherThread = FoundText(u"TEST_HELLO");
    }).join();
    EXPECT_EQ(otherThread, u"Hello %0!");
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hallo uit de Nederlandse module");
}

TEST_F(ResourceBaseTest, ChangingLanguageLoadsItsModulesAndFreesThePreviousOnes) {
    const fs::path german = Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    Place(LANGUAGE_ENGLISH_PATH, "lang", "lang0.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    ASSERT_EQ(TObj::GetCurrentLanguage(), German);
    const std::u16string germanPath = german.u16string();
    EXPECT_NE(GetModuleHandleW(germanPath.c_str()), nullptr);

    TObj::SetCurrentLanguage(English);
    EXPECT_EQ(TObj::GetCurrentLanguage(), English);
    EXPECT_EQ(FoundText(u"TEST_LANGUAGE_ONLY"), u"Only in English");
    EXPECT_EQ(GetModuleHandleW(germanPath.c_str()), nullptr) << "released lists are not kept";
    EXPECT_TRUE(shown.Texts().empty());
}

TEST_F(ResourceBaseTest, LanguageWithoutInstalledLocaleIsRefused) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    Place(LANGUAGE_DUTCH_PATH, "lang", "lang7.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    ASSERT_EQ(TObj::GetCurrentLanguage(), German);

    TObj::SetCurrentLanguage(Dutch);
    EXPECT_EQ(TObj::GetCurrentLanguage(), German);
    EXPECT_EQ(FoundText(u"TEST_LANGUAGE_ONLY"), u"Nur auf Deutsch");
    ASSERT_EQ(shown.Texts().size(), 1u);
    EXPECT_EQ(shown.Texts()[0].text, u"The selected interface language ( Nederlands ) is not "
                                     u"supported on the operating system.");
    EXPECT_EQ(shown.Texts()[0].flags, 0u);
}

TEST_F(ResourceBaseTest, ModuleThatVanishedBeforeItIsNeededIsReported) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    const fs::path english = Place(LANGUAGE_ENGLISH_PATH, "lang", "lang0.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    fs::remove(english);

    TObj::SetCurrentLanguage(English);
    EXPECT_EQ(TObj::GetCurrentLanguage(), English);
    ASSERT_EQ(shown.Texts().size(), 1u);
    EXPECT_NE(shown.Texts()[0].text.find(english.u16string()), std::u16string::npos);
    EXPECT_EQ(shown.Texts()[0].flags, 0x1010u);
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hello %0!");
}

// While it shows its first text, looks a text up in the resource modules, as a handler
// that shows a message's text does; first it signals, and gives the other thread time to
// get into the resource base.
class CLookingUpHandler final : public TObj::CMessageHandler {
public:
    int32_t ShowMessage(HWND, const char16_t*, const char16_t*, uint32_t) override {
        if (!started_.exchange(true)) {
            inside_.set_value();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            FoundText(u"TEST_LANGUAGE_ONLY");
        }
        return 1;
    }
    std::future<void> Inside() { return inside_.get_future(); }

private:
    std::atomic<bool> started_{false};
    std::promise<void> inside_;
};

// A language change shows its refusal while another thread's handler looks a text up.
// Shown from inside the resource base's lock, the refusal would wait for the handlers'
// lock while the handler waits for the resource base's; the alarm would end the process.
TEST_F(ResourceBaseTest, TextsAreShownOutsideTheResourceBasesLock) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    Place(LANGUAGE_DUTCH_PATH, "lang", "lang7.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    EXPECT_EXIT(
        {
            alarm(30);
            CLookingUpHandler handler;
            std::future<void> inside = handler.Inside();
            TObj::CMessageHandlerSwitcher switcher(&handler, false);
            std::thread showing([] { TObj::ShowMessage(CUnicodeString(u"busy"), 0); });
            inside.wait();
            TObj::SetCurrentLanguage(Dutch);
            showing.join();
            std::_Exit(shown.Texts().size() == 1 ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Registering a module again moves its one record to the end, where lookups start.
TEST_F(ResourceBaseTest, NeutralModuleRegisteredTwiceKeepsOneRecord) {
    const fs::path path = Place(LANGUAGE_ENGLISH_PATH, "neutral", "neutral.dll");
    const HMODULE module = LoadLibraryExW(path.u16string().c_str(), nullptr, 0);
    ASSERT_NE(module, nullptr);
    const HMODULE program = GetModuleHandleW(nullptr);

    TObj::AddResourceModule(module);
    TObj::AddResourceModule(program);
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hello %0!");
    TObj::AddResourceModule(module);
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hello from the English module");
    TObj::RemoveResourceModule(module);
    EXPECT_EQ(FoundText(u"TEST_HELLO"), u"Hello %0!");
    EXPECT_NE(CatchInternalError([&] { TObj::RemoveResourceModule(module); }), nullptr);
    FreeLibrary(module);
}

TEST_F(ResourceBaseTest, CallsOutOfOrderAreInternalErrors) {
    EXPECT_NE(CatchInternalError([] { TObj::IsLanguageAvailable(English); }), nullptr);
    PlaceTwoFamilies();
    TObj::InitializeResourceBase();
    EXPECT_NE(CatchInternalError([] { TObj::SetCurrentLanguage(Dutch); }), nullptr);
    EXPECT_NE(CatchInternalError([] { TObj::SetCurrentLanguage(5); }), nullptr);
    EXPECT_NE(CatchInternalError([&] { AddFamily(u"late", "lang"); }), nullptr);
    EXPECT_EQ(TObj::GetCurrentLanguage(), German);
}

// A code past the language table passes the scan, but nothing says which locale it needs.
TEST_F(ResourceBaseTest, CodeWithoutTableRowCannotBeMadeCurrent) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    Place(LANGUAGE_DUTCH_PATH, "lang", "lang100.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    EXPECT_EQ(TObj::IsLanguageAvailable(100), 1);
    EXPECT_NE(CatchInternalError([] { TObj::SetCurrentLanguage(100); }), nullptr);
    EXPECT_EQ(TObj::GetCurrentLanguage(), German);

    // With such codes alone there is no default language to choose.
    TObj::DeinitializeResourceBase();
    Place(LANGUAGE_DUTCH_PATH, "high", "high100.dll");
    AddFamily(u"high", "high");
    EXPECT_NE(CatchInternalError([] { TObj::InitializeResourceBase(); }), nullptr);
    EXPECT_EQ(TObj::GetCurrentLanguage(), TObj::NoLanguage);
}

// The icon is looked for where texts are: the current language's modules, then the
// neutral ones.
TEST_F(ResourceBaseTest, IconComesFromTheFirstModuleInLookupOrderThatHasIt) {
    Place(LANGUAGE_GERMAN_PATH, "lang", "lang2.dll");
    const fs::path english = Place(LANGUAGE_ENGLISH_PATH, "lang", "lang0.dll");
    AddFamily(u"lang", "lang");
    TObj::InitializeResourceBase();
    ASSERT_EQ(TObj::GetCurrentLanguage(), German);
    EXPECT_EQ(TObj::FindIconModule(MAKEINTRESOURCEW(1)), nullptr);

    TObj::SetCurrentLanguage(English);
    const HMODULE module = TObj::FindIconModule(MAKEINTRESOURCEW(1));
    EXPECT_EQ(module, GetModuleHandleW(english.u16string().c_str()));
    EXPECT_EQ(TObj::FindIconModule(MAKEINTRESOURCEW(2)), nullptr);

    // The group lists the icon file's one image as icon resource 1, 48 bytes.
    const HRSRC group = FindResourceW(module, MAKEINTRESOURCEW(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(SizeofResource(module, group), 6u + 14u);
    const auto* bytes = static_cast<const uint8_t*>(LockResource(LoadResource(module, group)));
    EXPECT_EQ(bytes[4], 1) << "one image";
    EXPECT_EQ(bytes[6 + 8], 48) << "its size";
    EXPECT_EQ(bytes[6 + 12], 1) << "its resource id";
    const HRSRC image = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(3));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(SizeofResource(module, image), 48u);
}

} // namespace
