#include "platform/version.h"

#include <cstring>
#include <string>
#include <vector>

#include "module_search.h"
#include "platform/errors.h"
#include "resource_section.h"

namespace {

constexpr uint32_t kTypeVersion = 16;
constexpr uint32_t kVersionName = 1;
constexpr WORD kNodeText = 1;
constexpr size_t kNodeHeader = 3 * sizeof(WORD);

// Reads the version block of a file; false with the last error set.
bool ReadVersionBlock(LPCWSTR fileName, std::vector<uint8_t>& block) {
    std::string path;
    if (fileName == nullptr || *fileName == u'\0' || !FindModuleFile(fileName, path)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    std::vector<uint8_t> bytes;
    DWORD error = ReadFileResources(path, bytes);
    if (error != ERROR_SUCCESS) {
        SetLastError(error);
        return false;
    }
    const ResourceSection section{bytes.data(), bytes.size()};
    const uint8_t* entry = FindResourceEntry(section, kTypeVersion, kVersionName, 0, error);
    if (entry == nullptr) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return false;
    }
    const uint8_t* data = ResourceEntryData(entry);
    block.assign(data, data + ResourceEntrySize(entry));
    return true;
}

size_t AlignUp(size_t offset) {
    return (offset + 3) & ~size_t{3};
}

WORD ReadWord(const uint8_t* at) {
    WORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// One node of the block, checked against the room its parent gives it.
struct Node {
    const uint8_t* start = nullptr;
    size_t length = 0;    // the whole node, children included
    WORD valueLength = 0; // characters for a text node, bytes for a binary one
    WORD type = 0;
    size_t keyLength = 0;   // characters, without the NUL
    size_t valueOffset = 0; // from the node's start
    size_t childrenOffset = 0;
};

bool ReadNode(const uint8_t* start, size_t room, Node& node) {
    if (room < kNodeHeader) {
        return false;
    }
    node.start = start;
    node.length = ReadWord(start);
    node.valueLength = ReadWord(start + 2);
    node.type = ReadWord(start + 4);
    if (node.length < kNodeHeader || node.length > room) {
        return false;
    }
    size_t offset = kNodeHeader;
    while (true) {
        if (offset + sizeof(char16_t) > node.length) {
            return false;
        }
        if (ReadWord(start + offset) == 0) {
            break;
        }
        offset += sizeof(char16_t);
    }
    node.keyLength = (offset - kNodeHeader) / sizeof(char16_t);
    node.valueOffset = AlignUp(offset + sizeof(char16_t));
    const size_t valueBytes =
        node.type == kNodeText ? node.valueLength * sizeof(char16_t) : node.valueLength;
    node.childrenOffset = AlignUp(node.valueOffset + valueBytes);
    return node.valueOffset + valueBytes <= node.length;
}

bool KeyEquals(const Node& node, const std::u16string& key) {
    if (node.keyLength != key.size()) {
        return false;
    }
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
    for (size_t i = 0; i < key.size(); ++i) {
        const auto c = static_cast<char16_t>(ReadWord(node.start + kNodeHeader + 2 * i));
        if (lower(c) != lower(key[i])) {
            return false;
        }
    }
    return true;
}

bool FindChild(const Node& parent, const std::u16string& key, Node& child) {
    size_t offset = parent.childrenOffset;
    while (offset < parent.length) {
        if (!ReadNode(parent.start + offset, parent.length - offset, child)) {
            return false;
        }
        if (KeyEquals(child, key)) {
            return true;
        }
        offset = AlignUp(offset + child.length);
    }
    return false;
}

std::vector<std::u16string> SplitPath(const char16_t* path) {
    std::vector<std::u16string> parts(1);
    for (; *path != u'\0'; ++path) {
        if (*path == u'\\' || *path == u'/') {
            parts.emplace_back();
        } else {
            parts.back() += *path;
        }
    }
    std::erase_if(parts, [](const std::u16string& part) { return part.empty(); });
    return parts;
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
    std::memcpy(data, block.data(), size < block.size() ? size : block.size());
    return TRUE;
}

BOOL VerQueryValueW(LPCVOID block, LPCWSTR subBlock, LPVOID* value, UINT* length) {
    if (block == nullptr || subBlock == nullptr || value == nullptr || length == nullptr) {
        return FALSE;
    }
    const auto* start = static_cast<const uint8_t*>(block);
    Node node;
    if (!ReadNode(start, ReadWord(start), node)) {
        return FALSE;
    }
    for (const std::u16string& key : SplitPath(subBlock)) {
        Node child;
        if (!FindChild(node, key, child)) {
            return FALSE;
        }
        node = child;
    }
    *value = const_cast<uint8_t*>(node.start + node.valueOffset);
    *length = node.valueLength;
    return TRUE;
}

} // extern "C"
