// The choice of a file system for a path, and the path functions.
#include "filesystem.h"

#include "errors.h"
#include "nativefilesystem.h"
#include "platform/memory.h"
#include "platform/paths.h"
#include "virtualfilesystem.h"

namespace TObj {

namespace {

// Room for the first call of GetFullPathNameW; a longer result leads to a second call with the
// exact size.
constexpr int32_t DefaultPathBuffer = 261;

bool IsSeparator(char16_t character) {
    return character == u'\\' || character == u'/';
}

CUnicodeString Trimmed(const CUnicodeString& path) {
    CUnicodeString trimmed = path;
    trimmed.Trim();
    return trimmed;
}

// The four parts of a path. Each buffer holds the whole path, so no part is ever too long
// to be split off.
struct CPathParts {
    // Each part gets the path's length plus one, room for the whole path and its terminator;
    // afterwards every part's length is cut back to where _wsplitpath_s put its NUL.
    explicit CPathParts(const CUnicodeString& path) {
        const int32_t room = path.GetLength() + 1;
        const auto size = static_cast<size_t>(room);
        _wsplitpath_s(path.GetString(), drive.GetBuffer(room), size, folder.GetBuffer(room), size,
                      title.GetBuffer(room), size, extension.GetBuffer(room), size);
        for (CUnicodeString* part : {&drive, &folder, &title, &extension}) {
            part->SetLength(CUnicodeString(part->GetString()).GetLength());
        }
    }
    CUnicodeString drive;
    CUnicodeString folder;
    CUnicodeString title;
    CUnicodeString extension;
};

// The separator at or after start, or -1.
int32_t FindSeparator(const CUnicodeString& path, int32_t start) {
    for (int32_t index = start; index < path.GetLength(); ++index) {
        if (IsSeparator(path[index])) {
            return index;
        }
    }
    return -1;
}

} // namespace

// The virtual file system is asked first; any path it does not claim goes to the native one.
CFileSystemBase& GetFileSystem(const CUnicodeString& path) {
    CVirtualFileSystem& virtualFileSystem = GetVirtualFileSystem();
    if (virtualFileSystem.Claims(path)) {
        return virtualFileSystem;
    }
    return GetNativeFileSystem();
}

void CFileSystemBase::RemoveDirectoryTree(const CUnicodeString& path) {
    CArray<CFileStatus> entries;
    // Depth first: every entry goes before the directory itself, so the directory is empty by the
    // time RemoveDirectory is called.
    FindFiles(path, entries, CUnicodeString(u"*"));
    for (const CFileStatus& entry : entries) {
        // A link is removed itself, never followed: its target lies outside the tree.
        const bool isLink = (entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        if (!isLink && (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            RemoveDirectoryTree(entry.fullPath);
        } else {
            DeleteFile(entry.fullPath);
        }
    }
    RemoveDirectory(path);
}

void RemoveDirectoryTree(const CUnicodeString& path) {
    GetFileSystem(path).RemoveDirectoryTree(path);
}

CUnicodeString GetFullPath(const CUnicodeString& path) {
    // Blank input and paths the virtual file system claims come back trimmed but otherwise
    // unchanged; errors name the untrimmed path.
    const CUnicodeString trimmed = Trimmed(path);
    if (trimmed.IsEmpty() || GetVirtualFileSystem().Claims(trimmed)) {
        return trimmed;
    }
    CUnicodeString fullPath;
    DWORD length = GetFullPathNameW(trimmed.GetString(), DefaultPathBuffer,
                                    fullPath.GetBuffer(DefaultPathBuffer), nullptr);
    // When the buffer is too small the call returns the size it needs, terminator included, so a
    // second call with that size fits; on success the length excludes the terminator.
    if (length > DefaultPathBuffer) {
        const auto room = static_cast<int32_t>(length);
        length = GetFullPathNameW(trimmed.GetString(), length, fullPath.GetBuffer(room), nullptr);
    }
    if (length == 0) {
        ThrowFileException(GetLastError(), path);
    }
    fullPath.SetLength(static_cast<int32_t>(length));
    return fullPath;
}

CUnicodeString GetModuleFilePath(HMODULE module) {
    GetNativeFileSystem();
    CUnicodeString filePath;
    // GetModuleFileNameW cuts a long name to the buffer and returns the buffer size, so only a
    // length below room is complete; room doubles from MAX_PATH until that holds.
    for (int32_t room = MAX_PATH;; room *= 2) {
        const DWORD length =
            GetModuleFileNameW(module, filePath.GetBuffer(room), static_cast<DWORD>(room));
        if (length == 0) {
            ThrowFileException(GetLastError(), CUnicodeString());
        }
        if (static_cast<int32_t>(length) < room) {
            filePath.SetLength(static_cast<int32_t>(length));
            return filePath;
        }
    }
}

CUnicodeString GetExecutablePath() {
    return GetModuleFilePath(GetModuleHandleW(nullptr));
}

CUnicodeString GetExecutableFolder() {
    return ExtractFolder(GetExecutablePath());
}

CUnicodeString GetModuleFolder() {
    // The module that holds this function is the one whose image contains its code.
    MEMORY_BASIC_INFORMATION information{};
    VirtualQuery(reinterpret_cast<const void*>(&GetModuleFolder), &information,
                 sizeof(information));
    return ExtractFolder(GetModuleFilePath(static_cast<HMODULE>(information.AllocationBase)));
}

CUnicodeString ExtractDrive(const CUnicodeString& path) {
    return CPathParts(path).drive;
}

CUnicodeString ExtractFolderPart(const CUnicodeString& path) {
    return CPathParts(path).folder;
}

CUnicodeString ExtractFileTitle(const CUnicodeString& path) {
    return CPathParts(path).title;
}

CUnicodeString ExtractExtension(const CUnicodeString& path) {
    return CPathParts(path).extension;
}

// Name and extension together: C:\dir\a.txt gives a.txt, while ExtractFolder gives C:\dir\.
CUnicodeString ExtractFileName(const CUnicodeString& path) {
    const CPathParts parts(path);
    return parts.title + parts.extension;
}

CUnicodeString ExtractFolder(const CUnicodeString& path) {
    const CPathParts parts(path);
    return parts.drive + parts.folder;
}

CUnicodeString MakePath(const CUnicodeString& drive, const CUnicodeString& folder,
                        const CUnicodeString& title, const CUnicodeString& extension) {
    const int32_t needed =
        drive.GetLength() + folder.GetLength() + title.GetLength() + extension.GetLength() + 3;
    // The buffer is never smaller than MAX_PATH characters; the result's length is taken from the
    // NUL that _wmakepath_s writes.
    const int32_t room = needed > static_cast<int32_t>(MAX_PATH) ? needed : MAX_PATH;
    CUnicodeString path;
    char16_t* buffer = path.GetBuffer(room);
    _wmakepath_s(buffer, static_cast<size_t>(room) + 1, drive.GetString(), folder.GetString(),
                 title.GetString(), extension.GetString());
    path.SetLength(CUnicodeString(buffer).GetLength());
    return path;
}

// Empty becomes a lone backslash and a trailing separator is kept; otherwise the last separator
// kind in the path is reused, so a/b becomes a/b/ and C: becomes C:\.
CUnicodeString AddSeparator(const CUnicodeString& path) {
    const int32_t length = path.GetLength();
    if (length == 0) {
        return CUnicodeString(u"\\");
    }
    if (IsSeparator(path[length - 1])) {
        return path;
    }
    char16_t separator = u'\\';
    for (int32_t index = length - 1; index >= 0; --index) {
        if (IsSeparator(path[index])) {
            separator = path[index];
            break;
        }
    }
    CUnicodeString result = path;
    result += separator;
    return result;
}

CUnicodeString CombinePath(const CUnicodeString& folder, const CUnicodeString& name) {
    // The separator makes the whole folder parse as drive and folder instead of leaving its last
    // name as a title; from name only title and extension are kept, so C:\x with d\f.txt gives
    // C:\x\f.txt.
    CUnicodeString trimmed = Trimmed(folder);
    if (!trimmed.IsEmpty()) {
        trimmed = AddSeparator(trimmed);
    }
    const CPathParts folderParts(trimmed);
    const CPathParts nameParts(name);
    return MakePath(folderParts.drive, folderParts.folder, nameParts.title, nameParts.extension);
}

CUnicodeString GetRoot(const CUnicodeString& path) {
    const CUnicodeString trimmed = Trimmed(path);
    // Two equal leading separators start a UNC path whose root runs through the separator after
    // the share: \\srv\sh\dir gives \\srv\sh\, and \\srv\sh gains a closing separator.
    if (trimmed.GetLength() >= 2 && IsSeparator(trimmed[0]) && trimmed[1] == trimmed[0]) {
        const int32_t afterServer = FindSeparator(trimmed, 2);
        const int32_t afterShare = afterServer < 0 ? -1 : FindSeparator(trimmed, afterServer + 1);
        return afterShare < 0 ? AddSeparator(trimmed) : trimmed.Mid(0, afterShare + 1);
    }
    const CUnicodeString drive = CPathParts(trimmed).drive;
    if (drive.IsEmpty() && !trimmed.IsEmpty() && IsSeparator(trimmed[0])) {
        // An absolute POSIX path: its root is the one root of the machine.
        return CUnicodeString(u"/");
    }
    // A relative path without a drive yields a lone backslash, and C:\x yields C:\.
    return AddSeparator(drive);
}

} // namespace TObj
