// Pieces of the texts that MailError carries: a name the user should recognise, quoted,
// and what the system said about a failed call.
#pragma once

#include <string>
#include <string_view>

namespace mailsystem {

// `text` in double quotes, its control characters escaped (see EscapeControlCharacters),
// so that a name read from outside cannot break the line it is shown on.
std::string Quoted(std::string_view text);

// The system's text for `error`; a failure that left no error number reads as EIO.
std::string Reason(int error);

} // namespace mailsystem
