/*
 * An entry identifier is four zero bytes, a fixed mark, one letter for the kind, then the raw
 * payload. EncodeEntryId builds that layout, DecodeEntryId checks it, and EntryIdValue copies an
 * encoded identifier into memory linked to a MAPI root.
 */
#include "mapi/entry_id.h"

#include <array>
#include <cstring>

namespace mailsystem::mapi {
namespace {

constexpr std::string_view kMark = "PLMS";

struct KindName {
    EntryKind kind;
    char letter;
};
constexpr std::array kKinds{KindName{EntryKind::Store, 'S'}, KindName{EntryKind::Folder, 'F'},
                            KindName{EntryKind::Status, 'T'}, KindName{EntryKind::Message, 'M'},
                            KindName{EntryKind::OneOff, 'O'}};

} // namespace

std::vector<BYTE> EncodeEntryId(const EntryId& id) {
    std::string raw(4, '\0');
    raw += kMark;
    // A kind missing from kKinds adds no letter, and the payload then sits where the letter is
    // expected.
    for (const KindName& kind : kKinds) {
        if (kind.kind == id.kind) {
            raw += kind.letter;
        }
    }
    raw += id.payload;
    return {raw.begin(), raw.end()};
}

std::optional<EntryId> DecodeEntryId(ULONG size, const ENTRYID* bytes) {
    // 4 zero bytes, 4 mark bytes and 1 letter make 9, and anything shorter cannot hold the layout.
    const size_t header = 4 + kMark.size() + 1;
    if (bytes == nullptr || size < header) {
        return std::nullopt;
    }
    const auto* raw = reinterpret_cast<const char*>(bytes);
    if (std::memcmp(raw, "\0\0\0\0", 4) != 0 || std::string_view(raw + 4, kMark.size()) != kMark) {
        return std::nullopt;
    }
    for (const KindName& kind : kKinds) {
        if (kind.letter == raw[header - 1]) {
            // The payload is every byte after the letter; it may be empty and may contain NULs.
            return EntryId{kind.kind, std::string(raw + header, size - header)};
        }
    }
    return std::nullopt;
}

HRESULT EntryIdValue(ULONG tag, const EntryId& id, LPVOID root, SPropValue& value) {
    const std::vector<BYTE> bytes = EncodeEntryId(id);
    LPVOID copy = nullptr;
    // The copy is linked to `root`, so freeing the root also frees these bytes; `root` must be a
    // live root, or the call fails with nothing written.
    const HRESULT result = MAPIAllocateMore(static_cast<ULONG>(bytes.size()), root, &copy);
    if (FAILED(result)) {
        return result;
    }
    std::memcpy(copy, bytes.data(), bytes.size());
    value.ulPropTag = tag;
    value.dwAlignPad = 0;
    value.Value.bin.cb = static_cast<ULONG>(bytes.size());
    value.Value.bin.lpb = static_cast<LPBYTE>(copy);
    return S_OK;
}

} // namespace mailsystem::mapi
