// The password a profile authenticates with, from the source the profile names: the first
// line a password command prints, the desktop keyring, or a netrc file that libcurl reads
// itself. No password is ever stored in a profile.
//
// A password lives in a Secret, whose bytes are cleared before its memory is freed; it
// never appears in an error text, a log, a trace or an argument list.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/profile.h"

namespace mailsystem {

// Bytes held in memory that is cleared before it is freed. Moves hand the memory over;
// there are no copies.
class Secret {
public:
    Secret() = default;
    explicit Secret(std::string_view text);
    Secret(Secret&& other) noexcept;
    Secret& operator=(Secret&& other) noexcept;
    ~Secret() { Clear(); }
    Secret(const Secret&) = delete;
    Secret& operator=(const Secret&) = delete;

    bool Empty() const noexcept { return size_ == 0; }
    std::string_view View() const noexcept { return {bytes_ == nullptr ? "" : bytes_, size_}; }
    // Terminated by a NUL, for C interfaces.
    const char* CString() const noexcept { return bytes_ == nullptr ? "" : bytes_; }

private:
    void Clear() noexcept;

    char* bytes_ = nullptr;
    std::size_t size_ = 0;
};

struct Credentials {
    // From a password command or the keyring (for xoauth2: the access token); empty for
    // the other sources.
    Secret password;
    // The netrc source: the file libcurl looks the password up in, checked to be private.
    std::filesystem::path netrcFile;
};

// The credentials of the profile, by its source (none gives empty credentials). Throws
// MailError(Invalid) saying what to change when the source gives no password:
//  - command: it cannot be started, ends with a failure (the text names the program and
//    its exit status, never its output), or prints an empty first line;
//  - keyring: the keyring cannot be reached, or holds no password for the profile and
//    user (the text gives the command that stores one);
//  - netrc: the file is missing, not a file, or group or others may read or write it.
Credentials LoadCredentials(const Profile& profile);

} // namespace mailsystem
