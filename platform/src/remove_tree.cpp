// RemoveDirectoryTreeW: a folder and everything in it, removed without ever following a
// symbolic link.
//
// Every step names its entry relative to an open descriptor of the folder that holds it,
// and folders are opened with O_NOFOLLOW | O_DIRECTORY: a folder that is swapped for a link
// between listing and descending makes the open fail, and the link is then removed as a
// link. A path-based walk would instead descend into the link's target and empty it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "path_text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

constexpr int FolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The errno of the first failure of a removal; the removal goes on with the other entries
// so that as much as possible is gone.
struct Removal {
    int firstError = 0;
    void Note(int error) {
        if (firstError == 0) {
            firstError = error;
        }
    }
};

void RemoveEntry(int parent, const char* name, Removal& removal);

// Removes what the open folder `folder` holds; takes ownership of the descriptor.
void EmptyFolder(int folder, Removal& removal) {
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        removal.Note(errno);
        close(folder);
        return;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = readdir(listing);
        if (entry == nullptr) {
            if (errno != 0) {
                removal.Note(errno);
            }
            break;
        }
        const std::string name = entry->d_name;
        if (name != "." && name != "..") {
            RemoveEntry(dirfd(listing), name.c_str(), removal);
        }
    }
    closedir(listing);
}

// Removes one entry of `parent`: a folder with its content, anything else (a link above
// all) as it is.
void RemoveEntry(int parent, const char* name, Removal& removal) {
    const int folder = openat(parent, name, FolderFlags);
    if (folder < 0) {
        // Not a folder, or a link (to a folder or not): the name itself goes.
        if (errno != ENOTDIR && errno != ELOOP) {
            removal.Note(errno);
            return;
        }
        if (unlinkat(parent, name, 0) != 0) {
            removal.Note(errno);
        }
        return;
    }
    EmptyFolder(folder, removal);
    if (unlinkat(parent, name, AT_REMOVEDIR) != 0) {
        removal.Note(errno);
    }
}

} // namespace

extern "C" {

BOOL RemoveDirectoryTreeW(LPCWSTR path) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native = NativePath(path);
    while (native.size() > 1 && native.back() == '/') {
        native.pop_back();
    }
    struct stat status {};
    if (lstat(native.c_str(), &status) != 0) {
        return FailForPath(errno, native);
    }
    if (!S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode)) {
        SetLastError(ERROR_DIRECTORY);
        return FALSE;
    }
    const size_t slash = native.rfind('/');
    const std::string parentPath = slash == std::string::npos ? "."
                                   : slash == 0               ? "/"
                                                              : native.substr(0, slash);
    const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
    const int parent = open(parentPath.c_str(), FolderFlags & ~O_NOFOLLOW);
    if (parent < 0) {
        return FailForPath(errno, parentPath);
    }
    Removal removal;
    RemoveEntry(parent, name.c_str(), removal);
    close(parent);
    if (removal.firstError != 0) {
        SetLastError(Win32ErrorFromErrno(removal.firstError));
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
