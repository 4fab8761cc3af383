// A file of the operating system, on a Win32 file handle.
#pragma once

#include "basefile.h"
#include "platform/files.h"

namespace TObj {

class CNativeFile final : public CBaseFile {
public:
    CNativeFile() = default;
    // Closes an open file; a failure is reported, never thrown.
    ~CNativeFile() override;

    // Opens with the arguments of CreateFileW; path is made a full path first.
    void Open(const CUnicodeString& path, uint32_t access, uint32_t share,
              LPSECURITY_ATTRIBUTES securityAttributes, uint32_t disposition,
              uint32_t flagsAndAttributes, HANDLE templateFile);

    CUnicodeString GetFileName() const override { return fileName_; }
    int32_t Read(void* buffer, int32_t count) override;
    void Write(const void* buffer, int32_t count) override;
    int64_t GetPosition() override;
    int64_t Seek(int64_t offset, int32_t origin) override;
    void SetLength(int64_t length) override;
    int64_t GetLength() override;
    void Abort() override;
    void Flush() override;
    void Close() override;

private:
    bool IsOpen() const noexcept { return handle_ != INVALID_HANDLE_VALUE; }
    [[noreturn]] void ThrowLastError() const;

    HANDLE handle_ = INVALID_HANDLE_VALUE;
    CUnicodeString fileName_;
};

} // namespace TObj
