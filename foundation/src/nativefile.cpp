// CNativeFile: a file of the operating system on a Win32 file handle.
#include "nativefile.h"

#include "errors.h"
#include "filesystem.h"
#include "messagehandlers.h"
#include "ownedexception.h"

namespace TObj {

namespace {

constexpr char16_t SourceName[] = u"nativefile";

// SetFilePointer's 64-bit form: the low half is returned, the high half comes back
// through its argument; 0xFFFFFFFF with a nonzero last error is a failure.
bool MovePointer(HANDLE handle, int64_t distance, uint32_t method, int64_t& position) {
    LONG high = static_cast<LONG>(distance >> 32);
    const DWORD low =
        SetFilePointer(handle, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    // On large files a low half of 0xFFFFFFFF can be a real position, so the last error decides
    // between a position and a failure.
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) {
        return false;
    }
    // The high half keeps its sign through the shift, and the low DWORD is widened without sign,
    // so the halves combine without overlapping bits.
    position = (static_cast<int64_t>(high) << 32) | static_cast<int64_t>(low);
    return true;
}

} // namespace

CNativeFile::~CNativeFile() {
    // A destructor must not throw, so a failed close is reported and the exception deleted.
    try {
        Close();
    } catch (CException* caught) {
        ReportAndDelete(caught);
    }
}

void CNativeFile::Open(const CUnicodeString& path, uint32_t access, uint32_t share,
                       LPSECURITY_ATTRIBUTES securityAttributes, uint32_t disposition,
                       uint32_t flagsAndAttributes, HANDLE templateFile) {
    TOBJ_ASSERT(!IsOpen());
    // The full path is stored, so later errors and callers see an absolute name.
    fileName_ = GetFullPath(path);
    handle_ = CreateFileW(fileName_.GetString(), access, share, securityAttributes, disposition,
                          flagsAndAttributes, templateFile);
    if (!IsOpen()) {
        const CUnicodeString name = fileName_;
        // The name is cleared before throwing so a closed file keeps no name, while the exception
        // still names the path that failed.
        fileName_.Empty();
        ThrowFileException(GetLastError(), name);
    }
}

void CNativeFile::ThrowLastError() const {
    ThrowFileException(GetLastError(), fileName_);
}

int32_t CNativeFile::Read(void* buffer, int32_t count) {
    // Zero bytes return before the assertion, so a null buffer is accepted with a zero count.
    if (count == 0) {
        return 0;
    }
    TOBJ_ASSERT(buffer != nullptr && count > 0 && IsOpen());
    DWORD bytesRead = 0;
    if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &bytesRead, nullptr)) {
        ThrowLastError();
    }
    // A short count, or 0, means the end of the file was reached; that is not an error.
    return static_cast<int32_t>(bytesRead);
}

void CNativeFile::Write(const void* buffer, int32_t count) {
    if (count == 0) {
        return;
    }
    TOBJ_ASSERT(buffer != nullptr && count > 0 && IsOpen());
    DWORD bytesWritten = 0;
    if (!WriteFile(handle_, buffer, static_cast<DWORD>(count), &bytesWritten, nullptr)) {
        ThrowLastError();
    }
}

int64_t CNativeFile::GetPosition() {
    return Seek(0, SeekCurrent);
}

int64_t CNativeFile::Seek(int64_t offset, int32_t origin) {
    TOBJ_ASSERT(IsOpen());
    int64_t position = 0;
    if (!MovePointer(handle_, offset, static_cast<uint32_t>(origin), position)) {
        ThrowLastError();
    }
    return position;
}

void CNativeFile::SetLength(int64_t length) {
    TOBJ_ASSERT(length >= 0 && IsOpen());
    // The file pointer is left at the new end after SetEndOfFile cuts or extends the file there.
    Seek(length, SeekBegin);
    if (!SetEndOfFile(handle_)) {
        ThrowLastError();
    }
}

int64_t CNativeFile::GetLength() {
    TOBJ_ASSERT(IsOpen());
    DWORD high = 0;
    const DWORD low = GetFileSize(handle_, &high);
    // INVALID_FILE_SIZE can also be a valid low half, so the last error decides whether the size
    // failed.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
        ThrowLastError();
    }
    return (static_cast<int64_t>(high) << 32) | static_cast<int64_t>(low);
}

void CNativeFile::Flush() {
    TOBJ_ASSERT(IsOpen());
    if (!FlushFileBuffers(handle_)) {
        ThrowLastError();
    }
}

void CNativeFile::Close() {
    if (!IsOpen()) {
        return;
    }
    const BOOL closed = CloseHandle(handle_);
    handle_ = INVALID_HANDLE_VALUE;
    if (!closed) {
        // The handle is gone either way; the name stays for the error and a later look.
        ThrowLastError();
    }
    fileName_.Empty();
}

void CNativeFile::Abort() {
    // Unlike Close, Abort ignores a failed CloseHandle and never throws.
    if (IsOpen()) {
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        fileName_.Empty();
    }
}

} // namespace TObj
