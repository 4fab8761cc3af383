// The process's temporary folder and its registry of temporary files and directories,
// which library shut-down removes.
#pragma once

#include "unicodestring.h"

namespace TObj {

// Empty until library start-up stores the configured folder.
CUnicodeString GetTemporaryFolder();
void SetTemporaryFolder(const CUnicodeString& folder);

// Registers a file or a directory (with its content) for removal at clean-up; the path is
// made a full path.
void RegisterTemporaryFile(const CUnicodeString& path);
void RegisterTemporaryDirectory(const CUnicodeString& path);
// The registered paths, for inspection.
int32_t GetTemporaryFileCount();
int32_t GetTemporaryDirectoryCount();

// Clears the temporary folder and removes the registered files, then the registered
// directories, last registered first. An entry that cannot be removed stays registered;
// no error escapes. With the library flag KeepTempFiles set, the lists are forgotten and
// nothing is deleted.
void CleanUpTemporaryFiles();
// CleanUpTemporaryFiles, then releases the lists' storage.
void TerminateTemporaryFiles();

} // namespace TObj
