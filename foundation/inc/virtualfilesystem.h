// The in-memory file system's place in the routing of paths.
//
// Only its claim on the paths under its root prefix is built: every operation on a claimed
// path fails with a file error that says the request is not supported, and the answering
// operations (DirectoryExists, CheckAccess, TryDeleteFile) answer false. In-memory files
// and directories are not offered.
#pragma once

#include "filesystem.h"

namespace TObj {

// The name of the virtual file system's root directory, which every path it serves starts
// with; '\' and '/' count as the same separator.
inline constexpr char16_t VirtualRootPrefix[] = u"\\\\Orvex\\TarnObjects\\VirtualFiles$\\";

class CVirtualFileSystem final : public CFileSystemBase {
public:
    CVirtualFileSystem();
    ~CVirtualFileSystem() override;

    // Whether path starts with the root prefix, compared without regard to case.
    bool Claims(const CUnicodeString& path) const;

    CBaseFile* OpenFile(const CUnicodeString& path, uint32_t access, uint32_t share,
                        LPSECURITY_ATTRIBUTES securityAttributes, uint32_t disposition,
                        uint32_t attributes, HANDLE templateFile, uint32_t extra,
                        CFile* owner) override;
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
    void FindFiles(const CUnicodeString& directory, CArray<CFileStatus>& entries,
                   const CUnicodeString& mask) override;
    void GetFileStatus(const CUnicodeString& path, CFileStatus& status) override;
    void SetFileStatus(const CUnicodeString& path, const CFileStatus& status) override;
};

// The one instance; asking for it after it is gone is an internal error.
CVirtualFileSystem& GetVirtualFileSystem();

} // namespace TObj
