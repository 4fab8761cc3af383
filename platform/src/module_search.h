// Where modules are found: the mapping of DLL names to shared-object file names, the
// folders searched and the resolution of spelt-out paths (the rules are in modules.h).
#pragma once

#include <string>
#include <vector>

// True when the name has no folder part ('/' or '\').
bool IsBareModuleName(const std::u16string& name);

// The file name a bare DLL name stands for: "MAPI32.dll" and "MAPI32" give
// "libmapi32.so"; a name with another extension stays as it is.
std::string SharedObjectFileName(const std::u16string& bareName);

// The full path of the running executable, as it was started.
const std::string& ExecutablePath();

// The folders of the module search, in order, all absolute.
std::vector<std::string> ModuleSearchFolders();

// The first regular file `fileName` in `folders`; false when there is none.
bool FindInFolders(const std::vector<std::string>& folders, const std::string& fileName,
                   std::string& path);

// The absolute path of an existing file named by `path` (relative to the current
// directory), taken as spelt or else matched component by component ignoring ASCII case;
// false when no single file matches.
bool ResolveSpeltPath(const std::string& path, std::string& resolved);

// Finds the file that LoadLibraryExW loads for `name`: a bare name through the module
// search, a path through ResolveSpeltPath.
bool FindModuleFile(const std::u16string& name, std::string& path);
