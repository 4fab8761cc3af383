// The resource section of a module (see resource_blob.h for its layout): locating it in a
// loaded module or reading it from a file. Finding a resource in it: resource_entries.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"
#include "resource_entries.h"

// The resource section of a loaded module (null: the executable), located once and
// remembered; an empty section when the module has none. ERROR_SUCCESS or
// ERROR_MOD_NOT_FOUND for a handle that is no loaded module.
DWORD LoadedModuleResources(HMODULE module, ResourceSection& section);

// Drops what is remembered about a module that is being unloaded.
void ForgetModuleResources(HMODULE module);

// Reads the resource section of the file at `path`. ERROR_SUCCESS,
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has none, or the errors of FindElfSection.
DWORD ReadFileResources(const std::string& path, std::vector<uint8_t>& bytes);
