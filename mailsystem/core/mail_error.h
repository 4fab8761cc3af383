// The one exception type of the mail system's back end. Its text is complete and meant
// for the user (it names the profile, value, folder or file concerned); its kind lets the
// MAPI layer choose the result code.
#pragma once

#include <stdexcept>
#include <string>

namespace mailsystem {

enum class ErrorKind {
    NotFound,  // no profile, contact or file of that name
    Ambiguous, // a name that matches several contacts
    Invalid,   // a value that is not allowed (address, profile field, option)
    Storage,   // a folder or file of the store that cannot be created, written or read
};

class MailError : public std::runtime_error {
public:
    MailError(ErrorKind kind, const std::string& text) : std::runtime_error(text), kind_(kind) {}

    ErrorKind Kind() const noexcept { return kind_; }

private:
    ErrorKind kind_;
};

} // namespace mailsystem
