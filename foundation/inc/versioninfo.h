// The version block of a module file: its text values and its fixed file information.
#pragma once

#include <cstdint>

#include "platform/version.h"
#include "pointerarray.h"
#include "unicodestring.h"

namespace TObj {

class CVersionInfo {
public:
    // Reads the version block of a file (a path, or a name the system's module search
    // finds). A file without a block, or one that cannot be read, leaves the object as it
    // was. A block read before is not freed: call Clear first to read another file.
    void Load(const CUnicodeString& fileName);
    // Frees the block.
    void Clear() noexcept;

    // The named text value of the block's first translation; empty when the object holds
    // no block or the block has no such value. Later translations are never consulted.
    CUnicodeString GetString(const CUnicodeString& valueName) const;
    // Copies the block's fixed file information; false when there is none.
    bool GetFixedInfo(VS_FIXEDFILEINFO& info) const;

private:
    // Looks a path up in the block; false also for a value of length 0.
    bool QueryValue(const char16_t* path, const void*& value, uint32_t& length) const;

    CArray<uint8_t> block_;
    int32_t isLoaded_ = 0;
};

} // namespace TObj
