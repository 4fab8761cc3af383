// Console and standard handles.
//
// The standard handles stand for descriptors 0, 1 and 2. They are entries of the layer's
// handle table, so ReadFile, WriteFile, GetFileType, SetFilePointer(Ex) and CloseHandle
// (files.h) accept them; a standard handle keeps its value until it is closed or replaced
// with SetStdHandle.
//
// A terminal is the console: WriteConsoleW writes to a handle whose descriptor is a
// terminal, converting to the console output code page (codepage.h); anything else, also
// a character device such as /dev/null, is no console.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

inline constexpr DWORD FILE_TYPE_UNKNOWN = 0x0000;
inline constexpr DWORD FILE_TYPE_DISK = 0x0001;
inline constexpr DWORD FILE_TYPE_CHAR = 0x0002;
inline constexpr DWORD FILE_TYPE_PIPE = 0x0003;
inline constexpr DWORD FILE_TYPE_REMOTE = 0x8000;

extern "C" {

// The handle of standard input, output or error. Null with ERROR_INVALID_HANDLE when the
// descriptor is not open (a process started without it); INVALID_HANDLE_VALUE with
// ERROR_INVALID_PARAMETER for another `which`.
HANDLE GetStdHandle(DWORD which);

// Makes `handle` (any handle of the table) the one GetStdHandle answers for `which`. The
// descriptors themselves are not changed. FALSE with ERROR_INVALID_PARAMETER for another
// `which`.
BOOL SetStdHandle(DWORD which, HANDLE handle);

// FILE_TYPE_CHAR for terminals and other character devices (/dev/null included),
// FILE_TYPE_DISK for regular files, folders and block devices, FILE_TYPE_PIPE for FIFOs
// and sockets. Sets ERROR_SUCCESS on success, so that FILE_TYPE_UNKNOWN can be told from a
// failure (ERROR_INVALID_HANDLE).
DWORD GetFileType(HANDLE handle);

// Writes `count` UTF-16 units to a terminal in the console output code page (characters
// the page cannot show become '?', lone surrogates in UTF-8 become U+FFFD).
// *written (optional) receives `count`. FALSE with ERROR_INVALID_HANDLE for a handle that
// is no terminal, and the errors of WriteFile.
BOOL WriteConsoleW(HANDLE console, const void* text, DWORD count, LPDWORD written, LPVOID reserved);

// Whether the handle is a console: TRUE with *mode = 0x3 (processed, wrapping output)
// for a terminal; FALSE with ERROR_INVALID_HANDLE otherwise.
BOOL GetConsoleMode(HANDLE console, LPDWORD mode);

} // extern "C"

#pragma GCC visibility pop
