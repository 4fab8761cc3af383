// The byte layout of the resources that the resource compiler embeds in a module and that
// the resource calls read back.
//
// A module's resources live in the ELF section named by kResourceSectionName. A name
// that is a C identifier makes the linker provide __start_/__stop_ symbols, and it lets
// a file that is not loaded be read through its section headers alone.
//
// The section holds one or more blobs laid end to end (one per compiled description that
// went into the module). Every blob starts 8-byte aligned and its size is a multiple of 8,
// so the linker never has to pad between them:
//
//   BlobHeader   magic, format version, total size of the blob, entry count
//   BlobEntry[]  one per resource, sorted by type, name and language: the integer type,
//                name and language, the data offset and size
//   data         each resource's bytes, 4-byte aligned, then zero padding to 8
//
// All numbers are little-endian. A data offset counts from the start of its own entry,
// so an entry alone (which is what a resource handle points at) locates its data. Only
// integer names and types are stored: the program's resources are all numbered.
#pragma once

#include <cstdint>

namespace resource_blob {

inline constexpr const char* kSectionName = "postlane_rsrc";
inline constexpr uint32_t kMagic = 0x43525350; // "PSRC" in file order
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr uint32_t kBlobAlignment = 8;
inline constexpr uint32_t kDataAlignment = 4;

struct BlobHeader {
    uint32_t magic;
    uint32_t formatVersion;
    uint32_t totalSize;
    uint32_t entryCount;
};

struct BlobEntry {
    uint32_t type;
    uint32_t name;
    uint32_t language;
    uint32_t dataOffset;
    uint32_t dataSize;
};

static_assert(sizeof(BlobHeader) == 16);
static_assert(sizeof(BlobEntry) == 20);

} // namespace resource_blob
