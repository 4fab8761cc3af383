// The interface of every open file, whichever file system serves it.
#pragma once

#include <cstdint>

#include "unicodestring.h"

namespace TObj {

// Origins of Seek.
enum SeekOrigin : int32_t { SeekBegin = 0, SeekCurrent = 1, SeekEnd = 2 };

// An open file. Failures of the system are thrown as CFileException pointers carrying the
// file's full name; misuse (a closed file, a null buffer, a negative count) is an internal
// error. Objects are allocated through the thread's current memory manager (tagged), so
// whoever deletes one returns it to the manager that supplied it.
class CBaseFile {
public:
    CBaseFile() = default;
    CBaseFile(const CBaseFile&) = delete;
    CBaseFile& operator=(const CBaseFile&) = delete;
    virtual ~CBaseFile() = default;

    // The full path; empty once closed.
    virtual CUnicodeString GetFileName() const = 0;
    // Returns the bytes read: fewer than count at the end of the file, 0 at its end.
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual void Write(const void* buffer, int32_t count) = 0;
    virtual int64_t GetPosition() = 0;
    // Returns the new position.
    virtual int64_t Seek(int64_t offset, int32_t origin) = 0;
    // Cuts or extends the file; the position is then at the new end.
    virtual void SetLength(int64_t length) = 0;
    virtual int64_t GetLength() = 0;
    // Closes without reporting any failure.
    virtual void Abort() = 0;
    virtual void Flush() = 0;
    // Closes and throws when the system reports a failure.
    virtual void Close() = 0;
    virtual bool IsEndOfFile() { return GetPosition() == GetLength(); }

    static void* operator new(std::size_t size);
    static void operator delete(void* block) noexcept;
};

} // namespace TObj
