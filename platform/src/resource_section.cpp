#include "resource_section.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "elf_file.h"
#include "loaded_modules.h"
#include "platform/errors.h"
#include "platform/locale.h"
#include "resource_blob.h"

using resource_blob::BlobEntry;
using resource_blob::BlobHeader;

namespace {

// A resource section larger than this in a file is taken as damage.
constexpr uint64_t kLargestSection = 64u << 20;

std::mutex cacheLock;
// Never destroyed, like the module table: modules may be freed, and resources read, by
// static destructors that run after this file's.
std::map<HMODULE, ResourceSection>& SectionCache() {
    static auto* cache = new std::map<HMODULE, ResourceSection>;
    return *cache;
}

template <class Record>
Record ReadRecord(const uint8_t* at) {
    Record record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

bool BelongsTo(const void* address, HMODULE module) {
    Dl_info info;
    return dladdr(address, &info) != 0 && info.dli_fbase == module;
}

// Finds the section through the module's file, and trusts the address only if it lies
// inside the module's own mappings (the file could have been replaced since loading).
ResourceSection LocateSection(const LoadedModule& module) {
    ElfSection found;
    if (FindElfSection(module.path, resource_blob::kSectionName, found) != ERROR_SUCCESS ||
        !found.isMapped || found.size == 0) {
        return {};
    }
    const auto* data = reinterpret_cast<const uint8_t*>(module.bias + found.address);
    if (!BelongsTo(data, module.handle) || !BelongsTo(data + found.size - 1, module.handle)) {
        return {};
    }
    return ResourceSection{data, found.size};
}

// Reads and checks the header of the blob at `at`; false at the end or at damage.
bool NextBlob(const uint8_t*& at, const uint8_t* end, BlobHeader& header) {
    if (static_cast<size_t>(end - at) < sizeof(BlobHeader)) {
        return false;
    }
    header = ReadRecord<BlobHeader>(at);
    const uint64_t directoryEnd =
        sizeof(BlobHeader) + static_cast<uint64_t>(header.entryCount) * sizeof(BlobEntry);
    return header.magic == resource_blob::kMagic &&
           header.formatVersion == resource_blob::kFormatVersion &&
           header.totalSize <= static_cast<size_t>(end - at) && directoryEnd <= header.totalSize;
}

bool EntryFits(const uint8_t* entryAt, const BlobEntry& entry, const uint8_t* blobEnd) {
    const uint64_t room = static_cast<uint64_t>(blobEnd - entryAt);
    return static_cast<uint64_t>(entry.dataOffset) + entry.dataSize <= room;
}

struct Candidate {
    const uint8_t* entry;
    uint16_t language;
};

// The candidate a neutral request takes: neutral, the system's language, English (US),
// then the lowest language present.
const uint8_t* ChooseNeutral(const std::vector<Candidate>& candidates) {
    const LANGID preferred[] = {LANG_NEUTRAL, GetSystemDefaultLangID(), LANGID_ENGLISH_US};
    for (LANGID language : preferred) {
        for (const Candidate& candidate : candidates) {
            if (candidate.language == language) {
                return candidate.entry;
            }
        }
    }
    const Candidate* lowest = &candidates.front();
    for (const Candidate& candidate : candidates) {
        lowest = candidate.language < lowest->language ? &candidate : lowest;
    }
    return lowest->entry;
}

} // namespace

DWORD LoadedModuleResources(HMODULE module, ResourceSection& section) {
    const HMODULE handle = module != nullptr ? module : ExecutableModule();
    {
        std::lock_guard<std::mutex> guard(cacheLock);
        const auto cached = SectionCache().find(handle);
        if (cached != SectionCache().end()) {
            section = cached->second;
            return ERROR_SUCCESS;
        }
    }
    LoadedModule described;
    if (!DescribeModule(handle, described)) {
        return ERROR_MOD_NOT_FOUND;
    }
    const ResourceSection located = LocateSection(described);
    std::lock_guard<std::mutex> guard(cacheLock);
    section = SectionCache().emplace(handle, located).first->second;
    return ERROR_SUCCESS;
}

void ForgetModuleResources(HMODULE module) {
    std::lock_guard<std::mutex> guard(cacheLock);
    SectionCache().erase(module);
}

DWORD ReadFileResources(const std::string& path, std::vector<uint8_t>& bytes) {
    ElfSection found;
    const DWORD error = FindElfSection(path, resource_blob::kSectionName, found);
    if (error != ERROR_SUCCESS) {
        return error;
    }
    if (found.size > kLargestSection) {
        return ERROR_BAD_EXE_FORMAT;
    }
    return ReadFileBytes(path, found.offset, found.size, bytes);
}

const uint8_t* FindResourceEntry(const ResourceSection& section, uint32_t type, uint32_t name,
                                 uint16_t language, DWORD& error) {
    std::vector<Candidate> candidates;
    bool typeSeen = false;
    const uint8_t* at = section.data;
    const uint8_t* end = section.data + section.size;
    BlobHeader header;
    while (NextBlob(at, end, header)) {
        const uint8_t* blobEnd = at + header.totalSize;
        for (uint32_t i = 0; i < header.entryCount; ++i) {
            const uint8_t* entryAt = at + sizeof(BlobHeader) + i * sizeof(BlobEntry);
            const auto entry = ReadRecord<BlobEntry>(entryAt);
            if (entry.type != type || !EntryFits(entryAt, entry, blobEnd)) {
                continue;
            }
            typeSeen = true;
            if (entry.name == name) {
                candidates.push_back(Candidate{entryAt, static_cast<uint16_t>(entry.language)});
            }
        }
        at = blobEnd;
    }
    if (candidates.empty()) {
        error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    if (language == LANG_NEUTRAL) {
        return ChooseNeutral(candidates);
    }
    for (const Candidate& candidate : candidates) {
        if (candidate.language == language) {
            return candidate.entry;
        }
    }
    error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return nullptr;
}

const uint8_t* ResourceEntryData(const uint8_t* entry) {
    return entry + ReadRecord<BlobEntry>(entry).dataOffset;
}

uint32_t ResourceEntrySize(const uint8_t* entry) {
    return ReadRecord<BlobEntry>(entry).dataSize;
}
