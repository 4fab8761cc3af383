/*
 * Helpers shared by the file calls. They turn UTF-16 paths into native ones and map errno to Win32
 * errors with a check on the parent folder. They also classify directory entries and convert
 * between timespec and FILETIME.
 */
#include "path_text.h"

#include <cerrno>

#include "native_text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// Seconds from 1601-01-01 to 1970-01-01, and FILETIME units per second.
constexpr int64_t EpochDifference = 11644473600;
constexpr int64_t UnitsPerSecond = 10000000;

// Trailing slashes are ignored: "a/b/" gives "a", "file" gives ".", and "/file" and "///" give
// "/".
std::string ParentOf(const std::string& path) {
    const size_t end = path.find_last_not_of('/');
    if (end == std::string::npos) {
        return "/";
    }
    const size_t slash = path.rfind('/', end);
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

std::string NativePath(LPCWSTR path) {
    std::string native = ToNativeText(path);
    for (char& c : native) {
        if (c == '\\') {
            c = '/';
        }
    }
    return native;
}

DWORD PathError(int errnoValue, const std::string& path) {
    // Only ENOENT is refined. For "missing/x", if "missing" cannot be stat'ed or is not a folder,
    // the result is ERROR_PATH_NOT_FOUND instead of a missing file.
    if (errnoValue == ENOENT) {
        struct stat status {};
        const std::string parent = ParentOf(path);
        if (stat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) {
            return ERROR_PATH_NOT_FOUND;
        }
    }
    return Win32ErrorFromErrno(errnoValue);
}

BOOL FailForPath(int errnoValue, const std::string& path) {
    SetLastError(PathError(errnoValue, path));
    return FALSE;
}

std::string LastComponent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD AttributesOf(const std::string& name, const struct stat& status) {
    DWORD attributes = 0;
    if (S_ISDIR(status.st_mode)) {
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    }
    // Dot names count as hidden, except the "." and ".." entries.
    if (!name.empty() && name[0] == '.' && name != "." && name != "..") {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    // Read-only comes from the owner's write bit alone.
    if ((status.st_mode & S_IWUSR) == 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    // FILE_ATTRIBUTE_NORMAL is used only when no other bit applies.
    return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

FILETIME FileTimeOf(const struct timespec& time) {
    // A tv_sec of 0 gives 11644473600 × 10000000 = 116444736000000000 units. Times before 1601
    // would be negative and are clamped to 0.
    const int64_t units =
        (static_cast<int64_t>(time.tv_sec) + EpochDifference) * UnitsPerSecond + time.tv_nsec / 100;
    const auto value = static_cast<uint64_t>(units < 0 ? 0 : units);
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

struct timespec TimespecOf(const FILETIME& time) {
    const auto units = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                            time.dwLowDateTime);
    struct timespec result {};
    // This is the inverse of FileTimeOf; the 100-nanosecond unit is the finest value kept.
    result.tv_sec = static_cast<time_t>(units / UnitsPerSecond - EpochDifference);
    result.tv_nsec = static_cast<long>((units % UnitsPerSecond) * 100);
    return result;
}
