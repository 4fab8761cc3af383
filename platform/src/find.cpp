/*
 * Implements the Windows directory search calls on top of POSIX directory reading. FindFirstFileW
 * splits the pattern into a folder and a mask, opens the folder, and turns the mask into
 * case-insensitive fnmatch patterns. It reads up to the first match before it stores the search in
 * the shared handle table. FindNextFileW keeps reading the same open folder through NextMatch,
 * which skips entries that do not match or cannot be described. FindClose takes the search out of
 * the table, and the folder is closed when the last reference to the search goes.
 */
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "handles.h"
#include "native_text.h"
#include "path_text.h"
#include "platform/errors.h"
#include "platform/files.h"

namespace {

// A search in progress: the open folder and the mask as fnmatch patterns.
struct FindObject : HandleObject {
    FindObject(DIR* opened, std::string where) : folder(opened), path(std::move(where)) {}
    // The folder is closed only here, so it stays open while any holder of the search object
    // remains, including a FindNextFileW call that is still running when FindClose removes the
    // handle.
    ~FindObject() override { closedir(folder); }
    FindObject(const FindObject&) = delete;
    FindObject& operator=(const FindObject&) = delete;

    DIR* folder;
    // The folder as it was opened; each entry name is joined to it before the entry is examined
    // with stat.
    std::string path;
    std::string pattern;
    std::string patternWithoutExtension; // for masks ending in ".*"; empty otherwise
};

// A mask's characters other than '*' and '?' stand for themselves, so fnmatch's own
// special characters are escaped.
std::string PatternOf(const std::string& mask) {
    // "*.*" becomes "*", so names without any dot match as well.
    if (mask == "*.*") {
        return "*";
    }
    std::string pattern;
    for (const char c : mask) {
        // Example: "a[1].txt" becomes "a\[1\].txt", so fnmatch reads the brackets as literal
        // characters.
        if (c == '[' || c == ']' || c == '\\') {
            pattern.push_back('\\');
        }
        pattern.push_back(c);
    }
    return pattern;
}

// The full pattern is tried first; a name such as "notes" is also accepted for the mask "notes.*"
// through the pattern with ".*" cut off.
bool Matches(const FindObject& find, const char* name) {
    if (fnmatch(find.pattern.c_str(), name, FNM_CASEFOLD) == 0) {
        return true;
    }
    return !find.patternWithoutExtension.empty() &&
           fnmatch(find.patternWithoutExtension.c_str(), name, FNM_CASEFOLD) == 0;
}

// Returns false when the name would not fit the MAX_PATH array or the entry cannot be examined;
// NextMatch then skips that entry.
bool Describe(const FindObject& find, const char* name, WIN32_FIND_DATAW& data) {
    const std::u16string wide = FromNativeText(name);
    if (wide.size() >= MAX_PATH) {
        return false;
    }
    const std::string full = find.path + "/" + name;
    struct stat status {};
    // stat follows symbolic links; when the target is missing, lstat describes the link itself, so
    // a dangling link is still listed.
    if (stat(full.c_str(), &status) != 0 && lstat(full.c_str(), &status) != 0) {
        return false;
    }
    // Folders report a size of zero.
    const auto size = S_ISDIR(status.st_mode) ? uint64_t{0} : static_cast<uint64_t>(status.st_size);
    data = WIN32_FIND_DATAW{};
    data.dwFileAttributes = AttributesOf(name, status);
    struct stat linkStatus {};
    // A symbolic link gets the reparse-point attribute and loses the normal attribute, whatever
    // its target is.
    if (lstat(full.c_str(), &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
        data.dwFileAttributes =
            (data.dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    }
    data.ftCreationTime = FileTimeOf(status.st_ctim);
    data.ftLastAccessTime = FileTimeOf(status.st_atim);
    data.ftLastWriteTime = FileTimeOf(status.st_mtim);
    // Example: a size of 0x100000005 gives a high part of 1 and a low part of 5.
    data.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFF);
    // The terminator is copied too; the size check at the top keeps the copy within cFileName.
    std::memcpy(data.cFileName, wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    return true;
}

// Fills `data` with the next match; false with ERROR_NO_MORE_FILES at the end or the
// mapped errno when reading the folder fails.
bool NextMatch(FindObject& find, WIN32_FIND_DATAW& data) {
    for (;;) {
        // readdir returns null both at the end and on failure, and only a failure sets errno, so
        // errno is cleared before each call.
        errno = 0;
        const dirent* entry = readdir(find.folder);
        if (entry == nullptr) {
            SetLastError(errno == 0 ? ERROR_NO_MORE_FILES : Win32ErrorFromErrno(errno));
            return false;
        }
        if (Matches(find, entry->d_name) && Describe(find, entry->d_name, data)) {
            return true;
        }
    }
}

} // namespace

extern "C" {

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
    if (pattern == nullptr || data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const std::string native = NativePath(pattern);
    const size_t slash = native.rfind('/');
    // Examples: "/tmp/a*.txt" searches "/tmp", "/a*" searches "/", and "a*" searches the current
    // folder.
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : native.substr(0, slash);
    const std::string mask = LastComponent(native);
    if (mask.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    DIR* opened = opendir(folder.c_str());
    if (opened == nullptr) {
        // A missing parent, or a parent that is not a folder, is reported as a path error so it
        // can be told apart from a missing file.
        SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND
                                                         : Win32ErrorFromErrno(errno));
        return INVALID_HANDLE_VALUE;
    }
    auto find = std::make_shared<FindObject>(opened, folder);
    find->pattern = PatternOf(mask);
    // Only masks longer than ".*" get the second pattern, so the mask ".*" alone never produces an
    // empty one.
    if (mask.size() > 2 && mask.compare(mask.size() - 2, 2, ".*") == 0) {
        find->patternWithoutExtension = PatternOf(mask.substr(0, mask.size() - 2));
    }
    // The first match is read before any handle exists. On failure the search object is dropped
    // here, which closes the folder, and a search with no match reports ERROR_FILE_NOT_FOUND
    // rather than ERROR_NO_MORE_FILES.
    if (!NextMatch(*find, *data)) {
        if (GetLastError() == ERROR_NO_MORE_FILES) {
            SetLastError(ERROR_FILE_NOT_FOUND);
        }
        return INVALID_HANDLE_VALUE;
    }
    return InsertHandle(std::move(find));
}

BOOL FindNextFileW(HANDLE handle, LPWIN32_FIND_DATAW data) {
    // The lookup sets ERROR_INVALID_HANDLE both for unknown handles and for handles of another
    // kind, such as files.
    const auto find = LookupHandleAs<FindObject>(handle);
    if (find == nullptr) {
        return FALSE;
    }
    if (data == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    return NextMatch(*find, *data) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE handle) {
    // This kind check keeps FindClose from removing a file handle or any other kind of handle from
    // the table.
    if (LookupHandleAs<FindObject>(handle) == nullptr) {
        return FALSE;
    }
    return RemoveHandle(handle) != nullptr ? TRUE : FALSE;
}

} // extern "C"
