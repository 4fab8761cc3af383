/*
 * Gives loaded modules the Windows resource calls by way of each module's cached resource section.
 * A resource handle is the pointer to its directory entry, so LoadResource and SizeofResource read
 * data and size straight from it, and LockResource hands the data pointer back unchanged.
 * LoadStringW finds the string-table block holding an id, walks that block to the string, and
 * either copies it or returns a pointer into the section.
 */
#include "platform/resources.h"

#include <cstring>

#include "platform/errors.h"
#include "resource_section.h"

const LPCWSTR RT_STRING = MAKEINTRESOURCEW(6);
const LPCWSTR RT_GROUP_ICON = MAKEINTRESOURCEW(14);
const LPCWSTR RT_VERSION = MAKEINTRESOURCEW(16);

namespace {

constexpr uint32_t StringsPerBlock = 16;

// Finds a resource of a loaded module; null with the last error set.
const uint8_t* FindEntry(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    ResourceSection section;
    DWORD error = LoadedModuleResources(module, section);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return nullptr;
    }
    // Only integer ids are looked up; a type or name given as a string fails with the not-found
    // error of its kind.
    if (!IS_INTRESOURCE(type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    if (!IS_INTRESOURCE(name)) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    const auto typeId = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(type));
    const auto nameId = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(name));
    const uint8_t* entry = FindResourceEntry(section, typeId, nameId, language, error);
    if (entry == nullptr) {
        SetLastError(error);
    }
    return entry;
}

WORD ReadWord(const uint8_t* at) {
    WORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// The string at `index` of a string-table block: its characters and count, or null
// when the block is too short to hold it.
const uint8_t* StringInBlock(const uint8_t* block, uint32_t size, uint32_t index, WORD& length) {
    uint32_t offset = 0;
    // Each string is a WORD count followed by that many UTF-16 units, with no terminator, so
    // reaching index 5 means stepping over five strings.
    for (uint32_t i = 0;; ++i) {
        // Both checks subtract from size and offset never passes size, so a damaged count cannot
        // wrap or read past the block.
        if (size - offset < sizeof(WORD)) {
            return nullptr;
        }
        length = ReadWord(block + offset);
        offset += sizeof(WORD);
        if (size - offset < length * sizeof(char16_t)) {
            return nullptr;
        }
        if (i == index) {
            return block + offset;
        }
        offset += length * static_cast<uint32_t>(sizeof(char16_t));
    }
}

} // namespace

extern "C" {

HRSRC FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type) {
    // Name and type arrive in the opposite order from FindResourceExW and are swapped here.
    return FindResourceExW(module, type, name, LANG_NEUTRAL);
}

HRSRC FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language) {
    return reinterpret_cast<HRSRC>(const_cast<uint8_t*>(FindEntry(module, type, name, language)));
}

HGLOBAL LoadResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const uint8_t* data = ResourceEntryData(reinterpret_cast<const uint8_t*>(resource));
    return const_cast<uint8_t*>(data);
}

LPVOID LockResource(HGLOBAL data) {
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource) {
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return ResourceEntrySize(reinterpret_cast<const uint8_t*>(resource));
}

INT LoadStringW(HMODULE module, UINT id, LPWSTR buffer, INT maxCount) {
    if (buffer == nullptr || maxCount < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // Emptied first, so every later failure leaves an empty string when there is room for one.
    if (maxCount > 0) {
        buffer[0] = u'\0';
    }
    if (id > 0xFFFF) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // Sixteen strings share a block named id / 16 + 1; id 37 is in block 3, at index 37 % 16 = 5.
    const auto blockId = static_cast<WORD>(id / StringsPerBlock + 1);
    const uint8_t* entry = FindEntry(module, RT_STRING, MAKEINTRESOURCEW(blockId), LANG_NEUTRAL);
    if (entry == nullptr) {
        return 0;
    }
    WORD length = 0;
    const uint8_t* text = StringInBlock(ResourceEntryData(entry), ResourceEntrySize(entry),
                                        id % StringsPerBlock, length);
    if (text == nullptr || length == 0) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return 0;
    }
    // With maxCount 0 the buffer receives a pointer to the unterminated text inside the section,
    // and the full length is returned.
    if (maxCount == 0) {
        *reinterpret_cast<LPCWSTR*>(buffer) = reinterpret_cast<LPCWSTR>(text);
        return length;
    }
    // Room is kept for the terminator: a 10-unit string with maxCount 4 copies 3 units and returns
    // 3.
    const INT copied = length < maxCount ? length : maxCount - 1;
    std::memcpy(buffer, text, static_cast<size_t>(copied) * sizeof(char16_t));
    buffer[copied] = u'\0';
    return copied;
}

} // extern "C"
