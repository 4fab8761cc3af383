// Files opened by path through the file system that serves the path, and the whole-file
// reading and writing of text.
#pragma once

#include <cstdint>

#include "basefile.h"
#include "platform/files.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

class CFileSystemBase;

// Open flags: one access value, one share value and optional creation bits.
enum OpenFlags : uint32_t {
    OF_Read = 0x0,
    OF_Write = 0x1,
    OF_ReadWrite = 0x2,
    OF_AccessMask = 0x3,
    OF_ShareExclusive = 0x10,
    OF_ShareDenyWrite = 0x20,
    OF_ShareDenyRead = 0x30,
    OF_ShareDenyNone = 0x40,
    OF_ShareMask = 0x70,
    // Create the file: truncated, or kept as it is together with OF_NoTruncate.
    OF_Create = 0x1000,
    OF_NoTruncate = 0x2000,
};

// The access and share values of CreateFileW for open flags. An access value of 3 or a
// share value other than the four defined ones is an internal error and is taken as 0.
uint32_t AccessFromOpenFlags(uint32_t openFlags);
uint32_t ShareFromOpenFlags(uint32_t openFlags);

// The file the rest of the system uses: closed after construction, open after Open, and
// closed again by Close, Abort or destruction; it can be reopened. Every operation is
// forwarded to the file object that the serving file system created.
class CFile final : public CBaseFile {
public:
    CFile() = default;
    // Closes an open file; a failure is reported, never thrown.
    ~CFile() override;

    // Opens path (made a full path first) with open flags, Win32 attributes and creation
    // flags; extra goes unchanged to the file system's open operation.
    void Open(const CUnicodeString& path, uint32_t openFlags, uint32_t attributes,
              uint32_t extra = 0);
    bool IsOpen() const noexcept { return file_ != nullptr; }

    CUnicodeString GetFileName() const override;
    int32_t Read(void* buffer, int32_t count) override;
    void Write(const void* buffer, int32_t count) override;
    int64_t GetPosition() override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    int64_t GetLength() override;
    void Abort() override;
    void Flush() override;
    void Close() override;
    bool IsEndOfFile() override;

private:
    // The implementing file; when closed, an internal error, and null for a caller that
    // goes on because nobody catches it.
    CBaseFile* Implementation(int line) const;

    CBaseFile* file_ = nullptr;
    CFileSystemBase* fileSystem_ = nullptr;
};

// The whole content of a text file: UTF-16 with a byte-order mark of either order, UTF-8
// with its mark, or else the ANSI code page. NUL characters read as spaces.
CUnicodeString ReadTextFile(const CUnicodeString& path);

// Writes lines as a UTF-16 little-endian file with a byte-order mark, "\r\n" between
// lines and none after the last.
void WriteTextFile(const CUnicodeString& path, const CArray<CUnicodeString>& lines);

} // namespace TObj
