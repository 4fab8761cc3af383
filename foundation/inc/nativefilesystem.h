// The operating system's file system, the special folders and the program's
// application-data folders.
#pragma once

#include "filesystem.h"

namespace TObj {

// Maps every operation onto the system's file calls; each failure throws a CFileException
// with the system error and the path concerned. Keeps no state.
class CNativeFileSystem final : public CFileSystemBase {
public:
    // There is one instance; a second one is an internal error and replaces the first.
    CNativeFileSystem();
    ~CNativeFileSystem() override;

    CBaseFile* OpenFile(const CUnicodeString& path, uint32_t access, uint32_t share,
                        LPSECURITY_ATTRIBUTES securityAttributes, uint32_t disposition,
                        uint32_t attributes, HANDLE templateFile, uint32_t extra,
                        CFile* owner) override;
    // True for "/" and for absolute paths of existing folders.
    bool DirectoryExists(const CUnicodeString& path) override;
    bool CheckAccess(const CUnicodeString& path, uint32_t mode) override;
    void SetAttributes(const CUnicodeString& path, uint32_t attributes) override;
    uint32_t GetAttributes(const CUnicodeString& path) override;
    void DeleteFile(const CUnicodeString& path) override;
    bool TryDeleteFile(const CUnicodeString& path) override;
    void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) override;
    void RenameFile(const CUnicodeString& source, const CUnicodeString& destination) override;
    int32_t GetFreeSpaceKb(const CUnicodeString& path) override;
    void CreateDirectory(const CUnicodeString& path) override;
    void RemoveDirectory(const CUnicodeString& path) override;
    // Never follows a link, also not the path itself when it is one.
    void RemoveDirectoryTree(const CUnicodeString& path) override;
    void FindFiles(const CUnicodeString& directory, CArray<CFileStatus>& entries,
                   const CUnicodeString& mask) override;
    void GetFileStatus(const CUnicodeString& path, CFileStatus& status) override;
    void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) override;

private:
    // The attributes of the entry itself (never a listing of its folder, which may be
    // refused, reads '*' and '?' as wildcards and costs as much as the folder is large),
    // with critical-error boxes suppressed; INVALID_FILE_ATTRIBUTES when there is none.
    static uint32_t QuietAttributes(const CUnicodeString& path);
};

// The instance; asking for it after it is gone is an internal error.
CNativeFileSystem& GetNativeFileSystem();

// The library's own folder numbers.
enum SpecialFolder : int32_t {
    FolderRoamingAppData = 2,
    FolderCommonAppData = 6,
    FolderLocalAppData = 24,
};

// A special folder, always ending with a separator; an unknown number is an internal
// error.
CUnicodeString GetSpecialFolder(int32_t folderNumber);

// Sets the local, roaming and common application-data folders of the program to the
// special folders joined with subPath.
void SetApplicationDataSubPath(const CUnicodeString& subPath);
// Sets all three application-data folders to one folder: the fall-back of start-up when
// the special folders cannot be had.
void SetApplicationDataFolders(const CUnicodeString& folder);
CUnicodeString GetLocalAppDataFolder();
CUnicodeString GetRoamingAppDataFolder();
CUnicodeString GetCommonAppDataFolder();

// Ends the native file system's part in a run of the library: the application-data
// folders that start-up gave it are forgotten (empty until the next start-up sets them).
void TerminateNativeFileSystem();

} // namespace TObj
