/*
 * Lists the visible regular files directly in a folder and flushes a folder's entries to disk.
 * Both report failure through an error code or an errno value instead of throwing.
 */
#include "core/store_folder.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

namespace mailsystem {

namespace fs = std::filesystem;

std::vector<fs::path> MessageFilesIn(const fs::path& folder, std::error_code& error) {
    std::vector<fs::path> files;
    error.clear();
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // An entry whose type cannot be read counts as not regular and is skipped, without ending
        // the listing.
        std::error_code ignored;
        if (!entry->path().filename().string().starts_with('.') &&
            entry->is_regular_file(ignored)) {
            files.push_back(entry->path());
        }
    }
    return files;
}

int SyncFolder(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    const int error = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return error;
}

} // namespace mailsystem
