// The file systems behind every file operation, the choice of one for a path, and the
// path functions.
//
// Paths here are POSIX paths as the platform layer gives them: '/' is the one root and
// there are no drive letters; '\' also separates components in the splitting functions.
#pragma once

#include <cstdint>

#include "basefile.h"
#include "platform/files.h"
#include "platform/modules.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

class CFile;

// One directory entry or file. Times count 100-nanosecond units since 1601-01-01 (never
// negative); a time of 0 given to SetFileStatus leaves that time unchanged.
struct CFileStatus {
    int64_t creationTime = 0;
    int64_t lastWriteTime = 0;
    int64_t lastAccessTime = 0;
    int64_t size = 0;
    uint32_t attributes = 0;
    CUnicodeString fullPath;
    CUnicodeString name; // the last path component
};

// Access mode of CheckAccess that asks only whether an entry of any kind exists.
inline constexpr uint32_t AccessExists = 0xFF00FF00;

// The operations of one file system. Failures throw CFileException pointers with the
// path concerned, except where a result says otherwise.
class CFileSystemBase {
public:
    CFileSystemBase() = default;
    CFileSystemBase(const CFileSystemBase&) = delete;
    CFileSystemBase& operator=(const CFileSystemBase&) = delete;
    virtual ~CFileSystemBase() = default;

    // A new open file, owned by the caller; the arguments are those of CreateFileW, extra
    // and owner are for file systems that need them.
    virtual CBaseFile* OpenFile(const CUnicodeString& path, uint32_t access, uint32_t share,
                                LPSECURITY_ATTRIBUTES securityAttributes, uint32_t disposition,
                                uint32_t attributes, HANDLE templateFile, uint32_t extra,
                                CFile* owner) = 0;
    // Never throws.
    virtual bool DirectoryExists(const CUnicodeString& path) = 0;
    // mode is AccessExists or open flags with a share value; never throws.
    virtual bool CheckAccess(const CUnicodeString& path, uint32_t mode) = 0;
    virtual void SetAttributes(const CUnicodeString& path, uint32_t attributes) = 0;
    virtual uint32_t GetAttributes(const CUnicodeString& path) = 0;
    virtual void DeleteFile(const CUnicodeString& path) = 0;
    // Never throws.
    virtual bool TryDeleteFile(const CUnicodeString& path) = 0;
    // Replaces an existing destination, also a read-only one when it may be written.
    virtual void CopyFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    virtual void MoveFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    virtual void ReplaceFile(const CUnicodeString& destination, const CUnicodeString& source) = 0;
    virtual void RenameFile(const CUnicodeString& source, const CUnicodeString& destination) = 0;
    // Kilobytes available to the caller on the volume of path, at most 0x7FFFFFFF.
    virtual int32_t GetFreeSpaceKb(const CUnicodeString& path) = 0;
    // Creates missing parents too.
    virtual void CreateDirectory(const CUnicodeString& path) = 0;
    virtual void RemoveDirectory(const CUnicodeString& path) = 0;
    // Removes a directory with everything in it; a link inside is removed, never followed.
    // This walk through FindFiles suits a file system without links; one with links must
    // remove the tree without following them also when an entry is swapped for a link.
    virtual void RemoveDirectoryTree(const CUnicodeString& path);
    // The entries of directory that match mask, without "." and "..".
    virtual void FindFiles(const CUnicodeString& directory, CArray<CFileStatus>& entries,
                           const CUnicodeString& mask) = 0;
    virtual void GetFileStatus(const CUnicodeString& path, CFileStatus& status) = 0;
    virtual void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) = 0;
};

// The file system that serves path: the virtual one when it claims the path, otherwise
// the native one.
CFileSystemBase& GetFileSystem(const CUnicodeString& path);

// Removes a directory with everything in it, through the file system that serves it.
void RemoveDirectoryTree(const CUnicodeString& path);

// --- Path functions -------------------------------------------------------------------

// Trimmed and made absolute; an empty path stays empty. A path that the virtual file
// system claims is only trimmed, since it names no place on disk.
CUnicodeString GetFullPath(const CUnicodeString& path);
CUnicodeString GetModuleFilePath(HMODULE module);
CUnicodeString GetExecutablePath();
CUnicodeString GetExecutableFolder();
// The folder of the module that holds this library.
CUnicodeString GetModuleFolder();

// The parts of a path by the runtime's splitting rules; folders keep their separator.
CUnicodeString ExtractDrive(const CUnicodeString& path);
CUnicodeString ExtractFolderPart(const CUnicodeString& path);
CUnicodeString ExtractFileTitle(const CUnicodeString& path);
CUnicodeString ExtractExtension(const CUnicodeString& path);
// Title plus extension.
CUnicodeString ExtractFileName(const CUnicodeString& path);
// Drive plus folder.
CUnicodeString ExtractFolder(const CUnicodeString& path);
CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& folder,
                        const CUnicodeString& title, const CUnicodeString& extension);

// "\" for an empty path; unchanged when it ends with a separator; otherwise the separator
// the path uses last ("\" when it has none) appended.
CUnicodeString AddSeparator(const CUnicodeString& path);
// The file name of name (any folder in it is dropped) inside folder.
CUnicodeString CombinePath(const CUnicodeString& folder, const CUnicodeString& name);
// "\\server\share\" for network paths, "/" for absolute POSIX paths, "C:\" for drive
// paths, "\" when there is no root.
CUnicodeString GetRoot(const CUnicodeString& path);

} // namespace TObj
