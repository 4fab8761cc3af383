#include "resource_section.h"

#include <dlfcn.h>

#include <cstring>
#include <map>
#include <mutex>

#include "elf_file.h"
#include "loaded_modules.h"
#include "platform/errors.h"
#include "resource_blob.h"

namespace {

// A resource section larger than this in a file is taken as damage.
constexpr uint64_t LargestSection = 64u << 20;

std::mutex cacheLock;
// Never destroyed, like the module table: modules may be freed, and resources read, by
// static destructors that run after this file's.
std::map<HMODULE, ResourceSection>& SectionCache() {
    static auto* cache = new std::map<HMODULE, ResourceSection>;
    return *cache;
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
    if (found.size > LargestSection) {
        return ERROR_BAD_EXE_FORMAT;
    }
    return ReadFileBytes(path, found.offset, found.size, bytes);
}
