/*
 * Maps an attachment file read-only and private for the object's lifetime, so encoders read its
 * bytes through Bytes() without a copy, and unmaps it in the destructor.
 */
#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/address.h"
#include "core/mail_error.h"

namespace mailsystem {
namespace {

[[noreturn]] void Refuse(const std::filesystem::path& path, int error) {
    // Only ENOENT and ENOTDIR, where the path names nothing, give NotFound; every other errno,
    // including EISDIR and EINVAL set below, gives Storage.
    throw MailError(error == ENOENT || error == ENOTDIR ? ErrorKind::NotFound : ErrorKind::Storage,
                    "The attachment \"" + EscapeControlCharacters(path.string()) +
                        "\" cannot be read: " + std::strerror(error) + ".");
}

} // namespace

MappedFile::MappedFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        Refuse(path, errno);
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        // A folder is refused with EISDIR and any other non-regular file with EINVAL.
        const int error = S_ISDIR(status.st_mode)   ? EISDIR
                          : S_ISREG(status.st_mode) ? errno
                                                    : EINVAL;
        ::close(fd);
        Refuse(path, error);
    }
    size_ = static_cast<std::size_t>(status.st_size);
    // An empty file is not mapped, so data_ stays null and Bytes() yields an empty span.
    data_ = size_ == 0 ? nullptr : ::mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd, 0);
    // Saved before close, which may overwrite errno.
    const int error = errno;
    ::close(fd);
    if (data_ == MAP_FAILED) {
        data_ = nullptr;
        Refuse(path, error);
    }
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) {
        ::munmap(data_, size_);
    }
}

} // namespace mailsystem
