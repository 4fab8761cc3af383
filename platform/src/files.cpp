/*
 * Implements file handles over POSIX descriptors: opening, reading, writing, seeking, sizing,
 * flushing and closing. CreateFileW turns access, disposition and flags into an OpenRequest.
 * OpenDescriptor makes the open(2) calls needed to learn whether the file existed. CheckOpened
 * applies the directory, hidden-file and share-mark checks and the truncation. Only then is the
 * descriptor wrapped in a FileObject and given a handle by InsertHandle. The other calls find the
 * FileObject through LookupFile and act on its descriptor, and CloseHandle closes the descriptor
 * once no other holder remains.
 */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "handles.h"
#include "path_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/syscall_seam.h"
#include "share_modes.h"

namespace {

// Linux moves at most this many bytes in one read or write.
constexpr size_t LargestTransfer = 0x7FFFF000;

// Access and disposition of a CreateFileW or ReOpenFile call. appendOnly is set when append access
// was asked without write-data access. inherit decides whether O_CLOEXEC is left off.
struct OpenRequest {
    bool reads;
    bool writes;
    bool appendOnly;
    DWORD disposition;
    DWORD flags;
    bool inherit;
};

// Result of OpenDescriptor: existed tells whether an existing file was opened rather than made,
// and error keeps errno from the failed open.
struct Opened {
    int fd = -1;
    bool existed = false;
    int error = 0;
};

HANDLE FailHandle(DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
}

// readWrite overrides the read/write choice of the request. FILE_FLAG_WRITE_THROUGH maps to
// O_DSYNC, so each write reaches the device before it returns.
int DescriptorFlags(const OpenRequest& request, bool readWrite) {
    int flags = O_NOCTTY;
    if (!request.inherit) {
        flags |= O_CLOEXEC;
    }
    if (readWrite) {
        flags |= O_RDWR;
    } else {
        flags |= request.writes ? O_WRONLY : O_RDONLY;
    }
    if (request.appendOnly) {
        flags |= O_APPEND;
    }
    if ((request.flags & FILE_FLAG_WRITE_THROUGH) != 0) {
        flags |= O_DSYNC;
    }
    return flags;
}

// One open(2). On a regular file (or one about to be made) a writer asks for reading too,
// because the share marks need it, and does without when the permissions refuse it; a
// pipe or device is opened as asked, or the handle would be its own reader.
int OpenOnce(const std::string& path, const OpenRequest& request, int extraFlags) {
    // FILE_ATTRIBUTE_READONLY gives a newly created file no write bits; the umask still applies to
    // both modes.
    const unsigned mode = (request.flags & FILE_ATTRIBUTE_READONLY) != 0 ? 0444 : 0666;
    auto& calls = platform::SystemCalls();
    struct stat status {};
    // A path that cannot be stat'ed counts as regular, since anything open creates here is a
    // regular file.
    const bool regular = stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode);
    // Truncating an existing file needs a writable descriptor, whatever access was asked.
    const bool truncates =
        request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
    const bool readWrite =
        (request.reads && request.writes) || (regular && (request.writes || truncates));
    int fd = calls.open(path.c_str(), DescriptorFlags(request, readWrite) | extraFlags, mode);
    // Retry write-only when reading was added only for the share marks and the permissions refuse
    // it; a caller that asked to read keeps the EACCES.
    if (fd < 0 && errno == EACCES && request.writes && !request.reads) {
        fd = calls.open(path.c_str(), DescriptorFlags(request, false) | extraFlags, mode);
    }
    return fd;
}

// CREATE_NEW opens exclusively. OPEN_EXISTING and TRUNCATE_EXISTING open only an existing file, so
// existed is set. CREATE_ALWAYS and OPEN_ALWAYS try an exclusive create first, then fall back to a
// plain open on EEXIST.
Opened OpenDescriptor(const std::string& path, const OpenRequest& request) {
    Opened opened;
    const bool mayCreate =
        request.disposition == CREATE_ALWAYS || request.disposition == OPEN_ALWAYS;
    if (request.disposition == CREATE_NEW) {
        opened.fd = OpenOnce(path, request, O_CREAT | O_EXCL);
    } else if (!mayCreate) {
        opened.fd = OpenOnce(path, request, 0);
        opened.existed = true;
    } else {
        // Create exclusively first to learn whether the file existed; a file that
        // vanishes between the two attempts is simply tried again.
        for (int attempt = 0; attempt < 3 && opened.fd < 0; ++attempt) {
            opened.fd = OpenOnce(path, request, O_CREAT | O_EXCL);
            if (opened.fd >= 0 || errno != EEXIST) {
                break;
            }
            opened.fd = OpenOnce(path, request, 0);
            opened.existed = opened.fd >= 0;
            if (opened.fd < 0 && errno != ENOENT) {
                break;
            }
        }
    }
    // errno still belongs to the last open here, as nothing has run since.
    opened.error = opened.fd < 0 ? errno : 0;
    return opened;
}

bool IsReadable(int fd) {
    const int mode = fcntl(fd, F_GETFL) & O_ACCMODE;
    return mode == O_RDONLY || mode == O_RDWR;
}

// The checks that need the open descriptor; ERROR_SUCCESS when the open may stand.
DWORD CheckOpened(int fd, const std::string& path, const OpenRequest& request, DWORD share,
                  bool existed) {
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    // Directories open only with FILE_FLAG_BACKUP_SEMANTICS.
    if (S_ISDIR(status.st_mode) && (request.flags & FILE_FLAG_BACKUP_SEMANTICS) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    const bool truncates =
        request.disposition == CREATE_ALWAYS || request.disposition == TRUNCATE_EXISTING;
    const bool hidden = (AttributesOf(LastComponent(path), status) & FILE_ATTRIBUTE_HIDDEN) != 0;
    // Truncating an existing hidden file is refused unless the caller also asks for the hidden
    // attribute.
    if (existed && truncates && hidden && (request.flags & FILE_ATTRIBUTE_HIDDEN) == 0) {
        return ERROR_ACCESS_DENIED;
    }
    // Overwriting the content is writing, whatever access the handle keeps afterwards.
    const bool writes = request.writes || (existed && truncates);
    // Devices and pipes are shared freely, as consoles are.
    if ((request.reads || writes) && S_ISREG(status.st_mode) && IsReadable(fd)) {
        const DWORD shared = TakeShareMarks(fd, request.reads, writes, share);
        if (shared != ERROR_SUCCESS) {
            return shared;
        }
    }
    // Truncation comes after the share check, so an open that is refused leaves the content
    // untouched.
    if (existed && truncates && platform::SystemCalls().ftruncate(fd, 0) != 0) {
        return Win32ErrorFromErrno(errno);
    }
    return ERROR_SUCCESS;
}

bool IsRegularFile(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// Writing to a pipe or socket whose reader has gone raises SIGPIPE, which would end the
// process; a write here reports ERROR_BROKEN_PIPE instead, as its callers expect. The
// signal is held back for the calling thread during the write and a SIGPIPE that the write
// raised is taken away before the mask is restored; the process's handling is untouched.
class BrokenPipeSignalHold {
public:
    // Only pipes and sockets raise SIGPIPE on write, so other descriptors leave the mask alone.
    explicit BrokenPipeSignalHold(int fd) {
        struct stat status {};
        active_ = fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
        if (!active_) {
            return;
        }
        sigemptyset(&pipeSignal_);
        sigaddset(&pipeSignal_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE already pending before the write was not raised by it, so the destructor
        // leaves that one in place.
        alreadyPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeSignal_, &previous_);
    }
    ~BrokenPipeSignalHold() {
        if (!active_) {
            return;
        }
        sigset_t pending;
        sigpending(&pending);
        if (!alreadyPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const struct timespec noWait {};
            // A zero timeout takes the pending SIGPIPE without waiting while it is still blocked,
            // so it is never delivered.
            sigtimedwait(&pipeSignal_, nullptr, &noWait);
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    BrokenPipeSignalHold(const BrokenPipeSignalHold&) = delete;
    BrokenPipeSignalHold& operator=(const BrokenPipeSignalHold&) = delete;

private:
    bool active_ = false;
    bool alreadyPending_ = false;
    sigset_t pipeSignal_{};
    sigset_t previous_{};
};

bool Seek(HANDLE handle, int64_t distance, DWORD method, int64_t& position) {
    const auto file = LookupFile(handle);
    if (file == nullptr) {
        return false;
    }
    // Indexed by method, relying on FILE_BEGIN, FILE_CURRENT and FILE_END being 0, 1 and 2; the
    // check below keeps the index in range.
    static constexpr int Whence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
    if (method > FILE_END) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    if (method == FILE_BEGIN && distance < 0) {
        SetLastError(ERROR_NEGATIVE_SEEK);
        return false;
    }
    position = platform::SystemCalls().lseek(file->fd, distance, Whence[method]);
    if (position < 0) {
        // With the method already checked, EINVAL means the result would be negative, reported
        // like a negative FILE_BEGIN.
        SetLastError(errno == EINVAL ? ERROR_NEGATIVE_SEEK : Win32ErrorFromErrno(errno));
        return false;
    }
    return true;
}

bool FileSize(HANDLE handle, int64_t& size) {
    const auto file = LookupFile(handle);
    if (file == nullptr) {
        return false;
    }
    struct stat status {};
    if (fstat(file->fd, &status) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    // Pipes, devices and directories report size 0.
    size = S_ISREG(status.st_mode) ? status.st_size : 0;
    return true;
}

// The open file of a ReadFile or WriteFile call, once the arguments and the access the
// transfer needs are checked; null with the last error set otherwise. The count of bytes
// transferred starts at 0 whatever happens.
std::shared_ptr<FileObject> FileForTransfer(HANDLE handle, LPCVOID buffer, DWORD count,
                                            LPDWORD transferred, LPOVERLAPPED overlapped,
                                            bool writing) {
    if (transferred != nullptr) {
        *transferred = 0;
    }
    // Overlapped transfers are refused. A null buffer is accepted only with a zero count.
    if (overlapped != nullptr || (buffer == nullptr && count != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto file = LookupFile(handle);
    if (file != nullptr && !(writing ? file->canWrite : file->canRead)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

} // namespace

extern "C" {

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE /*templateFile*/) {
    if (path == nullptr) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    const std::string native = NativePath(path);
    // Write-data access permits writing anywhere; append access alone gives O_APPEND, so every
    // write goes to the end.
    const bool writesData = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    const OpenRequest request{
        (access & (GENERIC_READ | FILE_READ_DATA)) != 0,
        writesData || (access & FILE_APPEND_DATA) != 0,
        !writesData && (access & FILE_APPEND_DATA) != 0,
        disposition,
        flagsAndAttributes,
        security != nullptr && security->bInheritHandle != FALSE,
    };
    // Dispositions are checked as the contiguous range CREATE_NEW to TRUNCATE_EXISTING;
    // TRUNCATE_EXISTING also needs write access.
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING ||
        (disposition == TRUNCATE_EXISTING && !request.writes)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    if (native.empty()) {
        return FailHandle(ERROR_PATH_NOT_FOUND);
    }
    const Opened opened = OpenDescriptor(native, request);
    if (opened.fd < 0) {
        return FailHandle(PathError(opened.error, native));
    }
    // When a check fails, the descriptor is closed before returning, so a refused open keeps
    // nothing open.
    const DWORD checked = CheckOpened(opened.fd, native, request, share, opened.existed);
    if (checked != ERROR_SUCCESS) {
        platform::SystemCalls().close(opened.fd);
        return FailHandle(checked);
    }
    auto file = std::make_shared<FileObject>();
    file->fd = opened.fd;
    file->canRead = request.reads;
    file->canWrite = request.writes;
    file->deleteOnClose = (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) != 0;
    file->path = native;
    HANDLE handle = InsertHandle(std::move(file));
    const bool reportsExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
    // CREATE_ALWAYS and OPEN_ALWAYS report an existing file through the last error even on
    // success; every other success clears it.
    SetLastError(reportsExisting && opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return handle;
}

HANDLE ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags) {
    const auto file = LookupFile(original);
    if (file == nullptr) {
        return INVALID_HANDLE_VALUE;
    }
    // Only regular files can be reopened through their descriptor entry.
    if (!IsRegularFile(file->fd)) {
        return FailHandle(ERROR_INVALID_PARAMETER);
    }
    const bool writesData = (access & (GENERIC_WRITE | FILE_WRITE_DATA)) != 0;
    const OpenRequest request{
        (access & (GENERIC_READ | FILE_READ_DATA)) != 0,
        writesData || (access & FILE_APPEND_DATA) != 0,
        !writesData && (access & FILE_APPEND_DATA) != 0,
        OPEN_EXISTING,
        flags,
        false,
    };
    // The descriptor's entry under /proc opens the very file, whatever became of its name.
    const std::string entry = "/proc/self/fd/" + std::to_string(file->fd);
    const int fd = platform::SystemCalls().open(
        entry.c_str(), DescriptorFlags(request, request.reads && request.writes), 0);
    if (fd < 0) {
        return FailHandle(Win32ErrorFromErrno(errno));
    }
    if (request.reads || request.writes) {
        // As in CheckOpened, a write-only descriptor takes no share marks.
        const DWORD shared = IsReadable(fd)
                                 ? TakeShareMarks(fd, request.reads, request.writes, share)
                                 : ERROR_SUCCESS;
        if (shared != ERROR_SUCCESS) {
            platform::SystemCalls().close(fd);
            return FailHandle(shared);
        }
    }
    auto reopened = std::make_shared<FileObject>();
    reopened->fd = fd;
    reopened->canRead = request.reads;
    reopened->canWrite = request.writes;
    reopened->path = file->path;
    return InsertHandle(std::move(reopened));
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD count, LPDWORD bytesRead,
              LPOVERLAPPED overlapped) {
    const auto file = FileForTransfer(handle, buffer, count, bytesRead, overlapped, false);
    if (file == nullptr) {
        return FALSE;
    }
    // Regular files are read until the count is met or end of file. A pipe or device returns after
    // the first read that gives data, as waiting for more could block.
    const bool fillsUp = IsRegularFile(file->fd);
    auto* bytes = static_cast<BYTE*>(buffer);
    DWORD total = 0;
    while (total < count) {
        // Reads are capped at LargestTransfer: a count of 0xFFFFFFFF takes two reads of 0x7FFFF000
        // bytes and one of 0x1FFF.
        const size_t piece = std::min<size_t>(count - total, LargestTransfer);
        const intptr_t got = platform::SystemCalls().read(file->fd, bytes + total, piece);
        // An interrupted read is repeated.
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            SetLastErrorFromErrno(errno);
            // On failure, bytesRead still reports what earlier reads in this call delivered.
            if (bytesRead != nullptr) {
                *bytesRead = total;
            }
            return FALSE;
        }
        total += static_cast<DWORD>(got);
        // got == 0 is end of file; ReadFile still succeeds with the bytes read so far, possibly
        // none.
        if (got == 0 || !fillsUp) {
            break;
        }
    }
    if (bytesRead != nullptr) {
        *bytesRead = total;
    }
    return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD count, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped) {
    const auto file = FileForTransfer(handle, buffer, count, bytesWritten, overlapped, true);
    if (file == nullptr) {
        return FALSE;
    }
    const auto* bytes = static_cast<const BYTE*>(buffer);
    DWORD total = 0;
    BOOL result = TRUE;
    // Held for the whole loop so every write to a pipe or socket is covered, and released when the
    // function returns.
    const BrokenPipeSignalHold hold(file->fd);
    // Unlike ReadFile, writing continues until every byte is written or a write fails, whatever
    // the descriptor is.
    while (total < count) {
        const size_t piece = std::min<size_t>(count - total, LargestTransfer);
        const intptr_t put = platform::SystemCalls().write(file->fd, bytes + total, piece);
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            // A write that moves nothing and names no cause can only be a full device.
            SetLastErrorFromErrno(put < 0 ? errno : ENOSPC);
            result = FALSE;
            break;
        }
        total += static_cast<DWORD>(put);
    }
    if (bytesWritten != nullptr) {
        *bytesWritten = total;
    }
    return result;
}

DWORD SetFilePointer(HANDLE handle, LONG distanceLow, PLONG distanceHigh, DWORD method) {
    // With distanceHigh, the halves form one 64-bit distance: high 1 and low 0 give 0x100000000.
    // Without it, the low part is a signed 32-bit distance, so -1 moves back one byte.
    const int64_t distance =
        distanceHigh == nullptr
            ? distanceLow
            : static_cast<int64_t>(
                  (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                  static_cast<uint32_t>(distanceLow));
    int64_t position = 0;
    if (!Seek(handle, distance, method, position)) {
        return INVALID_SET_FILE_POINTER;
    }
    if (distanceHigh != nullptr) {
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(position) >> 32);
    }
    // A low half of 0xFFFFFFFF equals INVALID_SET_FILE_POINTER, so success clears the last error
    // to tell the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(position) & 0xFFFFFFFF);
}

BOOL SetFilePointerEx(HANDLE handle, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method) {
    int64_t position = 0;
    if (!Seek(handle, distance.QuadPart, method, position)) {
        return FALSE;
    }
    if (newPosition != nullptr) {
        newPosition->QuadPart = position;
    }
    return TRUE;
}

BOOL SetEndOfFile(HANDLE handle) {
    const auto file = LookupFile(handle);
    if (file == nullptr) {
        return FALSE;
    }
    if (!file->canWrite) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    auto& calls = platform::SystemCalls();
    // The file is cut or extended to the current offset, found by a zero move from SEEK_CUR.
    const int64_t position = calls.lseek(file->fd, 0, SEEK_CUR);
    if (position < 0 || calls.ftruncate(file->fd, position) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE handle, LPDWORD sizeHigh) {
    int64_t size = 0;
    if (!FileSize(handle, size)) {
        return INVALID_FILE_SIZE;
    }
    if (sizeHigh != nullptr) {
        *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size) >> 32);
    }
    // As in SetFilePointer, a low half equal to INVALID_FILE_SIZE is told apart from failure by
    // the cleared last error.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(static_cast<uint64_t>(size) & 0xFFFFFFFF);
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
    int64_t value = 0;
    if (size == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (!FileSize(handle, value)) {
        return FALSE;
    }
    size->QuadPart = value;
    return TRUE;
}

BOOL FlushFileBuffers(HANDLE handle) {
    const auto file = LookupFile(handle);
    if (file == nullptr) {
        return FALSE;
    }
    struct stat status {};
    // Only regular files and directories have data to sync; for pipes and devices, flushing
    // succeeds without a call.
    const bool hasData =
        fstat(file->fd, &status) == 0 && (S_ISREG(status.st_mode) || S_ISDIR(status.st_mode));
    if (hasData && platform::SystemCalls().fsync(file->fd) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
    // Checked first so that only a handle to a file object is taken out of the table by
    // RemoveHandle.
    if (LookupFile(handle) == nullptr) {
        return FALSE;
    }
    const auto file = std::static_pointer_cast<FileObject>(RemoveHandle(handle));
    if (file == nullptr) {
        return FALSE;
    }
    auto& calls = platform::SystemCalls();
    if (file->deleteOnClose) {
        // The name is unlinked at close even while other holders keep the descriptor, which they
        // go on using.
        calls.unlink(file->path.c_str());
    }
    // No one can look the handle up any more, so the count only falls from here: when
    // another user still holds the object, the last one to let go closes the descriptor.
    if (file.use_count() > 1) {
        file->closeWhenReleased = true;
        return TRUE;
    }
    // EINTR from close is not reported as a failure, as Linux releases the descriptor either way.
    if (calls.close(file->fd) != 0 && errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
