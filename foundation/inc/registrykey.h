// A key of the settings store, opened under one of the predefined roots for reading or
// for writing.
//
// Reading never raises: a key that could not be opened, a missing value or a value of
// another type reads as 0 or as the caller's default, and the result of the open stays
// in the thread's last error. Writing raises ERR_CANT_WRITE_TO_REGISTRY, naming the key
// (or the key and the value) that refused it. Calling an operation on a closed object, or
// opening one that is not closed, is an internal error.
#pragma once

#include <cstdint>

#include "platform/registry.h"
#include "unicodestring.h"

namespace TObj {

class CRegistryKey {
public:
    enum TMode : int32_t { ModeRead = 0, ModeWrite = 1, ModeClosed = 2 };

    CRegistryKey() = default;
    ~CRegistryKey();
    CRegistryKey(const CRegistryKey&) = delete;
    CRegistryKey& operator=(const CRegistryKey&) = delete;

    // Opens subKey (not null, may be empty: the root itself) below root in the 64-bit
    // view; in ModeWrite a missing key is created. True when a key is held. A failed open
    // still counts as not closed: Close before opening again.
    bool Open(HKEY root, const char16_t* subKey, int32_t mode);
    void Close();

    // The value's type and size in bytes; 0 when it cannot be queried.
    uint32_t GetValueType(const char16_t* name);
    uint32_t GetValueSize(const char16_t* name);
    // Reads the value into buffer; the number of bytes read, or 0.
    int32_t GetBinaryValue(const char16_t* name, void* buffer, int32_t size);
    // A REG_SZ or REG_EXPAND_SZ value (not expanded) without its terminating NUL, if it
    // has one; defaultText for anything else, also for a value of odd byte size.
    CUnicodeString GetStringValue(const char16_t* name, const char16_t* defaultText);

    void SetValue(const char16_t* name, uint32_t type, const void* data, uint32_t size);
    // Stores text as REG_SZ with its terminating NUL.
    void SetStringValue(const char16_t* name, const char16_t* text);

    int32_t GetMode() const noexcept { return mode_; }
    bool IsOpen() const noexcept { return key_ != nullptr; }
    // The root's name, then a backslash and the subkey unless the subkey is empty.
    const CUnicodeString& GetFullName() const noexcept { return fullName_; }

private:
    HKEY key_ = nullptr;
    int32_t mode_ = ModeClosed;
    int32_t view_ = 0;
    CUnicodeString fullName_;
};

} // namespace TObj
