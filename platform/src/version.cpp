#include "platform/version.h"

#include <cstring>
#include <string>
#include <vector>

#include "loaded_modules.h"
#include "module_search.h"
#include "platform/errors.h"
#include "resource_section.h"
#include "version_block.h"

namespace {

constexpr uint32_t TypeVersion = 16;
constexpr uint32_t VersionName = 1;

// The resource section of the file at `path`: the running executable's where the loader
// mapped it (located once; the program asks for its own version several times while it
// starts), any other file's read into `bytes`.
DWORD ReadResourcesOf(const std::string& path, std::vector<uint8_t>& bytes,
                      ResourceSection& section) {
    if (IsRunningExecutable(path)) {
        return LoadedModuleResources(nullptr, section);
    }
    const DWORD error = ReadFileResources(path, bytes);
    section = ResourceSection{bytes.data(), bytes.size()};
    return error;
}

// Reads the version block of a file; false with the last error set.
bool ReadVersionBlock(LPCWSTR fileName, std::vector<uint8_t>& block) {
    std::string path;
    if (fileName == nullptr || *fileName == u'\0' || !FindModuleFile(fileName, path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<uint8_t> bytes;
    ResourceSection section;
    DWORD error = ReadResourcesOf(path, bytes, section);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    const uint8_t* entry = FindResourceEntry(section, TypeVersion, VersionName, 0, error);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    const uint8_t* data = ResourceEntryData(entry);
    block.assign(data, data + ResourceEntrySize(entry));
    return true;
}

} // namespace

extern "C" {

DWORD GetFileVersionInfoSizeW(LPCWSTR fileName, LPDWORD handle) {
    if (handle != nullptr) {
        *handle = 0;
    }
    std::vector<uint8_t> block;
    return ReadVersionBlock(fileName, block) ? static_cast<DWORD>(block.size()) : 0;
}

BOOL GetFileVersionInfoW(LPCWSTR fileName, DWORD, DWORD size, LPVOID data) {
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<uint8_t> block;
    if (!ReadVersionBlock(fileName, block)) {
        return FALSE;
    }
    CopyVersionBlock(block.data(), block.size(), data, size);
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length) {
    if (block == nullptr || subBlock == nullptr || value == nullptr || length == nullptr) {
        return FALSE;
    }
    // A block from GetFileVersionInfoW records in its root length how much of it there is.
    const auto* start = static_cast<const uint8_t*>(block);
    WORD size;
    std::memcpy(&size, start, sizeof size);
    const uint8_t* found = nullptr;
    UINT foundLength = 0;
    if (!FindVersionValue(start, size, subBlock, found, foundLength)) {
        return FALSE;
    }
    *value = const_cast<uint8_t*>(found);
    *length = foundLength;
    return TRUE;
}

} // extern "C"
