// CNativeFileSystem: every file-system operation on the system's file calls; the special
// folders and the program's application-data folders.
#include "nativefilesystem.h"

#include "alloc.h"
#include "errors.h"
#include "file.h"
#include "lockguard.h"
#include "nativefile.h"
#include "ownedexception.h"
#include "platform/com.h"
#include "platform/paths.h"
#include "platform/sync.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"nativefilesystem";
// The cap keeps the result within int32_t. Example: 5 TiB free is 5368709120 KiB, which is
// reported as 2147483647.
constexpr int64_t FreeSpaceCapKb = 0x7FFFFFFF;

// Registered by the constructor and cleared by the destructor of the same object.
CNativeFileSystem* g_instance = nullptr;

bool IsSeparator(char16_t character) {
    return character == u'\\' || character == u'/';
}

[[noreturn]] void ThrowLastError(const CUnicodeString& path) {
    ThrowFileException(GetLastError(), path);
}

// Joins the two 32-bit halves of a FILETIME, a count of 100-nanosecond intervals, into one value.
int64_t FromFileTime(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                                time.dwLowDateTime);
}

FILETIME ToFileTime(int64_t time) {
    const auto value = static_cast<uint64_t>(time);
    return FILETIME{static_cast<DWORD>(value & 0xFFFFFFFF), static_cast<DWORD>(value >> 32)};
}

int64_t FromHalves(DWORD high, DWORD low) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

// Asks with the boxes for critical errors and failed opens turned off, as the process's
// error mode is shared; restores the mode afterwards.
class CQuietErrorMode {
public:
    // SetErrorMode can only be read by setting it, so 0 is set first and the previous mode is put
    // back with the quiet bits added.
    CQuietErrorMode() : previous_(SetErrorMode(0)) {
        SetErrorMode(previous_ | SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    }
    ~CQuietErrorMode() { SetErrorMode(previous_); }
    CQuietErrorMode(const CQuietErrorMode&) = delete;
    CQuietErrorMode& operator=(const CQuietErrorMode&) = delete;

private:
    UINT previous_;
};

// The parent folder of path for the recursive CreateDirectory, or empty when path has
// none that could be created (a root, a drive or the start of a network path).
CUnicodeString CreatableParent(const CUnicodeString& path) {
    int32_t end = path.GetLength();
    // A trailing separator is ignored, so "C:\a\b\" has the same parent as "C:\a\b".
    if (end > 0 && IsSeparator(path[end - 1])) {
        --end;
    }
    int32_t separator = -1;
    for (int32_t index = end - 1; index > 0; --index) {
        if (IsSeparator(path[index])) {
            separator = index;
            break;
        }
    }
    if (separator < 1) {
        return CUnicodeString();
    }
    if (separator == 2 && path[1] == u':') {
        return CUnicodeString();
    }
    if (separator == 1 && path[0] == path[1]) {
        return CUnicodeString();
    }
    return path.Mid(0, separator);
}

CFileStatus StatusFromFindData(const CUnicodeString& directory, const WIN32_FIND_DATAW& data) {
    CFileStatus status;
    // The name is read from the fixed MAX_PATH buffer of the find data.
    status.name = CUnicodeString::FromFixedBuffer(data.cFileName, MAX_PATH);
    status.fullPath = CombinePath(directory, status.name);
    status.creationTime = FromFileTime(data.ftCreationTime);
    status.lastWriteTime = FromFileTime(data.ftLastWriteTime);
    status.lastAccessTime = FromFileTime(data.ftLastAccessTime);
    status.size = FromHalves(data.nFileSizeHigh, data.nFileSizeLow);
    status.attributes = data.dwFileAttributes;
    return status;
}

bool IsDotEntry(const CUnicodeString& name) {
    return name.Compare(u".") == 0 || name.Compare(u"..") == 0;
}

} // namespace

CNativeFileSystem::CNativeFileSystem() {
    TOBJ_ASSERT(g_instance == nullptr);
    g_instance = this;
}

CNativeFileSystem::~CNativeFileSystem() {
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

CNativeFileSystem& GetNativeFileSystem() {
    // The local static ensures an instance exists. A registered instance is returned in its place.
    static CNativeFileSystem instance;
    TOBJ_ASSERT(g_instance != nullptr);
    return g_instance != nullptr ? *g_instance : instance;
}

CBaseFile* CNativeFileSystem::OpenFile(const CUnicodeString& path, uint32_t access, uint32_t share,
                                       LPSECURITY_ATTRIBUTES securityAttributes,
                                       uint32_t disposition, uint32_t attributes,
                                       HANDLE templateFile, uint32_t, CFile*) {
    // The caller owns the returned file. If Open throws, the object is deleted and the exception
    // passes on. The last two parameters are not used.
    auto* file = new CNativeFile;
    try {
        file->Open(path, access, share, securityAttributes, disposition, attributes, templateFile);
    } catch (CException*) {
        delete file;
        throw;
    }
    return file;
}

uint32_t CNativeFileSystem::QuietAttributes(const CUnicodeString& path) {
    // The quiet mode keeps a not-ready drive from raising a system dialog during this call.
    CQuietErrorMode quiet;
    return GetFileAttributesW(path.GetString());
}

bool CNativeFileSystem::DirectoryExists(const CUnicodeString& path) {
    if (path.IsEmpty()) {
        return false;
    }
    CUnicodeString fullPath;
    try {
        fullPath = GetFullPath(path);
    } catch (CFileException* caught) {
        const OwnedException dropped = TakeOwnership(caught);
        return false;
    }
    if (fullPath.IsEmpty()) {
        return false;
    }
    const bool isDriveRoot =
        fullPath.GetLength() == 3 && fullPath[1] == u':' && IsSeparator(fullPath[2]);
    const bool isPosixRoot = fullPath.GetLength() == 1 && IsSeparator(fullPath[0]);
    if (isDriveRoot || isPosixRoot) {
        return GetDriveTypeW(fullPath.GetString()) != DRIVE_NO_ROOT_DIR;
    }
    const bool hasDrive = fullPath.GetLength() >= 3 && fullPath[1] == u':';
    // Full paths here start with the one root; drive and network forms are kept as well.
    if (!hasDrive && !IsSeparator(fullPath[0])) {
        return false;
    }
    const uint32_t attributes = QuietAttributes(fullPath);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CNativeFileSystem::CheckAccess(const CUnicodeString& path, uint32_t mode) {
    if (path.IsEmpty()) {
        return false;
    }
    if (mode == AccessExists) {
        // Existence only needs attributes. Every other mode must carry share bits, because it is
        // tested by a real open.
        return QuietAttributes(path) != INVALID_FILE_ATTRIBUTES;
    }
    TOBJ_ASSERT((mode & OF_ShareMask) != 0);
    // The file is opened with the access and sharing the flags describe, then closed at once.
    // Success means that open would be granted right now.
    HANDLE handle =
        CreateFileW(path.GetString(), AccessFromOpenFlags(mode), ShareFromOpenFlags(mode), nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    CloseHandle(handle);
    return true;
}

void CNativeFileSystem::SetAttributes(const CUnicodeString& path, uint32_t attributes) {
    if (!SetFileAttributesW(path.GetString(), attributes)) {
        ThrowLastError(path);
    }
}

uint32_t CNativeFileSystem::GetAttributes(const CUnicodeString& path) {
    const DWORD attributes = GetFileAttributesW(path.GetString());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        ThrowLastError(path);
    }
    return attributes;
}

void CNativeFileSystem::DeleteFile(const CUnicodeString& path) {
    if (!DeleteFileW(path.GetString())) {
        ThrowLastError(path);
    }
}

bool CNativeFileSystem::TryDeleteFile(const CUnicodeString& path) {
    return DeleteFileW(path.GetString()) != FALSE;
}

void CNativeFileSystem::CopyFile(const CUnicodeString& destination, const CUnicodeString& source) {
    // The plain copy is tried first. Only when it fails are the causes checked, so the thrown
    // error names the source, the missing folder or the locked destination rather than a generic
    // failure.
    if (CopyFileW(source.GetString(), destination.GetString(), FALSE)) {
        return;
    }
    if (!CheckAccess(source, OF_Read | OF_ShareDenyWrite)) {
        ThrowLastError(source);
    }
    const bool destinationExists = CheckAccess(destination, AccessExists);
    if (!destinationExists) {
        const CUnicodeString folder = ExtractFolder(destination);
        if (!DirectoryExists(folder)) {
            ThrowFileErrorCode(FileErrorBadPath, folder);
        }
    } else if (!CheckAccess(destination, OF_Write | OF_ShareExclusive)) {
        ThrowFileErrorCode(FileErrorAccessDenied, destination);
    }
    if (destinationExists) {
        // The existing destination is deleted before the second attempt.
        DeleteFile(destination);
    }
    if (!CopyFileW(source.GetString(), destination.GetString(), FALSE)) {
        ThrowLastError(destination);
    }
}

void CNativeFileSystem::MoveFile(const CUnicodeString& destination, const CUnicodeString& source) {
    // The move replaces an existing destination and may copy across volumes. With write-through,
    // it returns only after the data is flushed.
    const DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (!MoveFileExW(source.GetString(), destination.GetString(), flags)) {
        ThrowLastError(destination);
    }
}

void CNativeFileSystem::ReplaceFile(const CUnicodeString& destination,
                                    const CUnicodeString& source) {
    // Without MOVEFILE_COPY_ALLOWED, this fails when source and destination are on different
    // volumes.
    if (!MoveFileExW(source.GetString(), destination.GetString(), MOVEFILE_REPLACE_EXISTING)) {
        ThrowLastError(destination);
    }
}

void CNativeFileSystem::RenameFile(const CUnicodeString& source,
                                   const CUnicodeString& destination) {
    // Argument order is source then destination, the reverse of MoveFile and ReplaceFile.
    // MoveFileW fails if the destination exists.
    if (!MoveFileW(source.GetString(), destination.GetString())) {
        ThrowLastError(destination);
    }
}

int32_t CNativeFileSystem::GetFreeSpaceKb(const CUnicodeString& path) {
    // The file system that holds the path answers (every mount is a volume of its own); a
    // file that is yet to be written is asked about through its folder.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(path.GetString(), &available, nullptr, nullptr)) {
        const DWORD error = GetLastError();
        // Errors other than a missing file or path are thrown at once. For those two, the folder
        // answers for the path.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
            ThrowFileException(error, path);
        }
        const CUnicodeString folder = ExtractFolder(path);
        if (!GetDiskFreeSpaceExW(folder.GetString(), &available, nullptr, nullptr)) {
            ThrowLastError(path);
        }
    }
    const uint64_t kilobytes = available.QuadPart / 1024;
    return static_cast<int32_t>(kilobytes > FreeSpaceCapKb ? FreeSpaceCapKb : kilobytes);
}

void CNativeFileSystem::CreateDirectory(const CUnicodeString& path) {
    if (CreateDirectoryW(path.GetString(), nullptr)) {
        return;
    }
    // Example: "C:\a\b\c" with only "C:\a" present first fails with ERROR_PATH_NOT_FOUND. The
    // recursion then builds "C:\a\b", and the last call makes "C:\a\b\c".
    const DWORD firstError = GetLastError();
    if (firstError != ERROR_PATH_NOT_FOUND && firstError != ERROR_FILE_NOT_FOUND) {
        ThrowFileException(firstError, path);
    }
    const CUnicodeString parent = CreatableParent(path);
    // If the parent exists or cannot be created, a missing parent was not the cause, so the first
    // error is thrown.
    if (parent.IsEmpty() || DirectoryExists(parent)) {
        ThrowFileException(firstError, path);
    }
    CreateDirectory(parent);
    if (!CreateDirectoryW(path.GetString(), nullptr)) {
        ThrowLastError(path);
    }
}

void CNativeFileSystem::RemoveDirectory(const CUnicodeString& path) {
    if (!RemoveDirectoryW(path.GetString())) {
        ThrowLastError(path);
    }
}

void CNativeFileSystem::RemoveDirectoryTree(const CUnicodeString& path) {
    if (!RemoveDirectoryTreeW(path.GetString())) {
        ThrowLastError(path);
    }
}

void CNativeFileSystem::FindFiles(const CUnicodeString& directory, CArray<CFileStatus>& entries,
                                  const CUnicodeString& mask) {
    // The list is emptied first. A directory with no match leaves it empty without an error.
    entries.RemoveAll();
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(CombinePath(directory, mask).GetString(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_FILES || error == ERROR_FILE_NOT_FOUND) {
            return;
        }
        ThrowFileException(error, directory);
    }
    DWORD error = ERROR_SUCCESS;
    try {
        do {
            CFileStatus status = StatusFromFindData(directory, data);
            if (!IsDotEntry(status.name)) {
                entries.Append(status);
            }
        } while (FindNextFileW(find, &data));
        // The error is read straight after FindNextFileW fails; ERROR_NO_MORE_FILES marks a normal
        // end.
        error = GetLastError();
    } catch (CException*) {
        // The find handle is closed if Append or the status building throws.
        FindClose(find);
        throw;
    }
    FindClose(find);
    if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND) {
        ThrowFileException(error, directory);
    }
}

void CNativeFileSystem::GetFileStatus(const CUnicodeString& path, CFileStatus& status) {
    status.fullPath = path;
    // The name is taken from the path as given, before it is made full.
    status.name = ExtractFileName(path);
    status.fullPath = GetFullPath(status.fullPath);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(status.fullPath.GetString(), GetFileExInfoStandard, &data)) {
        ThrowLastError(path);
    }
    status.attributes = data.dwFileAttributes;
    status.creationTime = FromFileTime(data.ftCreationTime);
    status.lastWriteTime = FromFileTime(data.ftLastWriteTime);
    status.lastAccessTime = FromFileTime(data.ftLastAccessTime);
    status.size = FromHalves(data.nFileSizeHigh, data.nFileSizeLow);
}

void CNativeFileSystem::SetFileStatus(const CUnicodeString& path, const CFileStatus& status) {
    const uint32_t current = GetAttributes(path);
    const bool attributesDiffer = current != status.attributes;
    const bool readOnly = (current & FILE_ATTRIBUTE_READONLY) != 0;
    // A read-only file must become writable before its times can be set.
    if (attributesDiffer && readOnly) {
        SetAttributes(path, status.attributes);
    }
    // All three times zero means only the attributes change.
    if (status.creationTime == 0 && status.lastAccessTime == 0 && status.lastWriteTime == 0) {
        return;
    }
    HANDLE handle = CreateFileW(path.GetString(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ThrowLastError(path);
    }
    const FILETIME creation = ToFileTime(status.creationTime);
    const FILETIME lastAccess = ToFileTime(status.lastAccessTime);
    const FILETIME lastWrite = ToFileTime(status.lastWriteTime);
    // A zero time passes null, which leaves that time unchanged.
    const BOOL timesSet = SetFileTime(handle, status.creationTime != 0 ? &creation : nullptr,
                                      status.lastAccessTime != 0 ? &lastAccess : nullptr,
                                      status.lastWriteTime != 0 ? &lastWrite : nullptr);
    // The error is saved before CloseHandle can overwrite it.
    const DWORD timeError = GetLastError();
    const BOOL closed = CloseHandle(handle);
    if (!timesSet) {
        ThrowFileException(timeError, path);
    }
    if (!closed) {
        ThrowLastError(path);
    }
    if (attributesDiffer && !readOnly) {
        SetAttributes(path, status.attributes);
    }
}

// --- Special folders and application-data folders --------------------------------------

namespace {

// Guards the three application-data folders; ready on first use.
struct CSpecialFolders {
    CSpecialFolders() { InitializeCriticalSection(&lock); }
    ~CSpecialFolders() { DeleteCriticalSection(&lock); }
    CSpecialFolders(const CSpecialFolders&) = delete;
    CSpecialFolders& operator=(const CSpecialFolders&) = delete;

    CRITICAL_SECTION lock;
    CUnicodeString local;
    CUnicodeString roaming;
    CUnicodeString common;
};

CSpecialFolders& SpecialFolders() {
    static CSpecialFolders folders;
    return folders;
}

struct CFolderMapping {
    int32_t number;
    int csidl;
};

// Maps the library's folder numbers to CSIDL values.
constexpr CFolderMapping FolderTable[] = {
    {FolderRoamingAppData, CSIDL_APPDATA},
    {FolderCommonAppData, CSIDL_COMMON_APPDATA},
    {FolderLocalAppData, CSIDL_LOCAL_APPDATA},
};

// An unlisted number triggers an assertion and returns -1.
int CsidlOf(int32_t folderNumber) {
    for (const CFolderMapping& mapping : FolderTable) {
        if (mapping.number == folderNumber) {
            return mapping.csidl;
        }
    }
    TOBJ_ASSERT(false);
    return -1;
}

// The folder through its item list, when the direct question failed.
CUnicodeString FolderFromItemList(int csidl) {
    // Fallback used when SHGetFolderPathW fails. A failed lookup throws its HRESULT, the item list
    // is freed with CoTaskMemFree, and a list with no file-system path yields an empty string.
    LPITEMIDLIST list = nullptr;
    const HRESULT hr = SHGetSpecialFolderLocation(nullptr, csidl, &list);
    if (FAILED(hr)) {
        ThrowComException(hr, nullptr);
    }
    char16_t buffer[MAX_PATH] = {};
    const BOOL found = SHGetPathFromIDListW(list, buffer);
    CoTaskMemFree(list);
    return found ? CUnicodeString::FromFixedBuffer(buffer, MAX_PATH) : CUnicodeString();
}

void SetFolder(CUnicodeString CSpecialFolders::*member, int32_t folderNumber,
               const CUnicodeString& subPath) {
    // The path is built before taking the lock; the member pointer picks which of the three fields
    // is set.
    const CUnicodeString folder = GetSpecialFolder(folderNumber) + subPath;
    CSpecialFolders& folders = SpecialFolders();
    const CLockGuard guard(folders.lock);
    folders.*member = folder;
}

CUnicodeString GetFolder(CUnicodeString CSpecialFolders::*member) {
    CSpecialFolders& folders = SpecialFolders();
    const CLockGuard guard(folders.lock);
    return folders.*member;
}

} // namespace

CUnicodeString GetSpecialFolder(int32_t folderNumber) {
    const int csidl = CsidlOf(folderNumber);
    char16_t buffer[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) {
        // AddSeparator ends the folder with a separator, so SetFolder can append its sub-path
        // directly.
        return AddSeparator(CUnicodeString::FromFixedBuffer(buffer, MAX_PATH));
    }
    return AddSeparator(FolderFromItemList(csidl));
}

// Example: subPath "Tool\" gives each folder the form of its special folder plus "Tool\". An
// unknown folder would assert in CsidlOf.
void SetApplicationDataSubPath(const CUnicodeString& subPath) {
    SetFolder(&CSpecialFolders::local, FolderLocalAppData, subPath);
    SetFolder(&CSpecialFolders::roaming, FolderRoamingAppData, subPath);
    SetFolder(&CSpecialFolders::common, FolderCommonAppData, subPath);
}

// All three folders are set to the same folder, with no sub-path added.
void SetApplicationDataFolders(const CUnicodeString& folder) {
    CSpecialFolders& folders = SpecialFolders();
    const CLockGuard guard(folders.lock);
    folders.local = folder;
    folders.roaming = folder;
    folders.common = folder;
}

CUnicodeString GetLocalAppDataFolder() {
    return GetFolder(&CSpecialFolders::local);
}

CUnicodeString GetRoamingAppDataFolder() {
    return GetFolder(&CSpecialFolders::roaming);
}

CUnicodeString GetCommonAppDataFolder() {
    return GetFolder(&CSpecialFolders::common);
}

// Clears all three folders under the lock.
void TerminateNativeFileSystem() {
    SetApplicationDataFolders(CUnicodeString());
}

} // namespace TObj
