// Finding a resource in a resource section (see resource_blob.h for its layout): pure
// reading of bytes that may come from any file, so every read is bounded by the section.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/types.h"

struct ResourceSection {
    const uint8_t* data = nullptr;
    size_t size = 0;
};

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
