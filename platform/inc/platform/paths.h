// Paths and special folders.
//
// Paths here are POSIX paths: "/" is the one root and there are no drives or shares.
// '\' and '/' both separate components, and full paths are written with '/'.
#pragma once

#pragma GCC visibility push(default)

#include <cerrno>
#include <cstddef>

#include "platform/types.h"

using errno_t = int;

inline constexpr size_t _MAX_DRIVE = 3;
inline constexpr size_t _MAX_DIR = 256;
inline constexpr size_t _MAX_FNAME = 256;
inline constexpr size_t _MAX_EXT = 256;

inline constexpr int CSIDL_APPDATA = 0x001A;
inline constexpr int CSIDL_LOCAL_APPDATA = 0x001C;
inline constexpr int CSIDL_COMMON_APPDATA = 0x0023;
inline constexpr int CSIDL_FLAG_CREATE = 0x8000;
inline constexpr DWORD SHGFP_TYPE_CURRENT = 0;

// An item list here holds just the folder's path; it is opaque to callers.
struct ITEMIDLIST;
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

extern "C" {

// Makes `name` absolute (relative to the current directory) and removes "." and ".."
// components and repeated separators by their text alone, without looking at the file
// system ("/.." is "/"). '\' becomes '/'; a trailing separator is kept. When the result
// and its NUL fit into `size` units, writes it and returns its length, and points
// *filePart (when given) at its last component, or null when it ends with a separator.
// Otherwise writes nothing and returns the size needed, NUL included. 0 with
// ERROR_INVALID_NAME for a null or empty name, or the mapped errno when the current
// directory cannot be read.
DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* filePart);

// The current directory, with the size rules of GetFullPathNameW (no trailing separator).
DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);

// Splits a path into drive, folder, file title and extension, by the C runtime's rules:
// the drive is the first two characters when the second is ':' (so POSIX paths have
// none); the folder runs to the last '/' or '\' and includes it; the extension starts at
// the last '.' after that and includes it; the title is what lies between. Each part is
// optional: a null buffer with size 0 skips it. Returns 0; EINVAL for a null path or a
// buffer whose null-ness does not match its size; ERANGE when a part does not fit (then
// every given buffer is emptied).
errno_t _wsplitpath_s(const char16_t* path, char16_t* drive, size_t driveSize, char16_t* dir,
                      size_t dirSize, char16_t* fname, size_t fnameSize, char16_t* ext,
                      size_t extSize);

// Joins the parts again: the drive's letter and ':', the folder with a separator added
// when it has none at its end (the separator the folder already uses last, '\' when it
// uses none, so POSIX folders stay POSIX paths), the title, and the extension with a '.'
// added in front when missing. Null or empty parts are left out. Returns 0; EINVAL for a
// null buffer or size 0; ERANGE when the result and its NUL do not fit (the buffer is then
// emptied).
errno_t _wmakepath_s(char16_t* path, size_t size, const char16_t* drive, const char16_t* dir,
                     const char16_t* fname, const char16_t* ext);

// The folders of the XDG base directories, without a trailing separator:
//   CSIDL_LOCAL_APPDATA  $XDG_DATA_HOME, by default ~/.local/share;
//   CSIDL_APPDATA        $XDG_CONFIG_HOME, by default ~/.config;
//   CSIDL_COMMON_APPDATA /var/lib.
// A variable that is unset, empty or not absolute counts as unset; ~ is $HOME, else the
// user's home from the password database. With CSIDL_FLAG_CREATE the folder and its
// parents are created. `path` receives MAX_PATH units at most. Returns S_OK; E_INVALIDARG
// for an unknown folder or null path; E_FAIL when no home is known; the Win32 error as an
// HRESULT when the path is too long or cannot be created. owner, token and flags are
// accepted and ignored.
HRESULT SHGetFolderPathW(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path);

// The same folders as an item list, which the caller frees with CoTaskMemFree. Returns
// S_OK, or the error SHGetFolderPathW gives (and *list null); E_INVALIDARG for a null list
// pointer, E_OUTOFMEMORY when the list cannot be allocated.
HRESULT SHGetSpecialFolderLocation(HWND owner, int folder, LPITEMIDLIST* list);

// The path an item list holds, into `path` of MAX_PATH units. FALSE for a null list or
// path.
BOOL SHGetPathFromIDListW(LPCITEMIDLIST list, LPWSTR path);

} // extern "C"

#pragma GCC visibility pop
