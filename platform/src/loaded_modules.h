// What the dynamic loader knows about the modules in the process, keyed by module
// handle (a module's load base, the start of its first mapping).
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

struct LoadedModule {
    HMODULE handle = nullptr;
    std::string path;   // full path of its file
    uintptr_t bias = 0; // what its virtual addresses are shifted by in memory
};

// The executable's handle.
HMODULE ExecutableModule();

// Describes the loaded module with that handle (null: the executable); false when no
// loaded module has it.
bool DescribeModule(HMODULE handle, LoadedModule& module);

// Whether two paths name the same file (same device and inode).
bool IsSameFile(const std::string& first, const std::string& second);

// Whether `path` names the file the running executable was loaded from. That file is
// what is mapped: the kernel refuses to write to it while it runs, and a replacement is
// another file.
bool IsRunningExecutable(const std::string& path);

// The loaded module whose file name (without folder) equals `fileName` ignoring ASCII
// case, or whose file is the file `path` when `fileName` is empty; false when none.
bool FindLoadedModule(const std::string& fileName, const std::string& path, LoadedModule& module);
