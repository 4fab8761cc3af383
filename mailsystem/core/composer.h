// MIME composition of the messages the mail system stores and sends, done with GMime.
//
// Every header value, parameter and transfer encoding is GMime's work (encoded words,
// RFC 2231 parameters, folding, base64 and quoted-printable); this facility decides only
// what goes into the message. The one exception: a subject or display name holding text
// shaped like an encoded word, which GMime would leave for readers to decode, is handed to
// GMime as encoded words already. Strings are UTF-8; invalid sequences become U+FFFD, and
// in headers every control character becomes a blank (blanks at either end are dropped),
// so that no value can end a header line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/mailbox.h"

namespace mailsystem {

// An attachment ready to be composed: its content already base64-encoded in a file, so
// that composing streams the file as it stands instead of holding or encoding it again.
struct AttachmentPart {
    std::string fileName;              // as the recipient sees it
    std::string contentType;           // type/subtype
    std::filesystem::path encodedFile; // base64 with CRLF line ends
    std::uint64_t size;                // bytes before encoding
};

// Writes `data` base64-encoded (CRLF line ends) into the file `encodedFile`, created or
// replaced, and answers the part's description, its content type as libmagic judges it.
// `data` is encoded in pieces and never copied whole, since an attachment may be most of
// the memory the program holds. Throws MailError(Storage) naming the file when it cannot
// be created or written; the file is then removed.
AttachmentPart EncodeAttachment(const std::filesystem::path& encodedFile, std::string fileName,
                                std::span<const std::byte> data);

struct MessageContent {
    Mailbox from;
    std::vector<Mailbox> to;
    std::string subject;
    std::string body;
    std::vector<AttachmentPart> attachments;
};

// Writes the whole RFC 5322 message, CRLF line ends throughout, at the position of `fd`
// (which stays open). Headers: Date (now), From, To (omitted without recipients),
// Subject, Message-ID, MIME-Version and the MIME headers of the content, nothing else.
// The body is text/plain in UTF-8, its line ends made CRLF (and its last line ended), in
// the transfer encoding that keeps every line within 998 octets of 7-bit text and every
// byte it holds (a NUL, a lone CR). Without attachments the body is the only part; with
// them the message is multipart/mixed: the body, then each attachment in order with its
// file name as an RFC 2231 parameter. Throws MailError(Storage) when the message cannot be
// written or an encoded attachment file cannot be read; what was written by then is left
// to the caller.
void ComposeMessage(const MessageContent& content, int fd);

} // namespace mailsystem
