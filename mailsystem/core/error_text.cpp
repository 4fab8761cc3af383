/*
 * Quotes names with controls escaped and gives the system's text for an errno, treating zero as
 * EIO.
 */
#include "core/error_text.h"

#include <cerrno>
#include <system_error>

#include "core/address.h"

namespace mailsystem {

std::string Quoted(std::string_view text) {
    return "\"" + EscapeControlCharacters(text) + "\"";
}

std::string Reason(int error) {
    return std::system_category().message(error != 0 ? error : EIO);
}

} // namespace mailsystem
