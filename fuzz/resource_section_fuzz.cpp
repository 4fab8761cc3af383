// Resource sections and version blocks come from files on disk, so any bytes must be
// answered without reading outside them: every resource found lies inside the section,
// and every value that a version query answers lies inside its block (or the part of it
// a caller's buffer holds), whatever lengths the block claims, its root's above all.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/version.h"
#include "resource_entries.h"
#include "version_block.h"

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

// Queries the `size` bytes of a block, whatever its root length claims: every answer lies
// inside them.
void QueryWithin(const uint8_t* block, size_t size) {
    for (const Query& query : kQueries) {
        const uint8_t* value = nullptr;
        UINT length = 0;
        if (FindVersionValue(block, size, query.path, value, length)) {
            Require(value >= block && value <= block + size);
            Require(length * query.unitSize <= static_cast<size_t>(block + size - value));
        }
    }
}

// A block as a caller gets it: copied into a buffer of `room` bytes (the whole block, or
// the beginning of it when the buffer is smaller), then queried through VerQueryValueW,
// which has only the copy's root length to go by. The buffer is allocated to its exact
// size, so the sanitizer sees any read past it.
void QueryCopy(const uint8_t* block, size_t size, size_t room) {
    auto* copy = static_cast<uint8_t*>(std::malloc(room == 0 ? 1 : room));
    Require(copy != nullptr);
    CopyVersionBlock(block, size, copy, room);
    const size_t held = size < room ? size : room;
    for (const Query& query : kQueries) {
        void* value = nullptr;
        UINT length = 0;
        if (held >= sizeof(WORD) && VerQueryValueW(copy, query.path, &value, &length)) {
            const auto* start = static_cast<const uint8_t*>(value);
            Require(start >= copy && start <= copy + held);
            Require(length * query.unitSize <= static_cast<size_t>(copy + held - start));
        }
    }
    std::free(copy);
}

void QueryBlock(const uint8_t* block, size_t size) {
    QueryWithin(block, size);
    QueryCopy(block, size, size);
    QueryCopy(block, size, size / 2);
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
