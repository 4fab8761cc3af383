// The virtual file system's claim on its root prefix; its operations are not offered.
#include "virtualfilesystem.h"

#include "errors.h"
#include "message.h"
#include "platform/errors.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"virtualfilesystem";

// The messages of the in-memory files and of the archive kept in them. This program opens
// neither, but the library registers them all the same: the message dumps tell the
// translators of resource modules which names the library may ask for.
const CMessage MSG_MEMORY_FILE(u"MSG_MEMORY_FILE");
const CMessage MSG_FAST_MEMORY_FILE(u"MSG_FAST_MEMORY_FILE");
const CMessage MSG_VIRTUAL_MEMORY_FILE(u"MSG_VIRTUAL_MEMORY_FILE");
const CMessage ERR_BAD_ARCHIVE(u"ERR_BAD_ARCHIVE");
const CMessage ERR_BAD_ARCHIVE_VERSION(u"ERR_BAD_ARCHIVE_VERSION");
// Counts the UTF-16 units of VirtualRootPrefix before its terminating NUL: the array's byte size
// over the unit size, minus one. For example, a four-character prefix is five units, or 10 bytes,
// and 10 / 2 - 1 = 4.
constexpr int32_t PrefixLength = sizeof(VirtualRootPrefix) / sizeof(char16_t) - 1;

// Points at the live instance. The constructor sets it, and the destructor clears it only when it
// still points at that object.
CVirtualFileSystem* g_instance = nullptr;

bool IsSeparator(char16_t character) {
    return character == u'\\' || character == u'/';
}

// Only ASCII 'a' to 'z' move down by 32 to upper case; for example, 'q' (0x71) becomes 'Q' (0x51).
// Other letters keep their case, so they compare case-sensitively.
char16_t FoldCase(char16_t character) {
    return character >= u'a' && character <= u'z' ? static_cast<char16_t>(character - 32)
                                                  : character;
}

// Being [[noreturn]] lets the value-returning methods below end in this call without a return
// statement.
[[noreturn]] void ThrowNotSupported(const CUnicodeString& path) {
    ThrowFileException(ERROR_NOT_SUPPORTED, path);
}

} // namespace

CVirtualFileSystem::CVirtualFileSystem() {
    // Only one instance may be registered at a time.
    TOBJ_ASSERT(g_instance == nullptr);
    g_instance = this;
}

CVirtualFileSystem::~CVirtualFileSystem() {
    if (g_instance == this) {
        g_instance = nullptr;
    }
}

// The static is built on the first call, and its constructor registers it in g_instance. Later
// calls return whatever g_instance holds, or the static when g_instance was cleared.
CVirtualFileSystem& GetVirtualFileSystem() {
    static CVirtualFileSystem instance;
    TOBJ_ASSERT(g_instance != nullptr);
    return g_instance != nullptr ? *g_instance : instance;
}

// Paths shorter than the prefix fail at once, which keeps path[index] in range. A separator in the
// prefix matches either slash, and other characters match ignoring ASCII case, so "A/" matches
// "a\".
bool CVirtualFileSystem::Claims(const CUnicodeString& path) const {
    if (path.GetLength() < PrefixLength) {
        return false;
    }
    for (int32_t index = 0; index < PrefixLength; ++index) {
        const char16_t character = path[index];
        const char16_t expected = VirtualRootPrefix[index];
        const bool same = IsSeparator(expected) ? IsSeparator(character)
                                                : FoldCase(character) == FoldCase(expected);
        if (!same) {
            return false;
        }
    }
    return true;
}

CBaseFile* CVirtualFileSystem::OpenFile(const CUnicodeString& path, uint32_t, uint32_t,
                                        LPSECURITY_ATTRIBUTES, uint32_t, uint32_t, HANDLE, uint32_t,
                                        CFile*) {
    ThrowNotSupported(path);
}

// The queries below answer false instead of throwing, so a probe sees nothing there.
bool CVirtualFileSystem::DirectoryExists(const CUnicodeString&) {
    return false;
}

bool CVirtualFileSystem::CheckAccess(const CUnicodeString&, uint32_t) {
    return false;
}

void CVirtualFileSystem::SetAttributes(const CUnicodeString& path, uint32_t) {
    ThrowNotSupported(path);
}

uint32_t CVirtualFileSystem::GetAttributes(const CUnicodeString& path) {
    ThrowNotSupported(path);
}

void CVirtualFileSystem::DeleteFile(const CUnicodeString& path) {
    ThrowNotSupported(path);
}

bool CVirtualFileSystem::TryDeleteFile(const CUnicodeString&) {
    return false;
}

// Copy, move and replace report their first argument in the exception; rename reports its second.
void CVirtualFileSystem::CopyFile(const CUnicodeString& destination, const CUnicodeString&) {
    ThrowNotSupported(destination);
}

void CVirtualFileSystem::MoveFile(const CUnicodeString& destination, const CUnicodeString&) {
    ThrowNotSupported(destination);
}

void CVirtualFileSystem::ReplaceFile(const CUnicodeString& destination, const CUnicodeString&) {
    ThrowNotSupported(destination);
}

void CVirtualFileSystem::RenameFile(const CUnicodeString&, const CUnicodeString& destination) {
    ThrowNotSupported(destination);
}

int32_t CVirtualFileSystem::GetFreeSpaceKb(const CUnicodeString& path) {
    ThrowNotSupported(path);
}

void CVirtualFileSystem::CreateDirectory(const CUnicodeString& path) {
    ThrowNotSupported(path);
}

void CVirtualFileSystem::RemoveDirectory(const CUnicodeString& path) {
    ThrowNotSupported(path);
}

void CVirtualFileSystem::FindFiles(const CUnicodeString& directory, CArray<CFileStatus>& entries,
                                   const CUnicodeString&) {
    // The list is emptied before the throw, so the caller never keeps entries from an earlier
    // call.
    entries.RemoveAll();
    ThrowNotSupported(directory);
}

void CVirtualFileSystem::GetFileStatus(const CUnicodeString& path, CFileStatus&) {
    ThrowNotSupported(path);
}

void CVirtualFileSystem::SetFileStatus(const CUnicodeString& path, const CFileStatus&) {
    ThrowNotSupported(path);
}

} // namespace TObj
