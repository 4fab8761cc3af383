/*
 * Walks a version block as a tree of nodes without reading outside the bytes it was given. Each
 * node starts with three WORDs (total length, value length, type), then a NUL-terminated UTF-16
 * key, a value aligned to four bytes and children aligned to four bytes. ReadNode checks one node
 * against the room its parent leaves it, FindChild scans a parent's children for a key, and
 * FindVersionValue follows the parts of a path down from the root. CopyVersionBlock truncates a
 * block into a caller's buffer and shrinks the root length to match.
 */
#include "version_block.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr WORD NodeText = 1;
constexpr size_t kNodeHeader = 3 * sizeof(WORD);

// Rounds up to a multiple of four: 5 becomes 8, and 8 stays 8.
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
    // Example: key "A" puts its NUL at byte 8, so keyLength is 1 and the value starts at
    // AlignUp(10) = 12; a text value of 3 characters takes 6 bytes, and children start at
    // AlignUp(18) = 20.
    node.keyLength = (offset - kNodeHeader) / sizeof(char16_t);
    node.valueOffset = AlignUp(offset + sizeof(char16_t));
    const size_t valueBytes =
        node.type == NodeText ? node.valueLength * sizeof(char16_t) : node.valueLength;
    node.childrenOffset = AlignUp(node.valueOffset + valueBytes);
    return node.valueOffset + valueBytes <= node.length;
}

bool KeyEquals(const Node& node, const std::u16string& key) {
    if (node.keyLength != key.size()) {
        return false;
    }
    // Only ASCII letters are folded, so keys compare case-insensitively for A to Z alone.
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
        // A node that ReadNode accepts is at least six bytes long, so each step moves forward; a
        // malformed sibling ends the search with false.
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
    // Empty parts from leading, trailing or doubled separators are dropped, so a path made only of
    // separators selects the root itself.
    std::erase_if(parts, [](const std::u16string& part) { return part.empty(); });
    return parts;
}

} // namespace

bool FindVersionValue(const uint8_t* block, size_t size, const char16_t* subBlock,
                      const uint8_t*& value, UINT& length) {
    Node node;
    if (!ReadNode(block, size, node)) {
        return false;
    }
    for (const std::u16string& key : SplitPath(subBlock)) {
        Node child;
        if (!FindChild(node, key, child)) {
            return false;
        }
        node = child;
    }
    value = node.start + node.valueOffset;
    length = node.valueLength;
    return true;
}

void CopyVersionBlock(const uint8_t* block, size_t size, void* target, size_t room) {
    const size_t copied = size < room ? size : room;
    std::memcpy(target, block, copied);
    if (copied < sizeof(WORD)) {
        return;
    }
    auto* copy = static_cast<uint8_t*>(target);
    // Example: a 400-byte block copied into 100 bytes still claims a root length of 400, which is
    // lowered here to 100.
    if (ReadWord(copy) > copied) {
        const auto held = static_cast<WORD>(copied); // below a WORD's claim, so it fits
        std::memcpy(copy, &held, sizeof held);
    }
}
