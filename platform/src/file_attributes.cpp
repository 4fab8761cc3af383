/*
 * Implements the attribute and time calls for files named by path or handle, using stat, statx,
 * chmod and futimens. StatusOf converts the wide path to a native one and stats it, setting the
 * last error on failure. Each path call starts with StatusOf and derives its answer from the stat
 * result. Only the write permission bits express the read-only attribute.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "handles.h"
#include "path_text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Birth time where the file system keeps one, else the last status change.
struct timespec CreationTime(const std::string& path, const struct stat& status) {
    // statx can succeed without a birth time, so stx_mask must confirm it before stx_btime is
    // used.
    struct statx extended {};
    if (statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &extended) == 0 &&
        (extended.stx_mask & STATX_BTIME) != 0) {
        struct timespec birth {};
        birth.tv_sec = static_cast<time_t>(extended.stx_btime.tv_sec);
        birth.tv_nsec = static_cast<long>(extended.stx_btime.tv_nsec);
        return birth;
    }
    return status.st_ctim;
}

bool StatusOf(LPCWSTR path, std::string& native, struct stat& status) {
    if (path == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return false;
    }
    native = NativePath(path);
    // An empty native path means the conversion gave nothing usable; it is reported as a missing
    // path rather than passed to stat.
    if (native.empty()) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return false;
    }
    if (stat(native.c_str(), &status) != 0) {
        FailForPath(errno, native);
        return false;
    }
    return true;
}

} // namespace

extern "C" {

DWORD GetFileAttributesW(LPCWSTR path) {
    std::string native;
    struct stat status {};
    if (!StatusOf(path, native, status)) {
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(LastComponent(native), status);
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information) {
    if (level != GetFileExInfoStandard || information == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string native;
    struct stat status {};
    if (!StatusOf(path, native, status)) {
        return FALSE;
    }
    auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(information);
    // Directories report size 0. The 64-bit size is split into halves: 5 GiB (0x140000000) gives
    // high 1 and low 0x40000000.
    const auto size = S_ISDIR(status.st_mode) ? uint64_t{0} : static_cast<uint64_t>(status.st_size);
    data->dwFileAttributes = AttributesOf(LastComponent(native), status);
    data->ftCreationTime = FileTimeOf(CreationTime(native, status));
    data->ftLastAccessTime = FileTimeOf(status.st_atim);
    data->ftLastWriteTime = FileTimeOf(status.st_mtim);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
    std::string native;
    struct stat status {};
    if (!StatusOf(path, native, status)) {
        return FALSE;
    }
    const mode_t permissions = status.st_mode & 07777;
    // Setting read-only clears every write bit. Clearing it adds back only the owner's write bit,
    // so group and other write access stay off.
    const mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) != 0
                              ? permissions & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH)
                              : permissions | S_IWUSR;
    // chmod runs only when the bits change, so a call that changes nothing succeeds even where
    // chmod would be refused.
    if (wanted != permissions && chmod(native.c_str(), wanted) != 0) {
        return FailForPath(errno, native);
    }
    return TRUE;
}

BOOL SetFileTime(HANDLE handle, const FILETIME* /*creationTime*/, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime) {
    const auto file = LookupFile(handle);
    if (file == nullptr) {
        return FALSE;
    }
    struct timespec times[2] = {};
    // UTIME_OMIT leaves a time untouched, so a null argument keeps that time; the creation time
    // cannot be set and is ignored.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_nsec = UTIME_OMIT;
    if (lastAccessTime != nullptr) {
        times[0] = TimespecOf(*lastAccessTime);
    }
    if (lastWriteTime != nullptr) {
        times[1] = TimespecOf(*lastWriteTime);
    }
    if (futimens(file->fd, times) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    return TRUE;
}

} // extern "C"
