// The SHA-256 of an attachment as the recipient will receive it, for the send form to
// show beside its name and size: the user can check it against the file meant to go.
#pragma once

#include <string>

#include "core/composer.h"

namespace mailsystem {

// The SHA-256 of the bytes the part's encoded file holds (decoded from its base64 as it is
// read, a piece at a time), in lower-case hexadecimal. Throws MailError(Storage) naming
// the file when it cannot be read.
std::string AttachmentDigest(const AttachmentPart& part);

} // namespace mailsystem
