/*
 * Gets a profile's password from the source the profile names, wrapping every secret byte in
 * memory that is cleared before it is freed. A password command runs as a child process; its first
 * output line is read through a pipe and the rest is drained. A keyring lookup goes through
 * libsecret, keyed by profile name and user. A netrc file is only checked for type and permissions
 * and then handed on by path. Each failure becomes a MailError whose text names what to change and
 * never holds the password.
 */
#include "delivery/credentials.h"

#include <libsecret/secret.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "core/address.h"
#include "core/child_process.h"
#include "core/error_text.h"
#include "core/mail_error.h"
#include "core/value_text.h"

namespace mailsystem {
namespace {

namespace fs = std::filesystem;

// Access tokens run to a few kilobytes; a first line longer than this is no password.
constexpr std::size_t longestPassword = 64 * 1024;

std::string OfProfile(const Profile& profile) {
    return "of the mail profile " + Quoted(profile.name);
}

// Every refusal is a MailError of kind Invalid, and because it never returns, callers can go on
// past it without a fallback value.
[[noreturn]] void Refuse(const std::string& text) {
    throw MailError(ErrorKind::Invalid, text);
}

// Memory that held secret bytes is cleared before it goes, whichever way the code leaves.
class ClearedBuffer {
public:
    explicit ClearedBuffer(std::size_t size) : bytes_(size) {}
    ~ClearedBuffer() { ::explicit_bzero(bytes_.data(), bytes_.size()); }
    // Copies are deleted so that each buffer's bytes belong to a single owner.
    ClearedBuffer(const ClearedBuffer&) = delete;
    ClearedBuffer& operator=(const ClearedBuffer&) = delete;

    char* Data() noexcept { return bytes_.data(); }
    std::size_t Size() const noexcept { return bytes_.size(); }

private:
    std::vector<char> bytes_;
};

ssize_t ReadSome(int fd, char* into, std::size_t size) {
    ssize_t got = 0;
    do {
        // Retries only calls interrupted by a signal. A return of 0 means end of input, and a
        // negative return is another read error.
        got = ::read(fd, into, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// The first line of what `fd` gives until its end, without its line end; the rest is read
// and dropped, so that the writer never sees a broken pipe. Empty when the first line is
// longer than longestPassword.
Secret FirstLine(int fd) {
    ClearedBuffer line(longestPassword);
    std::size_t length = 0;
    bool complete = false;
    bool tooLong = false;
    ClearedBuffer rest(4096);
    for (;;) {
        // The first line goes into line. Once it is complete or too long, further reads go into
        // rest and are discarded.
        const bool reading = !complete && !tooLong;
        char* const into = reading ? line.Data() + length : rest.Data();
        const std::size_t room = reading ? line.Size() - length : rest.Size();
        const ssize_t got = ReadSome(fd, into, room);
        // End of input and a read error both end the loop; whatever line was gathered so far is
        // used.
        if (got <= 0) {
            break;
        }
        if (!reading) {
            continue;
        }
        // Bytes after the '\n' in the same read stay in the buffer beyond length; they are never
        // returned and are cleared with it.
        const auto* const end = static_cast<const char*>(std::memchr(into, '\n', size_t(got)));
        length += end == nullptr ? std::size_t(got) : std::size_t(end - into);
        complete = end != nullptr;
        // length reaches the buffer's size only when no newline was seen, so room is never zero
        // while reading.
        tooLong = !complete && length == line.Size();
    }
    if (tooLong) {
        return Secret();
    }
    // Drops a CR before the LF. For example, "abc\r\nrest" finds '\n' at 4, so length is 4 and
    // becomes 3.
    if (length > 0 && line.Data()[length - 1] == '\r') {
        --length;
    }
    return Secret(std::string_view(line.Data(), length));
}

std::string CommandSetting(const Profile& profile) {
    return "Change it with `postlane-mail profile set " + profile.name +
           " --password-command COMMAND`.";
}

// The password never enters an error text: each message names only the program, its exit status or
// the limit.
Secret CommandPassword(const Profile& profile) {
    std::vector<std::string> arguments;
    try {
        arguments = PasswordCommandArguments(profile);
    } catch (const InvalidValue& problem) {
        Refuse("The password command " + OfProfile(profile) + " is not valid: " + problem.what() +
               ". " + CommandSetting(profile));
    }
    const std::string program = Quoted(arguments.front());
    const std::string command = "The password command " + program + " " + OfProfile(profile);
    Pipe output = MakePipe();
    std::unique_ptr<ChildProcess> child;
    try {
        // The command may ask on the terminal (a passphrase), so it shares standard input;
        // what it says on standard error is not ours to show.
        child = std::make_unique<ChildProcess>(arguments,
                                               ChildStreams{STDIN_FILENO, output.write.Get(), -1});
    } catch (const std::system_error& problem) {
        Refuse(command + " cannot be started: " + problem.code().message() + ". " +
               CommandSetting(profile));
    }
    // The parent's write end must close, or the pipe never reaches end of input and FirstLine
    // would wait forever.
    output.write.Close();
    // The output is read to its end before Wait, so the child cannot block on a full pipe while
    // this process waits for it to exit.
    Secret password = FirstLine(output.read.Get());
    const ChildExit exit = child->Wait();
    if (!exit.Succeeded()) {
        Refuse(command + " failed with " + exit.Text() + ". " + CommandSetting(profile));
    }
    // Covers empty output, an empty first line and a first line that was too long, since FirstLine
    // returns empty for each.
    if (password.Empty()) {
        Refuse(command + " printed no password: its first line is empty or longer than " +
               std::to_string(longestPassword) + " bytes. " + CommandSetting(profile));
    }
    return password;
}

const SecretSchema* KeyringSchema() {
    // Built once on first use. The attribute entries left zeroed by made{} end libsecret's
    // attribute list.
    static const SecretSchema schema = [] {
        SecretSchema made{};
        made.name = "org.postlane.Mail";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &schema;
}

// Quotes the word for a POSIX shell with glib, so the printed command can be pasted as it stands.
std::string ShellWord(const std::string& word) {
    const std::unique_ptr<gchar, decltype(&g_free)> quoted(g_shell_quote(word.c_str()), g_free);
    return quoted.get();
}

// Uses the same profile and user attributes as the lookup, so the item this command stores is the
// one KeyringPassword finds.
std::string KeyringStoreCommand(const Profile& profile) {
    return "secret-tool store --label=" + ShellWord("Postlane Mail: " + profile.name) +
           " profile " + ShellWord(profile.name) + " user " + ShellWord(profile.user);
}

Secret KeyringPassword(const Profile& profile) {
    GError* error = nullptr;
    gchar* const found = secret_password_lookup_sync(
        KeyringSchema(), nullptr, &error, "profile", profile.name.c_str(), "user",
        profile.user.c_str(), static_cast<const char*>(nullptr));
    // The error is checked first. A null result without an error means the keyring holds no
    // matching item.
    if (error != nullptr) {
        const std::string reason = error->message;
        g_error_free(error);
        Refuse("The password " + OfProfile(profile) + " cannot be read from the desktop keyring: " +
               reason + ". Is a keyring service running in this session?");
    }
    if (found == nullptr) {
        Refuse("The desktop keyring holds no password for the mail profile " +
               Quoted(profile.name) + " and the user " + Quoted(profile.user) +
               ". Store one with: " + KeyringStoreCommand(profile));
    }
    // Copied into a Secret before libsecret's own buffer is released with secret_password_free.
    Secret password{std::string_view(found)};
    secret_password_free(found);
    return password;
}

fs::path CheckedNetrcFile(const Profile& profile) {
    const fs::path& file = profile.netrcFile;
    const std::string named = "The netrc file " + Quoted(file.string()) + " " + OfProfile(profile);
    struct stat status {};
    // stat follows symbolic links, so the checks apply to the file that would be read.
    if (::stat(file.c_str(), &status) != 0) {
        Refuse(named + " cannot be read: " + std::strerror(errno) + ".");
    }
    if (!S_ISREG(status.st_mode)) {
        Refuse(named + " is not a file.");
    }
    // Any group or other permission bit is refused. For example, mode 0644 is printed as "0644"
    // and refused, while 0600 passes.
    if ((status.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", unsigned(status.st_mode & 07777));
        Refuse(named + " may be read or written by others (mode " + mode +
               "): make it private with `chmod 600 " + ShellWord(file.string()) + "`.");
    }
    return file;
}

} // namespace

// One byte more than the text holds the NUL that CString relies on.
Secret::Secret(std::string_view text) : bytes_(new char[text.size() + 1]), size_(text.size()) {
    std::memcpy(bytes_, text.data(), text.size());
    bytes_[size_] = '\0';
}

// The source is left empty, so its destructor has nothing to clear.
Secret::Secret(Secret&& other) noexcept
    : bytes_(std::exchange(other.bytes_, nullptr)), size_(std::exchange(other.size_, 0)) {}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        // The bytes held before are cleared and freed before the other's are taken; the self-check
        // keeps a self-move from destroying its own bytes.
        Clear();
        bytes_ = std::exchange(other.bytes_, nullptr);
        size_ = std::exchange(other.size_, 0);
    }
    return *this;
}

void Secret::Clear() noexcept {
    if (bytes_ != nullptr) {
        ::explicit_bzero(bytes_, size_ + 1);
        delete[] bytes_;
        bytes_ = nullptr;
        size_ = 0;
    }
}

// None leaves both fields empty. Any MailError from a source passes to the caller unchanged.
Credentials LoadCredentials(const Profile& profile) {
    Credentials credentials;
    switch (profile.credentials) {
    case CredentialSource::None:
        break;
    case CredentialSource::Command:
        credentials.password = CommandPassword(profile);
        break;
    case CredentialSource::Keyring:
        credentials.password = KeyringPassword(profile);
        break;
    case CredentialSource::Netrc:
        credentials.netrcFile = CheckedNetrcFile(profile);
        break;
    }
    return credentials;
}

} // namespace mailsystem
