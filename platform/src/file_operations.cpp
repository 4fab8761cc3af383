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

namespace {

constexpr unsigned renameNoReplace = 1;
constexpr DWORD copyChunk = 64 * 1024;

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
    std::vector<BYTE> buffer(copyChunk);
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(source, buffer.data(), copyChunk, &got, nullptr)) {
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

BOOL MoveAcrossDevices(LPCWSTR existingPath, LPCWSTR newPath, const struct stat& source,
                       DWORD flags) {
    if ((flags & MOVEFILE_COPY_ALLOWED) == 0 || S_ISDIR(source.st_mode)) {
        return Fail(ERROR_NOT_SAME_DEVICE);
    }
    if (!CopyFileW(existingPath, newPath, (flags & MOVEFILE_REPLACE_EXISTING) == 0)) {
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
    HANDLE source = CreateFileW(existingPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (source == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    struct stat sourceStatus {};
    fstat(LookupFile(source)->fd, &sourceStatus);
    const std::string target = NativePath(newPath);
    if (!MayCopyOnto(target, sourceStatus, failIfExists)) {
        PreservedError keep;
        CloseHandle(source);
        return FALSE;
    }
    const DWORD hidden =
        (AttributesOf(LastComponent(target), sourceStatus) & FILE_ATTRIBUTE_HIDDEN);
    HANDLE copy =
        CreateFileW(newPath, GENERIC_WRITE, 0, nullptr, failIfExists ? CREATE_NEW : CREATE_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL | hidden, nullptr);
    if (copy == INVALID_HANDLE_VALUE) {
        PreservedError keep;
        CloseHandle(source);
        return FALSE;
    }
    if (!CopyContent(source, copy) || !CopyStatus(copy, sourceStatus)) {
        PreservedError keep;
        CloseHandle(copy);
        CloseHandle(source);
        platform::SystemCalls().unlink(target.c_str());
        return FALSE;
    }
    CloseHandle(source);
    if (!CloseHandle(copy)) {
        PreservedError keep;
        platform::SystemCalls().unlink(target.c_str());
        return FALSE;
    }
    return TRUE;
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
    auto& calls = platform::SystemCalls();
    const unsigned renameFlags = (flags & MOVEFILE_REPLACE_EXISTING) != 0 ? 0 : renameNoReplace;
    int result = calls.rename(source.c_str(), target.c_str(), renameFlags);
    if (result != 0 && errno == EINVAL && renameFlags != 0) {
        // The file system cannot refuse to replace; the target was checked just before.
        result = calls.rename(source.c_str(), target.c_str(), 0);
    }
    if (result != 0) {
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
