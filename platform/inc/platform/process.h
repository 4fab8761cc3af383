// The process: its identity, the time, its command line and its environment.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

extern "C" {

DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();

// The current time as calendar fields: local (by the TZ rules of the C library) or UTC.
void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
// The current UTC time in 100-nanosecond units since 1601-01-01.
void GetSystemTimeAsFileTime(LPFILETIME time);

// The process's command line as one text, built once from the arguments the process was
// started with (the shell has already split them). Argument bytes are decoded by the
// layer's text codec, so bytes that are not valid UTF-8 come back unchanged when the text
// is used as a path. Arguments are separated by one blank; an argument that is empty or
// holds white space or a double quote is put in double quotes, with each double quote in
// it doubled. Splitting the text by the usual rules (quotes toggle quoting, two quotes
// inside quotes give one, white space outside quotes separates, no backslash escapes)
// gives back exactly the original arguments. The text lives as long as the process.
LPCWSTR GetCommandLineW();

// The value of an environment variable. When the value and its NUL fit into `size` units
// it is written and its length returned; otherwise the size needed, NUL included. 0 with
// ERROR_ENVVAR_NOT_FOUND when the variable is not set.
DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size);
// Sets a variable, or removes it when value is null. FALSE with ERROR_INVALID_PARAMETER
// for a null or empty name or one holding '='.
BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value);

} // extern "C"

#pragma GCC visibility pop
