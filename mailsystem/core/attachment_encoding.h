// The base64 form of an attachment, written into a file of the draft when the attachment
// is set, so that a message is later composed from files that are encoded already.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace mailsystem {

// An attachment ready to be composed: its content already base64-encoded in a file, so
// that composing copies the file as it stands instead of holding or encoding it again.
struct AttachmentPart {
    std::string fileName;              // as the recipient sees it
    std::string contentType;           // type/subtype
    std::filesystem::path encodedFile; // base64 with CRLF line ends, the last line ended
    std::uint64_t size;                // bytes before encoding
};

// Writes `data` base64-encoded (CRLF line ends) into the file `encodedFile`, created or
// replaced, and answers the part's description, its content type as libmagic judges it.
// `data` is encoded in pieces and never copied whole, since an attachment may be most of
// the memory the program holds. Throws MailError(Storage) naming the file when it cannot
// be created or written; the file is then removed.
AttachmentPart EncodeAttachment(const std::filesystem::path& encodedFile, std::string fileName,
                                std::span<const std::byte> data);

} // namespace mailsystem
