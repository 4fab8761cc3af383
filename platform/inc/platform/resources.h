// Resources of a loaded module: finding, loading and string tables.
//
// A module's resources are compiled at build time from a text description (tools/rc)
// into a section of its ELF file. For a loaded module the calls read that section where
// the loader mapped it, so the pointers they hand out stay valid while the module stays
// loaded; the section is located once per module through the section headers of the
// module's file and remembered until FreeLibrary unloads the module.
//
// Names and types are integer ids only (MAKEINTRESOURCEW); a name or type given as a
// string is never found.
//
// Language choice. A request for one language (FindResourceExW with a non-zero
// language) finds only that language. A neutral request (language 0, which is what
// FindResourceW and LoadStringW make) takes the first language the module has, in this
// order: neutral (0), the system's default language (GetSystemDefaultLangID), English
// (US) 0x0409, then the lowest language id present. So a module whose strings are all
// under 1049 still answers every neutral request.
#pragma once

#pragma GCC visibility push(default)

#include "platform/locale.h"
#include "platform/types.h"

inline LPCWSTR MAKEINTRESOURCEW(WORD id) {
    return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(id));
}
inline bool IS_INTRESOURCE(LPCWSTR name) {
    return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0;
}

// Defined once in the platform library, so a program linked against it exports none.
extern const LPCWSTR RT_STRING;
extern const LPCWSTR RT_GROUP_ICON;
extern const LPCWSTR RT_VERSION;

extern "C" {

// The resource of that type and name in the module (null: the executable), chosen by the
// neutral language rule above. Null when absent, with ERROR_RESOURCE_TYPE_NOT_FOUND (no
// resource of the type), ERROR_RESOURCE_NAME_NOT_FOUND (the type but not the name) or
// ERROR_MOD_NOT_FOUND (the handle is no loaded module). A module without a resource
// section has no types.
HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);

// As FindResourceW for one language; language 0 is the neutral rule. A name present in
// other languages only gives ERROR_RESOURCE_LANG_NOT_FOUND.
HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);

// The resource's bytes, read-only, valid while the module is loaded. A null resource
// gives null with ERROR_INVALID_HANDLE. The module argument is not needed and ignored.
HGLOBAL LoadResource(HMODULE module, HRSRC resource);

// The resource's data pointer (resources need no locking here).
LPVOID LockResource(HGLOBAL data);

// The resource's size in bytes; 0 with ERROR_INVALID_HANDLE for a null resource.
DWORD SizeofResource(HMODULE module, HRSRC resource);

// String `id` of the module's string table (block id / 16 + 1, entry id % 16, each entry
// a WORD count and that many UTF-16 units without NUL), by the neutral language rule.
// maxCount > 0: copies at most maxCount - 1 characters and a NUL into `buffer` and
// returns the number copied; an absent or empty string gives 0 and an empty buffer.
// maxCount == 0: `buffer` is really an LPCWSTR* that receives a read-only pointer to the
// string in the module (not NUL-terminated); returns the string's length.
// 0 is returned with ERROR_RESOURCE_NAME_NOT_FOUND / ERROR_RESOURCE_TYPE_NOT_FOUND when
// the block is absent, ERROR_MOD_NOT_FOUND for a handle that is no loaded module,
// ERROR_INVALID_PARAMETER for a null buffer.
INT LoadStringW(HMODULE module, UINT id, LPWSTR buffer, INT maxCount);

} // extern "C"

#pragma GCC visibility pop
