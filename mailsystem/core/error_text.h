// Pieces of the texts that MailError carries: a name the user should recognise, quoted,
// and what the system said about a failed call.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

namespace mailsystem {

inline std::string Quoted(std::string_view text) {
    return "\"" + std::string(text) + "\"";
}

// The system's text for `error`; a failure that left no error number reads as EIO.
inline std::string Reason(int error) {
    return std::system_category().message(error != 0 ? error : EIO);
}

} // namespace mailsystem
