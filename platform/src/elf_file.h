// Reading an ELF file through its headers, without loading it: whether it is an object
// this machine can load, and where a named section lies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/types.h"

struct ElfSection {
    uint64_t address = 0; // where it is mapped, relative to the load bias
    uint64_t offset = 0;  // where it is in the file
    uint64_t size = 0;
    bool isMapped = false; // part of a loaded segment
};

// ERROR_SUCCESS when `path` is an ELF file of this machine's class, byte order and
// processor; ERROR_BAD_EXE_FORMAT when it is another file; the mapped errno when it
// cannot be opened or read.
DWORD CheckElfObject(const std::string& path);

// Finds the section `name` of the ELF file `path`. ERROR_SUCCESS with `section` filled;
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has no such section; ERROR_BAD_EXE_FORMAT
// when it is not a well-formed ELF file of this machine; the mapped errno of a failed
// open or read.
DWORD FindElfSection(const std::string& path, const char* name, ElfSection& section);

// Reads `size` bytes at `offset` of the file. ERROR_SUCCESS, ERROR_BAD_EXE_FORMAT when
// the file is shorter, or the mapped errno.
DWORD ReadFileBytes(const std::string& path, uint64_t offset, uint64_t size,
                    std::vector<uint8_t>& bytes);
