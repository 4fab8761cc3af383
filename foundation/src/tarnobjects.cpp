#include "tarnobjects.h"

#include <atomic>
#include <clocale>
#include <exception>

#include "DllTools.h"
#include "alloc.h"
#include "errors.h"
#include "filesystem.h"
#include "libraryflags.h"
#include "lockguard.h"
#include "message.h"
#include "messagehandlers.h"
#include "nativefilesystem.h"
#include "ownedexception.h"
#include "platform/debug.h"
#include "platform/messagebox.h"
#include "pointerarray.h"
#include "resourceinfo.h"
#include "temporaryfiles.h"

namespace TObj {

namespace {
constexpr char16_t SourceName[] = u"tarnobjects";

const CMessage ERR_CANT_LOAD_DLL(u"ERR_CANT_LOAD_DLL");
// An exception that nothing caught. The terminate handler shows its fixed text without
// asking the resource modules (the library may be in any state by then); the message is
// registered so that the message dumps list every name a module may translate.
const CMessage ERR_UNCAUGHT_INTERNAL_ERROR(u"ERR_UNCAUGHT_INTERNAL_ERROR");

// --- Process-wide state -------------------------------------------------------------------
// The state is read without the lock (the error layer asks whether the library runs); the
// count, the paths and the module table change only under the library-settings lock.

std::atomic<int32_t> g_state{LibraryNotInitialized};
int32_t g_initializationCount = 0;
std::atomic<HMODULE> g_executableModule{nullptr};
std::terminate_handler g_previousTerminate = nullptr;

struct CRegistryPaths {
    CUnicodeString first;
    CUnicodeString second;
};
CRegistryPaths g_registryPaths;

struct CModuleRecord {
    HMODULE module = nullptr;
    int32_t loadCount = 0;
    ModuleRoutine initialize = nullptr;
    ModuleRoutine terminate = nullptr;
    uint8_t initialized = 0;
};

CArray<CModuleRecord>& ModuleTable() {
    static CArray<CModuleRecord> table;
    return table;
}

// Start-up and shut-down raise errors as exceptions whatever the caller chose, so that
// each step can catch and report its own failure.
class CThrowExceptionsScope {
public:
    CThrowExceptionsScope() : saved_(GetThrowExceptions()) { SetThrowExceptions(true); }
    ~CThrowExceptionsScope() { SetThrowExceptions(saved_); }
    CThrowExceptionsScope(const CThrowExceptionsScope&) = delete;
    CThrowExceptionsScope& operator=(const CThrowExceptionsScope&) = delete;

private:
    bool saved_;
};

void Log(const char16_t* text) {
    WriteMessageLog(CUnicodeString(text));
}

CUnicodeString ProgramFileTitle() {
    return ExtractFileTitle(GetExecutablePath());
}

// --- Process handlers ---------------------------------------------------------------------

// Ends the process as every other abort of the library does (exit code 3).
[[noreturn]] void TerminateUnhandled() {
    MessageBoxW(nullptr, u"Unhandled Internal Error", u"Tarn Objects", ErrorBoxStyle);
    AbortProcess();
}

// The runtime here has no handler for invalid arguments to its functions (they report
// through their results already), so the terminate handler is the only one to install.
void InstallProcessHandlers() {
    const std::terminate_handler previous = std::set_terminate(&TerminateUnhandled);
    if (previous != &TerminateUnhandled) {
        g_previousTerminate = previous;
    }
}

void RestoreProcessHandlers() {
    std::set_terminate(g_previousTerminate);
}

// --- Start-up steps -----------------------------------------------------------------------

struct CFlagSetting {
    const char16_t* name;
    LibraryFlag flag;
};

constexpr CFlagSetting FlagSettings[] = {
    {u"BreakOnMemoryException", BreakOnMemoryException},
    {u"EnableHeapSwitching", EnableHeapSwitching},
    {u"SaveUndefinedMessages", SaveUndefinedMessages},
    {u"KeepTempFiles", KeepTempFiles},
    {u"UnloadLibraries", UnloadLibraries},
    {u"ShowHeapMemoryLeaks", ShowHeapMemoryLeaks},
    {u"CheckAllResourceModulesExistance", CheckAllResourceModulesExistance},
    {u"ReportMemoryErrorInMessageBox", ReportMemoryErrorInMessageBox},
    {u"SaveAllMessages", SaveAllMessages},
    {u"CheckMessagesParamsCount", CheckMessagesParamsCount},
};

// An absent value keeps the flag; anything but a true boolean, also text that is no
// boolean at all, clears it.
void ReadFlagSettings() {
    uint32_t flags = GetLibraryFlags();
    for (const CFlagSetting& setting : FlagSettings) {
        const CUnicodeString value = GetUserSetting(setting.name);
        if (value.IsEmpty()) {
            continue;
        }
        bool on = false;
        if (CUnicodeString::ParseBool(value, on) && on) {
            flags |= setting.flag;
        } else {
            flags &= ~static_cast<uint32_t>(setting.flag);
        }
    }
    SetLibraryFlags(flags);
    Log(u"TarnObj: Debug flags initialized.");
}

// Only an explicit false keeps the runtime's "C" locale.
void ApplyLocaleSetting() {
    bool setLocale = true;
    CUnicodeString::ParseBool(GetUserSetting(u"SetLocale"), setLocale);
    if (setLocale) {
        std::setlocale(LC_ALL, "");
        Log(u"TarnObj: CRT locale changed.");
    }
}

// A program whose data folders cannot be worked out still runs, with its data beside
// the library's module.
void InitializeApplicationDataFolders() {
    try {
        SetApplicationDataSubPath(u"Orvex\\" + ProgramFileTitle());
    } catch (CException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
        SetApplicationDataFolders(GetModuleFolder());
    }
    Log(u"TarnObj: Application data path initialized.");
}

void StoreRegistryPaths(const char16_t* first, const char16_t* second) {
    const CUnicodeString fallback = u"Software\\Orvex\\" + ProgramFileTitle();
    g_registryPaths.first = first != nullptr ? CUnicodeString(first) : fallback;
    g_registryPaths.second = second != nullptr ? CUnicodeString(second) : fallback;
    Log(u"TarnObj: Registry paths initialized.");
}

void ApplyTemporaryFolderSetting() {
    const CUnicodeString folder = GetMachineSetting(u"Temp");
    if (!folder.IsEmpty()) {
        CMemoryManagerScope defaultManager(nullptr);
        SetTemporaryFolder(folder);
    }
}

// Initializes every module not initialized yet, in load order; false when a routine
// failed, which also marks the start-up failed.
bool InitializeModules() {
    bool succeeded = true;
    CArray<CModuleRecord>& table = ModuleTable();
    for (int32_t i = 0; i < table.GetCount(); ++i) {
        if (table[i].initialized != 0) {
            continue;
        }
        table[i].initialized = 1;
        const ModuleRoutine initialize = table[i].initialize;
        if (initialize == nullptr) {
            continue;
        }
        try {
            WriteMessageLog(u"TarnObj: Initializing " + GetModuleFilePath(table[i].module));
            initialize();
        } catch (CException* caught) {
            ReportAndDelete(caught);
            succeeded = false;
        }
    }
    if (!succeeded) {
        g_state = LibraryInitializationFailed;
    }
    return succeeded;
}

// Steps 5 to 13 of start-up; an exception ends them.
void RunStartUpSteps(const char16_t* registryPath1, const char16_t* registryPath2) {
    ReadFlagSettings();
    ApplyLocaleSetting();
    InitializeApplicationDataFolders();
    StoreRegistryPaths(registryPath1, registryPath2);
    InitializeResourceBase();
    Log(u"TarnObj: Resource base initialized.");
    ApplyTemporaryFolderSetting();
    g_state = LibraryInitialized;
    InitializeModules();
    Log(u"TarnObj: All modules initialized.");
}

// --- Shut-down steps ----------------------------------------------------------------------

// Runs one shut-down step so that its failure, reported, does not stop the next.
template <class Step>
void RunShutDownStep(Step step) {
    try {
        step();
    } catch (CException* caught) {
        ReportAndDelete(caught);
    }
}

// The dumps are diagnostics the user asked for: one that cannot be written is not worth a
// word at shut-down, so its file failure is dropped; any other failure is reported.
template <class Step>
void RunDumpStep(Step step) {
    try {
        step();
    } catch (CFileException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
    } catch (CException* caught) {
        ReportAndDelete(caught);
    }
}

void SaveMessageDumps() {
    if (IsLibraryFlagSet(SaveAllMessages)) {
        RunDumpStep([] {
            WriteAllMessages(GetExecutableFolder() + ProgramFileTitle() + u" all messages.txt");
        });
        Log(u"TarnObj: All messages saved.");
    }
    if (IsLibraryFlagSet(SaveUndefinedMessages)) {
        RunDumpStep([] {
            const CUnicodeString path = GetExecutablePath();
            WriteUndefinedMessages(MakePath(ExtractDrive(path), ExtractFolderPart(path),
                                            ExtractFileTitle(path), u".txt"));
        });
        Log(u"TarnObj: Undefined messages saved.");
    }
}

// Last loaded first: a module may rely on the ones loaded before it.
void TerminateModules() {
    CArray<CModuleRecord>& table = ModuleTable();
    for (int32_t i = table.GetCount() - 1; i >= 0; --i) {
        if (table[i].initialized == 0) {
            continue;
        }
        table[i].initialized = 0;
        if (table[i].terminate != nullptr) {
            RunShutDownStep(table[i].terminate);
        }
    }
    for (int32_t i = table.GetCount() - 1; i >= 0; --i) {
        for (; table[i].loadCount > 0; --table[i].loadCount) {
            FreeLibrary(table[i].module);
        }
    }
    // A module that is gone no longer has a file name.
    char16_t name[2];
    for (int32_t i = table.GetCount() - 1; i >= 0; --i) {
        if (GetModuleFileNameW(table[i].module, name, 2) == 0) {
            table.RemoveAt(i);
        }
    }
}

void RunShutDownSteps() {
    CThrowExceptionsScope throwExceptions;
    SaveMessageDumps();
    RunShutDownStep(&TerminateModules);
    Log(u"TarnObj: All modules terminated.");
    RunShutDownStep(&TerminateTemporaryFiles);
    Log(u"TarnObj: Temporary files system terminated.");
    // The virtual file system keeps nothing from one call to the next (its in-memory files
    // are not offered), so ending the file systems ends what start-up gave the native one.
    RunShutDownStep(&TerminateNativeFileSystem);
}

// --- Loading ------------------------------------------------------------------------------

// The full path of name by the system's search, or empty when it is not found.
CUnicodeString SearchModule(const CUnicodeString& name) {
    CUnicodeString path;
    for (DWORD room = MAX_PATH;; room *= 2) {
        const DWORD length = SearchPathW(nullptr, name.GetString(), nullptr, room,
                                         path.GetBuffer(static_cast<int32_t>(room)), nullptr);
        if (length == 0) {
            return {};
        }
        if (length < room) {
            path.SetLength(static_cast<int32_t>(length));
            return path;
        }
    }
}

void CountLoad(HMODULE module) {
    const CLockGuard guard(GetLibrarySettingsLock());
    CArray<CModuleRecord>& table = ModuleTable();
    int32_t index = 0;
    while (index < table.GetCount() && table[index].module != module) {
        ++index;
    }
    if (index == table.GetCount()) {
        CModuleRecord record;
        record.module = module;
        table.Append(record);
    }
    ++table[index].loadCount;
    if (g_state == LibraryInitialized) {
        CMemoryManagerScope defaultManager(nullptr);
        InitializeModules();
    }
}

// The executable's handle, recorded once during static initialization.
struct CExecutableRecord {
    CExecutableRecord() { RecordExecutableModule(GetModuleHandleW(nullptr)); }
};
const CExecutableRecord g_executableRecord;

} // namespace

bool InitializeLibrary(const char16_t* registryPath1, const char16_t* registryPath2) {
    const CLockGuard guard(GetLibrarySettingsLock());
    if (g_initializationCount++ >= 1) {
        return g_state == LibraryInitialized && InitializeModules();
    }
    TOBJ_ASSERT(g_state == LibraryNotInitialized || g_state == LibraryShutDown);
    g_state = LibraryInitializing;
    InstallProcessHandlers();
    CThrowExceptionsScope throwExceptions;
    try {
        RunStartUpSteps(registryPath1, registryPath2);
    } catch (CException* caught) {
        ReportAndDelete(caught);
        g_state = LibraryInitializationFailed;
    }
    return g_state == LibraryInitialized;
}

void DeinitializeLibrary() {
    const CLockGuard guard(GetLibrarySettingsLock());
    if (g_state != LibraryInitialized || --g_initializationCount >= 1) {
        return;
    }
    Log(u"TarnObj: Deinitializing...");
    RunShutDownSteps();
    RestoreProcessHandlers();
    g_state = LibraryShutDown;
    DeinitializeResourceBase();
    Log(u"TarnObj: Resource base deinitialized.");
    Log(u"TarnObj: Deinitialization complete.");
}

TLibraryState GetLibraryState() noexcept {
    return static_cast<TLibraryState>(g_state.load());
}

HMODULE LoadLibrary(const CUnicodeString& name) {
    CUnicodeString path = SearchModule(name);
    if (path.IsEmpty()) {
        return nullptr;
    }
    path.MakeLower();
    HMODULE module = LoadModuleKeepingCatcherMark(path);
    if (module != nullptr) {
        CountLoad(module);
    }
    return module;
}

HMODULE LoadLibraryOrThrow(const CUnicodeString& name) {
    HMODULE module = LoadLibrary(name);
    if (module == nullptr) {
        const DWORD error = GetLastError();
        GenerateCheck(ERR_CANT_LOAD_DLL, name.GetString(), GetSystemErrorText(error).GetString());
    }
    return module;
}

void SetModuleRoutines(HMODULE module, ModuleRoutine initialize, ModuleRoutine terminate) {
    const CLockGuard guard(GetLibrarySettingsLock());
    for (CModuleRecord& record : ModuleTable()) {
        if (record.module == module) {
            record.initialize = initialize;
            record.terminate = terminate;
            return;
        }
    }
    TOBJ_ASSERT(false);
}

void RecordExecutableModule(HMODULE module) {
    HMODULE expected = nullptr;
    if (!g_executableModule.compare_exchange_strong(expected, module)) {
        TOBJ_ASSERT(expected == module);
    }
}

} // namespace TObj
