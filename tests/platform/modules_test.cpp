/*
 * Checks the module calls of the platform layer against the dynamic loader. LoadLibraryExW maps a
 * Windows-style name such as ResDll.dll onto a shared object file, and it counts references so
 * that only the last FreeLibrary unloads. Its search prefers the program's folder and refuses the
 * current directory. GetModuleHandleW, GetModuleFileNameW, GetProcAddress and SearchPathW are
 * checked to agree with that search and with what dladdr reports. Table-driven suites cover load
 * failures and which symbols count as a module's exports. A final test opens the platform library
 * itself to check that it exports its interface and not its helpers.
 */
#include "platform/modules.h"

#include <dlfcn.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/resources.h"
#include "row_name.h"
#include "scoped_environment.h"
#include "temp_folder.h"

// The test program exports these two through its dynamic list, and not the third.
extern "C" int PlatformTestExportedFunction();
extern "C" int PlatformTestHiddenFunction();
extern "C" {
// Exported data, so the Exports table can check that a variable's address comes back as well as a
// function's.
int PlatformTestExportedData = 7;
}
// The used attribute keeps the definition emitted even though nothing in the program calls it by
// name.
extern "C" __attribute__((used)) int PlatformTestExportedFunction() {
    return 42;
}
extern "C" __attribute__((used)) int PlatformTestHiddenFunction() {
    return 43;
}

namespace {

namespace fs = std::filesystem;

// Where the build put the resource library; tests compare reported module paths with it after
// conversion to UTF-16.
const fs::path kResourceDll = RESOURCE_DLL_PATH;

std::u16string Wide(const fs::path& path) {
    return FromNativeText(path.c_str());
}

// GetModuleFileNameW returns the number of characters copied, so the string is built from exactly
// that many units; a null handle gives the program's own path.
std::u16string ModuleFileName(HMODULE module) {
    char16_t buffer[4096];
    const DWORD length = GetModuleFileNameW(module, buffer, 4096);
    return std::u16string(buffer, length);
}

// Loads and frees one module around a test.
class LoadedResourceDll {
public:
    // Loads by the Windows-style name with no flags; a failed load leaves the handle null, which
    // each test asserts on before use.
    LoadedResourceDll() : handle(LoadLibraryExW(u"ResDll.dll", nullptr, 0)) {}
    ~LoadedResourceDll() {
        if (handle != nullptr) {
            FreeLibrary(handle);
        }
    }
    // Copying is removed so one load is never freed twice.
    LoadedResourceDll(const LoadedResourceDll&) = delete;
    LoadedResourceDll& operator=(const LoadedResourceDll&) = delete;

    HMODULE handle;
};

TEST(LoadLibrary, FindsADllNameBesideTheProgramAndCountsLoads) {
    const HMODULE first = LoadLibraryExW(u"ResDll.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(first, nullptr) << GetLastError();
    // The handle's file is the built library itself.
    EXPECT_EQ(ModuleFileName(first), Wide(kResourceDll));
    Dl_info info;
    const auto language = reinterpret_cast<int (*)()>(GetProcAddress(first, "ResourceDllLanguage"));
    ASSERT_NE(language, nullptr);
    // dladdr reports the load base of the object holding the exported function, and that base must
    // equal the HMODULE.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(language), &info), 0);
    EXPECT_EQ(info.dli_fbase, first) << "the handle is the module's load base";
    EXPECT_EQ(language(), 1049);

    // Any spelling of the name, and the full path, give the same module.
    EXPECT_EQ(LoadLibraryExW(u"RESDLL.DLL", nullptr, 0), first);
    EXPECT_EQ(LoadLibraryExW(u"resdll", nullptr, 0), first);
    EXPECT_EQ(LoadLibraryExW(Wide(kResourceDll).c_str(), nullptr, 0), first);
    EXPECT_EQ(GetModuleHandleW(u"ResDll.dll"), first);

    // The module was loaded four times above: once first, then once for each other spelling and
    // the full path. GetModuleHandleW adds no reference, so three frees leave it loaded and the
    // fourth unloads it.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(FreeLibrary(first));
        EXPECT_EQ(GetModuleHandleW(u"ResDll.dll"), first) << "still loaded after free " << i;
    }
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_EQ(GetModuleHandleW(u"ResDll.dll"), nullptr) << "the last free unloads";
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
    // A fifth free on the stale handle fails with ERROR_INVALID_HANDLE.
    EXPECT_FALSE(FreeLibrary(first));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(LoadLibrary, LooksInTheLibFolderBesideTheProgramsFolder) {
    const HMODULE module = LoadLibraryExW(u"Beside.dll", nullptr, 0);
    ASSERT_NE(module, nullptr) << GetLastError();
    // The expected path is normalised by spelling, and the next check requires the reported name
    // to hold no dot-dot segment.
    EXPECT_EQ(ModuleFileName(module), Wide(fs::path(BESIDE_DLL_PATH).lexically_normal()));
    EXPECT_EQ(ModuleFileName(module).find(u".."), std::u16string::npos);
    EXPECT_TRUE(FreeLibrary(module));
}

// What is remembered about a module (its resource section) goes with it, so the
// module loaded next, wherever it lands, is read afresh.
TEST(LoadLibrary, AfterTheLastFreeLoadsAgain) {
    char16_t text[32];
    HMODULE module = LoadLibraryExW(u"ResDll.dll", nullptr, 0);
    ASSERT_NE(module, nullptr);
    // Reading a string before freeing fills whatever is remembered about the module, so the reload
    // below checks that it is not reused.
    EXPECT_EQ(LoadStringW(module, 4200, text, 32), 16);
    ASSERT_TRUE(FreeLibrary(module));
    module = LoadLibraryExW(u"ResDll.dll", nullptr, 0);
    ASSERT_NE(module, nullptr);
    // GetProcAddress on the new handle checks that the reload is a usable module and not only a
    // source of resources.
    EXPECT_NE(GetProcAddress(module, "ResourceDllLanguage"), nullptr);
    EXPECT_EQ(LoadStringW(module, 4200, text, 32), 16);
    EXPECT_EQ(std::u16string(text), u"In another block");
    EXPECT_TRUE(FreeLibrary(module));
}

// One failing load: fileName builds the name from the test's temporary folder, flags goes to
// LoadLibraryExW, and error is the last error expected.
struct LoadFailureRow {
    const char* name;
    std::u16string (*fileName)(const fs::path& folder);
    DWORD flags;
    DWORD error;
};

class LoadFailure : public testing::TestWithParam<LoadFailureRow> {};

TEST_P(LoadFailure, GivesNullAndTheError) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    // A file with the .dll extension but plain text contents gives the not-an-elf-file row its
    // bad-format error.
    std::ofstream(dir / "text.dll") << "not a shared object";
    // Two copies whose names differ only by case make a lowercase lookup of twin.so match both,
    // and the case-ambiguous-path row expects that to count as not found.
    fs::copy_file(kResourceDll, dir / "Twin.so");
    fs::copy_file(kResourceDll, dir / "TWIN.so");
    const std::u16string name = GetParam().fileName(dir);
    // Cleared first so the expected error must come from this call.
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(LoadLibraryExW(name.c_str(), nullptr, GetParam().flags), nullptr);
    EXPECT_EQ(GetLastError(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailure,
    testing::Values(
        LoadFailureRow{"unknown-dll-name",
                       [](const fs::path&) { return std::u16string(u"NoSuch.dll"); }, 0,
                       ERROR_MOD_NOT_FOUND},
        LoadFailureRow{"missing-path", [](const fs::path& f) { return Wide(f / "missing.so"); }, 0,
                       ERROR_MOD_NOT_FOUND},
        LoadFailureRow{"not-an-elf-file", [](const fs::path& f) { return Wide(f / "text.dll"); }, 0,
                       ERROR_BAD_EXE_FORMAT},
        LoadFailureRow{"case-ambiguous-path", [](const fs::path& f) { return Wide(f / "twin.so"); },
                       0, ERROR_MOD_NOT_FOUND},
        LoadFailureRow{"empty-name", [](const fs::path&) { return std::u16string(); }, 0,
                       ERROR_INVALID_PARAMETER},
        LoadFailureRow{"unknown-flag",
                       [](const fs::path&) { return std::u16string(u"ResDll.dll"); }, 0x2,
                       ERROR_INVALID_PARAMETER}),
    RowName());

// The path is matched ignoring case in each folder, and the reported name keeps the spelling on
// disk.
TEST(LoadLibrary, TakesALowerCasedPathOfAMixedCaseFile) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    fs::create_directories(dir / "Mixed" / "Case");
    fs::copy_file(kResourceDll, dir / "Mixed" / "Case" / "ResDll.So");
    const HMODULE module = LoadLibraryExW(Wide(dir / "mixed" / "case" / "resdll.so").c_str(),
                                          nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(module, nullptr) << GetLastError();
    EXPECT_EQ(ModuleFileName(module), Wide(dir / "Mixed" / "Case" / "ResDll.So"));
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, NeverTakesALibraryPlantedInTheCurrentDirectory) {
    TempFolder planted;
    const fs::path& plantedDir = planted.path;
    // Named as the loader maps Planted.dll, the same way SearchPathW maps ResDll with .dll to
    // libresdll.so.
    fs::copy_file(kResourceDll, plantedDir / "libplanted.so");
    ScopedCurrentDirectory inPlanted(plantedDir);
    // Each of these would make the dynamic loader look in the current directory.
    for (const char* libraryPath : {"", ":", ".", "lib:.:", static_cast<const char*>(nullptr)}) {
        ScopedEnvironmentVariable variable("LD_LIBRARY_PATH", libraryPath);
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(LoadLibraryExW(u"Planted.dll", nullptr, 0), nullptr)
            << "LD_LIBRARY_PATH=" << (libraryPath ? libraryPath : "(unset)");
        EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
        // SearchPathW must refuse the current directory just as the loader does.
        EXPECT_EQ(SearchPathW(nullptr, u"Planted", u".dll", 0, nullptr, nullptr), 0u);
    }
    // The same folder named absolutely is searched: the refusal above is about the
    // current directory, not about the file.
    ScopedEnvironmentVariable variable("LD_LIBRARY_PATH", plantedDir.c_str());
    const HMODULE module = LoadLibraryExW(u"Planted.dll", nullptr, 0);
    ASSERT_NE(module, nullptr);
    EXPECT_TRUE(FreeLibrary(module));
}

TEST(LoadLibrary, PrefersTheProgramFolderOverTheCurrentDirectory) {
    TempFolder planted;
    const fs::path& plantedDir = planted.path;
    // Planted under the file name that ResDll.dll maps to; the load must still resolve to the
    // built library.
    std::ofstream(plantedDir / "libresdll.so") << "planted";
    ScopedCurrentDirectory inPlanted(plantedDir);
    LoadedResourceDll dll;
    ASSERT_NE(dll.handle, nullptr);
    EXPECT_EQ(ModuleFileName(dll.handle), Wide(kResourceDll));
}

TEST(GetModuleHandle, NullIsTheProgram) {
    Dl_info info;
    // dladdr on a function defined in the test program gives the program's load base, which the
    // null-name handle must equal.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&PlatformTestExportedFunction), &info), 0);
    EXPECT_EQ(GetModuleHandleW(nullptr), info.dli_fbase);
    // /proc/self/exe links to the running program's file.
    EXPECT_EQ(ModuleFileName(nullptr), Wide(fs::read_symlink("/proc/self/exe")));
    EXPECT_EQ(ModuleFileName(GetModuleHandleW(nullptr)), ModuleFileName(nullptr));
    // Loading the program's own file gives its handle, and freeing that does nothing.
    const std::u16string self = ModuleFileName(nullptr);
    EXPECT_EQ(LoadLibraryExW(self.c_str(), nullptr, 0), GetModuleHandleW(nullptr));
    EXPECT_TRUE(FreeLibrary(GetModuleHandleW(nullptr)));
}

TEST(GetModuleHandle, FindsLoadedModulesByNameOrPath) {
    // Checked before loading, so this lookup must not load the module; it needs no earlier test to
    // have left ResDll loaded.
    EXPECT_EQ(GetModuleHandleW(u"ResDll.dll"), nullptr);
    LoadedResourceDll dll;
    ASSERT_NE(dll.handle, nullptr);
    EXPECT_EQ(GetModuleHandleW(u"resdll.DLL"), dll.handle);
    EXPECT_EQ(GetModuleHandleW(Wide(kResourceDll).c_str()), dll.handle);
    EXPECT_NE(GetModuleHandleW(u"libc.so.6"), nullptr) << "a name with its own extension";
}

TEST(GetModuleFileName, TruncatesAndSaysSoWhenThePathDoesNotFit) {
    LoadedResourceDll dll;
    ASSERT_NE(dll.handle, nullptr);
    const std::u16string path = Wide(kResourceDll);
    const auto length = static_cast<DWORD>(path.size());
    // Filled with # past the path so each call's writes and its terminator can be seen.
    std::u16string buffer(length + 8, u'#');

    // With room for the path and its terminator, the length without the terminator comes back.
    EXPECT_EQ(GetModuleFileNameW(dll.handle, buffer.data(), length + 1), length);
    EXPECT_EQ(buffer.substr(0, length + 1), path + u'\0');

    SetLastError(ERROR_SUCCESS);
    // One unit short, the call returns the buffer size, writes all but the last character plus a
    // terminator, and sets ERROR_INSUFFICIENT_BUFFER; for a 20-character path and size 20 that is
    // 19 characters and a NUL.
    EXPECT_EQ(GetModuleFileNameW(dll.handle, buffer.data(), length), length);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(buffer.substr(0, length), path.substr(0, length - 1) + u'\0');

    EXPECT_EQ(GetModuleFileNameW(dll.handle, buffer.data(), 0), 0u);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

    int local = 0;
    // The address of a stack variable is no module's handle.
    EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(&local), buffer.data(), length), 0u);
    EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// One symbol lookup: ofProgram picks the program's handle instead of ResDll's, and found says
// whether GetProcAddress must succeed.
struct ExportRow {
    const char* name;
    bool ofProgram;
    const char* symbol;
    bool found;
};

class Exports : public testing::TestWithParam<ExportRow> {};

TEST_P(Exports, AreTheModulesOwnListedDefinitions) {
    LoadedResourceDll dll;
    ASSERT_NE(dll.handle, nullptr);
    const HMODULE module = GetParam().ofProgram ? GetModuleHandleW(nullptr) : dll.handle;
    // Cleared because a success must leave the last error at ERROR_SUCCESS, which the check below
    // expects.
    SetLastError(ERROR_SUCCESS);
    const FARPROC address = GetProcAddress(module, GetParam().symbol);
    EXPECT_EQ(address != nullptr, GetParam().found);
    EXPECT_EQ(GetLastError(), GetParam().found ? ERROR_SUCCESS : ERROR_PROC_NOT_FOUND);
}

// malloc and main are present in the process but are not the module's own listed definitions, so
// neither handle returns them.
INSTANTIATE_TEST_SUITE_P(
    Table, Exports,
    testing::Values(ExportRow{"program-function", true, "PlatformTestExportedFunction", true},
                    ExportRow{"program-data", true, "PlatformTestExportedData", true},
                    ExportRow{"program-unlisted", true, "PlatformTestHiddenFunction", false},
                    ExportRow{"program-libc-symbol", true, "malloc", false},
                    ExportRow{"program-gtest-symbol", true, "main", false},
                    ExportRow{"dll-function", false, "ResourceDllLanguage", true},
                    ExportRow{"dll-dependency-symbol", false, "malloc", false},
                    ExportRow{"dll-missing", false, "NoSuchExport", false}),
    RowName());

TEST(Exports, OfTheProgramAreReachableThroughItsHandle) {
    const HMODULE program = GetModuleHandleW(nullptr);
    const auto function =
        reinterpret_cast<int (*)()>(GetProcAddress(program, "PlatformTestExportedFunction"));
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(function(), 42);
    EXPECT_EQ(reinterpret_cast<int*>(GetProcAddress(program, "PlatformTestExportedData")),
              &PlatformTestExportedData);
    // A small integer in place of a name is an ordinal lookup, which finds nothing.
    EXPECT_EQ(GetProcAddress(program, reinterpret_cast<LPCSTR>(1)), nullptr) << "ordinal";
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_EQ(GetProcAddress(nullptr, "PlatformTestExportedFunction"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(SearchPath, AnswersTheFileLoadLibraryWouldLoad) {
    char16_t buffer[4096];
    char16_t* filePart = nullptr;
    const std::u16string expected = Wide(kResourceDll);
    // ResDll with the .dll extension maps to libresdll.so, the file the loader takes; filePart
    // points at that last component inside buffer.
    const DWORD length = SearchPathW(nullptr, u"ResDll", u".dll", 4096, buffer, &filePart);
    ASSERT_EQ(length, expected.size());
    EXPECT_EQ(std::u16string(buffer), expected);
    EXPECT_EQ(std::u16string(filePart), u"libresdll.so");

    // A four-unit buffer cannot hold the path, so the size needed including the terminator comes
    // back, one more than the length.
    EXPECT_EQ(SearchPathW(nullptr, u"ResDll.dll", nullptr, 4, buffer, nullptr), length + 1)
        << "too small a buffer gets the size needed";
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(SearchPathW(nullptr, u"NoSuch.dll", nullptr, 4096, buffer, nullptr), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(SearchPath, LooksInTheGivenFoldersForTheNameAsItStands) {
    TempFolder folder;
    const fs::path& dir = folder.path;
    std::ofstream(dir / "notes.txt") << "x";
    // Folders are separated by semicolons; the missing first folder is passed over.
    const std::u16string list = u"/nonexistent;" + Wide(dir);
    char16_t buffer[4096];
    char16_t* filePart = nullptr;
    // The extension is appended and the name used as given, with no lib prefix or .so mapping, so
    // notes.txt is found under its own name.
    const DWORD length = SearchPathW(list.c_str(), u"notes", u".txt", 4096, buffer, &filePart);
    EXPECT_EQ(std::u16string(buffer, length), Wide(dir / "notes.txt"));
    EXPECT_EQ(std::u16string(filePart), u"notes.txt");
}

} // namespace

namespace {

// The platform library as loaded into this process, found by one of its functions.
void* PlatformLibrary() {
    // dladdr names the file that holds GetModuleFileNameW. RTLD_NOLOAD makes dlopen return a
    // handle only if that file is already loaded, and the handle holds a reference that the caller
    // must dlclose.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&GetModuleFileNameW), &info) == 0) {
        return nullptr;
    }
    return dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
}

} // namespace

// The platform library exports its interface and keeps its helpers to itself, also those
// its own tool and tests link from the static copy.
TEST(PlatformExports, OnlyTheInterfaceIsExported) {
    void* library = PlatformLibrary();
    ASSERT_NE(library, nullptr);
    // Functions of the Windows-style interface must be found by name.
    for (const char* name : {"CreateFileW", "GetCommandLineW", "RegOpenKeyExW", "SetErrorInfo"}) {
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    }
    // Mangled C++ helper names must not resolve through the library's handle.
    for (const char* name : {"_Z14FromNativeTextB5cxx11PKc", "_Z14HiveToSectionsRK4Hive",
                             "_Z13CommandLineOfRKSt6vectorINSt7__cxx1112basic_stringIcSt11char_"
                             "traitsIcESaIcEEESaIS5_EE"}) {
        EXPECT_EQ(dlsym(library, name), nullptr) << name;
    }
    dlclose(library);
}
