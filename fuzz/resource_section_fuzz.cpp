// Resource sections and version blocks come from files on disk, so any bytes must be
// answered without reading outside them: every resource found lies inside the section,
// and every value that a version query answers lies inside its block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/version.h"
#include "resource_section.h"

namespace {

struct Query {
    const char16_t* path;
    size_t unitSize; // bytes per unit of the answered length
};

constexpr Query kQueries[] = {
    {u"\\", 1},
    {u"\\VarFileInfo\\Translation", 1},
    {u"\\StringFileInfo\\040904b0\\FileDescription", 2},
    {u"\\StringFileInfo\\040904b0\\InternalName", 2},
};

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Queries a block whose root claims `claimed` bytes, when that much is really there.
void QueryBlock(const uint8_t* block, size_t size) {
    if (size < sizeof(WORD)) {
        return;
    }
    WORD claimed;
    std::memcpy(&claimed, block, sizeof claimed);
    if (claimed > size) {
        return;
    }
    for (const Query& query : kQueries) {
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block, query.path, &value, &length)) {
            const auto* start = static_cast<const uint8_t*>(value);
            Require(start >= block && start <= block + claimed);
            Require(length * query.unitSize <= static_cast<size_t>(block + claimed - start));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ResourceSection section{data, size};
    for (uint32_t type : {6u, 16u}) {
        for (uint32_t name : {1u, 257u}) {
            DWORD error = 0;
            const uint8_t* entry = FindResourceEntry(section, type, name, 0, error);
            if (entry == nullptr) {
                continue;
            }
            const uint8_t* found = ResourceEntryData(entry);
            const uint32_t foundSize = ResourceEntrySize(entry);
            Require(found >= data && foundSize <= static_cast<size_t>(data + size - found));
            if (type == 16) {
                QueryBlock(found, foundSize);
            }
        }
    }
    QueryBlock(data, size);
    return 0;
}
