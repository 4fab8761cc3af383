#include "share_modes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>

#include "platform/errors.h"
#include "platform/files.h"

namespace {

// The marks are one-byte locks just below the largest file offset, where no data lives.
enum Mark : int64_t { Reads, Writes, DeniesRead, DeniesWrite, DeniesDelete, MarkCount };
constexpr int64_t MarkBase = INT64_MAX - MarkCount;

bool SetLock(int fd, Mark mark, short type) {
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = MarkBase + mark;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Whether another open file description holds `mark`.
bool HeldByOther(int fd, Mark mark) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = MarkBase + mark;
    lock.l_len = 1;
    return fcntl(fd, F_OFD_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
}

struct Conflict {
    Mark mine;
    Mark theirs;
};

// A mark of mine conflicts with the opposite mark of any other opener.
constexpr Conflict Conflicts[] = {
    {Reads, DeniesRead},
    {Writes, DeniesWrite},
    {DeniesRead, Reads},
    {DeniesWrite, Writes},
};

} // namespace

DWORD TakeShareMarks(int fd, bool reads, bool writes, DWORD share) {
    bool has[MarkCount] = {};
    has[Reads] = reads;
    has[Writes] = writes;
    has[DeniesRead] = (share & FILE_SHARE_READ) == 0;
    has[DeniesWrite] = (share & FILE_SHARE_WRITE) == 0;
    has[DeniesDelete] = (share & FILE_SHARE_DELETE) == 0;
    for (int mark = 0; mark < MarkCount; ++mark) {
        // A file system without these locks cannot take part; the open goes ahead.
        if (has[mark] && !SetLock(fd, static_cast<Mark>(mark), F_RDLCK)) {
            return ERROR_SUCCESS;
        }
    }
    // Marks first, checks second: of two conflicting openers the later check always sees
    // the other's mark, so they never both succeed.
    for (const Conflict& conflict : Conflicts) {
        if (has[conflict.mine] && HeldByOther(fd, conflict.theirs)) {
            struct flock all {};
            all.l_type = F_UNLCK;
            all.l_whence = SEEK_SET;
            all.l_start = MarkBase;
            all.l_len = MarkCount;
            fcntl(fd, F_OFD_SETLK, &all);
            return ERROR_SHARING_VIOLATION;
        }
    }
    return ERROR_SUCCESS;
}

bool DeletionDenied(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    const bool denied = HeldByOther(fd, DeniesDelete);
    close(fd);
    return denied;
}
