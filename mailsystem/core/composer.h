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

#include <string>
#include <vector>

#include "core/attachment_encoding.h"
#include "core/mailbox.h"

namespace mailsystem {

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
