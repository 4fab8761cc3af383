#include "core/file_output.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace mailsystem {
namespace {

// Stretches copied between two writeback requests: large enough to keep the calls few,
// small enough that the disk starts on the message well before its last byte is copied.
constexpr std::size_t Stretch = 32 * 1024 * 1024;

// Pieces of the copy through the process, where the kernel cannot copy.
constexpr std::size_t BufferSize = 1024 * 1024;

[[noreturn]] void ThrowErrno() {
    throw std::system_error(errno, std::system_category());
}

// Starts writing back the stretch of `target` that ends at its position. Only a request:
// a failure to write shows in the fsync that commits the file.
void StartWriteback(int target, off_t length) {
    const off_t end = ::lseek(target, 0, SEEK_CUR);
    if (end >= length) {
        ::sync_file_range(target, end - length, length, SYNC_FILE_RANGE_WRITE);
    }
}

// Whether copy_file_range failed because these two files cannot be copied in the kernel
// (other file systems on older kernels, file systems without support), not because a read
// or write failed.
bool KernelCannotCopy(int error) {
    return error == EXDEV || error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

// The rest of `source` from `offset`, through a buffer of the process.
void CopyThroughBuffer(int source, off_t offset, int target) {
    std::vector<char> buffer(BufferSize);
    for (;;) {
        const ssize_t got = ::pread(source, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno();
        }
        if (got == 0) {
            return;
        }
        WriteAll(target, std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
    }
}

} // namespace

void WriteAll(int target, std::string_view data) {
    while (!data.empty()) {
        const ssize_t written = ::write(target, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            ThrowErrno();
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
}

void AppendFileContent(int source, int target) {
    off_t offset = 0;
    for (;;) {
        const ssize_t copied = ::copy_file_range(source, &offset, target, nullptr, Stretch, 0);
        if (copied < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (KernelCannotCopy(errno)) {
                CopyThroughBuffer(source, offset, target);
                return;
            }
            ThrowErrno();
        }
        if (copied == 0) {
            return;
        }
        StartWriteback(target, copied);
    }
}

} // namespace mailsystem
