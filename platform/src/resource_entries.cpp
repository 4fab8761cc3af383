/*
 * Finds a resource in a module's resource section by walking each blob in turn. Each blob's header
 * is checked, and its directory is searched for entries of the wanted type and name whose data
 * fits inside the blob. A language is then chosen from the entries collected. The entry pointer it
 * returns is what ResourceEntryData and ResourceEntrySize read. No state is kept between calls.
 */
#include "resource_entries.h"

#include <cstring>
#include <vector>

#include "platform/errors.h"
#include "platform/locale.h"
#include "resource_blob.h"

using resource_blob::BlobEntry;
using resource_blob::BlobHeader;

namespace {

// memcpy reads a record at any address, since the section's bytes need not be aligned for the
// struct.
template <class Record>
Record ReadRecord(const uint8_t* at) {
    Record record;
    std::memcpy(&record, at, sizeof record);
    return record;
}

// Reads and checks the header of the blob at `at`; false at the end or at damage.
bool NextBlob(const uint8_t*& at, const uint8_t* end, BlobHeader& header) {
    // The walk stops at the first damaged blob, and later blobs are never seen.
    if (static_cast<size_t>(end - at) < sizeof(BlobHeader)) {
        return false;
    }
    header = ReadRecord<BlobHeader>(at);
    // Computed in 64 bits, so a huge entryCount cannot wrap around and pass the check.
    const uint64_t directoryEnd =
        sizeof(BlobHeader) + static_cast<uint64_t>(header.entryCount) * sizeof(BlobEntry);
    // totalSize is at least the 16-byte header here, so the caller's `at = blobEnd` always moves
    // forward.
    return header.magic == resource_blob::kMagic &&
           header.formatVersion == resource_blob::kFormatVersion &&
           header.totalSize <= static_cast<size_t>(end - at) && directoryEnd <= header.totalSize;
}

// The offset counts from the entry itself. An entry 36 bytes into a 100-byte blob has 64 bytes of
// room, so offset 44 with size 20 fits and size 21 does not.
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
    // Tried in this order; the first language present among the candidates wins.
    const LANGID preferred[] = {LANG_NEUTRAL, GetSystemDefaultLangID(), LANGID_ENGLISH_US};
    for (LANGID language : preferred) {
        for (const Candidate& candidate : candidates) {
            if (candidate.language == language) {
                return candidate.entry;
            }
        }
    }
    // The caller never passes an empty list; on a tie the earliest candidate is kept.
    const Candidate* lowest = &candidates.front();
    for (const Candidate& candidate : candidates) {
        lowest = candidate.language < lowest->language ? &candidate : lowest;
    }
    return lowest->entry;
}

} // namespace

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
            // Entries whose data overruns their blob are skipped, and they do not count as the
            // type being seen.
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
        // Type not found when no fitting entry had the type, and name not found when the type
        // exists but not the name.
        error = typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND;
        return nullptr;
    }
    if (language == LANG_NEUTRAL) {
        return ChooseNeutral(candidates);
    }
    // A specific language must match exactly; among duplicates the first in section order wins.
    for (const Candidate& candidate : candidates) {
        if (candidate.language == language) {
            return candidate.entry;
        }
    }
    error = ERROR_RESOURCE_LANG_NOT_FOUND;
    return nullptr;
}

// Expects an entry returned by FindResourceEntry, whose data was checked to lie inside its blob;
// nothing is checked here.
const uint8_t* ResourceEntryData(const uint8_t* entry) {
    return entry + ReadRecord<BlobEntry>(entry).dataOffset;
}

uint32_t ResourceEntrySize(const uint8_t* entry) {
    return ReadRecord<BlobEntry>(entry).dataSize;
}
