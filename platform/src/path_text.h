// Paths and file facts as the file calls need them.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/types.h"

// The bytes of a path for the system: '\' becomes '/', text through the layer's codec.
std::string NativePath(LPCWSTR path);

// The Win32 error for a failed call on `path`: like Win32ErrorFromErrno, except that a
// missing file whose folder is missing too is ERROR_PATH_NOT_FOUND.
DWORD PathError(int errnoValue, const std::string& path);
// SetLastError(PathError(...)); returns FALSE for the caller's convenience.
BOOL FailForPath(int errnoValue, const std::string& path);

// The last component of a native path ("" when it ends with '/').
std::string LastComponent(const std::string& path);

// Attributes of a directory entry by its name and status.
DWORD AttributesOf(const std::string& name, const struct stat& status);

FILETIME FileTimeOf(const struct timespec& time);
struct timespec TimespecOf(const FILETIME& time);
