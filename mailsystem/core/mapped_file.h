// A file the user names as an attachment, mapped for reading while it is encoded: an
// attachment may be most of the memory the program holds, so it is never copied whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>

namespace mailsystem {

class MappedFile {
public:
    // Maps the regular file at `path`. Throws MailError naming the file with the system's
    // reason, e.g. `The attachment "/x/y" cannot be read: No such file or directory.`:
    // NotFound when there is no such file, Storage when it cannot be opened or mapped or is
    // not a regular file (a folder, a device).
    explicit MappedFile(const std::filesystem::path& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::byte> Bytes() const noexcept {
        return {static_cast<const std::byte*>(data_), size_};
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace mailsystem
