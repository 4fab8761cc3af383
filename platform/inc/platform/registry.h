// The registry: named keys under a few predefined roots, each key holding typed values.
//
// Storage. Every root that keeps data has one text hive file (format in
// doc/registry-hives.md): HKEY_CURRENT_USER in $XDG_CONFIG_HOME/postlane (default
// ~/.config/postlane), HKEY_LOCAL_MACHINE, HKEY_CLASSES_ROOT, HKEY_USERS and
// HKEY_CURRENT_CONFIG in /etc/postlane. The files are named after the root, e.g.
// HKEY_CURRENT_USER.hive. When POSTLANE_REGISTRY names a folder, every hive lives there
// instead (tests, portable set-ups). HKEY_PERFORMANCE_DATA, HKEY_PERFORMANCE_TEXT,
// HKEY_PERFORMANCE_NLSTEXT and HKEY_DYN_DATA keep nothing: they read as an empty key and
// refuse writes with ERROR_ACCESS_DENIED.
//
// Consistency. A call that changes a hive takes an exclusive lock on "<hive>.lock" beside
// it, re-reads the file, applies its one change, writes a temporary file, flushes it to
// disk and renames it over the hive. So concurrent writers in any number of processes
// lose nothing, and a reader (which takes no lock) sees either the old or the new file,
// never a mixture. Open keys name a path, not a snapshot: every call reads the hive as
// it is now, so a handle sees what other processes wrote after it was opened.
//
// Permissions follow the file system: a key may be opened with write access, and a hive
// changed, only when the process may create files in the hive's folder (or in its nearest
// existing ancestor, since the folder is created on the first write). So a normal user
// gets ERROR_ACCESS_DENIED for writes under HKEY_LOCAL_MACHINE unless POSTLANE_REGISTRY
// moved the hives somewhere writable.
//
// A hive file that cannot be read as the format says is never rewritten: every call that
// needs it returns ERROR_REGISTRY_CORRUPT and leaves the file as it is.
//
// Names. Key and value names compare without regard to case (simple case folding of the
// Latin, Greek and Cyrillic letters) and keep the case they were created with. A key name
// is 1 to 255 characters without a backslash, a control character or an unpaired
// surrogate; a key path joins names with backslashes (one trailing backslash is ignored).
// A key lies at most 512 levels below its root.
// A value name may hold any character; the empty name (or null) is the key's default
// value. Values are kept exactly: their type and every byte of their data, so a string
// stored without its terminating NUL reads back without it.
//
// Subkeys are enumerated in case-folded order of their names, values in the order they
// were first set. Unlike most platform calls, the registry calls return their Win32 error
// code and leave the thread's last error alone.
#pragma once

#pragma GCC visibility push(default)

#include "platform/errors.h"
#include "platform/types.h"

using REGSAM = DWORD;
using LSTATUS = LONG;
using PFILETIME = FILETIME*;

// The predefined roots: the 32-bit values 0x80000000... sign-extended to pointer width,
// as callers compare and store them. Defined once in the platform library, so a program
// linked against it exports none of them.
extern const HKEY HKEY_CLASSES_ROOT;
extern const HKEY HKEY_CURRENT_USER;
extern const HKEY HKEY_LOCAL_MACHINE;
extern const HKEY HKEY_USERS;
extern const HKEY HKEY_PERFORMANCE_DATA;
extern const HKEY HKEY_CURRENT_CONFIG;
extern const HKEY HKEY_DYN_DATA;
extern const HKEY HKEY_PERFORMANCE_TEXT;
extern const HKEY HKEY_PERFORMANCE_NLSTEXT;

// Access rights. The query, set, create-subkey and enumerate rights are checked per
// handle; the others are accepted and have no effect here. There is one registry view,
// so KEY_WOW64_64KEY and KEY_WOW64_32KEY select the same keys.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
// The standard read-control right (0x00020000) is part of both combinations; it is not
// declared here, since the file calls own the standard rights.
inline constexpr REGSAM KEY_READ =
    0x00020000 | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;              // 0x20019
inline constexpr REGSAM KEY_WRITE = 0x00020000 | KEY_SET_VALUE | KEY_CREATE_SUB_KEY; // 0x20006
inline constexpr REGSAM KEY_EXECUTE = KEY_READ;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types. Any 32-bit type may be stored; strings, multi-strings, DWORDs, QWORDs and
// binary values have a readable form in the hive file, the others are kept as hex.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0x0;
inline constexpr DWORD REG_OPTION_VOLATILE = 0x1;

inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// The environment variable that moves every hive into one folder.
inline constexpr const char* POSTLANE_REGISTRY_VARIABLE = "POSTLANE_REGISTRY";

extern "C" {

// Errors every call below may return besides its own:
//   ERROR_INVALID_HANDLE     `key` is null, closed, or not a key handle;
//   ERROR_KEY_DELETED        the key of `key` no longer exists (deleted by any process);
//   ERROR_REGISTRY_CORRUPT   the hive file is not in the hive format (left untouched);
//   ERROR_ACCESS_DENIED      the handle lacks the access right the call needs, or the
//                            hive's folder may not be written (for calls that write);
//   ERROR_NOT_ENOUGH_MEMORY  memory ran out;
//   errno-mapped codes       reading or writing the hive failed (ERROR_DISK_FULL, ...).

// Opens `subKey` (a path below `key`; null or empty opens `key` itself again) with the
// rights `access`, giving a new handle in *result (null on failure). Write rights are
// granted only when the hive may be written. ERROR_FILE_NOT_FOUND when the key does not
// exist; ERROR_INVALID_PARAMETER for a null `result`, non-zero `options`, or a malformed
// path (empty name, over-long name, control character, deeper than 512 levels).
LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);

// Opens `subKey` below `key`, creating it and any missing keys on the way; *disposition
// (when not null) tells REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY. `className` and
// `security` are ignored. ERROR_INVALID_PARAMETER for a null `subKey` or `result`, or a
// malformed path; ERROR_NOT_SUPPORTED for REG_OPTION_VOLATILE (every key here outlives
// the process).
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD reserved, LPWSTR className, DWORD options,
                        REGSAM access, const SECURITY_ATTRIBUTES* security, PHKEY result,
                        LPDWORD disposition);

// Reads the value `valueName` (null or empty: the default value). Each of `type`, `data`
// and `dataSize` may be null: with `data` null, *dataSize receives the size in bytes;
// with `data` given, *dataSize is its capacity on entry and the bytes copied on return.
// ERROR_MORE_DATA when the data does not fit: *dataSize and *type receive the needed size
// and the type, and `data` is not written. ERROR_FILE_NOT_FOUND for a missing value;
// ERROR_INVALID_PARAMETER for `data` without `dataSize` or a non-null `reserved`.
// Needs KEY_QUERY_VALUE.
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD dataSize);

// Stores `dataSize` bytes of `data` as the value `valueName` of type `type`, exactly as
// given (no terminator is added or checked). ERROR_NOACCESS for null `data` with a
// non-zero size. Needs KEY_SET_VALUE.
LSTATUS RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD dataSize);

// Removes the value `valueName`. ERROR_FILE_NOT_FOUND when it does not exist. Needs
// KEY_SET_VALUE.
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR valueName);

// Removes the key `subKey` below `key` (empty: the key of `key` itself) with its values.
// ERROR_FILE_NOT_FOUND when it does not exist; ERROR_ACCESS_DENIED when it has subkeys or
// is a root; ERROR_INVALID_PARAMETER for a null `subKey`.
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR subKey);

// The name of subkey number `index`. *nameChars is the capacity of `name` in characters
// on entry and the length without the NUL on return. ERROR_NO_MORE_ITEMS past the last
// subkey; ERROR_MORE_DATA when the name and its NUL do not fit (nothing is written).
// The class is always empty; the time is that of the hive file's last change.
// Needs KEY_ENUMERATE_SUB_KEYS.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars, LPDWORD reserved,
                      LPWSTR className, LPDWORD classChars, PFILETIME lastWriteTime);

// The name, type and data of value number `index`, with the name treated as in
// RegEnumKeyExW and the data as in RegQueryValueExW. ERROR_NO_MORE_ITEMS past the last
// value; ERROR_MORE_DATA when the name or the data does not fit. Needs KEY_QUERY_VALUE.
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR valueName, LPDWORD valueNameChars,
                      LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);

// Releases a handle. Closing a predefined root succeeds and does nothing.
LSTATUS RegCloseKey(HKEY key);

} // extern "C"

#pragma GCC visibility pop
