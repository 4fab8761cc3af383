#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "handles.h"
#include "path_text.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/syscall_seam.h"
#include "share_modes.h"
#include "unique_file.h"

namespace {

constexpr unsigned RenameNoReplace = 1;
constexpr DWORD CopyChunk = 64 * 1024;

std::atomic<UINT> errorMode{0};

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

bool IsReadOnlyFile(const struct stat& status) {
    return !S_ISDIR(status.st_mode) && !S_ISLNK(status.st_mode) && (status.st_mode & S_IWUSR) == 0;
}

// Keeps the last error of a failure while cleaning up after it.
class PreservedError {
public:
    PreservedError() : error_(GetLastError()) {}
    ~PreservedError() { SetLastError(error_); }
    PreservedError(const PreservedError&) = delete;
    PreservedError& operator=(const PreservedError&) = delete;

private:
    DWORD error_;
};

bool CopyContent(HANDLE source, HANDLE target) {
    std::vector<BYTE> buffer(CopyChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer.data(), CopyChunk, &got, nullptr)) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (!WriteFile(target, buffer.data(), got, nullptr, nullptr)) {
            return false;
        }
    }
}

// Gives the copy the permissions and times of its source.
bool CopyStatus(HANDLE target, const struct stat& source) {
    const auto file = LookupFile(target);
    const struct timespec times[2] = {source.st_atim, source.st_mtim};
    if (file == nullptr || fchmod(file->fd, source.st_mode & 07777) != 0 ||
        futimens(file->fd, times) != 0) {
        SetLastErrorFromErrno(errno);
        return false;
    }
    return true;
}

// The destination checks that CopyFileW makes before it touches anything.
bool MayCopyOnto(const std::string& target, const struct stat& source, BOOL failIfExists) {
    struct stat existing {};
    if (stat(target.c_str(), &existing) != 0) {
        return true;
    }
    if (failIfExists) {
        return Fail(ERROR_FILE_EXISTS);
    }
    if (existing.st_dev == source.st_dev && existing.st_ino == source.st_ino) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    if (IsReadOnlyFile(existing) || S_ISDIR(existing.st_mode)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return true;
}

BOOL SyncFolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : path.substr(0, slash);
    auto& calls = platform::SystemCalls();
    const int fd = calls.open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) {
        return FailForPath(errno, folder);
    }
    const bool synced = calls.fsync(fd) == 0;
    const int error = errno;
    calls.close(fd);
    return synced ? TRUE : Fail(Win32ErrorFromErrno(error));
}

// A new file beside `target` under a name no one else uses, that only its owner may open
// (a copy is readable by others only once its source's permissions are set on it). Created
// exclusively and without following links, so nothing planted beside the target receives
// the data. Sets `name`; null with the error on failure.
HANDLE CreateCopyBeside(const std::string& target, std::string& name) {
    const size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const int fd =
        CreateUniqueFile(folder + "." + LastComponent(target) + ".", ".copy", 0600, name);
    if (fd < 0) {
        FailForPath(errno, name);
        return nullptr;
    }
    auto file = std::make_shared<FileObject>();
    file->fd = fd;
    file->canWrite = true;
    file->path = name;
    HANDLE handle = InsertHandle(std::move(file));
    if (handle == nullptr) {
        PreservedError keep;
        platform::SystemCalls().close(fd);
        platform::SystemCalls().unlink(name.c_str());
    }
    return handle;
}

// An existing target that an opener keeps and does not share writing with cannot be
// replaced, as it could not be overwritten in place: false with ERROR_SHARING_VIOLATION.
bool TargetFree(LPCWSTR newPath, const std::string& target) {
    struct stat existing {};
    if (lstat(target.c_str(), &existing) != 0) {
        return true;
    }
    HANDLE probe = CreateFileW(newPath, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) {
        return GetLastError() != ERROR_SHARING_VIOLATION;
    }
    CloseHandle(probe);
    return true;
}

// rename(2) with or without replacing; a file system that cannot refuse to replace
// renames anyway, as the target was checked just before.
int RenameOver(const std::string& from, const std::string& to, bool replace) {
    auto& calls = platform::SystemCalls();
    const unsigned flags = replace ? 0 : RenameNoReplace;
    int result = calls.rename(from.c_str(), to.c_str(), flags);
    if (result != 0 && errno == EINVAL && flags != 0) {
        result = calls.rename(from.c_str(), to.c_str(), 0);
    }
    return result;
}

// Fills the copy from the source and gives it the source's permissions and times; with
// writeThrough the data is on the device before it returns. Closes `copy`.
bool FillCopy(HANDLE source, HANDLE copy, const struct stat& sourceStatus, bool writeThrough) {
    const bool filled = CopyContent(source, copy) && CopyStatus(copy, sourceStatus) &&
                        (!writeThrough || FlushFileBuffers(copy));
    if (!filled) {
        PreservedError keep;
        CloseHandle(copy);
        return false;
    }
    return CloseHandle(copy) != FALSE;
}

// CopyFileW; with writeThrough the copy and its name are durable before it returns. The
// copy is written under a name of its own and renamed over the target only when whole, so
// a failure at any step leaves an existing target as it was.
BOOL CopyWhole(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists, bool writeThrough) {
    HANDLE source = CreateFileW(existingPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    struct stat sourceStatus {};
    fstat(LookupFile(source)->fd, &sourceStatus);
    const std::string target = NativePath(newPath);
    std::string temporary;
    HANDLE copy = MayCopyOnto(target, sourceStatus, failIfExists) && TargetFree(newPath, target)
                      ? CreateCopyBeside(target, temporary)
                      : nullptr;
    if (copy == nullptr) {
        PreservedError keep;
        CloseHandle(source);
        return FALSE;
    }
    const bool filled = FillCopy(source, copy, sourceStatus, writeThrough);
    {
        PreservedError keep;
        CloseHandle(source);
    }
    if (filled && RenameOver(temporary, target, failIfExists == FALSE) == 0) {
        return writeThrough ? SyncFolderOf(target) : TRUE;
    }
    if (filled) {
        Fail(errno == EEXIST ? ERROR_FILE_EXISTS : PathError(errno, target));
    }
    PreservedError keep;
    platform::SystemCalls().unlink(temporary.c_str());
    return FALSE;
}

BOOL MoveAcrossDevices(LPCWSTR existingPath, LPCWSTR newPath, const struct stat& source,
                       DWORD flags) {
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(source.st_mode)) {
        return Fail(ERROR_NOT_SAME_DEVICE);
    }
    // With write-through the copy must be on the device before the source is gone.
    if (!CopyWhole(existingPath, newPath, (flags & MOVEFILE_REPLACE_EXISTING) == 0,
                   (flags & MOVEFILE_WRITE_THROUGH) != 0)) {
        return FALSE;
    }
    return DeleteFileW(existingPath);
}

// The checks of MoveFileExW before the rename; TRUE when it may go ahead.
BOOL MayMove(const std::string& source, const struct stat& sourceStatus, const std::string& target,
             DWORD flags) {
    if (!S_ISDIR(sourceStatus.st_mode) && DeletionDenied(source)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    struct stat existing {};
    if (lstat(target.c_str(), &existing) != 0) {
        return TRUE;
    }
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) {
        return Fail(ERROR_ALREADY_EXISTS);
    }
    if (S_ISDIR(existing.st_mode) || IsReadOnlyFile(existing)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    return DeletionDenied(target) ? Fail(ERROR_SHARING_VIOLATION) : TRUE;
}

} // namespace

extern "C" {

BOOL DeleteFileW(LPCWSTR path) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string native = NativePath(path);
    struct stat status {};
    if (lstat(native.c_str(), &status) != 0) {
        return FailForPath(errno, native);
    }
    if (S_ISDIR(status.st_mode) || IsReadOnlyFile(status)) {
        return Fail(ERROR_ACCESS_DENIED);
    }
    if (DeletionDenied(native)) {
        return Fail(ERROR_SHARING_VIOLATION);
    }
    if (platform::SystemCalls().unlink(native.c_str()) != 0) {
        return FailForPath(errno, native);
    }
    return TRUE;
}

BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists) {
    if (existingPath == nullptr || newPath == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    return CopyWhole(existingPath, newPath, failIfExists, false);
}

BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags) {
    if (existingPath == nullptr || newPath == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string source = NativePath(existingPath);
    const std::string target = NativePath(newPath);
    struct stat sourceStatus {};
    if (lstat(source.c_str(), &sourceStatus) != 0) {
        return FailForPath(errno, source);
    }
    if (!MayMove(source, sourceStatus, target, flags)) {
        return FALSE;
    }
    if (RenameOver(source, target, (flags & MOVEFILE_REPLACE_EXISTING) != 0) != 0) {
        if (errno == EXDEV) {
            return MoveAcrossDevices(existingPath, newPath, sourceStatus, flags);
        }
        return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : PathError(errno, target));
    }
    return (flags & MOVEFILE_WRITE_THROUGH) != 0 ? SyncFolderOf(target) : TRUE;
}

BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath) {
    return MoveFileExW(existingPath, newPath, MOVEFILE_COPY_ALLOWED);
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES /*security*/) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string native = NativePath(path);
    if (platform::SystemCalls().mkdir(native.c_str(), 0777) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            return Fail(ERROR_ALREADY_EXISTS);
        }
        return Fail(error == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(error));
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
    if (path == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    const std::string native = NativePath(path);
    struct stat status {};
    if (lstat(native.c_str(), &status) == 0 && !S_ISDIR(status.st_mode)) {
        return Fail(ERROR_DIRECTORY);
    }
    if (platform::SystemCalls().rmdir(native.c_str()) != 0) {
        return errno == EEXIST ? Fail(ERROR_DIR_NOT_EMPTY) : FailForPath(errno, native);
    }
    return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailable,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes) {
    const std::string native = directory == nullptr ? std::string(".") : NativePath(directory);
    struct statvfs volume {};
    if (statvfs(native.empty() ? "." : native.c_str(), &volume) != 0) {
        return FailForPath(errno, native);
    }
    const uint64_t unit = volume.f_frsize;
    if (freeBytesAvailable != nullptr) {
        freeBytesAvailable->QuadPart = static_cast<uint64_t>(volume.f_bavail) * unit;
    }
    if (totalBytes != nullptr) {
        totalBytes->QuadPart = static_cast<uint64_t>(volume.f_blocks) * unit;
    }
    if (totalFreeBytes != nullptr) {
        totalFreeBytes->QuadPart = static_cast<uint64_t>(volume.f_bfree) * unit;
    }
    return TRUE;
}

UINT GetDriveTypeW(LPCWSTR rootPath) {
    if (rootPath == nullptr) {
        return DRIVE_FIXED;
    }
    return NativePath(rootPath) == "/" ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

UINT SetErrorMode(UINT mode) {
    return errorMode.exchange(mode);
}

UINT GetErrorMode() {
    return errorMode.load();
}

} // extern "C"
