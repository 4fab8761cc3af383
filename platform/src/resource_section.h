// The resource section of a module (see resource_blob.h for its layout): locating it in a
// loaded module or reading it from a file, and finding a resource in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

struct ResourceSection {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// The resource section of a loaded module (null: the executable), located once and
// remembered; an empty section when the module has none. ERROR_SUCCESS or
// ERROR_MOD_NOT_FOUND for a handle that is no loaded module.
DWORD LoadedModuleResources(HMODULE module, ResourceSection& section);

// Drops what is remembered about a module that is being unloaded.
void ForgetModuleResources(HMODULE module);

// Reads the resource section of the file at `path`. ERROR_SUCCESS,
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has none, or the errors of FindElfSection.
DWORD ReadFileResources(const std::string& path, std::vector<uint8_t>& bytes);

// The directory entry of a resource, by the language rule of resources.h (language 0
// is the neutral rule; another one is matched exactly). Null with `error` set to
// ERROR_RESOURCE_TYPE_NOT_FOUND, ERROR_RESOURCE_NAME_NOT_FOUND or
// ERROR_RESOURCE_LANG_NOT_FOUND. A malformed blob ends the search, so damaged input can
// never be read out of bounds.
const uint8_t* FindResourceEntry(const ResourceSection& section, uint32_t type, uint32_t name,
                                 uint16_t language, DWORD& error);

// The data and size of the resource whose directory entry is at `entry`.
const uint8_t* ResourceEntryData(const uint8_t* entry);
uint32_t ResourceEntrySize(const uint8_t* entry);
