// Files and folders.
//
// Paths are UTF-16 and reach the system as bytes through the layer's text codec, so any
// file name, also one that is not valid UTF-8, can be named. Both '\' and '/' separate
// path components (a name can therefore not contain a backslash); relative paths are
// taken from the current directory.
//
// Handles: CreateFileW and the standard handles (console.h) are entries of one handle
// table; CloseHandle ends any of them. A handle remembers the access it was opened with:
// reading through a handle without read access, or writing without write access, fails
// with ERROR_ACCESS_DENIED.
//
// Share modes are enforced between all openers of a regular file (devices and pipes are
// shared freely), in this process and in others that use this layer, with open-file-
// description locks on bytes far beyond any real file size: every opener marks what it
// does (reads, writes) and what it denies (read, write, delete) with a shared lock, then
// looks for a conflicting mark of another opener and backs out with
// ERROR_SHARING_VIOLATION when it finds one. Two openers that race may then both fail;
// they never both succeed. Marking needs a descriptor that can read the file, so a handle
// of a regular file opened for writing also opens it for reading when the permissions
// allow it; when they do not, that handle takes part in no sharing checks. Opens with no
// read or write access take part in none either. Programs that do not use this layer are
// not held back.
//
// Attributes: FILE_ATTRIBUTE_DIRECTORY for folders; HIDDEN when the name starts with '.'
// (except "." and ".."); READONLY when the owner may not write; NORMAL alone when none of
// these applies. Search results also mark a symbolic link with REPARSE_POINT (its other
// attributes are those of its target), so that a walk over a tree can leave links alone.
// Times are FILETIME values, 100-nanosecond units since 1601-01-01 UTC.
//
// Every failure sets the last error from the errno of the failing call (errors.h), with
// these refinements: a missing parent folder gives ERROR_PATH_NOT_FOUND where the file
// itself would give ERROR_FILE_NOT_FOUND, and the calls below name their own codes.
#pragma once

#pragma GCC visibility push(default)

#include "platform/types.h"

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x0100;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFF;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFF;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_FIXED = 3;

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Overlapped transfers are not offered; the type exists for the signatures only.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

enum GET_FILEEX_INFO_LEVELS {
    GetFileExInfoStandard = 0,
};

struct WIN32_FILE_ATTRIBUTE_DATA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
};

extern "C" {

// Opens or creates a file. access: GENERIC_READ, GENERIC_WRITE, FILE_READ_DATA,
// FILE_WRITE_DATA, FILE_APPEND_DATA (appending only) or 0 (attributes only). disposition:
// CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING, OPEN_ALWAYS, TRUNCATE_EXISTING. Attributes
// at creation: READONLY makes the new file read-only; the others are accepted and have no
// effect. Flags: WRITE_THROUGH (synchronous data writes), DELETE_ON_CLOSE (the name is
// removed when the handle closes), BACKUP_SEMANTICS (needed to open a folder); the others
// are accepted and ignored; templateFile is ignored. The security attributes' inherit flag
// decides whether the handle survives exec. Truncation happens only after the sharing
// checks passed, so a refused opener never damages the file.
// On success the last error is ERROR_ALREADY_EXISTS when CREATE_ALWAYS or OPEN_ALWAYS
// found an existing file, ERROR_SUCCESS otherwise. On failure INVALID_HANDLE_VALUE with:
//   ERROR_FILE_EXISTS        CREATE_NEW and the file exists;
//   ERROR_ACCESS_DENIED      permissions; a folder opened without BACKUP_SEMANTICS or for
//                            writing; CREATE_ALWAYS or TRUNCATE_EXISTING on a hidden file
//                            whose attributes argument lacks FILE_ATTRIBUTE_HIDDEN (as the
//                            system this layer stands in for refuses it);
//   ERROR_SHARING_VIOLATION  another opener's share mode refuses this access, or this
//                            share mode refuses an access another opener has;
//   ERROR_INVALID_PARAMETER  unknown disposition, TRUNCATE_EXISTING without write access;
//   ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND, ERROR_TOO_MANY_OPEN_FILES, ...
HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flagsAndAttributes, HANDLE templateFile);

// A second handle of the file that `original` has open, with an access and share mode of
// its own (the arguments of CreateFileW; flags: WRITE_THROUGH or none), also when the file
// has been renamed or its name removed: so a handle that cannot read (a shell's ">>") can
// still learn what the file starts with. Regular files only. INVALID_HANDLE_VALUE with
// ERROR_INVALID_HANDLE, ERROR_INVALID_PARAMETER (not a regular file), ERROR_ACCESS_DENIED
// (permissions), ERROR_SHARING_VIOLATION.
HANDLE ReOpenFile(HANDLE original, DWORD access, DWORD share, DWORD flags);

// Reads up to `count` bytes. From a file (disk type) the full count is read unless the
// end comes first; from a pipe or device, what one read delivers. Interrupted calls are
// repeated. *bytesRead (optional) receives the count. FALSE with
// ERROR_INVALID_HANDLE, ERROR_ACCESS_DENIED (no read access), ERROR_INVALID_PARAMETER (an
// overlapped structure), or the mapped errno. *bytesRead (optional) then holds what was
// read before the failure.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD count, LPDWORD bytesRead, LPOVERLAPPED overlapped);

// Writes all `count` bytes, looping over short and interrupted writes, or fails: FALSE
// with ERROR_DISK_FULL (no space or quota), ERROR_ACCESS_DENIED (no write access),
// ERROR_BROKEN_PIPE (a pipe or socket whose reader has gone; the process gets no SIGPIPE
// from it), ERROR_INVALID_HANDLE, ... *bytesWritten (optional) receives what was written
// before the failure.
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD count, LPDWORD bytesWritten,
               LPOVERLAPPED overlapped);

// Moves the file position. Without `distanceHigh` the distance is the signed 32-bit low
// part; with it, the two form a signed 64-bit distance and *distanceHigh receives the
// high half of the new position. Returns the low half of the new position and sets the
// last error to ERROR_SUCCESS (so that a low half of 0xFFFFFFFF can be told from a
// failure). INVALID_SET_FILE_POINTER with ERROR_NEGATIVE_SEEK (before the start),
// ERROR_INVALID_PARAMETER (unknown method), ERROR_SEEK (pipe or device) or
// ERROR_INVALID_HANDLE.
DWORD SetFilePointer(HANDLE file, LONG distanceLow, PLONG distanceHigh, DWORD method);
// The same with a 64-bit distance; newPosition is optional. FALSE with the errors above.
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition,
                      DWORD method);

// Makes the current position the end of the file. FALSE with ERROR_ACCESS_DENIED (no
// write access), ERROR_DISK_FULL, ERROR_INVALID_HANDLE.
BOOL SetEndOfFile(HANDLE file);

// The file's size; the high half goes to *sizeHigh when given. Sets ERROR_SUCCESS on
// success; INVALID_FILE_SIZE with ERROR_INVALID_HANDLE on failure.
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);

// Writes the file's data through to the device (fsync). On a pipe or device there is
// nothing to flush and the call succeeds. FALSE with ERROR_DISK_FULL, ERROR_IO_DEVICE, ...
BOOL FlushFileBuffers(HANDLE file);

// Ends a handle of the table (files and standard handles; find handles close with
// FindClose). The handle is gone even when FALSE reports a failure of the final close
// (ERROR_DISK_FULL, ERROR_IO_DEVICE: data that could not be written). While another
// thread is still in a call on the handle, the file is closed when that call returns (and
// a failure of that close is not reported). FALSE with ERROR_INVALID_HANDLE for a value
// that is no open handle.
BOOL CloseHandle(HANDLE handle);

// The attributes of a file or folder (symbolic links followed), INVALID_FILE_ATTRIBUTES
// with ERROR_FILE_NOT_FOUND / ERROR_PATH_NOT_FOUND / ERROR_ACCESS_DENIED on failure.
DWORD GetFileAttributesW(LPCWSTR path);
// Attributes, times and size (0 for folders). The creation time is the file's birth time
// where the file system records it, otherwise its last status change. FALSE with the
// errors of GetFileAttributesW, or ERROR_INVALID_PARAMETER for another level.
BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID information);
// Only READONLY can be changed: set, it removes every write permission; clear, it gives
// the owner write permission. HIDDEN follows the name and cannot be set or cleared; the
// other attributes are accepted and ignored.
BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes);
// Sets the last access and last write times of an open file; a null time is left as it
// is. The creation time cannot be set here and is ignored.
BOOL SetFileTime(HANDLE file, const FILETIME* creationTime, const FILETIME* lastAccessTime,
                 const FILETIME* lastWriteTime);

// Removes a file. FALSE with ERROR_ACCESS_DENIED for a read-only file or a folder,
// ERROR_SHARING_VIOLATION when an opener did not share deletion, and the usual codes.
BOOL DeleteFileW(LPCWSTR path);

// Copies content, permissions and last write time. With failIfExists an existing target
// gives ERROR_FILE_EXISTS; otherwise an existing target is replaced (a read-only one gives
// ERROR_ACCESS_DENIED). The source is read with read and write sharing, so an opener that
// denies reading gives ERROR_SHARING_VIOLATION. A failed copy leaves no partial target.
BOOL CopyFileW(LPCWSTR existingPath, LPCWSTR newPath, BOOL failIfExists);

// Renames a file or folder. Without MOVEFILE_REPLACE_EXISTING an existing target gives
// ERROR_ALREADY_EXISTS; with it a file target is replaced (a read-only target gives
// ERROR_ACCESS_DENIED). Across file systems the move needs MOVEFILE_COPY_ALLOWED (files
// only; ERROR_NOT_SAME_DEVICE otherwise). MOVEFILE_WRITE_THROUGH makes the rename durable
// before returning. A source opened without FILE_SHARE_DELETE gives
// ERROR_SHARING_VIOLATION.
BOOL MoveFileExW(LPCWSTR existingPath, LPCWSTR newPath, DWORD flags);
// MoveFileExW with MOVEFILE_COPY_ALLOWED.
BOOL MoveFileW(LPCWSTR existingPath, LPCWSTR newPath);

// Creates one folder. FALSE with ERROR_ALREADY_EXISTS when the name exists and
// ERROR_PATH_NOT_FOUND when the parent is missing.
BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES security);
// Removes an empty folder. FALSE with ERROR_DIR_NOT_EMPTY, ERROR_DIRECTORY (not a folder),
// ERROR_FILE_NOT_FOUND, ...
BOOL RemoveDirectoryW(LPCWSTR path);
// An addition of this layer: removes a folder with everything in it. A symbolic link is
// never followed, wherever it is met (also when `path` itself is one, or when a folder is
// swapped for one during the removal): the link is removed and its target left alone.
// Entries that cannot be removed stay; the others go. FALSE with the error of the first
// failure, ERROR_DIRECTORY when `path` is neither a folder nor a link, and the usual codes.
BOOL RemoveDirectoryTreeW(LPCWSTR path);

// Space of the file system that holds `directory` (null: the current directory): bytes
// available to this user, total bytes, free bytes; each output is optional.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER freeBytesAvailable,
                         PULARGE_INTEGER totalBytes, PULARGE_INTEGER totalFreeBytes);

// "/" (or "\", or null for the current directory's root) is the one root: DRIVE_FIXED.
// Anything else is no root: DRIVE_NO_ROOT_DIR.
UINT GetDriveTypeW(LPCWSTR rootPath);

// Searches a folder. The last component of `pattern` is a mask: '*' stands for any run of
// characters, '?' for one, every other character for itself compared without regard to
// case; "*.*" matches every name and a mask ending in ".*" also matches the name without
// the extension. "." and ".." are reported when the mask matches them. Names longer than
// MAX_PATH - 1 units are skipped. Returns a find handle with the first match, or
// INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND (no match), ERROR_PATH_NOT_FOUND (no
// such folder), ERROR_ACCESS_DENIED, ...
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
// The next match; FALSE with ERROR_NO_MORE_FILES at the end.
BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
// Ends a search. FALSE with ERROR_INVALID_HANDLE for a value that is no find handle.
BOOL FindClose(HANDLE find);

// The process's error mode is kept and returned but changes nothing: this system shows no
// dialogs for failed opens or critical errors. Returns the previous mode.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();

} // extern "C"

#pragma GCC visibility pop
