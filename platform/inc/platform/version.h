// Version blocks of modules, loaded or not.
//
// The version block is the module's RT_VERSION resource number 1 (any language),
// compiled by tools/rc in the VS_VERSIONINFO byte layout: each node is a WORD total
// length, a WORD value length, a WORD type (0 binary, 1 text), a NUL-terminated UTF-16
// key padded to 4 bytes, the value padded to 4 bytes, then the child nodes. The root
// "VS_VERSION_INFO" holds VS_FIXEDFILEINFO and the children "StringFileInfo" (one
// table per translation, keyed by 8 hex digits, of named text values) and "VarFileInfo"
// (the "Translation" value: (language, code page) WORD pairs).
//
// The file is read from disk through its section headers, so this works the same for
// the running executable, a loaded module and a file that was never loaded.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

struct VS_FIXEDFILEINFO {
    DWORD dwSignature;
    DWORD dwStrucVersion;
    DWORD dwFileVersionMS;
    DWORD dwFileVersionLS;
    DWORD dwProductVersionMS;
    DWORD dwProductVersionLS;
    DWORD dwFileFlagsMask;
    DWORD dwFileFlags;
    DWORD dwFileOS;
    DWORD dwFileType;
    DWORD dwFileSubtype;
    DWORD dwFileDateMS;
    DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_APP = 0x00000001;
inline constexpr DWORD VFT_DLL = 0x00000002;

extern "C" {

// The size in bytes of the file's version block; 0 when there is none. `handle`, when
// not null, is set to 0. The file is a path (either separator; a relative path counts
// from the current directory) or a bare module name found as LoadLibraryExW would find
// it. 0 with ERROR_FILE_NOT_FOUND (no such file), ERROR_BAD_EXE_FORMAT (not an ELF
// file), ERROR_RESOURCE_TYPE_NOT_FOUND (no resource section or no version block), or
// the mapped errno of a failed read.
DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle);

// Copies the file's version block into `data` (at most `size` bytes; a smaller size gets
// the beginning of the block). The copy's root length never exceeds what was copied (it
// is lowered when the block was cut short, or claims more than the file holds), since
// VerQueryValueW has nothing else to bound its reads by. FALSE with the errors of
// GetFileVersionInfoSizeW, or ERROR_INVALID_PARAMETER for a null buffer.
BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD handle, DWORD size, LPVOID data);

// Looks up `subBlock` in a block returned by GetFileVersionInfoW:
//   "\"                           the VS_FIXEDFILEINFO; length 52 bytes
//   "\VarFileInfo\Translation"    the (language, code page) WORD pairs; length in bytes
//   "\StringFileInfo\<8 hex>\<name>"  the text; length in characters including the NUL
// Keys compare ignoring ASCII case; '\' and '/' both separate them. Any node can be
// asked for; a text node answers its length in characters, a binary one in bytes.
// The root length bounds every read; `value` points into `block`. FALSE (value and length
// untouched) when the path does not exist or the block is malformed; a node that exists with no
// value answers TRUE with length 0.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length);

} // extern "C"

#pragma GCC visibility pop
