// Modules: loading shared objects as DLLs, their exports and their file names.
//
// A module handle is the module's load base (the start of its first mapping, what dladdr
// reports as dli_fbase), as on Windows where a handle is the image base. Loaded modules
// are counted per base: every LoadLibraryExW that succeeds needs one FreeLibrary, and the
// last one unloads the module.
//
// Names. A bare name (no '/' or '\') is a DLL name: "NAME.dll", or "NAME" without any
// extension, is looked for as the file "libname.so" (name lower-cased); a bare name with
// another extension ("libfoo.so.1") is looked for as it stands. The folders searched, in
// order: the executable's folder, "../lib" beside it, the absolute folders of
// LD_LIBRARY_PATH as it is at the time of the call, then the dynamic loader's default
// folders. The current directory is never searched: empty and relative elements of
// LD_LIBRARY_PATH (which the dynamic loader would take as the current directory) are
// skipped. The first folder holding the file decides; a file there that cannot be loaded
// is an error, not a reason to look further.
// A name with a folder ('/' or '\' as separator) names exactly that file; a relative one
// counts from the current directory, since the caller spelled it out. When it does not
// exist as spelt, a match ignoring ASCII case is taken, component by component, so that a
// lower-cased path of a real file still loads (paths are case-insensitive on the system
// the code above was written for); a component that matches several entries that way is
// ambiguous and not found.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

using FARPROC = void (*)();

inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x00000008;

extern "C" {

// Loads the module named `fileName` (see Names) and returns its handle. `file` must be
// null; `flags` 0 or LOAD_WITH_ALTERED_SEARCH_PATH (the module's own dependencies are
// resolved by the dynamic loader from the module's run path either way). Loading the
// executable's own file gives the executable's handle. Null with:
//   ERROR_MOD_NOT_FOUND      no such file in the searched folders, or the file is an ELF
//                            object of this machine that the loader refused (a missing
//                            dependency, an unresolved symbol);
//   ERROR_BAD_EXE_FORMAT     the file is not an ELF shared object of this machine;
//   the mapped errno         the file cannot be opened or read (ERROR_ACCESS_DENIED, ...);
//   ERROR_INVALID_PARAMETER  a null or empty name, a file handle or an unknown flag.
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE file, DWORD flags);

// Undoes one LoadLibraryExW; the last one unloads the module. The executable's handle
// is accepted and nothing happens. FALSE with ERROR_INVALID_HANDLE for a handle that
// LoadLibraryExW did not give out (or that is already freed).
BOOL FreeLibrary(HMODULE module);

// The address of the export `procName` of the module (null: ERROR_INVALID_HANDLE). Only
// the module's own definitions count, never a symbol of a library it depends on; for the
// executable these are the names its dynamic list exports. Ordinals (a value below
// 0x10000 in place of the name) are not supported here: ERROR_PROC_NOT_FOUND, as for a
// missing name. ERROR_MOD_NOT_FOUND for a handle that is no loaded module.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

// Null: the executable's handle. Otherwise the handle of a loaded module whose file name
// is `moduleName`: a DLL name maps as in Names and matches the file name of a loaded
// module ignoring ASCII case; a name with a folder matches the module's full path. Does
// not change the load count. Null with ERROR_MOD_NOT_FOUND when no such module is loaded.
HMODULE GetModuleHandleW(LPCWSTR moduleName);

// The full path of the module's file (null: the executable). Returns the length copied
// without the NUL. When the path and its NUL do not fit, copies size - 1 characters and
// a NUL, returns `size` and sets ERROR_INSUFFICIENT_BUFFER (a size of 0 returns 0);
// callers grow their buffer and ask again. 0 with ERROR_MOD_NOT_FOUND for a handle that is
// no loaded module.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);

// Finds a file. With `path` null the search is the module search of Names (the name
// gets `extension`, such as u".dll", when it has no extension of its own); otherwise
// `path` is a list of folders separated by ';' and the name is looked for, unmapped, in
// each. A name with a folder is checked as it stands (see Names). On success returns the
// length of the full path without NUL and copies it into `buffer`, with `*filePart`
// (when not null) at its file name; when it does not fit, returns the length needed
// including the NUL and leaves the buffer alone. 0 with ERROR_FILE_NOT_FOUND when not
// found, ERROR_INVALID_PARAMETER for a null or empty name.
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength,
                  LPWSTR buffer, LPWSTR* filePart);

} // extern "C"

#pragma GCC visibility pop
