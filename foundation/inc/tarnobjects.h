// The library's start-up and shut-down, its settings in the settings store, the message
// log, the application title and the library's own DLL loader.
//
// The application calls InitializeLibrary once at the start of a run and
// DeinitializeLibrary at its end; both count, so nested pairs are harmless. Settings are
// string values under "Software\Orvex\Tarn Objects" in the user's and the machine's hive.
#pragma once

#include <cstdint>

#include "platform/modules.h"
#include "platform/sync.h"
#include "unicodestring.h"

namespace TObj {

// --- Start-up and shut-down (tarnobjects) ------------------------------------------------

enum TLibraryState : int32_t {
    LibraryNotInitialized = 0,
    LibraryInitializing = 1,
    LibraryInitialized = 2,
    LibraryInitializationFailed = 3,
    LibraryShutDown = 4,
};

// True when the library is initialized afterwards. A null path becomes
// "Software\Orvex\<program file title>".
bool InitializeLibrary(const char16_t* registryPath1, const char16_t* registryPath2);
void DeinitializeLibrary();
TLibraryState GetLibraryState() noexcept;

// The library's loader: the module handle, or null when the name cannot be found or loaded
// (the last error says why). Each load is counted in the module table and undone at
// shut-down.
HMODULE LoadLibrary(const CUnicodeString& name);
// As LoadLibrary; a failure raises ERR_CANT_LOAD_DLL with the name and the system's text.
HMODULE LoadLibraryOrThrow(const CUnicodeString& name);

// Gives a module loaded through LoadLibrary the routines that start-up calls when it
// initializes the module and shut-down calls before freeing it; either may be null. A
// module is initialized once, at start-up or at its load while the library is
// initialized, so routines set after that only see termination. A module that
// LoadLibrary did not load is an internal error.
using ModuleRoutine = void (*)();
void SetModuleRoutines(HMODULE module, ModuleRoutine initialize, ModuleRoutine terminate);

// Static initialization records the executable's module handle here once; recording a
// different handle later is an internal error.
void RecordExecutableModule(HMODULE module);

// --- Settings, log and title (librarysettings) -------------------------------------------

// The string value of `name` in the user's or the machine's settings key; empty when the
// key or the value is missing or unreadable.
CUnicodeString GetUserSetting(const char16_t* name);
CUnicodeString GetMachineSetting(const char16_t* name);

// Appends one line to "TarnObjLog.txt" beside the library's module when the machine
// setting WriteMessageLog is true. Never fails its caller.
void WriteMessageLog(const CUnicodeString& text);

// The title used as message caption and event source; "Tarn Objects" while unset.
void SetApplicationTitle(const CUnicodeString& title);
CUnicodeString GetApplicationTitle();

// The library-settings lock: guards the title, the registry paths, the module table and
// the start-up and shut-down sequences. Re-entrant.
CRITICAL_SECTION& GetLibrarySettingsLock() noexcept;

} // namespace TObj
