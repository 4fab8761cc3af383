/*
 * Turns a parsed Description into one little-endian byte blob. CollectResources flattens string
 * tables, the version block and icon groups into Resource records, each made of type, name,
 * language and bytes. It then sorts the records and rejects duplicate keys. BuildBlob writes a
 * header, one directory entry per record and then the records' data. Each record's bytes are built
 * in full first, so the directory can state each record's size and where its data lies.
 */
#include "blob.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "platform/version.h"
#include "resource_blob.h"

namespace rc {

namespace {

// Type numbers stored in each directory entry; the sort in CollectResources orders records by type
// first.
constexpr uint32_t TypeIcon = 3;
constexpr uint32_t TypeString = 6;
constexpr uint32_t TypeGroupIcon = 14;
constexpr uint32_t TypeVersion = 16;
// Every version record gets this name, which is why a second version record would collide with the
// first.
constexpr uint32_t VersionName = 1;
// Type word of a version node: a binary value is measured in bytes, a text value in characters.
constexpr uint16_t NodeBinary = 0;
constexpr uint16_t NodeText = 1;

// One record before layout; after CollectResources each type, name and language triple is unique.
struct Resource {
    uint32_t type;
    uint32_t name;
    uint32_t language;
    std::vector<uint8_t> data;
};

// Everything is written little-endian, whatever the host, since the reader takes the
// layout as it stands in the file.
void PutWord(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void PutDword(std::vector<uint8_t>& out, uint32_t value) {
    PutWord(out, static_cast<uint16_t>(value));
    PutWord(out, static_cast<uint16_t>(value >> 16));
}

// Writes code units only, with no count and no NUL; each caller adds whichever its format needs.
void PutText(std::vector<uint8_t>& out, const std::u16string& text) {
    for (char16_t c : text) {
        PutWord(out, c);
    }
}

void PadTo(std::vector<uint8_t>& out, size_t alignment) {
    while (out.size() % alignment != 0) {
        out.push_back(0);
    }
}

// Checks the size_t before narrowing, so an oversized node throws instead of wrapping its length.
void SetWord(std::vector<uint8_t>& out, size_t at, size_t value) {
    if (value > 0xFFFF) {
        throw DescriptionError("the version block is larger than 64 KiB");
    }
    out[at] = static_cast<uint8_t>(value);
    out[at + 1] = static_cast<uint8_t>(value >> 8);
}

// One node of the version block: length, value length, type, key, value, children. The
// node's length covers its children but not the padding after its last byte; each child
// starts 4-byte aligned.
std::vector<uint8_t> VersionNode(const std::u16string& key, uint16_t type,
                                 const std::vector<uint8_t>& value, size_t valueLength,
                                 const std::vector<std::vector<uint8_t>>& children) {
    std::vector<uint8_t> node;
    // Both length words start as 0 and are patched by the SetWord calls at the end, once the
    // node's full size is known.
    PutWord(node, 0);
    PutWord(node, 0);
    PutWord(node, type);
    PutText(node, key);
    // The key's NUL comes before the padding. For VarFileInfo that is 6 header bytes + 22 key
    // bytes + 2 NUL bytes = 30, padded to 32.
    PutWord(node, 0);
    PadTo(node, 4);
    node.insert(node.end(), value.begin(), value.end());
    for (const std::vector<uint8_t>& child : children) {
        PadTo(node, 4);
        node.insert(node.end(), child.begin(), child.end());
    }
    // The length counts the node's own bytes including its children. The value length is in the
    // caller's unit: bytes for binary values, characters including the NUL for text.
    SetWord(node, 0, node.size());
    SetWord(node, 2, valueLength);
    return node;
}

uint32_t High(const uint16_t (&parts)[4]) {
    return (static_cast<uint32_t>(parts[0]) << 16) | parts[1];
}
uint32_t Low(const uint16_t (&parts)[4]) {
    return (static_cast<uint32_t>(parts[2]) << 16) | parts[3];
}

std::vector<uint8_t> FixedInfo(const VersionBlock& version) {
    std::vector<uint8_t> out;
    // Thirteen dwords, 52 bytes, in VS_FIXEDFILEINFO order: signature, structure version, file and
    // product versions, flags mask, flags 0, OS, the file type from isLibrary, then subtype and a
    // two-dword date, all zero.
    for (uint32_t value : {VS_FFI_SIGNATURE, VS_FFI_STRUCVERSION, High(version.fileVersion),
                           Low(version.fileVersion), High(version.productVersion),
                           Low(version.productVersion), VS_FFI_FILEFLAGSMASK, 0u, VOS_NT_WINDOWS32,
                           version.isLibrary ? VFT_DLL : VFT_APP, 0u, 0u, 0u}) {
        PutDword(out, value);
    }
    return out;
}

// Eight lowercase hex digits, language first: language 0x0409 with code page 1200 gives 040904b0.
// The ninth char holds snprintf's NUL and is left out of the result.
std::u16string TableKey(uint16_t language, uint16_t codePage) {
    char key[9];
    std::snprintf(key, sizeof key, "%04x%04x", static_cast<unsigned>(language),
                  static_cast<unsigned>(codePage));
    return std::u16string(key, key + 8);
}

// Nests three levels: StringFileInfo holds one table node per VersionTable, and each table node
// holds one text node per value, in the order the description gave them.
std::vector<uint8_t> StringFileInfo(const VersionBlock& version) {
    std::vector<std::vector<uint8_t>> tables;
    for (const VersionTable& table : version.tables) {
        std::vector<std::vector<uint8_t>> values;
        for (const VersionValue& value : table.values) {
            std::vector<uint8_t> text;
            PutText(text, value.text);
            // Text values carry their NUL, so the value length counts it: Hello gives 6.
            PutWord(text, 0);
            values.push_back(VersionNode(value.name, NodeText, text, value.text.size() + 1, {}));
        }
        tables.push_back(
            VersionNode(TableKey(table.language, table.codePage), NodeText, {}, 0, values));
    }
    return VersionNode(u"StringFileInfo", NodeText, {}, 0, tables);
}

// Each pair takes 4 bytes, in the order listed; with no pairs the Translation value is empty but
// both nodes are still written.
std::vector<uint8_t> VarFileInfo(const VersionBlock& version) {
    std::vector<uint8_t> pairs;
    for (const auto& [language, codePage] : version.translations) {
        PutWord(pairs, language);
        PutWord(pairs, codePage);
    }
    const std::vector<uint8_t> translation =
        VersionNode(u"Translation", NodeBinary, pairs, pairs.size(), {});
    return VersionNode(u"VarFileInfo", NodeText, {}, 0, {translation});
}

// The fixed info is the root's binary value and both info nodes are its children; any node past
// 0xFFFF bytes makes SetWord throw.
std::vector<uint8_t> VersionResource(const VersionBlock& version) {
    const std::vector<uint8_t> fixed = FixedInfo(version);
    return VersionNode(u"VS_VERSION_INFO", NodeBinary, fixed, fixed.size(),
                       {StringFileInfo(version), VarFileInfo(version)});
}

// A string table is stored in blocks of 16 strings: block id / 16 + 1 holds the strings
// whose ids share the upper 12 bits, each a WORD count and its characters, no NUL.
void AddStringBlocks(const StringTable& table, std::vector<Resource>& resources) {
    // Keyed by block id, so blocks come out in ascending order; each vector has 16 slots, null
    // where an id is absent.
    std::map<uint32_t, std::vector<const std::u16string*>> blocks;
    for (const auto& [id, text] : table.strings) {
        if (text.size() > 0xFFFF) {
            throw DescriptionError("string " + std::to_string(id) + " is longer than 65535");
        }
        // Id 35 lands in block 35 / 16 + 1 = 3, slot 35 % 16 = 3. The resize only fills a new
        // block; an existing one keeps its size and slots.
        std::vector<const std::u16string*>& block = blocks[id / 16u + 1u];
        block.resize(16, nullptr);
        block[id % 16u] = &text;
    }
    for (const auto& [blockId, texts] : blocks) {
        Resource resource{TypeString, blockId, table.language, {}};
        for (const std::u16string* text : texts) {
            // An absent id still takes a zero count word, so every block holds 16 entries and slot
            // n is found by skipping n strings.
            PutWord(resource.data, text == nullptr ? 0 : static_cast<uint16_t>(text->size()));
            if (text != nullptr) {
                PutText(resource.data, *text);
            }
        }
        resources.push_back(std::move(resource));
    }
}

// Reads size bytes, low byte first; callers make sure those bytes exist before each read.
uint32_t ReadLittleEndian(const std::vector<uint8_t>& bytes, size_t at, size_t size) {
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) {
        value |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
    }
    return value;
}

// An .ico file: a 6-byte header (0, type 1, image count), 16-byte directory entries
// (width, height, colours, reserved, planes, bits per pixel, image size, image offset),
// then the images. Each image becomes an icon resource; the group lists them as the
// entries' first 12 bytes followed by the image's resource id instead of its offset.
void AddIconGroup(const IconGroup& icon, uint32_t& nextImageId, std::vector<Resource>& resources) {
    const std::vector<uint8_t>& file = icon.bytes;
    const auto fail = [&icon](const std::string& what) {
        throw DescriptionError(icon.file + ": " + what);
    };
    constexpr size_t HeaderSize = 6;
    constexpr size_t EntrySize = 16;
    // A file shorter than 6 bytes, or without reserved 0 and type 1, is refused before any entry
    // is read.
    if (file.size() < HeaderSize || ReadLittleEndian(file, 0, 2) != 0 ||
        ReadLittleEndian(file, 2, 2) != 1) {
        fail("not an icon file");
    }
    const uint32_t count = ReadLittleEndian(file, 4, 2);
    // With 3 images the file must hold at least 6 + 3 * 16 = 54 bytes before the directory can be
    // read.
    if (count == 0 || file.size() < HeaderSize + count * EntrySize) {
        fail("the icon file's directory is incomplete");
    }
    Resource group{TypeGroupIcon, icon.id, icon.language, {}};
    // The group begins with a copy of the .ico header fields: 0, type 1 and the image count.
    PutWord(group.data, 0);
    PutWord(group.data, 1);
    PutWord(group.data, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = HeaderSize + i * EntrySize;
        const uint32_t size = ReadLittleEndian(file, entry + 8, 4);
        const uint32_t offset = ReadLittleEndian(file, entry + 12, 4);
        // Tests offset first and then size against what remains after it, so offset + size is
        // never computed in a form that could overflow.
        if (offset > file.size() || size > file.size() - offset) {
            fail("image " + std::to_string(i + 1) + " lies outside the file");
        }
        // The counter is shared by all groups, so this limit counts images across the whole
        // description, not this file alone.
        if (nextImageId > 0xFFFF) {
            fail("more than 65535 icon images");
        }
        // Each group entry takes 14 bytes: the directory entry up to and including the image size,
        // then the image's resource id as a word in place of the 4-byte offset.
        group.data.insert(group.data.end(), file.begin() + static_cast<std::ptrdiff_t>(entry),
                          file.begin() + static_cast<std::ptrdiff_t>(entry + 12));
        PutWord(group.data, static_cast<uint16_t>(nextImageId));
        resources.push_back(Resource{
            TypeIcon, nextImageId, icon.language,
            std::vector<uint8_t>(file.begin() + static_cast<std::ptrdiff_t>(offset),
                                 file.begin() + static_cast<std::ptrdiff_t>(offset + size))});
        ++nextImageId;
    }
    resources.push_back(std::move(group));
}

std::vector<Resource> CollectResources(const Description& description) {
    std::vector<Resource> resources;
    for (const StringTable& table : description.stringTables) {
        AddStringBlocks(table, resources);
    }
    for (const VersionBlock& version : description.versions) {
        resources.push_back(
            Resource{TypeVersion, VersionName, version.language, VersionResource(version)});
    }
    // Continues across groups: two icons of two images each get image ids 1, 2 and then 3, 4.
    uint32_t nextImageId = 1;
    for (const IconGroup& icon : description.icons) {
        AddIconGroup(icon, nextImageId, resources);
    }
    // Sorting on the full key puts any two records with equal keys side by side, so one pass over
    // neighbours finds every duplicate.
    std::sort(resources.begin(), resources.end(), [](const Resource& a, const Resource& b) {
        return std::tie(a.type, a.name, a.language) < std::tie(b.type, b.name, b.language);
    });
    for (size_t i = 1; i < resources.size(); ++i) {
        const Resource& a = resources[i - 1];
        const Resource& b = resources[i];
        // Icon groups get their own message. Any other duplicate can only be a string block, since
        // there is one version record at most and image ids are distinct.
        if (a.type == b.type && a.type == TypeGroupIcon && a.name == b.name &&
            a.language == b.language) {
            throw DescriptionError("icon " + std::to_string(a.name) + " of language " +
                                   std::to_string(a.language) + " appears twice");
        }
        if (a.type == b.type && a.name == b.name && a.language == b.language) {
            throw DescriptionError("two string tables of language " + std::to_string(a.language) +
                                   " fill block " + std::to_string(a.name));
        }
    }
    return resources;
}

} // namespace

std::vector<uint8_t> BuildBlob(const Description& description) {
    using namespace resource_blob;
    const std::vector<Resource> resources = CollectResources(description);

    std::vector<uint8_t> data;
    std::vector<uint8_t> directory;
    // The data area would begin right after the header and one fixed-size entry per record.
    const size_t dataStart = sizeof(BlobHeader) + resources.size() * sizeof(BlobEntry);
    for (const Resource& resource : resources) {
        // Each record's data starts aligned to kDataAlignment within the data area.
        PadTo(data, kDataAlignment);
        const size_t entryStart = sizeof(BlobHeader) + directory.size();
        PutDword(directory, resource.type);
        PutDword(directory, resource.name);
        PutDword(directory, resource.language);
        // The data's place in the blob minus this entry's own start, so the offset is relative to
        // the entry.
        PutDword(directory, static_cast<uint32_t>(dataStart + data.size() - entryStart));
        PutDword(directory, static_cast<uint32_t>(resource.data.size()));
        data.insert(data.end(), resource.data.begin(), resource.data.end());
    }

    std::vector<uint8_t> blob;
    PutDword(blob, kMagic);
    PutDword(blob, kFormatVersion);
    // Placeholder for the total size, patched below once the final padding is known.
    PutDword(blob, 0);
    PutDword(blob, static_cast<uint32_t>(resources.size()));
    blob.insert(blob.end(), directory.begin(), directory.end());
    PadTo(blob, kDataAlignment);
    blob.insert(blob.end(), data.begin(), data.end());
    // The padded size is the one the header records.
    PadTo(blob, kBlobAlignment);
    const auto total = static_cast<uint32_t>(blob.size());
    // Writes the total little-endian into the third dword, over the placeholder.
    for (size_t i = 0; i < 4; ++i) {
        blob[8 + i] = static_cast<uint8_t>(total >> (8 * i));
    }
    return blob;
}

} // namespace rc
